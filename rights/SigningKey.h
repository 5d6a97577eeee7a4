#pragma once
// The header signing key, in one of two forms that its text tells apart:
//
//   44 characters of standard base64: an Ed25519 private key (32 bytes),
//      the kind new keys are;
//   28 characters of standard base64: a private scalar d of secp160r1 in
//      20 bytes, 1 <= d < n, the kind of the first version, which still
//      signs (ECDSA with SHA-256, s always in the lower half).
//
// It signs the header and knows its public key. The object wipes its copy
// of the secret when it is destroyed; it can be moved but not copied.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rights/EcCurve.h"
#include "rights/PublicKey.h"
#include "rights/RightsErrors.h"
#include "rights/SignatureScheme.h"

class CSigningKey {
public:
    // Characters of the text form of an Ed25519 key.
    static constexpr std::size_t kTextLength = 44;
    // Characters of the text form of a secp160r1 key of the first version.
    static constexpr std::size_t kLegacyTextLength = 28;

    CSigningKey() = default;
    CSigningKey(CSigningKey&&) noexcept;
    CSigningKey& operator=(CSigningKey&&) noexcept;
    ~CSigningKey();

    // Checks and takes a key given as UTF-16 base64 text; its length
    // decides its kind.
    [[nodiscard]] static HRESULT Parse(std::u16string_view text, CSigningKey& out);
    // Checks and takes a key given as narrow base64 text (ANSI code page).
    [[nodiscard]] static HRESULT Parse(std::string_view text, CSigningKey& out);
    // Takes a secp160r1 scalar (big-endian); refuses zero.
    [[nodiscard]] static HRESULT FromScalar(std::span<const std::uint8_t, kScalarSize> scalar,
                                            CSigningKey& out);
    // Takes an Ed25519 private key (its 32 bytes).
    [[nodiscard]] static HRESULT FromEd25519(std::span<const std::uint8_t, kEd25519KeySize> secret,
                                             CSigningKey& out);
    // A new random Ed25519 key.
    [[nodiscard]] static HRESULT Generate(CSigningKey& out);
    // A new random secp160r1 key, of the kind the first version used.
    [[nodiscard]] static HRESULT GenerateLegacy(CSigningKey& out);

    // True once a valid key has been taken or generated.
    bool IsSet() const { return m_key != nullptr; }
    ESignatureScheme Scheme() const { return m_scheme; }
    // The key's public key.
    const CPublicKey& PublicKey() const { return m_public; }
    // The text form of the private key (a secret: for showing a newly
    // generated key to its owner, never for messages).
    std::string ToBase64() const;

    // Signs data: Ed25519 gives 64 bytes; secp160r1 gives r ‖ s, each
    // big-endian in 21 bytes, over the SHA-256 digest, with s in the lower
    // half.
    [[nodiscard]] HRESULT Sign(std::span<const std::uint8_t> data,
                               std::vector<std::uint8_t>& signature) const;

private:
    HRESULT SignEcdsa(std::span<const std::uint8_t> data,
                      std::vector<std::uint8_t>& signature) const;

    ESignatureScheme m_scheme = ESignatureScheme::Ed25519;
    std::array<std::uint8_t, kEd25519KeySize> m_secret{};  // the first m_secretSize bytes
    std::size_t m_secretSize = 0;
    CPkeyPtr m_key;
    CPublicKey m_public;
};
