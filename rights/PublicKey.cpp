/*
 * Makes a public key from raw bytes or base64 text and checks signatures with it through OpenSSL.
 * Text goes through ParseKeyText to FromEncoded, which tells Ed25519 from secp160r1 by the byte
 * count; a curve point is then checked and passed to FromTrustedPoint. These steps reset the
 * target first and fill it last, so a refused key leaves it unset. Verify branches on the scheme
 * stored with the key, and refuses an unset key before it looks at the scheme.
 */
#include "rights/PublicKey.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include "platform/text/Base64.h"
#include "platform/text/Translate.h"

namespace {

// The reason lands in the middle of a sentence, so it is written without a capital or a full stop.
HRESULT Invalid(std::string_view why) {
    return RightsFail(RIGHTS_E_HEADER_INVALID,
                      TrFormat("The public key is not valid: {1}.", {why}));
}

// A signature that does not verify.
HRESULT BadSignature() {
    // Verify gives this same answer for a wrong length and for a failed check, in both schemes.
    return RightsFail(RIGHTS_E_HEADER_INVALID,
                      Tr("The header's signature does not verify: the header was changed after "
                         "signing or was not signed with this key."));
}

// An EVP key holding only the public point (compressed encoding).
CPkeyPtr MakePublicPkey(const std::vector<std::uint8_t>& encoded) {
    // The builder keeps a pointer to the octets, not a copy, so encoded must stay alive until
    // OSSL_PARAM_BLD_to_param has run.
    CParamBldPtr builder(OSSL_PARAM_BLD_new());
    // The length 0 makes the library measure the zero-terminated curve name itself.
    if (!builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName,
                                         0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(),
                                          encoded.size())) {
        return nullptr;
    }
    CParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    CPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    // The null tests come first because the calls after them use both objects. EVP_PKEY_PUBLIC_KEY
    // selects the group and the public point, so no private part is expected.
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    return CPkeyPtr(key);
}

}  // namespace

CPublicKey::CPublicKey(const CPublicKey& other)
    : m_scheme(other.m_scheme), m_encoded(other.m_encoded) {
    // Copies share one EVP_PKEY. The count is raised before reset takes the pointer, because each
    // owner frees it once; without that the second free would hit a dead key. If the count cannot
    // be raised, the copy has no key and IsSet is false.
    if (other.m_key && EVP_PKEY_up_ref(other.m_key.get()) == 1) {
        m_key.reset(other.m_key.get());
    }
}

CPublicKey& CPublicKey::operator=(const CPublicKey& other) {
    if (this != &other) {
        // The copy is finished before this object changes, and the line after it picks the move
        // assignment, so it does not call itself again.
        CPublicKey copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// Does not check that the point is on the curve; callers must know that already. The result is
// stored compressed even when the key came in uncompressed, so both forms of one key compare equal
// in operator==.
HRESULT CPublicKey::FromTrustedPoint(const EC_GROUP* group, const EC_POINT* point,
                                     CPublicKey& out) {
    out = CPublicKey();
    std::vector<std::uint8_t> encoded(kCompressedPointSize);
    // Infinity encodes to a single byte, so comparing the length with the full compressed size
    // refuses it as well as a failed encoding.
    if (EC_POINT_point2oct(group, point, POINT_CONVERSION_COMPRESSED, encoded.data(),
                           encoded.size(), nullptr) != kCompressedPointSize) {
        return CryptoFailure(Tr("The public point could not be encoded"));
    }
    CPkeyPtr key = MakePublicPkey(encoded);
    if (!key) {
        return CryptoFailure(Tr("The public key could not be made"));
    }
    // The members are set together, after the last step that can fail, so the scheme, key and
    // bytes agree.
    out.m_scheme = ESignatureScheme::Secp160r1;
    out.m_key = std::move(key);
    out.m_encoded = std::move(encoded);
    return S_OK;
}

HRESULT CPublicKey::FromEncoded(std::span<const std::uint8_t> point, CPublicKey& out) {
    out = CPublicKey();
    // No size is shared between the kinds: 32 bytes is Ed25519, 21 or 41 bytes a curve point.
    if (point.size() == kEd25519KeySize) {
        CPkeyPtr key(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, point.data(), point.size()));
        if (!key) {
            // The refusal is reported here, so the library's per-thread error queue is emptied;
            // otherwise a later failure could seem to have this cause.
            ERR_clear_error();
            return Invalid(Tr("it is not an Ed25519 public key"));
        }
        out.m_scheme = ESignatureScheme::Ed25519;
        out.m_key = std::move(key);
        out.m_encoded.assign(point.begin(), point.end());
        return S_OK;
    }
    if (point.size() != kCompressedPointSize && point.size() != kUncompressedPointSize) {
        return Invalid(
            TrFormat("a public key takes 32 bytes (Ed25519, 44 base64 characters) or, for a "
                     "secp160r1 key of the first version, 21 bytes (compressed, 28 characters) or "
                     "41 bytes (uncompressed, 56 characters); this one has {1} bytes",
                     {std::to_string(point.size())}));
    }
    // Reading the first byte needs no empty check: the size is 21 or 41 by now.
    const std::uint8_t form = point[0];
    // The form must fit the length: 21 bytes starting with 04 fail, and so do 41 bytes starting
    // with 02. This also refuses the hybrid forms 06 and 07, which are as long as an uncompressed
    // point.
    if ((point.size() == kCompressedPointSize && form != 0x02 && form != 0x03) ||
        (point.size() == kUncompressedPointSize && form != 0x04)) {
        return Invalid(Tr("its first byte does not name the point's form"));
    }
    CEcGroupPtr group = NewCurveGroup();
    // A missing group gives a null point, so the one test below covers both failures.
    CEcPointPtr decoded(group ? EC_POINT_new(group.get()) : nullptr);
    if (!decoded) {
        return CryptoFailure(Tr("The curve could not be set up"));
    }
    // Decoding checks that the point lies on the curve; the cofactor is 1,
    // so every such point other than infinity generates the whole group.
    if (EC_POINT_oct2point(group.get(), decoded.get(), point.data(), point.size(), nullptr) != 1 ||
        EC_POINT_is_at_infinity(group.get(), decoded.get())) {
        ERR_clear_error();
        return Invalid(TrFormat("it is not a point of {1}", {kCurveName}));
    }
    // The point has now passed the curve check that FromTrustedPoint leaves to its caller.
    return FromTrustedPoint(group.get(), decoded.get(), out);
}

namespace {

// Why text (blanks and a line end around it taken off) is no base64, in
// words naming the character at fault; empty when it decodes into bytes.
template <class TChar>
std::string DecodeKeyText(std::basic_string_view<TChar> text, std::vector<std::uint8_t>& bytes) {
    // A key copied from a line of conf.ini (CR LF) or a terminal brings
    // its line end: it is no part of the key.
    const auto blank = [](TChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Blanks are taken off the two ends; one inside the text stays and goes to the decoder.
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    const CBase64Status decoded = Base64Decode(text, bytes);
    // Positions are shown counting from 1, after the leading blanks are gone: with two blanks in
    // front, a fault in the fifth character typed is reported as character 3.
    const std::string position = std::to_string(decoded.m_position + 1);
    switch (decoded.m_code) {
        case EBase64Code::Ok:
            return {};
        case EBase64Code::Character:
            return TrFormat("character {1} is not a base64 digit (A-Z, a-z, 0-9, + or /)",
                            {position});
        case EBase64Code::Padding:
            return TrFormat("it has '=' at character {1}, where it may not stand", {position});
        case EBase64Code::Length:
            return TrFormat("its {1} characters are not a multiple of 4, as base64 is",
                            {std::to_string(text.size())});
        case EBase64Code::Trailing:
            break;
    }
    return Tr("it is not canonical base64");
}

template <class TChar>
HRESULT ParseKeyText(std::basic_string_view<TChar> base64, CPublicKey& out) {
    // Reset here as well, because text that does not decode never reaches FromEncoded.
    out = CPublicKey();
    std::vector<std::uint8_t> bytes;
    if (const std::string why = DecodeKeyText(base64, bytes); !why.empty()) {
        return Invalid(why);
    }
    return CPublicKey::FromEncoded(bytes, out);
}

}  // namespace

HRESULT CPublicKey::Parse(std::string_view base64, CPublicKey& out) {
    return ParseKeyText(base64, out);
}

HRESULT CPublicKey::Parse(std::u16string_view base64, CPublicKey& out) {
    return ParseKeyText(base64, out);
}

// 21 bytes give 28 characters without padding; 32 bytes give 44, the last of them '='.
std::string CPublicKey::ToBase64() const {
    return Base64Encode(m_encoded);
}

HRESULT CPublicKey::Verify(std::span<const std::uint8_t> data,
                           std::span<const std::uint8_t> signature, bool lowSOnly) const {
    // Must come before the scheme test: an unset key has the scheme Secp160r1 by default, but no
    // key to check with.
    if (!m_key) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          Tr("No public key has been given to check with."));
    }
    // An Ed25519 signature is checked whole, in one call and with no digest named, because the
    // scheme does its own hashing. lowSOnly has no effect in this branch.
    if (m_scheme == ESignatureScheme::Ed25519) {
        if (signature.size() != kEd25519SignatureSize) {
            return BadSignature();
        }
        CMdCtxPtr context(EVP_MD_CTX_new());
        if (!context ||
            EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1) {
            return CryptoFailure(Tr("The signature check could not be set up"));
        }
        // The library refuses an S that is not below the group order, so an
        // Ed25519 signature has one form only.
        if (EVP_DigestVerify(context.get(), signature.data(), signature.size(), data.data(),
                             data.size()) != 1) {
            ERR_clear_error();
            return BadSignature();
        }
        return S_OK;
    }
    // The exact length keeps the split below in bounds: r is the first 21 bytes, s the other 21.
    if (signature.size() != kSignatureSize) {
        return BadSignature();
    }
    // If (r, s) verifies, so does (r, n - s), so one signature could be rewritten into another
    // without the private key. Taking just the lower half leaves one form.
    if (lowSOnly && IsHighS(signature.subspan(kSignatureValueSize))) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          Tr("The header's signature has its s value in the upper half (above "
                             "n/2): that is the second form of a signature, which headers of "
                             "version 2 do not take."));
    }
    CEcdsaSigPtr value(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature.data(), kSignatureValueSize, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + kSignatureValueSize, kSignatureValueSize, nullptr);
    // ECDSA_SIG_set0 takes over r and s when it succeeds. On any failure here they still belong to
    // this function and are freed by hand; BN_free accepts null.
    if (!value || !r || !s || ECDSA_SIG_set0(value.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return CryptoFailure(Tr("The signature could not be read"));
    }
    // OpenSSL's EVP check wants an ECDSA signature in DER, not as r ‖ s. With der null the library
    // allocates the buffer, which must be freed on each path from here on.
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(value.get(), &der);
    if (derLength <= 0) {
        return CryptoFailure(Tr("The signature could not be encoded"));
    }
    CMdCtxPtr digest(EVP_MD_CTX_new());
    if (!digest ||
        EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1) {
        OPENSSL_free(der);
        return CryptoFailure(Tr("The signature check could not be set up"));
    }
    const int verified = EVP_DigestVerify(digest.get(), der, static_cast<std::size_t>(derLength),
                                          data.data(), data.size());
    OPENSSL_free(der);
    if (verified != 1) {
        // A value out of range makes the library report an error instead of
        // a plain "no": either way the signature is not good.
        ERR_clear_error();
        return BadSignature();
    }
    return S_OK;
}
