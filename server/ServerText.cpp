// User names, video IDs and times.

#include "server/ServerText.h"

#include <algorithm>
#include <ctime>

#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"

namespace {

// Holds user names and video IDs to their rules and writes times, log text and shell words in a
// fixed form. The two checks share one scan: the text is decoded code point by code point and each
// is looked up in tables of inclusive ranges, so a single forbidden character refuses the whole
// text. The writers refuse nothing; they rewrite bytes that a log line or a shell would misread.
// The functions keep no state between calls.
struct CCodeRange {
    unsigned int m_first;
    unsigned int m_last;
};

// Unicode's control characters (Cc) and format characters (Cf, as of
// Unicode 15): invisible, or turning the text around it (U+202E writes what
// follows right to left), so a name holding one can pass for another.
constexpr CCodeRange kControlAndFormat[] = {
    {0x0000, 0x001f},   {0x007f, 0x009f},   {0x00ad, 0x00ad},   {0x0600, 0x0605},
    {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},   {0x0890, 0x0891},
    {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x202a, 0x202e},
    {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},
    {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3},
    {0x1d173, 0x1d17a}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
};

// The space separators (Zs) and the line and paragraph separators (Zl, Zp).
constexpr CCodeRange kSpaces[] = {
    {0x0020, 0x0020}, {0x00a0, 0x00a0}, {0x1680, 0x1680}, {0x2000, 0x200a},
    {0x2028, 0x2029}, {0x202f, 0x202f}, {0x205f, 0x205f}, {0x3000, 0x3000},
};

// A linear scan with both ends included: U+200B and U+200F both match {0x200b, 0x200f}, while
// U+2010 does not. The array's length is deduced, so a table can grow without another edit.
template <std::size_t N>
bool InRanges(const CCodeRange (&ranges)[N], unsigned int value) {
    for (const CCodeRange& range : ranges) {
        if (value >= range.m_first && value <= range.m_last) {
            return true;
        }
    }
    return false;
}

// Whether UTF-8 text holds a control or format character, or a space
// (but U+0020 when plainSpace allows it).
bool HasControlOrSpace(const std::string& text, bool plainSpace) {
    char32_t value = 0;
    for (std::size_t i = 0; i < text.size();) {
        // The call also moves i past the character it read, which is what ends the loop. Bytes
        // that cannot be decoded count as forbidden, so malformed text is refused.
        if (!NextUtf8CodePoint(text, i, value)) {
            return true;
        }
        if (InRanges(kControlAndFormat, value) ||
            (InRanges(kSpaces, value) && !(plainSpace && value == 0x20))) {
            return true;
        }
    }
    return false;
}

}  // namespace

CStatus CheckUserName(const std::string& name) {
    // The limit counts bytes, not characters: 21 characters of three bytes each (63) fit, 22 (66)
    // do not.
    if (name.empty() || name.size() > 64) {
        return Fail(Tr("a user name has 1 to 64 bytes"));
    }
    if (!IsUtf8(name) || HasControlOrSpace(name, false)) {
        return Fail(Tr("a user name is UTF-8 text without blanks or control characters"));
    }
    return {};
}

CStatus CheckVideoId(const std::string& id) {
    if (id.empty() || id.size() > 256) {
        return Fail(Tr("a video ID has 1 to 256 bytes"));
    }
    // A video ID may hold the plain space (publishers name videos "VID 1"),
    // no other.
    if (!IsUtf8(id) || HasControlOrSpace(id, true)) {
        return Fail(Tr("a video ID is UTF-8 text without control characters"));
    }
    return {};
}

std::string IsoTime(long long seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "";
    // When the time cannot be converted, the text stays empty and an empty string is returned.
    if (::gmtime_r(&time, &parts)) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return text;
}

std::string EscapeForLog(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    const auto escape = [&escaped](unsigned char byte) {
        escaped += "\\x";
        AppendHexByte(escaped, byte, EHexCase::Lower);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // The backslash becomes \x5c, so a typed "\x0a" stays distinct from a real line break,
        // which is written \x0a.
        if (byte < 0x20 || byte == 0x7f || byte == '\\') {
            escape(byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x85) {
            // U+0085 is the two bytes C2 85 in UTF-8. Both are escaped together, and i skips the
            // second; other characters that begin with C2 pass unchanged.
            escape(0xc2);
            escape(0x85);
            ++i;
        } else if (byte == 0xe2 && i + 2 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            for (std::size_t k = 0; k < 3; ++k) {
                escape(static_cast<unsigned char>(text[i + k]));
            }
            // The loop's own step adds the third, so all three bytes of U+2028 or U+2029 are
            // consumed.
            i += 2;
        } else {
            escaped.push_back(static_cast<char>(byte));
        }
    }
    return escaped;
}

std::string ShellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote closes, an escaped one
            // follows and a new quote opens: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "'";
}

std::string ShellWord(std::string_view text) {
    // Empty text is not plain: unquoted it would vanish from the command line, so it is written as
    // ''.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-_./:=+@%,").find(c) != std::string_view::npos;
    });
    return plain ? std::string(text) : ShellQuoted(text);
}
