#pragma once
// Hand-built ASF files for the cases ffmpeg does not write: every length
// type of the packet fields, explicit packet lengths, compressed payloads,
// packets without error correction, replicated data of any length.

#include <cstdint>
#include <vector>

// One payload of a hand-built packet. With m_subPayloads the payload is
// compressed (replicated data length 1, m_timeDelta its one byte, the
// offset field holding the presentation time).
struct CTestPayload {
    std::uint8_t m_stream = 1;
    bool m_keyFrame = false;
    std::uint32_t m_objectNumber = 0;
    std::uint32_t m_offset = 0;
    std::vector<std::uint8_t> m_replicated;
    std::vector<std::uint8_t> m_data;
    std::vector<std::vector<std::uint8_t>> m_subPayloads;
    std::uint8_t m_timeDelta = 0;
};

// One hand-built packet. Length types: 0 absent, 1 byte, 2 word, 3 dword.
struct CTestPacket {
    bool m_errorCorrection = true;
    unsigned m_packetLengthType = 0;
    unsigned m_sequenceType = 0;
    unsigned m_paddingLengthType = 2;
    // With a packet length field: store the bytes used as the length and
    // leave the rest of the fixed size as implicit padding (else the length
    // is the fixed size and the padding field covers the rest).
    bool m_shortLength = false;
    unsigned m_objectNumberType = 1;
    unsigned m_offsetType = 3;
    unsigned m_replicatedLengthType = 1;
    bool m_multiple = false;
    unsigned m_payloadLengthType = 2;
    std::uint32_t m_sendTime = 0;
    std::uint16_t m_duration = 0;
    std::vector<CTestPayload> m_payloads;
};

// Bytes of a packet of exactly packetSize bytes (the test fails when the
// payloads do not fit).
std::vector<std::uint8_t> BuildTestPacket(const CTestPacket& packet, std::uint32_t packetSize);

// A whole file: Header Object (File Properties, one Stream Properties per
// stream number, optionally a Header Extension holding an Extended Stream
// Properties Object with an embedded Stream Properties Object for stream
// m_embeddedStream), the Data Object with the packets, a Simple Index.
struct CTestFile {
    std::vector<std::uint8_t> m_streams = {1};
    std::uint8_t m_embeddedStream = 0;  // 0: no Header Extension
    std::uint32_t m_packetSize = 256;
    bool m_broadcast = false;
    bool m_dataSizeZero = false;
    bool m_simpleIndex = true;
    std::vector<std::vector<std::uint8_t>> m_leadingHeaderObjects;  // before File Properties
    std::vector<std::vector<std::uint8_t>> m_extraHeaderObjects;    // after the others
    std::vector<std::vector<std::uint8_t>> m_packets;               // each m_packetSize bytes
};

std::vector<std::uint8_t> BuildTestFile(const CTestFile& file);

// A whole object with this identifier text and body.
std::vector<std::uint8_t> BuildTestObject(const char* guidText,
                                          const std::vector<std::uint8_t>& body);
