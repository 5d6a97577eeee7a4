#include "config/IniFile.h"

#include "platform/text/LinkTarget.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/FileError.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"

CIniFile g_iniFile;

namespace {

// Symbolic links followed to find the file that a save replaces; a longer
// chain is taken for a loop, as the kernel does.
constexpr int kMaxLinkHops = 40;

// What some editors put before the first line of a UTF-8 file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos = 0) {
    // Blanks are below 0x40, so they are never part of a double-byte
    // character and a byte scan from a character boundary is safe.
    while (pos < text.size() && IsBlank(text[pos])) {
        ++pos;
    }
    return pos;
}

// text without white space at both ends. The end is found by a forward scan
// by whole characters: scanning backwards could take a trail byte for a blank.
std::string_view Trim(std::string_view text, UINT codePage) {
    std::size_t start = SkipBlanks(text);
    std::size_t end = start;
    for (std::size_t pos = start; pos < text.size();) {
        std::size_t length = CharLengthAt(codePage, text, pos);
        if (length != 1 || !IsBlank(text[pos])) {
            end = pos + length;
        }
        pos += length;
    }
    return text.substr(start, end - start);
}

// The offset of the first single-byte character c at or after from, scanning
// by whole characters; npos when there is none.
std::size_t FindChar(std::string_view text, char c, UINT codePage, std::size_t from = 0) {
    for (std::size_t pos = from; pos < text.size();) {
        std::size_t length = CharLengthAt(codePage, text, pos);
        if (length == 1 && text[pos] == c) {
            return pos;
        }
        pos += length;
    }
    return std::string_view::npos;
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares by whole characters: single-byte characters without regard to the
// case of ASCII letters, every other character exactly.
bool NamesEqual(std::string_view a, std::string_view b, UINT codePage) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        std::size_t lengthA = CharLengthAt(codePage, a, i);
        std::size_t lengthB = CharLengthAt(codePage, b, j);
        if (lengthA != lengthB) {
            return false;
        }
        if (lengthA == 1 ? FoldAscii(a[i]) != FoldAscii(b[j])
                         : a.substr(i, lengthA) != b.substr(j, lengthB)) {
            return false;
        }
        i += lengthA;
        j += lengthB;
    }
    return i == a.size() && j == b.size();
}

enum class LineKind { Blank, Header, Entry };

// What a line is, with the section name of a header or the key and value of
// an entry (both trimmed). hasKey is false for an entry without '='.
struct CLine {
    LineKind kind = LineKind::Blank;
    std::string_view name;
    std::string_view value;
    bool hasKey = false;
};

CLine ParseLine(std::string_view line, UINT codePage) {
    CLine parsed;
    std::size_t start = SkipBlanks(line);
    if (start == line.size()) {
        return parsed;
    }
    if (line[start] == '[') {
        parsed.kind = LineKind::Header;
        std::size_t close = FindChar(line, ']', codePage, start + 1);
        if (close != std::string_view::npos) {
            parsed.name = Trim(line.substr(start + 1, close - start - 1), codePage);
        }
        return parsed;
    }
    parsed.kind = LineKind::Entry;
    std::size_t equals = FindChar(line, '=', codePage, start);
    if (equals != std::string_view::npos) {
        parsed.hasKey = true;
        parsed.name = Trim(line.substr(start, equals - start), codePage);
        parsed.value = Trim(line.substr(equals + 1), codePage);
    }
    return parsed;
}

// Splits file content into lines: LF ends a line and a CR just before it
// belongs to the line end; a last line without an end is still a line.
std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        std::size_t length = end - start;
        if (length > 0 && content[end - 1] == '\r') {
            --length;
        }
        lines.push_back(content.substr(start, length));
        start = end + 1;
    }
    return lines;
}

// The file that path finally names once symbolic links of its last component
// are followed, whether or not that file exists yet.
std::string FinalTarget(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status;
        if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            return current;
        }
        std::string link = ReadLinkTarget(current);
        if (link.empty()) {
            return current;
        }
        current = link[0] == '/' ? link : JoinPath(SplitFolderAndName(current).folder, link);
    }
    return current;
}

FileErrorCause CauseOf(int error) {
    return error == ENOSPC || error == EDQUOT ? FileErrorCause::DiskFull : FileErrorCause::Generic;
}

// Everything from fd through io into content, but no more than limit + 1
// bytes, so a file that grows as it is read is still found too long; 0 or
// the errno.
int ReadAll(CFileIo& io, int fd, std::size_t limit, std::string& content) {
    char buffer[65536];
    while (content.size() <= limit) {
        const std::size_t wanted = std::min(sizeof buffer, limit + 1 - content.size());
        ssize_t got = io.Read(fd, buffer, wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (got == 0) {
            return 0;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return 0;
}

// The fault for what a file's mode says it is; Ok for a regular file.
IniFault KindFault(mode_t mode) {
    if (S_ISREG(mode)) {
        return IniFault::Ok;
    }
    if (S_ISDIR(mode)) {
        return IniFault::Folder;
    }
    if (S_ISFIFO(mode)) {
        return IniFault::Fifo;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return IniFault::Device;
    }
    return IniFault::Socket;
}

// The status of a file at path that is no regular file or too large; only
// the kinds and TooLarge, whose sentences need nothing but the path.
CIniStatus FileFault(IniFault fault, const std::string& path) {
    const std::string shown = EscapeForLog(path);
    std::string detail;
    switch (fault) {
        case IniFault::Folder:
            detail = TrFormat("the settings file '{1}' is a folder, not a regular file", {shown});
            break;
        case IniFault::Fifo:
            detail = TrFormat("the settings file '{1}' is a FIFO (named pipe), not a regular file",
                              {shown});
            break;
        case IniFault::Device:
            detail = TrFormat("the settings file '{1}' is a device, not a regular file", {shown});
            break;
        case IniFault::Socket:
            detail = TrFormat("the settings file '{1}' is a socket, not a regular file", {shown});
            break;
        default:
            detail = TrFormat(
                "the settings file '{1}' is larger than {2} bytes (1 MiB), the most a "
                "settings file may hold",
                {shown, std::to_string(INI_FILE_SIZE_MAX)});
            break;
    }
    return CIniStatus{fault, std::move(detail)};
}

CIniStatus ReadFault(const std::string& path, int error) {
    return CIniStatus{IniFault::ReadFailed, TrFormat("cannot read the settings file '{1}': {2}",
                                                     {EscapeForLog(path), SystemErrorText(error)})};
}

CIniStatus InvalidTextFault(const std::string& path, const std::string& section,
                            const std::string& key, UINT codePage) {
    const std::string charset = CodePageCharset(codePage);
    if (charset.empty()) {
        return CIniStatus{
            IniFault::InvalidText,
            TrFormat("{1} in section {2} of the settings file '{3}' is not valid text in the "
                     "code page",
                     {EscapeForLog(key), EscapeForLog(section), EscapeForLog(path)})};
    }
    return CIniStatus{
        IniFault::InvalidText,
        TrFormat("{1} in section {2} of the settings file '{3}' is not valid text in the code "
                 "page ({4})",
                 {EscapeForLog(key), EscapeForLog(section), EscapeForLog(path), charset})};
}

int ParseDecimal(const std::string& text) {
    std::size_t pos = SkipBlanks(text);
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;  // clamped below
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

std::string TextOf(const char* text) {
    return text ? std::string(text) : std::string();
}

}  // namespace

CIniFile::CIniFile(UINT codePage) : m_codePage(codePage) {}

CIniFile::~CIniFile() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_lines.clear();
}

void CIniFile::SetFileName(const char* path) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_strPath = TextOf(path);
    m_strSeedPath.clear();
    m_bUserFile = false;
}

void CIniFile::SetUserFileName(const char* path, const char* seedPath) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_strPath = TextOf(path);
    m_strSeedPath = TextOf(seedPath);
    m_bUserFile = true;
}

void CIniFile::SetCodePage(UINT codePage) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_codePage = codePage;
}

void CIniFile::SetIo(CFileIo* io) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_io = io;
}

CIniStatus SettingsFileOpenFault(const std::string& path, int error) {
    const IniFault fault =
        error == ENOENT || error == ENOTDIR ? IniFault::Missing : IniFault::CannotOpen;
    return CIniStatus{fault, TrFormat("cannot use the settings file '{1}': {2}",
                                      {EscapeForLog(path), SystemErrorText(error)})};
}

bool SettingsFileRefused(const CIniStatus& status) {
    switch (status.m_code) {
        case IniFault::CannotOpen:
        case IniFault::Folder:
        case IniFault::Fifo:
        case IniFault::Device:
        case IniFault::Socket:
        case IniFault::TooLarge:
            return true;
        default:
            return false;  // a failing read is reported as it happens
    }
}

CFileIo& CIniFile::Io() const {
    return m_io != nullptr ? *m_io : CFileIo::Current();
}

CIniStatus CIniFile::ReadWhole(const std::string& path, std::string& content) {
    // What is at the path is looked at before it is opened, so a device is
    // never opened at all, then again on the open file, which may have been
    // swapped in between.
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && KindFault(status.st_mode) != IniFault::Ok) {
        return FileFault(KindFault(status.st_mode), path);
    }
    // Without waiting for a writer (a FIFO) and without becoming a
    // controlling terminal.
    m_file = Io().Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
    if (m_file < 0) {
        return SettingsFileOpenFault(path, errno);
    }
    CIniStatus result;
    if (fstat(m_file, &status) != 0) {
        result = ReadFault(path, errno);
    } else if (KindFault(status.st_mode) != IniFault::Ok) {
        result = FileFault(KindFault(status.st_mode), path);
    } else if (static_cast<std::uintmax_t>(status.st_size) > INI_FILE_SIZE_MAX) {
        result = FileFault(IniFault::TooLarge, path);
    } else if (int error = ReadAll(Io(), m_file, INI_FILE_SIZE_MAX, content); error != 0) {
        result = ReadFault(path, error);
    } else if (content.size() > INI_FILE_SIZE_MAX) {
        result = FileFault(IniFault::TooLarge, path);
    }
    close(m_file);
    m_file = -1;
    return result;
}

BOOL CIniFile::Load() {
    return Read().Ok() ? TRUE : FALSE;
}

CIniStatus CIniFile::Read() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return ReadLines(nullptr);
}

CIniStatus CIniFile::ReadLines(std::string* pReadPath) {
    m_bOpened = FALSE;
    if (m_strPath.empty()) {
        return CIniStatus{IniFault::NoPath, Tr("no settings file is set")};
    }
    std::string content;
    const std::string* path = &m_strPath;
    CIniStatus status = ReadWhole(*path, content);
    // Until the user's own file exists, the seed gives the starting values.
    if (status.m_code == IniFault::Missing && !m_strSeedPath.empty()) {
        path = &m_strSeedPath;
        status = ReadWhole(*path, content);
    }
    if (pReadPath != nullptr) {
        *pReadPath = *path;
    }
    if (status.m_code == IniFault::ReadFailed) {
        // Half a file is no file: keep the previous lines and let lookups
        // fall back to their defaults.
        ReportFileError(FileErrorCause::Generic, *path);
    }
    if (!status.Ok()) {
        return status;
    }
    m_bOpened = TRUE;
    m_bByteOrderMark = content.starts_with(kByteOrderMark);
    if (m_bByteOrderMark) {
        content.erase(0, kByteOrderMark.size());
    }
    m_lines = SplitLines(content);
    return status;
}

BOOL CIniFile::Save() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_bOpened = FALSE;
    if (m_strPath.empty()) {
        return FALSE;
    }
    if (m_bUserFile && !MakeParentFolders()) {
        return FALSE;  // the same as a folder that takes no new file
    }
    std::string target = FinalTarget(m_strPath);
    struct stat old;
    if (stat(target.c_str(), &old) == 0) {
        // A file too large to be read is never replaced by the lines held
        // instead of it: that would drop every setting it holds.
        if (!S_ISREG(old.st_mode) || static_cast<std::uintmax_t>(old.st_size) > INI_FILE_SIZE_MAX ||
            !Io().IsWritable(target.c_str())) {
            return FALSE;
        }
        return ReplaceFile(target, &old);
    }
    if (errno != ENOENT) {
        return FALSE;
    }
    return ReplaceFile(target, nullptr);
}

BOOL CIniFile::MakeParentFolders() {
    const std::string folder = SplitFolderAndName(m_strPath).folder;
    // Each prefix that ends before a '/', and the folder itself, names one
    // folder, from the root down.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        struct stat status;
        if (!prefix.empty() && !(stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) &&
            Io().MakeFolderAt(AT_FDCWD, prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            return FALSE;
        }
        if (slash == std::string::npos) {
            return TRUE;
        }
    }
}

BOOL CIniFile::ReplaceFile(const std::string& target, const struct stat* old) {
    CAtomicFile file(target, EFolderLink::Follow, Io());
    if (!file.Create(0600).Ok()) {
        return FALSE;  // the folder takes no new file: the same as a file that cannot be opened
    }
    m_bOpened = TRUE;
    // A new file is 0600, right for a file that holds secrets; a replaced
    // file keeps its owner (where we may set it) and its mode. Giving the
    // file back to its owner fails unless we may; it then stays ours with
    // the old mode, which is all that matters for access.
    if (old != nullptr) {
        static_cast<void>(fchown(file.Fd(), old->st_uid, old->st_gid) == 0);
        fchmod(file.Fd(), old->st_mode & 07777);
    }
    std::string content(m_bByteOrderMark ? kByteOrderMark : std::string_view());
    for (const std::string& line : m_lines) {
        content += line;
        content += "\r\n";
    }
    CFileFault fault = file.Write(content.data(), content.size());
    if (fault.Ok()) {
        fault = file.Commit(EFilePlacement::Replace);
    }
    if (!fault.Ok()) {
        ReportFileError(CauseOf(fault.error), m_strPath);
        return FALSE;
    }
    return TRUE;
}

bool CIniFile::FindSection(const char* section, std::size_t& header) const {
    std::string_view wanted = section ? section : "";
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        CLine line = ParseLine(m_lines[i], m_codePage);
        if (line.kind == LineKind::Header && NamesEqual(line.name, wanted, m_codePage)) {
            header = i;
            return true;
        }
    }
    return false;
}

std::string CIniFile::GetString(const char* section, const char* key, const char* def) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Load();
    return Lookup(section, key, def);
}

std::string CIniFile::Lookup(const char* section, const char* key, const char* def) const {
    std::size_t header = 0;
    if (!m_bOpened || !FindSection(section, header)) {
        return TextOf(def);
    }
    std::string_view wanted = key ? key : "";
    for (std::size_t i = header + 1; i < m_lines.size(); ++i) {
        CLine line = ParseLine(m_lines[i], m_codePage);
        if (line.kind == LineKind::Header) {
            break;
        }
        if (line.kind == LineKind::Entry && line.hasKey &&
            NamesEqual(line.name, wanted, m_codePage)) {
            return std::string(line.value);
        }
    }
    return TextOf(def);
}

void CIniFile::SetString(const char* section, const char* key, const char* value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::string wantedKey = TextOf(key);
    std::string newLine = wantedKey + "=" + TextOf(value);
    std::size_t header = 0;
    if (!FindSection(section, header)) {
        m_lines.push_back("[" + TextOf(section) + "]");
        m_lines.push_back(newLine);
        return;
    }
    for (std::size_t i = header + 1; i < m_lines.size(); ++i) {
        CLine line = ParseLine(m_lines[i], m_codePage);
        if (line.kind == LineKind::Header) {
            m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(i), newLine);
            return;
        }
        if (line.kind == LineKind::Entry && line.hasKey &&
            NamesEqual(line.name, wantedKey, m_codePage)) {
            m_lines[i] = newLine;
            return;
        }
    }
    m_lines.push_back(newLine);
}

CIniStatus CIniFile::GetText(const char* section, const char* key, const char* def,
                             std::string& value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::string readPath;
    CIniStatus status = ReadLines(&readPath);
    if (!status.Ok()) {
        value = TextOf(def);
        return status;
    }
    value = Lookup(section, key, def);
    if (!IsValidText(value, m_codePage)) {
        return InvalidTextFault(readPath, TextOf(section), TextOf(key), m_codePage);
    }
    return status;
}

int CIniFile::GetInt(const char* section, const char* key, int def) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return ParseDecimal(GetString(section, key, std::to_string(def).c_str()));
}

void CIniFile::SetInt(const char* section, const char* key, int value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SetString(section, key, std::to_string(value).c_str());
    Save();
}
