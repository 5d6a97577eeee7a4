#pragma once
// CAsfRewriter: streams an ASF file once, from a read source to a write
// sink, and writes a copy that keeps every object in order and byte for
// byte except where the header edit says (objects added or removed, the
// encrypted-content flag, File Size, the Header Object's size and count)
// and except each payload's media-object bytes, which a handler may change
// in place without changing their number. Packets therefore keep their size
// and place, and the Simple Index, Index and every other object after the
// Data Object are copied unchanged, as are trailing bytes.
//
// Where the packets end:
//  - A Data Object whose size covers its packets holds exactly those.
//  - In a broadcast (File Properties flag bit 0) whose Data Object has size
//    0 or 50, the size does not cover the packets: they run, one fixed-size
//    packet after another, until fewer bytes than a packet remain or the
//    next 16 bytes are the identifier of a top-level object (Header, Data,
//    Simple Index, Index, Media Object Index, Timecode Index) and do not
//    parse as a packet. Each of them must parse as a packet. The bytes left
//    over are the file's end (an end chunk, say) unless they begin with a
//    packet header that parses: then the file is cut inside that packet
//    (Truncated).
//
// What follows the packets:
//  - Not a broadcast: up to File Size, whole objects only; a known or
//    unknown object cut by the end of the file is Truncated, naming it, and
//    a file that ends before its File Size is Truncated. From File Size on,
//    the bytes are trailing bytes and are carried as they are.
//  - A broadcast (File Size is not valid there): top-level index objects
//    must be whole (Truncated otherwise, naming them); another Header or
//    Data Object is refused (joined files); other objects whose size fits
//    are carried; from the first thing that is not an object (too short,
//    a size below 24 or past the end) the bytes are trailing bytes.
//
// Memory stays bounded whatever the input size: the header (at most
// CAsfHeader::kMaxHeaderSize, held once) and one block of whole packets are
// held at a time; each block costs one large read and one large write.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "asf/AsfHeader.h"
#include "asf/AsfIo.h"
#include "asf/AsfPacketParser.h"
#include "asf/AsfStatus.h"

// How a rewrite runs.
struct CAsfRewriteOptions {
    CAsfHeaderEdit m_headerEdit;
    // Fail with AlreadyProtected, before anything is written, when the
    // input carries a protection object or an encrypted-content flag.
    bool m_refuseProtected = false;
    // Bytes read and written at a time (rounded down to whole packets, at
    // least one packet).
    std::size_t m_blockSize = 1u << 20;
    // Called after each block with the input bytes done and the input size.
    std::function<void(std::uint64_t done, std::uint64_t total)> m_progress;
    // Checked between blocks, and while the header is read, parsed and
    // edited; when it reads true the rewrite stops with Cancelled.
    const std::atomic<bool>* m_cancel = nullptr;
};

// What a rewrite found and did.
struct CAsfRewriteReport {
    std::uint64_t m_inputSize = 0;
    std::uint64_t m_outputSize = 0;  // bytes written (or that would be, without a sink)
    std::uint32_t m_packetSize = 0;
    std::uint64_t m_packetCount = 0;
    std::uint64_t m_payloadCount = 0;      // payloads and sub-payloads handled
    std::uint64_t m_dataObjectOffset = 0;  // in the input
    bool m_openDataObject = false;         // a broadcast whose Data Object size does not count
    std::uint64_t m_trailingBytes = 0;     // carried as they are after the last object
    CAsfProtectionState m_inputProtection;
    CAsfHeaderEditReport m_header;  // m_originalFileSize is the input's File Size
};

class CAsfRewriter {
public:
    explicit CAsfRewriter(CAsfRewriteOptions options = {});
    ~CAsfRewriter();

    // Reads the input from its start and writes the edited copy to sink
    // (nullptr: read and check only), presenting every payload to handler
    // (nullptr: payloads unchanged). Fails with NotAsf, Truncated, Corrupt,
    // Unsupported, AlreadyProtected, ReadFailed, WriteFailed, DiskFull,
    // Cancelled or the handler's own failure; after a failure the sink
    // holds an incomplete copy that the caller discards.
    CAsfStatus Run(IAsfReadSource& source, IAsfWriteSink* sink, IAsfPayloadHandler* handler);

    // What the last Run found and did (filled as far as it got).
    const CAsfRewriteReport& Report() const noexcept { return m_report; }

    // The input's header as the last Run parsed it.
    const CAsfHeader& Header() const noexcept { return m_header; }

    // Reads only the Header Object from the source's start, checking it
    // against the input size, and parses it. When cancel reads true the read
    // stops with Cancelled.
    static CAsfStatus ReadHeader(IAsfReadSource& source, CAsfHeader& header,
                                 const std::atomic<bool>* cancel = nullptr);

private:
    CAsfStatus ReadExact(std::uint8_t* buffer, std::size_t size);
    CAsfStatus ReadHeaderObject();
    CAsfStatus CheckFileProperties() const;
    CAsfStatus ReadDataObjectHead(std::uint8_t* head);
    CAsfStatus Emit(const std::uint8_t* data, std::size_t size);
    CAsfStatus BetweenBlocks();
    CAsfStatus CheckCancel() const;
    CAsfStatus CopyPackets(IAsfPayloadHandler* handler);
    CAsfStatus CopyTail();
    CAsfStatus CheckStreamEnd();
    std::uint64_t TailPosition() const noexcept;
    CAsfStatus TailNeed(std::size_t n);
    CAsfStatus TailPass(std::uint64_t n);

    CAsfRewriteOptions m_options;
    CAsfRewriteReport m_report;
    CAsfHeader m_header;
    IAsfReadSource* m_source = nullptr;
    IAsfWriteSink* m_sink = nullptr;
    std::uint64_t m_inputPos = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_packetLimit = 0;  // packets the Data Object holds, or at most holds when open
    // The header of the last whole packet of an open Data Object, to tell a
    // packet cut short from bytes that only happen to parse as a header.
    bool m_haveLastPacket = false;
    CAsfPacketInfo m_lastPacket;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_bufferSize = 0;
    // After the packets, m_buffer[0, m_tailFill) holds bytes read and not yet
    // written; the walk over them has reached m_tailCursor.
    std::size_t m_tailFill = 0;
    std::size_t m_tailCursor = 0;
};
