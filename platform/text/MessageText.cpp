/*
 * Rewrites bytes as printable text and reads percent-escapes back, keeping no state between calls.
 * Escaping for a log steps by whole characters of the code page, while the hexadecimal and percent
 * forms work on single bytes. AppendHexByte writes the digits for all of them, and both decoders
 * read digits through HexDigitValue.
 */
#include "platform/text/MessageText.h"

std::string EscapeForLog(std::string_view text, UINT codePage) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = CharLengthAt(codePage, text, pos);
        const auto c = static_cast<unsigned char>(text[pos]);
        // A longer character is copied without a look at its later bytes. A malformed lead byte
        // also has length 1 but lies above 7F, so it is copied unchanged.
        if (length == 1 && (c < 0x20 || c == 0x7F)) {
            switch (c) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    out += "\\x";
                    AppendHexByte(out, c, EHexCase::Upper);
            }
        } else {
            out.append(text.substr(pos, length));
        }
        pos += length;
    }
    return out;
}

bool IsValidText(std::string_view text, UINT codePage) {
    std::u16string converted;
    DWORD error = 0;
    // The conversion is run for its verdict; the text and the error code are dropped.
    return MultiByteToUtf16(codePage, text, converted, error);
}

void AppendHexByte(std::string& out, std::uint8_t byte, EHexCase letters) {
    const char* digits = letters == EHexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

std::string HexText(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        AppendHexByte(out, byte, EHexCase::Lower);
    }
    return out;
}

void AppendPercentEscape(std::string& out, std::uint8_t byte) {
    out += '%';
    AppendHexByte(out, byte, EHexCase::Upper);
}

std::string PercentEncode(std::string_view bytes) {
    std::string out;
    // Three bytes of output for each byte of input is the worst case.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            AppendPercentEscape(out, c);
        }
    }
    return out;
}

// Decoding is a single pass: "%2541" gives "%41", not "A". out is cleared first, so text must not
// be a view of it.
bool PercentDecode(std::string_view text, bool plusIsBlank, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsBlank) {
            out.push_back(' ');
        } else if (c == '%') {
            // A digit beyond the end counts as -1, so "%4" at the end is refused.
            const int high = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? HexDigitValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return false;
            }
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

std::string PercentDecodeLenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = text[i] == '%' && i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
        // A valid high digit implies that i + 2 is inside the text, so this read needs no bound of
        // its own.
        const int low = high >= 0 ? HexDigitValue(text[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            // Just the '%' is copied, and the next character is examined afresh: "%%41" gives
            // "%A".
            out.push_back(text[i]);
        }
    }
    return out;
}
