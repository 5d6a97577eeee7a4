#pragma once
// CAsfWriteBehind: a write sink that gathers its bytes into a few blocks and
// writes them to another sink on a thread of its own, so the output is
// written (and pushed to the disk) while the next bytes are read and worked
// on. Write only copies into the next free block; it waits while every block
// is still to be written.
//
// A failure of the sink on that thread is kept, the first one wins, and
// from then on every Write and Finish returns it; nothing more reaches the
// sink. Finish writes what is left and tells whether everything was
// written. Destroying the object without Finish drops what has not been
// written yet and stops the thread (a write in progress is finished first),
// which is what a cancelled or failed rewrite wants. Where no thread or
// ring can be had, writes go to the sink directly.

#include <cstddef>
#include <cstdint>
#include <thread>

#include "asf/AsfBlockRing.h"
#include "asf/AsfIo.h"

class CAsfWriteBehind final : public IAsfWriteSink {
public:
    static constexpr std::size_t kDefaultBlockSize = 1u << 20;
    static constexpr std::size_t kDefaultBlockCount = 4;

    // Starts the thread that writes to sink, which must not be written
    // otherwise while this object lives.
    explicit CAsfWriteBehind(IAsfWriteSink& sink, std::size_t blockSize = kDefaultBlockSize,
                             std::size_t blockCount = kDefaultBlockCount);
    ~CAsfWriteBehind() override;
    CAsfWriteBehind(const CAsfWriteBehind&) = delete;
    CAsfWriteBehind& operator=(const CAsfWriteBehind&) = delete;

    // Queues the bytes; fails with the sink's first failure once there is
    // one (it may stem from bytes of an earlier call).
    CAsfStatus Write(const std::uint8_t* data, std::size_t size) override;

    // Writes everything queued and waits for it: Ok when the sink took
    // every byte, else its first failure. Later Writes fail.
    CAsfStatus Finish();

    // Whether a thread writes behind (false: writes go to the sink directly).
    bool IsThreaded() const noexcept { return m_thread.joinable(); }

private:
    void WriteLoop();
    CAsfStatus StoppedStatus() const;

    IAsfWriteSink& m_sink;
    CAsfBlockRing m_ring;
    std::thread m_thread;
    CAsfBlockRing::CBlock* m_current = nullptr;  // the block being filled
    bool m_finished = false;
};
