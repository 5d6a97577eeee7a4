#include "JobRules.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "ConfigKeys.h"
#include "IniFile.h"
#include "PathHelpers.h"

namespace {

constexpr int kDefaultWidth = DEFAULT_LICENSE_WIDTH;
constexpr int kDefaultHeight = DEFAULT_LICENSE_HEIGHT;
constexpr int kMovedWidth = 512;
constexpr int kMovedHeight = 380;

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// path made absolute against the current folder and lexically normalised;
// the text itself when the current folder cannot be had.
std::filesystem::path NormalisedPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) {
        absolute = path;
    }
    return absolute.lexically_normal();
}

}  // namespace

LicenseWindowSize AdjustLicenseWindowSize(int width, int height) {
    if (width == 0) {
        width = kDefaultWidth;
    }
    if (height == 0) {
        height = kDefaultHeight;
    }
    const bool widthIsDefault = width == kDefaultWidth;
    const bool heightIsDefault = height == kDefaultHeight;
    if (widthIsDefault && !heightIsDefault) {
        width = kMovedWidth;
    } else if (heightIsDefault && !widthIsDefault) {
        height = kMovedHeight;
    }
    return {width, height};
}

LicenseWindowSize ReadLicenseWindowSize(CIniFile& store) {
    const int width = store.GetInt(CONFIG_SECTION, CONFIG_KEY_WIDTH, kDefaultWidth);
    const int height = store.GetInt(CONFIG_SECTION, CONFIG_KEY_HEIGHT, kDefaultHeight);
    return AdjustLicenseWindowSize(width, height);
}

std::string ReadLicensePageUrl(CIniFile& store) {
    return store.GetString(CONFIG_SECTION, CONFIG_KEY_LICENSE_URL, DEFAULT_LICENSE_URL);
}

std::string PercentEncodeQueryValue(std::string_view text, UINT codePage) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string utf8 = AnsiToUtf8(text, codePage);
    std::string out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string ComposeLicenseAcquisitionUrl(const std::string& pageUrl, const std::string& videoId,
                                         LicenseWindowSize size, UINT codePage) {
    return pageUrl + "?id=" + PercentEncodeQueryValue(videoId, codePage) +
           "&dlgx=" + FormatDecimal(size.width) + "&dlgy=" + FormatDecimal(size.height);
}

std::string ComposeOutputPath(const std::string& outputDir, const std::string& inputPath,
                              const std::string& suffix, UINT codePage) {
    return NormalizeFolder(outputDir, codePage) + GetPathBaseName(inputPath, codePage) + suffix +
           GetPathExtension(inputPath, codePage);
}

bool IsSameFile(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) {
        return first == second;
    }
    struct stat firstStatus;
    struct stat secondStatus;
    if (stat(first.c_str(), &firstStatus) == 0 && stat(second.c_str(), &secondStatus) == 0) {
        return firstStatus.st_dev == secondStatus.st_dev &&
               firstStatus.st_ino == secondStatus.st_ino;
    }
    return NormalisedPath(first) == NormalisedPath(second);
}
