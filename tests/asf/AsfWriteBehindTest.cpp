// The write-behind sink and the file sink's early writeback: every byte
// arrives in order whatever the sizes of the writes; the sink's first
// failure comes back and nothing more is written after it; an object
// dropped without Finish stops at once; and early writeback keeps every
// byte on a disk file, on tmpfs and through a pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "asf/AsfWriteBehind.h"
#include "tests/asf/AsfTestSupport.h"

namespace {

// Byte i of every stream the tests write.
std::uint8_t PatternByte(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 131) ^ (i >> 13));
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = PatternByte(i);
    }
    return bytes;
}

// Writes `bytes` to sink in pieces of the sizes given, over and over.
CAsfStatus WriteInPieces(IAsfWriteSink& sink, const std::vector<std::uint8_t>& bytes,
                         const std::vector<std::size_t>& pieces) {
    std::size_t done = 0;
    for (std::size_t i = 0; done < bytes.size(); ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - done);
        PRAVOLY_RETURN_IF_FAILED(sink.Write(bytes.data() + done, n));
        done += n;
    }
    return {};
}

// A sink that records its calls and fails the call numbered failAt (from
// 0) with WriteFailed, and any later call with DiskFull.
class CFailingSink : public IAsfWriteSink {
public:
    explicit CFailingSink(std::size_t failAt) : m_failAt(failAt) {}
    CAsfStatus Write(const std::uint8_t* data, std::size_t size) override {
        const std::size_t call = m_calls++;
        if (call == m_failAt) {
            return CAsfStatus{EAsfCode::WriteFailed, "first failure"};
        }
        if (call > m_failAt) {
            return CAsfStatus{EAsfCode::DiskFull, "later failure"};
        }
        m_bytes.insert(m_bytes.end(), data, data + size);
        return {};
    }
    std::atomic<std::size_t> m_calls{0};
    std::vector<std::uint8_t> m_bytes;

private:
    std::size_t m_failAt;
};

// A sink whose first write waits until the test opens the gate.
class CGatedSink : public IAsfWriteSink {
public:
    CAsfStatus Write(const std::uint8_t* data, std::size_t size) override {
        m_entered = true;
        while (!m_open) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_writes++;
        return {};
    }
    std::atomic<bool> m_entered{false};
    std::atomic<bool> m_open{false};
    std::atomic<int> m_writes{0};
};

constexpr std::size_t kBlock = 4096;
constexpr std::size_t kBlocks = 3;

}  // namespace

TEST(AsfWriteBehind, BytesArriveInOrderWhateverTheWriteSizes) {
    const std::vector<std::vector<std::size_t>> patterns = {
        {1},                                 // byte by byte
        {kBlock},                            // exactly a block
        {kBlock - 1, kBlock + 1},            // across block ends
        {3 * kBlock + 7, 5, 0, 2 * kBlock},  // larger than the ring, and empty writes
    };
    const std::vector<std::uint8_t> bytes = Pattern(20 * kBlock + 123);
    for (const auto& pieces : patterns) {
        SCOPED_TRACE(pieces.front());
        CAsfMemorySink memory;
        CAsfWriteBehind sink(memory, kBlock, kBlocks);
        ASSERT_TRUE(sink.IsThreaded());
        ASSERT_TRUE(WriteInPieces(sink, bytes, pieces).Ok());
        ASSERT_TRUE(sink.Finish().Ok());
        EXPECT_EQ(memory.Data(), bytes);
        EXPECT_TRUE(sink.Finish().Ok()) << "a second Finish changes nothing";
        const std::uint8_t more = 0;
        EXPECT_EQ(sink.Write(&more, 1).m_code, EAsfCode::InvalidArgument);
        EXPECT_EQ(memory.Data().size(), bytes.size());
    }
}

// The first failure wins: it comes back from a later Write (or at the
// latest from Finish) with its own code and message, and the sink is not
// called again. What came before it was written in full and in order.
TEST(AsfWriteBehind, TheSinksFirstFailureComesBackAndNothingMoreIsWritten) {
    const std::vector<std::uint8_t> bytes = Pattern(40 * kBlock);
    for (std::size_t failAt : {std::size_t{0}, std::size_t{5}, std::size_t{39}}) {
        SCOPED_TRACE(failAt);
        CFailingSink failing(failAt);
        CAsfWriteBehind sink(failing, kBlock, kBlocks);
        CAsfStatus status = WriteInPieces(sink, bytes, {kBlock / 2});
        if (status.Ok()) {
            status = sink.Finish();
        }
        EXPECT_EQ(status.m_code, EAsfCode::WriteFailed) << status.m_detail;
        EXPECT_EQ(status.m_detail, "first failure");
        EXPECT_EQ(sink.Finish().m_detail, "first failure");
        EXPECT_EQ(failing.m_calls.load(), failAt + 1);
        EXPECT_EQ(failing.m_bytes,
                  std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + failAt * kBlock));
    }

    // A full disk keeps its code through the thread.
    CFullDiskSink full(10 * kBlock + 5);
    CAsfWriteBehind sink(full, kBlock, kBlocks);
    CAsfStatus status = WriteInPieces(sink, bytes, {kBlock});
    if (status.Ok()) {
        status = sink.Finish();
    }
    EXPECT_EQ(status.m_code, EAsfCode::DiskFull) << status.m_detail;
}

// Dropped without Finish (a cancelled or failed rewrite): the write in
// progress ends, the blocks still queued are not written, and the thread
// is gone when the destructor returns.
TEST(AsfWriteBehind, DroppedWithoutFinishWritesNoMore) {
    CGatedSink gated;
    std::thread opener;
    {
        CAsfWriteBehind sink(gated, kBlock, kBlocks);
        const std::vector<std::uint8_t> bytes = Pattern(kBlocks * kBlock);
        ASSERT_TRUE(WriteInPieces(sink, bytes, {kBlock}).Ok());
        while (!gated.m_entered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The gate opens while the destructor waits for the thread.
        opener = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            gated.m_open = true;
        });
    }
    opener.join();
    EXPECT_EQ(gated.m_writes.load(), 1);
}

// Early writeback on real descriptors: enough bytes that pages on disk are
// dropped from the cache several times over, on the test folder's file
// system and on tmpfs (whose pages are never clean, so nothing may be
// dropped), and through a pipe, which has no offsets to push.
TEST(AsfFdSink, EarlyWritebackKeepsEveryByte) {
    const std::uint64_t total =
        CAsfFdSink::kWritebackChunk * (CAsfFdSink::kWritebackChunksInFlight + 2) + 12345;
    const std::vector<std::uint8_t> piece = Pattern(1 << 20);
    auto writeAll = [&](int fd) {
        CAsfFdSink sink(fd, EAsfWriteback::Early);
        for (std::uint64_t done = 0; done < total;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - done));
            ASSERT_TRUE(sink.Write(piece.data(), n).Ok());
            done += n;
        }
    };
    auto expectAll = [&](int fd) {
        std::vector<std::uint8_t> got(piece.size());
        std::uint64_t done = 0;
        for (;;) {
            const ssize_t n = ::read(fd, got.data(), got.size());
            ASSERT_GE(n, 0);
            if (n == 0) {
                break;
            }
            // Compared against the piece it came from, in up to two parts.
            for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
                const std::size_t from = static_cast<std::size_t>(done % piece.size());
                const std::size_t k =
                    std::min(static_cast<std::size_t>(n) - at, piece.size() - from);
                ASSERT_EQ(std::memcmp(got.data() + at, piece.data() + from, k), 0)
                    << "bytes from " << done;
                at += k;
                done += k;
            }
        }
        EXPECT_EQ(done, total);
    };

    std::vector<std::string> files = {ProcessTempFolder() + "/early-writeback"};
    if (::access("/dev/shm", W_OK) == 0) {
        files.push_back("/dev/shm/pravoly-early-writeback-" + std::to_string(::getpid()));
    }
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        writeAll(out);
        ::close(out);
        const int in = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(in, 0);
        expectAll(in);
        ::close(in);
        ::unlink(path.c_str());
    }

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::thread reader([&] {
        expectAll(pipeFds[0]);
        ::close(pipeFds[0]);
    });
    writeAll(pipeFds[1]);
    ::close(pipeFds[1]);
    reader.join();
}

// A cancel ends the wait for a slow disk: the first Write that would wait
// (at the latest once one chunk more than those allowed in flight is
// written) fails with Cancelled instead.
TEST(AsfFdSink, ACancelEndsTheWaitForTheDisk) {
    const std::string path = ProcessTempFolder() + "/early-writeback-cancelled";
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    const std::atomic<bool> cancel{true};
    CAsfFdSink sink(out, EAsfWriteback::Early, &cancel);
    const std::vector<std::uint8_t> piece = Pattern(1 << 20);
    const std::uint64_t firstWait =
        CAsfFdSink::kWritebackChunk * (CAsfFdSink::kWritebackChunksInFlight + 1);
    std::uint64_t written = 0;
    CAsfStatus status;
    while (status.Ok() && written <= firstWait) {
        status = sink.Write(piece.data(), piece.size());
        written += piece.size();
    }
    ::close(out);
    ::unlink(path.c_str());
    EXPECT_EQ(status.m_code, EAsfCode::Cancelled) << status.m_detail;
    EXPECT_LE(written, firstWait)
        << "the first wait comes once a chunk is in flight beyond those allowed";
}
