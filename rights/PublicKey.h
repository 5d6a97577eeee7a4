#pragma once
// The public half of a header signing key: a point of secp160r1. It checks
// header signatures; its text form is the base64 of the compressed point
// (28 characters).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "EcCurve.h"
#include "RightsStatus.h"

class CPublicKey {
public:
    CPublicKey() = default;
    CPublicKey(const CPublicKey& other);
    CPublicKey& operator=(const CPublicKey& other);
    CPublicKey(CPublicKey&&) noexcept = default;
    CPublicKey& operator=(CPublicKey&&) noexcept = default;

    // Takes an encoded point: 21 bytes compressed (02/03 ‖ x) or 41 bytes
    // uncompressed (04 ‖ x ‖ y); the point must lie on the curve.
    [[nodiscard]] static CRightsStatus FromEncoded(std::span<const std::uint8_t> point,
                                                   CPublicKey& out);
    // Takes the base64 text of an encoded point.
    [[nodiscard]] static CRightsStatus Parse(std::string_view base64, CPublicKey& out);
    [[nodiscard]] static CRightsStatus Parse(std::u16string_view base64, CPublicKey& out);

    // True once a key has been taken.
    bool IsSet() const { return m_key != nullptr; }
    // The compressed point (21 bytes; empty when unset).
    const std::vector<std::uint8_t>& Encoded() const { return m_encoded; }
    // The base64 text of the compressed point (28 characters).
    std::string ToBase64() const;

    // Checks a signature (r ‖ s, 21 bytes each, big-endian) over the
    // SHA-256 digest of data. Fails with SignatureInvalid when it does not
    // verify.
    [[nodiscard]] CRightsStatus Verify(std::span<const std::uint8_t> data,
                                       std::span<const std::uint8_t> signature) const;

    // Same point.
    bool operator==(const CPublicKey& other) const { return m_encoded == other.m_encoded; }

    // For the signing key, which derives its public point itself.
    static CRightsStatus FromTrustedPoint(const EC_GROUP* group, const EC_POINT* point,
                                          CPublicKey& out);

private:
    CPkeyPtr m_key;
    std::vector<std::uint8_t> m_encoded;
};
