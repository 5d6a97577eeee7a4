/*
 * Converts bytes to base64 text and back, in the standard and the URL-safe alphabet. The strict
 * decoders share the Decode template, which collects six bits per digit and hands over its result
 * only when the whole text has passed. The URL-safe pair is built on the standard one by swapping
 * two characters and dropping or restoring the padding. Base64DecodeLenient has its own loop,
 * because it takes texts that Decode refuses.
 */
#include "platform/text/Base64.h"

#include <string.h>

namespace {

// A digit's value is its index here; DigitValue is the inverse, so the two must change together.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes a char32_t so that a UTF-16 unit is compared whole: cut to eight bits, U+0141 would pass
// for 'A' (0x41). '=' gives -1 like other characters outside the alphabet, so callers test for it
// themselves.
int DigitValue(char32_t c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<int>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<int>(c - 'a') + 26;
    }
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0') + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// The bytes may be key material: wiped before they are freed, in a way the
// compiler may not leave out.
void Wipe(std::vector<std::uint8_t>& bytes) {
    explicit_bzero(bytes.data(), bytes.size());
}

CBase64Status Fault(EBase64Code code, std::size_t position = 0) {
    CBase64Status status;
    status.m_code = code;
    status.m_position = position;
    return status;
}

template <typename Char>
CBase64Status Decode(std::basic_string_view<Char> text, std::vector<std::uint8_t>& out) {
    out.clear();
    if (text.size() % 4 != 0) {
        return Fault(EBase64Code::Length, text.size());
    }
    std::size_t padding = 0;
    // Counts up to three, one more than is allowed, so that "Z===" is told apart from valid
    // padding and reported at position 1.
    while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == Char('=')) {
        ++padding;
    }
    if (padding == 3) {
        return Fault(EBase64Code::Padding, text.size() - 3);
    }
    const std::size_t digits = text.size() - padding;
    std::vector<std::uint8_t> bytes;
    // Room for the full result up front keeps push_back from reallocating, which would free an
    // earlier buffer without wiping it.
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int value = DigitValue(static_cast<char32_t>(text[i]));
        if (value < 0) {
            Wipe(bytes);
            // Padding at the end is already cut off, so a '=' met here stands inside the text, as
            // at position 2 of "Zg=a".
            if (text[i] == Char('=')) {
                return Fault(EBase64Code::Padding, i);
            }
            return Fault(EBase64Code::Character, i);
        }
        // Bits already written out stay above the pending ones and are cut off by the cast to a
        // byte. "TWE=" has digits 19, 22 and 4: after two, 1238 >> 4 gives 77 ('M') with 4 bits
        // pending; after the third, 79236 >> 2 ends in 97 ('a') with 2 pending.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
        }
    }
    // The bits left over must be zero, or several texts would decode to the same bytes: "Zg=="
    // leaves 0000, but "Zh==" leaves 0001 and fails at position 1. For empty text the mask is 0,
    // so digits - 1 is not reached with digits at 0.
    if ((accumulator & ((1u << bits) - 1)) != 0) {
        Wipe(bytes);
        return Fault(EBase64Code::Trailing, digits - 1);
    }
    out = std::move(bytes);
    return {};
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(Base64Length(bytes.size()));
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += kAlphabet[(v >> 6) & 63];
        text += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Absent bytes count as zero, which gives the zero unused bits that Decode insists on. The
        // single byte 0x66 becomes 0x660000, so digits 25 and 32, and the text "Zg==".
        const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += kAlphabet[(v >> 18) & 63];
        text += kAlphabet[(v >> 12) & 63];
        text += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

CBase64Status Base64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
    return Decode(text, out);
}

CBase64Status Base64Decode(std::u16string_view text, std::vector<std::uint8_t>& out) {
    return Decode(text, out);
}

std::string Base64UrlEncode(std::span<const std::uint8_t> bytes) {
    std::string text = Base64Encode(bytes);
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return text;
}

bool Base64UrlDecode(std::string_view text, std::vector<std::uint8_t>& out) {
    out.clear();
    // A single digit left over carries six bits, too few for a byte, so no encoding has this
    // length.
    if (text.size() % 4 == 1) {
        return false;
    }
    std::string standard;
    standard.reserve(text.size() + 2);
    for (const char c : text) {
        // The standard signs must be refused before the swap below, or "+" and "-" would both be
        // read as 62.
        if (c == '+' || c == '/' || c == '=') {
            return false;
        }
        standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    // Restores the padding Decode expects: 6 characters get 2, 7 get 1, and the outer % 4 turns
    // the 4 for a length of 8 into 0.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return Base64Decode(std::string_view(standard), out).Ok();
}

bool Base64DecodeLenient(std::string_view text, std::string& bytes) {
    if (text.size() % 4 != 0) {
        return false;
    }
    // The whole text is checked before decoding, so the loop below cannot meet a -1 from
    // DigitValue.
    for (const char c : text) {
        if (c != '=' && DigitValue(static_cast<unsigned char>(c)) < 0) {
            return false;
        }
    }
    std::string decoded;
    decoded.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            group = (group << 6) | static_cast<std::uint32_t>(
                                       c == '=' ? 0 : DigitValue(static_cast<unsigned char>(c)));
        }
        // Three bytes are written per group even where '=' stood for zero digits; the surplus
        // comes off after the loop.
        decoded += static_cast<char>(group >> 16);
        decoded += static_cast<char>((group >> 8) & 0xFF);
        decoded += static_cast<char>(group & 0xFF);
    }
    // Each '=' that ends the text takes one byte off the end.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && !decoded.empty(); --i) {
        // "Z===" gives three bytes and loses all three; "====" has one '=' more than bytes, which
        // is why the loop also stops on empty.
        decoded.pop_back();
    }
    bytes = std::move(decoded);
    return true;
}
