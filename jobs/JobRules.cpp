#include "jobs/JobRules.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "jobs/WatchFolderRules.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/MessageText.h"

namespace {

constexpr int kDefaultWidth = DEFAULT_LICENCE_WIDTH;
constexpr int kDefaultHeight = DEFAULT_LICENCE_HEIGHT;
constexpr int kMovedWidth = 512;
constexpr int kMovedHeight = 380;

// A byte that no URI holds as it is: not ASCII, a control character, space,
// or one of the ASCII characters outside every part of a URI.
bool IsOutsideUri(unsigned char c) {
    return c >= 0x80 || c <= 0x20 || c == 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

std::string Text(const char* utf8) {
    return Utf8ToAnsi(utf8);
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

LicenceWindowSize AdjustLicenceWindowSize(int width, int height) {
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

CStatus ReadJobLicenceSettings(CIniFile& store, CLicenceSettings& settings) {
    CLicenceSettingFault fault;
    if (!ReadLicenceSettings(store, settings, fault)) {
        return Fail(LicenceSettingFaultMessage(fault));
    }
    return {};
}

std::string LicenceSettingFaultMessage(const CLicenceSettingFault& fault) {
    const std::string_view key = fault.m_key != nullptr ? fault.m_key : "";
    const std::string where = Text("设置文件 conf.ini 中的 ") + std::string(key) + " ";
    const std::string value = Text("（") + EscapeForLog(fault.m_value) + Text("）");
    if (key == CONFIG_KEY_LICENCE_URL) {
        return where + (fault.m_value.empty() ? Text("为空") : Text("无效") + value) +
               Text("：请在“设置”中输入以 http:// 或 https:// 开头的发放证书网址");
    }
    const char* side = key == CONFIG_KEY_WIDTH ? "宽度" : "高度";
    return where + Text("无效") + value + Text("：证书窗口的") + Text(side) + Text("须为 ") +
           FormatDecimal(LICENCE_SIZE_MIN) + Text(" 到 ") + FormatDecimal(LICENCE_SIZE_MAX) +
           Text(" 之间的整数，请在“设置”中修改");
}

std::string PercentEncodeQueryValue(std::string_view text, UINT codePage) {
    return PercentEncode(AnsiToUtf8(text, codePage));
}

std::string ToUriForm(std::string_view url, UINT codePage) {
    const std::string utf8 = AnsiToUtf8(url, codePage);
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool escape = c == '%' && i + 2 < utf8.size() && HexDigitValue(utf8[i + 1]) >= 0 &&
                            HexDigitValue(utf8[i + 2]) >= 0;
        if (IsOutsideUri(c) || (c == '%' && !escape)) {
            AppendPercentEscape(out, c);
        } else {
            out += utf8[i];
        }
    }
    return out;
}

std::string ComposeLicenceAcquisitionUrl(const std::string& pageUrl, const std::string& videoId,
                                         LicenceWindowSize size, UINT codePage) {
    const std::string page = ToUriForm(pageUrl, codePage);
    // The first '#' begins the fragment, the first '?' before it the query.
    const std::size_t hash = page.find('#');
    std::string url = page.substr(0, hash);
    const std::size_t question = url.find('?');
    if (question == std::string::npos) {
        url += '?';
    } else if (question + 1 < url.size() && url.back() != '&') {
        url += '&';
    }
    url += "id=" + PercentEncodeQueryValue(videoId, codePage) +
           "&dlgx=" + FormatDecimal(size.width) + "&dlgy=" + FormatDecimal(size.height);
    if (hash != std::string::npos) {
        url += page.substr(hash);
    }
    return url;
}

std::string ComposeLicenceAcquisitionUrl(const CLicenceSettings& settings,
                                         const std::string& videoId, UINT codePage) {
    return ComposeLicenceAcquisitionUrl(
        settings.m_pageUrl, videoId, AdjustLicenceWindowSize(settings.m_width, settings.m_height),
        codePage);
}

OutputPathFault CheckOutputPath(const std::string& outputDir, const std::string& inputPath,
                                const std::string& suffix, UINT codePage) {
    for (const std::string* text : {&outputDir, &inputPath, &suffix}) {
        if (text->find('\0') != std::string::npos) {
            return OutputPathFault::HasNul;
        }
    }
    if (suffix.find('/') != std::string::npos) {
        return OutputPathFault::SuffixHasSeparator;
    }
    if (suffix == "." || suffix == "..") {
        return OutputPathFault::SuffixIsDots;
    }
    // Control bytes are below 0x40, so never part of a double-byte character.
    for (const char c : suffix) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would pass
        // for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return OutputPathFault::SuffixHasControl;
        }
    }
    // The whole name is scanned, as the path helpers would scan the path:
    // a suffix whose first byte completes a character the base name left
    // open moves every character boundary after it. The base name and the
    // extension hold no '\' of their own, since the path was split there.
    const std::string name =
        GetPathBaseName(inputPath, codePage) + suffix + GetPathExtension(inputPath, codePage);
    // pos moves by whole characters, so CharLengthAt has to return at least 1 for the loop to end.
    // A 0x5C byte that is the second half of a double-byte character is stepped over and not taken
    // for '\'.
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t length = CharLengthAt(codePage, name, pos);
        if (length == 1 && name[pos] == '\\') {
            return OutputPathFault::SuffixHasSeparator;
        }
        pos += length;
    }
    if (name.empty()) {
        return OutputPathFault::NameIsEmpty;
    }
    if (name == "." || name == "..") {
        return OutputPathFault::NameIsDots;
    }
    return OutputPathFault::None;
}

// Joins the base name, suffix and extension just as CheckOutputPath does. A change to one must be
// made in the other, or the path checked is not the path written.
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
    // Reached when either stat fails, as for an output that does not exist yet. The comparison is
    // of text alone, so links are not resolved: from /x, "b/../a" equals "/x/a" even if b is a
    // link.
    return NormalisedPath(first) == NormalisedPath(second);
}
