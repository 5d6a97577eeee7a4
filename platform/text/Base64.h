#pragma once
// Base64 in the two alphabets the system writes: the standard one (A-Z a-z
// 0-9 + /, with = padding), which the protected-file format uses for keys,
// checksums and signatures and the settings for keys; and the URL-safe one
// (- and _ for + and /, without padding), which the licence, the licence
// request and the server's tokens use.
//
// Both decoders are strict: they accept only the one canonical text of the
// bytes, with no line breaks or spaces, and unused bits of the last digit
// zero. The one lenient reading, Base64DecodeLenient, is kept for the texts
// the licence server has always read that way.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Status.h"

// The base64 text of the bytes.
[[nodiscard]] std::string Base64Encode(std::span<const std::uint8_t> bytes);

// Why a text is not canonical base64.
enum class EBase64Code {
    Ok,
    Length,     // the length is not a multiple of 4
    Character,  // a character outside the alphabet (at m_position)
    Padding,    // '=' where it may not stand, or more than two of them (at m_position)
    Trailing,   // unused bits of the last digit are not zero
};

// The outcome of a strict decoding. The detail stays empty: every caller
// words the failure for the field it read, and m_position (0-based) names
// the character at fault for Character and Padding.
struct [[nodiscard]] CBase64Status : TStatus<EBase64Code> {
    std::size_t m_position = 0;
};

// Decodes canonical base64 text into out (cleared first; left empty on a
// fault, with what was decoded wiped). The text may be narrow or UTF-16;
// only ASCII characters can match.
[[nodiscard]] CBase64Status Base64Decode(std::string_view text, std::vector<std::uint8_t>& out);
[[nodiscard]] CBase64Status Base64Decode(std::u16string_view text, std::vector<std::uint8_t>& out);

// The number of base64 characters that n bytes take.
constexpr std::size_t Base64Length(std::size_t n) {
    return (n + 2) / 3 * 4;
}

// URL-safe base64 without padding.
[[nodiscard]] std::string Base64UrlEncode(std::span<const std::uint8_t> bytes);

// Decodes canonical URL-safe base64 without padding; false for anything else
// (out is then empty).
[[nodiscard]] bool Base64UrlDecode(std::string_view text, std::vector<std::uint8_t>& out);

// The licence server's reading of standard base64 in the texts it has always
// read this way: the salt and hash of a stored password
// (scrypt$N$r$p$salt$hash, also in a store an older server wrote) and the
// PublicKey setting a publisher copies from keygen. It asks only that the
// length be a multiple of 4 and every character a base64 digit or '='; then
// each '=' counts as a zero digit wherever it stands, the unused bits of the
// last digit are dropped whatever they hold, and one byte comes off the end
// for each '=' that ends the text. So it also takes what the strict reading
// refuses: "Zh==" (bits beyond the byte), "Z===" and "====" (more than two
// '='), "Zg=a" (a '=' inside). False, bytes untouched, for text it does not
// take.
[[nodiscard]] bool Base64DecodeLenient(std::string_view text, std::string& bytes);
