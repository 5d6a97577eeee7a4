#pragma once
// Where a rewrite reads from and writes to: two small interfaces, with
// implementations over POSIX file descriptors (large reads and writes, no
// buffering of their own) and over memory. Tests put fault-injecting ones
// in their place.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AsfStatus.h"

// A sequential input of known size.
class IAsfReadSource {
public:
    virtual ~IAsfReadSource() = default;

    // The input's total size in bytes.
    virtual CAsfStatus GetSize(std::uint64_t& size) = 0;

    // Reads up to capacity bytes at the current position into buffer; got
    // is 0 only at the end of the input.
    virtual CAsfStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) = 0;
};

// A sequential output.
class IAsfWriteSink {
public:
    virtual ~IAsfWriteSink() = default;

    // Writes all size bytes, or fails (DiskFull when the file system is full).
    virtual CAsfStatus Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Reads an open file descriptor from its current position; does not own it.
// Its size is the file's size from fstat.
class CAsfFdSource : public IAsfReadSource {
public:
    explicit CAsfFdSource(int fd);

    CAsfStatus GetSize(std::uint64_t& size) override;
    CAsfStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override;

private:
    int m_fd;
};

// Writes to an open file descriptor at its current position; does not own
// it. Opening, fsync and rename are the caller's.
class CAsfFdSink : public IAsfWriteSink {
public:
    explicit CAsfFdSink(int fd) : m_fd(fd) {}

    CAsfStatus Write(const std::uint8_t* data, std::size_t size) override;

private:
    int m_fd;
};

// Reads bytes held in memory (not copied; they must outlive the source).
class CAsfMemorySource : public IAsfReadSource {
public:
    CAsfMemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit CAsfMemorySource(const std::vector<std::uint8_t>& data)
        : CAsfMemorySource(data.data(), data.size()) {}

    CAsfStatus GetSize(std::uint64_t& size) override;
    CAsfStatus Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Appends everything written to a vector in memory.
class CAsfMemorySink : public IAsfWriteSink {
public:
    CAsfStatus Write(const std::uint8_t* data, std::size_t size) override;

    const std::vector<std::uint8_t>& Data() const noexcept { return m_data; }
    std::vector<std::uint8_t>& Data() noexcept { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
};
