#include "AsfIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {
std::string ErrorText(int error) {
    return std::strerror(error);
}
}  // namespace

CAsfFdSource::CAsfFdSource(int fd) : m_fd(fd) {
    // A hint only: the kernel may read ahead more eagerly.
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

CAsfStatus CAsfFdSource::GetSize(std::uint64_t& size) {
    struct stat info;
    if (fstat(m_fd, &info) != 0) {
        return CAsfStatus(EAsfCode::ReadFailed,
                          "the input's size could not be read: " + ErrorText(errno), "input");
    }
    if (!S_ISREG(info.st_mode)) {
        return CAsfStatus(EAsfCode::ReadFailed, "the input is not a regular file", "input");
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
            return CAsfStatus(EAsfCode::ReadFailed,
                              "the input could not be read: " + ErrorText(errno), "input");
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
            if (error == ENOSPC || error == EDQUOT) {
                return CAsfStatus(EAsfCode::DiskFull,
                                  "the output could not be written: " + ErrorText(error), "output");
            }
            return CAsfStatus(EAsfCode::WriteFailed,
                              "the output could not be written: " + ErrorText(error), "output");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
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
