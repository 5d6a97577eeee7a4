#include "asf/AsfIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/text/Translate.h"

namespace {

// The status for output bytes the file system did not take; what is a
// message with the system's error text as {1}.
CAsfStatus WriteFailure(int error, const char* what) {
    return CAsfStatus{
        error == ENOSPC || error == EDQUOT ? EAsfCode::DiskFull : EAsfCode::WriteFailed,
        TrFormat(what, {SystemErrorText(error)})};
}
}  // namespace

CAsfFdSource::CAsfFdSource(int fd) : m_fd(fd) {
    // A hint only: the kernel may read ahead more eagerly.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

CAsfStatus CAsfFdSource::GetSize(std::uint64_t& size) {
    struct stat info;
    if (fstat(m_fd, &info) != 0) {
        return CAsfStatus{EAsfCode::ReadFailed, TrFormat("the input's size could not be read: {1}",
                                                         {SystemErrorText(errno)})};
    }
    if (!S_ISREG(info.st_mode)) {
        return CAsfStatus{EAsfCode::ReadFailed, Tr("the input is not a regular file")};
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return {};
}

CAsfStatus CAsfFdSource::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    for (;;) {
        const ssize_t n = read(m_fd, buffer, capacity);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return {};
        }
        if (errno != EINTR) {
            return CAsfStatus{EAsfCode::ReadFailed, TrFormat("the input could not be read: {1}",
                                                             {SystemErrorText(errno)})};
        }
    }
}

CAsfFdSink::CAsfFdSink(int fd, EAsfWriteback writeback, const std::atomic<bool>* cancel)
    : m_fd(fd), m_cancel(cancel) {
    if (writeback == EAsfWriteback::Early) {
        // Ranges are file offsets, so a descriptor without one (a pipe)
        // keeps the kernel's own writeback.
        const off_t pos = lseek(fd, 0, SEEK_CUR);
        if (pos >= 0) {
            m_early = true;
            m_pos = m_started = m_settled = static_cast<std::uint64_t>(pos);
        }
    }
}

CAsfStatus CAsfFdSink::Write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(m_fd, data, size);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            return WriteFailure(error, N_("the output could not be written: {1}"));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        m_pos += static_cast<std::uint64_t>(n);
    }
    return m_early ? PushToDisk() : CAsfStatus{};
}

CAsfStatus CAsfFdSink::PushToDisk() {
    if (m_pos - m_started < kWritebackChunk) {
        return {};
    }
    // Starting writeback does not wait for it; the wait below is for a
    // range written a few chunks earlier, so the disk always has the chunks
    // between to work on.
    if (sync_file_range(m_fd, static_cast<off_t>(m_started), static_cast<off_t>(m_pos - m_started),
                        SYNC_FILE_RANGE_WRITE) != 0) {
        return WritebackFailure(errno);
    }
    m_started = m_pos;
    const std::uint64_t inFlight = kWritebackChunk * kWritebackChunksInFlight;
    if (m_started - m_settled <= inFlight) {
        return {};
    }
    const std::uint64_t upTo = m_started - inFlight;
    while (m_settled < upTo) {
        if (m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed)) {
            return CAsfStatus{EAsfCode::Cancelled,
                              TrFormat("cancelled while the output was written, after {1} bytes "
                                       "had reached the disk",
                                       {std::to_string(m_settled)})};
        }
        const std::uint64_t step = std::min(upTo - m_settled, kWaitStep);
        if (sync_file_range(m_fd, static_cast<off_t>(m_settled), static_cast<off_t>(step),
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
            return WritebackFailure(errno);
        }
        // Those pages are clean now; nobody reads them back.
        (void)posix_fadvise(m_fd, static_cast<off_t>(m_settled), static_cast<off_t>(step),
                            POSIX_FADV_DONTNEED);
        m_settled += step;
    }
    return {};
}

CAsfStatus CAsfFdSink::WritebackFailure(int error) {
    if (error == EIO || error == ENOSPC || error == EDQUOT || error == EBADF) {
        // The disk refused bytes already written; a later fsync would not
        // report it again.
        return WriteFailure(error, N_("the output could not be written to disk: {1}"));
    }
    if (error != EINTR) {
        // The descriptor or its file system cannot do it; the caller's
        // fsync writes the rest.
        m_early = false;
    }
    return {};
}

CAsfStatus CAsfMemorySource::GetSize(std::uint64_t& size) {
    size = m_size;
    return {};
}

CAsfStatus CAsfMemorySource::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    got = std::min(capacity, m_size - m_pos);
    if (got > 0) {
        std::memcpy(buffer, m_data + m_pos, got);
    }
    m_pos += got;
    return {};
}

CAsfStatus CAsfMemorySink::Write(const std::uint8_t* data, std::size_t size) {
    m_data.insert(m_data.end(), data, data + size);
    return {};
}
