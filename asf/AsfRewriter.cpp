#include "AsfRewriter.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "AsfBytes.h"
#include "AsfGuids.h"

namespace {
constexpr std::size_t kObjectHead = 24;
constexpr std::size_t kHeaderHead = 30;
constexpr std::size_t kDataObjectHead = 50;
constexpr std::size_t kMinBlockSize = 64u << 10;
constexpr std::size_t kMaxBlockSize = 256u << 20;
constexpr std::size_t kMinBufferSize = 4096;

std::string Bytes(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}
}  // namespace

CAsfRewriter::CAsfRewriter(CAsfRewriteOptions options) : m_options(std::move(options)) {}

CAsfRewriter::~CAsfRewriter() = default;

CAsfStatus CAsfRewriter::ReadHeader(IAsfReadSource& source, CAsfHeader& header) {
    CAsfRewriter reader;
    reader.m_source = &source;
    ASF_RETURN_IF_FAILED(source.GetSize(reader.m_report.m_inputSize));
    ASF_RETURN_IF_FAILED(reader.ReadHeaderObject());
    header = std::move(reader.m_header);
    return {};
}

CAsfStatus CAsfRewriter::ReadExact(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        std::size_t got = 0;
        ASF_RETURN_IF_FAILED(m_source->Read(buffer + done, size - done, got));
        if (got == 0) {
            return CAsfStatus(EAsfCode::Truncated,
                              "the input ended early, after " + Bytes(m_inputPos + done) + " of " +
                                  Bytes(m_report.m_inputSize),
                              "input");
        }
        done += got;
    }
    m_inputPos += size;
    return {};
}

CAsfStatus CAsfRewriter::ReadHeaderObject() {
    const std::uint64_t inputSize = m_report.m_inputSize;
    if (inputSize == 0) {
        return CAsfStatus(EAsfCode::NotAsf, "the file is empty, so it is not an ASF file",
                          "Header Object");
    }
    std::uint8_t head[kHeaderHead];
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(inputSize, 30));
    ASF_RETURN_IF_FAILED(ReadExact(head, first));
    std::uint8_t guid[16];
    AsfGuids::kHeader.Write(guid);
    if (!std::equal(head, head + std::min<std::size_t>(first, 16), guid)) {
        return CAsfStatus(EAsfCode::NotAsf,
                          "the file does not start with an ASF Header Object, so it is not an "
                          "ASF file",
                          "Header Object");
    }
    if (first < kHeaderHead) {
        return CAsfStatus(EAsfCode::Truncated,
                          "the file is cut off inside its Header Object, after " + Bytes(inputSize),
                          "Header Object");
    }
    const std::uint64_t headerSize = AsfLoad64(head + 16);
    if (headerSize < kHeaderHead) {
        return CAsfStatus(EAsfCode::Corrupt,
                          "Header Object, object size: " + std::to_string(headerSize) +
                              " is below the 30 bytes of its own fields",
                          "object size");
    }
    if (headerSize > inputSize) {
        return CAsfStatus(EAsfCode::Truncated,
                          "the Header Object is " + Bytes(headerSize) + " but the file has only " +
                              Bytes(inputSize),
                          "Header Object");
    }
    if (headerSize > CAsfHeader::kMaxHeaderSize) {
        return CAsfStatus(EAsfCode::Unsupported,
                          "the Header Object is " + Bytes(headerSize) + ", more than the " +
                              Bytes(CAsfHeader::kMaxHeaderSize) + " accepted",
                          "Header Object");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(headerSize));
    std::copy(head, head + kHeaderHead, bytes.begin());
    ASF_RETURN_IF_FAILED(ReadExact(bytes.data() + kHeaderHead, bytes.size() - kHeaderHead));
    return m_header.Parse(std::move(bytes));
}

CAsfStatus CAsfRewriter::CheckFileProperties() const {
    const CAsfFileProperties& fp = m_header.FileProperties();
    if (!fp.IsBroadcast() && fp.m_fileSize > m_report.m_inputSize) {
        return CAsfStatus(EAsfCode::Truncated,
                          "the file is " + Bytes(m_report.m_inputSize) +
                              " but its File Properties Object gives its size as " +
                              Bytes(fp.m_fileSize),
                          "file size");
    }
    if (fp.m_minPacketSize != fp.m_maxPacketSize) {
        return CAsfStatus(EAsfCode::Unsupported,
                          "File Properties Object: packets of varying size (minimum " +
                              Bytes(fp.m_minPacketSize) + ", maximum " + Bytes(fp.m_maxPacketSize) +
                              ") are not supported",
                          "data packet size");
    }
    if (fp.m_maxPacketSize == 0) {
        return CAsfStatus(EAsfCode::Corrupt, "File Properties Object: the packet size is 0",
                          "data packet size");
    }
    if (fp.m_maxPacketSize > CAsfHeader::kMaxPacketSize) {
        return CAsfStatus(EAsfCode::Unsupported,
                          "File Properties Object: packets of " + Bytes(fp.m_maxPacketSize) +
                              " are larger than the " + Bytes(CAsfHeader::kMaxPacketSize) +
                              " accepted",
                          "data packet size");
    }
    return {};
}

CAsfStatus CAsfRewriter::ReadDataObjectHead(std::uint8_t* head) {
    const std::uint64_t headerSize = m_header.Bytes().size();
    const std::uint64_t left = m_report.m_inputSize - headerSize;
    if (left < kDataObjectHead) {
        return CAsfStatus(EAsfCode::Truncated,
                          "the file ends " + Bytes(left) +
                              " after the Header Object, before the Data Object's 50-byte head",
                          "Data Object");
    }
    ASF_RETURN_IF_FAILED(ReadExact(head, kDataObjectHead));
    const CAsfGuid guid = CAsfGuid::Read(head);
    if (guid != AsfGuids::kData) {
        return CAsfStatus(EAsfCode::Corrupt,
                          "the Header Object is followed by the " + AsfGuidDescription(guid) +
                              " at byte " + std::to_string(headerSize) +
                              " where the Data Object belongs",
                          "Data Object");
    }
    const CAsfFileProperties& fp = m_header.FileProperties();
    const std::uint32_t packetSize = fp.m_maxPacketSize;
    std::uint64_t size = AsfLoad64(head + 16);
    const bool open = size == 0;
    if (open) {
        if (!fp.IsBroadcast()) {
            return CAsfStatus(EAsfCode::Corrupt,
                              "Data Object, object size: 0 is allowed only with the broadcast "
                              "flag of the File Properties Object",
                              "object size");
        }
        size = left;
    }
    if (size < kDataObjectHead) {
        return CAsfStatus(EAsfCode::Corrupt,
                          "Data Object, object size: " + std::to_string(size) +
                              " is below the 50 bytes of its own fields",
                          "object size");
    }
    if (size > left) {
        return CAsfStatus(EAsfCode::Truncated,
                          "the Data Object is " + Bytes(size) + " but only " + Bytes(left) +
                              " of the file remain from its start",
                          "Data Object");
    }
    const std::uint64_t packetBytes = size - kDataObjectHead;
    const std::uint64_t packets = packetBytes / packetSize;
    if (packetBytes % packetSize != 0) {
        if (open) {
            return CAsfStatus(EAsfCode::Truncated,
                              "the file ends inside data packet " + std::to_string(packets),
                              "Data Object");
        }
        return CAsfStatus(EAsfCode::Corrupt,
                          "Data Object: its " + Bytes(packetBytes) +
                              " of packets are not a whole number of " + Bytes(packetSize) +
                              " packets",
                          "object size");
    }
    const std::uint64_t declared = AsfLoad64(head + 40);
    if (!fp.IsBroadcast() && declared != packets) {
        return CAsfStatus(EAsfCode::Corrupt,
                          "Data Object, total data packets: it says " + std::to_string(declared) +
                              " but the object holds " + std::to_string(packets) + " packets of " +
                              Bytes(packetSize),
                          "total data packets");
    }
    m_dataObjectSize = size;
    m_report.m_packetSize = packetSize;
    m_report.m_packetCount = packets;
    return {};
}

CAsfStatus CAsfRewriter::Emit(const std::uint8_t* data, std::size_t size) {
    if (m_sink != nullptr && size > 0) {
        ASF_RETURN_IF_FAILED(m_sink->Write(data, size));
    }
    m_written += size;
    return {};
}

CAsfStatus CAsfRewriter::BetweenBlocks() {
    if (m_options.m_progress) {
        m_options.m_progress(m_inputPos, m_report.m_inputSize);
    }
    if (m_options.m_cancel != nullptr && m_options.m_cancel->load(std::memory_order_relaxed)) {
        return CAsfStatus(
            EAsfCode::Cancelled,
            "cancelled after " + Bytes(m_inputPos) + " of " + Bytes(m_report.m_inputSize), "");
    }
    return {};
}

CAsfStatus CAsfRewriter::CopyPackets(IAsfPayloadHandler* handler) {
    const std::uint32_t packetSize = m_report.m_packetSize;
    const std::size_t perBlock = std::max<std::size_t>(1, m_bufferSize / packetSize);
    CAsfPacketParser parser(packetSize);
    std::uint64_t index = 0;
    while (index < m_report.m_packetCount) {
        ASF_RETURN_IF_FAILED(BetweenBlocks());
        const std::size_t count = static_cast<std::size_t>(
            std::min<std::uint64_t>(perBlock, m_report.m_packetCount - index));
        std::uint8_t* block = m_buffer.get();
        ASF_RETURN_IF_FAILED(ReadExact(block, count * packetSize));
        for (std::size_t i = 0; i < count; ++i) {
            ASF_RETURN_IF_FAILED(parser.ParsePacket(block + i * packetSize, index + i, handler));
        }
        ASF_RETURN_IF_FAILED(Emit(block, count * packetSize));
        index += count;
        m_report.m_payloadCount = parser.PayloadCount();
    }
    return {};
}

CAsfStatus CAsfRewriter::CopyTail() {
    const std::uint64_t end = m_report.m_inputSize;
    std::size_t fill = 0;
    std::uint8_t* buffer = m_buffer.get();
    auto flush = [&]() -> CAsfStatus {
        ASF_RETURN_IF_FAILED(Emit(buffer, fill));
        fill = 0;
        return BetweenBlocks();
    };
    while (m_inputPos < end) {
        const std::uint64_t objectStart = m_inputPos;
        const std::uint64_t left = end - objectStart;
        if (left < kObjectHead) {
            return CAsfStatus(EAsfCode::Corrupt,
                              "the last " + Bytes(left) + " of the file, at byte " +
                                  std::to_string(objectStart) + ", are too short for an object",
                              "object size");
        }
        if (m_bufferSize - fill < kObjectHead) {
            ASF_RETURN_IF_FAILED(flush());
        }
        ASF_RETURN_IF_FAILED(ReadExact(buffer + fill, kObjectHead));
        const CAsfGuid guid = CAsfGuid::Read(buffer + fill);
        const std::uint64_t size = AsfLoad64(buffer + fill + 16);
        fill += kObjectHead;
        if (size < kObjectHead) {
            return CAsfStatus(EAsfCode::Corrupt,
                              AsfGuidDescription(guid) + " at byte " + std::to_string(objectStart) +
                                  ": object size " + std::to_string(size) + " is below 24",
                              "object size");
        }
        if (size > left) {
            return CAsfStatus(EAsfCode::Truncated,
                              "the " + AsfGuidDescription(guid) + " at byte " +
                                  std::to_string(objectStart) + " is " + Bytes(size) +
                                  " but the file ends " + Bytes(left) + " after its start",
                              "object size");
        }
        std::uint64_t body = size - kObjectHead;
        while (body > 0) {
            if (fill == m_bufferSize) {
                ASF_RETURN_IF_FAILED(flush());
            }
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(body, m_bufferSize - fill));
            ASF_RETURN_IF_FAILED(ReadExact(buffer + fill, n));
            fill += n;
            body -= n;
        }
    }
    return Emit(buffer, fill);
}

CAsfStatus CAsfRewriter::Run(IAsfReadSource& source, IAsfWriteSink* sink,
                             IAsfPayloadHandler* handler) {
    m_report = CAsfRewriteReport();
    m_header = CAsfHeader();
    m_source = &source;
    m_sink = sink;
    m_inputPos = 0;
    m_written = 0;
    m_dataObjectSize = 0;

    ASF_RETURN_IF_FAILED(source.GetSize(m_report.m_inputSize));
    ASF_RETURN_IF_FAILED(ReadHeaderObject());
    m_report.m_inputProtection = m_header.Protection();
    m_report.m_header.m_originalFileSize = m_header.FileProperties().m_fileSize;
    if (m_options.m_refuseProtected && m_report.m_inputProtection.IsProtected()) {
        return CAsfStatus(EAsfCode::AlreadyProtected,
                          "the file is already protected: its header holds " +
                              m_report.m_inputProtection.Describe(),
                          "Header Object");
    }
    ASF_RETURN_IF_FAILED(CheckFileProperties());
    m_report.m_dataObjectOffset = m_header.Bytes().size();
    std::uint8_t dataHead[kDataObjectHead];
    ASF_RETURN_IF_FAILED(ReadDataObjectHead(dataHead));

    std::vector<std::uint8_t> header;
    ASF_RETURN_IF_FAILED(m_header.BuildEdited(m_options.m_headerEdit,
                                              m_report.m_inputSize - m_header.Bytes().size(),
                                              header, m_report.m_header));

    const std::size_t requested = std::clamp(m_options.m_blockSize, kMinBlockSize, kMaxBlockSize);
    // A small file needs no more than its own size.
    const std::uint64_t after = m_report.m_inputSize - m_header.Bytes().size();
    m_bufferSize =
        std::max<std::size_t>({static_cast<std::size_t>(std::min<std::uint64_t>(requested, after)),
                               m_report.m_packetSize, kMinBufferSize});
    m_buffer.reset(new std::uint8_t[m_bufferSize]);

    ASF_RETURN_IF_FAILED(BetweenBlocks());
    ASF_RETURN_IF_FAILED(Emit(header.data(), header.size()));
    header.clear();
    header.shrink_to_fit();
    ASF_RETURN_IF_FAILED(Emit(dataHead, kDataObjectHead));
    ASF_RETURN_IF_FAILED(CopyPackets(handler));
    ASF_RETURN_IF_FAILED(CopyTail());
    m_buffer.reset();
    m_report.m_outputSize = m_written;
    if (m_written != m_report.m_header.m_outputSize) {
        return CAsfStatus(EAsfCode::ReadFailed,
                          "the input changed while it was read: " + Bytes(m_written) +
                              " were written where " + Bytes(m_report.m_header.m_outputSize) +
                              " were expected",
                          "input");
    }
    if (m_options.m_progress) {
        m_options.m_progress(m_inputPos, m_report.m_inputSize);
    }
    return {};
}
