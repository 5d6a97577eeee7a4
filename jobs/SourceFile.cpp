#include "jobs/SourceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "platform/text/CodePage.h"
#include "jobs/WatchFolderRules.h"

namespace {

constexpr int kMaxNumberedNames = 10000;
constexpr std::size_t kCopyBuffer = 1 << 20;

// A descriptor closed when the scope ends.
class CFd {
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return parts;
}

void SplitLast(const std::string& relativePath, std::string* pDir, std::string* pName) {
    const std::size_t slash = relativePath.rfind('/');
    if (slash == std::string::npos) {
        pDir->clear();
        *pName = relativePath;
    } else {
        *pDir = relativePath.substr(0, slash);
        *pName = relativePath.substr(slash + 1);
    }
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string Text(const char* utf8) {
    return Utf8ToAnsi(utf8);
}

HRESULT StatusOf(int error) {
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

// Moves fromName (in fromFd) to the first free name of "name", "name (1)"...
// in toFd, never replacing a file there. *pCrossDevice is set when the two
// lie on different file systems (nothing was moved).
HRESULT MoveUnderFreeName(int fromFd, const std::string& fromName, int toFd,
                          const std::string& toFolder, const std::string& name,
                          std::string* pDonePath, std::string* pReason, bool* pCrossDevice) {
    *pCrossDevice = false;
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        const std::string candidate = number == 0 ? name : NumberedFileName(name, number);
        int rc = ::renameat2(fromFd, fromName.c_str(), toFd, candidate.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // The file system cannot rename without replacing: a hard link
            // fails on a taken name just as well.
            rc = ::linkat(fromFd, fromName.c_str(), toFd, candidate.c_str(), 0);
            if (rc == 0) {
                ::unlinkat(fromFd, fromName.c_str(), 0);
            }
        }
        if (rc == 0) {
            *pDonePath = Join(toFolder, candidate);
            return S_OK;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno == EXDEV) {
            *pCrossDevice = true;
            return StatusOf(EXDEV);
        }
        const int error = errno;
        *pReason = Text("无法移动到 ") + Join(toFolder, candidate) + ": " + SystemErrorText(error);
        return StatusOf(error);
    }
    *pReason = Text("完成目录中没有可用的文件名：") + Join(toFolder, name);
    return E_FAIL;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CFileSignature SignatureOf(const struct stat& st) {
    CFileSignature signature;
    signature.device = st.st_dev;
    signature.inode = st.st_ino;
    signature.size = st.st_size;
    signature.modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return signature;
}

std::string SystemErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, not always in buffer.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return text;
}

bool IsPlainRelativePath(const std::string& relativePath) {
    if (relativePath.empty()) {
        return false;
    }
    for (const std::string& part : SplitPath(relativePath)) {
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
    }
    return true;
}

int OpenFolderBelow(const std::string& root, const std::string& relativeDir, bool create,
                    std::string* pReason) {
    // errno tells the caller why, so it is kept past the texts made here.
    auto refuse = [pReason](int error, std::string reason) {
        *pReason = std::move(reason);
        errno = error;
        return -1;
    };
    CFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) {
        const int error = errno;
        return refuse(error, Text("无法打开目录 ") + root + ": " + SystemErrorText(error));
    }
    if (relativeDir.empty()) {
        return folder.Release();
    }
    std::string reached = root;
    for (const std::string& part : SplitPath(relativeDir)) {
        if (part.empty() || part == "." || part == "..") {
            return refuse(EINVAL, Text("无效的相对路径：") + relativeDir);
        }
        reached = Join(reached, part);
        if (create && ::mkdirat(folder.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            const int error = errno;
            return refuse(error, Text("无法创建目录 ") + reached + ": " + SystemErrorText(error));
        }
        const int next =
            ::openat(folder.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            return refuse(error,
                          (error == ELOOP || error == ENOTDIR)
                              ? Text("不是目录（或是符号链接）：") + reached
                              : Text("无法打开目录 ") + reached + ": " + SystemErrorText(error));
        }
        folder.Reset(next);
    }
    return folder.Release();
}

CSourceFile::~CSourceFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (m_parentFd >= 0) {
        ::close(m_parentFd);
    }
}

HRESULT CSourceFile::Open(const std::string& sourceDir, const std::string& relativePath,
                          std::string* pReason, bool* pGone) {
    *pGone = false;
    if (!IsPlainRelativePath(relativePath)) {
        *pReason = Text("无效的相对路径");
        return E_INVALIDARG;
    }
    std::string dir;
    SplitLast(relativePath, &dir, &m_name);
    m_parentFd = OpenFolderBelow(sourceDir, dir, false, pReason);
    if (m_parentFd < 0) {
        const int error = errno;
        *pGone = error == ENOENT;
        return StatusOf(error);
    }
    m_fd = ::openat(m_parentFd, m_name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) {
        const int error = errno;
        *pGone = error == ENOENT;
        *pReason = error == ELOOP ? Text("是符号链接，不跟随")
                                  : Text("无法打开：") + SystemErrorText(error);
        return StatusOf(error);
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        const int error = errno;
        *pReason = Text("无法读取文件信息：") + SystemErrorText(error);
        return StatusOf(error);
    }
    if (!S_ISREG(st.st_mode)) {
        *pReason = Text("不是普通文件");
        return E_INVALIDARG;
    }
    m_signature = SignatureOf(st);
    m_inputPath = "/proc/self/fd/" + std::to_string(m_fd);
    struct stat through {};
    if (::stat(m_inputPath.c_str(), &through) != 0 || through.st_ino != st.st_ino) {
        // Without /proc the file is read by its name.
        m_inputPath = Join(sourceDir, relativePath);
    }
    return S_OK;
}

bool CSourceFile::IsUnchanged() const {
    struct stat byName {};
    struct stat opened {};
    if (::fstatat(m_parentFd, m_name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(m_fd, &opened) != 0) {
        return false;
    }
    return byName.st_dev == opened.st_dev && byName.st_ino == opened.st_ino &&
           SignatureOf(opened) == m_signature;
}

HRESULT CSourceFile::MoveTo(const std::string& doneDir, const std::string& relativePath,
                            std::string* pDonePath, std::string* pReason) {
    std::string dir;
    std::string name;
    SplitLast(relativePath, &dir, &name);
    CFd doneFd(OpenFolderBelow(doneDir, dir, true, pReason));
    if (doneFd.Get() < 0) {
        return StatusOf(errno);  // kept by OpenFolderBelow
    }
    const std::string doneFolder = dir.empty() ? doneDir : Join(doneDir, dir);
    bool crossDevice = false;
    HRESULT hr = MoveUnderFreeName(m_parentFd, m_name, doneFd.Get(), doneFolder, name, pDonePath,
                                   pReason, &crossDevice);
    if (crossDevice) {
        hr = CopyAcross(doneFd.Get(), doneFolder, pDonePath, pReason);
    }
    if (SUCCEEDED(hr)) {
        ::fsync(doneFd.Get());
        ::fsync(m_parentFd);
    }
    return hr;
}

HRESULT CSourceFile::CopyAcross(int doneDirFd, const std::string& doneFolder,
                                std::string* pDonePath, std::string* pReason) {
    std::random_device random;
    std::string temporary;
    CFd out;
    for (int attempt = 0; attempt < 100 && out.Get() < 0; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        temporary = std::string(".pravoly-move-") + suffix;
        out.Reset(
            ::openat(doneDirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (out.Get() < 0 && errno != EEXIST) {
            break;
        }
    }
    if (out.Get() < 0) {
        const int error = errno;
        *pReason = Text("无法在完成目录中创建文件：") + SystemErrorText(error);
        return StatusOf(error);
    }
    auto fail = [&](const std::string& what, int error) {
        out.Reset();
        ::unlinkat(doneDirFd, temporary.c_str(), 0);
        *pReason = what + SystemErrorText(error);
        return StatusOf(error);
    };
    std::vector<char> buffer(kCopyBuffer);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(m_fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(Text("读取源文件失败："), errno);
        }
        if (n == 0) {
            break;
        }
        if (!WriteAll(out.Get(), buffer.data(), static_cast<std::size_t>(n))) {
            return fail(Text("写入完成目录失败："), errno);
        }
        offset += n;
    }
    struct stat st {};
    if (::fstat(m_fd, &st) == 0) {
        ::fchmod(out.Get(), st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.Get(), times);
    }
    if (::fsync(out.Get()) != 0) {
        return fail(Text("写入完成目录失败："), errno);
    }
    out.Reset();
    std::string name = m_name;
    bool crossDevice = false;
    const HRESULT hr = MoveUnderFreeName(doneDirFd, temporary, doneDirFd, doneFolder, name,
                                         pDonePath, pReason, &crossDevice);
    if (FAILED(hr)) {
        ::unlinkat(doneDirFd, temporary.c_str(), 0);
        return hr;
    }
    ::fsync(doneDirFd);
    // The copy is complete and named; only now does the source go.
    if (::unlinkat(m_parentFd, m_name.c_str(), 0) != 0) {
        const int error = errno;
        *pReason =
            Text("已复制到 ") + *pDonePath + Text("，但无法删除源文件：") + SystemErrorText(error);
        return StatusOf(error);
    }
    return S_OK;
}
