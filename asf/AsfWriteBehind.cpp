#include "asf/AsfWriteBehind.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/text/Translate.h"

CAsfWriteBehind::CAsfWriteBehind(IAsfWriteSink& sink, std::size_t blockSize, std::size_t blockCount)
    : m_sink(sink) {
    if (!m_ring.Allocate(blockSize, blockCount)) {
        return;
    }
    try {
        m_thread = std::thread(&CAsfWriteBehind::WriteLoop, this);
    } catch (const std::system_error&) {
        // No thread to be had: every write goes to the sink itself.
    }
}

CAsfWriteBehind::~CAsfWriteBehind() {
    m_ring.Close();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CAsfWriteBehind::WriteLoop() {
    for (;;) {
        CAsfBlockRing::CBlock* block = m_ring.WaitForPublished();
        if (block == nullptr) {
            return;
        }
        const CAsfStatus status = m_sink.Write(block->m_data, block->m_size);
        if (!status.Ok()) {
            m_ring.Fail(status);
            return;
        }
        m_ring.Release();
    }
}

CAsfStatus CAsfWriteBehind::StoppedStatus() const {
    CAsfStatus failure = m_ring.Failure();
    if (!failure.Ok()) {
        return failure;
    }
    return CAsfStatus{EAsfCode::WriteFailed, Tr("the output's write-behind has stopped")};
}

CAsfStatus CAsfWriteBehind::Write(const std::uint8_t* data, std::size_t size) {
    if (m_finished) {
        return CAsfStatus{EAsfCode::InvalidArgument,
                          Tr("the output was written to after it had been finished")};
    }
    if (!m_thread.joinable()) {
        return m_sink.Write(data, size);
    }
    while (size > 0) {
        if (m_current == nullptr) {
            m_current = m_ring.WaitForFree();
            if (m_current == nullptr) {
                return StoppedStatus();
            }
        }
        const std::size_t n = std::min(size, m_ring.BlockSize() - m_current->m_size);
        std::memcpy(m_current->m_data + m_current->m_size, data, n);
        m_current->m_size += n;
        data += n;
        size -= n;
        if (m_current->m_size == m_ring.BlockSize()) {
            m_current = nullptr;
            m_ring.Publish();
        }
    }
    // A failure on the thread shows at the next call at the latest.
    return m_ring.Failure();
}

CAsfStatus CAsfWriteBehind::Finish() {
    if (m_finished) {
        return m_ring.Failure();
    }
    m_finished = true;
    if (!m_thread.joinable()) {
        return {};
    }
    if (m_current != nullptr && m_current->m_size > 0) {
        m_ring.Publish();
    }
    m_current = nullptr;
    const bool drained = m_ring.WaitUntilDrained();
    m_ring.Close();
    m_thread.join();
    if (!drained) {
        return StoppedStatus();
    }
    return m_ring.Failure();
}
