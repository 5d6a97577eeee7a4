/*
 * Passes file-system calls on to the system calls, with results and errno left as they come, and
 * keeps the process-wide choice of the object that receives them. Code that asks Current() gets
 * the object last given to SetCurrent, or the System() one while none is set. Short or interrupted
 * reads and writes are not retried here, so callers have to deal with them.
 */
#include "platform/fs/FileIo.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

namespace {

// Only the address is kept, so an object set here must outlive its use.
std::atomic<CFileIo*> g_current{nullptr};

}  // namespace

int CFileIo::Open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int CFileIo::OpenAt(int folderFd, const char* name, int flags, mode_t mode) {
    return ::openat(folderFd, name, flags, mode);
}

ssize_t CFileIo::Read(int fd, void* buffer, size_t size) {
    return ::read(fd, buffer, size);
}

ssize_t CFileIo::Write(int fd, const void* buffer, size_t size) {
    return ::write(fd, buffer, size);
}

int CFileIo::Sync(int fd) {
    return ::fsync(fd);
}

int CFileIo::LinkAt(int fromFolderFd, const char* from, int toFolderFd, const char* to, int flags) {
    return ::linkat(fromFolderFd, from, toFolderFd, to, flags);
}

int CFileIo::RenameAt(int fromFolderFd, const char* from, int toFolderFd, const char* to,
                      unsigned flags) {
    // A plain rename replaces an existing target; a flag such as RENAME_NOREPLACE needs renameat2,
    // which fails with EINVAL where the file system lacks it.
    return flags == 0 ? ::renameat(fromFolderFd, from, toFolderFd, to)
                      : ::renameat2(fromFolderFd, from, toFolderFd, to, flags);
}

int CFileIo::UnlinkAt(int folderFd, const char* name, int flags) {
    return ::unlinkat(folderFd, name, flags);
}

int CFileIo::MakeFolderAt(int folderFd, const char* name, mode_t mode) {
    return ::mkdirat(folderFd, name, mode);
}

bool CFileIo::IsWritable(const char* path) {
    // AT_EACCESS tests the effective IDs, the ones a later open is judged by, rather than the real
    // ones.
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
        return false;
    }
    // The super-user passes every permission check; a file without any write
    // bit was still meant to stay as it is.
    struct stat status;
    // For the super-user, mode 0444 gives 0444 & 0222 = 0 and so false, while 0644 leaves 0200 and
    // gives true.
    return ::geteuid() != 0 || (::stat(path, &status) == 0 && (status.st_mode & 0222) != 0);
}

CFileIo& CFileIo::System() {
    static CFileIo s_system;
    return s_system;
}

CFileIo& CFileIo::Current() {
    CFileIo* io = g_current.load();
    return io != nullptr ? *io : System();
}

void CFileIo::SetCurrent(CFileIo* io) {
    g_current.store(io);
}
