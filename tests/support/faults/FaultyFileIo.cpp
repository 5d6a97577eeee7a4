/*
 * Sits in front of the real file calls and makes chosen ones fail or move fewer bytes. Each
 * override finds the kind of its call, counts it, and either returns -1 with errno set or passes
 * it on to CFileIo. Reads and writes go through Counts, Allowed and Moved, which apply the size
 * filter, the shortening and the byte budget; the other calls need just Fails, with Refused ahead
 * of it for opens. Plans, counts and switches share one mutex, which is not held during the real
 * call.
 */
#include "tests/support/faults/FaultyFileIo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace {

std::size_t Index(EIoCall call) {
    return static_cast<std::size_t>(call);
}

}  // namespace

void CFaultyFileIo::Fail(EIoCall call, int error, unsigned nth, EFaultSpan span) {
    std::lock_guard<std::mutex> lock(m_mutex);
    CPlan& plan = m_plans[Index(call)];
    plan = CPlan{};
    plan.m_armed = true;
    plan.m_error = error;
    // The position is turned into an absolute count. With 4 calls already made and nth 2, m_failAt
    // is 6: the fifth call passes and the sixth fails. An nth of 0 is taken as 1.
    plan.m_failAt = m_calls[Index(call)] + std::max(nth, 1u);
    plan.m_span = span;
}

void CFaultyFileIo::FailAfterBytes(EIoCall call, std::size_t bytes, int error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    CPlan& plan = m_plans[Index(call)];
    plan = CPlan{};
    plan.m_armed = true;
    plan.m_error = error;
    plan.m_byBytes = true;
    plan.m_budget = bytes;
}

void CFaultyFileIo::Heal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clears the plans alone: transfer limits, halved writes, the refusal of unnamed files and the
    // size filter stay in force.
    m_plans.fill(CPlan{});
}

void CFaultyFileIo::LimitTransfers(std::size_t most) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mostPerTransfer = most;
}

void CFaultyFileIo::HalveWrites() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_halveWrites = true;
}

void CFaultyFileIo::RefuseUnnamedFiles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseUnnamed = true;
}

void CFaultyFileIo::OnlyFilesLargerThan(std::size_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onlyLargeFiles = true;
    m_largerThan = bytes;
}

bool CFaultyFileIo::Counts(int fd) const {
    std::size_t largerThan = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_onlyLargeFiles) {
            return true;
        }
        largerThan = m_largerThan;
    }
    struct stat status {};
    // The size is looked up at every call, so a file being written starts to count once it has
    // grown past the limit. A descriptor fstat cannot examine does not count.
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
           static_cast<std::size_t>(status.st_size) > largerThan;
}

unsigned CFaultyFileIo::Calls(EIoCall call) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls[Index(call)];
}

unsigned CFaultyFileIo::Faults() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_faults;
}

bool CFaultyFileIo::Fails(EIoCall call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const unsigned count = ++m_calls[Index(call)];
    CPlan& plan = m_plans[Index(call)];
    // The call is counted before this test, so the counts go on with no plan armed. Byte plans are
    // left to Allowed, which knows the size of the transfer.
    if (!plan.m_armed || plan.m_byBytes || count < plan.m_failAt) {
        return false;
    }
    // A Once plan stays armed after it fired, but the count has moved past m_failAt and cannot
    // match it again.
    if (plan.m_span == EFaultSpan::Once && count > plan.m_failAt) {
        return false;
    }
    ++m_faults;
    errno = plan.m_error;
    return true;
}

std::size_t CFaultyFileIo::Allowed(EIoCall call, std::size_t size, bool halve) {
    // Fails locks the mutex itself, and std::mutex cannot be locked twice by one thread, so this
    // call has to come before the lock below.
    if (Fails(call)) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (halve && m_halveWrites && size > 0) {
        // The result is at least 1 and never more than was asked: 1 gives 1, 2 gives 2, 10 gives
        // 6. A write can therefore be shortened without ever turning into a zero-byte one.
        size = size / 2 + 1;
    }
    if (m_mostPerTransfer != 0) {
        size = std::min(size, m_mostPerTransfer);
    }
    const CPlan& plan = m_plans[Index(call)];
    if (plan.m_armed && plan.m_byBytes) {
        if (plan.m_budget == 0) {
            ++m_faults;
            errno = plan.m_error;
            return 0;
        }
        // The limits apply in turn and the smallest holds. A write of 10 is halved to 6, a
        // transfer limit of 4 makes it 4, and a budget of 3 leaves 3; once those 3 have moved, the
        // next write fails.
        size = std::min(size, plan.m_budget);
    }
    return size;
}

void CFaultyFileIo::Moved(EIoCall call, ssize_t moved) {
    std::lock_guard<std::mutex> lock(m_mutex);
    CPlan& plan = m_plans[Index(call)];
    if (plan.m_armed && plan.m_byBytes && moved > 0) {
        // Takes off what really moved, which can be less than was allowed. The min keeps the
        // unsigned budget from wrapping below zero.
        plan.m_budget -= std::min(plan.m_budget, static_cast<std::size_t>(moved));
    }
}

// Goes by the flags alone, so an open with O_CREAT is a Create even when the file is already
// there.
EIoCall CFaultyFileIo::OpenKind(int flags) {
    // O_TMPFILE carries the O_DIRECTORY bit: it is tested first.
    if ((flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0) {
        return EIoCall::Create;
    }
    return (flags & O_DIRECTORY) != 0 ? EIoCall::OpenFolder : EIoCall::Open;
}

bool CFaultyFileIo::Refused(int flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // O_TMPFILE consists of several bits and shares one with O_DIRECTORY, so all of them are
    // compared; testing for any bit would refuse ordinary folder opens too.
    if (m_refuseUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return true;
    }
    return false;
}

int CFaultyFileIo::Open(const char* path, int flags, mode_t mode) {
    // Refused has to come first: when it is true, || skips Fails and the call stays out of the
    // Create count.
    if (Refused(flags) || Fails(OpenKind(flags))) {
        return -1;
    }
    return CFileIo::Open(path, flags, mode);
}

int CFaultyFileIo::OpenAt(int folderFd, const char* name, int flags, mode_t mode) {
    if (Refused(flags) || Fails(OpenKind(flags))) {
        return -1;
    }
    return CFileIo::OpenAt(folderFd, name, flags, mode);
}

ssize_t CFaultyFileIo::Read(int fd, void* buffer, size_t size) {
    if (!Counts(fd)) {
        return CFileIo::Read(fd, buffer, size);
    }
    const std::size_t allowed = Allowed(EIoCall::Read, size, false);
    // An allowance of 0 means failure only when bytes were asked for; a request for 0 bytes goes
    // on to the real call.
    if (allowed == 0 && size != 0) {
        return -1;
    }
    const ssize_t got = CFileIo::Read(fd, buffer, allowed);
    Moved(EIoCall::Read, got);
    return got;
}

ssize_t CFaultyFileIo::Write(int fd, const void* buffer, size_t size) {
    if (!Counts(fd)) {
        return CFileIo::Write(fd, buffer, size);
    }
    const std::size_t allowed = Allowed(EIoCall::Write, size, true);
    if (allowed == 0 && size != 0) {
        return -1;
    }
    const ssize_t written = CFileIo::Write(fd, buffer, allowed);
    Moved(EIoCall::Write, written);
    return written;
}

int CFaultyFileIo::Sync(int fd) {
    if (!Counts(fd)) {
        return CFileIo::Sync(fd);
    }
    struct stat status {};
    // The kind depends on what the descriptor is. While OnlyFilesLargerThan is in force, folders
    // have already been passed on above, so a SyncFolder fault cannot fire.
    const bool file = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    return Fails(file ? EIoCall::SyncFile : EIoCall::SyncFolder) ? -1 : CFileIo::Sync(fd);
}

int CFaultyFileIo::LinkAt(int fromFolderFd, const char* from, int toFolderFd, const char* to,
                          int flags) {
    // A planned failure skips the real call, so the folders stay as they were. This and the
    // rename, unlink and folder calls below ignore the size filter.
    return Fails(EIoCall::Link) ? -1 : CFileIo::LinkAt(fromFolderFd, from, toFolderFd, to, flags);
}

int CFaultyFileIo::RenameAt(int fromFolderFd, const char* from, int toFolderFd, const char* to,
                            unsigned flags) {
    return Fails(EIoCall::Rename) ? -1
                                  : CFileIo::RenameAt(fromFolderFd, from, toFolderFd, to, flags);
}

int CFaultyFileIo::UnlinkAt(int folderFd, const char* name, int flags) {
    return Fails(EIoCall::Unlink) ? -1 : CFileIo::UnlinkAt(folderFd, name, flags);
}

int CFaultyFileIo::MakeFolderAt(int folderFd, const char* name, mode_t mode) {
    return Fails(EIoCall::MakeFolder) ? -1 : CFileIo::MakeFolderAt(folderFd, name, mode);
}
