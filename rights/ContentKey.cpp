#include "rights/ContentKey.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <vector>

#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/OpenSslHandles.h"

namespace {

HRESULT KeyIdError(std::string_view why) {
    return RightsFail(RIGHTS_E_CONTENT_ID_INVALID,
                      TrFormat("The key ID cannot be used: {1}.", {why}));
}

// The caller owns bytes and wipes it after the call, which lets this function return from any
// point without its own cleanup.
HRESULT DeriveFromUtf8(const CKeySeed& seed, std::string_view keyId, CContentKey& out,
                       std::array<std::uint8_t, CContentKey::kSize>& bytes) {
    if (!seed.IsSet()) {
        return RightsFail(RIGHTS_E_SEED_INVALID, Tr("No key seed has been given."));
    }
    if (keyId.empty()) {
        return KeyIdError(Tr("it is empty"));
    }
    // The limit counts characters, not bytes: 256 characters of four UTF-8 bytes each make exactly
    // 1024 bytes.
    const std::size_t characters = CountUtf8Characters(keyId);
    if (characters > kMaxKeyIdCharacters) {
        return KeyIdError(
            TrFormat("it has {1} characters, more than the {2} allowed",
                     {std::to_string(characters), std::to_string(kMaxKeyIdCharacters)}));
    }
    CKdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    // A failed fetch leaves the context null too, so the one test below covers both steps.
    CKdfCtxPtr context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context) {
        return CryptoFailure(Tr("The key derivation could not be set up"));
    }
    std::string_view seedText = seed.Text();
    // The parameters hold pointers, not copies, so the seed text and keyId must stay alive until
    // EVP_KDF_derive returns. The constructors take non-const pointers, hence the casts; the
    // derivation only reads these inputs. Length 0 for the digest name makes OpenSSL measure the
    // string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(seedText.data()),
                                          seedText.size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<char*>(kContentKeySalt.data()), kContentKeySalt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(keyId.data()),
                                          keyId.size()),
        OSSL_PARAM_construct_end(),
    };
    if (EVP_KDF_derive(context.get(), bytes.data(), bytes.size(), params) != 1) {
        return CryptoFailure(Tr("The content key could not be derived"));
    }
    out = CContentKey::FromBytes(bytes);
    return S_OK;
}

template <typename Char>
HRESULT ParseBase64(std::basic_string_view<Char> text, CContentKey& out) {
    out = CContentKey();
    if (text.size() != CContentKey::kTextLength) {
        const std::string count = std::to_string(text.size());
        return RightsFail(RIGHTS_E_CONTENT_KEY_INVALID,
                          text.size() == 1
                              ? TrFormat("The content key must be 24 characters of base64 for 16 "
                                         "bytes; the text given has {1} character.",
                                         {count})
                              : TrFormat("The content key must be 24 characters of base64 for 16 "
                                         "bytes; the text given has {1} characters.",
                                         {count}));
    }
    std::vector<std::uint8_t> bytes;
    const CBase64Status decoded = Base64Decode(text, bytes);
    if (!decoded.Ok() || bytes.size() != CContentKey::kSize) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return RightsFail(RIGHTS_E_CONTENT_KEY_INVALID,
                          Tr("The content key must be 24 characters of base64 for 16 bytes; the "
                             "text given is not canonical base64 of 16 bytes."));
    }
    std::array<std::uint8_t, CContentKey::kSize> key{};
    std::copy(bytes.begin(), bytes.end(), key.begin());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    out = CContentKey::FromBytes(key);
    OPENSSL_cleanse(key.data(), key.size());
    return S_OK;
}

}  // namespace

// Each copy of a key wipes its own bytes, temporaries included.
CContentKey::~CContentKey() {
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

HRESULT CContentKey::Derive(const CKeySeed& seed, std::u16string_view keyId, CContentKey& out) {
    out = CContentKey();
    std::string utf8;
    DWORD error = 0;
    if (!Utf16ToMultiByte(CP_UTF8, keyId, utf8, error)) {
        return KeyIdError(Tr("it contains a lone UTF-16 surrogate, which is not a character"));
    }
    // The explicit view selects the UTF-8 overload, which makes the remaining checks on the key
    // ID.
    return Derive(seed, std::string_view(utf8), out);
}

HRESULT CContentKey::Derive(const CKeySeed& seed, std::string_view keyIdUtf8, CContentKey& out) {
    out = CContentKey();
    std::array<std::uint8_t, kSize> bytes{};
    // The status is kept rather than returned at once so that the buffer is wiped after success
    // and failure alike.
    HRESULT status = DeriveFromUtf8(seed, keyIdUtf8, out, bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return status;
}

HRESULT CContentKey::FromBase64(std::string_view text, CContentKey& out) {
    return ParseBase64(text, out);
}

HRESULT CContentKey::FromBase64(std::u16string_view text, CContentKey& out) {
    return ParseBase64(text, out);
}

// The one place that marks a key as set; a default-constructed key stays unset until such a key is
// assigned to it.
CContentKey CContentKey::FromBytes(const std::array<std::uint8_t, kSize>& bytes) {
    CContentKey key;
    key.m_bytes = bytes;
    key.m_set = true;
    return key;
}

// An unset key gives an empty string rather than the base64 of its zeroed bytes.
std::string CContentKey::ToBase64() const {
    if (!m_set) {
        return {};
    }
    return Base64Encode(m_bytes);
}

HRESULT CContentKey::Checksum(std::array<std::uint8_t, kChecksumSize>& out) const {
    out.fill(0);
    if (!m_set) {
        return RightsFail(RIGHTS_E_CONTENT_KEY_INVALID, Tr("No content key has been given."));
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    // HMAC-SHA256 yields 32 bytes, of which the first 8 are kept. The length test guards the copy
    // below against reading past what was written.
    if (!HMAC(EVP_sha256(), m_bytes.data(), static_cast<int>(m_bytes.size()),
              reinterpret_cast<const unsigned char*>(kKeyChecksumLabel.data()),
              kKeyChecksumLabel.size(), mac, &macLength) ||
        macLength < kChecksumSize) {
        return CryptoFailure(Tr("The key checksum could not be computed"));
    }
    std::copy(mac, mac + kChecksumSize, out.begin());
    OPENSSL_cleanse(mac, sizeof mac);
    return S_OK;
}
