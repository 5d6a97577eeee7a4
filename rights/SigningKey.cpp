/*
 * Turns a signing key's text, or fresh random bytes, into an OpenSSL key with its public half, and
 * signs data with it. Text is decoded and its length picks the scheme; text and random bytes then
 * pass through the same two builders, one for a secp160r1 scalar and one for an Ed25519 secret. A
 * builder fills a local key and moves it out only when complete, so a failure leaves the caller
 * with an empty key. The raw secret is kept beside the OpenSSL key for writing the text form
 * again, and buffers that held it are wiped with OPENSSL_cleanse.
 */
#include "rights/SigningKey.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <vector>

#include "platform/random/RandomBytes.h"
#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"

namespace {

// Only the count goes into the message, never the text itself. A count of 1 takes the singular
// sentence; 0 takes the plural one.
HRESULT LengthError(std::size_t characters) {
    const std::string count = std::to_string(characters);
    return RightsFail(RIGHTS_E_SIGNING_KEY_FORM,
                      characters == 1
                          ? TrFormat("The header signing key must be 44 characters of standard "
                                     "base64 (an Ed25519 key) or 28 (a secp160r1 key of the first "
                                     "version); the configured value has {1} character.",
                                     {count})
                          : TrFormat("The header signing key must be 44 characters of standard "
                                     "base64 (an Ed25519 key) or 28 (a secp160r1 key of the first "
                                     "version); the configured value has {1} characters.",
                                     {count}));
}

// Wipes a vector's bytes when the scope ends.
struct CWipeOnExit {
    // Held by reference, so the bytes wiped are those the vector has when the scope ends, not
    // those it had at construction.
    std::vector<std::uint8_t>& bytes;
    ~CWipeOnExit() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

// The secret buffer is copied rather than moved, so the source has to be wiped by hand and its
// size set to 0; otherwise two objects would hold the secret.
CSigningKey::CSigningKey(CSigningKey&& other) noexcept
    : m_scheme(other.m_scheme),
      m_secret(other.m_secret),
      m_secretSize(other.m_secretSize),
      m_key(std::move(other.m_key)),
      m_public(std::move(other.m_public)) {
    OPENSSL_cleanse(other.m_secret.data(), other.m_secret.size());
    other.m_secretSize = 0;
}

CSigningKey& CSigningKey::operator=(CSigningKey&& other) noexcept {
    // Without this test a self-assignment would copy the secret onto itself and then wipe it.
    if (this != &other) {
        m_scheme = other.m_scheme;
        // The copy overwrites this object's earlier secret, so that needs no wipe of its own.
        m_secret = other.m_secret;
        m_secretSize = other.m_secretSize;
        OPENSSL_cleanse(other.m_secret.data(), other.m_secret.size());
        other.m_secretSize = 0;
        m_key = std::move(other.m_key);
        m_public = std::move(other.m_public);
    }
    return *this;
}

CSigningKey::~CSigningKey() {
    // Wipes the whole buffer, whichever scheme's size is in use.
    OPENSSL_cleanse(m_secret.data(), m_secret.size());
}

// The character count alone selects the scheme. 44 characters are 11 groups of 3 bytes, 33 less
// one for the '=', which gives the 32 bytes of Ed25519; 28 are 7 groups, 21 less one, which gives
// the 20 bytes of a secp160r1 scalar. The output is reset first, so a refused text does not leave
// an earlier key in place.
HRESULT CSigningKey::Parse(std::u16string_view text, CSigningKey& out) {
    out = CSigningKey();
    const std::size_t characters = CountCharacters(text);
    if (characters != kTextLength && characters != kLegacyTextLength) {
        return LengthError(characters);
    }
    const bool legacy = characters == kLegacyTextLength;
    const std::size_t size = legacy ? kScalarSize : kEd25519KeySize;
    const std::string form = std::to_string(characters);
    std::vector<std::uint8_t> bytes;
    // Declared after the vector and so destroyed before it, which lets the wipe run while the
    // buffer still exists, on each return below.
    CWipeOnExit wipe{bytes};
    const CBase64Status decoded = Base64Decode(text, bytes);
    switch (decoded.m_code) {
        case EBase64Code::Ok:
            break;
        case EBase64Code::Character:
            // Positions count from 0 and are shown from 1: position 0 is reported as character 1.
            return RightsFail(RIGHTS_E_SIGNING_KEY_FORM,
                              TrFormat("The header signing key must be {1} characters of standard "
                                       "base64; character {2} of the configured value is not a "
                                       "base64 digit (A-Z, a-z, 0-9, + or /).",
                                       {form, std::to_string(decoded.m_position + 1)}));
        case EBase64Code::Padding:
            return RightsFail(RIGHTS_E_SIGNING_KEY_FORM,
                              TrFormat("The header signing key must be {1} characters of standard "
                                       "base64; the configured value has '=' at character {2}, "
                                       "where only the last character may be '='.",
                                       {form, std::to_string(decoded.m_position + 1)}));
        case EBase64Code::Trailing:
            // The 43 digits before the '=' carry 258 bits for 256 bits of key, and the 27 of the
            // short form carry 162 for 160. The two spare bits must be zero, so that one key has
            // one text.
            return RightsFail(RIGHTS_E_SIGNING_KEY_FORM,
                              TrFormat("The header signing key must be {1} characters of standard "
                                       "base64; the configured value is not in canonical form "
                                       "(the last digit before '=' carries bits beyond the {2} "
                                       "bytes).",
                                       {form, std::to_string(size)}));
        case EBase64Code::Length:
            return LengthError(characters);
    }
    // The right number of characters can still give the wrong number of bytes: 44 digits without
    // '=' decode to 33. The fixed-size spans below read exactly 32 or 20 bytes, so they depend on
    // this check.
    if (bytes.size() != size) {
        return RightsFail(RIGHTS_E_SIGNING_KEY_FORM,
                          TrFormat("The header signing key must be {1} characters of standard "
                                   "base64 that decode to {2} bytes; the configured value decodes "
                                   "to {3} bytes (it must end in one '=').",
                                   {form, std::to_string(size), std::to_string(bytes.size())}));
    }
    if (legacy) {
        return FromScalar(std::span<const std::uint8_t, kScalarSize>(bytes.data(), kScalarSize),
                          out);
    }
    return FromEd25519(
        std::span<const std::uint8_t, kEd25519KeySize>(bytes.data(), kEd25519KeySize), out);
}

HRESULT CSigningKey::Parse(std::string_view text, CSigningKey& out) {
    out = CSigningKey();
    // Valid keys are ASCII; a non-ASCII character is counted as one
    // character of the code page and then refused as a non-base64 digit.
    const UINT codePage = GetACP();
    // Each character outside ASCII becomes a single U+FFFD, which keeps the count and the reported
    // positions in characters. A text of 45 bytes with one two-byte character counts as 44, so the
    // refusal names that character's position instead of a wrong length.
    std::u16string wide;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = CharLengthAt(codePage, text, pos);
        wide += length == 1 && static_cast<unsigned char>(text[pos]) < 0x80
                    ? static_cast<char16_t>(text[pos])
                    : u'\uFFFD';
        pos += length;
    }
    // The status is held back so that the widened copy of the key is wiped after success and
    // refusal alike.
    HRESULT status = Parse(std::u16string_view(wide), out);
    std::fill(wide.begin(), wide.end(), u'\0');
    OPENSSL_cleanse(wide.data(), wide.size() * sizeof(char16_t));
    return status;
}

// Builds the key pair from the bare scalar: the public point is computed from it, then the curve
// name, scalar and point are handed to OpenSSL together.
HRESULT CSigningKey::FromScalar(std::span<const std::uint8_t, kScalarSize> scalar,
                                CSigningKey& out) {
    out = CSigningKey();
    CEcGroupPtr group = NewCurveGroup();
    // The secure variants take their memory from OpenSSL's secure heap when the process has set
    // one up, since both will hold the secret scalar or values worked out from it.
    CBnCtxPtr bnContext(BN_CTX_secure_new());
    CBignumPtr d(BN_secure_new());
    if (!group || !bnContext || !d || !BN_bin2bn(scalar.data(), kScalarSize, d.get())) {
        return CryptoFailure(Tr("The signing key could not be set up"));
    }
    // A private scalar must lie in 1..n-1. The order n of secp160r1 is a little above 2^160, so 20
    // bytes cannot reach it and zero is the value refused in practice.
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) {
        return RightsFail(
            RIGHTS_E_SIGNING_KEY_RANGE,
            Tr("The header signing key is not a valid private key: its value is zero."));
    }
    CEcPointPtr point(EC_POINT_new(group.get()));
    // With no second point given, this multiplies the curve's generator by d, which is the public
    // point.
    if (!point ||
        EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, bnContext.get()) != 1) {
        return CryptoFailure(Tr("The public point of the signing key could not be computed"));
    }
    CSigningKey key;
    HRESULT status = CPublicKey::FromTrustedPoint(group.get(), point.get(), key.m_public);
    if (FAILED(status)) {
        return status;
    }
    // The builder keeps pointers to the scalar and the encoded point and copies them only in
    // OSSL_PARAM_BLD_to_param, so both must stay alive and unchanged until then.
    CParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName,
                                         0) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                          key.m_public.Encoded().data(),
                                          key.m_public.Encoded().size())) {
        return CryptoFailure(Tr("The signing key could not be set up"));
    }
    CParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    CPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return CryptoFailure(Tr("The signing key could not be set up"));
    }
    // Ownership of the raw pointer passes to the key here; no return may be put between its
    // creation and this line, or it would leak.
    key.m_key.reset(pkey);
    key.m_scheme = ESignatureScheme::Secp160r1;
    std::copy(scalar.begin(), scalar.end(), key.m_secret.begin());
    key.m_secretSize = kScalarSize;
    out = std::move(key);
    return S_OK;
}

HRESULT CSigningKey::FromEd25519(std::span<const std::uint8_t, kEd25519KeySize> secret,
                                 CSigningKey& out) {
    out = CSigningKey();
    // OpenSSL derives the public key from the 32 secret bytes while loading them, so it only has
    // to be read back.
    CPkeyPtr pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
    std::array<std::uint8_t, kEd25519KeySize> publicBytes{};
    // Goes in as the room available and comes back as the length written, hence the comparison
    // afterwards.
    std::size_t publicSize = publicBytes.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), publicBytes.data(), &publicSize) != 1 ||
        publicSize != kEd25519KeySize) {
        return CryptoFailure(Tr("The signing key could not be set up"));
    }
    CSigningKey key;
    HRESULT status = CPublicKey::FromEncoded(publicBytes, key.m_public);
    if (FAILED(status)) {
        return status;
    }
    key.m_key = std::move(pkey);
    key.m_scheme = ESignatureScheme::Ed25519;
    std::copy(secret.begin(), secret.end(), key.m_secret.begin());
    key.m_secretSize = kEd25519KeySize;
    out = std::move(key);
    return S_OK;
}

HRESULT CSigningKey::Generate(CSigningKey& out) {
    out = CSigningKey();
    std::array<std::uint8_t, kEd25519KeySize> secret{};
    // Every 32-byte value is an Ed25519 private key.
    if (!SecretRandomBytes(secret)) {
        // A failed draw may have filled part of the buffer, so it is wiped on this path too.
        OPENSSL_cleanse(secret.data(), secret.size());
        return RightsFail(RIGHTS_E_CRYPTO_FAILED,
                          Tr("The random generator could not deliver bytes for a new signing "
                             "key."));
    }
    // A new key takes the same path as a parsed one; the local secret is wiped before the status
    // is looked at.
    HRESULT status = FromEd25519(secret, out);
    OPENSSL_cleanse(secret.data(), secret.size());
    return status;
}

HRESULT CSigningKey::GenerateLegacy(CSigningKey& out) {
    out = CSigningKey();
    std::array<std::uint8_t, kScalarSize> scalar{};
    // Any 20-byte value but zero is below n; zero comes up with
    // probability 2^-160 and is simply drawn again.
    do {
        if (!SecretRandomBytes(scalar)) {
            OPENSSL_cleanse(scalar.data(), scalar.size());
            return RightsFail(RIGHTS_E_CRYPTO_FAILED,
                              Tr("The random generator could not deliver bytes for a new signing "
                                 "key."));
        }
    } while (std::all_of(scalar.begin(), scalar.end(), [](std::uint8_t b) { return b == 0; }));
    // The loop has already ruled out zero, so the range check in FromScalar does not refuse a
    // drawn value.
    HRESULT status = FromScalar(scalar, out);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    return status;
}

// Encodes only the bytes in use: 32 give 44 characters and 20 give 28, so Parse reads the text
// back under the same scheme. An unset key gives an empty string. The result is the secret itself,
// and the caller has to treat it as such.
std::string CSigningKey::ToBase64() const {
    if (!IsSet()) {
        return {};
    }
    return Base64Encode(std::span<const std::uint8_t>(m_secret.data(), m_secretSize));
}

HRESULT CSigningKey::Sign(std::span<const std::uint8_t> data,
                          std::vector<std::uint8_t>& signature) const {
    // Cleared before anything can fail, so a signature from an earlier call is never mistaken for
    // this one's.
    signature.clear();
    if (!IsSet()) {
        return RightsFail(RIGHTS_E_HEADER_INCOMPLETE, Tr("No header signing key has been given."));
    }
    if (m_scheme == ESignatureScheme::Secp160r1) {
        return SignEcdsa(data, signature);
    }
    // Ed25519 hashes the message itself, so no digest is named, and OpenSSL signs with it only in
    // the single EVP_DigestSign call, not piece by piece.
    CMdCtxPtr context(EVP_MD_CTX_new());
    std::vector<std::uint8_t> value(kEd25519SignatureSize);
    std::size_t length = value.size();
    if (!context ||
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(context.get(), value.data(), &length, data.data(), data.size()) != 1 ||
        length != kEd25519SignatureSize) {
        return CryptoFailure(Tr("The header could not be signed"));
    }
    signature = std::move(value);
    return S_OK;
}

// OpenSSL delivers an ECDSA signature as DER of varying length; this turns it into r followed by
// s, each at a fixed width, with s in its lower form.
HRESULT CSigningKey::SignEcdsa(std::span<const std::uint8_t> data,
                               std::vector<std::uint8_t>& signature) const {
    CMdCtxPtr digest(EVP_MD_CTX_new());
    std::size_t derLength = 0;
    if (!digest ||
        EVP_DigestSignInit(digest.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(digest.get(), nullptr, &derLength, data.data(), data.size()) != 1) {
        return CryptoFailure(Tr("The header could not be signed"));
    }
    // The call without a buffer gave only an upper bound. The second call signs and sets the real
    // length, which can be smaller, so the parsing below goes by derLength and not by the vector's
    // size.
    std::vector<std::uint8_t> der(derLength);
    if (EVP_DigestSign(digest.get(), der.data(), &derLength, data.data(), data.size()) != 1) {
        return CryptoFailure(Tr("The header could not be signed"));
    }
    // The parser advances the pointer it is given, so it gets a copy of its own.
    const unsigned char* cursor = der.data();
    CEcdsaSigPtr value(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLength)));
    CEcGroupPtr group = NewCurveGroup();
    if (!value || !group) {
        return CryptoFailure(Tr("The signature could not be read back"));
    }
    const BIGNUM* r = ECDSA_SIG_get0_r(value.get());
    // r is borrowed from the parsed signature, which must outlive it; s is duplicated because it
    // may be replaced below.
    CBignumPtr s(BN_dup(ECDSA_SIG_get0_s(value.get())));
    // n has 161 bits, so a value can need 21 bytes. Shorter ones are padded with leading zeros,
    // which puts s at offset 21 whatever the size of r.
    std::vector<std::uint8_t> out(kSignatureSize);
    if (!s || BN_bn2binpad(r, out.data(), kSignatureValueSize) != kSignatureValueSize ||
        BN_bn2binpad(s.get(), out.data() + kSignatureValueSize, kSignatureValueSize) !=
            kSignatureValueSize) {
        return CryptoFailure(Tr("The signature does not fit its fixed width"));
    }
    // (r, s) and (r, n - s) both verify; the lower s is the one form kept.
    if (IsHighS(std::span<const std::uint8_t>(out).subspan(kSignatureValueSize))) {
        // Only the second half is rewritten; r stays as it is. With a small order of 23, an s of
        // 20 would become 3.
        if (BN_sub(s.get(), EC_GROUP_get0_order(group.get()), s.get()) != 1 ||
            BN_bn2binpad(s.get(), out.data() + kSignatureValueSize, kSignatureValueSize) !=
                kSignatureValueSize) {
            return CryptoFailure(Tr("The signature could not be normalised"));
        }
    }
    signature = std::move(out);
    return S_OK;
}
