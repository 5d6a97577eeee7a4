// scrypt password hashes.

#include "server/PasswordHash.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <charconv>
#include <vector>

#include "platform/random/RandomBytes.h"
#include "platform/text/Base64.h"

namespace {

// Turns a password into one text field and checks a password against such a field. Hashing draws a
// salt, runs scrypt through Derive and writes cost, salt and result as text; checking takes that
// text apart with NextField, bounds the cost and runs Derive again with the stored salt and cost.
// The text carries everything but the password, and no state outlives a call.
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kHashSize = 32;
constexpr std::uint64_t kMaxN = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxRP = 64;

bool Derive(std::string_view password, const std::string& salt, const CScryptCost& cost,
            unsigned char* out, std::size_t size) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    if (!kdf) {
        return false;
    }
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go before the early
    // return below.
    EVP_KDF_free(kdf);
    if (!context) {
        return false;
    }
    std::uint64_t n = cost.m_n;
    std::uint32_t r = cost.m_r;
    std::uint32_t p = cost.m_p;
    // Room for the largest cost VerifyPassword accepts.
    std::uint64_t maxMemory = 256 * kMaxRP * kMaxN + (std::uint64_t{1} << 20);
    // These entries point at n, r, p and maxMemory rather than copying them, so the locals have to
    // live until EVP_KDF_derive returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<char*>(password.data()), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxMemory),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(context, out, size, params) == 1;
    EVP_KDF_CTX_free(context);
    return ok;
}

// The next '$'-separated field of text from pos.
std::string_view NextField(std::string_view text, std::size_t& pos) {
    // Reading the last field leaves pos one past the size: for "a$b" it goes 0, 2, 4. That tells a
    // text used up from one ending in '$', which still has an empty field to give.
    if (pos > text.size()) {
        return {};
    }
    const std::size_t end = std::min(text.find('$', pos), text.size());
    std::string_view field = text.substr(pos, end - pos);
    pos = end + 1;
    return field;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    if (text.empty()) {
        return false;
    }
    // from_chars stops without an error at the first character it cannot use, so "8x" would pass
    // as 8 but for the test of end.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool HashPassword(std::string_view password, std::string& hash, const CScryptCost& cost) {
    unsigned char salt[kSaltSize];
    if (!RandomBytes(salt)) {
        return false;
    }
    unsigned char derived[kHashSize];
    const std::string saltBytes(reinterpret_cast<const char*>(salt), sizeof salt);
    if (!Derive(password, saltBytes, cost, derived, sizeof derived)) {
        return false;
    }
    hash = "scrypt$" + std::to_string(cost.m_n) + "$" + std::to_string(cost.m_r) + "$" +
           std::to_string(cost.m_p) + "$" + Base64Encode(salt) + "$" + Base64Encode(derived);
    OPENSSL_cleanse(derived, sizeof derived);
    return true;
}

bool VerifyPassword(std::string_view password, std::string_view hash) {
    std::size_t pos = 0;
    if (NextField(hash, pos) != "scrypt") {
        return false;
    }
    CScryptCost cost;
    if (!ParseNumber(NextField(hash, pos), cost.m_n) ||
        !ParseNumber(NextField(hash, pos), cost.m_r) ||
        !ParseNumber(NextField(hash, pos), cost.m_p)) {
        return false;
    }
    // A power of two shares no bit with the number below it: 32768 & 32767 is 0, while 48 & 47 is
    // 32.
    const bool powerOfTwo = cost.m_n >= 2 && (cost.m_n & (cost.m_n - 1)) == 0;
    // The stored text names the cost, so it is bounded before Derive spends anything on it. r * p
    // is taken in 64 bits, where two 32-bit factors cannot wrap to a small product.
    if (!powerOfTwo || cost.m_n > kMaxN || cost.m_r == 0 || cost.m_p == 0 ||
        std::uint64_t{cost.m_r} * cost.m_p > kMaxRP) {
        return false;
    }
    std::string salt;
    std::string expected;
    // pos beyond the size shows that the hash was the last field; a seventh field, even an empty
    // one, is refused.
    if (!Base64DecodeLenient(NextField(hash, pos), salt) ||
        !Base64DecodeLenient(NextField(hash, pos), expected) || pos <= hash.size() ||
        expected.empty() || expected.size() > 64) {
        return false;
    }
    // The stored hash sets the length derived, so both buffers of the comparison have the same
    // size.
    std::vector<unsigned char> derived(expected.size());
    if (!Derive(password, salt, cost, derived.data(), derived.size())) {
        return false;
    }
    const bool same = CRYPTO_memcmp(derived.data(), expected.data(), derived.size()) == 0;
    OPENSSL_cleanse(derived.data(), derived.size());
    return same;
}
