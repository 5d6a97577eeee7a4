#pragma once
// The header signing key: a private scalar d of secp160r1 in 20 bytes,
// held as 28 characters of standard base64, with 1 <= d < n. It signs the
// header and knows its public key. The object wipes its copy of the scalar
// when it is destroyed; it can be moved but not copied.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "EcCurve.h"
#include "PublicKey.h"
#include "RightsStatus.h"

class CSigningKey {
public:
    // Characters of the text form.
    static constexpr std::size_t kTextLength = 28;

    CSigningKey() = default;
    CSigningKey(CSigningKey&&) noexcept;
    CSigningKey& operator=(CSigningKey&&) noexcept;
    ~CSigningKey();

    // Checks and takes a key given as UTF-16 base64 text.
    [[nodiscard]] static CRightsStatus Parse(std::u16string_view text, CSigningKey& out);
    // Checks and takes a key given as narrow base64 text (ANSI code page).
    [[nodiscard]] static CRightsStatus Parse(std::string_view text, CSigningKey& out);
    // Takes the scalar itself (big-endian); refuses zero.
    [[nodiscard]] static CRightsStatus FromScalar(std::span<const std::uint8_t, kScalarSize> scalar,
                                                  CSigningKey& out);
    // A new random key.
    [[nodiscard]] static CRightsStatus Generate(CSigningKey& out);

    // True once a valid key has been taken or generated.
    bool IsSet() const { return m_key != nullptr; }
    // The key's public point.
    const CPublicKey& PublicKey() const { return m_public; }
    // The text form of the private key (a secret: for showing a newly
    // generated key to its owner, never for messages).
    std::string ToBase64() const;

    // Signs the SHA-256 digest of data: r ‖ s, each big-endian in 21 bytes.
    [[nodiscard]] CRightsStatus Sign(std::span<const std::uint8_t> data,
                                     std::array<std::uint8_t, kSignatureSize>& signature) const;

private:
    std::array<std::uint8_t, kScalarSize> m_scalar{};
    CPkeyPtr m_key;
    CPublicKey m_public;
};
