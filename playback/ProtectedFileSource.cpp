#include "playback/ProtectedFileSource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/com/ComError.h"
#include "rights/Restoring.h"
#include "rights/RightsErrors.h"

namespace {

// The original, laid out as decrypt writes it:
//
//   [0, header)              the restored Header Object, held in memory
//   [header, packets)        the Data Object's 50-byte head, as it is
//   [packets, packets end)   the data packets, decrypted block by block
//   [packets end, size)      what follows the packets, as it is
//
// Past the header, byte o of the original is byte o - header + input header
// of the protected file: the restore changes only the Header Object.
class CProtectedFileSource : public IMediaSource {
public:
    // Packets decrypted at a time, about this many bytes of them.
    static constexpr std::size_t kBlockBytes = 256u << 10;
    // Blocks kept, the least recently read given up first: sequential reads
    // decrypt each packet once, and a decoder's small seeks back and forth
    // land in blocks already decrypted.
    static constexpr std::size_t kCachedBlocks = 4;

    explicit CProtectedFileSource(CProtectedFileIndex index)
        : m_index(std::move(index)),
          m_handler(m_index.m_key, m_index.m_facts.nonce),
          m_packetsPerBlock(std::max<std::size_t>(1, kBlockBytes / m_index.m_packetSize)) {}

    std::uint64_t Size() const override { return m_index.m_outputSize; }

    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        m_failure.clear();
        const std::uint64_t total = m_index.m_outputSize;
        if (offset >= total || size == 0) {
            return 0;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(
            {size, total - offset,
             static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())}));
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::uint64_t header = m_index.m_restoredHeader.size();
        const std::uint64_t packets = m_index.OutputPacketsAt();
        const std::uint64_t packetsEnd =
            packets + m_index.m_packetCount * std::uint64_t{m_index.m_packetSize};
        std::size_t done = 0;
        while (done < n) {
            const std::uint64_t pos = offset + done;
            const std::size_t want = n - done;
            std::size_t step = 0;
            if (pos < header) {
                step = static_cast<std::size_t>(std::min<std::uint64_t>(want, header - pos));
                std::memcpy(out + done, m_index.m_restoredHeader.data() + pos, step);
            } else if (pos >= packets && pos < packetsEnd) {
                step = CopyFromPackets(pos - packets, out + done, want);
            } else {
                const std::uint64_t end = pos < packets ? packets : total;
                step = static_cast<std::size_t>(std::min<std::uint64_t>(want, end - pos));
                const HRESULT hr = ReadProtectedBytes(
                    m_index, pos - header + m_index.m_inputHeaderSize, out + done, step);
                if (FAILED(hr)) {
                    m_failure = MakeErrorMessage(hr);
                    step = 0;
                }
            }
            if (step == 0) {
                break;
            }
            done += step;
        }
        if (done > 0) {
            // The bytes before a failure are right; the next read, from
            // where this one stopped, reports it.
            m_failure.clear();
            return static_cast<std::int64_t>(done);
        }
        return -1;
    }

    std::string Failure() const override { return m_failure; }

private:
    struct CBlock {
        std::uint64_t m_first = std::numeric_limits<std::uint64_t>::max();
        std::size_t m_whole = 0;  // packets read and decrypted from m_first on
        std::uint64_t m_lastUse = 0;
        std::vector<std::uint8_t> m_bytes;
    };

    // Copies up to size bytes from byte `at` of the packets; 0 with
    // m_failure set when the packet there cannot be read.
    std::size_t CopyFromPackets(std::uint64_t at, std::uint8_t* out, std::size_t size) {
        const std::uint64_t packetSize = m_index.m_packetSize;
        const std::uint64_t packet = at / packetSize;
        const CBlock* block = BlockFor(packet);
        if (block == nullptr) {
            return 0;
        }
        const std::uint64_t from = at - block->m_first * packetSize;
        const std::uint64_t held = std::uint64_t{block->m_whole} * packetSize;
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, held - from));
        std::memcpy(out, block->m_bytes.data() + from, step);
        return step;
    }

    // The cached block holding packet, decrypted now when none holds it;
    // nullptr with m_failure set when it cannot be read.
    const CBlock* BlockFor(std::uint64_t packet) {
        const std::uint64_t first = packet - packet % m_packetsPerBlock;
        CBlock* slot = &m_blocks[0];
        for (CBlock& block : m_blocks) {
            if (block.m_first == first) {
                slot = &block;
                if (packet < block.m_first + block.m_whole) {
                    block.m_lastUse = ++m_clock;
                    return &block;
                }
                break;
            }
            if (block.m_lastUse < slot->m_lastUse) {
                slot = &block;
            }
        }
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(m_packetsPerBlock, m_index.m_packetCount - first));
        slot->m_bytes.resize(count * std::size_t{m_index.m_packetSize});
        slot->m_first = first;
        slot->m_lastUse = ++m_clock;
        const HRESULT hr = ReadRestoredPackets(m_index, m_handler, first, count,
                                               slot->m_bytes.data(), slot->m_whole);
        if (packet < first + slot->m_whole) {
            // A failure further on is for the read that gets there.
            static_cast<void>(TakeRightsDetail(hr));
            return slot;
        }
        m_failure = MakeErrorMessage(FAILED(hr) ? hr : E_FAIL);
        return nullptr;
    }

    CProtectedFileIndex m_index;
    CPayloadCryptHandler m_handler;
    std::size_t m_packetsPerBlock;
    std::array<CBlock, kCachedBlocks> m_blocks;
    std::uint64_t m_clock = 0;
    std::string m_failure;
};

// The source over index, or the failure of making it.
CStatus SourceOf(HRESULT indexed, CProtectedFileIndex index,
                 std::unique_ptr<IMediaSource>& source) {
    source.reset();
    if (FAILED(indexed)) {
        return Fail(MakeErrorMessage(indexed));
    }
    source = std::make_unique<CProtectedFileSource>(std::move(index));
    return {};
}

CStatus Open(const std::string& path, const CKeySeed* seed, const CContentKey& key,
             const CPublicKey& publisherKey, std::unique_ptr<IMediaSource>& source) {
    CProtectedFileIndex index;
    const HRESULT indexed = IndexProtectedFile(path, seed, key, publisherKey, index);
    return SourceOf(indexed, std::move(index), source);
}

}  // namespace

CStatus OpenProtectedFile(const std::string& path, const CContentKey& key,
                          std::unique_ptr<IMediaSource>& source) {
    return Open(path, nullptr, key, CPublicKey(), source);
}

CStatus OpenProtectedFile(const std::string& path, const CContentKey& key,
                          const CPublicKey& publisherKey, std::unique_ptr<IMediaSource>& source) {
    return Open(path, nullptr, key, publisherKey, source);
}

CStatus OpenProtectedFileWithSeed(const std::string& path, const CKeySeed& seed,
                                  const CPublicKey& publisherKey,
                                  std::unique_ptr<IMediaSource>& source) {
    return Open(path, &seed, CContentKey(), publisherKey, source);
}

CStatus OpenProtectedSource(CMediaFile file, const CContentKey& key, const CPublicKey& publisherKey,
                            std::unique_ptr<IMediaSource>& source) {
    source.reset();
    if (!file.m_headerRead) {
        return Fail(file.m_headerFailure);
    }
    if (!file.m_protectionChecked.Ok()) {
        return file.m_protectionChecked;
    }
    CProtectedFileIndex index;
    const HRESULT indexed =
        IndexOpenedProtectedFile(std::move(file.m_fd), file.m_opened, file.m_path, file.m_header,
                                 file.m_protection, key, publisherKey, index);
    return SourceOf(indexed, std::move(index), source);
}
