#pragma once
// Encryption of media payloads: AES-128 in counter mode, length-preserving
// and its own inverse. The 16-byte counter block of the first block of a
// media object is
//
//   nonce (8 bytes) ‖ big-endian 64-bit (stream << 57 | ordinal << 28 | block)
//
// with the per-file random nonce, the stream number (1..127), the media
// object's 0-based ordinal among its stream's media objects in file order
// (below 2^29) and the 16-byte block index within the media object. No two
// blocks of a file, nor of two files with different nonces, share a counter
// block, so no keystream is ever used twice, and every media object - every
// fragment of one, at any offset - decrypts on its own.
//
// One cipher context serves the whole file; each call only resets the
// counter. An object is not for use from two threads at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "rights/ContentKey.h"
#include "rights/OpenSslHandles.h"
#include "rights/RightsErrors.h"

class CPayloadCipher {
public:
    static constexpr std::size_t kNonceSize = 8;
    static constexpr unsigned kMaxStreamNumber = 127;
    static constexpr std::uint32_t kOrdinalLimit = 1u << 29;
    // Bytes of a media object the counter space covers (2^32).
    static constexpr std::uint64_t kObjectByteLimit = std::uint64_t(1) << 32;

    using CNonce = std::array<std::uint8_t, kNonceSize>;
    using CCounterBlock = std::array<std::uint8_t, 16>;

    CPayloadCipher(const std::array<std::uint8_t, CContentKey::kSize>& key, const CNonce& nonce);
    CPayloadCipher(const CContentKey& key, const CNonce& nonce)
        : CPayloadCipher(key.Bytes(), nonce) {}
    CPayloadCipher(const CPayloadCipher&) = delete;
    CPayloadCipher& operator=(const CPayloadCipher&) = delete;

    // Encrypts (or decrypts) in place len bytes of media object `ordinal` of
    // stream `streamNumber`, which start offsetInObject bytes into the
    // object. Refuses a stream number outside 1..127, an ordinal of 2^29 or
    // more and a fragment reaching past 2^32 bytes into its object, touching
    // nothing (RIGHTS_E_CIPHER_RANGE).
    [[nodiscard]] HRESULT Apply(unsigned streamNumber, std::uint32_t objectOrdinal,
                                std::uint64_t offsetInObject, std::uint8_t* data, std::size_t len);

    // The counter block of the 16-byte block that holds byte offsetInObject
    // (no range checks).
    static CCounterBlock CounterBlock(const CNonce& nonce, unsigned streamNumber,
                                      std::uint32_t objectOrdinal, std::uint64_t offsetInObject);

    // A new random nonce for a file.
    [[nodiscard]] static HRESULT GenerateNonce(CNonce& nonce);

private:
    CCipherCtxPtr m_context;
    CNonce m_nonce;
    // Why the cipher could not be set up, given again by every Apply.
    HRESULT m_setup = S_OK;
    std::string m_setupDetail;
};
