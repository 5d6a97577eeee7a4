#pragma once
// The content key: 16 bytes that encrypt a file's payloads, derived from
// the key seed and the key ID with HKDF-SHA256, and handed between objects
// as base64 text (24 characters). Its checksum lets a licence server confirm
// the key it derives without the header revealing the key. The object wipes
// its bytes when it is destroyed.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "rights/KeySeed.h"
#include "rights/RightsErrors.h"

// The HKDF salt of the content key derivation (ASCII, no terminator).
inline constexpr std::string_view kContentKeySalt = "Pravoly content key v1";
// The HMAC message of the key checksum (ASCII, no terminator).
inline constexpr std::string_view kKeyChecksumLabel = "Pravoly key checksum v1";
// The longest key ID, in characters; its UTF-8 form then stays within the
// 1024 bytes that HKDF's info may take.
inline constexpr std::size_t kMaxKeyIdCharacters = 256;

class CContentKey {
public:
    static constexpr std::size_t kSize = 16;
    static constexpr std::size_t kChecksumSize = 8;
    static constexpr std::size_t kTextLength = 24;

    CContentKey() = default;
    CContentKey(const CContentKey& other) = default;
    CContentKey& operator=(const CContentKey& other) = default;
    ~CContentKey();

    // Derives the key of a key ID given as UTF-16: HKDF-SHA256 with the
    // seed's 40 ASCII bytes as input key, kContentKeySalt as salt and the key
    // ID's UTF-8 bytes as info, 16 bytes out. Refuses an empty key ID, one
    // longer than kMaxKeyIdCharacters and one with a lone surrogate
    // (RIGHTS_E_CONTENT_ID_INVALID).
    [[nodiscard]] static HRESULT Derive(const CKeySeed& seed, std::u16string_view keyId,
                                        CContentKey& out);
    // The same for a key ID given as UTF-8 (as a licence server receives it).
    [[nodiscard]] static HRESULT Derive(const CKeySeed& seed, std::string_view keyIdUtf8,
                                        CContentKey& out);
    // Takes a key from its base64 text (exactly 24 characters for 16 bytes).
    [[nodiscard]] static HRESULT FromBase64(std::string_view text, CContentKey& out);
    [[nodiscard]] static HRESULT FromBase64(std::u16string_view text, CContentKey& out);
    // Takes the 16 bytes themselves.
    static CContentKey FromBytes(const std::array<std::uint8_t, kSize>& bytes);

    bool IsSet() const { return m_set; }
    // The key's bytes (a secret).
    const std::array<std::uint8_t, kSize>& Bytes() const { return m_bytes; }
    // The key's base64 text (a secret).
    std::string ToBase64() const;

    // The first 8 bytes of HMAC-SHA256(key, kKeyChecksumLabel).
    [[nodiscard]] HRESULT Checksum(std::array<std::uint8_t, kChecksumSize>& out) const;

private:
    std::array<std::uint8_t, kSize> m_bytes{};
    bool m_set = false;
};
