#include "config/LicenceSettings.h"

#include <utility>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"

namespace {

// What the store gives for a missing key: no stored value can hold a line
// feed, since a line feed ends the line.
constexpr char kMissing[] = "\n";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool IsDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The size stored under key: fault names it when it breaks the rule.
bool ReadSize(CIniFile& store, const char* key, int& value, CLicenceSettingFault& fault) {
    const std::string text = store.GetString(CONFIG_SECTION, key, kMissing);
    if (text == kMissing) {
        value = LICENCE_SIZE_UNSET;
        return true;
    }
    if (!ParseLicenceWindowSize(text, value)) {
        fault = {key, text};
        return false;
    }
    return true;
}

}  // namespace

// Blanks are below 0x40, so they are never part of a double-byte character
// and trimming bytes at either end cannot cut one.
std::string_view TrimLicencePageUrl(std::string_view url) {
    while (!url.empty() && IsBlank(url.front())) {
        url.remove_prefix(1);
    }
    while (!url.empty() && IsBlank(url.back())) {
        url.remove_suffix(1);
    }
    return url;
}

bool IsLicencePageUrl(std::string_view url) {
    url = TrimLicencePageUrl(url);
    // Control characters have no place in an address. A space may stand in
    // the path, query or fragment, which are written in URI form (%20), but
    // not in the host part (checked below).
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return false;
        }
    }
    std::string_view rest;
    if (StartsWithNoCase(url, "http://")) {
        rest = url.substr(7);
    } else if (StartsWithNoCase(url, "https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find(' ') != std::string_view::npos) {
        return false;
    }
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    return !host.empty() && IsDigits(port);
}

bool IsLicenceWindowSize(int value) {
    return value >= LICENCE_SIZE_MIN && value <= LICENCE_SIZE_MAX;
}

bool ParseLicenceWindowSize(std::string_view text, int& value) {
    if (text.empty()) {
        value = LICENCE_SIZE_UNSET;
        return true;
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !IsDigits(text)) {
        return false;
    }
    // Stops as soon as the value is out of range, so no length overflows.
    long magnitude = 0;
    for (const char c : text) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > LICENCE_SIZE_MAX) {
            return false;
        }
    }
    const int parsed = static_cast<int>(negative ? -magnitude : magnitude);
    if (!IsLicenceWindowSize(parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

bool ReadLicenceSettings(CIniFile& store, CLicenceSettings& settings, CLicenceSettingFault& fault) {
    CLicenceSettings read;
    const std::string url = store.GetString(CONFIG_SECTION, CONFIG_KEY_LICENCE_URL, kMissing);
    if (url == kMissing) {
        read.m_pageUrl = DEFAULT_LICENCE_URL;
    } else if (IsLicencePageUrl(url)) {
        read.m_pageUrl = TrimLicencePageUrl(url);
    } else {
        fault = {CONFIG_KEY_LICENCE_URL, url};
        return false;
    }
    if (!ReadSize(store, CONFIG_KEY_WIDTH, read.m_width, fault) ||
        !ReadSize(store, CONFIG_KEY_HEIGHT, read.m_height, fault)) {
        return false;
    }
    settings = std::move(read);
    return true;
}
