#include "jobs/WatchClaims.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

#include "jobs/SourceFile.h"
#include "jobs/WatchFolderRules.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/FileIo.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"

namespace {

constexpr char kLeaseName[] = "lease";
// Reserve and RecoverEntry both try the numbers 0 to 9999 and have to agree on this bound: a
// reservation with a number that recovery never tries would not be recognised from its hash.
constexpr int kMaxNumberedNames = 10000;
// Bounds the recursion of RemoveEmptyTree and FindFile; what lies deeper is neither removed nor
// found.
constexpr int kMaxDepth = 64;

std::string Text(const char* utf8) {
    return Utf8ToAnsi(utf8);
}

// Zero needs a case of its own because HRESULT_FROM_WIN32(0) is S_OK, which would turn a failure
// without an errno into success. Other values keep the errno in the low 16 bits: ENOENT, 2,
// becomes 0x80070002.
HRESULT StatusOf(int error) {
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

// Number 0 is the plain name. Reserve and RecoverEntry both build their candidates here, so the
// names hashed on reserving and on recovering are the same.
std::string CandidateName(const std::string& name, int number) {
    return number == 0 ? name : NumberedFileName(name, number);
}

// The running kernel's identity: processes that share it share its locks.
std::string ReadBootId() {
    // An unreadable file leaves the id empty, and IsLapsed then judges leases by time even when it
    // gets their lock.
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// The host's name as a file name: what could not be one becomes '_'.
std::string HostName() {
    char name[256] = {};
    // The buffer starts zeroed and its last byte is withheld from the call, so a truncated name
    // still ends in a zero.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "host";
    }
    std::string host = name;
    for (char& c : host) {
        // Control characters go as well as the slash: a newline in the host name would also split
        // the host line of the lease text.
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '_';
        }
    }
    return host;
}

// Whether the instance folder named instance ("<host>-<pid>-<start>") was
// made by a process of this machine that no longer runs. An instance that
// was killed between making its folder and placing its lease leaves such a
// folder without a lease, and nothing else tells that it is gone.
bool IsDeadInstanceOfThisHost(const std::string& instance) {
    // The name is taken apart from its end because a host name may itself contain dashes:
    // "web-1-4321-1700000000000000" gives the start 1700000000000000, the pid 4321 and the host
    // "web-1".
    const std::size_t startDash = instance.rfind('-');
    if (startDash == std::string::npos || startDash == 0) {
        return false;
    }
    const std::size_t pidDash = instance.rfind('-', startDash - 1);
    if (pidDash == std::string::npos || instance.compare(0, pidDash, HostName()) != 0 ||
        pidDash != HostName().size()) {
        return false;
    }
    const std::string pidText = instance.substr(pidDash + 1, startDash - pidDash - 1);
    // At most nine digits keep the value within a 32-bit pid_t and keep stol from throwing; an
    // empty or non-numeric part means the folder was not named by this scheme.
    if (pidText.empty() || pidText.size() > 9 ||
        pidText.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(pidText));
    // Signal 0 delivers nothing and only tests for the process. Only ESRCH proves it gone: EPERM
    // means that it runs under another user. A pid that has been reused counts as alive, which
    // merely leaves the decision to the lease time.
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// IsLapsed only compares this value for equality with an earlier one, never with the local time,
// so the clock that stamped the file does not matter.
std::int64_t ModifiedNs(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The names in the folder that fd holds, without "." and "..".
std::vector<std::string> ListFolder(int fd) {
    std::vector<std::string> names;
    // Opening "." afresh gives the listing its own read position and a descriptor that closedir
    // may close, while the caller's fd stays usable. A folder that cannot be opened yields an
    // empty list, the same as an empty folder.
    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// Removes the folders below name in fd that hold nothing, then name itself
// when it is empty; leaves anything else.
void RemoveEmptyTree(int fd, const std::string& name, int depth = 0) {
    // This open fails for a regular file and for a symbolic link, so the recursion ends there and
    // leaves them in place.
    CFd below(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!below.IsOpen()) {
        return;
    }
    // Children go first so that a folder holding only empty folders is empty by the time it is
    // removed itself. AT_REMOVEDIR fails on a folder that still holds something, and that failure
    // is what protects remaining files.
    if (depth < kMaxDepth) {
        for (const std::string& inner : ListFolder(below.Get())) {
            RemoveEmptyTree(below.Get(), inner, depth + 1);
        }
    }
    (void)CFileIo::Current().UnlinkAt(fd, name.c_str(), AT_REMOVEDIR);
}

// The path below the folder fd holds of the one file in it (the first found,
// never through a symbolic link to a folder); empty when it holds none.
std::string FindFile(int fd, int depth = 0) {
    for (const std::string& name : ListFolder(fd)) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // Anything but a folder counts as the file, a symbolic link included. For an entry holding
        // "a/b.pdf" the call finds the folder "a", recurses, gets "b.pdf" and returns "a/b.pdf".
        if (!S_ISDIR(st.st_mode)) {
            return name;
        }
        if (depth >= kMaxDepth) {
            continue;
        }
        CFd below(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (below.IsOpen()) {
            const std::string inner = FindFile(below.Get(), depth + 1);
            if (!inner.empty()) {
                return JoinPath(name, inner);
            }
        }
    }
    return {};
}

// Whether folder/relativeName below root names anything (a missing folder
// holds nothing); FALSE with the reason in *pReason when the folder cannot
// be looked into (it is a symbolic link now, say).
bool LookBelow(const std::string& root, const std::string& relativeName, bool* pExists,
               std::string* pReason) {
    const CFolderAndName parts = SplitFolderAndName(relativeName);
    CFd folder(OpenFolderBelow(root, parts.folder, false, pReason));
    if (!folder.IsOpen()) {
        *pExists = false;
        // Only a folder that does not exist proves that the name is free. Other errors return
        // FALSE, so that Reserve stops instead of choosing a name blindly.
        return errno == ENOENT;
    }
    struct stat st {};
    // The link itself is examined, not its target, so a dangling symbolic link also counts as a
    // taken name.
    if (::fstatat(folder.Get(), parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        *pExists = true;
        return true;
    }
    *pExists = false;
    if (errno == ENOENT) {
        return true;
    }
    *pReason = SystemErrorText(errno) + ": " + JoinPath(root, relativeName);
    return false;
}

// A folder that cannot be looked into counts as holding the name; for the done folder this means
// recovery does not try to move a source there.
bool ExistsBelow(const std::string& root, const std::string& relativeName) {
    bool exists = false;
    std::string reason;
    return !LookBelow(root, relativeName, &exists, &reason) || exists;
}

// Renames fromName in fromFd to toName in toFd, never over a file there
// (a link and an unlink where the file system cannot rename so).
int MoveNoReplace(int fromFd, const std::string& fromName, int toFd, const std::string& toName) {
    CFileIo& io = CFileIo::Current();
    int rc = io.RenameAt(fromFd, fromName.c_str(), toFd, toName.c_str(), RENAME_NOREPLACE);
    // EINVAL is how a file system refuses the RENAME_NOREPLACE flag. A hard link gives the same
    // guarantee, since it fails with EEXIST when the target name is taken.
    if (rc != 0 && errno == EINVAL) {
        rc = io.LinkAt(fromFd, fromName.c_str(), toFd, toName.c_str(), 0);
        if (rc == 0 && io.UnlinkAt(fromFd, fromName.c_str(), 0) != 0) {
            // Someone else moved the file meanwhile: the link is not ours to keep.
            const int error = errno;
            (void)io.UnlinkAt(toFd, toName.c_str(), 0);
            // The cleanup unlink may overwrite errno, and the callers choose their message and
            // their next step by the errno of the move.
            errno = error;
            return -1;
        }
    }
    return rc;
}

}  // namespace

std::string ClaimReservationKey(const std::string& relativeName) {
    // FNV-1a, 64 bits: the same on every machine and build.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : relativeName) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    // The result has 17 characters, "n" and 16 zero-padded digits, which RecoverEntry relies on to
    // recognise a reservation. The name "a" gives "naf63dc4c8601ec8c".
    char text[24];
    std::snprintf(text, sizeof text, "n%016llx", static_cast<unsigned long long>(hash));
    return text;
}

CClaim MakeClaim(const std::string& relativePath, std::string entry) {
    CFolderAndName parts = SplitFolderAndName(relativePath);
    return {relativePath, std::move(parts.folder), std::move(parts.name), std::move(entry), {}};
}

CWatchClaims::~CWatchClaims() {
    // Destruction moves files still claimed back to the source folder, so it needs the same
    // condition as Close: no file may be in work.
    Close();
}

std::string CWatchClaims::InstancePath() const {
    return JoinPath(JoinPath(m_source, kClaimsFolderName), m_instance);
}

std::string CWatchClaims::EntryPath(const CClaim& claim) const {
    return JoinPath(InstancePath(), claim.entry);
}

HRESULT CWatchClaims::Open(const std::string& sourceDir, std::chrono::milliseconds lease,
                           std::string* pReason) {
    // Reopening first returns the claims held under the previous folder, while m_source and the
    // descriptors still refer to it.
    Close();
    m_source = sourceDir;
    m_lease = lease;
    m_bootId = ReadBootId();
    m_seen.clear();
    m_claimsFd.Reset(OpenFolderBelow(sourceDir, kClaimsFolderName, true, pReason));
    if (!m_claimsFd.IsOpen()) {
        return StatusOf(errno);
    }
    return MakeInstance(pReason);
}

HRESULT CWatchClaims::MakeInstance(std::string* pReason) {
    CFileIo& io = CFileIo::Current();
    // After a lost lease the old descriptors are still open here. They are released first, so that
    // a failure below does not leave the object using the abandoned folder.
    m_instanceFd.Reset();
    m_leaseFd.Reset();
    for (int attempt = 0;; ++attempt) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // The start is in microseconds: 1700000000 s and 123456789 ns give 1700000000123456.
        // Adding the attempt number makes each retry differ even if the clock has not advanced.
        const long long start =
            static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000 + attempt;
        m_instance = HostName() + "-" + std::to_string(::getpid()) + "-" + std::to_string(start);
        if (io.MakeFolderAt(m_claimsFd.Get(), m_instance.c_str(), 0777) == 0) {
            break;
        }
        // Only a name collision is worth another try; any other error would repeat, and the count
        // keeps persistent collisions from looping forever.
        if (errno != EEXIST || attempt > 100) {
            const int error = errno;
            *pReason = Text("无法创建认领目录 ") + InstancePath() + ": " + SystemErrorText(error);
            return StatusOf(error);
        }
    }
    m_instanceFd.Reset(io.OpenAt(m_claimsFd.Get(), m_instance.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat st {};
    if (!m_instanceFd.IsOpen() || ::fstat(m_instanceFd.Get(), &st) != 0) {
        const int error = errno;
        *pReason = Text("无法打开认领目录 ") + InstancePath() + ": " + SystemErrorText(error);
        return StatusOf(error);
    }
    // Refresh compares this inode with what the name leads to later, which tells this folder from
    // another made under the same name.
    m_instanceInode = st.st_ino;
    // The lease is locked before it has its name, so no one ever sees it unlocked.
    CAtomicFile lease(m_instanceFd.Get(), kLeaseName);
    CFileFault fault = lease.Create(0644);
    if (fault.Ok()) {
        // A file system without locks is accepted here, and other instances then judge this lease
        // by its time alone. EWOULDBLOCK means someone else holds the lock; m_leaseFd then stays
        // closed and the check below fails the whole call.
        if (::flock(lease.Fd(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
            // A flock belongs to the open file description, which a duplicated descriptor shares.
            // The lock therefore lasts as long as m_leaseFd and does not depend on the descriptor
            // held by the CAtomicFile.
            m_leaseFd.Reset(::fcntl(lease.Fd(), F_DUPFD_CLOEXEC, 0));
        }
        // The boot line stands between two newlines because IsLapsed searches for "\nboot=<id>\n";
        // changing the order or the line ends would make that match fail.
        const std::string text = "host=" + HostName() + "\nboot=" + m_bootId +
                                 "\npid=" + std::to_string(::getpid()) + "\n";
        fault = lease.Write(text.data(), text.size());
    }
    if (fault.Ok()) {
        fault = lease.Commit(EFilePlacement::NewName);
    }
    if (!fault.Ok() || !m_leaseFd.IsOpen() || ::fstat(m_leaseFd.Get(), &st) != 0) {
        const int error = fault.Ok() ? errno : fault.error;
        *pReason = Text("无法创建租约文件 ") + JoinPath(InstancePath(), kLeaseName) + ": " +
                   SystemErrorText(error);
        m_leaseFd.Reset();
        (void)io.UnlinkAt(m_claimsFd.Get(), m_instance.c_str(), AT_REMOVEDIR);
        m_instanceFd.Reset();
        return StatusOf(error);
    }
    m_leaseInode = st.st_ino;
    m_refreshed = Clock::now();
    return S_OK;
}

void CWatchClaims::Close() {
    if (!m_instanceFd.IsOpen()) {
        m_claimsFd.Reset();
        return;
    }
    CFileIo& io = CFileIo::Current();
    for (const std::string& entry : ListFolder(m_instanceFd.Get())) {
        if (entry == kLeaseName) {
            continue;
        }
        CFd entryFd(::openat(m_instanceFd.Get(), entry.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const std::string relativePath = entryFd.IsOpen() ? FindFile(entryFd.Get()) : std::string();
        if (!relativePath.empty()) {
            std::string reason;
            (void)Return(MakeClaim(relativePath, entry), &reason);
        } else {
            RemoveEmptyTree(m_instanceFd.Get(), entry);
        }
    }
    if (ListFolder(m_instanceFd.Get()) == std::vector<std::string>{kLeaseName}) {
        (void)io.UnlinkAt(m_instanceFd.Get(), kLeaseName, 0);
        (void)io.UnlinkAt(m_claimsFd.Get(), m_instance.c_str(), AT_REMOVEDIR);
        // Gone with the last instance; another's keeps it.
        (void)io.UnlinkAt(-1, JoinPath(m_source, kClaimsFolderName).c_str(), AT_REMOVEDIR);
    }
    m_leaseFd.Reset();
    m_instanceFd.Reset();
    m_claimsFd.Reset();
}

bool CWatchClaims::Refresh() {
    if (!m_instanceFd.IsOpen()) {
        return true;
    }
    const Clock::time_point now = Clock::now();
    // With the default lease of 60000 ms the file is touched at most every 15 s, so several
    // refreshes may fail or come late before an observer sees a full interval without change.
    if (now - m_refreshed < m_lease / 4) {
        return true;
    }
    // The time is taken before the check, so a lost lease or a failing file system is also looked
    // at only once per quarter.
    m_refreshed = now;
    struct stat folder {};
    struct stat lease {};
    // Both the folder and the lease are looked up by name again, because the open descriptors
    // would keep working after another instance had removed them.
    if (::fstatat(m_claimsFd.Get(), m_instance.c_str(), &folder, AT_SYMLINK_NOFOLLOW) == 0 &&
        folder.st_ino == m_instanceInode &&
        ::fstatat(m_instanceFd.Get(), kLeaseName, &lease, AT_SYMLINK_NOFOLLOW) == 0 &&
        lease.st_ino == m_leaseInode) {
        (void)::futimens(m_leaseFd.Get(), nullptr);
        return true;
    }
    // FALSE is returned whether or not the new folder could be made; the reason for a failure is
    // not passed on.
    std::string reason;
    (void)MakeInstance(&reason);
    return false;
}

HRESULT CWatchClaims::Claim(const std::string& relativePath, CClaim* pClaim, CFd* pFolder,
                            bool* pGone, std::string* pReason, CWatchWords* pWords) {
    *pGone = false;
    CFileIo& io = CFileIo::Current();
    CClaim claim = MakeClaim(relativePath, {});
    const CClaim& parts = claim;
    CFd from(OpenFolderBelow(m_source, parts.folder, false, pReason));
    if (!from.IsOpen()) {
        *pGone = errno == ENOENT;
        return StatusOf(errno);
    }
    claim.entry = "t" + std::to_string(m_nextEntry++);
    const std::string& entry = claim.entry;
    if (io.MakeFolderAt(m_instanceFd.Get(), entry.c_str(), 0777) != 0) {
        const int error = errno;
        *pReason = Text("无法创建认领目录 ") + JoinPath(InstancePath(), entry) + ": " +
                   SystemErrorText(error);
        return StatusOf(error);
    }
    CFd to(OpenFolderBelow(JoinPath(InstancePath(), entry), parts.folder, true, pReason));
    if (!to.IsOpen()) {
        const int error = errno;
        RemoveEmptyTree(m_instanceFd.Get(), entry);
        return StatusOf(error);
    }
    // The entry is new and empty, so a plain rename replaces nothing; of
    // several instances renaming one file, one succeeds.
    if (io.RenameAt(from.Get(), parts.name.c_str(), to.Get(), parts.name.c_str(), 0) != 0) {
        const int error = errno;
        struct stat st {};
        // A rename repeated by a network file system's client can report
        // ENOENT after it took place.
        if (!(error == ENOENT &&
              ::fstatat(to.Get(), parts.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)) {
            RemoveEmptyTree(m_instanceFd.Get(), entry);
            *pGone = error == ENOENT;
            SayWords(pReason, pWords, WatchNote::CannotClaim, {SystemErrorText(error)});
            return StatusOf(error);
        }
    }
    *pClaim = std::move(claim);
    *pFolder = std::move(to);
    return S_OK;
}

bool CWatchClaims::IsReservedElsewhere(const std::string& key) const {
    for (const std::string& instance : ListFolder(m_claimsFd.Get())) {
        if (instance == m_instance) {
            continue;
        }
        std::string path = instance;
        path += '/';
        path += key;
        if (::faccessat(m_claimsFd.Get(), path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            return true;
        }
    }
    return false;
}

HRESULT CWatchClaims::Reserve(CClaim* pClaim, const std::string& outputDir,
                              const std::string& doneDir, std::string* pReason,
                              CWatchWords* pWords) {
    CFileIo& io = CFileIo::Current();
    const CClaim& parts = *pClaim;
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        const std::string name = CandidateName(parts.name, number);
        const std::string relativeName = JoinPath(parts.folder, name);
        const std::string key = ClaimReservationKey(relativeName);
        if (key != pClaim->entry) {
            // Reserved first, then checked: of two instances that want one
            // name at once, at least the later sees the other's reservation.
            if (io.RenameAt(m_instanceFd.Get(), pClaim->entry.c_str(), m_instanceFd.Get(),
                            key.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno == EEXIST) {
                    continue;  // another file of this instance has it
                }
                if (errno != EINVAL ||
                    ::faccessat(m_instanceFd.Get(), key.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0 ||
                    io.RenameAt(m_instanceFd.Get(), pClaim->entry.c_str(), m_instanceFd.Get(),
                                key.c_str(), 0) != 0) {
                    const int error = errno;
                    SayWords(pReason, pWords, WatchNote::CannotReserveName,
                             {SystemErrorText(error)});
                    return StatusOf(error);
                }
            }
            pClaim->entry = key;
        } else if (!pClaim->reservedName.empty()) {
            continue;  // the name a placement found taken
        }
        bool inOutput = false;
        bool inDone = false;
        if (!LookBelow(outputDir, relativeName, &inOutput, pReason) ||
            !LookBelow(doneDir, relativeName, &inDone, pReason)) {
            return E_FAIL;  // a name cannot be chosen without seeing both folders
        }
        if (inOutput || inDone || IsReservedElsewhere(key)) {
            continue;
        }
        pClaim->reservedName = name;
        return S_OK;
    }
    SayWords(pReason, pWords, WatchNote::NoFreeOutputName,
             {JoinPath(outputDir, pClaim->relativePath)});
    return E_FAIL;
}

bool CWatchClaims::Return(const CClaim& claim, std::string* pReason) {
    const CClaim& parts = claim;
    CFd to(OpenFolderBelow(m_source, parts.folder, true, pReason));
    CFd from(OpenFolderBelow(EntryPath(claim), parts.folder, false, pReason));
    if (!to.IsOpen() || !from.IsOpen()) {
        return false;
    }
    if (MoveNoReplace(from.Get(), parts.name, to.Get(), parts.name) != 0) {
        const int error = errno;
        *pReason = error == EEXIST ? Text("源目录中已有同名文件")
                                   : Text("无法移回源目录：") + SystemErrorText(error);
        return false;
    }
    Drop(claim);
    return true;
}

void CWatchClaims::Drop(const CClaim& claim) {
    // Only empty folders are removed, so dropping a claim whose file is still there does not
    // delete the file.
    RemoveEmptyTree(m_instanceFd.Get(), claim.entry);
}

bool CWatchClaims::IsLapsed(const std::string& instance, int instanceFd, CFd* pLock) {
    // Opened for writing where allowed: a network file system's lock that
    // stands in for flock is exclusive only on a descriptor open for writing.
    CFd lease(::openat(instanceFd, kLeaseName, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    int openError = 0;
    if (!lease.IsOpen()) {
        const int fd = ::openat(instanceFd, kLeaseName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        openError = fd < 0 ? errno : 0;
        lease.Reset(fd);
    }
    struct stat st {};
    bool judgeByTime = true;
    if (lease.IsOpen()) {
        if (::flock(lease.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                // A held lock is proof of life, so an observation started earlier is forgotten and
                // the time would have to run in full again.
                m_seen.erase(instance);
                return false;  // its instance lives
            }
            // No locks here (some network file systems): the time alone tells.
        } else {
            // The 512 bytes hold the host line, at most 255 characters of name, and the boot line
            // after it. A failed read leaves the text empty, which means judging by time.
            std::string text(512, '\0');
            const ssize_t n = ::pread(lease.Get(), text.data(), text.size(), 0);
            text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
            // On this running kernel a free lock means no process holds it.
            judgeByTime =
                m_bootId.empty() || text.find("\nboot=" + m_bootId + "\n") == std::string::npos;
        }
        if (::fstat(lease.Get(), &st) != 0) {
            return false;
        }
    } else if (openError == ENOENT && IsDeadInstanceOfThisHost(instance)) {
        // Killed before its lease was placed: it claimed nothing yet.
        m_seen.erase(instance);
        return true;
    } else if (::fstat(instanceFd, &st) != 0) {
        return false;
    }
    if (judgeByTime) {
        const Clock::time_point now = Clock::now();
        // With a 60 s lease, the first look only records the time stamp. A look 40 s later with
        // the same stamp still returns FALSE, one after 60 s or more goes on to recovery, and a
        // changed stamp restarts the count.
        const auto [it, inserted] = m_seen.try_emplace(instance, CSeenLease{ModifiedNs(st), now});
        if (inserted || it->second.modifiedNs != ModifiedNs(st)) {
            it->second = {ModifiedNs(st), now};
            return false;
        }
        if (now - it->second.since < m_lease) {
            return false;
        }
    }
    // The observation is dropped, so an instance that cannot be emptied now is timed anew where
    // time decides. The lock goes to the caller, which holds it throughout the recovery to keep
    // other lock-aware instances out.
    m_seen.erase(instance);
    *pLock = std::move(lease);
    return true;
}

std::vector<CClaimRecovery> CWatchClaims::RecoverLapsed(const std::string& outputDir,
                                                        const std::string& doneDir) {
    std::vector<CClaimRecovery> recovered;
    if (!m_claimsFd.IsOpen()) {
        return recovered;
    }
    CFileIo& io = CFileIo::Current();
    const std::vector<std::string> instances = ListFolder(m_claimsFd.Get());
    // Observations of instances whose folders are gone are removed, so the map does not grow with
    // every instance that ever ran.
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        it = std::find(instances.begin(), instances.end(), it->first) == instances.end()
                 ? m_seen.erase(it)
                 : std::next(it);
    }
    for (const std::string& instance : instances) {
        if (instance == m_instance) {
            continue;
        }
        CFd instanceFd(io.OpenAt(m_claimsFd.Get(), instance.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
        // Declared per instance, so the lock is released at the end of each pass, after the
        // entries have been handled and the folder removed.
        CFd lock;
        if (!instanceFd.IsOpen() || !IsLapsed(instance, instanceFd.Get(), &lock)) {
            continue;
        }
        for (const std::string& entry : ListFolder(instanceFd.Get())) {
            if (entry != kLeaseName) {
                RecoverEntry(instanceFd.Get(), instance, entry, outputDir, doneDir, &recovered);
            }
        }
        // An entry that could not be recovered keeps the folder and its lease in place, so a later
        // call can try again.
        const std::vector<std::string> left = ListFolder(instanceFd.Get());
        if (left.empty() || left == std::vector<std::string>{kLeaseName}) {
            (void)io.UnlinkAt(instanceFd.Get(), kLeaseName, 0);
            (void)io.UnlinkAt(m_claimsFd.Get(), instance.c_str(), AT_REMOVEDIR);
        }
    }
    return recovered;
}

namespace {

// The name that the reservation entry named entry reserved for the file
// named as in parts (its folder and its own name); empty when entry is no
// reservation of it.
std::string ReservedNameOf(const std::string& entry, const CFolderAndName& parts) {
    if (entry.size() != 17 || entry[0] != 'n') {
        return {};
    }
    for (int number = 0; number < kMaxNumberedNames; ++number) {
        const std::string name = CandidateName(parts.name, number);
        if (ClaimReservationKey(JoinPath(parts.folder, name)) == entry) {
            return name;
        }
    }
    return {};
}

// Moves the file claimed at relativePath below entryPath back to where it
// was below sourceDir, never over a file there. FALSE when there is nothing
// to report (another instance recovered it first); else TRUE with the
// destination, or with the problem when it stays claimed.
bool ReturnClaimed(const std::string& sourceDir, const std::string& entryPath,
                   const std::string& relativePath, const CFolderAndName& parts,
                   CClaimRecovery& recovery) {
    std::string reason;
    CFd to(OpenFolderBelow(sourceDir, parts.folder, true, &reason));
    CFd from(OpenFolderBelow(entryPath, parts.folder, false, &reason));
    if (!to.IsOpen() || !from.IsOpen()) {
        return false;
    }
    if (MoveNoReplace(from.Get(), parts.name, to.Get(), parts.name) != 0) {
        if (errno == ENOENT) {
            return false;  // another instance recovered it first
        }
        recovery.problem = errno == EEXIST ? Text("源目录中已有同名文件")
                                           : Text("无法移回源目录：") + SystemErrorText(errno);
        recovery.destination = JoinPath(entryPath, relativePath);
        return true;
    }
    recovery.destination = JoinPath(sourceDir, relativePath);
    return true;
}

}  // namespace

void CWatchClaims::RecoverEntry(int instanceFd, const std::string& instance,
                                const std::string& entry, const std::string& outputDir,
                                const std::string& doneDir, std::vector<CClaimRecovery>* pDone) {
    CFd entryFd(
        ::openat(instanceFd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!entryFd.IsOpen()) {
        return;
    }
    const std::string relativePath = FindFile(entryFd.Get());
    if (relativePath.empty()) {
        RemoveEmptyTree(instanceFd, entry);
        return;
    }
    const CFolderAndName parts = SplitFolderAndName(relativePath);
    const std::string entryPath =
        JoinPath(JoinPath(JoinPath(m_source, kClaimsFolderName), instance), entry);
    CClaimRecovery recovery;
    recovery.relativePath = relativePath;
    recovery.instance = instance;
    // A reserved name in the output folder but not in the done folder: the
    // instance ended after placing the copy and before moving the source.
    const std::string reserved = ReservedNameOf(entry, parts);
    if (!reserved.empty() && ExistsBelow(outputDir, JoinPath(parts.folder, reserved)) &&
        !ExistsBelow(doneDir, JoinPath(parts.folder, reserved))) {
        CSourceFile source;
        bool gone = false;
        std::string reason;
        if (FAILED(source.Open(entryPath, relativePath, &reason, &gone))) {
            return;  // another instance recovers it meanwhile
        }
        std::string donePath;
        if (SUCCEEDED(source.MoveTo(doneDir, parts.folder, reserved, &donePath, &reason))) {
            recovery.finished = true;
            recovery.destination = donePath;
            pDone->push_back(recovery);
            RemoveEmptyTree(instanceFd, entry);
        }
        return;
    }
    if (!ReturnClaimed(m_source, entryPath, relativePath, parts, recovery)) {
        return;
    }
    pDone->push_back(recovery);
    if (recovery.problem.empty()) {
        RemoveEmptyTree(instanceFd, entry);
    }
}
