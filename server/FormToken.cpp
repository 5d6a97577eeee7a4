// The login form's token.

#include "server/FormToken.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/random/RandomBytes.h"
#include "platform/text/Base64.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "server/PasswordHash.h"

namespace {

// Makes and checks signed texts that carry their own issue time, so that checking one needs only
// the secret and the clock. The form token is a fixed binary layout of random bytes, time and mac;
// the purchase and device tickets are lines of text with a mac, both built by SignTicket and read
// by ReadTicket. All use HMAC-SHA256, each kind under its own label, and share one lifetime and
// clock allowance. The functions at the end make the secret itself and other random tokens. Those
// that return text give an empty string on failure.
constexpr std::size_t kRandomSize = 16;
constexpr std::size_t kTimeSize = 8;
constexpr std::size_t kMacSize = 32;
// 16 + 8 + 32 = 56 bytes, which is 75 characters of base64url without padding.
constexpr std::size_t kTokenSize = kRandomSize + kTimeSize + kMacSize;
// base64url of kTokenSize bytes without padding.
constexpr std::size_t kTokenTextSize = (kTokenSize * 8 + 5) / 6;
constexpr char kLabel[] = "pravoly form token";
constexpr std::int64_t kClockSkewSeconds = 60;

// The mac of random ‖ issued (the token's first kRandomSize + kTimeSize
// bytes); false when OpenSSL fails.
bool Mac(const std::string& secret, const unsigned char* signedPart, unsigned char mac[kMacSize]) {
    // An HMAC under an empty key could be computed by anyone, so a missing secret fails instead of
    // signing.
    if (secret.empty()) {
        return false;
    }
    std::string message(kLabel);
    message.append(reinterpret_cast<const char*>(signedPart), kRandomSize + kTimeSize);
    unsigned int size = 0;
    return HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
                reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
                &size) != nullptr &&
           size == kMacSize;
}

}  // namespace

std::string IssueFormToken(const std::string& secret, std::int64_t now) {
    unsigned char token[kTokenSize];
    if (secret.empty() || !RandomBytes(std::span<std::uint8_t>(token, kRandomSize))) {
        return {};
    }
    // The time is written high byte first whatever the machine's byte order, as CheckFormToken
    // reads it back: 258 ends in the bytes 1, 2.
    const auto issued = static_cast<std::uint64_t>(now);
    for (std::size_t i = 0; i < kTimeSize; ++i) {
        token[kRandomSize + i] = static_cast<unsigned char>(issued >> (8 * (kTimeSize - 1 - i)));
    }
    if (!Mac(secret, token, token + kRandomSize + kTimeSize)) {
        return {};
    }
    return Base64UrlEncode(std::span<const std::uint8_t>(token, kTokenSize));
}

bool CheckFormToken(const std::string& secret, const std::string& token, std::int64_t now) {
    // Only the canonical text of kTokenSize bytes, so that one token has one
    // spelling.
    std::vector<std::uint8_t> bytes;
    if (token.size() != kTokenTextSize || !Base64UrlDecode(token, bytes) ||
        bytes.size() != kTokenSize) {
        return false;
    }
    const unsigned char* data = bytes.data();
    unsigned char expected[kMacSize];
    // The mac is checked before the time is read, so the time below is one that was signed.
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a guess was right.
    if (!Mac(secret, data, expected) ||
        CRYPTO_memcmp(expected, data + kRandomSize + kTimeSize, kMacSize) != 0) {
        return false;
    }
    std::uint64_t issued = 0;
    for (std::size_t i = 0; i < kTimeSize; ++i) {
        issued = (issued << 8) | data[kRandomSize + i];
    }
    // Compared while still unsigned, so that a value too large for int64_t is refused before the
    // cast could make it negative.
    if (issued > static_cast<std::uint64_t>(now) + kClockSkewSeconds) {
        return false;
    }
    const auto time = static_cast<std::int64_t>(issued);
    // Accepts a time up to 60 seconds ahead, for clocks that differ: at 1000, a token issued at
    // 1060 passes and one at 1061 does not. A token whose age equals the lifetime has already
    // expired.
    return time <= now + kClockSkewSeconds && now - time < FORM_TOKEN_LIFETIME_SECONDS;
}

namespace {

// No label is the beginning of another, so a mac made for one kind of ticket, or for the form
// token, does not match as another kind, though they may share a secret. A new label must keep to
// this.
constexpr char kPurchaseLabel[] = "pravoly purchase ticket";
constexpr char kDeviceFreeLabel[] = "pravoly device free ticket";

bool TicketMac(const std::string& secret, const char* label, const std::string& text,
               unsigned char mac[kMacSize]) {
    if (secret.empty()) {
        return false;
    }
    const std::string message = label + text;
    unsigned int size = 0;
    return HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
                reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac,
                &size) != nullptr &&
           size == kMacSize;
}

// A view, not a copy: text must outlive the span.
std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Accepts digits only, with no sign or blank. Eighteen of them always fit in int64_t, so stoll
// cannot throw here.
bool ReadWhole(const std::string& text, std::int64_t& value) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoll(text);
    return true;
}

// A ticket of fields (none holding a line feed) and the time, under label.
std::string SignTicket(const std::string& secret, const char* label,
                       const std::vector<std::string>& fields, std::int64_t now) {
    std::string text;
    for (const std::string& field : fields) {
        // A line feed inside a field would shift the fields after it when the ticket is read, so
        // such a field makes no ticket at all.
        if (field.find('\n') != std::string::npos) {
            return {};
        }
        text += field + "\n";
    }
    // The time goes last, after the fields: "a" and "b" at 1000 are signed as "a\nb\n1000\n". The
    // text is signed but not encrypted, so whoever holds the ticket can read its fields.
    text += std::to_string(now) + "\n";
    unsigned char mac[kMacSize];
    if (!TicketMac(secret, label, text, mac)) {
        return {};
    }
    return Base64UrlEncode(Bytes(text)) + "." +
           Base64UrlEncode(std::span<const std::uint8_t>(mac, kMacSize));
}

// The count fields of a ticket SignTicket made under label that still
// holds at now.
bool ReadTicket(const std::string& secret, const char* label, const std::string& text,
                std::int64_t now, std::size_t count, std::vector<std::string>& fields) {
    const std::size_t dot = text.find('.');
    // The length is bounded before anything is decoded. The first dot is the separator, since
    // base64url has none in its alphabet.
    if (text.size() > 2048 || dot == std::string::npos) {
        return false;
    }
    std::vector<std::uint8_t> signedBytes;
    std::vector<std::uint8_t> mac;
    if (!Base64UrlDecode(text.substr(0, dot), signedBytes) ||
        !Base64UrlDecode(text.substr(dot + 1), mac) || mac.size() != kMacSize) {
        return false;
    }
    const std::string signedText(signedBytes.begin(), signedBytes.end());
    unsigned char expected[kMacSize];
    if (!TicketMac(secret, label, signedText, expected) ||
        CRYPTO_memcmp(expected, mac.data(), kMacSize) != 0) {
        return false;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = signedText.find('\n', start)) != std::string::npos;
         start = end + 1) {
        parts.push_back(signedText.substr(start, end - start));
    }
    std::int64_t issued = 0;
    // Requires the count fields plus the time, and a line feed at the very end: start reaches the
    // end of the text only when nothing follows the last one. The time window is the same as for
    // the form token.
    if (parts.size() != count + 1 || start != signedText.size() ||
        !ReadWhole(parts.back(), issued) || issued > now + kClockSkewSeconds ||
        now - issued >= FORM_TOKEN_LIFETIME_SECONDS) {
        return false;
    }
    // Drops the time, so that fields holds just what SignTicket was given. It is set only on
    // success.
    parts.pop_back();
    fields = std::move(parts);
    return true;
}

}  // namespace

std::string IssuePurchaseTicket(const std::string& secret, const std::string& user,
                                const std::string& videoId, std::int64_t priceFen,
                                std::int64_t now) {
    std::uint8_t key[16];
    // The random key makes two tickets differ even for the same user, video, price and second. A
    // negative price is refused because ReadWhole takes no sign and could not read it back.
    if (!RandomBytes(key) || priceFen < 0) {
        return {};
    }
    return SignTicket(secret, kPurchaseLabel,
                      {user, videoId, std::to_string(priceFen), HexText(key)}, now);
}

bool CheckPurchaseTicket(const std::string& secret, const std::string& text, std::int64_t now,
                         CPurchaseTicket& ticket) {
    std::vector<std::string> fields;
    std::int64_t price = 0;
    // The 4 and the indexes below follow the order in which IssuePurchaseTicket lists its fields;
    // change them together.
    if (!ReadTicket(secret, kPurchaseLabel, text, now, 4, fields) || !ReadWhole(fields[2], price)) {
        return false;
    }
    ticket = {fields[0], fields[1], price, fields[3], 0};
    return true;
}

std::string IssueDeviceFreeTicket(const std::string& secret, const std::string& user,
                                  const std::string& videoId, const std::string& device,
                                  std::int64_t now) {
    // Has no random part, so the same arguments in the same second give the same ticket.
    return SignTicket(secret, kDeviceFreeLabel, {user, videoId, device}, now);
}

bool CheckDeviceFreeTicket(const std::string& secret, const std::string& text, std::int64_t now,
                           CDeviceFreeTicket& ticket) {
    std::vector<std::string> fields;
    if (!ReadTicket(secret, kDeviceFreeLabel, text, now, 3, fields)) {
        return false;
    }
    ticket = {fields[0], fields[1], fields[2]};
    return true;
}

std::string MakeFormTokenSecret() {
    unsigned char secret[32];
    if (!RandomBytes(secret)) {
        return {};
    }
    std::string text = Base64Encode(secret);
    // OPENSSL_cleanse is used because a plain memset of a buffer about to go out of use may be
    // optimised away.
    OPENSSL_cleanse(secret, sizeof secret);
    return text;
}

CStoreStatus KeptFormTokenSecret(ILicenceDatabase& store, std::string& secret) {
    std::string candidate = MakeFormTokenSecret();
    if (candidate.empty()) {
        return {StoreCode::Failed, Tr("the random source failed")};
    }
    // The caller gets the secret from the store, not the candidate, whose copy here is wiped
    // whether or not the call succeeded.
    CStoreStatus status = store.KeepSecret(FORM_TOKEN_SECRET_NAME, candidate, secret);
    OPENSSL_cleanse(candidate.data(), candidate.size());
    return status;
}

// The argument counts random bytes, not characters; the text is about a third longer.
std::string RandomToken(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    if (!RandomBytes(raw)) {
        return {};
    }
    std::string text = Base64UrlEncode(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    return text;
}
