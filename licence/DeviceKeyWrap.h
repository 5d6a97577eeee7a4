#pragma once
// A device's key pair and the wrapping of a content key to it. A device is
// known by its X25519 public key; the server wraps the content key to it
// with a fresh ephemeral key pair:
//
//   shared = X25519(ephemeral private, device public)
//   key    = HKDF-SHA256(ikm = shared, salt = ephemeral public || device public,
//                        info = "Pravoly licence key wrap v1" 00 licence ID 00 key ID,
//                        32 bytes)
//   ct     = AES-256-GCM(key, 12-byte random IV, no AAD, content key) || tag
//
// so the wrapped key opens only with the device's private key, and only for
// the licence ID and key ID it was made for.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "licence/LicenceStatus.h"
#include "licence/LicenceWire.h"
#include "platform/text/Base64.h"
#include "rights/ContentKey.h"

// The HKDF info's label (ASCII; a zero byte, the licence ID, a zero byte
// and the key ID's UTF-8 bytes follow it).
inline constexpr std::string_view kKeyWrapLabel = "Pravoly licence key wrap v1";

// A device's X25519 key pair. The private half is wiped when the object goes.
class CDeviceKey {
public:
    CDeviceKey() = default;
    CDeviceKey(const CDeviceKey&) = default;
    CDeviceKey& operator=(const CDeviceKey&) = default;
    ~CDeviceKey();

    // A new random key pair.
    [[nodiscard]] static CLicenceStatus Generate(CDeviceKey& out);
    // A key pair from its 32 private bytes.
    [[nodiscard]] static CLicenceStatus FromPrivate(
        const std::array<std::uint8_t, kX25519KeySize>& secret, CDeviceKey& out);

    [[nodiscard]] bool IsSet() const { return m_set; }
    // The public key (32 bytes) and its text on the wire (base64url).
    [[nodiscard]] const std::array<std::uint8_t, kX25519KeySize>& Public() const {
        return m_public;
    }
    [[nodiscard]] std::string PublicText() const { return Base64UrlEncode(m_public); }
    // KeyFingerprint of the public key: the device as a licence names it.
    [[nodiscard]] std::string Fingerprint() const { return KeyFingerprint(m_public); }
    // The private key's bytes (a secret: for the device's own key store).
    [[nodiscard]] const std::array<std::uint8_t, kX25519KeySize>& Private() const {
        return m_private;
    }

private:
    std::array<std::uint8_t, kX25519KeySize> m_private{};
    std::array<std::uint8_t, kX25519KeySize> m_public{};
    bool m_set = false;
};

// Wraps contentKey to the device whose public key is devicePublic, for the
// licence licenceId and the key ID keyIdUtf8.
[[nodiscard]] CLicenceStatus WrapContentKey(
    const CContentKey& contentKey, const std::array<std::uint8_t, kX25519KeySize>& devicePublic,
    std::string_view licenceId, std::string_view keyIdUtf8, CWrappedKey& out);
// Opens a wrapped key with the device's key pair; BadSignature when the
// tag does not verify (another device, licence ID or key ID, or a changed
// byte), Malformed for another algorithm.
[[nodiscard]] CLicenceStatus UnwrapContentKey(const CWrappedKey& wrapped, const CDeviceKey& device,
                                              std::string_view licenceId,
                                              std::string_view keyIdUtf8, CContentKey& out);
