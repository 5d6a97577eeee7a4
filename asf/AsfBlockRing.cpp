/*
 * Coordinates both sides of the ring with one mutex, one condition variable and two counters that
 * only grow. Published minus released is the number of blocks in use, and a counter modulo the
 * block count picks the slot. Every counter or state change happens under the mutex and then wakes
 * all waiters, which recheck their own condition.
 */
#include "asf/AsfBlockRing.h"

#include <new>

bool CAsfBlockRing::Allocate(std::size_t blockSize, std::size_t blockCount) {
    m_memory.reset(blockSize > 0 && blockCount > 0 ? new (std::nothrow)
                                                         std::uint8_t[blockSize * blockCount]
                                                   : nullptr);
    if (!m_memory) {
        m_blocks.clear();
        m_blockSize = 0;
        return false;
    }
    m_blockSize = blockSize;
    m_blocks.assign(blockCount, CBlock());
    for (std::size_t i = 0; i < blockCount; ++i) {
        // Each block points into m_memory, which owns the bytes.
        m_blocks[i].m_data = m_memory.get() + i * blockSize;
    }
    return true;
}

CAsfBlockRing::CBlock* CAsfBlockRing::WaitForFree() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // With 4 blocks, 6 published and 2 released, 6 - 2 = 4 means full; one more release frees slot
    // 6 % 4 = 2.
    m_changed.wait(lock, [&] { return m_closed || m_published - m_released < m_blocks.size(); });
    if (m_closed) {
        return nullptr;
    }
    CBlock& block = At(m_published);
    block.m_size = 0;
    return &block;
}

void CAsfBlockRing::Publish() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_published;
    }
    m_changed.notify_all();
}

CAsfBlockRing::CBlock* CAsfBlockRing::WaitForPublished() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closed || m_released < m_published; });
    // Closing takes precedence: blocks published but not yet taken are no longer handed out.
    return m_closed ? nullptr : &At(m_released);
}

void CAsfBlockRing::Release() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_released;
    }
    m_changed.notify_all();
}

bool CAsfBlockRing::WaitUntilDrained() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closed || m_released == m_published; });
    return !m_closed;
}

void CAsfBlockRing::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

void CAsfBlockRing::Fail(const CAsfStatus& failure) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Later failures are often consequences of the first, so they do not replace it.
        if (m_failure.Ok()) {
            m_failure = failure;
        }
        m_closed = true;
    }
    m_changed.notify_all();
}

CAsfStatus CAsfBlockRing::Failure() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}
