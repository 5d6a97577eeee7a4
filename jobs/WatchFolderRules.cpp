#include "jobs/WatchFolderRules.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Lower case and with the dot, because the extension compared with them starts at the dot.
constexpr std::array<std::string_view, 3> kMediaExtensions = {".wmv", ".asf", ".wma"};

std::string Text(const char* utf8) {
    return Utf8ToAnsi(utf8);
}

// The mode's own reasons as the batch dialog shows them, {1} and {2} being
// the note's arguments.
const char* NoteFormat(WatchNote note) {
    switch (note) {
        case WatchNote::None:
            break;
        case WatchNote::SymbolicLink:
            return "符号链接，不跟随";
        case WatchNote::NotMediaFile:
            return "不是媒体文件";
        case WatchNote::NotRegularFile:
            return "不是普通文件";
        case WatchNote::TooDeep:
            return "目录层次过深，不再深入，其中的文件未加密";
        case WatchNote::CannotWatchFolder:
            return "无法监视目录变化：{1}";
        case WatchNote::GoneBeforeProtection:
            return "文件在加密前已不存在";
        case WatchNote::GoneDuringProtection:
            return "源文件在加密期间已不存在";
        case WatchNote::GoneCopyKept:
            return "源文件在加密期间已不存在，加密文件已保留：{1}";
        case WatchNote::LeaseLost:
            return "本实例的租约已失效，其认领的文件已由其他实例接管；已重新创建认领目录";
        case WatchNote::RecoveryFailed:
            return "中断实例认领的文件无法移回：{1}：{2}";
        case WatchNote::ReturnFailed:
            return "无法将源文件移回源目录，它留在 {1}：{2}";
        case WatchNote::TemporaryRemoved:
            return "已删除中断时留下的临时文件：{1}";
        case WatchNote::OutputIsInput:
            return "输出文件与源文件相同";
        case WatchNote::MoveFailed:
            return "已加密，但无法移动源文件（加密文件已删除）：{1}";
        case WatchNote::AlreadyRunning:
            return "批量加密已在运行";
        case WatchNote::NoClaimsFolder:
            return "无法在要加密的文件目录中创建认领目录：{1}";
        case WatchNote::ChooseFolder:
            return "请选择{1}";
        case WatchNote::NoSuchFolder:
            return "{1}不存在或不是目录：{2}";
        case WatchNote::CannotOpenFolder:
            return "无法打开{1}：{2}：{3}";
        case WatchNote::NotAFolder:
            return "{1}不是目录：{2}";
        case WatchNote::CannotMakeFolder:
            return "无法创建{1}：{2}：{3}";
        case WatchNote::SameFolder:
            return "{1}和{2}不能是同一个目录：{3}";
        case WatchNote::FolderInside:
            return "{1}不能位于{2}之内：{3}";
        case WatchNote::NoWriteAccess:
            return "没有写入{1}的权限：{2}";
        case WatchNote::CannotClaim:
            return "无法认领：{1}";
        case WatchNote::CannotReserveName:
            return "无法预留输出文件名：{1}";
        case WatchNote::NoFreeOutputName:
            return "输出目录中没有可用的文件名：{1}";
        case WatchNote::BadRelativePath:
            return "无效的相对路径";
        case WatchNote::IsSymbolicLink:
            return "是符号链接，不跟随";
        case WatchNote::CannotOpen:
            return "无法打开：{1}";
        case WatchNote::CannotStat:
            return "无法读取文件信息：{1}";
    }
    return "";
}

// How the dialog names a folder given as SRC, OUT or DONE (UTF-8).
const char* FolderLabel(const std::string& folder) {
    if (folder == "SRC") {
        return "要加密的文件目录";
    }
    if (folder == "OUT") {
        return "加密后文件保存的目录";
    }
    return "源文件处理完毕后移动到的目录";
}

// The position of the last '.' that is a character of its own, or npos.
std::size_t LastDot(std::string_view name, UINT codePage) {
    std::size_t dot = std::string_view::npos;
    for (std::size_t pos = 0; pos < name.size();) {
        // The loop advances by this length, so it must be at least 1. A '.' counts only where the
        // character is one byte long; an equal byte inside a longer character is stepped over.
        const std::size_t length = CharLengthAt(codePage, name, pos);
        if (length == 1 && name[pos] == '.') {
            dot = pos;
        }
        pos += length;
    }
    return dot;
}

// Folds A to Z only and without the locale, so bytes of double-byte characters must match exactly.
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
    const char* label;  // SRC, OUT or DONE
    std::string given;
    fs::path path;  // canonical, or weakly canonical before it exists
};

bool IsInside(const std::string& inner, const std::string& outer) {
    // The root needs a case of its own: "/" already ends in the separator, so for "/a" the test
    // below would look for a second '/' at index 1 and find 'a'.
    if (outer == "/") {
        return inner != "/";
    }
    // The character after the prefix must be a separator. "/a/bc" begins with "/a/b" but has 'c'
    // at index 4, so it is a sibling and not inside.
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

// A refusal: its message and its words.
struct CRefusal {
    std::string* pMessage;
    CWatchWords* pWords;
};

HRESULT Refuse(const CRefusal& to, WatchNote note, std::vector<std::string> args) {
    *to.pMessage = WatchNoteText(note, args);
    if (to.pWords != nullptr) {
        *to.pWords = {note, std::move(args)};
    }
    return E_INVALIDARG;
}

// No folder may be another or lie inside another.
HRESULT CheckApart(const std::array<CFolder*, 3>& folders, const CRefusal& refusal) {
    for (std::size_t i = 0; i < folders.size(); ++i) {
        for (std::size_t j = 0; j < folders.size(); ++j) {
            const CFolder& a = *folders[i];
            const CFolder& b = *folders[j];
            const std::string pa = a.path.string();
            const std::string pb = b.path.string();
            if (i < j && pa == pb) {
                return Refuse(refusal, WatchNote::SameFolder, {a.label, b.label, pa});
            }
            if (i != j && IsInside(pa, pb)) {
                return Refuse(refusal, WatchNote::FolderInside, {a.label, b.label, pa});
            }
        }
    }
    return S_OK;
}

std::string ErrorText(const std::error_code& error) {
    return error.message();
}

}  // namespace

std::string FillPlaceholders(const std::string& format, const std::vector<std::string>& args) {
    std::string text;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '{' && i + 2 < format.size() && format[i + 1] >= '1' &&
            format[i + 1] <= '9' && format[i + 2] == '}') {
            const std::size_t index = static_cast<std::size_t>(format[i + 1] - '1');
            if (index < args.size()) {
                text += args[index];
                i += 2;
                continue;
            }
        }
        text += format[i];
    }
    return text;
}

int FolderArgumentCount(WatchNote note) {
    switch (note) {
        case WatchNote::ChooseFolder:
        case WatchNote::NoSuchFolder:
        case WatchNote::CannotOpenFolder:
        case WatchNote::NotAFolder:
        case WatchNote::CannotMakeFolder:
        case WatchNote::NoWriteAccess:
            return 1;
        case WatchNote::SameFolder:
        case WatchNote::FolderInside:
            return 2;
        default:
            return 0;
    }
}

void SayWords(std::string* pReason, CWatchWords* pWords, WatchNote note,
              std::vector<std::string> args) {
    *pReason = WatchNoteText(note, args);
    if (pWords != nullptr) {
        *pWords = {note, std::move(args)};
    }
}

std::string WatchNoteText(WatchNote note, const std::vector<std::string>& args) {
    std::vector<std::string> words = args;
    for (int i = 0; i < FolderArgumentCount(note) && i < static_cast<int>(words.size()); ++i) {
        words[i] = Text(FolderLabel(words[i]));
    }
    return FillPlaceholders(Text(NoteFormat(note)), words);
}

// Only the last extension counts: "clip.wmv.txt" gives ".txt" and is refused, while "a.b.WMA" is
// accepted. A name without a dot is never media.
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
    // An underscore at the end of the base has no digits after it, so the whole base is used. For
    // "a_b_012.wmv" the base is "a_b_012", the last underscore is at 3 and the result is "012",
    // leading zero kept.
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

// An existing number is not replaced: ("clip (1).wmv", 2) gives "clip (1) (2).wmv", so callers
// should pass the source's own name each time.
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
HRESULT ResolveSource(CFolder& src, const CRefusal& refusal) {
    std::error_code error;
    if (!fs::is_directory(fs::path(src.given), error)) {
        return Refuse(refusal, WatchNote::NoSuchFolder, {src.label, src.given});
    }
    src.path = fs::canonical(fs::path(src.given), error);
    if (error) {
        return Refuse(refusal, WatchNote::CannotOpenFolder,
                      {src.label, src.given, ErrorText(error)});
    }
    return S_OK;
}

// A folder that may not be there yet: the canonical path it will have.
HRESULT ForeseeFolder(CFolder& folder, const CRefusal& refusal) {
    std::error_code error;
    folder.path = fs::weakly_canonical(fs::absolute(fs::path(folder.given)), error);
    if (error) {
        return Refuse(refusal, WatchNote::CannotOpenFolder,
                      {folder.label, folder.given, ErrorText(error)});
    }
    const fs::file_status status = fs::status(folder.path, error);
    if (fs::exists(status) && !fs::is_directory(status)) {
        return Refuse(refusal, WatchNote::NotAFolder, {folder.label, folder.given});
    }
    return S_OK;
}

// Makes the folder where it is missing: its canonical path.
HRESULT CreateFolder(CFolder& folder, const CRefusal& refusal) {
    std::error_code error;
    fs::create_directories(folder.path, error);
    if (error) {
        return Refuse(refusal, WatchNote::CannotMakeFolder,
                      {folder.label, folder.path.string(), ErrorText(error)});
    }
    folder.path = fs::canonical(folder.path, error);
    if (error) {
        return Refuse(refusal, WatchNote::CannotOpenFolder,
                      {folder.label, folder.given, ErrorText(error)});
    }
    return S_OK;
}

}  // namespace

HRESULT CheckWatchFolders(const std::string& source, const std::string& output,
                          const std::string& done, CCheckedFolders* pFolders, std::string* pMessage,
                          CWatchWords* pWords) {
    const CRefusal refusal{pMessage, pWords};
    CFolder src{"SRC", source, {}};
    CFolder out{"OUT", output, {}};
    CFolder fin{"DONE", done, {}};
    const std::array<CFolder*, 3> folders = {&src, &out, &fin};
    for (const CFolder* folder : folders) {
        if (folder->given.empty()) {
            return Refuse(refusal, WatchNote::ChooseFolder, {folder->label});
        }
    }
    HRESULT hr = ResolveSource(src, refusal);
    for (CFolder* folder : {&out, &fin}) {
        if (SUCCEEDED(hr)) {
            hr = ForeseeFolder(*folder, refusal);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = CheckApart(folders, refusal);
    }
    for (CFolder* folder : {&out, &fin}) {
        if (SUCCEEDED(hr)) {
            hr = CreateFolder(*folder, refusal);
        }
    }
    // Created folders resolve as they were foreseen; checked again all the
    // same, in case a link appeared meanwhile.
    if (SUCCEEDED(hr)) {
        hr = CheckApart(folders, refusal);
    }
    if (FAILED(hr)) {
        return hr;
    }
    for (const CFolder* folder : folders) {
        if (::access(folder->path.c_str(), W_OK | X_OK) != 0) {
            return Refuse(refusal, WatchNote::NoWriteAccess,
                          {folder->label, folder->path.string()});
        }
    }
    pFolders->source = src.path.string();
    pFolders->output = out.path.string();
    pFolders->done = fin.path.string();
    return S_OK;
}
