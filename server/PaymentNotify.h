#pragma once
// The payment provider's notification that a viewer paid: the body of
// POST /payment/notify, and its signature header, checked before anything is
// credited. docs/licence-protocol.md, "Payment notifications", is the
// provider's side of it, with a worked example.
//
//   body      {"transaction":"T","user":"NAME","amount_fen":1234,"time":1767225600}
//   header    X-Pravoly-Signature: sha256=<64 hexadecimal digits>
//   signature HMAC-SHA256(PaymentNotifySecret, the body's bytes as sent)
//
// The checks, in this order, the first that fails giving the verdict:
//   1. a secret is set, else BadSignature (the route is off: the server
//      answers 404 before it asks);
//   2. the body has at most PAYMENT_NOTIFY_BODY_MAX bytes, else Malformed;
//   3. the header is "sha256=" and 64 hexadecimal digits (either case) that
//      equal the body's HMAC, compared in constant time, else BadSignature;
//   4. only then is the body parsed: a JSON object of exactly the four
//      members, each once, each of its kind (see CPaymentNotification),
//      else Malformed;
//   5. time lies within PAYMENT_NOTIFY_FRESH_SECONDS of now either way,
//      else Stale.
// The secret is never part of a detail text, nor is the signature the body
// should have had.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/Status.h"

// The route, and the header that carries the signature.
inline constexpr char PAYMENT_NOTIFY_PATH[] = "/payment/notify";
inline constexpr char PAYMENT_SIGNATURE_HEADER[] = "X-Pravoly-Signature";
// The largest body taken, in bytes.
inline constexpr std::size_t PAYMENT_NOTIFY_BODY_MAX = 4096;
// How far the notification's time may lie from the server's clock, either
// way, in seconds.
inline constexpr std::int64_t PAYMENT_NOTIFY_FRESH_SECONDS = 300;
// The wire codes of the answers that are not a verdict of the check.
inline constexpr char PAYMENT_NOTIFY_UNKNOWN_USER[] = "unknown_user";
inline constexpr char PAYMENT_NOTIFY_CONFLICT[] = "transaction_conflict";

// What a checked notification says: the provider's transaction ID (1 to 128
// bytes of printable ASCII, 0x21 to 0x7e), the viewer's user name
// (CheckUserName), the amount paid in fen (1 to MONEY_AMOUNT_MAX_FEN) and
// when the provider says it was paid (seconds since the Unix epoch).
struct CPaymentNotification {
    std::string m_transaction;
    std::string m_user;
    std::int64_t m_amountFen = 0;
    std::int64_t m_time = 0;
};

enum class NotifyVerdict {
    Ok,            // out holds the notification
    BadSignature,  // no secret, no header, or not the body's signature: 401
    Stale,         // signed, but its time is too far from now: 400
    Malformed,     // too large, or (signed) not a notification: 400
};

// A verdict, and for any but Ok a message in the user's language saying
// what is wrong (never echoing the body's text or a secret).
using CNotifyStatus = TStatus<NotifyVerdict>;

// Checks a notification as the steps above say, at now (seconds since the
// epoch). Ok fills out; any other verdict leaves out as it is.
[[nodiscard]] CNotifyStatus CheckPaymentNotification(std::string_view body,
                                                     std::string_view signatureHeader,
                                                     std::string_view secret, std::int64_t now,
                                                     CPaymentNotification& out);

// The value of the signature header for body under secret:
// "sha256=" and the HMAC-SHA256 in 64 lower-case hexadecimal digits. Empty
// when the secret is empty or OpenSSL fails.
[[nodiscard]] std::string PaymentSignature(std::string_view body, std::string_view secret);

// The answer's HTTP status for a verdict (200, 401, 400, 400) and its wire
// code ("", "bad_signature", "stale", "malformed").
[[nodiscard]] int NotifyVerdictStatus(NotifyVerdict verdict);
[[nodiscard]] const char* NotifyVerdictCode(NotifyVerdict verdict);

// The body of a refusal: {"error":"<code>","detail":"<detail>"}, without
// "detail" when it is empty.
[[nodiscard]] std::string PaymentNotifyRefusalBody(std::string_view code,
                                                   const std::string& detail);

// The body of the answer to a credited notification, the first delivery or
// a repeat of it: {"credited":true,"balance_fen":N}, N the viewer's balance
// right after that credit.
[[nodiscard]] std::string PaymentNotifyCreditedBody(std::int64_t balanceFen);
