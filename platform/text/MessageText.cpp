#include "platform/text/MessageText.h"

#include <cstdio>

std::string EscapeForLog(std::string_view text, UINT codePage) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = CharLengthAt(codePage, text, pos);
        const auto c = static_cast<unsigned char>(text[pos]);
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
                default: {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                }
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
    return MultiByteToUtf16(codePage, text, converted, error);
}
