/*
 * Turns plain descriptions of packets, objects and files into ASF bytes in memory, for tests that
 * need exact control over the layout. Sizes and counts that stand before their data are solved by
 * building the inner part in a buffer of its own first: payloads before the packet's head, header
 * children before the header. The stored file size is patched in at the very end. A packet is
 * built on its own and passed to the file builder as finished bytes, which must have the file's
 * packet size. Descriptions that cannot be encoded are reported through gtest expectations, not
 * through a return value, so the builders belong inside a running test.
 */
#include "tests/asf/AsfTestBuilder.h"

#include <gtest/gtest.h>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"

namespace {
// Indexed by the two-bit length type of a packet field. Type 3 means four bytes, not three.
constexpr std::size_t kVarSize[4] = {0, 1, 2, 4};

// Writes `value` in the width that `type` selects. Type 0 writes nothing and drops the value, so
// the field is simply absent. This must agree with kVarSize, from which the size of the packet's
// head is worked out.
void PutVar(std::vector<std::uint8_t>& out, unsigned type, std::uint32_t value) {
    CAsfByteWriter writer(out);
    switch (type & 3) {
        case 1:
            // Without this check the cast would shorten the value silently: 300 in one byte would
            // become 44.
            EXPECT_LE(value, 0xFFu);
            writer.PutU8(static_cast<std::uint8_t>(value));
            break;
        case 2:
            EXPECT_LE(value, 0xFFFFu);
            writer.PutU16(static_cast<std::uint16_t>(value));
            break;
        case 3:
            writer.PutU32(value);
            break;
        default:
            break;
    }
}

// The order of the fields is fixed by the format, while their widths come from the packet, because
// the packet's flags describe all of its payloads at once.
std::vector<std::uint8_t> PayloadBytes(const CTestPacket& packet, const CTestPayload& payload) {
    std::vector<std::uint8_t> out;
    // The top bit marks a key frame, so stream 1 gives 0x81 with the flag and 0x01 without it.
    out.push_back(static_cast<std::uint8_t>(payload.m_stream | (payload.m_keyFrame ? 0x80 : 0)));
    PutVar(out, packet.m_objectNumberType, payload.m_objectNumber);
    PutVar(out, packet.m_offsetType, payload.m_offset);
    std::vector<std::uint8_t> data = payload.m_data;
    std::vector<std::uint8_t> replicated = payload.m_replicated;
    // Sub-payloads select the compressed form, which a reader recognises by a replicated length of
    // exactly 1. That single byte is the time step between the sub-payloads. m_data and
    // m_replicated are ignored in this case.
    if (!payload.m_subPayloads.empty()) {
        replicated.assign(1, payload.m_timeDelta);
        data.clear();
        for (const std::vector<std::uint8_t>& sub : payload.m_subPayloads) {
            // Each sub-payload has a one-byte length in front, so it can hold at most 255 bytes.
            // Two of 3 and 2 bytes give 4 + 3 = 7 bytes of data.
            data.push_back(static_cast<std::uint8_t>(sub.size()));
            data.insert(data.end(), sub.begin(), sub.end());
        }
    }
    PutVar(out, packet.m_replicatedLengthType, static_cast<std::uint32_t>(replicated.size()));
    out.insert(out.end(), replicated.begin(), replicated.end());
    // A single payload has no length of its own: it runs up to the padding. Only several payloads
    // need a length to tell them apart.
    if (packet.m_multiple) {
        PutVar(out, packet.m_payloadLengthType, static_cast<std::uint32_t>(data.size()));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
}  // namespace

std::vector<std::uint8_t> BuildTestPacket(const CTestPacket& packet, std::uint32_t packetSize) {
    std::vector<std::uint8_t> body;
    if (packet.m_multiple) {
        // The low six bits hold the number of payloads, so at most 63 fit. Length type 2 with 3
        // payloads gives 0x83.
        body.push_back(static_cast<std::uint8_t>((packet.m_payloadLengthType << 6) |
                                                 packet.m_payloads.size()));
    }
    for (const CTestPayload& payload : packet.m_payloads) {
        const std::vector<std::uint8_t> bytes = PayloadBytes(packet, payload);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    // The fixed parts are the two flag bytes and the 6 bytes of send time and duration. With error
    // correction and a one-byte padding length the head is 3 + 2 + 1 + 6 = 12 bytes. The payload
    // count byte is already part of the body.
    const std::size_t head = (packet.m_errorCorrection ? 3 : 0) + 2 +
                             kVarSize[packet.m_packetLengthType] + kVarSize[packet.m_sequenceType] +
                             kVarSize[packet.m_paddingLengthType] + 6;
    EXPECT_LE(head + body.size(), packetSize) << "payloads do not fit the packet";
    const std::uint32_t used = static_cast<std::uint32_t>(head + body.size());
    // In this form the packet states a length shorter than the real packet size, and the bytes
    // behind that length are padding which no field counts. It needs a packet length field, hence
    // the test for type 0.
    const bool implicitPadding = packet.m_packetLengthType != 0 && packet.m_shortLength;
    const std::uint32_t padding = implicitPadding ? 0 : packetSize - used;

    std::vector<std::uint8_t> out;
    out.reserve(packetSize);
    if (packet.m_errorCorrection) {
        // The high bit says that error correction data is present and the low bits give its
        // length, here the two zero bytes that follow.
        out.push_back(0x82);
        out.push_back(0x00);
        out.push_back(0x00);
    }
    out.push_back(static_cast<std::uint8_t>(
        (packet.m_multiple ? 1 : 0) | (packet.m_sequenceType << 1) |
        (packet.m_paddingLengthType << 3) | (packet.m_packetLengthType << 5)));
    // Each type takes two bits, and the stream number is fixed at one byte. Types 1, 3 and 1 for
    // replicated length, offset and object number give 1 + 12 + 16 + 64 = 0x5D.
    out.push_back(static_cast<std::uint8_t>(packet.m_replicatedLengthType |
                                            (packet.m_offsetType << 2) |
                                            (packet.m_objectNumberType << 4) | (1u << 6)));
    PutVar(out, packet.m_packetLengthType, implicitPadding ? used : packetSize);
    PutVar(out, packet.m_sequenceType, 7);
    // With no padding field a reader would take the padding for data of the single payload.
    // Several payloads carry their own lengths, so left-over bytes behind them do no harm.
    if (packet.m_paddingLengthType == 0) {
        EXPECT_TRUE(padding == 0 || packet.m_multiple)
            << "a single-payload packet needs a padding field for its padding";
    }
    PutVar(out, packet.m_paddingLengthType, padding);
    CAsfByteWriter writer(out);
    writer.PutU32(packet.m_sendTime);
    writer.PutU16(packet.m_duration);
    out.insert(out.end(), body.begin(), body.end());
    // Fills the padding with zeros, both the counted and the implicit kind, and brings the packet
    // to its full size.
    out.resize(packetSize, 0);
    return out;
}

// Wraps `body` in an object head. guidText has to be a well-formed GUID, since the parsed result
// is dereferenced straight away.
std::vector<std::uint8_t> BuildTestObject(const char* guidText,
                                          const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    CAsfByteWriter writer(out);
    const std::size_t start = writer.BeginObject(*CAsfGuid::FromString(guidText));
    writer.PutBytes(body.data(), body.size());
    writer.FinishObject(start);
    return out;
}

namespace {
// Gives both variable parts some content, so the object is 78 + 4 + 2 = 84 bytes and a reader has
// to honour the two lengths. The bits above the stream number, including the encrypted flag, are
// clear as long as `number` is at most 127.
void PutStreamProperties(std::vector<std::uint8_t>& out, std::uint8_t number) {
    CAsfByteWriter writer(out);
    const std::size_t start = writer.BeginObject(AsfGuids::kStreamProperties);
    writer.PutGuid(AsfGuids::kAudioMedia);
    writer.PutGuid(AsfGuids::kNoErrorCorrection);
    writer.PutU64(0);
    writer.PutU32(4);  // type-specific data length
    writer.PutU32(2);  // error correction data length
    writer.PutU16(number);
    writer.PutU32(0);
    writer.PutBytes(reinterpret_cast<const std::uint8_t*>("TSPD"), 4);
    writer.PutBytes(reinterpret_cast<const std::uint8_t*>("EC"), 2);
    writer.FinishObject(start);
}
}  // namespace

std::vector<std::uint8_t> BuildTestFile(const CTestFile& file) {
    // The children are collected apart because the header states their number ahead of them. Each
    // object added below must raise `count` by one.
    std::vector<std::uint8_t> children;
    CAsfByteWriter writer(children);
    std::uint32_t count = 0;
    // These come before the File Properties Object, so a test can check that a reader does not
    // depend on it being first.
    for (const std::vector<std::uint8_t>& object : file.m_leadingHeaderObjects) {
        writer.PutBytes(object.data(), object.size());
        ++count;
    }

    const std::size_t fp = writer.BeginObject(AsfGuids::kFileProperties);
    writer.PutGuid(*CAsfGuid::FromString("01234567-89AB-CDEF-0123-456789ABCDEF"));
    // This position is relative to `children`. It stays valid as a number while the vector grows,
    // which a pointer would not.
    const std::size_t fileSizeAt = children.size();
    writer.PutU64(0);  // file size, filled in below
    writer.PutU64(0);  // creation date
    writer.PutU64(file.m_packets.size());
    writer.PutU64(30000000);  // play duration
    writer.PutU64(20000000);  // send duration
    writer.PutU64(1000);      // preroll
    // Bit 0 marks a broadcast and bit 1 a seekable file, so exactly one of them is set.
    writer.PutU32(file.m_broadcast ? 1 : 2);
    writer.PutU32(file.m_packetSize);
    writer.PutU32(file.m_packetSize);
    writer.PutU32(128000);
    writer.FinishObject(fp);
    ++count;

    for (std::uint8_t number : file.m_streams) {
        PutStreamProperties(children, number);
        ++count;
    }
    // 0 means no such stream. Otherwise its Stream Properties Object sits two levels down, inside
    // an Extended Stream Properties Object within the Header Extension Object.
    if (file.m_embeddedStream != 0) {
        std::vector<std::uint8_t> esp;
        CAsfByteWriter espWriter(esp);
        const std::size_t start = espWriter.BeginObject(AsfGuids::kExtendedStreamProperties);
        espWriter.PutU64(0);
        espWriter.PutU64(0);
        for (int i = 0; i < 6; ++i) {
            espWriter.PutU32(1000);
        }
        espWriter.PutU32(5000);  // maximum object size
        espWriter.PutU32(0);     // flags
        espWriter.PutU16(file.m_embeddedStream);
        espWriter.PutU16(0);
        espWriter.PutU64(400000);
        // One name and one extension system make this part variable in length, so a reader has to
        // step over both to find the nested object behind them.
        espWriter.PutU16(1);  // one stream name
        espWriter.PutU16(1);  // one payload extension system
        espWriter.PutU16(0);
        espWriter.PutU16(4);
        espWriter.PutBytes(reinterpret_cast<const std::uint8_t*>("name"), 4);
        espWriter.PutGuid(*CAsfGuid::FromString("399595EC-8667-4E2D-8FDB-98814CE76C1E"));
        espWriter.PutU16(0xFFFF);
        espWriter.PutU32(0);
        // Appended before FinishObject, so that the outer object's size covers the nested one.
        PutStreamProperties(esp, file.m_embeddedStream);
        espWriter.FinishObject(start);

        const std::size_t ext = writer.BeginObject(AsfGuids::kHeaderExtension);
        writer.PutGuid(AsfGuids::kHeaderExtensionReserved);
        writer.PutU16(6);
        writer.PutU32(static_cast<std::uint32_t>(esp.size()));
        writer.PutBytes(esp.data(), esp.size());
        writer.FinishObject(ext);
        // The extension counts as one child of the header, and the objects nested inside it are
        // not counted.
        ++count;
    }
    for (const std::vector<std::uint8_t>& object : file.m_extraHeaderObjects) {
        writer.PutBytes(object.data(), object.size());
        ++count;
    }

    std::vector<std::uint8_t> out;
    CAsfByteWriter outWriter(out);
    const std::size_t header = outWriter.BeginObject(AsfGuids::kHeader);
    outWriter.PutU32(count);
    outWriter.PutU8(1);
    outWriter.PutU8(2);
    // The offset is 24 + 4 + 1 + 1 = 30, which turns positions within `children` into positions
    // within the file.
    const std::size_t childrenAt = out.size();
    outWriter.PutBytes(children.data(), children.size());
    outWriter.FinishObject(header);

    const std::size_t data = outWriter.BeginObject(AsfGuids::kData);
    outWriter.PutGuid(*CAsfGuid::FromString("01234567-89AB-CDEF-0123-456789ABCDEF"));
    outWriter.PutU64(file.m_packets.size());
    outWriter.PutU16(0x0101);
    for (const std::vector<std::uint8_t>& packet : file.m_packets) {
        EXPECT_EQ(packet.size(), file.m_packetSize);
        outWriter.PutBytes(packet.data(), packet.size());
    }
    outWriter.FinishObject(data);
    if (file.m_dataSizeZero) {
        // Has to come after FinishObject, which would otherwise overwrite the zero with the real
        // size.
        AsfStore64(out.data() + data + 16, 0);
    }

    if (file.m_simpleIndex) {
        // An index with a single entry that points to packet 0 and spans one packet. It lies
        // behind the packets, so it also serves as trailing data that a rewrite has to carry over.
        const std::size_t index = outWriter.BeginObject(AsfGuids::kSimpleIndex);
        outWriter.PutGuid(*CAsfGuid::FromString("01234567-89AB-CDEF-0123-456789ABCDEF"));
        outWriter.PutU64(10000000);
        outWriter.PutU32(1);
        outWriter.PutU32(1);
        outWriter.PutU32(0);
        outWriter.PutU16(1);
        outWriter.FinishObject(index);
    }

    // Done last, when the full length is known. Without leading objects the field is at 30 + 24 +
    // 16 = 70. A broadcast file keeps 0 here, as its length is not known while it is being
    // written.
    AsfStore64(out.data() + childrenAt + fileSizeAt, file.m_broadcast ? 0 : out.size());
    return out;
}
