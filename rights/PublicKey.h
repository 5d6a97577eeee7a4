#pragma once
// The public half of a header signing key. It checks header signatures.
// Its text form is base64: an Ed25519 public key is 32 bytes (44
// characters); a secp160r1 key of the first version is a point, compressed
// in 21 bytes (28 characters) or uncompressed in 41 (56 characters), and is
// always written compressed. The number of bytes tells the kind.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rights/EcCurve.h"
#include "rights/RightsErrors.h"
#include "rights/SignatureScheme.h"

class CPublicKey {
public:
    CPublicKey() = default;
    CPublicKey(const CPublicKey& other);
    CPublicKey& operator=(const CPublicKey& other);
    CPublicKey(CPublicKey&&) noexcept = default;
    CPublicKey& operator=(CPublicKey&&) noexcept = default;

    // Takes an encoded key: 32 bytes of an Ed25519 key, or a secp160r1
    // point in 21 bytes compressed (02/03 ‖ x) or 41 bytes uncompressed
    // (04 ‖ x ‖ y), which must lie on the curve.
    [[nodiscard]] static HRESULT FromEncoded(std::span<const std::uint8_t> point, CPublicKey& out);
    // Takes the base64 text of an encoded key.
    [[nodiscard]] static HRESULT Parse(std::string_view base64, CPublicKey& out);
    [[nodiscard]] static HRESULT Parse(std::u16string_view base64, CPublicKey& out);

    // True once a key has been taken.
    bool IsSet() const { return m_key != nullptr; }
    ESignatureScheme Scheme() const { return m_scheme; }
    // The key's bytes: 32 for Ed25519, the compressed point (21) for
    // secp160r1; empty when unset.
    const std::vector<std::uint8_t>& Encoded() const { return m_encoded; }
    // The base64 text of Encoded (44 or 28 characters).
    std::string ToBase64() const;

    // Checks a signature over data: 64 bytes of Ed25519, or for secp160r1
    // r ‖ s (21 bytes each, big-endian) over the SHA-256 digest, where
    // lowSOnly refuses an s above n/2. Fails with RIGHTS_E_HEADER_INVALID when it
    // does not verify.
    [[nodiscard]] HRESULT Verify(std::span<const std::uint8_t> data,
                                 std::span<const std::uint8_t> signature,
                                 bool lowSOnly = false) const;

    // Same kind, same key.
    bool operator==(const CPublicKey& other) const {
        return m_scheme == other.m_scheme && m_encoded == other.m_encoded;
    }

    // For the signing key, which derives its public point itself.
    static HRESULT FromTrustedPoint(const EC_GROUP* group, const EC_POINT* point, CPublicKey& out);

private:
    ESignatureScheme m_scheme = ESignatureScheme::Secp160r1;
    CPkeyPtr m_key;
    std::vector<std::uint8_t> m_encoded;
};
