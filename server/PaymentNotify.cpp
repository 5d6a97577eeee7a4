// The payment provider's notification: its signature, then its body.

#include "server/PaymentNotify.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

#include "platform/json/JsonWriter.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "server/Money.h"
#include "server/ServerText.h"

namespace {

// Decides whether a payment notification is genuine, well formed and recent, and builds the texts
// that answer it. CheckPaymentNotification leads: it compares the claimed signature with an HMAC
// over the raw bytes, and only on a match lets ReadBody parse them and then judges the time. The
// helpers fill local values, so the caller's notification is written at the very end or not at
// all. PaymentSignature makes the header value that the check accepts, from the same Mac. The
// remaining functions map a verdict to its status and code and write the JSON answers; no state is
// kept between calls.
constexpr char kSignaturePrefix[] = "sha256=";
// sizeof counts the terminating zero, hence 8 - 1 = 7 characters.
constexpr std::size_t kPrefixSize = sizeof kSignaturePrefix - 1;
constexpr std::size_t kMacSize = 32;
constexpr std::size_t kTransactionMax = 128;
// CheckMembers holds the body to this list, and ReadBody relies on it when it calls at(). The
// message about other members spells the names out, so a change here has to reach both.
constexpr const char* kMembers[] = {"transaction", "user", "amount_fen", "time"};

using CMac = std::array<unsigned char, kMacSize>;

// HMAC-SHA256 of body under secret; false when OpenSSL fails.
bool Mac(std::string_view body, std::string_view secret, CMac& mac) {
    // An empty body still needs a pointer to pass.
    static const unsigned char kNothing = 0;
    const auto* data =
        body.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(body.data());
    unsigned int size = 0;
    return HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), data, body.size(),
                mac.data(), &size) != nullptr &&
           size == kMacSize;
}

// The mac a header value names: "sha256=" and 64 hexadecimal digits, with
// the blanks HTTP allows around a value; false for anything else.
bool ReadSignatureHeader(std::string_view header, CMac& mac) {
    while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) {
        header.remove_prefix(1);
    }
    while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) {
        header.remove_suffix(1);
    }
    // Exactly 7 + 64 = 71 characters may remain after trimming. With the length settled here, the
    // loop below can index two digits per byte without a bounds check.
    if (header.size() != kPrefixSize + 2 * kMacSize ||
        header.substr(0, kPrefixSize) != kSignaturePrefix) {
        return false;
    }
    header.remove_prefix(kPrefixSize);
    for (std::size_t i = 0; i < kMacSize; ++i) {
        const int high = HexDigitValue(header[2 * i]);
        const int low = HexDigitValue(header[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The first digit is the high half: "a3" gives 10 * 16 + 3 = 163. After a bad digit
        // further on, mac keeps the bytes already written, so it means something only when true is
        // returned.
        mac[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

bool IsTransactionId(const std::string& text) {
    if (text.empty() || text.size() > kTransactionMax) {
        return false;
    }
    for (const char c : text) {
        // The range leaves out the space (0x20), control characters, DEL (0x7f) and every byte of
        // a non-ASCII UTF-8 character.
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e) {
            return false;
        }
    }
    return true;
}

// A JSON integer (never a fraction, an exponent, a string or a boolean)
// from least to most.
bool WholeNumber(const nlohmann::json& value, std::int64_t least, std::int64_t most,
                 std::int64_t& out) {
    std::int64_t number = 0;
    // nlohmann stores 1234 as unsigned, -5 as signed, and 1.0, 1e3 or an integer too large for 64
    // bits as floating point, which falls through to the refusal. The unsigned case has to come
    // first: is_number_integer is true for it as well, and a value above the int64 maximum would
    // then be converted without the range test.
    if (value.is_number_unsigned()) {
        const auto unsignedNumber = value.get<std::uint64_t>();
        if (unsignedNumber > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
        number = static_cast<std::int64_t>(unsignedNumber);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return false;
    }
    if (number < least || number > most) {
        return false;
    }
    out = number;
    return true;
}

// Checks that json is an object of the members kMembers, each once (keys:
// its own keys as counted while it was read); a failure says what is not.
CStatus CheckMembers(const nlohmann::json& json, std::size_t keys) {
    // Text that is not JSON ends here too: the parser, told not to throw, returns a discarded
    // value, which is no object.
    if (!json.is_object()) {
        return Fail(Tr("the body is not a JSON object"));
    }
    for (const auto& item : json.items()) {
        if (std::find(std::begin(kMembers), std::end(kMembers), item.key()) == std::end(kMembers)) {
            return Fail(
                Tr("the body has a member other than transaction, user, amount_fen and time"));
        }
    }
    // A body with "user" twice and the other three members once counts 5 keys but holds 4 members.
    if (keys != json.size()) {
        return Fail(Tr("a member of the body appears more than once"));
    }
    // Once this loop has passed, the at() calls in ReadBody find their members and cannot throw.
    for (const char* member : kMembers) {
        if (!json.contains(member)) {
            return Fail(TrFormat("the body has no member {1}", {member}));
        }
    }
    return {};
}

// Reads the signed body into notification; a failure says why it is not a
// notification.
CStatus ReadBody(std::string_view body, CPaymentNotification& notification) {
    // nlohmann keeps the last of repeated members: the object's own keys
    // (depth 1) are counted as they are read, so that a repeat shows as
    // fewer members than keys.
    std::size_t keys = 0;
    const auto countKeys = [&keys](int depth, nlohmann::json::parse_event_t event,
                                   nlohmann::json&) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            ++keys;
        }
        // Returning true keeps the element; false would drop it from the parsed object.
        return true;
    };
    const nlohmann::json json = nlohmann::json::parse(body.begin(), body.end(), countKeys, false);
    PRAVOLY_RETURN_IF_FAILED(CheckMembers(json, keys));
    CPaymentNotification read;
    const nlohmann::json& transaction = json.at("transaction");
    // A transaction of another kind leaves the text empty, which IsTransactionId refuses, so one
    // message serves both cases.
    if (transaction.is_string()) {
        read.m_transaction = transaction.get<std::string>();
    }
    if (!IsTransactionId(read.m_transaction)) {
        return Fail(Tr("transaction is not 1 to 128 printable ASCII characters without blanks"));
    }
    const nlohmann::json& user = json.at("user");
    if (!user.is_string()) {
        return Fail(Tr("user is not a JSON string"));
    }
    read.m_user = user.get<std::string>();
    if (const CStatus checked = CheckUserName(read.m_user); !checked.Ok()) {
        return Fail(TrFormat("user is not a user name: {1}", {checked.m_detail}));
    }
    // The least amount is 1, so a payment of zero or a negative one never counts as a
    // notification.
    if (!WholeNumber(json.at("amount_fen"), 1, MONEY_AMOUNT_MAX_FEN, read.m_amountFen)) {
        return Fail(TrFormat("amount_fen is not a whole number of fen from 1 to {1}",
                             {std::to_string(MONEY_AMOUNT_MAX_FEN)}));
    }
    // Any int64 is accepted here; whether the time is near enough to now is for
    // CheckPaymentNotification to judge.
    if (!WholeNumber(json.at("time"), std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), read.m_time)) {
        return Fail(Tr("time is not a whole number of seconds since the Unix epoch"));
    }
    notification = std::move(read);
    return {};
}

}  // namespace

CNotifyStatus CheckPaymentNotification(std::string_view body, std::string_view signatureHeader,
                                       std::string_view secret, std::int64_t now,
                                       CPaymentNotification& out) {
    // This has to come before any HMAC: under an empty key anyone could compute a matching
    // signature.
    if (secret.empty()) {
        return {NotifyVerdict::BadSignature,
                Tr("this server takes no payment notifications: PaymentNotifySecret is not set")};
    }
    // Bounds the work of hashing and parsing before the sender has proved to know the secret.
    if (body.size() > PAYMENT_NOTIFY_BODY_MAX) {
        return {NotifyVerdict::Malformed, TrFormat("the body has more than {1} bytes",
                                                   {std::to_string(PAYMENT_NOTIFY_BODY_MAX)})};
    }
    if (signatureHeader.empty()) {
        return {NotifyVerdict::BadSignature,
                TrFormat("there is no {1} header", {PAYMENT_SIGNATURE_HEADER})};
    }
    CMac claimed{};
    if (!ReadSignatureHeader(signatureHeader, claimed)) {
        return {NotifyVerdict::BadSignature,
                TrFormat("the {1} header is not sha256= followed by 64 hexadecimal digits",
                         {PAYMENT_SIGNATURE_HEADER})};
    }
    CMac expected{};
    // When Mac fails, the || stops before the comparison, so an OpenSSL failure refuses the
    // notification instead of comparing against the zeroed array.
    if (!Mac(body, secret, expected) ||
        CRYPTO_memcmp(expected.data(), claimed.data(), kMacSize) != 0) {
        // Wipes the signature the body should have had, which would otherwise stay behind in
        // memory after a refusal.
        OPENSSL_cleanse(expected.data(), expected.size());
        return {NotifyVerdict::BadSignature,
                TrFormat("the {1} header is not the body's signature under the shared secret",
                         {PAYMENT_SIGNATURE_HEADER})};
    }
    CPaymentNotification notification;
    if (CStatus read = ReadBody(body, notification); !read.Ok()) {
        return {NotifyVerdict::Malformed, std::move(read.m_detail)};
    }
    // now - time compared without a difference that could overflow.
    const std::int64_t time = notification.m_time;
    // With time below now, the unsigned subtraction gives the true distance even where the signed
    // one would overflow, as with the smallest int64 as time. The limit itself still passes: at
    // now = 1000, a time of 700 is 300 seconds old and fresh, 699 is stale.
    const bool tooOld =
        time<now&& static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(time)> static_cast<
            std::uint64_t>(PAYMENT_NOTIFY_FRESH_SECONDS);
    // The same test for a time ahead of the clock. The time > now guard matters, since otherwise
    // the unsigned difference would wrap to a huge number for each past time.
    const bool tooNew =
        time > now && static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(now) >
                          static_cast<std::uint64_t>(PAYMENT_NOTIFY_FRESH_SECONDS);
    if (tooOld || tooNew) {
        const std::string limit = std::to_string(PAYMENT_NOTIFY_FRESH_SECONDS);
        return {NotifyVerdict::Stale,
                tooOld ? TrFormat("the notification's time lies more than {1} seconds before "
                                  "the server's clock",
                                  {limit})
                       : TrFormat("the notification's time lies more than {1} seconds after "
                                  "the server's clock",
                                  {limit})};
    }
    out = std::move(notification);
    return {};
}

std::string PaymentSignature(std::string_view body, std::string_view secret) {
    CMac mac{};
    // An empty secret yields no signature, matching the check, which refuses everything without
    // one.
    if (secret.empty() || !Mac(body, secret, mac)) {
        return {};
    }
    return std::string(kSignaturePrefix) + HexText(mac);
}

int NotifyVerdictStatus(NotifyVerdict verdict) {
    switch (verdict) {
        case NotifyVerdict::Ok:
            return 200;
        case NotifyVerdict::BadSignature:
            return 401;
        case NotifyVerdict::Stale:
        case NotifyVerdict::Malformed:
            return 400;
    }
    // Reached only by a value outside the enumerators, which is answered like Malformed, here and
    // in NotifyVerdictCode.
    return 400;
}

const char* NotifyVerdictCode(NotifyVerdict verdict) {
    switch (verdict) {
        case NotifyVerdict::Ok:
            return "";
        case NotifyVerdict::BadSignature:
            return "bad_signature";
        case NotifyVerdict::Stale:
            return "stale";
        case NotifyVerdict::Malformed:
            return "malformed";
    }
    return "malformed";
}

std::string PaymentNotifyRefusalBody(std::string_view code, const std::string& detail) {
    // ordered_json keeps the order of insertion, so "error" comes before "detail"; plain
    // nlohmann::json would sort the members by name.
    nlohmann::ordered_json json;
    json["error"] = std::string(code);
    if (!detail.empty()) {
        json["detail"] = detail;
    }
    return JsonText(json);
}

std::string PaymentNotifyCreditedBody(std::int64_t balanceFen) {
    nlohmann::ordered_json json;
    json["credited"] = true;
    json["balance_fen"] = balanceFen;
    return JsonText(json);
}
