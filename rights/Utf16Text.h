#pragma once
// Small, strict helpers over UTF-16 text (std::u16string), the form in which
// texts cross the object layer and in which the header is written.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads the code point at pos and advances pos past it. A lone surrogate is
// returned as itself (0xD800..0xDFFF) with the result false.
bool NextCodePoint(std::u16string_view text, std::size_t& pos, char32_t& codePoint);

// The number of characters (code points; a lone surrogate counts as one).
std::size_t CountCharacters(std::u16string_view text);

// The number of characters of UTF-8 text (bytes that do not continue a
// sequence).
std::size_t CountUtf8Characters(std::string_view text);

// UTF-16 to UTF-8. Fails (out empty) on a lone surrogate.
[[nodiscard]] bool Utf16ToUtf8(std::u16string_view text, std::string& out);

// UTF-8 to UTF-16. Fails (out empty) on a malformed, overlong or surrogate
// sequence.
[[nodiscard]] bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// The UTF-16LE bytes of the text, whatever the machine's byte order.
std::vector<std::uint8_t> Utf16LeBytes(std::u16string_view text);

// ASCII text widened to UTF-16 (each byte one code unit).
std::u16string WidenAscii(std::string_view text);

// "U+0001"-style name of a code point, for messages.
std::string CodePointName(char32_t codePoint);
