/*
 * Converts between UTF-16, UTF-8 and bytes, counts characters and names code points. The functions
 * share no state; NextCodePoint is where surrogate pairs are joined, and CountCharacters and
 * Utf16ToUtf8 walk their text through it. The two UTF converters build their result in a local
 * string and hand it over at the end, so a refused text leaves the output empty.
 */
#include "rights/Utf16Text.h"

#include <cstdio>

// pos must be below text.size(); this is not checked.
bool NextCodePoint(std::u16string_view text, std::size_t& pos, char32_t& codePoint) {
    const char16_t unit = text[pos++];
    if (unit < 0xD800 || unit > 0xDFFF) {
        codePoint = unit;
        return true;
    }
    // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. If the second half is missing,
    // pos has moved by one unit alone, so the unit after it is still read in its own right.
    if (unit <= 0xDBFF && pos < text.size() && text[pos] >= 0xDC00 && text[pos] <= 0xDFFF) {
        codePoint = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                    (static_cast<char32_t>(text[pos]) - 0xDC00);
        ++pos;
        return true;
    }
    codePoint = unit;
    return false;
}

std::size_t CountCharacters(std::u16string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        char32_t c;
        (void)NextCodePoint(text, pos, c);
    }
    return count;
}

// The bytes 0xC3 0xA9 count as one character. Whether the sequences are valid is not checked.
std::size_t CountUtf8Characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

bool Utf16ToUtf8(std::u16string_view text, std::string& out) {
    out.clear();
    std::string result;
    // One unit gives at most 3 bytes and a pair of units gives 4, so this is enough.
    result.reserve(text.size() * 3);
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c;
        if (!NextCodePoint(text, pos, c)) {
            return false;
        }
        if (c < 0x80) {
            result += static_cast<char>(c);
        } else if (c < 0x800) {
            result += static_cast<char>(0xC0 | (c >> 6));
            result += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            result += static_cast<char>(0xE0 | (c >> 12));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (c >> 18));
            result += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out = std::move(result);
    return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
    out.clear();
    std::u16string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length;
        char32_t c;
        // Leads 0xC0 and 0xC1 could encode nothing but overlong ASCII, and those from 0xF5 lie
        // beyond U+10FFFF, so they are refused along with stray continuation bytes.
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else {
            return false;
        }
        // Must come before the loop, which reads up to i + length - 1.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Two-byte forms need no overlong test, as lead 0xC2 starts at U+0080. 0xE0 0x80 0x80 is
        // refused as overlong, 0xED 0xA0 0x80 as the surrogate 0xD800.
        const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        if (c >= 0x10000) {
            result += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            result += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            result += static_cast<char16_t>(c);
        }
        i += length;
    }
    out = std::move(result);
    return true;
}

std::vector<std::uint8_t> Utf16LeBytes(std::u16string_view text) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // U+20AC gives 0xAC, then 0x20.
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

std::u16string WidenAscii(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    for (char c : text) {
        // The step through unsigned char prevents sign extension, which could turn 0xE9 into
        // 0xFFE9.
        wide += static_cast<char16_t>(static_cast<unsigned char>(c));
    }
    return wide;
}

std::string CodePointName(char32_t codePoint) {
    // Even a full 32-bit value fits: two characters, 8 digits and the final zero take 11.
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
    return name;
}
