/*
 * Reads, writes and lists files for tests, keeps temporary folders that clean up after themselves,
 * and picks values out of command output and Markdown text. CTempFolder joins its root to a
 * relative path and hands the result to the free functions, so both behave alike on missing files
 * and links. A file that cannot be opened reads as empty content, which looks the same as an empty
 * file; PathExists tells the two apart. The parsers work on text already in memory and touch no
 * files.
 */
#include "tests/support/TestFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    const std::string text = ReadFileText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFileText(const std::string& path) {
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    struct stat st;
    // The size only reserves memory. The loop below reads until read() gives 0, so a file that
    // reports size 0 or grows meanwhile is still read to its end.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        content.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt a read before any byte arrives; that is no end of file, so the
        // read is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool PathExists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> ListFolder(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // is_regular_file() follows links, so a link to a regular file would pass without the
        // second test. The iterator's default options keep it from entering linked folders.
        if (it->is_regular_file() && !it->is_symlink()) {
            files.insert(fs::relative(it->path(), folder).string());
        }
    }
    return files;
}

CTempFolder::CTempFolder(const std::string& prefix, const std::string& base) {
    std::string pattern =
        ((base.empty() ? fs::temp_directory_path() : fs::path(base)) / (prefix + "XXXXXX"))
            .string();
    // mkdtemp replaces the six X's inside pattern itself, which is why the string is not const.
    // m_root is set only on success, and an empty m_root makes the destructor leave the disk
    // alone.
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_root = pattern;
    }
}

CTempFolder::~CTempFolder() {
    if (m_root.empty()) {
        return;
    }
    // Give back every permission a test took away, so that all goes.
    std::error_code error;
    ::chmod(m_root.c_str(), 0700);
    // Each folder gets its permissions back before the increment steps into it, so even a folder
    // set to 0000 can be opened and emptied. Links are passed over because chmod follows them and
    // would change a target that may lie outside this folder.
    for (auto it = fs::recursive_directory_iterator(m_root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink()) {
            ::chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
        }
    }
    fs::remove_all(m_root, error);
}

std::string CTempFolder::operator/(const std::string& relativePath) const {
    return m_root + "/" + relativePath;
}

std::string CTempFolder::File(const std::string& relativePath) const {
    // relativePath must not start with a slash: fs::path's / drops the left side when the right
    // side is absolute, and the folders would then be made outside the root.
    const fs::path path = fs::path(m_root) / relativePath;
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    return path.string();
}

std::string CTempFolder::Folder(const std::string& relativePath) const {
    const fs::path path = fs::path(m_root) / relativePath;
    std::error_code ignored;
    fs::create_directories(path, ignored);
    return path.string();
}

void CTempFolder::Write(const std::string& relativePath, const std::string& content) const {
    // File() makes the parent folders first; the stream in WriteFileText would not create them.
    WriteFileText(File(relativePath), content);
}

std::string CTempFolder::Read(const std::string& relativePath) const {
    return ReadFileText(*this / relativePath);
}

bool CTempFolder::Exists(const std::string& relativePath) const {
    return PathExists(*this / relativePath);
}

std::set<std::string> CTempFolder::Files(const std::string& relativeDir) const {
    std::set<std::string> files;
    const fs::path base = *this / relativeDir;
    std::error_code error;
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end;
         it.increment(error)) {
        // is_directory() follows links, so a link to a folder needs the second test to be listed
        // as an entry.
        if (!it->is_directory(error) || it->is_symlink(error)) {
            files.insert(fs::relative(it->path(), base).string());
        }
    }
    return files;
}

const std::string& ProcessTempFolder() {
    // Built by the first call, which the language makes safe between threads, and destroyed with
    // the program's other statics; the returned reference must not be used after that.
    static const CTempFolder folder("pravoly-tests-");
    return folder.Root();
}

std::string KeyLine(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("; ", 0) == 0) {
            line = line.substr(2);
        }
        // The key has to start the line and be followed directly by "=", so asking for "id" does
        // not match "kid=7". With key "id", the line "; id=7" loses its first two characters and
        // gives "7". The first matching line wins.
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

std::vector<std::vector<std::string>> DocumentTableRows(const std::string& text,
                                                        const std::string& firstCell) {
    const auto trim = [](const std::string& cell) {
        const std::size_t begin = cell.find_first_not_of(' ');
        const std::size_t end = cell.find_last_not_of(' ');
        // A cell of blanks only has no first character to start from and becomes an empty string.
        return begin == std::string::npos ? std::string() : cell.substr(begin, end - begin + 1);
    };
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 2 || line.front() != '|' || line.back() != '|') {
            continue;
        }
        std::vector<std::string> cells;
        // The check above made sure the line ends in a bar, so find() always succeeds here. For "|
        // a | b |" the bars after the first are at 4 and 8: the cells are "a" and "b", and pos
        // becomes 9, the line's size, which ends the loop.
        for (std::size_t pos = 1; pos < line.size();) {
            const std::size_t bar = line.find('|', pos);
            cells.push_back(trim(line.substr(pos, bar - pos)));
            pos = bar + 1;
        }
        if (!cells.empty() && cells.front() == firstCell) {
            rows.push_back(std::move(cells));
        }
    }
    return rows;
}

std::string CodeSpan(const std::string& cell) {
    const std::size_t open = cell.find('`');
    // With no opening backtick, close takes open's npos, so that case and a span left unclosed
    // both return the whole cell. In "about `64` KiB" the backticks are at 6 and 9, and the two
    // characters from 7 give "64".
    const std::size_t close = open == std::string::npos ? open : cell.find('`', open + 1);
    return close == std::string::npos ? cell : cell.substr(open + 1, close - open - 1);
}
