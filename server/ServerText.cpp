// User names, video IDs and times.

#include "server/ServerText.h"

#include <ctime>

#include "platform/text/Translate.h"

namespace {

bool HasControl(const std::string& text) {
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned int value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            value = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            value = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3f);
        }
        if ((length == 3 && (value < 0x800 || (value >= 0xd800 && value <= 0xdfff))) ||
            (length == 4 && (value < 0x10000 || value > 0x10ffff))) {
            return false;
        }
        i += length;
    }
    return true;
}

bool CheckUserName(const std::string& name, std::string& error) {
    if (name.empty() || name.size() > 64) {
        error = Tr("a user name has 1 to 64 bytes");
        return false;
    }
    if (!IsUtf8(name) || HasControl(name) || name.find(' ') != std::string::npos) {
        error = Tr("a user name is UTF-8 text without blanks or control characters");
        return false;
    }
    return true;
}

bool CheckVideoId(const std::string& id, std::string& error) {
    if (id.empty() || id.size() > 256) {
        error = Tr("a video ID has 1 to 256 bytes");
        return false;
    }
    if (!IsUtf8(id) || HasControl(id)) {
        error = Tr("a video ID is UTF-8 text without control characters");
        return false;
    }
    return true;
}

std::string IsoTime(long long seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "";
    if (::gmtime_r(&time, &parts)) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return text;
}

std::string EscapeForLog(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    const auto escape = [&escaped](unsigned char byte) {
        escaped += "\\x";
        escaped.push_back(kHex[byte >> 4]);
        escaped.push_back(kHex[byte & 0x0f]);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f || byte == '\\') {
            escape(byte);
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) == 0x85) {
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
            i += 2;
        } else {
            escaped.push_back(static_cast<char>(byte));
        }
    }
    return escaped;
}
