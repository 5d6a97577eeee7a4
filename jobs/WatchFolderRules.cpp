#include "jobs/WatchFolderRules.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kMediaExtensions = {".wmv", ".asf", ".wma"};

std::string Text(const char* utf8) {
    return Utf8ToAnsi(utf8);
}

// The position of the last '.' that is a character of its own, or npos.
std::size_t LastDot(std::string_view name, UINT codePage) {
    std::size_t dot = std::string_view::npos;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t length = CharLengthAt(codePage, name, pos);
        if (length == 1 && name[pos] == '.') {
            dot = pos;
        }
        pos += length;
    }
    return dot;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

// One of the three folders while it is checked.
struct CFolder {
    const char* label;  // how the dialog names it (UTF-8)
    std::string given;
    fs::path path;  // canonical, or weakly canonical before it exists
};

bool IsInside(const std::string& inner, const std::string& outer) {
    if (outer == "/") {
        return inner != "/";
    }
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

HRESULT Refuse(std::string* pMessage, const std::string& message) {
    *pMessage = message;
    return E_INVALIDARG;
}

// No folder may be another or lie inside another.
HRESULT CheckApart(const std::array<CFolder*, 3>& folders, std::string* pMessage) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        for (std::size_t j = 0; j < folders.size(); ++j) {
            const CFolder& a = *folders[i];
            const CFolder& b = *folders[j];
            const std::string pa = a.path.string();
            const std::string pb = b.path.string();
            if (i < j && pa == pb) {
                return Refuse(pMessage, Text(a.label) + Text("和") + Text(b.label) +
                                            Text("不能是同一个目录：") + pa);
            }
            if (i != j && IsInside(pa, pb)) {
                return Refuse(pMessage, Text(a.label) + Text("不能位于") + Text(b.label) +
                                            Text("之内：") + pa);
            }
        }
    }
    return S_OK;
}

std::string ErrorText(const std::error_code& error) {
    return error.message();
}

}  // namespace

bool IsMediaFileName(std::string_view fileName, UINT codePage) {
    const std::size_t dot = LastDot(fileName, codePage);
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string_view extension = fileName.substr(dot);
    for (std::string_view media : kMediaExtensions) {
        if (EqualsIgnoringAsciiCase(extension, media)) {
            return true;
        }
    }
    return false;
}

std::string ContentIdFromFileName(std::string_view fileName, UINT codePage) {
    const std::size_t dot = LastDot(fileName, codePage);
    const std::string_view base =
        dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
    std::size_t underscore = std::string_view::npos;
    for (std::size_t pos = 0; pos < base.size();) {
        const std::size_t length = CharLengthAt(codePage, base, pos);
        if (length == 1 && base[pos] == '_') {
            underscore = pos;
        }
        pos += length;
    }
    if (underscore != std::string_view::npos && underscore + 1 < base.size()) {
        const std::string_view digits = base.substr(underscore + 1);
        bool allDigits = true;
        for (const char c : digits) {
            allDigits = allDigits && c >= '0' && c <= '9';
        }
        if (allDigits) {
            return std::string(digits);
        }
    }
    return std::string(base);
}

std::string NumberedFileName(std::string_view fileName, int number, UINT codePage) {
    const std::size_t dot = LastDot(fileName, codePage);
    const std::string_view base =
        dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
    return std::string(base) + " (" + std::to_string(number) + ")" + std::string(extension);
}

namespace {

// The source folder, which must be there: its canonical path.
HRESULT ResolveSource(CFolder& src, std::string* pMessage) {
    std::error_code error;
    if (!fs::is_directory(fs::path(src.given), error)) {
        return Refuse(pMessage, Text(src.label) + Text("不存在或不是目录：") + src.given);
    }
    src.path = fs::canonical(fs::path(src.given), error);
    if (error) {
        return Refuse(pMessage, Text("无法打开") + Text(src.label) + Text("：") + src.given +
                                    Text("：") + ErrorText(error));
    }
    return S_OK;
}

// A folder that may not be there yet: the canonical path it will have.
HRESULT ForeseeFolder(CFolder& folder, std::string* pMessage) {
    std::error_code error;
    folder.path = fs::weakly_canonical(fs::absolute(fs::path(folder.given)), error);
    if (error) {
        return Refuse(pMessage, Text("无法打开") + Text(folder.label) + Text("：") + folder.given +
                                    Text("：") + ErrorText(error));
    }
    const fs::file_status status = fs::status(folder.path, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        return Refuse(pMessage, Text(folder.label) + Text("不是目录：") + folder.given);
    }
    return S_OK;
}

// Makes the folder where it is missing: its canonical path.
HRESULT CreateFolder(CFolder& folder, std::string* pMessage) {
    std::error_code error;
    fs::create_directories(folder.path, error);
    if (error) {
        return Refuse(pMessage, Text("无法创建") + Text(folder.label) + Text("：") +
                                    folder.path.string() + Text("：") + ErrorText(error));
    }
    folder.path = fs::canonical(folder.path, error);
    if (error) {
        return Refuse(pMessage, Text("无法打开") + Text(folder.label) + Text("：") + folder.given +
                                    Text("：") + ErrorText(error));
    }
    return S_OK;
}

}  // namespace

HRESULT CheckWatchFolders(const std::string& source, const std::string& output,
                          const std::string& done, CCheckedFolders* pFolders,
                          std::string* pMessage) {
    CFolder src{"要加密的文件目录", source, {}};
    CFolder out{"加密后文件保存的目录", output, {}};
    CFolder fin{"源文件处理完毕后移动到的目录", done, {}};
    const std::array<CFolder*, 3> folders = {&src, &out, &fin};
    for (const CFolder* folder : folders) {
        if (folder->given.empty()) {
            return Refuse(pMessage, Text("请选择") + Text(folder->label));
        }
    }
    HRESULT hr = ResolveSource(src, pMessage);
    for (CFolder* folder : {&out, &fin}) {
        if (SUCCEEDED(hr)) {
            hr = ForeseeFolder(*folder, pMessage);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = CheckApart(folders, pMessage);
    }
    for (CFolder* folder : {&out, &fin}) {
        if (SUCCEEDED(hr)) {
            hr = CreateFolder(*folder, pMessage);
        }
    }
    // Created folders resolve as they were foreseen; checked again all the
    // same, in case a link appeared meanwhile.
    if (SUCCEEDED(hr)) {
        hr = CheckApart(folders, pMessage);
    }
    if (FAILED(hr)) {
        return hr;
    }
    for (const CFolder* folder : folders) {
        if (::access(folder->path.c_str(), W_OK | X_OK) != 0) {
            return Refuse(pMessage, Text("没有写入") + Text(folder->label) + Text("的权限：") +
                                        folder->path.string());
        }
    }
    pFolders->source = src.path.string();
    pFolders->output = out.path.string();
    pFolders->done = fin.path.string();
    return S_OK;
}
