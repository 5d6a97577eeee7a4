#pragma once
// CFaultyFileIo: the real file-system calls, except those a test chose to
// fail. A test names a kind of call, which call of that kind fails (the
// first, the fifth...), whether only that one or every later one too, and
// the errno it gives; a fault test can then run an operation once for every
// N until it succeeds and check after each that nothing was lost. Reads and
// writes can also fail once a number of bytes went through, or move
// less than they are asked, as a pipe or a full disk would.
//
// Give it to one writer (CAtomicFile, the settings store's SetIo) or to the
// whole process (CFileIo::SetCurrent). Every member may be called from any
// thread.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <mutex>

#include "platform/fs/FileIo.h"

// The kinds of call a fault can be put on.
enum class EIoCall {
    Open,        // Open or OpenAt of an existing file
    OpenFolder,  // Open or OpenAt of a folder (O_DIRECTORY)
    Create,      // Open or OpenAt that makes a file (O_CREAT or O_TMPFILE)
    Read,
    Write,
    SyncFile,    // Sync of a regular file
    SyncFolder,  // Sync of anything else (a folder's entries)
    Link,
    Rename,
    Unlink,
    MakeFolder,
};
inline constexpr std::size_t kIoCallKinds = static_cast<std::size_t>(EIoCall::MakeFolder) + 1;

// How long a fault lasts once its call came.
enum class EFaultSpan {
    Once,        // only that call fails; later ones work again
    FromThenOn,  // that call and every later one of its kind fail
};

class CFaultyFileIo : public CFileIo {
public:
    // The nth call of the kind from now on (1: the next one) fails with
    // error, for span. Replaces what was planned for that kind.
    void Fail(EIoCall call, int error, unsigned nth = 1, EFaultSpan span = EFaultSpan::FromThenOn);
    // Reads (or writes) move bytes more bytes, the call that reaches the
    // count shortened to it; then every read (write) fails with error.
    void FailAfterBytes(EIoCall call, std::size_t bytes, int error);
    // No fault planned any more; the counts stay.
    void Heal();

    // Each read and write moves at most most bytes (0: as asked).
    void LimitTransfers(std::size_t most);
    // Each write moves half of what it is asked, and one byte more.
    void HalveWrites();
    // Unnamed files (O_TMPFILE) are refused with EOPNOTSUPP, as on a file
    // system without them. A refused call counts as no Create.
    void RefuseUnnamedFiles();

    // From now on only reads, writes and flushes of a regular file larger
    // than bytes count and can fail (a large copy, not the small files
    // beside it); the calls on other descriptors pass untouched.
    void OnlyFilesLargerThan(std::size_t bytes);

    // The calls of the kind made so far, failed ones included.
    [[nodiscard]] unsigned Calls(EIoCall call) const;
    // The calls failed on purpose so far.
    [[nodiscard]] unsigned Faults() const;

    int Open(const char* path, int flags, mode_t mode) override;
    int OpenAt(int folderFd, const char* name, int flags, mode_t mode) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    ssize_t Write(int fd, const void* buffer, size_t size) override;
    int Sync(int fd) override;
    int LinkAt(int fromFolderFd, const char* from, int toFolderFd, const char* to,
               int flags) override;
    int RenameAt(int fromFolderFd, const char* from, int toFolderFd, const char* to,
                 unsigned flags) override;
    int UnlinkAt(int folderFd, const char* name, int flags) override;
    int MakeFolderAt(int folderFd, const char* name, mode_t mode) override;

private:
    // What is planned for one kind of call.
    struct CPlan {
        bool m_armed = false;
        int m_error = 0;
        unsigned m_failAt = 0;  // the call count at which the fault starts
        EFaultSpan m_span = EFaultSpan::FromThenOn;
        bool m_byBytes = false;    // fails once m_budget bytes went through
        std::size_t m_budget = 0;  // bytes still to move before that
    };

    // Counts a call of the kind; true (errno set) when it is to fail.
    bool Fails(EIoCall call);
    // For a read or write of size bytes: counts it, and gives what it may
    // move; 0 with errno set when it is to fail.
    std::size_t Allowed(EIoCall call, std::size_t size, bool halve);
    // The kind an open with these flags is.
    static EIoCall OpenKind(int flags);
    bool Refused(int flags);
    // Whether a call on fd is one that counts (OnlyFilesLargerThan).
    bool Counts(int fd) const;
    // Takes moved bytes off a byte budget.
    void Moved(EIoCall call, ssize_t moved);

    mutable std::mutex m_mutex;
    std::array<CPlan, kIoCallKinds> m_plans{};
    std::array<unsigned, kIoCallKinds> m_calls{};
    unsigned m_faults = 0;
    std::size_t m_mostPerTransfer = 0;
    bool m_halveWrites = false;
    bool m_refuseUnnamed = false;
    bool m_onlyLargeFiles = false;
    std::size_t m_largerThan = 0;
};
