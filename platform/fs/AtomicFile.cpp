/*
 * Writes a file out of sight and gives it its final name only when its content is complete, so a
 * reader of that name does not meet a half-written file. Create opens an unnamed file, or a hidden
 * named one where the file system lacks those; Write fills it; Commit syncs it, runs the caller's
 * check and places it. Discard, which the destructor also calls, drops a file that was not placed.
 * Hidden files are held under flock while in use, and the sweep functions remove a leftover only
 * when they get that lock at once. Failures come back as the step and its errno.
 */
#include "platform/fs/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"

namespace {

// The longest part of the target's name that goes into a temporary name, so
// ".NAME.XXXXXX.part" stays within the usual 255-byte limit.
constexpr std::size_t kMaxNamePart = 200;
// Bounds the search for a free name, so that a folder where each attempt fails ends in EEXIST
// instead of an endless loop.
constexpr int kMaxNameAttempts = 100;
constexpr std::string_view kSuffix = ".part";
constexpr std::size_t kRandomLength = 6;

// name cut to kMaxNamePart bytes on a character boundary.
std::string NamePart(const std::string& name) {
    const UINT codePage = GetACP();
    std::string part;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t length = CharLengthAt(codePage, name, pos);
        // A character that would cross the limit is left out whole: with 199 bytes taken, a
        // two-byte character ends the part there.
        if (part.size() + length > kMaxNamePart) {
            break;
        }
        part.append(name, pos, length);
        pos += length;
    }
    return part;
}

// A fresh ".NAME.XXXXXX.part" for name.
std::string TemporaryNameFor(const std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, so drawing a name needs no lock.
    thread_local std::mt19937 random{std::random_device()()};
    // kLetters holds 62 characters and a NUL, so the last index to pick is 63 - 2 = 61.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    std::string temporary = "." + NamePart(name) + ".";
    for (std::size_t i = 0; i < kRandomLength; ++i) {
        temporary += kLetters[pick(random)];
    }
    temporary += kSuffix;
    return temporary;
}

// Must accept the same characters as kLetters in TemporaryNameFor; a letter missing here would
// leave some leftovers unswept. The ranges are spelled out so the locale has no say.
bool IsAlphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Inode numbers are unique only within one device, so both fields have to match.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in folderFd is still the file open as fd.
bool NamesOpenFile(int folderFd, const std::string& name, int fd) {
    // A symbolic link under the name is compared as itself, not as its target, and a failed stat
    // counts as a different file.
    struct stat byName {};
    struct stat opened {};
    return ::fstatat(folderFd, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &opened) == 0 && SameFile(byName, opened);
}

// These errors lead Create to the named file instead. Others, such as EACCES or ENOSPC, are
// reported at once, because a named file would not get round them.
bool LacksUnnamedFiles(int error) {
    // EISDIR: a kernel without O_TMPFILE takes it for O_DIRECTORY.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

CFileFault Fault(EFileStep step, int error) {
    return {step, error};
}

}  // namespace

// The folder descriptor is borrowed: the caller must keep it open for as long as this object is
// used.
CAtomicFile::CAtomicFile(int folderFd, std::string name, CFileIo& io)
    : m_io(io), m_folderFd(folderFd), m_name(std::move(name)) {}

// Opens the folder and keeps it in m_ownedFolder. A failure is only remembered here, in
// m_folderError, and comes out of Create as an OpenFolder fault.
CAtomicFile::CAtomicFile(const std::string& path, EFolderLink link, CFileIo& io) : m_io(io) {
    CFolderAndName parts = SplitFolderAndName(path);
    m_name = std::move(parts.name);
    m_ownedFolder.Reset(OpenFolderAt(parts.folder, link, &m_io));
    m_folderFd = m_ownedFolder.Get();
    m_folderError = m_folderFd < 0 ? errno : 0;
}

CAtomicFile::~CAtomicFile() {
    Discard();
}

// Closing is enough to free an unnamed file; a named one must be unlinked as well. With nothing
// open this does no harm, so it can be called repeatedly.
void CAtomicFile::Discard() {
    m_fd.Reset();
    if (!m_temporary.empty()) {
        (void)m_io.UnlinkAt(m_folderFd, m_temporary.c_str(), 0);
        m_temporary.clear();
    }
    m_synced = false;
}

CFileFault CAtomicFile::Create(mode_t mode) {
    if (m_folderFd < 0) {
        return Fault(EFileStep::OpenFolder, m_folderError != 0 ? m_folderError : EBADF);
    }
    // Calling Create again starts over and drops the file of the earlier call.
    Discard();
    const int unnamed = m_io.OpenAt(m_folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (unnamed >= 0) {
        m_fd.Reset(unnamed);
        m_unnamed = true;
        return {};
    }
    if (!LacksUnnamedFiles(errno)) {
        return Fault(EFileStep::Create, errno);
    }
    m_unnamed = false;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const std::string temporary = TemporaryNameFor(m_name);
        // O_EXCL makes the open fail on a name already in use, so another writer's temporary file
        // is not opened or overwritten.
        CFd fd(m_io.OpenAt(m_folderFd, temporary.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.IsOpen()) {
            if (errno == EEXIST) {
                continue;
            }
            return Fault(EFileStep::Create, errno);
        }
        // A sweep that came between the create and the lock took the file
        // for a stale one and removed it: start again under a new name.
        if (::flock(fd.Get(), LOCK_EX) != 0) {
            const int error = errno;
            (void)m_io.UnlinkAt(m_folderFd, temporary.c_str(), 0);
            return Fault(EFileStep::Create, error);
        }
        if (!NamesOpenFile(m_folderFd, temporary, fd.Get())) {
            continue;
        }
        m_fd = std::move(fd);
        m_temporary = temporary;
        return {};
    }
    return Fault(EFileStep::Create, EEXIST);
}

// Repeats until all bytes are taken, since one call may accept fewer: of 10 bytes, 6 may go first
// and 4 next. After a fault the file stays open with what was written, until Discard or the next
// Create.
CFileFault CAtomicFile::Write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = m_io.Write(m_fd.Get(), bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Fault(EFileStep::Write, errno);
        }
        // Without this, a write that takes nothing and reports no error would loop forever.
        if (written == 0) {
            return Fault(EFileStep::Write, EIO);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// Gives the open file a name through its entry in /proc, following that link to the file itself. A
// hard link does not replace anything, so a taken name gives EEXIST, which Commit handles apart
// from the other errors.
CFileFault CAtomicFile::Link(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd.Get());
    if (m_io.LinkAt(AT_FDCWD, self.c_str(), m_folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return {};
    }
    if (errno != ENOENT) {
        return Fault(EFileStep::Place, errno);
    }
    // Without /proc: the same by the descriptor itself, where permitted.
    if (m_io.LinkAt(m_fd.Get(), "", m_folderFd, name.c_str(), AT_EMPTY_PATH) == 0) {
        return {};
    }
    return Fault(EFileStep::Place, errno);
}

// The order matters: content is synced first, then checked, then named, so the name does not
// appear before the data is on disk. A fault discards the file, except EEXIST for a new name,
// which keeps it so that Commit can be called again. m_synced spares that second call another
// sync.
CFileFault CAtomicFile::Commit(EFilePlacement placement, const std::function<bool()>& check) {
    auto fail = [this](CFileFault fault) {
        Discard();
        return fault;
    };
    if (!m_fd.IsOpen()) {
        return Fault(EFileStep::Create, EBADF);
    }
    if (!m_synced) {
        if (m_io.Sync(m_fd.Get()) != 0) {
            return fail(Fault(EFileStep::Sync, errno));
        }
        m_synced = true;
    }
    if (check && !check()) {
        // The error is 0 because the caller's check refused the file, not a system call.
        return fail(Fault(EFileStep::Check, 0));
    }
    if (placement == EFilePlacement::NewName) {
        if (m_unnamed) {
            if (CFileFault linked = Link(m_name); !linked.Ok()) {
                return linked.error == EEXIST ? linked : fail(linked);
            }
        } else {
            int rc = m_io.RenameAt(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str(),
                                   RENAME_NOREPLACE);
            if (rc != 0 && errno == EINVAL) {
                // The file system cannot rename without replacing: a hard
                // link fails on a taken name just as well.
                rc = m_io.LinkAt(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str(), 0);
                if (rc == 0) {
                    (void)m_io.UnlinkAt(m_folderFd, m_temporary.c_str(), 0);
                }
            }
            if (rc != 0) {
                const int error = errno;
                return error == EEXIST ? Fault(EFileStep::Place, EEXIST)
                                       : fail(Fault(EFileStep::Place, error));
            }
            m_temporary.clear();
        }
        // The file already bears its final name here and m_temporary is empty, so Discard would
        // not remove it. A failed close therefore unlinks the final name first.
        if (const int error = m_fd.Close(); error != 0) {
            (void)m_io.UnlinkAt(m_folderFd, m_name.c_str(), 0);
            return fail(Fault(EFileStep::Close, error));
        }
    } else {
        if (m_unnamed) {
            // The unnamed file gets a hidden name of its own first, held
            // under the lock as a named one is, then is renamed over the
            // target.
            (void)::flock(m_fd.Get(), LOCK_EX);
            for (int attempt = 0; attempt < kMaxNameAttempts && m_temporary.empty(); ++attempt) {
                const std::string hidden = TemporaryNameFor(m_name);
                // The new name may be taken by chance; EEXIST just leads to another random one.
                const CFileFault linked = Link(hidden);
                if (linked.Ok()) {
                    m_temporary = hidden;
                } else if (linked.error != EEXIST) {
                    return fail(linked);
                }
            }
            if (m_temporary.empty()) {
                return fail(Fault(EFileStep::Place, EEXIST));
            }
        }
        // The lock lives on in lock while the file is closed, so a close
        // that reports a lost write comes before the rename.
        CFd lock(::fcntl(m_fd.Get(), F_DUPFD_CLOEXEC, 0));
        if (const int error = m_fd.Close(); error != 0) {
            return fail(Fault(EFileStep::Close, error));
        }
        // The rename swaps the target in one step: others see the old file or the new one, and a
        // failure leaves the old one in place.
        if (m_io.RenameAt(m_folderFd, m_temporary.c_str(), m_folderFd, m_name.c_str(), 0) != 0) {
            return fail(Fault(EFileStep::Place, errno));
        }
        // The hidden name is gone after the rename; forgetting it keeps a later Discard from
        // unlinking a file that has since been given that name.
        m_temporary.clear();
    }
    // The folder is synced next so that the new name itself survives a crash. Its result is
    // ignored, since the file is already in place.
    m_synced = false;
    (void)m_io.Sync(m_folderFd);
    return {};
}

// Reads the entry from its end, because NAME may contain dots itself. For ".a.AB12cd.part", 14
// bytes long, randomStart is 14 - 5 - 6 = 3, the dot before it is at 2 and NAME is the 3 - 2 = 1
// byte from position 1.
bool IsTemporaryName(const std::string& entry, const std::string& name) {
    // "." NAME "." XXXXXX ".part", NAME not empty.
    const std::size_t fixed = 1 + 1 + kRandomLength + kSuffix.size();
    if (entry.size() < fixed + 1 || entry.front() != '.' || !entry.ends_with(kSuffix)) {
        return false;
    }
    const std::size_t randomStart = entry.size() - kSuffix.size() - kRandomLength;
    if (entry[randomStart - 1] != '.') {
        return false;
    }
    for (std::size_t i = randomStart; i < randomStart + kRandomLength; ++i) {
        if (!IsAlphanumeric(entry[i])) {
            return false;
        }
    }
    // An empty name accepts the temporaries of any target. Otherwise name is cut just as
    // TemporaryNameFor cuts it, or long names would not match.
    return name.empty() || entry.compare(1, randomStart - 2, NamePart(name)) == 0;
}

std::vector<std::string> SweepStaleTemporaries(int folderFd, const std::string& name, CFileIo& io) {
    std::vector<std::string> removed;
    // Opens the folder anew, because fdopendir takes over its descriptor and closedir closes it;
    // folderFd has to stay open for the caller.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) {
        return removed;
    }
    DIR* folder = ::fdopendir(listFd);
    if (folder == nullptr) {
        ::close(listFd);
        return removed;
    }
    // Names are collected first and files removed afterwards, so the folder does not change under
    // readdir.
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(folder)) {
        if (IsTemporaryName(entry->d_name, name)) {
            candidates.emplace_back(entry->d_name);
        }
    }
    ::closedir(folder);
    for (const std::string& candidate : candidates) {
        // O_NONBLOCK keeps the open from hanging on a FIFO that has a matching name; the S_ISREG
        // test then skips it.
        CFd fd(io.OpenAt(folderFd, candidate.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
        struct stat status {};
        if (!fd.IsOpen() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        // A writer holds its file's lock until the file has its name: the
        // lock taken at once means no writer is left.
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 ||
            !NamesOpenFile(folderFd, candidate, fd.Get())) {
            continue;
        }
        if (io.UnlinkAt(folderFd, candidate.c_str(), 0) == 0) {
            removed.push_back(candidate);
        }
    }
    return removed;
}

// shownFolder is used only to build the returned paths; folders are opened relative to their
// parent's descriptor. A maxDepth of 0 sweeps this folder alone, 1 its direct subfolders too.
// Folders that cannot be opened are passed over.
std::vector<std::string> SweepStaleTemporaryTree(int folderFd, const std::string& shownFolder,
                                                 int maxDepth, CFileIo& io) {
    std::vector<std::string> removed;
    for (const std::string& name : SweepStaleTemporaries(folderFd, {}, io)) {
        removed.push_back(JoinPath(shownFolder, name));
    }
    if (maxDepth <= 0) {
        return removed;
    }
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (folder == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return removed;
    }
    // The list is complete and closed before going deeper, so no directory stream stays open
    // during the recursion.
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // Some file systems do not report the type; such entries are kept, and O_DIRECTORY below
        // turns away those that are not folders.
        if (name != "." && name != ".." &&
            (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) {
            folders.push_back(name);
        }
    }
    ::closedir(folder);
    for (const std::string& name : folders) {
        // O_NOFOLLOW keeps the sweep inside the tree, even when a folder was replaced by a
        // symbolic link after it was listed.
        CFd below(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (below.IsOpen()) {
            for (std::string& path : SweepStaleTemporaryTree(
                     below.Get(), JoinPath(shownFolder, name), maxDepth - 1, io)) {
                removed.push_back(std::move(path));
            }
        }
    }
    return removed;
}
