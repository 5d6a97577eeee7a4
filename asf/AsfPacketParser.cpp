/*
 * Decodes a packet front to back with one byte cursor, comparing each read with the bytes left
 * before making it. ParsePacketHeader settles the lengths, the payload count and which of two
 * places the padding occupies. ParsePacket runs it first, derives from its result where payloads
 * must stop, then splits the rest into payloads and passes each one's bytes to the handler in
 * place. Media object ordinals and the payload count live in the parser and carry over between
 * packets, while header parsing is static and touches neither. The first failed check ends the
 * walk, but handler calls already made stand.
 */
#include "asf/AsfPacketParser.h"

#include <algorithm>
#include <string>

#include "asf/AsfBytes.h"
#include "platform/text/Translate.h"

namespace {
// Indexed by the two-bit length type; type 3 means four bytes, so the type itself cannot serve as
// the size.
constexpr std::size_t kVarSize[4] = {0, 1, 2, 4};

// Reads a field of 0, 1, 2 or 4 bytes (length type 00, 01, 10, 11) that
// must end at or before `end`; a field of type 00 leaves value unchanged.
inline bool ReadVar(const std::uint8_t* p, std::size_t& pos, std::size_t end, unsigned type,
                    std::uint32_t& value) {
    // Callers shift a whole flags byte down without masking it; the mask here drops the
    // neighbouring fields' bits.
    const std::size_t n = kVarSize[type & 3];
    // Written as a subtraction, which needs pos <= end on entry; callers keep that true. A failed
    // read leaves pos at the field's first byte, which is the position the error message then
    // gives.
    if (n > end - pos) {
        return false;
    }
    switch (n) {
        case 1:
            value = p[pos];
            break;
        case 2:
            value = AsfLoad16(p + pos);
            break;
        case 4:
            value = AsfLoad32(p + pos);
            break;
        default:
            break;
    }
    pos += n;
    return true;
}

// A negative payload marks a fault in the packet header, and the message then leaves out the
// payload number.
[[gnu::cold]] CAsfStatus Fail(std::uint64_t packet, long payload, const char* field,
                              const std::string& what) {
    const std::string message =
        payload >= 0 ? TrFormat("packet {1}, payload {2}: {3}: {4}",
                                {std::to_string(packet), std::to_string(payload), field, what})
                     : TrFormat("packet {1}: {2}: {3}", {std::to_string(packet), field, what});
    return CAsfStatus{EAsfCode::Corrupt, message};
}

[[gnu::cold]] CAsfStatus PastEnd(std::uint64_t packet, long payload, const char* field,
                                 std::size_t pos, std::size_t end) {
    return Fail(
        packet, payload, field,
        TrFormat("runs past the end of the packet data (at byte {1}, data ends at byte {2})",
                 {std::to_string(pos), std::to_string(end)}));
}
}  // namespace

CAsfStatus CAsfPacketParser::ParsePacketHeader(const std::uint8_t* p, std::size_t available,
                                               std::uint32_t packetSize, std::uint64_t index,
                                               CAsfPacketInfo& packet) {
    const std::size_t fixed = packetSize;
    // Two bounds are kept apart: end limits which bytes may be read, while fixed limits what the
    // declared lengths may claim. A caller holding just the start of a packet can therefore still
    // have its lengths checked against the full size.
    const std::size_t end = std::min<std::size_t>(available, fixed);
    // Clears what an earlier packet left behind. After a failure the struct holds the fields
    // decoded up to that point.
    packet = CAsfPacketInfo();
    packet.m_packetIndex = index;
    std::size_t pos = 0;
    if (fixed == 0) {
        return Fail(index, -1, "packet size", Tr("packets of 0 bytes cannot hold a header"));
    }
    if (end < 1) {
        return PastEnd(index, -1, "error correction flags", pos, end);
    }
    // Without bit 7 there is no error correction data: byte 0 is already the length type flags,
    // and pos stays 0.
    if ((p[0] & 0x80) != 0) {
        packet.m_hasErrorCorrection = true;
        packet.m_errorCorrectionFlags = p[0];
        if ((p[0] & 0x60) != 0) {
            return Fail(index, -1, "error correction flags",
                        TrFormat("error correction length type {1} is not allowed (must be 0)",
                                 {std::to_string((p[0] >> 5) & 3)}));
        }
        // The low four bits count the data bytes after the flags byte: 0x82 gives 1 + 2 = 3, so
        // the length type flags are at byte 3.
        pos = 1 + (p[0] & 0x0F);
        if (pos > end) {
            return PastEnd(index, -1, "error correction data", pos, end);
        }
    }
    if (end - pos < 2) {
        return PastEnd(index, -1, "length type flags", pos, end);
    }
    const std::uint8_t lengthType = p[pos];
    const std::uint8_t property = p[pos + 1];
    pos += 2;
    packet.m_lengthTypeFlags = lengthType;
    packet.m_propertyFlags = property;
    // Preset because ReadVar leaves the value alone for type 0: a packet without a length field
    // spans the fixed size.
    std::uint32_t length = static_cast<std::uint32_t>(fixed);
    // The three fields are stored in a different order from their type bits: packet length uses
    // bits 5-6, sequence bits 1-2, padding length bits 3-4. Flags of 0x10 give types 0, 0 and 2,
    // so just a two-byte padding length is stored.
    if (!ReadVar(p, pos, end, lengthType >> 5, length)) {
        return PastEnd(index, -1, "packet length", pos, end);
    }
    if (!ReadVar(p, pos, end, lengthType >> 1, packet.m_sequence)) {
        return PastEnd(index, -1, "sequence", pos, end);
    }
    if (!ReadVar(p, pos, end, lengthType >> 3, packet.m_paddingLength)) {
        return PastEnd(index, -1, "padding length", pos, end);
    }
    if (end - pos < 6) {
        return PastEnd(index, -1, "send time", pos, end);
    }
    packet.m_sendTime = AsfLoad32(p + pos);
    packet.m_duration = AsfLoad16(p + pos + 4);
    pos += 6;
    packet.m_explicitLength = ((lengthType >> 5) & 3) != 0;
    if (packet.m_explicitLength) {
        if (length > fixed) {
            return Fail(index, -1, "packet length",
                        TrFormat("{1} bytes is more than the fixed packet size {2}",
                                 {std::to_string(length), std::to_string(fixed)}));
        }
        // The length counts from the packet's first byte, header included. Refusing a smaller one
        // keeps the later length - pos subtractions from wrapping.
        if (length < pos) {
            return Fail(index, -1, "packet length",
                        TrFormat("{1} bytes is shorter than the packet header ({2} bytes)",
                                 {std::to_string(length), std::to_string(pos)}));
        }
    }
    packet.m_packetLength = length;
    packet.m_multiplePayloads = (lengthType & 1) != 0;
    packet.m_payloadCount = 1;
    if (packet.m_multiplePayloads) {
        // The flags byte must lie both inside the declared length and inside the bytes at hand;
        // pos is at most either, so the difference cannot wrap.
        if (std::min<std::size_t>(length, end) - pos < 1) {
            return PastEnd(index, -1, "payload flags", pos, std::min<std::size_t>(length, end));
        }
        // The low six bits are the count, the top two the type of each payload's length field:
        // 0x82 means two payloads with two-byte lengths. A count of 0 is accepted, and ParsePacket
        // then presents no payload.
        const std::uint8_t payloadFlags = p[pos++];
        packet.m_payloadCount = payloadFlags & 0x3F;
        packet.m_payloadLengthType = static_cast<std::uint8_t>(payloadFlags >> 6);
        if (packet.m_payloadLengthType == 0) {
            return Fail(index, -1, "payload flags",
                        Tr("payload length type 0 is not allowed with multiple payloads"));
        }
    }
    // The two readings of the padding length: beyond an explicit length
    // that it fills up to the fixed size, else inside the length.
    packet.m_paddingAfterLength = packet.m_explicitLength && length < fixed &&
                                  std::uint64_t{length} + packet.m_paddingLength == fixed;
    // With a fixed size of 3200 and a length of 3000, padding of 200 adds up and lies beyond the
    // length; padding of 150 does not, so it is taken from the end of the length and data stop at
    // 2850. This check keeps that end at or after the header.
    if (!packet.m_paddingAfterLength && packet.m_paddingLength > length - pos) {
        return Fail(index, -1, "padding length",
                    TrFormat("{1} bytes of padding are more than the {2} bytes left after the "
                             "packet header, and with the packet length {3} they do not make up "
                             "the fixed packet size {4}",
                             {std::to_string(packet.m_paddingLength), std::to_string(length - pos),
                              std::to_string(length), std::to_string(fixed)}));
    }
    packet.m_headerSize = static_cast<std::uint32_t>(pos);
    return {};
}

CAsfStatus CAsfPacketParser::ParsePacket(std::uint8_t* p, std::uint64_t index,
                                         IAsfPayloadHandler* handler) {
    CAsfPacketInfo packet;
    // The packet size is also passed as the available bytes, so p must point to a whole packet.
    PRAVOLY_RETURN_IF_FAILED(ParsePacketHeader(p, m_packetSize, m_packetSize, index, packet));
    const std::uint8_t property = packet.m_propertyFlags;
    const std::size_t length = packet.m_packetLength;
    const unsigned payloadLengthType = packet.m_payloadLengthType;
    std::size_t pos = packet.m_headerSize;
    const std::size_t dataEnd =
        packet.m_paddingAfterLength ? length : length - packet.m_paddingLength;
    // A single payload has no length field and must stop before inner padding. With length 3000
    // and 100 bytes of padding inside it, a single payload ends at 2900, while one of several may
    // reach 3000.
    const std::size_t limit = packet.m_multiplePayloads ? length : dataEnd;
    // Without a handler the packet is still checked in full, and its payloads are still numbered
    // and counted.
    if (handler != nullptr) {
        handler->OnPacket(packet);
    }

    // Reused for each payload, so both branches below must set every field that differs between
    // them, or values from the previous payload would show through.
    CAsfPayloadInfo info;
    info.m_packetIndex = index;
    for (std::uint32_t i = 0; i < packet.m_payloadCount; ++i) {
        const long at = static_cast<long>(i);
        if (limit - pos < 1) {
            return PastEnd(index, at, "stream number", pos, limit);
        }
        const std::uint8_t streamByte = p[pos++];
        // The key frame bit is masked off first, so 0x80 is refused just like 0x00.
        if ((streamByte & 0x7F) == 0) {
            return Fail(index, at, "stream number", Tr("stream number 0 is not allowed"));
        }
        std::uint32_t objectNumber = 0;
        std::uint32_t offset = 0;
        std::uint32_t replicated = 0;
        // The property flags give the types of the next three fields: 0x5D means a one-byte object
        // number, a four-byte offset and a one-byte replicated data length.
        if (!ReadVar(p, pos, limit, property >> 4, objectNumber)) {
            return PastEnd(index, at, "media object number", pos, limit);
        }
        if (!ReadVar(p, pos, limit, property >> 2, offset)) {
            return PastEnd(index, at, "offset into media object", pos, limit);
        }
        if (!ReadVar(p, pos, limit, property, replicated)) {
            return PastEnd(index, at, "replicated data length", pos, limit);
        }
        // A length of 1 marks a compressed payload, and 8 is the room needed for the object size
        // and presentation time. Refusing 2 to 7 keeps the two loads further down inside the
        // replicated data.
        if (replicated >= 2 && replicated < 8) {
            return Fail(
                index, at, "replicated data length",
                TrFormat("{1} is not allowed (0, 1, or 8 and more)", {std::to_string(replicated)}));
        }
        if (replicated > limit - pos) {
            return Fail(index, at, "replicated data length",
                        TrFormat("{1} bytes run past the end of the packet data ({2} bytes left)",
                                 {std::to_string(replicated), std::to_string(limit - pos)}));
        }
        const std::uint8_t* replicatedData = p + pos;
        pos += replicated;
        std::uint32_t payloadLength = 0;
        if (packet.m_multiplePayloads) {
            if (!ReadVar(p, pos, limit, payloadLengthType, payloadLength)) {
                return PastEnd(index, at, "payload length", pos, limit);
            }
            if (payloadLength > limit - pos) {
                return Fail(index, at, "payload length",
                            TrFormat("{1} bytes run past the end of the packet ({2} bytes left)",
                                     {std::to_string(payloadLength), std::to_string(limit - pos)}));
            }
        } else {
            // Cannot wrap: for a single payload limit equals dataEnd, and the checks above kept
            // pos at or below it.
            payloadLength = static_cast<std::uint32_t>(dataEnd - pos);
        }
        std::uint8_t* data = p + pos;
        pos += payloadLength;

        info.m_payloadIndex = i;
        info.m_streamNumber = streamByte & 0x7F;
        info.m_keyFrame = (streamByte & 0x80) != 0;
        info.m_mediaObjectNumber = objectNumber;
        info.m_replicatedDataLength = replicated;
        // In a compressed payload the offset field carries the first presentation time instead,
        // and the single replicated byte is the time step between sub-payloads.
        if (replicated == 1) {
            const std::uint8_t timeDelta = replicatedData[0];
            info.m_compressed = true;
            info.m_offsetIntoMediaObject = 0;
            info.m_hasObjectInfo = true;
            std::size_t q = 0;
            // Each sub-payload is a length byte followed by its data: lengths 3 and 2 fill a
            // payload of 7 bytes, with q going 0, 4, 7. The length bytes are not handed to the
            // handler, so its in-place changes leave the split intact.
            for (std::uint32_t k = 0; q < payloadLength; ++k) {
                const std::uint32_t subLength = data[q++];
                if (subLength > payloadLength - q) {
                    return Fail(index, at, "sub-payload length",
                                TrFormat("sub-payload {1} of {2} bytes runs past the end of the "
                                         "compressed payload ({3} bytes left)",
                                         {std::to_string(k), std::to_string(subLength),
                                          std::to_string(payloadLength - q)}));
                }
                info.m_subPayloadIndex = k;
                // This also closes the stream's open media object, so a later uncompressed payload
                // starts a new one even if its number matches.
                info.m_objectOrdinal = m_ordinals.AssignWhole(info.m_streamNumber);
                info.m_mediaObjectSize = subLength;
                // An offset field of 1000 with a delta of 40 gives 1000, 1040, 1080 and so on.
                info.m_presentationTime = offset + k * timeDelta;
                // Counted before the handler runs, so a payload whose handler fails is included.
                ++m_payloadCount;
                if (handler != nullptr) {
                    PRAVOLY_RETURN_IF_FAILED(handler->OnPayload(info, data + q, subLength));
                }
                q += subLength;
            }
            continue;
        }
        info.m_compressed = false;
        info.m_subPayloadIndex = 0;
        info.m_offsetIntoMediaObject = offset;
        info.m_hasObjectInfo = replicated >= 8;
        // Zeros here mean unknown rather than an empty object at time 0; m_hasObjectInfo tells the
        // two apart.
        info.m_mediaObjectSize = info.m_hasObjectInfo ? AsfLoad32(replicatedData) : 0;
        info.m_presentationTime = info.m_hasObjectInfo ? AsfLoad32(replicatedData + 4) : 0;
        std::uint64_t previousEnd = 0;
        // Runs before the handler, which therefore never receives overlapping bytes. After offset
        // 0 with length 1000, the same object may continue at 1000 or, leaving a gap, at 1200, but
        // 900 is refused.
        if (!m_ordinals.Assign(info.m_streamNumber, objectNumber, offset, payloadLength,
                               info.m_objectOrdinal, previousEnd)) {
            return Fail(index, at, "offset into media object",
                        TrFormat("stream {1}, media object {2}: offset {3} overlaps the previous "
                                 "payload of the same object, which ended at {4}",
                                 {std::to_string(info.m_streamNumber), std::to_string(objectNumber),
                                  std::to_string(offset), std::to_string(previousEnd)}));
        }
        ++m_payloadCount;
        if (handler != nullptr) {
            PRAVOLY_RETURN_IF_FAILED(handler->OnPayload(info, data, payloadLength));
        }
    }
    // Bytes between the last of several payloads and the packet length are neither checked nor
    // presented.
    return {};
}
