#pragma once
// The two schemes a header can be signed with. New keys are Ed25519; keys of
// the first version are secp160r1 scalars, which still sign and verify. The
// text forms of the keys have different lengths, so a key's text tells its
// scheme, and a key of one scheme never verifies a header of the other.

#include <cstddef>
#include <string_view>

enum class ESignatureScheme {
    Secp160r1,  // ECDSA with SHA-256 on secp160r1, r ‖ s in 21 bytes each
    Ed25519,    // Ed25519 over the signed bytes themselves
};

// Bytes of an Ed25519 private key (its seed) and of its public key.
inline constexpr std::size_t kEd25519KeySize = 32;
// Bytes of an Ed25519 signature.
inline constexpr std::size_t kEd25519SignatureSize = 64;

// The value of the header's algorithm attribute for a scheme.
constexpr std::u16string_view SignatureAlgorithmName(ESignatureScheme scheme) {
    return scheme == ESignatureScheme::Ed25519 ? std::u16string_view(u"Ed25519")
                                               : std::u16string_view(u"ECDSA-SHA256-secp160r1");
}

// The scheme named by an algorithm attribute; false for an unknown name.
constexpr bool SignatureSchemeFromName(std::u16string_view name, ESignatureScheme& scheme) {
    for (const ESignatureScheme candidate :
         {ESignatureScheme::Ed25519, ESignatureScheme::Secp160r1}) {
        if (name == SignatureAlgorithmName(candidate)) {
            scheme = candidate;
            return true;
        }
    }
    return false;
}

// The scheme's name for messages (ASCII).
constexpr const char* SignatureSchemeText(ESignatureScheme scheme) {
    return scheme == ESignatureScheme::Ed25519 ? "Ed25519" : "ECDSA-SHA256-secp160r1";
}

// The kind of key, for messages ("an Ed25519 key", "a secp160r1 key").
constexpr const char* SignatureKeyKind(ESignatureScheme scheme) {
    return scheme == ESignatureScheme::Ed25519 ? "an Ed25519 key"
                                               : "a secp160r1 key of the first version";
}
