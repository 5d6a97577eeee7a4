/*
 * Encrypts payload fragments in place with AES in counter mode. The constructor sets the key once;
 * each Apply then checks its ranges, computes the counter block for the fragment's position and
 * runs the cipher from there. Calls therefore do not depend on each other's order, but they share
 * one context.
 */
#include "rights/PayloadCipher.h"

#include <algorithm>
#include <climits>

#include "platform/random/RandomBytes.h"
#include "platform/text/Translate.h"

CPayloadCipher::CPayloadCipher(const std::array<std::uint8_t, CContentKey::kSize>& key,
                               const CNonce& nonce)
    : m_context(EVP_CIPHER_CTX_new()), m_nonce(nonce) {
    // The context is made once; its key schedule is computed here, and
    // Apply changes only the counter.
    if (!m_context ||
        EVP_EncryptInit_ex(m_context.get(), EVP_aes_128_ctr(), nullptr, key.data(), nullptr) != 1) {
        // A constructor cannot return a status, so the code and its text are kept for Apply to
        // report.
        m_setup = CryptoFailure(Tr("The payload cipher could not be set up"));
        m_setupDetail = TakeRightsDetail(m_setup);
        m_context.reset();
    }
}

CPayloadCipher::CCounterBlock CPayloadCipher::CounterBlock(const CNonce& nonce,
                                                           unsigned streamNumber,
                                                           std::uint32_t objectOrdinal,
                                                           std::uint64_t offsetInObject) {
    CCounterBlock block{};
    std::copy(nonce.begin(), nonce.end(), block.begin());
    // The masks keep the three fields from spilling into each other, but a value out of range
    // would wrap onto another position's counter, so Apply checks first. Stream 1, ordinal 2,
    // offset 40 gives block 2 and the counter 0x0200000020000002.
    const std::uint64_t counter = (static_cast<std::uint64_t>(streamNumber & 0x7F) << 57) |
                                  (static_cast<std::uint64_t>(objectOrdinal & 0x1FFFFFFF) << 28) |
                                  ((offsetInObject / 16) & 0x0FFFFFFF);
    for (int i = 0; i < 8; ++i) {
        block[8 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    }
    return block;
}

HRESULT CPayloadCipher::Apply(unsigned streamNumber, std::uint32_t objectOrdinal,
                              std::uint64_t offsetInObject, std::uint8_t* data, std::size_t len) {
    if (FAILED(m_setup)) {
        return RightsFail(m_setup, m_setupDetail);
    }
    if (streamNumber < 1 || streamNumber > kMaxStreamNumber) {
        return RightsFail(RIGHTS_E_CIPHER_RANGE,
                          TrFormat("Stream number {1} is outside 1..127, so its payloads cannot "
                                   "be encrypted.",
                                   {std::to_string(streamNumber)}));
    }
    if (objectOrdinal >= kOrdinalLimit) {
        return RightsFail(RIGHTS_E_CIPHER_RANGE,
                          TrFormat("Stream {1} has more than 2^29 media objects; media object {2} "
                                   "cannot be encrypted.",
                                   {std::to_string(streamNumber), std::to_string(objectOrdinal)}));
    }
    // Subtracting avoids an overflow that offset plus length could have. At offset 2^32 - 16, a
    // length of 16 passes and 17 is refused.
    if (offsetInObject > kObjectByteLimit || len > kObjectByteLimit - offsetInObject) {
        return RightsFail(RIGHTS_E_CIPHER_RANGE,
                          TrFormat("A payload reaches past 4 GiB into media object {1} of stream "
                                   "{2}, which cannot be encrypted.",
                                   {std::to_string(objectOrdinal), std::to_string(streamNumber)}));
    }
    // Follows the range checks, so even an empty fragment needs valid numbers.
    if (len == 0) {
        return S_OK;
    }
    const CCounterBlock counter =
        CounterBlock(m_nonce, streamNumber, objectOrdinal, offsetInObject);
    // Null cipher and key arguments keep the existing key schedule; only the counter is replaced.
    if (EVP_EncryptInit_ex(m_context.get(), nullptr, nullptr, nullptr, counter.data()) != 1) {
        return CryptoFailure(Tr("The payload cipher could not be reset"));
    }
    int outLength = 0;
    // A fragment that starts inside a block skips the keystream bytes of
    // that block that belong to earlier bytes.
    const int skip = static_cast<int>(offsetInObject % 16);
    // Offset 40 lies in block 2, which starts at byte 32, so 8 keystream bytes are used up on a
    // throwaway buffer.
    if (skip != 0) {
        std::uint8_t discard[16] = {};
        if (EVP_EncryptUpdate(m_context.get(), discard, &outLength, discard, skip) != 1) {
            return CryptoFailure(Tr("The payload could not be encrypted"));
        }
    }
    // EVP_EncryptUpdate takes an int length, while len may reach 2^32. The context carries the
    // counter from one chunk to the next, so splitting does not alter the result.
    constexpr std::size_t kChunk = std::size_t(1) << 30;
    while (len > 0) {
        const std::size_t step = std::min(len, kChunk);
        if (EVP_EncryptUpdate(m_context.get(), data, &outLength, data, static_cast<int>(step)) !=
            1) {
            return CryptoFailure(Tr("The payload could not be encrypted"));
        }
        data += step;
        len -= step;
    }
    return S_OK;
}

HRESULT CPayloadCipher::GenerateNonce(CNonce& nonce) {
    if (!RandomBytes(nonce)) {
        // Leaves no partly filled nonce behind; the caller must go by the status.
        nonce.fill(0);
        return RightsFail(RIGHTS_E_CRYPTO_FAILED,
                          Tr("The random generator could not deliver a nonce for the file."));
    }
    return S_OK;
}
