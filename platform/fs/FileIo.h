#pragma once
// CFileIo: the file-system calls the kit makes, behind one seam. Each call
// behaves as the system call of the same name: -1 with errno set on failure.
// Everything that writes a file (the settings store, the protected copies,
// the watch mode's copies into the done folder) makes its calls through
// one, so a fault test can make any create, write, flush, link or rename
// fail, in one object (the settings store's SetIo) or in the whole process
// (SetCurrent).

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

class CFileIo {
public:
    virtual ~CFileIo() = default;

    // open(2) and openat(2).
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual int OpenAt(int folderFd, const char* name, int flags, mode_t mode);
    // read(2), write(2) and fsync(2).
    virtual ssize_t Read(int fd, void* buffer, size_t size);
    virtual ssize_t Write(int fd, const void* buffer, size_t size);
    virtual int Sync(int fd);
    // linkat(2), renameat2(2) (flags 0: renameat(2)) and unlinkat(2).
    virtual int LinkAt(int fromFolderFd, const char* from, int toFolderFd, const char* to,
                       int flags);
    virtual int RenameAt(int fromFolderFd, const char* from, int toFolderFd, const char* to,
                         unsigned flags);
    virtual int UnlinkAt(int folderFd, const char* name, int flags);
    // mkdirat(2).
    virtual int MakeFolderAt(int folderFd, const char* name, mode_t mode);
    // Whether an existing file may be written by this process; the
    // super-user counts as allowed only where some write bit is set.
    virtual bool IsWritable(const char* path);

    // The one instance that makes the real calls.
    static CFileIo& System();
    // The instance the process's writers use: System() unless a test set
    // another.
    static CFileIo& Current();
    // Makes io the process's instance (nullptr: System() again). For tests;
    // set it while no writer runs.
    static void SetCurrent(CFileIo* io);
};
