#include "jobs/SourceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "jobs/WatchFolderRules.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"

namespace {

// The plain name counts as number 0, so the last one tried is "name (9999)".
constexpr int kMaxNumberedNames = 10000;
constexpr std::size_t kCopyBuffer = 1 << 20;

// The n-th name to try for name in the done folder: name itself, then
// "name (1)", "name (2)"...
std::string CandidateName(const std::string& name, int number) {
    return number == 0 ? name : NumberedFileName(name, number);
}

std::string Text(const char* utf8) {
    return Utf8ToAnsi(utf8);
}

// HRESULT_FROM_WIN32(0) is S_OK, so an error of 0 must become E_FAIL or a failure would read as
// success. ENOENT, which is 2, gives 0x80070002.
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
    CFileIo& io = CFileIo::Current();
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        const std::string candidate = CandidateName(name, number);
        // RENAME_NOREPLACE makes the test for a taken name and the rename one step, so a file that
        // appears in between is not overwritten.
        int rc = io.RenameAt(fromFd, fromName.c_str(), toFd, candidate.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // The file system cannot rename without replacing: a hard link
            // fails on a taken name just as well.
            rc = io.LinkAt(fromFd, fromName.c_str(), toFd, candidate.c_str(), 0);
            if (rc == 0) {
                (void)io.UnlinkAt(fromFd, fromName.c_str(), 0);
            }
        }
        if (rc == 0) {
            *pDonePath = JoinPath(toFolder, candidate);
            return S_OK;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno == EXDEV) {
            *pCrossDevice = true;
            return StatusOf(EXDEV);
        }
        // Saved at once, since building the message may change errno.
        const int error = errno;
        *pReason =
            Text("无法移动到 ") + JoinPath(toFolder, candidate) + ": " + SystemErrorText(error);
        return StatusOf(error);
    }
    *pReason = Text("完成目录中没有可用的文件名：") + JoinPath(toFolder, name);
    return E_FAIL;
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

HRESULT CSourceFile::Open(const std::string& sourceDir, const std::string& relativePath,
                          std::string* pReason, bool* pGone) {
    *pGone = false;
    if (!IsPlainRelativePath(relativePath)) {
        *pReason = Text("无效的相对路径");
        return E_INVALIDARG;
    }
    CFolderAndName parts = SplitFolderAndName(relativePath);
    CFd folder(OpenFolderBelow(sourceDir, parts.folder, false, pReason));
    if (!folder.IsOpen()) {
        const int error = errno;
        *pGone = error == ENOENT;
        return StatusOf(error);
    }
    return OpenIn(std::move(folder), parts.name, JoinPath(sourceDir, relativePath), pReason, pGone);
}

HRESULT CSourceFile::OpenIn(CFd folder, const std::string& name, const std::string& path,
                            std::string* pReason, bool* pGone, CWatchWords* pWords) {
    *pGone = false;
    if (!IsPlainRelativePath(name) || name.find('/') != std::string::npos) {
        SayWords(pReason, pWords, WatchNote::BadRelativePath, {});
        return E_INVALIDARG;
    }
    m_name = name;
    m_parentFd = std::move(folder);
    m_fd.Reset(CFileIo::Current().OpenAt(m_parentFd.Get(), m_name.c_str(),
                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                         0));
    if (!m_fd.IsOpen()) {
        const int error = errno;
        *pGone = error == ENOENT;
        if (error == ELOOP) {
            SayWords(pReason, pWords, WatchNote::IsSymbolicLink, {});
        } else {
            SayWords(pReason, pWords, WatchNote::CannotOpen, {SystemErrorText(error)});
        }
        return StatusOf(error);
    }
    struct stat st {};
    if (::fstat(m_fd.Get(), &st) != 0) {
        const int error = errno;
        SayWords(pReason, pWords, WatchNote::CannotStat, {SystemErrorText(error)});
        return StatusOf(error);
    }
    if (!S_ISREG(st.st_mode)) {
        SayWords(pReason, pWords, WatchNote::NotRegularFile, {});
        return E_INVALIDARG;
    }
    m_signature = SignatureOf(st);
    m_inputPath = "/proc/self/fd/" + std::to_string(m_fd.Get());
    struct stat through {};
    if (::stat(m_inputPath.c_str(), &through) != 0 || through.st_ino != st.st_ino) {
        // Without /proc the file is read by its name.
        m_inputPath = path;
    }
    return S_OK;
}

// Unchanged means that the name still leads to the opened inode and that the signature, with its
// size and modification time, is the one taken at Open. A link put under the name shows its own
// inode, as links are not followed here, and a failed stat counts as changed.
bool CSourceFile::IsUnchanged() const {
    struct stat byName {};
    struct stat opened {};
    if (::fstatat(m_parentFd.Get(), m_name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(m_fd.Get(), &opened) != 0) {
        return false;
    }
    return byName.st_dev == opened.st_dev && byName.st_ino == opened.st_ino &&
           SignatureOf(opened) == m_signature;
}

bool CSourceFile::IsPresent() const {
    struct stat st {};
    return ::fstatat(m_parentFd.Get(), m_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

HRESULT CSourceFile::MoveTo(const std::string& doneDir, const std::string& relativeFolder,
                            const std::string& name, std::string* pDonePath, std::string* pReason) {
    CFd doneFd(OpenFolderBelow(doneDir, relativeFolder, true, pReason));
    if (!doneFd.IsOpen()) {
        return StatusOf(errno);  // kept by OpenFolderBelow
    }
    const std::string doneFolder =
        relativeFolder.empty() ? doneDir : JoinPath(doneDir, relativeFolder);
    bool crossDevice = false;
    HRESULT hr = MoveUnderFreeName(m_parentFd.Get(), m_name, doneFd.Get(), doneFolder, name,
                                   pDonePath, pReason, &crossDevice);
    if (crossDevice) {
        hr = CopyAcross(doneFd.Get(), doneFolder, pDonePath, pReason);
    }
    if (SUCCEEDED(hr)) {
        CFileIo& io = CFileIo::Current();
        (void)io.Sync(doneFd.Get());
        (void)io.Sync(m_parentFd.Get());
    }
    return hr;
}

namespace {

// Copies what fromFd holds into out, then its mode and times; the reason
// when reading or writing failed.
HRESULT CopyContents(int fromFd, CAtomicFile& out, std::string* pReason) {
    auto fail = [&](const std::string& what, int error) {
        *pReason = what + SystemErrorText(error);
        return StatusOf(error);
    };
    std::vector<char> buffer(kCopyBuffer);
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fromFd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(Text("读取源文件失败："), errno);
        }
        if (n == 0) {
            break;
        }
        if (const CFileFault written = out.Write(buffer.data(), static_cast<std::size_t>(n));
            !written.Ok()) {
            return fail(Text("写入完成目录失败："), written.error);
        }
        offset += n;
    }
    struct stat st {};
    if (::fstat(fromFd, &st) == 0) {
        ::fchmod(out.Fd(), st.st_mode & 07777);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.Fd(), times);
    }
    return S_OK;
}

// Gives out, complete, the first free name of name, "name (1)"... in
// doneFolder; the reason when none could be had.
HRESULT PlaceUnderFreeName(CAtomicFile& out, const std::string& name, const std::string& doneFolder,
                           std::string* pReason) {
    CFileFault placed;
    int number = 0;
    for (; number < kMaxNumberedNames; ++number) {
        out.SetName(CandidateName(name, number));
        placed = out.Commit(EFilePlacement::NewName);
        if (placed.Ok() || placed.step != EFileStep::Place || placed.error != EEXIST) {
            break;
        }
    }
    if (number == kMaxNumberedNames) {
        *pReason = Text("完成目录中没有可用的文件名：") + JoinPath(doneFolder, name);
        return E_FAIL;
    }
    if (!placed.Ok()) {
        if (placed.step == EFileStep::Place) {
            *pReason = Text("无法移动到 ") + JoinPath(doneFolder, out.Name()) + ": " +
                       SystemErrorText(placed.error);
            return StatusOf(placed.error);
        }
        *pReason = Text("写入完成目录失败：") + SystemErrorText(placed.error);
        return StatusOf(placed.error);
    }
    return S_OK;
}

}  // namespace

HRESULT CSourceFile::CopyAcross(int doneDirFd, const std::string& doneFolder,
                                std::string* pDonePath, std::string* pReason) {
    // The copy is written as the kit writes every file: complete and flushed
    // before it gets a name, and under a name that was free.
    CAtomicFile out(doneDirFd, m_name);
    if (const CFileFault created = out.Create(0600); !created.Ok()) {
        *pReason = Text("无法在完成目录中创建文件：") + SystemErrorText(created.error);
        return StatusOf(created.error);
    }
    if (const HRESULT copied = CopyContents(m_fd.Get(), out, pReason); FAILED(copied)) {
        return copied;
    }
    if (const HRESULT placed = PlaceUnderFreeName(out, m_name, doneFolder, pReason);
        FAILED(placed)) {
        return placed;
    }
    *pDonePath = JoinPath(doneFolder, out.Name());
    // The copy is complete and named; only now does the source go.
    if (CFileIo::Current().UnlinkAt(m_parentFd.Get(), m_name.c_str(), 0) != 0) {
        const int error = errno;
        *pReason =
            Text("已复制到 ") + *pDonePath + Text("，但无法删除源文件：") + SystemErrorText(error);
        return StatusOf(error);
    }
    return S_OK;
}
