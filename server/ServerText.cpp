// User names, video IDs and times.

#include "server/ServerText.h"

#include <ctime>

#include "platform/text/Translate.h"

namespace {

// Checks texts from outside and formats times. CheckUserName and CheckVideoId test the length in
// bytes first, then IsUtf8 and HasControl, and put a translated message in error on refusal.
// HasControl can go byte by byte because in UTF-8 no byte of a longer character is below 0x80.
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
            // 0x80 to 0xc1 and 0xf5 upwards end here: stray continuation bytes, leads of overlong
            // pairs and leads past U+10FFFF.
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
        // The bytes e0 80 80 pass the continuation test but give 0, which is below 0x800 and so an
        // overlong form.
        if ((length == 3 && (value < 0x800 || (value >= 0xd800 && value <= 0xdfff))) ||
            (length == 4 && (value < 0x10000 || value > 0x10ffff))) {
            return false;
        }
        i += length;
    }
    return true;
}

bool CheckUserName(const std::string& name, std::string& error) {
    // The limit counts bytes: 21 three-byte characters fit, 22 do not.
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
    // gmtime_r returns null when the year does not fit its field; the result is then an empty
    // string.
    if (::gmtime_r(&time, &parts)) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    return text;
}
