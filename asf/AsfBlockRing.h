#pragma once
// CAsfBlockRing: a fixed ring of equal blocks handed from one producer
// thread to one consumer thread, in order and without copies. The producer
// fills the next free block and publishes it; the consumer takes the next
// published block and releases it, which frees it for the producer again.
// Either side waits while the ring is full or empty. Closing the ring wakes
// both; every wait after it returns nullptr, so neither side can be left
// blocked. The ring also keeps the first failure that either side records.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "asf/AsfStatus.h"

class CAsfBlockRing {
public:
    // One block: its bytes and how many of them are in use.
    struct CBlock {
        std::uint8_t* m_data = nullptr;
        std::size_t m_size = 0;
    };

    CAsfBlockRing() = default;
    CAsfBlockRing(const CAsfBlockRing&) = delete;
    CAsfBlockRing& operator=(const CAsfBlockRing&) = delete;

    // Allocates blockCount blocks of blockSize bytes; false (and an empty
    // ring) when the memory is not there.
    [[nodiscard]] bool Allocate(std::size_t blockSize, std::size_t blockCount);

    std::size_t BlockSize() const noexcept { return m_blockSize; }

    // Producer: the next free block, emptied (m_size 0), once the consumer
    // has released it; nullptr once the ring is closed.
    CBlock* WaitForFree();
    // Producer: hands the block from WaitForFree to the consumer.
    void Publish();

    // Consumer: the next published block; nullptr once the ring is closed.
    CBlock* WaitForPublished();
    // Consumer: gives the block from WaitForPublished back to the producer.
    void Release();

    // Waits until the consumer has released every published block, or the
    // ring is closed; true in the first case.
    bool WaitUntilDrained();

    // Wakes every wait; from now on the waits return nullptr (or false).
    void Close();

    // Keeps failure unless an earlier one was kept, and closes the ring.
    void Fail(const CAsfStatus& failure);
    // The first failure kept (Ok when none).
    CAsfStatus Failure() const;

private:
    CBlock& At(std::uint64_t index) { return m_blocks[index % m_blocks.size()]; }

    std::size_t m_blockSize = 0;
    std::unique_ptr<std::uint8_t[]> m_memory;
    std::vector<CBlock> m_blocks;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_published = 0;  // blocks published so far
    std::uint64_t m_released = 0;   // blocks released so far
    bool m_closed = false;
    CAsfStatus m_failure;
};
