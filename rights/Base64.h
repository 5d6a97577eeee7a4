#pragma once
// Standard base64 (the alphabet A-Z a-z 0-9 + /, with = padding) as the
// protected-file format uses it for keys, checksums and signatures. The
// decoder is strict: it accepts only the one canonical text of the bytes,
// with no line breaks or spaces, and unused bits of the last digit zero.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The base64 text of the bytes.
std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Why a text is not canonical base64.
enum class Base64Fault {
    None,
    Length,     // the length is not a multiple of 4
    Character,  // a character outside the alphabet (position in Base64Result)
    Padding,    // '=' where it may not stand, or more than two of them
    Trailing,   // unused bits of the last digit are not zero
};

// The outcome of decoding: the fault and the 0-based position of the
// character at fault (for Character and Padding).
struct Base64Result {
    Base64Fault fault = Base64Fault::None;
    std::size_t position = 0;
    bool Ok() const { return fault == Base64Fault::None; }
};

// Decodes canonical base64 text into out (cleared first; left empty on a
// fault). The text may be narrow or UTF-16; only ASCII characters can match.
Base64Result Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);
Base64Result Base64Decode(std::u16string_view text, std::vector<std::uint8_t>& out);

// The number of base64 characters that n bytes take.
constexpr std::size_t Base64Length(std::size_t n) {
    return (n + 2) / 3 * 4;
}
