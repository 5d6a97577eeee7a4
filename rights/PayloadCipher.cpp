#include "rights/PayloadCipher.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

CPayloadCipher::CPayloadCipher(const std::array<std::uint8_t, CContentKey::kSize>& key,
                               const CNonce& nonce)
    : m_context(EVP_CIPHER_CTX_new()), m_nonce(nonce) {
    // The context is made once; its key schedule is computed here, and
    // Apply changes only the counter.
    if (!m_context ||
        EVP_EncryptInit_ex(m_context.get(), EVP_aes_128_ctr(), nullptr, key.data(), nullptr) != 1) {
        m_setup = CryptoFailure("The payload cipher could not be set up");
        m_context.reset();
    }
}

CPayloadCipher::CCounterBlock CPayloadCipher::CounterBlock(const CNonce& nonce,
                                                           unsigned streamNumber,
                                                           std::uint32_t objectOrdinal,
                                                           std::uint64_t offsetInObject) {
    CCounterBlock block{};
    std::copy(nonce.begin(), nonce.end(), block.begin());
    const std::uint64_t counter = (static_cast<std::uint64_t>(streamNumber & 0x7F) << 57) |
                                  (static_cast<std::uint64_t>(objectOrdinal & 0x1FFFFFFF) << 28) |
                                  ((offsetInObject / 16) & 0x0FFFFFFF);
    for (int i = 0; i < 8; ++i) {
        block[8 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    }
    return block;
}

CRightsStatus CPayloadCipher::Apply(unsigned streamNumber, std::uint32_t objectOrdinal,
                                    std::uint64_t offsetInObject, std::uint8_t* data,
                                    std::size_t len) {
    if (m_setup.Failed()) {
        return m_setup;
    }
    if (streamNumber < 1 || streamNumber > kMaxStreamNumber) {
        return {RightsError::CipherRange, "Stream number " + std::to_string(streamNumber) +
                                              " is outside 1..127, so its payloads cannot be "
                                              "encrypted."};
    }
    if (objectOrdinal >= kOrdinalLimit) {
        return {RightsError::CipherRange, "Stream " + std::to_string(streamNumber) +
                                              " has more than 2^29 media objects; "
                                              "media object " +
                                              std::to_string(objectOrdinal) +
                                              " cannot be encrypted."};
    }
    if (offsetInObject > kObjectByteLimit || len > kObjectByteLimit - offsetInObject) {
        return {RightsError::CipherRange,
                "A payload reaches past 4 GiB into media object " + std::to_string(objectOrdinal) +
                    " of stream " + std::to_string(streamNumber) + ", which cannot be encrypted."};
    }
    if (len == 0) {
        return CRightsStatus::Ok();
    }
    const CCounterBlock counter =
        CounterBlock(m_nonce, streamNumber, objectOrdinal, offsetInObject);
    if (EVP_EncryptInit_ex(m_context.get(), nullptr, nullptr, nullptr, counter.data()) != 1) {
        return CryptoFailure("The payload cipher could not be reset");
    }
    int outLength = 0;
    // A fragment that starts inside a block skips the keystream bytes of
    // that block that belong to earlier bytes.
    const int skip = static_cast<int>(offsetInObject % 16);
    if (skip != 0) {
        std::uint8_t discard[16] = {};
        if (EVP_EncryptUpdate(m_context.get(), discard, &outLength, discard, skip) != 1) {
            return CryptoFailure("The payload could not be encrypted");
        }
    }
    constexpr std::size_t kChunk = std::size_t(1) << 30;
    while (len > 0) {
        const std::size_t step = std::min(len, kChunk);
        if (EVP_EncryptUpdate(m_context.get(), data, &outLength, data, static_cast<int>(step)) !=
            1) {
            return CryptoFailure("The payload could not be encrypted");
        }
        data += step;
        len -= step;
    }
    return CRightsStatus::Ok();
}

CRightsStatus CPayloadCipher::GenerateNonce(CNonce& nonce) {
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        nonce.fill(0);
        return {RightsError::RandomFailure,
                "The random generator could not deliver a nonce for the file."};
    }
    return CRightsStatus::Ok();
}
