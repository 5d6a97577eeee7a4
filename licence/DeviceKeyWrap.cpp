// X25519 device keys and the content key's wrapping.

#include "licence/DeviceKeyWrap.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <vector>

#include "platform/random/RandomBytes.h"
#include "platform/text/Translate.h"
#include "rights/OpenSslHandles.h"

namespace {

// Turns a failed library call into a CryptoFailed status. The thread's OpenSSL error queue is
// emptied first, so that a later, unrelated check of the queue does not pick up this failure; the
// caller sees just the text in what.
CLicenceStatus Crypto(const char* what) {
    ERR_clear_error();
    return LicenceFail(ELicenceCode::CryptoFailed, what);
}

// The public key of an X25519 private key.
bool PublicOf(const std::array<std::uint8_t, kX25519KeySize>& secret,
              std::array<std::uint8_t, kX25519KeySize>& out) {
    // Importing the private bytes makes OpenSSL compute the public half, which is then read back
    // out of the key object.
    CPkeyPtr key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    // size goes in as the room in out and comes back as the bytes written, so the last test
    // refuses a key of another length.
    std::size_t size = out.size();
    return key && EVP_PKEY_get_raw_public_key(key.get(), out.data(), &size) == 1 &&
           size == out.size();
}

// X25519(own, peer); fails for a peer key of small order (all-zero result).
bool SharedSecretOf(EVP_PKEY* own, const std::array<std::uint8_t, kX25519KeySize>& peer,
                    std::array<std::uint8_t, kX25519KeySize>& out) {
    CPkeyPtr other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    // own may be null: SharedSecret passes on the result of its import unchecked and relies on
    // this test.
    if (!own || !other) {
        return false;
    }
    CPkeyCtxPtr context(EVP_PKEY_CTX_new(own, nullptr));
    std::size_t size = out.size();
    // The steps must run in this order: init puts the context in derive mode, set_peer gives it
    // the other public key, and derive writes the 32-byte secret. The && chain stops at the first
    // that fails.
    return context && EVP_PKEY_derive_init(context.get()) == 1 &&
           EVP_PKEY_derive_set_peer(context.get(), other.get()) == 1 &&
           EVP_PKEY_derive(context.get(), out.data(), &size) == 1 && size == out.size();
}

// The same from the private key's bytes.
bool SharedSecret(const std::array<std::uint8_t, kX25519KeySize>& secret,
                  const std::array<std::uint8_t, kX25519KeySize>& peer,
                  std::array<std::uint8_t, kX25519KeySize>& out) {
    CPkeyPtr own(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    return SharedSecretOf(own.get(), peer, out);
}

// The AES-256 key for one wrap (see DeviceKeyWrap.h).
bool WrapKey(const std::array<std::uint8_t, kX25519KeySize>& shared,
             const std::array<std::uint8_t, kX25519KeySize>& ephemeralPublic,
             const std::array<std::uint8_t, kX25519KeySize>& devicePublic,
             std::string_view licenceId, std::string_view keyId,
             std::array<std::uint8_t, 32>& out) {
    // The salt is 64 bytes, the ephemeral key first and the device key after it. Wrapping and
    // unwrapping both come through here, so changing the order or the label makes keys that are
    // already wrapped impossible to open.
    std::vector<std::uint8_t> salt(ephemeralPublic.begin(), ephemeralPublic.end());
    salt.insert(salt.end(), devicePublic.begin(), devicePublic.end());
    std::vector<std::uint8_t> info(kKeyWrapLabel.begin(), kKeyWrapLabel.end());
    // The zero bytes keep the two IDs apart: without them licence "ab" with key "c" and licence
    // "a" with key "bc" would both add "abc" and derive the same key.
    info.push_back(0);
    info.insert(info.end(), licenceId.begin(), licenceId.end());
    info.push_back(0);
    info.insert(info.end(), keyId.begin(), keyId.end());
    // Fetched once for the process: a fetch takes the provider store's lock.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    // The fetched KDF is shared by all calls, but each derivation needs a context of its own, as
    // the context holds that call's state.
    CKdfCtxPtr context(kdf ? EVP_KDF_CTX_new(kdf) : nullptr);
    if (!context) {
        return false;
    }
    // The entries point at the caller's and the local buffers without copying them, so salt, info
    // and shared must stay alive and unresized until the derive below. The casts are there because
    // the constructors take non-const pointers. The digest's length of 0 means that its name is
    // measured as a C string.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          const_cast<std::uint8_t*>(shared.data()), shared.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(context.get(), out.data(), out.size(), params) == 1;
}

}  // namespace

CDeviceKey::~CDeviceKey() {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on an object that is
    // about to go. Each copy of a device key wipes its own bytes.
    OPENSSL_cleanse(m_private.data(), m_private.size());
}

CLicenceStatus CDeviceKey::Generate(CDeviceKey& out) {
    std::array<std::uint8_t, kX25519KeySize> secret{};
    // Any 32 random bytes will do as an X25519 private key, since the algorithm fixes the special
    // bits itself; no value has to be drawn again. When this fails, out keeps what it held.
    if (!RandomBytes(secret)) {
        return Crypto(Tr("The random generator gave no device key."));
    }
    // The status is held rather than returned at once, so that the local secret is wiped on
    // success and failure alike.
    CLicenceStatus status = FromPrivate(secret, out);
    OPENSSL_cleanse(secret.data(), secret.size());
    return status;
}

CLicenceStatus CDeviceKey::FromPrivate(const std::array<std::uint8_t, kX25519KeySize>& secret,
                                       CDeviceKey& out) {
    // Clears out first, so a failure leaves an unset key. As secret is a reference, it must not be
    // out's own private bytes: they would be zeroed here before they are read.
    out = CDeviceKey();
    if (!PublicOf(secret, out.m_public)) {
        return Crypto(Tr("The device key could not be made."));
    }
    out.m_private = secret;
    out.m_set = true;
    return {};
}

CLicenceStatus WrapContentKey(const CContentKey& contentKey,
                              const std::array<std::uint8_t, kX25519KeySize>& devicePublic,
                              std::string_view licenceId, std::string_view keyIdUtf8,
                              CWrappedKey& out) {
    // A result left from an earlier wrap must not outlive a failure of this one.
    out = CWrappedKey();
    // The ephemeral key is made once, as an EVP_PKEY that both gives its
    // public half and agrees the secret: made from raw bytes it would cost
    // a scalar multiplication each time (a licence server's hot path).
    CPkeyPtr ephemeral(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    std::array<std::uint8_t, kX25519KeySize> ephemeralPublic{};
    std::size_t publicSize = ephemeralPublic.size();
    if (!ephemeral ||
        EVP_PKEY_get_raw_public_key(ephemeral.get(), ephemeralPublic.data(), &publicSize) != 1 ||
        publicSize != ephemeralPublic.size()) {
        return Crypto(Tr("The random generator gave no device key."));
    }
    std::array<std::uint8_t, kX25519KeySize> shared{};
    std::array<std::uint8_t, 32> key{};
    // The outcomes of agreement and derivation are kept apart because they are reported
    // differently: a failed agreement is put down to the device's public key (Malformed), a failed
    // derivation to the cryptography.
    const bool agreed = SharedSecretOf(ephemeral.get(), devicePublic, shared);
    const bool derived =
        agreed && WrapKey(shared, ephemeralPublic, devicePublic, licenceId, keyIdUtf8, key);
    OPENSSL_cleanse(shared.data(), shared.size());
    if (!agreed) {
        ERR_clear_error();
        return LicenceFail(ELicenceCode::Malformed,
                           Tr("The device's public key is not one a key can be wrapped to."));
    }
    // The IV is drawn only once there is a key to use it with. GCM must not meet the same key and
    // IV twice; here both are new for each wrap.
    if (!derived || !RandomBytes(out.m_iv)) {
        OPENSSL_cleanse(key.data(), key.size());
        return Crypto(Tr("The content key could not be wrapped."));
    }
    // Fetched once for the process, as the KDF is.
    static EVP_CIPHER* const gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    CCipherCtxPtr cipher(EVP_CIPHER_CTX_new());
    int length = 0;
    int final = 0;
    const auto& plain = contentKey.Bytes();
    // GCM ciphertext is as long as its plaintext, so the content key fills the first plain.size()
    // bytes of m_ciphertext and the 16-byte tag follows. The tag exists only after EncryptFinal,
    // which is why it is fetched last.
    const bool sealed =
        cipher && gcm &&
        EVP_EncryptInit_ex2(cipher.get(), gcm, key.data(), out.m_iv.data(), nullptr) == 1 &&
        EVP_EncryptUpdate(cipher.get(), out.m_ciphertext.data(), &length, plain.data(),
                          static_cast<int>(plain.size())) == 1 &&
        length == static_cast<int>(plain.size()) &&
        EVP_EncryptFinal_ex(cipher.get(), out.m_ciphertext.data() + length, &final) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, 16,
                            out.m_ciphertext.data() + plain.size()) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!sealed) {
        return Crypto(Tr("The content key could not be wrapped."));
    }
    // The algorithm and ephemeral key are filled in only after sealing has succeeded.
    out.m_algorithm = std::string(kKeyWrapAlgorithm);
    out.m_ephemeralKey = ephemeralPublic;
    return {};
}

// Reaches the sender's secret from the other side: X25519(device private, ephemeral public) equals
// X25519(ephemeral private, device public). The IDs are not compared anywhere; a different one
// derives a different AES key, and the tag then fails.
CLicenceStatus UnwrapContentKey(const CWrappedKey& wrapped, const CDeviceKey& device,
                                std::string_view licenceId, std::string_view keyIdUtf8,
                                CContentKey& out) {
    out = CContentKey();
    // Checked before any key work, since the steps below fit this one algorithm.
    if (wrapped.m_algorithm != kKeyWrapAlgorithm) {
        return LicenceFail(ELicenceCode::Malformed,
                           TrFormat("The licence wraps its key with {1}, which this player "
                                    "does not know.",
                                    {wrapped.m_algorithm}));
    }
    std::array<std::uint8_t, kX25519KeySize> shared{};
    std::array<std::uint8_t, 32> key{};
    const bool agreed = SharedSecret(device.Private(), wrapped.m_ephemeralKey, shared);
    const bool derived = agreed && WrapKey(shared, wrapped.m_ephemeralKey, device.Public(),
                                           licenceId, keyIdUtf8, key);
    OPENSSL_cleanse(shared.data(), shared.size());
    if (!derived) {
        ERR_clear_error();
        OPENSSL_cleanse(key.data(), key.size());
        return LicenceFail(ELicenceCode::BadSignature,
                           Tr("The licence's wrapped key does not open with this device's key."));
    }
    std::array<std::uint8_t, CContentKey::kSize> plain{};
    std::array<std::uint8_t, 16> tag{};
    // Splits off what WrapContentKey appended: the bytes from kSize on are the tag, and must be no
    // more than the 16 that tag holds.
    std::copy(wrapped.m_ciphertext.begin() + CContentKey::kSize, wrapped.m_ciphertext.end(),
              tag.begin());
    CCipherCtxPtr cipher(EVP_CIPHER_CTX_new());
    int length = 0;
    int final = 0;
    // The tag has to be set before DecryptFinal, which is the call that checks it. DecryptUpdate
    // has by then already written to plain, so those bytes count for nothing until Final returns
    // 1.
    const bool opened =
        cipher &&
        EVP_DecryptInit_ex2(cipher.get(), EVP_aes_256_gcm(), key.data(), wrapped.m_iv.data(),
                            nullptr) == 1 &&
        EVP_DecryptUpdate(cipher.get(), plain.data(), &length, wrapped.m_ciphertext.data(),
                          static_cast<int>(CContentKey::kSize)) == 1 &&
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(cipher.get(), plain.data() + length, &final) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!opened) {
        ERR_clear_error();
        // plain may hold unverified output here; it is wiped, and out stays the empty key set at
        // the start.
        OPENSSL_cleanse(plain.data(), plain.size());
        return LicenceFail(ELicenceCode::BadSignature,
                           Tr("The licence's wrapped key does not open with this device's key."));
    }
    out = CContentKey::FromBytes(plain);
    OPENSSL_cleanse(plain.data(), plain.size());
    return {};
}
