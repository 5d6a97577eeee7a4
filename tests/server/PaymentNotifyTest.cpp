// The payment provider's notification: signed by the shared secret, fresh,
// and exactly the four members; the example of docs/licence-protocol.md
// checked as the document gives it, and the signature against openssl's.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "server/Money.h"
#include "server/PaymentNotify.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

// Both the default now of Check() and, written out as text, the default time member of Body(), so
// a body built from defaults is exactly zero seconds old. The two must change together, or the
// tests that expect Ok turn Stale.
constexpr std::int64_t kTime = 1'800'000'000;
const std::string kSecret = "a shared secret of the provider's, 41 bytes";

// A body of the four members in the order the document writes them.
std::string Body(const std::string& transaction = "\"T-1\"", const std::string& user = "\"alice\"",
                 const std::string& amount = "1250", const std::string& time = "1800000000") {
    // The arguments are pasted in as raw JSON text, so callers bring their own quotes. That lets a
    // test put a wrong type in a member's place: Body("1") gives {"transaction":1,...}, and
    // Body("null") a null.
    return "{\"transaction\":" + transaction + ",\"user\":" + user + ",\"amount_fen\":" + amount +
           ",\"time\":" + time + "}";
}

// Everything one check leaves behind: the verdict, its detail and the output notification, so that
// a test can also see whether a refused body wrote to the output.
struct CChecked {
    NotifyVerdict m_verdict;
    CPaymentNotification m_notification;
    std::string m_detail;
};

// Runs one check with the secret and the clock passed in, so no test depends on the real time.
// Header and body are separate arguments, which lets a test pair a body with a signature that is
// not its own.
CChecked Check(const std::string& body, const std::string& header,
               const std::string& secret = kSecret, std::int64_t now = kTime) {
    CChecked checked{NotifyVerdict::Ok, {}, {}};
    // A marker in the output: a refusal must leave the caller's notification alone, and the tests
    // of refusals look for this text afterwards. An accepted body overwrites it.
    checked.m_notification.m_transaction = "untouched";
    const CNotifyStatus status =
        CheckPaymentNotification(body, header, secret, now, checked.m_notification);
    checked.m_verdict = status.m_code;
    checked.m_detail = status.m_detail;
    return checked;
}

// Check of a body signed as a provider signs it.
CChecked CheckSigned(const std::string& body, std::int64_t now = kTime) {
    // The signature is made over the very bytes that are checked, so a refusal here comes from the
    // body's size, its content or its time, not from the header.
    return Check(body, PaymentSignature(body, kSecret), kSecret, now);
}

}  // namespace

// The accepting side: the header's format, the four values read back, then the looser spellings
// and the limits that must still pass.
TEST(PaymentNotify, ASignedFreshNotificationIsRead) {
    const std::string body = Body();
    const std::string header = PaymentSignature(body, kSecret);
    // Seven characters of "sha256=" and two hexadecimal digits for each of the 32 bytes of a
    // SHA-256 mac. The test stops here on another length, since the substr and the search below
    // count on the prefix.
    ASSERT_EQ(header.size(), 7U + 64U);
    EXPECT_EQ(header.substr(0, 7), "sha256=");
    // The search starts behind the prefix, whose "s" and "h" are no hexadecimal digits. Finding
    // nothing means that the digits are all lower case, which the upper-case variant in the next
    // test relies on.
    EXPECT_EQ(header.find_first_not_of("0123456789abcdef", 7), std::string::npos) << header;
    const CChecked checked = Check(body, header);
    ASSERT_EQ(checked.m_verdict, NotifyVerdict::Ok) << checked.m_detail;
    EXPECT_EQ(checked.m_notification.m_transaction, "T-1");
    EXPECT_EQ(checked.m_notification.m_user, "alice");
    EXPECT_EQ(checked.m_notification.m_amountFen, 1250);
    EXPECT_EQ(checked.m_notification.m_time, kTime);

    // Any member order, JSON's blanks, escapes and the viewer names of every
    // script; the amounts at both ends of the range.
    const std::string others[] = {
        "{\"time\":1800000000,\"amount_fen\":1,\"user\":\"alice\",\"transaction\":\"T-1\"}",
        std::string(" \r\n{ \"transaction\" : \"T-1\" ,\t\"user\":\"alice\",\"amount_fen\":1 ") +
            ",\"time\":1800000000 }\n",
        Body("\"T\\u002d1\"", "\"\\u5f20\\u4f1f\""),
        Body("\"T-1\"", "\"张伟\"", std::to_string(MONEY_AMOUNT_MAX_FEN)),
        Body("\"" + std::string(128, '~') + "\""),
        Body("\"!\""),
    };
    // Each text is signed as it stands, blanks, escapes and member order included: the signature
    // covers the raw bytes, not the parsed members.
    for (const std::string& other : others) {
        const CChecked read = CheckSigned(other);
        EXPECT_EQ(read.m_verdict, NotifyVerdict::Ok) << other << ": " << read.m_detail;
    }
    EXPECT_EQ(CheckSigned(Body("\"T\\u002d1\"", "\"\\u5f20\\u4f1f\"")).m_notification.m_user,
              "张伟");
    EXPECT_EQ(CheckSigned(Body("\"T\\u002d1\"")).m_notification.m_transaction, "T-1");

    // The largest body taken: padded with JSON's blanks up to the limit.
    const std::string padded = Body() + std::string(PAYMENT_NOTIFY_BODY_MAX - Body().size(), ' ');
    EXPECT_EQ(CheckSigned(padded).m_verdict, NotifyVerdict::Ok);
    // One blank more is still valid JSON with a valid signature, so the length alone refuses it.
    // The limit itself is included in what is taken.
    EXPECT_EQ(CheckSigned(padded + " ").m_verdict, NotifyVerdict::Malformed);
}

// A table of wrong headers and bodies, lengthened by one case for each byte of the body and each
// digit of the mac. The refused ones must also leave the output alone and give a detail that
// discloses nothing.
TEST(PaymentNotify, OnlyTheBodysOwnSignatureUnderTheSecretIsTaken) {
    const std::string body = Body();
    const std::string header = PaymentSignature(body, kSecret);
    std::string upper = header;
    // The prefix is skipped because it must stay lower case: the digits are taken in either case,
    // while "SHA256=" is refused in the table below.
    for (std::size_t i = 7; i < upper.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    struct CCase {
        const char* m_name;
        std::string m_body;
        std::string m_header;
        NotifyVerdict m_verdict;
    };
    // A vector rather than an array, because the two loops below append their cases to it.
    std::vector<CCase> cases = {
        {"upper-case digits", body, upper, NotifyVerdict::Ok},
        {"blanks around the value", body, " \t" + header + " ", NotifyVerdict::Ok},
        {"no header", body, "", NotifyVerdict::BadSignature},
        {"blanks only", body, "  ", NotifyVerdict::BadSignature},
        {"the prefix alone", body, "sha256=", NotifyVerdict::BadSignature},
        {"no prefix", body, header.substr(7), NotifyVerdict::BadSignature},
        {"another algorithm", body, "sha1=" + header.substr(7), NotifyVerdict::BadSignature},
        {"upper-case prefix", body, "SHA256=" + header.substr(7), NotifyVerdict::BadSignature},
        {"colon for equals", body, "sha256:" + header.substr(7), NotifyVerdict::BadSignature},
        {"a digit short", body, header.substr(0, header.size() - 1), NotifyVerdict::BadSignature},
        {"a digit more", body, header + "0", NotifyVerdict::BadSignature},
        {"not hexadecimal", body, header.substr(0, header.size() - 1) + "g",
         NotifyVerdict::BadSignature},
        {"two signatures", body, header + "," + header, NotifyVerdict::BadSignature},
        {"under another secret", body, PaymentSignature(body, kSecret + "x"),
         NotifyVerdict::BadSignature},
        {"of another body", body, PaymentSignature(Body("\"T-2\""), kSecret),
         NotifyVerdict::BadSignature},
        {"a body with a line feed more", body + "\n", header, NotifyVerdict::BadSignature},
        {"a body a byte short", body.substr(1), header, NotifyVerdict::BadSignature},
        // A stranger's body is refused for its signature before it is read.
        {"an unsigned body that is no JSON", "not json", header, NotifyVerdict::BadSignature},
        {"an unsigned stale body", Body("\"T-1\"", "\"alice\"", "1250", "1"), header,
         NotifyVerdict::BadSignature},
    };
    // One bit changed anywhere in the body, and in every digit of the mac.
    for (std::size_t i = 0; i < body.size(); ++i) {
        std::string changed = body;
        // Flips one of the bits 0 to 6, moving on with the position, so the byte is certain to
        // differ and stays ASCII. At i = 0 the opening brace, 0x7b, becomes 0x7a, the letter z; at
        // i = 8 it is bit 1 that changes.
        changed[i] = static_cast<char>(changed[i] ^ (1 << (i % 7)));
        cases.push_back({"a bit of the body", changed, header, NotifyVerdict::BadSignature});
    }
    for (std::size_t i = 7; i < header.size(); ++i) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string changed = header;
        const char* digit = std::strchr(kHex, changed[i]);
        ASSERT_NE(digit, nullptr);
        // The distance from the start of kHex is the digit's value, and flipping its lowest bit
        // swaps neighbours: 0 with 1, a (10) with b (11). The result is another valid digit, so
        // the mac stays well formed and fails only because it differs.
        changed[i] = kHex[(digit - kHex) ^ 1];
        cases.push_back({"a bit of the mac", body, changed, NotifyVerdict::BadSignature});
    }
    for (const CCase& c : cases) {
        const CChecked checked = Check(c.m_body, c.m_header);
        EXPECT_EQ(checked.m_verdict, c.m_verdict) << c.m_name << ": " << c.m_header;
        if (c.m_verdict != NotifyVerdict::Ok) {
            EXPECT_EQ(checked.m_notification.m_transaction, "untouched") << c.m_name;
            EXPECT_FALSE(checked.m_detail.empty()) << c.m_name;
            // The detail gives away neither the secret nor the signature the
            // body should have had.
            EXPECT_EQ(checked.m_detail.find(kSecret), std::string::npos) << c.m_name;
            // The right mac for this body, without its prefix. Its first 16 digits are enough to
            // search for, so a detail that quoted a shortened mac would be caught as well.
            const std::string wanted = PaymentSignature(c.m_body, kSecret).substr(7);
            EXPECT_EQ(checked.m_detail.find(wanted.substr(0, 16)), std::string::npos) << c.m_name;
        }
    }

    // Without a secret the route is off: nothing is taken, whatever it
    // carries, and nothing can be signed.
    const CChecked off = Check(body, header, "");
    // The header is the right one under kSecret, so the refusal comes from the empty secret given
    // to the check. The detail must name the setting that is empty.
    EXPECT_EQ(off.m_verdict, NotifyVerdict::BadSignature);
    EXPECT_NE(off.m_detail.find("PaymentNotifySecret"), std::string::npos) << off.m_detail;
    // Signing with an empty secret gives an empty text instead of a mac under an empty key, which
    // anybody could compute.
    EXPECT_EQ(PaymentSignature(body, ""), "");
    // A secret is its bytes: no blank is trimmed, case counts.
    EXPECT_EQ(Check(body, header, kSecret + " ").m_verdict, NotifyVerdict::BadSignature);
    // kSecret begins with a lower-case "a", so this secret differs from it in the case of one
    // letter only.
    EXPECT_EQ(Check(body, header, "A" + kSecret.substr(1)).m_verdict, NotifyVerdict::BadSignature);
}

// The body keeps its time and the clock moves around it. Both ends of the window belong to it: 300
// seconds either way is Ok, 301 is Stale.
TEST(PaymentNotify, ANotificationHoldsFiveMinutesEitherWay) {
    const std::string body = Body();
    const std::pair<std::int64_t, NotifyVerdict> cases[] = {
        {kTime, NotifyVerdict::Ok},
        {kTime + 300, NotifyVerdict::Ok},
        {kTime - 300, NotifyVerdict::Ok},
        {kTime + 301, NotifyVerdict::Stale},  // sent over five minutes ago
        {kTime - 301, NotifyVerdict::Stale},  // from the future
        {kTime + 86400, NotifyVerdict::Stale},
        {0, NotifyVerdict::Stale},
        {std::numeric_limits<std::int64_t>::max(), NotifyVerdict::Stale},
        {std::numeric_limits<std::int64_t>::min(), NotifyVerdict::Stale},
    };
    for (const auto& [now, verdict] : cases) {
        const CChecked checked = CheckSigned(body, now);
        EXPECT_EQ(checked.m_verdict, verdict) << now;
        if (verdict == NotifyVerdict::Stale) {
            // The detail must state the width of the window in seconds.
            EXPECT_NE(checked.m_detail.find("300"), std::string::npos) << checked.m_detail;
            EXPECT_EQ(checked.m_notification.m_transaction, "untouched");
        }
    }
    // Times at the ends of int64, against clocks at the other end.
    const std::string first = Body("\"T-1\"", "\"alice\"", "1", "-9223372036854775808");
    const std::string last = Body("\"T-1\"", "\"alice\"", "1", "9223372036854775807");
    // The true distance is 2^64 - 1 seconds, which no int64 holds. Plain subtraction would
    // overflow, and wrapped to 64 bits it would come out as -1, which looks fresh. The pair below
    // is the same with the signs exchanged.
    EXPECT_EQ(CheckSigned(first, std::numeric_limits<std::int64_t>::max()).m_verdict,
              NotifyVerdict::Stale);
    EXPECT_EQ(CheckSigned(last, std::numeric_limits<std::int64_t>::min()).m_verdict,
              NotifyVerdict::Stale);
    // With the clock at the same extreme the distance is 0: an extreme time is not refused for its
    // size, only for its distance from now.
    EXPECT_EQ(CheckSigned(last, std::numeric_limits<std::int64_t>::max()).m_verdict,
              NotifyVerdict::Ok);
    // Negative times are ordinary integers: five seconds before the epoch is five seconds old for
    // a clock at 0.
    EXPECT_EQ(CheckSigned(Body("\"T-1\"", "\"alice\"", "1", "-5"), 0).m_verdict, NotifyVerdict::Ok);
}

// Together with the signature cases above, this fixes the order of the checks: size first, then
// the signature, then the JSON and its members, and the time's freshness last. Moving a step
// changes which verdict a body with two faults gets.
TEST(PaymentNotify, ASignedBodyThatIsNoNotificationIsMalformed) {
    const std::string max = std::to_string(MONEY_AMOUNT_MAX_FEN);
    // The members without their braces, so that a case can add a fifth member, repeat one, leave
    // the closing brace off or wrap them in something other than an object.
    const std::string fourMembers =
        "\"transaction\":\"T-1\",\"user\":\"alice\","
        "\"amount_fen\":1250,\"time\":1800000000";
    // Each body, signed, with the word its detail must hold.
    const std::pair<std::string, const char*> cases[] = {
        // Not a JSON object.
        {"", "JSON"},
        {"not json", "JSON"},
        {"[" + Body() + "]", "JSON"},
        {"\"" + fourMembers + "\"", "JSON"},
        {"null", "JSON"},
        {Body() + "x", "JSON"},
        {Body() + Body(), "JSON"},
        {"{" + fourMembers, "JSON"},
        {"{" + fourMembers + ",}", "JSON"},
        {"{\"transaction\":\"T\xff\",\"user\":\"alice\",\"amount_fen\":1,\"time\":1800000000}",
         "JSON"},
        // Members: unknown, repeated, missing.
        {"{" + fourMembers + ",\"currency\":\"CNY\"}", "member"},
        {"{" + fourMembers + ",\"\":1}", "member"},
        {"{" + fourMembers + ",\"Time\":1}", "member"},
        {"{" + fourMembers + ",\"amount_fen\":1250}", "more than once"},
        {"{" + fourMembers + ",\"amount_fen\":999999}", "more than once"},
        {"{\"user\":\"mallory\"," + fourMembers + "}", "more than once"},
        {"{}", "transaction"},
        {"{\"user\":\"alice\",\"amount_fen\":1250,\"time\":1800000000}", "transaction"},
        {"{\"transaction\":\"T-1\",\"amount_fen\":1250,\"time\":1800000000}", "user"},
        {"{\"transaction\":\"T-1\",\"user\":\"alice\",\"time\":1800000000}", "amount_fen"},
        {"{\"transaction\":\"T-1\",\"user\":\"alice\",\"amount_fen\":1250}", "time"},
        // transaction: 1 to 128 bytes of printable ASCII.
        {Body("\"\""), "transaction"},
        {Body("\"" + std::string(129, 'T') + "\""), "transaction"},
        {Body("\"T 1\""), "transaction"},
        {Body("\"T\\t1\""), "transaction"},
        {Body("\"T\\u00001\""), "transaction"},
        {Body("\"T\\u007f\""), "transaction"},
        {Body("\"交易1\""), "transaction"},
        {Body("1"), "transaction"},
        {Body("null"), "transaction"},
        {Body("[\"T-1\"]"), "transaction"},
        {Body("{\"id\":\"T-1\"}"), "transaction"},
        // user: a user name as the server's other user names.
        {Body("\"T-1\"", "\"\""), "user"},
        {Body("\"T-1\"", "\"al ice\""), "user"},
        {Body("\"T-1\"", "\"al\\u200bice\""), "user"},
        {Body("\"T-1\"", "\"alice\\n\""), "user"},
        {Body("\"T-1\"", "\"" + std::string(65, 'a') + "\""), "user"},
        {Body("\"T-1\"", "7"), "user"},
        {Body("\"T-1\"", "false"), "user"},
        // amount_fen: a JSON integer of fen from 1 to the largest amount.
        {Body("\"T-1\"", "\"alice\"", "0"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "-0"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "-1"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "12.0"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "12.5"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "1e3"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "\"12\""), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "true"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "null"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "[12]"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", std::to_string(MONEY_AMOUNT_MAX_FEN + 1)), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", "18446744073709551615"), "amount_fen"},
        {Body("\"T-1\"", "\"alice\"", std::string(40, '9')), "amount_fen"},
        // time: a JSON integer of seconds.
        {Body("\"T-1\"", "\"alice\"", "1250", "1800000000.0"), "time"},
        {Body("\"T-1\"", "\"alice\"", "1250", "1.8e9"), "time"},
        {Body("\"T-1\"", "\"alice\"", "1250", "\"1800000000\""), "time"},
        {Body("\"T-1\"", "\"alice\"", "1250", "null"), "time"},
        {Body("\"T-1\"", "\"alice\"", "1250", "9223372036854775808"), "time"},
        {Body("\"T-1\"", "\"alice\"", "1250", "-9223372036854775809"), "time"},
        // Over 4 KiB, whatever it holds: refused before the signature is made.
        {Body("\"" + std::string(PAYMENT_NOTIFY_BODY_MAX, 'T') + "\""), "4096"},
    };
    // With the signature right each time, the content or the size must cause the refusal. The word
    // in the detail shows that the intended rule refused it, and not another one that also answers
    // Malformed.
    for (const auto& [body, word] : cases) {
        const CChecked checked = CheckSigned(body);
        EXPECT_EQ(checked.m_verdict, NotifyVerdict::Malformed) << body;
        EXPECT_NE(checked.m_detail.find(word), std::string::npos)
            << body << ": " << checked.m_detail;
        EXPECT_EQ(checked.m_notification.m_transaction, "untouched") << body;
    }
    // A body over the limit is refused so also unsigned, and stale members
    // of a malformed body do not make it stale.
    EXPECT_EQ(Check(std::string(PAYMENT_NOTIFY_BODY_MAX + 1, '{'), "").m_verdict,
              NotifyVerdict::Malformed);
    // A time of 1 is far outside the window around kTime, and the transaction is empty. Malformed
    // has to win over Stale.
    EXPECT_EQ(CheckSigned(Body("\"\"", "\"alice\"", "1250", "1")).m_verdict,
              NotifyVerdict::Malformed);
}

// Fixes what the provider receives for each verdict. Ok has an empty code because its answer is
// the credited body, not a refusal.
TEST(PaymentNotify, TheAnswersBodiesAndStatuses) {
    const std::tuple<NotifyVerdict, int, std::string> cases[] = {
        {NotifyVerdict::Ok, 200, ""},
        {NotifyVerdict::BadSignature, 401, "bad_signature"},
        {NotifyVerdict::Stale, 400, "stale"},
        {NotifyVerdict::Malformed, 400, "malformed"},
    };
    for (const auto& [verdict, status, code] : cases) {
        EXPECT_EQ(NotifyVerdictStatus(verdict), status) << code;
        EXPECT_EQ(NotifyVerdictCode(verdict), code);
    }
    EXPECT_EQ(PaymentNotifyCreditedBody(123450), "{\"credited\":true,\"balance_fen\":123450}");
    // An empty detail leaves the member out altogether instead of writing it as an empty string.
    // The unknown user has a code of its own and is not among the verdicts above.
    EXPECT_EQ(PaymentNotifyRefusalBody(PAYMENT_NOTIFY_UNKNOWN_USER, ""),
              "{\"error\":\"unknown_user\"}");
    // Quotes in the detail must come out escaped, or the answer would not be valid JSON.
    EXPECT_EQ(PaymentNotifyRefusalBody("stale", "a \"quoted\" reason"),
              "{\"error\":\"stale\",\"detail\":\"a \\\"quoted\\\" reason\"}");
}

namespace {

// The line after the fenced block's opening that follows the line marker
// in text; empty when there is none.
std::string ExampleAfter(const std::string& text, const std::string& marker) {
    // Reads line by line until one equals the marker, then expects a block of exactly one line
    // straight after it. A caller sees any departure from that as an empty text, which the test
    // below asserts against.
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The whole line must match, so a marker quoted inside a sentence or followed by a blank
        // does not count.
        if (line != marker) {
            continue;
        }
        std::string fence;
        std::string value;
        std::string close;
        // The conditions run from left to right and each getline takes the next line, so their
        // order is the order of the block. The opening fence may carry a language name, the
        // closing one must be bare. A blank line before the fence or a second line of content
        // fails.
        if (std::getline(lines, fence) && fence.rfind("```", 0) == 0 &&
            std::getline(lines, value) && std::getline(lines, close) && close == "```") {
            return value;
        }
        // The first marker decides: when its block has the wrong shape, no later one is tried.
        return {};
    }
    return {};
}

}  // namespace

// Keeps the document and the code in step: the secret, body and header are read from the
// document's text, so a change on either side alone fails here.
TEST(PaymentNotify, TheDocumentsExampleIsSignedAndTakenAsItSays) {
    const std::string doc = ReadFileText(PRAVOLY_PROTOCOL_DOC);
    ASSERT_FALSE(doc.empty()) << PRAVOLY_PROTOCOL_DOC;
    const std::string secret = ExampleAfter(doc, "The example's secret:");
    const std::string body = ExampleAfter(doc, "The example's body:");
    const std::string headerLine = ExampleAfter(doc, "The example's signature header:");
    ASSERT_FALSE(secret.empty());
    ASSERT_FALSE(body.empty());
    const std::string name = std::string(PAYMENT_SIGNATURE_HEADER) + ": ";
    // Checked before the cut below, because substr throws when the line is shorter than the
    // header's name.
    ASSERT_EQ(headerLine.rfind(name, 0), 0U) << headerLine;
    const std::string header = headerLine.substr(name.size());

    EXPECT_EQ(PaymentSignature(body, secret), header);
    CPaymentNotification notification;
    // The same second as the time in the example's body, so the example is fresh however late the
    // test runs.
    constexpr std::int64_t kExampleTime = 1'767'225'600;  // 2026-01-01T00:00:00Z
    const CNotifyStatus checked =
        CheckPaymentNotification(body, header, secret, kExampleTime, notification);
    ASSERT_EQ(checked.m_code, NotifyVerdict::Ok) << checked.m_detail;
    EXPECT_EQ(notification.m_time, kExampleTime);
    EXPECT_EQ(notification.m_user, "alice");
    EXPECT_EQ(notification.m_amountFen, 1250);
    EXPECT_EQ(notification.m_transaction, "PAY-20260101-000042");
    // Nothing but the clock differs from the accepted call above: one second past the window turns
    // the same signed example Stale.
    EXPECT_EQ(
        CheckPaymentNotification(body, header, secret, kExampleTime + 301, notification).m_code,
        NotifyVerdict::Stale);
}

#ifdef PRAVOLY_OPENSSL_CLI
// Compares the signature with an independent implementation of HMAC-SHA256, and is built only
// where the path of the openssl program is defined.
TEST(PaymentNotify, TheSignatureIsTheOneOpensslMakes) {
    // Bodies of any bytes, and keys shorter and longer than SHA-256's block
    // (a longer key is hashed first), against `openssl dgst -hmac`.
    CTempFolder folder;
    // The block is 64 bytes long, so the keys of 64 and 65 bytes stand on both sides of the point
    // where a key is hashed first. The binary body is given its length, 10, because it starts with
    // a zero byte, at which a plain C string would end.
    const std::pair<std::string, std::string> cases[] = {
        {kSecret, Body()},
        {kSecret, ""},
        {"sixteen bytes!!!", std::string("\0\x01\xff binary", 10)},
        {std::string(64, 'k'), Body()},
        {std::string(65, 'k'), Body()},
        {"密钥，也是 UTF-8 的字节", std::string(PAYMENT_NOTIFY_BODY_MAX, 'x')},
    };
    for (const auto& [secret, body] : cases) {
        // The body goes through a file, since a command-line argument cannot carry a zero byte.
        folder.Write("body", body);
        const CRunResult run = RunProgram(
            PRAVOLY_OPENSSL_CLI,
            {PRAVOLY_OPENSSL_CLI, "dgst", "-sha256", "-hmac", secret, "-r", folder / "body"},
            folder.Root(), folder.Root(), std::chrono::seconds(20));
        ASSERT_EQ(run.m_exitCode, 0) << run.m_stderr;
        ASSERT_GE(run.m_stdout.size(), 64U) << run.m_stdout;
        // With -r openssl prints the digest first and the file's name after it, so the first 64
        // characters are the mac's digits in lower case, as PaymentSignature writes them.
        EXPECT_EQ(PaymentSignature(body, secret), "sha256=" + run.m_stdout.substr(0, 64)) << secret;
    }
}
#endif
