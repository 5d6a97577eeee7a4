#pragma once
// CAsfPacketParser: parses the data packets of an ASF Data Object one at a
// time, in place, and presents every payload's media-object bytes, writable,
// to a handler together with the payload's identity.
//
// Every field is checked against what remains of the packet; a packet that
// does not parse fails as Corrupt, naming the packet index and the field.
// Packets have the fixed size of the File Properties Object. A packet-length
// field may make a packet shorter (never longer): the bytes between its
// length and the fixed size then count as padding, as readers treat them.
// The padding-length field is read two ways: when an explicit packet length
// and the padding length add up to the fixed size, the padding lies beyond
// the length (the payload data end at the length); otherwise it lies inside
// the length, at its end. A single payload runs from its payload header to
// where the payload data end. In a packet with multiple payloads, each
// payload has its own length and may run into padding that lies inside the
// length, but not past the packet length.

#include <cstddef>
#include <cstdint>

#include "asf/AsfObjectOrdinals.h"
#include "asf/AsfStatus.h"

// The identity of one payload (or one sub-payload of a compressed payload).
struct CAsfPayloadInfo {
    std::uint64_t m_packetIndex = 0;            // 0-based, within the Data Object
    std::uint32_t m_payloadIndex = 0;           // 0-based, within the packet
    std::uint32_t m_subPayloadIndex = 0;        // 0-based, within a compressed payload; else 0
    std::uint8_t m_streamNumber = 0;            // 0..127
    bool m_keyFrame = false;                    // bit 7 of the stream number byte
    bool m_compressed = false;                  // a sub-payload of a compressed payload
    std::uint32_t m_mediaObjectNumber = 0;      // as stored (the same for all sub-payloads)
    std::uint32_t m_offsetIntoMediaObject = 0;  // as stored; 0 for a sub-payload
    // The media object's ordinal among the stream's media objects (see
    // CAsfObjectOrdinals for the rule).
    std::uint64_t m_objectOrdinal = 0;
    // Whether the next two fields are known: replicated data of 8 bytes or
    // more, or a sub-payload (its size is its length, its time the
    // compressed payload's presentation time plus its index times the
    // time delta).
    bool m_hasObjectInfo = false;
    std::uint32_t m_mediaObjectSize = 0;
    std::uint32_t m_presentationTime = 0;  // ms
    std::uint32_t m_replicatedDataLength = 0;
};

// The fields of one packet's header.
struct CAsfPacketInfo {
    std::uint64_t m_packetIndex = 0;
    bool m_hasErrorCorrection = false;
    std::uint8_t m_errorCorrectionFlags = 0;
    std::uint8_t m_lengthTypeFlags = 0;
    std::uint8_t m_propertyFlags = 0;
    bool m_explicitLength = false;
    std::uint32_t m_packetLength = 0;  // the length field, or the fixed size
    std::uint32_t m_sequence = 0;
    std::uint32_t m_paddingLength = 0;  // as declared
    bool m_paddingAfterLength = false;  // the padding lies between the length and the fixed size
    std::uint32_t m_headerSize = 0;     // bytes up to the first payload (payload flags included)
    std::uint32_t m_sendTime = 0;       // ms
    std::uint16_t m_duration = 0;       // ms
    bool m_multiplePayloads = false;
    std::uint32_t m_payloadCount = 0;
    std::uint8_t m_payloadLengthType = 0;  // with multiple payloads
};

// Receives the payloads of the packets a parser walks.
class IAsfPayloadHandler {
public:
    virtual ~IAsfPayloadHandler() = default;

    // Called once per packet, after its header has been parsed and before
    // its payloads.
    virtual void OnPacket(const CAsfPacketInfo& packet) {}

    // Called once per payload or sub-payload, in file order. The size bytes
    // at data may be changed in place; their number may not. A failure
    // stops the walk and is passed up unchanged.
    virtual CAsfStatus OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                                 std::size_t size) = 0;
};

class CAsfPacketParser {
public:
    // A parser for packets of packetSize bytes (at least 1).
    explicit CAsfPacketParser(std::uint32_t packetSize) : m_packetSize(packetSize) {}

    // Parses the packet of packetSize bytes at p (the index-th of the file),
    // calling handler (may be nullptr) for its payloads. Ordinals carry over
    // from packet to packet, so packets must be given in file order.
    CAsfStatus ParsePacket(std::uint8_t* p, std::uint64_t index, IAsfPayloadHandler* handler);

    // Parses the header of one packet of packetSize bytes (up to its first
    // payload) from the first `available` bytes of it at p; a field past
    // `available` fails as Corrupt, as does a field the container does not
    // allow.
    static CAsfStatus ParsePacketHeader(const std::uint8_t* p, std::size_t available,
                                        std::uint32_t packetSize, std::uint64_t index,
                                        CAsfPacketInfo& packet);

    // Payloads and sub-payloads presented so far.
    std::uint64_t PayloadCount() const noexcept { return m_payloadCount; }

    // The numbering of media objects so far.
    const CAsfObjectOrdinals& Ordinals() const noexcept { return m_ordinals; }

private:
    std::uint32_t m_packetSize;
    std::uint64_t m_payloadCount = 0;
    CAsfObjectOrdinals m_ordinals;
};
