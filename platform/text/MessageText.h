#pragma once
// How text a user gave (a file name, a setting, an argument) goes into a
// message or a log line: every control character is written out, so a name
// holding ESC or a line feed can neither drive the terminal nor forge a line
// of its own. One rule for the command line, the watch mode's log and the
// failure details of the protection routine.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/text/CodePage.h"

// text with each control character (below 0x20, and 0x7F) written as \n, \r,
// \t or \xHH; characters of the code page stay whole, so a trail byte is
// never taken for a control character.
std::string EscapeForLog(std::string_view text, UINT codePage = CP_ACP);

// bytes as lower-case hexadecimal, two digits a byte (digests, keys,
// nonces, fingerprints).
[[nodiscard]] std::string HexText(std::span<const std::uint8_t> bytes);

// The case of the letter digits a hexadecimal text is written in.
enum class EHexCase {
    Lower,  // digests, keys, the server's log
    Upper,  // percent-escapes, the \xHH of a message
};

// Appends byte as two hexadecimal digits.
void AppendHexByte(std::string& out, std::uint8_t byte, EHexCase letters);

// The value of a hexadecimal digit of either case; -1 for any other
// character. Narrow or UTF-16: only the ASCII digits and letters count.
template <typename Char>
[[nodiscard]] constexpr int HexDigitValue(Char c) {
    if (c >= Char('0') && c <= Char('9')) {
        return static_cast<int>(c - Char('0'));
    }
    if (c >= Char('a') && c <= Char('f')) {
        return static_cast<int>(c - Char('a')) + 10;
    }
    if (c >= Char('A') && c <= Char('F')) {
        return static_cast<int>(c - Char('A')) + 10;
    }
    return -1;
}

// Appends byte as a percent-escape, %XX with upper-case hex: the one form
// of an escaped byte in every URL and field the system writes.
void AppendPercentEscape(std::string& out, std::uint8_t byte);

// bytes percent-encoded for a URL's query value: ASCII letters, digits and
// "-._~" stay, every other byte becomes %XX (upper-case hex), so no byte of
// a value can change the query.
[[nodiscard]] std::string PercentEncode(std::string_view bytes);

// text with each %XX (either case of hex) decoded into its byte, and '+'
// into a blank when plusIsBlank (a form's or a query's value, not a path);
// false, out undefined, when a '%' is not followed by two hex digits.
[[nodiscard]] bool PercentDecode(std::string_view text, bool plusIsBlank, std::string& out);

// text with each %XX decoded into its byte and everything else, a '%' that
// begins no escape among it, kept as it is: no text is refused. How the
// licence store reads a connection URL for the secrets it must not show,
// so that a URL with a stray '%' still has its password found.
[[nodiscard]] std::string PercentDecodeLenient(std::string_view text);

// Whether text is valid in the code page: every character a whole, assigned
// sequence, so it converts to UTF-16 without loss.
[[nodiscard]] bool IsValidText(std::string_view text, UINT codePage = CP_ACP);
