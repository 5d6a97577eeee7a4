#include "asf/AsfRewriter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "platform/text/Translate.h"

namespace {
constexpr std::size_t kObjectHead = 24;
constexpr std::size_t kHeaderHead = 30;
constexpr std::size_t kDataObjectHead = 50;
// Run clamps the requested block size to 64 KiB up to 256 MiB.
constexpr std::size_t kMinBlockSize = 64u << 10;
constexpr std::size_t kMaxBlockSize = 256u << 20;
// Keeps the buffer well above the largest request to TailNeed, which is the 37-byte packet header
// probe, even when the file and its packets are tiny.
constexpr std::size_t kMinBufferSize = 4096;
// Sets how often reading a large header looks at the cancel flag: once per MiB.
constexpr std::size_t kHeaderReadBlock = 1u << 20;
// Enough for any packet header: error correction (1 + 15), two flag bytes,
// three DWORD lengths, send time and duration, payload flags.
constexpr std::size_t kMaxPacketHeader = 16 + 2 + 12 + 6 + 1;

std::string Bytes(std::uint64_t n) {
    return n == 1 ? TrFormat("{1} byte", {std::to_string(n)})
                  : TrFormat("{1} bytes", {std::to_string(n)});
}

// The objects that may stand at the top level of a file after the Data
// Object (and the two that begin a file).
bool IsTopLevelObject(const CAsfGuid& guid) {
    return guid == AsfGuids::kSimpleIndex || guid == AsfGuids::kIndex ||
           guid == AsfGuids::kMediaObjectIndex || guid == AsfGuids::kTimecodeIndex ||
           guid == AsfGuids::kHeader || guid == AsfGuids::kData;
}

}  // namespace

CAsfRewriter::CAsfRewriter(CAsfRewriteOptions options) : m_options(std::move(options)) {}

CAsfRewriter::~CAsfRewriter() = default;

CAsfStatus CAsfRewriter::ReadHeader(IAsfReadSource& source, CAsfHeader& header,
                                    const std::atomic<bool>* cancel) {
    CAsfRewriter reader;
    reader.m_source = &source;
    reader.m_options.m_cancel = cancel;
    PRAVOLY_RETURN_IF_FAILED(source.GetSize(reader.m_report.m_inputSize));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadHeaderObject());
    header = std::move(reader.m_header);
    return {};
}

CAsfStatus CAsfRewriter::ReadExact(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        std::size_t got = 0;
        PRAVOLY_RETURN_IF_FAILED(m_source->Read(buffer + done, size - done, got));
        if (got == 0) {
            return CAsfStatus{EAsfCode::Truncated,
                              TrFormat("the input ended early, after {1} of {2}",
                                       {Bytes(m_inputPos + done), Bytes(m_report.m_inputSize)})};
        }
        done += got;
    }
    m_inputPos += size;
    return {};
}

CAsfStatus CAsfRewriter::ReadHeaderObject() {
    const std::uint64_t inputSize = m_report.m_inputSize;
    if (inputSize == 0) {
        return CAsfStatus{EAsfCode::NotAsf, Tr("the file is empty, so it is not an ASF file")};
    }
    std::uint8_t head[kHeaderHead];
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(inputSize, 30));
    PRAVOLY_RETURN_IF_FAILED(ReadExact(head, first));
    std::uint8_t guid[16];
    AsfGuids::kHeader.Write(guid);
    if (!std::equal(head, head + std::min<std::size_t>(first, 16), guid)) {
        return CAsfStatus{EAsfCode::NotAsf,
                          Tr("the file does not start with an ASF Header Object, so it is not an "
                             "ASF file")};
    }
    if (first < kHeaderHead) {
        return CAsfStatus{EAsfCode::Truncated,
                          TrFormat("the file is truncated inside its Header Object, after {1}",
                                   {Bytes(inputSize)})};
    }
    const std::uint64_t headerSize = AsfLoad64(head + 16);
    if (headerSize < kHeaderHead) {
        return CAsfStatus{EAsfCode::Corrupt,
                          TrFormat("Header Object, object size: {1} is below the 30 bytes of its "
                                   "own fields",
                                   {std::to_string(headerSize)})};
    }
    if (headerSize > inputSize) {
        return CAsfStatus{EAsfCode::Truncated,
                          TrFormat("the file is truncated inside its Header Object: the Header "
                                   "Object is {1} but the file has only {2}",
                                   {Bytes(headerSize), Bytes(inputSize)})};
    }
    if (headerSize > CAsfHeader::kMaxHeaderSize) {
        return CAsfStatus{EAsfCode::Unsupported,
                          TrFormat("the Header Object is {1}, more than the {2} accepted",
                                   {Bytes(headerSize), Bytes(CAsfHeader::kMaxHeaderSize)})};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(headerSize));
    std::copy(head, head + kHeaderHead, bytes.begin());
    for (std::size_t done = kHeaderHead; done < bytes.size();) {
        PRAVOLY_RETURN_IF_FAILED(CheckCancel());
        const std::size_t n = std::min(bytes.size() - done, kHeaderReadBlock);
        PRAVOLY_RETURN_IF_FAILED(ReadExact(bytes.data() + done, n));
        done += n;
    }
    return m_header.Parse(std::move(bytes), m_options.m_cancel);
}

CAsfStatus CAsfRewriter::CheckFileProperties() const {
    const CAsfFileProperties& fp = m_header.FileProperties();
    if (fp.m_minPacketSize != fp.m_maxPacketSize) {
        return CAsfStatus{EAsfCode::Unsupported,
                          TrFormat("File Properties Object: packets of varying size (minimum {1}, "
                                   "maximum {2}) are not supported",
                                   {Bytes(fp.m_minPacketSize), Bytes(fp.m_maxPacketSize)})};
    }
    if (fp.m_maxPacketSize == 0) {
        return CAsfStatus{EAsfCode::Corrupt, Tr("File Properties Object: the packet size is 0")};
    }
    if (fp.m_maxPacketSize > CAsfHeader::kMaxPacketSize) {
        return CAsfStatus{EAsfCode::Unsupported,
                          TrFormat("File Properties Object: packets of {1} are larger than the {2} "
                                   "accepted",
                                   {Bytes(fp.m_maxPacketSize), Bytes(CAsfHeader::kMaxPacketSize)})};
    }
    return {};
}

CAsfStatus CAsfRewriter::ReadDataObjectHead(std::uint8_t* head) {
    const std::uint64_t headerSize = m_header.Bytes().size();
    const std::uint64_t left = m_report.m_inputSize - headerSize;
    if (left < kDataObjectHead) {
        return CAsfStatus{EAsfCode::Truncated,
                          TrFormat("the file is truncated {1} after the Header Object, before the "
                                   "end of the Data Object's 50-byte head",
                                   {Bytes(left)})};
    }
    PRAVOLY_RETURN_IF_FAILED(ReadExact(head, kDataObjectHead));
    const CAsfGuid guid = CAsfGuid::Read(head);
    if (guid != AsfGuids::kData) {
        return CAsfStatus{EAsfCode::Corrupt,
                          TrFormat("the Header Object is followed by the {1} at byte {2} where the "
                                   "Data Object belongs",
                                   {AsfGuidDescription(guid), std::to_string(headerSize)})};
    }
    const CAsfFileProperties& fp = m_header.FileProperties();
    const std::uint32_t packetSize = fp.m_maxPacketSize;
    const std::uint64_t size = AsfLoad64(head + 16);
    m_report.m_packetSize = packetSize;
    if (size == 0 && !fp.IsBroadcast()) {
        return CAsfStatus{EAsfCode::Corrupt,
                          Tr("Data Object, object size: 0 is allowed only with the broadcast "
                             "flag of the File Properties Object")};
    }
    if (fp.IsBroadcast() && (size == 0 || size == kDataObjectHead)) {
        // The packets run as far as the file holds whole ones (CopyPackets
        // finds where they end).
        m_report.m_openDataObject = true;
        m_packetLimit = (left - kDataObjectHead) / packetSize;
        return {};
    }
    if (size < kDataObjectHead) {
        return CAsfStatus{EAsfCode::Corrupt,
                          TrFormat("Data Object, object size: {1} is below the 50 bytes of its own "
                                   "fields",
                                   {std::to_string(size)})};
    }
    if (size > left) {
        return CAsfStatus{EAsfCode::Truncated,
                          TrFormat("the file is truncated inside the Data Object: the Data Object "
                                   "is {1} but only {2} of the file remain from its start",
                                   {Bytes(size), Bytes(left)})};
    }
    const std::uint64_t packetBytes = size - kDataObjectHead;
    const std::uint64_t packets = packetBytes / packetSize;
    if (packetBytes % packetSize != 0) {
        return CAsfStatus{EAsfCode::Corrupt,
                          TrFormat("Data Object: its {1} of packets are not a whole number of {2} "
                                   "packets",
                                   {Bytes(packetBytes), Bytes(packetSize)})};
    }
    const std::uint64_t declared = AsfLoad64(head + 40);
    if (!fp.IsBroadcast() && declared != packets) {
        return CAsfStatus{
            EAsfCode::Corrupt,
            TrFormat("Data Object, total data packets: it says {1} but the object "
                     "holds {2} packets of {3}",
                     {std::to_string(declared), std::to_string(packets), Bytes(packetSize)})};
    }
    m_packetLimit = packets;
    m_report.m_packetCount = packets;
    return {};
}

CAsfStatus CAsfRewriter::Emit(const std::uint8_t* data, std::size_t size) {
    if (m_sink != nullptr && size > 0) {
        PRAVOLY_RETURN_IF_FAILED(m_sink->Write(data, size));
    }
    m_written += size;
    return {};
}

CAsfStatus CAsfRewriter::CheckCancel() const {
    if (m_options.m_cancel != nullptr && m_options.m_cancel->load(std::memory_order_relaxed)) {
        return CAsfStatus{EAsfCode::Cancelled,
                          TrFormat("cancelled after {1} of {2}",
                                   {Bytes(m_inputPos), Bytes(m_report.m_inputSize)})};
    }
    return {};
}

// Progress is reported before the flag is read, so a callback that sets the cancel flag stops the
// run at once.
CAsfStatus CAsfRewriter::BetweenBlocks() {
    if (m_options.m_progress) {
        m_options.m_progress(m_inputPos, m_report.m_inputSize);
    }
    return CheckCancel();
}

CAsfStatus CAsfRewriter::CopyPackets(IAsfPayloadHandler* handler) {
    const std::uint32_t packetSize = m_report.m_packetSize;
    const std::size_t perBlock = std::max<std::size_t>(1, m_bufferSize / packetSize);
    const bool open = m_report.m_openDataObject;
    CAsfPacketParser parser(packetSize);
    std::uint64_t index = 0;
    while (index < m_packetLimit) {
        PRAVOLY_RETURN_IF_FAILED(BetweenBlocks());
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(perBlock, m_packetLimit - index));
        std::uint8_t* block = m_buffer.get();
        PRAVOLY_RETURN_IF_FAILED(ReadExact(block, count * packetSize));
        std::size_t whole = count;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* packet = block + i * packetSize;
            if (open && packetSize >= 16 && IsTopLevelObject(CAsfGuid::Read(packet))) {
                // An object begins here, unless the bytes parse as a packet:
                // whether they do does not depend on payload bytes, so the
                // answer is the same before and after a rewrite that changed
                // them.
                CAsfPacketParser trial = parser;
                if (!trial.ParsePacket(packet, index + i, nullptr).Ok()) {
                    whole = i;
                    break;
                }
            }
            PRAVOLY_RETURN_IF_FAILED(parser.ParsePacket(packet, index + i, handler));
        }
        if (open && whole > 0) {
            m_haveLastPacket =
                CAsfPacketParser::ParsePacketHeader(block + (whole - 1) * packetSize, packetSize,
                                                    packetSize, index + whole - 1, m_lastPacket)
                    .Ok();
        }
        PRAVOLY_RETURN_IF_FAILED(Emit(block, whole * packetSize));
        index += whole;
        m_report.m_payloadCount = parser.PayloadCount();
        if (whole < count) {
            // What was read past the packets is the start of the tail.
            m_tailFill = (count - whole) * packetSize;
            std::memmove(block, block + whole * packetSize, m_tailFill);
            break;
        }
    }
    m_report.m_packetCount = index;
    return {};
}

// Input offset of the cursor. In the tail the buffer has two parts: bytes before m_tailCursor are
// passed but not yet emitted, and those from there to m_tailFill are read but not yet passed. The
// second part is taken off m_inputPos.
std::uint64_t CAsfRewriter::TailPosition() const noexcept {
    return m_inputPos - (m_tailFill - m_tailCursor);
}

CAsfStatus CAsfRewriter::TailNeed(std::size_t n) {
    const std::size_t have = m_tailFill - m_tailCursor;
    if (have >= n) {
        return {};
    }
    if (m_bufferSize - m_tailCursor < n) {
        PRAVOLY_RETURN_IF_FAILED(Emit(m_buffer.get(), m_tailCursor));
        std::memmove(m_buffer.get(), m_buffer.get() + m_tailCursor, have);
        m_tailFill = have;
        m_tailCursor = 0;
    }
    PRAVOLY_RETURN_IF_FAILED(ReadExact(m_buffer.get() + m_tailFill, n - have));
    m_tailFill += n - have;
    return {};
}

CAsfStatus CAsfRewriter::TailPass(std::uint64_t n) {
    const std::size_t staged =
        static_cast<std::size_t>(std::min<std::uint64_t>(n, m_tailFill - m_tailCursor));
    m_tailCursor += staged;
    n -= staged;
    while (n > 0) {
        if (m_tailFill == m_bufferSize) {
            PRAVOLY_RETURN_IF_FAILED(Emit(m_buffer.get(), m_tailFill));
            m_tailFill = 0;
            m_tailCursor = 0;
            PRAVOLY_RETURN_IF_FAILED(BetweenBlocks());
        }
        const std::size_t k =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, m_bufferSize - m_tailFill));
        PRAVOLY_RETURN_IF_FAILED(ReadExact(m_buffer.get() + m_tailFill, k));
        m_tailFill += k;
        m_tailCursor = m_tailFill;
        n -= k;
    }
    return {};
}

CAsfStatus CAsfRewriter::CheckStreamEnd() {
    // After the last whole packet of an open Data Object: an object, the
    // file's end (an end chunk, junk), or a packet cut short.
    const std::uint64_t left = m_report.m_inputSize - TailPosition();
    if (left == 0) {
        return {};
    }
    const std::size_t probe = static_cast<std::size_t>(
        std::min<std::uint64_t>(left, std::max<std::size_t>(kMaxPacketHeader, 16)));
    PRAVOLY_RETURN_IF_FAILED(TailNeed(probe));
    const std::uint8_t* at = m_buffer.get() + m_tailCursor;
    if (probe >= 16 && IsTopLevelObject(CAsfGuid::Read(at))) {
        return {};
    }
    // A cut packet begins as the stream's packets do: a writer keeps the
    // error correction and property flags of its packets the same. Bytes
    // that parse as a header but differ there (zeros, a tool's padding) are
    // the file's end.
    CAsfPacketInfo packet;
    const bool parses = CAsfPacketParser::ParsePacketHeader(at, probe, m_report.m_packetSize,
                                                            m_report.m_packetCount, packet)
                            .Ok();
    const bool likeThePackets =
        !m_haveLastPacket ||
        (packet.m_hasErrorCorrection == m_lastPacket.m_hasErrorCorrection &&
         packet.m_errorCorrectionFlags == m_lastPacket.m_errorCorrectionFlags &&
         packet.m_propertyFlags == m_lastPacket.m_propertyFlags);
    if (parses && likeThePackets) {
        return CAsfStatus{EAsfCode::Truncated,
                          TrFormat("the file is truncated: it ends inside data packet {1}, after "
                                   "{2} of its {3}",
                                   {std::to_string(m_report.m_packetCount), Bytes(left),
                                    Bytes(m_report.m_packetSize)})};
    }
    return {};
}

CAsfStatus CAsfRewriter::CopyTail() {
    const CAsfFileProperties& fp = m_header.FileProperties();
    const bool broadcast = fp.IsBroadcast();
    const std::uint64_t end = m_report.m_inputSize;
    if (m_report.m_openDataObject) {
        PRAVOLY_RETURN_IF_FAILED(CheckStreamEnd());
    }
    std::string previous = "Data Object";
    for (;;) {
        const std::uint64_t pos = TailPosition();
        const std::uint64_t left = end - pos;
        // Not a broadcast: the file declares that objects go on to File Size.
        const bool declared = !broadcast && pos < fp.m_fileSize;
        if (left == 0) {
            if (declared) {
                return CAsfStatus{EAsfCode::Truncated,
                                  TrFormat("the file is truncated: it ends at byte {1}, after the "
                                           "{2}, but its File Properties Object gives its size "
                                           "as {3}",
                                           {std::to_string(end), previous, Bytes(fp.m_fileSize)})};
            }
            break;
        }
        if (!broadcast && !declared) {
            m_report.m_trailingBytes = left;
            PRAVOLY_RETURN_IF_FAILED(TailPass(left));
            break;
        }
        if (left < kObjectHead) {
            if (!declared) {
                m_report.m_trailingBytes = left;
                PRAVOLY_RETURN_IF_FAILED(TailPass(left));
                break;
            }
            if (fp.m_fileSize > end) {
                return CAsfStatus{EAsfCode::Truncated,
                                  TrFormat("the file is truncated inside the object at byte {1}, "
                                           "after the {2}: only {3} of it remain",
                                           {std::to_string(pos), previous, Bytes(left)})};
            }
            return CAsfStatus{EAsfCode::Corrupt,
                              TrFormat("the last {1} of the file, at byte {2}, are too short for "
                                       "an object",
                                       {Bytes(left), std::to_string(pos)})};
        }
        PRAVOLY_RETURN_IF_FAILED(TailNeed(kObjectHead));
        const std::uint8_t* at = m_buffer.get() + m_tailCursor;
        const CAsfGuid guid = CAsfGuid::Read(at);
        const std::uint64_t size = AsfLoad64(at + 16);
        const bool known = IsTopLevelObject(guid);
        if (broadcast && (guid == AsfGuids::kHeader || guid == AsfGuids::kData)) {
            return CAsfStatus{EAsfCode::Unsupported,
                              TrFormat("a second {1} follows at byte {2}: files joined one after "
                                       "another are not supported",
                                       {AsfGuidDescription(guid), std::to_string(pos)})};
        }
        if (declared || known) {
            if (size < kObjectHead) {
                return CAsfStatus{EAsfCode::Corrupt,
                                  TrFormat("{1} at byte {2}: object size {3} is below 24",
                                           {AsfGuidDescription(guid), std::to_string(pos),
                                            std::to_string(size)})};
            }
            if (size > left) {
                return CAsfStatus{EAsfCode::Truncated,
                                  TrFormat("the file is truncated inside the {1} at byte {2}: it "
                                           "is {3} but the file ends {4} after its start",
                                           {AsfGuidDescription(guid), std::to_string(pos),
                                            Bytes(size), Bytes(left)})};
            }
        } else if (size < kObjectHead || size > left) {
            m_report.m_trailingBytes = left;
            PRAVOLY_RETURN_IF_FAILED(TailPass(left));
            break;
        }
        PRAVOLY_RETURN_IF_FAILED(TailPass(size));
        previous = AsfGuidDescription(guid);
    }
    PRAVOLY_RETURN_IF_FAILED(Emit(m_buffer.get(), m_tailFill));
    m_tailFill = 0;
    m_tailCursor = 0;
    return {};
}

CAsfStatus CAsfRewriter::Run(IAsfReadSource& source, IAsfWriteSink* sink,
                             IAsfPayloadHandler* handler) {
    m_report = CAsfRewriteReport();
    m_header = CAsfHeader();
    m_source = &source;
    m_sink = sink;
    m_inputPos = 0;
    m_written = 0;
    m_packetLimit = 0;
    m_haveLastPacket = false;
    m_lastPacket = CAsfPacketInfo();
    m_tailFill = 0;
    m_tailCursor = 0;

    PRAVOLY_RETURN_IF_FAILED(source.GetSize(m_report.m_inputSize));
    PRAVOLY_RETURN_IF_FAILED(ReadHeaderObject());
    m_report.m_inputProtection = m_header.Protection();
    m_report.m_header.m_originalFileSize = m_header.FileProperties().m_fileSize;
    if (m_options.m_refuseProtected && m_report.m_inputProtection.IsProtected()) {
        return CAsfStatus{EAsfCode::AlreadyProtected,
                          TrFormat("the file is already protected: its header holds {1}",
                                   {m_report.m_inputProtection.Describe()})};
    }
    PRAVOLY_RETURN_IF_FAILED(CheckFileProperties());
    m_report.m_dataObjectOffset = m_header.Bytes().size();
    std::uint8_t dataHead[kDataObjectHead];
    PRAVOLY_RETURN_IF_FAILED(ReadDataObjectHead(dataHead));

    const std::size_t requested = std::clamp(m_options.m_blockSize, kMinBlockSize, kMaxBlockSize);
    // A small file needs no more than its own size.
    const std::uint64_t after = m_report.m_inputSize - m_header.Bytes().size();
    m_bufferSize =
        std::max<std::size_t>({static_cast<std::size_t>(std::min<std::uint64_t>(requested, after)),
                               m_report.m_packetSize, kMinBufferSize});
    m_buffer.reset(new std::uint8_t[m_bufferSize]);

    PRAVOLY_RETURN_IF_FAILED(BetweenBlocks());
    // Every check of the edit is made before its first byte is written.
    PRAVOLY_RETURN_IF_FAILED(m_header.WriteEdited(
        m_options.m_headerEdit, after,
        [this](const std::uint8_t* data, std::size_t size) { return Emit(data, size); },
        m_report.m_header, m_options.m_cancel));
    PRAVOLY_RETURN_IF_FAILED(Emit(dataHead, kDataObjectHead));
    PRAVOLY_RETURN_IF_FAILED(CopyPackets(handler));
    PRAVOLY_RETURN_IF_FAILED(CopyTail());
    m_buffer.reset();
    m_report.m_outputSize = m_written;
    if (m_written != m_report.m_header.m_outputSize) {
        return CAsfStatus{EAsfCode::ReadFailed,
                          TrFormat("the input changed while it was read: {1} were written where "
                                   "{2} were expected",
                                   {Bytes(m_written), Bytes(m_report.m_header.m_outputSize)})};
    }
    if (m_options.m_progress) {
        m_options.m_progress(m_inputPos, m_report.m_inputSize);
    }
    return {};
}
