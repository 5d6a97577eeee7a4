#pragma once
// Where a rewrite reads from and writes to: two small interfaces, with
// implementations over POSIX file descriptors (large reads and writes, no
// buffering of their own) and over memory. Tests put fault-injecting ones
// in their place.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "asf/AsfStatus.h"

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

// When a file sink's bytes go to the disk.
enum class EAsfWriteback {
    // The kernel's delayed writeback: the caller's fsync writes most of the
    // file.
    Deferred,
    // Writeback of every few MiB starts as soon as they are written, and
    // pages already on disk leave the page cache: the disk writes while the
    // input is still read, the final fsync is short, and a large copy does
    // not crowd out other files' pages.
    Early,
};

// Writes to an open file descriptor at its current position; does not own
// it. Opening, fsync and rename are the caller's. With early writeback a
// failure of the disk to take the bytes (EIO, ENOSPC) is reported by the
// Write that finds it; a descriptor that cannot do early writeback (a pipe,
// some file systems) is written as with deferred writeback. A slow disk
// makes Write wait; when the cancel flag reads true, the wait ends and the
// Write fails with Cancelled.
class CAsfFdSink : public IAsfWriteSink {
public:
    // Bytes whose writeback is started at a time.
    static constexpr std::uint64_t kWritebackChunk = 16u << 20;
    // Chunks whose writeback may be in flight before a Write waits for the
    // oldest to reach the disk.
    static constexpr std::uint64_t kWritebackChunksInFlight = 2;
    // Bytes waited for at a time, the cancel flag checked between.
    static constexpr std::uint64_t kWaitStep = 2u << 20;

    explicit CAsfFdSink(int fd, EAsfWriteback writeback = EAsfWriteback::Deferred,
                        const std::atomic<bool>* cancel = nullptr);

    CAsfStatus Write(const std::uint8_t* data, std::size_t size) override;

private:
    CAsfStatus PushToDisk();
    CAsfStatus WritebackFailure(int error);

    int m_fd;
    bool m_early = false;
    const std::atomic<bool>* m_cancel;
    std::uint64_t m_pos = 0;      // the descriptor's offset after the last write
    std::uint64_t m_started = 0;  // writeback has been started for bytes before this
    std::uint64_t m_settled = 0;  // bytes before this are on disk and out of the cache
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
