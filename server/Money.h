#pragma once
// Amounts of money as the licence server keeps them: whole fen (1 yuan =
// 100 fen) in a signed 64-bit integer, from the administrator's command line
// and the payment provider's notification to the database and the page.
// Nothing on that path is floating point, so 0.1 + 0.2 yuan is exactly 30
// fen and no amount is ever rounded.

#include <cstdint>
#include <string>
#include <string_view>

// The largest amount taken from a person or a notification: 99999999.99
// yuan. Sums of such amounts (balances, takings) stay far inside int64.
inline constexpr std::int64_t MONEY_AMOUNT_MAX_FEN = 9'999'999'999;

// Reads an amount in yuan as a person types it: decimal digits, then
// optionally a point and one or two digits ("3", "3.5", "3.50", "0.01",
// "0"), into fen. The whole yuan are "0" or begin with 1 to 9, so "007" and
// "00.5" are refused (one amount, one spelling). Refused as well: a sign,
// blanks, an exponent, a comma, a point without digits on both sides
// ("3.", ".5"), a third decimal, digits other than ASCII 0 to 9, empty
// text, and anything over MONEY_AMOUNT_MAX_FEN; text of any length is read
// without overflow. fen is left as it is when false is returned.
[[nodiscard]] bool ParseYuan(std::string_view text, std::int64_t& fen);

// The message for text that ParseYuan refused, naming it and saying what an
// amount is, in the user's language.
[[nodiscard]] std::string YuanError(std::string_view text);

// An amount in fen as yuan with exactly two decimals: "12.50", "0.00",
// "0.05", and "-3.00" for a negative amount (a correcting entry). Exact for
// every int64 value.
[[nodiscard]] std::string FormatFen(std::int64_t fen);
