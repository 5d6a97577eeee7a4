// Hand-built packets for what ffmpeg does not write: each length type of
// every variable field, explicit packet lengths, compressed payloads, no
// error correction, replicated data of every allowed length, and the media
// object ordinal rule. Each case goes through protect and reverse and is
// checked against the identities the handler must see.

#include <gtest/gtest.h>

#include <functional>

#include "asf/AsfBytes.h"
#include "tests/asf/AsfTestBuilder.h"
#include "tests/asf/AsfTestSupport.h"

namespace {
// The helpers here describe ASF payloads and packets as plain data, and Cases gathers them into
// named cases, each with its packet size and the object ordinals it must yield. Expected turns a
// case into the list of payloads a handler should record, while BuildTestPacket and BuildTestFile
// encode the same definitions into bytes. The first test scans those bytes, protects them, scans
// the protected copy and reverses it, so one definition drives both the input and the check. The
// later tests cover an embedded stream and feed single packets straight to CAsfPacketParser, where
// padding and length fields disagree or overlap.
std::vector<std::uint8_t> Replicated(std::uint32_t size, std::uint32_t time,
                                     std::size_t extra = 0) {
    std::vector<std::uint8_t> out(8 + extra, 0xEE);
    AsfStore32(out.data(), size);
    AsfStore32(out.data() + 4, time);
    return out;
}

// Counting up from a chosen first value makes a payload cut at the wrong place differ from the
// expected one, and different first values tell neighbouring payloads apart. Bytes(3, 9) gives 9,
// 10, 11; the cast wraps past 255.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

// Leaving out the replicated data gives a payload with replicated length 0, for which Expected
// predicts no object size and no presentation time.
CTestPayload Payload(std::uint8_t stream, std::uint32_t number, std::uint32_t offset,
                     std::vector<std::uint8_t> data, std::vector<std::uint8_t> replicated = {}) {
    CTestPayload p;
    p.m_stream = stream;
    p.m_objectNumber = number;
    p.m_offset = offset;
    p.m_data = std::move(data);
    p.m_replicated = std::move(replicated);
    return p;
}

// A compressed payload has no offset into its object: m_offset carries the presentation time of
// the first sub-payload instead. The list of sub-payloads must not be empty, because Expected
// tells the two kinds of payload apart by that alone.
CTestPayload Compressed(std::uint8_t stream, std::uint32_t number, std::uint32_t time,
                        std::uint8_t delta, std::vector<std::vector<std::uint8_t>> subs) {
    CTestPayload p;
    p.m_stream = stream;
    p.m_objectNumber = number;
    p.m_offset = time;
    p.m_timeDelta = delta;
    p.m_subPayloads = std::move(subs);
    return p;
}

// A packet of this kind has no length field for its payload, so where the payload ends follows
// from the packet's length and padding.
CTestPacket Single(CTestPayload payload) {
    CTestPacket packet;
    packet.m_payloads = {std::move(payload)};
    return packet;
}

// The default length type 2 stores each payload's length as a 16-bit word. The list may be empty,
// which gives a packet that holds no payload at all.
CTestPacket Multiple(std::vector<CTestPayload> payloads, unsigned lengthType = 2) {
    CTestPacket packet;
    packet.m_multiple = true;
    packet.m_payloadLengthType = lengthType;
    packet.m_payloads = std::move(payloads);
    return packet;
}

// The packet is taken by value, changed and handed back, so a case can alter a few fields of an
// otherwise ordinary packet in the middle of an initializer list.
CTestPacket With(CTestPacket packet, const std::function<void(CTestPacket&)>& change) {
    change(packet);
    return packet;
}

// One row of the main test. The ordinals are written out by hand rather than computed, so the
// counting rule is checked against fixed numbers and not against a second copy of itself.
struct CPacketCase {
    const char* m_name;
    std::uint32_t m_packetSize;
    std::vector<CTestPacket> m_packets;
    std::vector<std::uint64_t> m_ordinals;  // one per payload or sub-payload
    // Optional look at the packet-level fields, which the payload comparison does not cover. It
    // may be empty, and calling an empty std::function throws, so the test checks it first.
    std::function<void(const std::vector<CAsfPacketInfo>&)> m_checkPackets;
};

CPacketCase Case(const char* name, std::uint32_t packetSize, std::vector<CTestPacket> packets,
                 std::vector<std::uint64_t> ordinals,
                 std::function<void(const std::vector<CAsfPacketInfo>&)> check = {}) {
    return CPacketCase{name, packetSize, std::move(packets), std::move(ordinals), std::move(check)};
}

// What the handler must see for the packets as defined.
std::vector<CSeenPayload> Expected(const CPacketCase& c) {
    std::vector<CSeenPayload> out;
    std::uint64_t packetIndex = 0;
    for (const CTestPacket& packet : c.m_packets) {
        std::uint32_t payloadIndex = 0;
        for (const CTestPayload& p : packet.m_payloads) {
            CSeenPayload seen;
            // A reference into the entry being filled, so the push_back calls below copy whatever
            // has been set through it up to then.
            CAsfPayloadInfo& info = seen.m_info;
            info.m_packetIndex = packetIndex;
            info.m_payloadIndex = payloadIndex;
            info.m_streamNumber = p.m_stream;
            info.m_keyFrame = p.m_keyFrame;
            info.m_mediaObjectNumber = p.m_objectNumber;
            // Each sub-payload is a whole media object of its own: its size is the object size,
            // and the offset into the object stays at its default.
            if (!p.m_subPayloads.empty()) {
                for (std::size_t k = 0; k < p.m_subPayloads.size(); ++k) {
                    info.m_compressed = true;
                    info.m_subPayloadIndex = static_cast<std::uint32_t>(k);
                    info.m_hasObjectInfo = true;
                    info.m_mediaObjectSize = static_cast<std::uint32_t>(p.m_subPayloads[k].size());
                    // Times step by the delta from the start time. With start 5000 and delta 40,
                    // three sub-payloads are expected at 5000, 5040 and 5080.
                    info.m_presentationTime =
                        p.m_offset + static_cast<std::uint32_t>(k) * p.m_timeDelta;
                    // A replicated data length of 1 is how ASF marks a payload as compressed, so
                    // the handler is expected to report that length and not 8 or more.
                    info.m_replicatedDataLength = 1;
                    seen.m_data = p.m_subPayloads[k];
                    out.push_back(seen);
                }
            } else {
                info.m_offsetIntoMediaObject = p.m_offset;
                info.m_replicatedDataLength = static_cast<std::uint32_t>(p.m_replicated.size());
                // Size and time take four bytes each at the front of the replicated data, so fewer
                // than 8 bytes cannot hold them. Anything after the first 8 counts only towards
                // the length.
                info.m_hasObjectInfo = p.m_replicated.size() >= 8;
                if (info.m_hasObjectInfo) {
                    info.m_mediaObjectSize = AsfLoad32(p.m_replicated.data());
                    info.m_presentationTime = AsfLoad32(p.m_replicated.data() + 4);
                }
                seen.m_data = p.m_data;
                out.push_back(seen);
            }
            ++payloadIndex;
        }
        ++packetIndex;
    }
    // Ordinals go by position in the flattened list, so a case must give one for each sub-payload
    // too. Entries beyond the end of a short list keep the default ordinal.
    for (std::size_t i = 0; i < out.size() && i < c.m_ordinals.size(); ++i) {
        out[i].m_info.m_objectOrdinal = c.m_ordinals[i];
    }
    return out;
}

void ExpectSame(const std::vector<CSeenPayload>& seen, const std::vector<CSeenPayload>& expected,
                const std::string& name) {
    // Stops before the loop could index past the shorter list. A fatal failure here leaves only
    // this function; the calling test goes on.
    ASSERT_EQ(seen.size(), expected.size()) << name;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const CAsfPayloadInfo& a = seen[i].m_info;
        const CAsfPayloadInfo& b = expected[i].m_info;
        const std::string where = name + ", payload " + std::to_string(i);
        EXPECT_EQ(a.m_packetIndex, b.m_packetIndex) << where;
        EXPECT_EQ(a.m_payloadIndex, b.m_payloadIndex) << where;
        EXPECT_EQ(a.m_subPayloadIndex, b.m_subPayloadIndex) << where;
        EXPECT_EQ(a.m_streamNumber, b.m_streamNumber) << where;
        EXPECT_EQ(a.m_keyFrame, b.m_keyFrame) << where;
        EXPECT_EQ(a.m_compressed, b.m_compressed) << where;
        EXPECT_EQ(a.m_mediaObjectNumber, b.m_mediaObjectNumber) << where;
        EXPECT_EQ(a.m_offsetIntoMediaObject, b.m_offsetIntoMediaObject) << where;
        EXPECT_EQ(a.m_objectOrdinal, b.m_objectOrdinal) << where;
        EXPECT_EQ(a.m_hasObjectInfo, b.m_hasObjectInfo) << where;
        EXPECT_EQ(a.m_mediaObjectSize, b.m_mediaObjectSize) << where;
        EXPECT_EQ(a.m_presentationTime, b.m_presentationTime) << where;
        EXPECT_EQ(a.m_replicatedDataLength, b.m_replicatedDataLength) << where;
        EXPECT_EQ(seen[i].m_data, expected[i].m_data) << where;
    }
}

std::vector<CPacketCase> Cases() {
    std::vector<CPacketCase> cases;
    // Replicated data whose time is derived from the size, such as size 50 with time 1050, so
    // objects of different size also differ in time and a mix-up shows.
    const auto rep = [](std::uint32_t size) { return Replicated(size, 1000 + size); };

    cases.push_back(Case("single payload, error correction, padding byte", 200,
                         {With(Single(Payload(1, 0, 0, Bytes(50, 1), rep(50))),
                               [](CTestPacket& p) { p.m_paddingLengthType = 1; })},
                         {0}));
    cases.push_back(Case("no error correction byte", 200,
                         {With(Single(Payload(1, 0, 0, Bytes(30, 1), rep(30))),
                               [](CTestPacket& p) { p.m_errorCorrection = false; })},
                         {0}, [](const std::vector<CAsfPacketInfo>& p) {
                             EXPECT_FALSE(p.at(0).m_hasErrorCorrection);
                         }));
    // Types 1, 2 and 3 store a field as one, two or four bytes. Values in these cases must
    // therefore fit in one byte, or the round with type 1 could not hold them.
    for (unsigned type = 1; type <= 3; ++type) {
        // The 40 data bytes and the headers take well under 100 of the 300 bytes, so the padding
        // is over 200 yet still small enough for the one-byte field.
        cases.push_back(Case("padding length type", 300,
                             {With(Single(Payload(1, 0, 0, Bytes(40, 1), rep(40))),
                                   [type](CTestPacket& p) { p.m_paddingLengthType = type; })},
                             {0}, [](const std::vector<CAsfPacketInfo>& p) {
                                 EXPECT_GT(p.at(0).m_paddingLength, 200u);
                             }));
        // No case here sets the sequence value, so the expected 7 comes from the test packet's
        // defaults or its builder. It fits every width.
        cases.push_back(Case(
            "sequence length type", 250,
            {With(Single(Payload(1, 0, 0, Bytes(40, 1), rep(40))),
                  [type](CTestPacket& p) { p.m_sequenceType = type; })},
            {0}, [](const std::vector<CAsfPacketInfo>& p) { EXPECT_EQ(p.at(0).m_sequence, 7u); }));
        // The stored length equals the fixed size. A packet size of 250 rather than 300 keeps that
        // length within a single byte for type 1.
        cases.push_back(Case("packet length type, fixed size stored", 250,
                             {With(Single(Payload(1, 0, 0, Bytes(40, 1), rep(40))),
                                   [type](CTestPacket& p) { p.m_packetLengthType = type; })},
                             {0}, [](const std::vector<CAsfPacketInfo>& p) {
                                 EXPECT_TRUE(p.at(0).m_explicitLength);
                                 EXPECT_EQ(p.at(0).m_packetLength, 250u);
                             }));
        // The stored length covers only what the packet uses, and what is left up to 250 bytes is
        // not counted as padding. A single-payload and a multiple-payload packet follow each
        // other, so the second also shows that the parser still steps by the fixed size.
        cases.push_back(Case("packet length shorter than the fixed size", 250,
                             {With(Single(Payload(1, 0, 0, Bytes(40, 1), rep(40))),
                                   [type](CTestPacket& p) {
                                       p.m_packetLengthType = type;
                                       p.m_shortLength = true;
                                   }),
                              With(Multiple({Payload(1, 1, 0, Bytes(10, 1), rep(10)),
                                             Payload(1, 2, 0, Bytes(20, 1), rep(20))}),
                                   [type](CTestPacket& p) {
                                       p.m_packetLengthType = type;
                                       p.m_shortLength = true;
                                   })},
                             {0, 1, 2}, [](const std::vector<CAsfPacketInfo>& p) {
                                 EXPECT_LT(p.at(0).m_packetLength, 250u);
                                 EXPECT_EQ(p.at(0).m_paddingLength, 0u);
                             }));
        // Streams 1, 2, 1 give ordinals 0, 0, 1, since the third payload is the second object of
        // stream 1.
        cases.push_back(Case("multiple payloads, payload length type", 400,
                             {Multiple({Payload(1, 0, 0, Bytes(60, 1), rep(60)),
                                        Payload(2, 0, 0, Bytes(70, 9), rep(70)),
                                        Payload(1, 1, 0, Bytes(5, 3), rep(5))},
                                       type)},
                             {0, 0, 1}, [type](const std::vector<CAsfPacketInfo>& p) {
                                 EXPECT_EQ(p.at(0).m_payloadCount, 3u);
                                 EXPECT_EQ(p.at(0).m_payloadLengthType, type);
                             }));
        // The first objects are numbered 3 and 4, yet both ordinals are 0: counting starts at the
        // first object seen in a stream, whatever its number.
        cases.push_back(Case("field length types of payload headers", 400,
                             {With(Multiple({Payload(1, 3, 0, Bytes(60, 1), rep(60)),
                                             Payload(2, 4, 0, Bytes(70, 9), rep(70))}),
                                   [type](CTestPacket& p) {
                                       p.m_objectNumberType = type;
                                       p.m_offsetType = type;
                                       p.m_replicatedLengthType = type;
                                   })},
                             {0, 0}));
    }
    // Each payload's own length bounds it, so exactly 30 bytes are expected from each although no
    // field accounts for the rest of the packet.
    cases.push_back(Case("multiple payloads without a padding field", 300,
                         {With(Multiple({Payload(1, 0, 0, Bytes(30, 1), rep(30)),
                                         Payload(2, 0, 0, Bytes(30, 2), rep(30))}),
                               [](CTestPacket& p) { p.m_paddingLengthType = 0; })},
                         {0, 0}));
    // Fields that are absent read as 0. The payload has to be defined with number 0 and offset 0,
    // because Expected copies those values and the packet has no room to store others.
    cases.push_back(Case("no media object number or offset fields", 200,
                         {With(Single(Payload(1, 0, 0, Bytes(30, 1), rep(30))),
                               [](CTestPacket& p) {
                                   p.m_objectNumberType = 0;
                                   p.m_offsetType = 0;
                               })},
                         {0}));
    // The replicated lengths are 0, 17 (8 + 9) and 208 (8 + 200). The first payload must show no
    // object information, while the others show size and time from their first 8 bytes.
    cases.push_back(Case("replicated data of length 0 and of more than 8", 400,
                         {Multiple({Payload(1, 0, 0, Bytes(20, 1)),
                                    Payload(2, 0, 0, Bytes(20, 2), Replicated(20, 77, 9)),
                                    Payload(1, 1, 0, Bytes(20, 3), Replicated(20, 78, 200))})},
                         {0, 0, 1}));
    // The empty sub-payload in the middle still counts as an object and takes ordinal 1. The next
    // packet reuses number 9 at offset 0, which starts another object, hence ordinal 3.
    cases.push_back(
        Case("compressed payload in a single-payload packet", 300,
             {Single(Compressed(1, 9, 5000, 40, {Bytes(10, 1), Bytes(0, 0), Bytes(30, 5)})),
              Single(Payload(1, 9, 0, Bytes(25, 1), rep(25)))},
             {0, 1, 2, 3}));
    // Stream 2 stays at ordinal 0 because its second payload continues object 0 at offset 20,
    // whatever lies between. Stream 1 counts two sub-payloads (0, 1), a lone one (2), and then a
    // plain payload that reuses number 4 at offset 0 (3).
    cases.push_back(Case("compressed payloads among others", 400,
                         {Multiple({Payload(2, 0, 0, Bytes(20, 1), rep(40)),
                                    Compressed(1, 3, 700, 23, {Bytes(7, 1), Bytes(8, 2)}),
                                    Payload(2, 0, 20, Bytes(20, 3), rep(40)),
                                    Compressed(1, 4, 800, 0, {Bytes(9, 3)}),
                                    Payload(1, 4, 0, Bytes(5, 3), rep(5))})},
                         {0, 0, 1, 0, 2, 3}));
    // Offsets 0, 100 and 200 are parts of one 300-byte object, so all three share ordinal 0;
    // number 8 then moves on to 1.
    cases.push_back(Case("media object spanning packets keeps its ordinal", 200,
                         {Single(Payload(1, 7, 0, Bytes(100, 1), rep(300))),
                          Single(Payload(1, 7, 100, Bytes(100, 2), rep(300))),
                          Single(Payload(1, 7, 200, Bytes(100, 3), rep(300))),
                          Single(Payload(1, 8, 0, Bytes(20, 4), rep(20)))},
                         {0, 0, 0, 1}));
    // The first part covers bytes 0 to 49 and the next begins at 120. The 70 missing bytes do not
    // matter: same number and an offset other than 0 mean the same object.
    cases.push_back(Case("a gap in offsets still continues the object", 200,
                         {Single(Payload(1, 7, 0, Bytes(50, 1), rep(300))),
                          Single(Payload(1, 7, 120, Bytes(50, 2), rep(300)))},
                         {0, 0}));
    cases.push_back(Case("offset 0 with the same number starts a new object", 200,
                         {Single(Payload(1, 7, 0, Bytes(50, 1), rep(50))),
                          Single(Payload(1, 7, 0, Bytes(50, 2), rep(50)))},
                         {0, 1}));
    // The stored number goes 254, 255, 0, 1 as a one-byte counter does, while the ordinal runs on
    // from 0 to 3 and so stays unique within the stream.
    cases.push_back(Case(
        "wrapping media object numbers keep counting", 400,
        {Multiple(
            {Payload(1, 254, 0, Bytes(10, 1), rep(10)), Payload(1, 255, 0, Bytes(10, 2), rep(10)),
             Payload(1, 0, 0, Bytes(10, 3), rep(10)), Payload(1, 1, 0, Bytes(10, 4), rep(10))})},
        {0, 1, 2, 3}));
    // Number 2 first appears at offset 10, as if its start had been lost. The change of number
    // alone opens ordinal 1, and offset 20 then continues it.
    cases.push_back(Case("a new number starts a new object even mid-offset", 400,
                         {Multiple({Payload(1, 1, 0, Bytes(10, 1), rep(30)),
                                    Payload(1, 2, 10, Bytes(10, 2), rep(30)),
                                    Payload(1, 2, 20, Bytes(10, 3), rep(30))})},
                         {0, 1, 1}));
    // By stream, the ordinals are 0, 1, 2 for stream 3, 0 and 1 for stream 5, and 0 for stream
    // 127, carried on across the packet boundary. 127 is the largest number that fits beside the
    // keyframe bit in the stream byte.
    cases.push_back(Case(
        "streams are counted separately, keyframes kept", 400,
        {Multiple({Payload(3, 0, 0, Bytes(10, 1), rep(10)), Payload(5, 0, 0, Bytes(10, 2), rep(10)),
                   Payload(3, 1, 0, Bytes(10, 3), rep(10)),
                   Payload(127, 1, 0, Bytes(10, 4), rep(10))}),
         Multiple(
             {Payload(5, 1, 0, Bytes(10, 5), rep(10)), Payload(3, 2, 0, Bytes(10, 6), rep(10))})},
        {0, 0, 1, 0, 1, 2}));
    // These two lines mark the first and third objects of stream 3 as keyframes. They must
    // directly follow the case they change, since back() means whichever case was added last.
    cases.back().m_packets[0].m_payloads[0].m_keyFrame = true;
    cases.back().m_packets[1].m_payloads[1].m_keyFrame = true;
    cases.push_back(Case("a packet with no payloads", 200, {Multiple({})}, {}));
    return cases;
}

TEST(AsfPackets, HandBuiltPacketsShowTheirIdentityAndRoundTrip) {
    for (const CPacketCase& c : Cases()) {
        SCOPED_TRACE(c.m_name);
        CTestFile recipe;
        // Declares every stream number the cases use. A case with a payload on another stream
        // needs that number added here.
        recipe.m_streams = {1, 2, 3, 5, 127};
        recipe.m_packetSize = c.m_packetSize;
        for (const CTestPacket& packet : c.m_packets) {
            recipe.m_packets.push_back(BuildTestPacket(packet, c.m_packetSize));
        }
        const std::vector<std::uint8_t> input = BuildTestFile(recipe);
        const std::vector<CSeenPayload> expected = Expected(c);

        CRecordingHandler seen;
        CAsfMemorySource source(input);
        CAsfRewriter scanner;
        // A first pass over the unprotected file checks what the handler is shown before any
        // payload byte is changed.
        const CAsfStatus scanned = scanner.Run(source, nullptr, &seen);
        ASSERT_TRUE(scanned.Ok()) << scanned.m_detail;
        ExpectSame(seen.m_payloads, expected, c.m_name);
        ASSERT_EQ(seen.m_packets.size(), c.m_packets.size());
        if (c.m_checkPackets) {
            c.m_checkPackets(seen.m_packets);
        }
        // Sub-payloads count one by one in the report, as they do in the expected list: a single
        // compressed payload with three of them adds 3.
        EXPECT_EQ(scanner.Report().m_payloadCount, expected.size());

        CXorTransform xorTransform;
        std::vector<std::uint8_t> protectedBytes;
        CAsfRewriteReport report;
        const CAsfStatus protect =
            RewriteBytes(input, ProtectOptions(), &xorTransform, protectedBytes, &report);
        ASSERT_TRUE(protect.Ok()) << protect.m_detail;
        EXPECT_EQ(report.m_outputSize, protectedBytes.size());

        // The protected copy shows the same identities, every byte changed.
        CRecordingHandler seenProtected;
        std::vector<std::uint8_t> ignored;
        // Default options with a recording handler walk the protected file, and the output of this
        // pass is not looked at.
        ASSERT_TRUE(RewriteBytes(protectedBytes, {}, &seenProtected, ignored).Ok());
        ASSERT_EQ(seenProtected.m_payloads.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(seenProtected.m_payloads[i].m_info.m_objectOrdinal,
                      expected[i].m_info.m_objectOrdinal);
            for (std::size_t b = 0; b < expected[i].m_data.size(); ++b) {
                // Compared byte by byte, because comparing whole payloads for inequality would
                // pass even if only one byte had been transformed.
                EXPECT_NE(seenProtected.m_payloads[i].m_data[b], expected[i].m_data[b]);
            }
        }

        std::vector<std::uint8_t> restored;
        // The same XOR transform undoes itself. The original file size comes from the report of
        // the protect run, so that run must come first.
        const CAsfStatus reverse =
            RewriteBytes(protectedBytes, ReverseOptions(report.m_header.m_originalFileSize),
                         &xorTransform, restored);
        ASSERT_TRUE(reverse.Ok()) << reverse.m_detail;
        // Whole files are compared, header included. EXPECT_TRUE around the comparison keeps a
        // failure from printing both files.
        EXPECT_TRUE(restored == input);
    }
}

// Stream 2 is declared only as an embedded stream, and it alone has a payload. The protected
// header must list it beside stream 1, and the reverse must give back the input exactly.
TEST(AsfPackets, EmbeddedStreamPropertiesAreFlaggedAndRestored) {
    CTestFile recipe;
    recipe.m_streams = {1};
    recipe.m_embeddedStream = 2;
    recipe.m_packets = {BuildTestPacket(Single(Payload(2, 0, 0, Bytes(10, 1), Replicated(10, 0))),
                                        recipe.m_packetSize)};
    const std::vector<std::uint8_t> input = BuildTestFile(recipe);
    CXorTransform xorTransform;
    std::vector<std::uint8_t> protectedBytes;
    CAsfRewriteReport report;
    ASSERT_TRUE(RewriteBytes(input, ProtectOptions(), &xorTransform, protectedBytes, &report).Ok());
    // The header is parsed afresh from the protected bytes, so the check covers what was written
    // to the file and not what the rewriter remembers.
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(protectedBytes.data(), protectedBytes.size()).Ok());
    EXPECT_EQ(header.Protection().m_encryptedStreams, (std::vector<std::uint8_t>{1, 2}));
    std::vector<std::uint8_t> restored;
    ASSERT_TRUE(RewriteBytes(protectedBytes, ReverseOptions(report.m_header.m_originalFileSize),
                             &xorTransform, restored)
                    .Ok());
    EXPECT_TRUE(restored == input);
}

TEST(AsfPackets, PayloadMayRunIntoDeclaredPaddingButNotPastThePacket) {
    // Two payloads whose declared padding is 10 bytes too long: the second
    // payload's last 10 bytes lie in what the padding field claims.
    CTestPacket packet = Multiple({Payload(1, 0, 0, Bytes(30, 1), Replicated(30, 0)),
                                   Payload(1, 1, 0, Bytes(30, 2), Replicated(30, 0))});
    std::vector<std::uint8_t> bytes = BuildTestPacket(packet, 200);
    // EC (3), flags (2), padding word at 5.
    AsfStore16(bytes.data() + 5, static_cast<std::uint16_t>(AsfLoad16(bytes.data() + 5) + 10));
    // The parser is used directly, without a file around the packet; it needs only the fixed
    // packet size and the packet's index.
    CAsfPacketParser parser(200);
    CRecordingHandler seen;
    ASSERT_TRUE(parser.ParsePacket(bytes.data(), 0, &seen).Ok());
    ASSERT_EQ(seen.m_payloads.size(), 2u);
    // All 30 bytes must arrive: the payload's own length field decides, and the overlapping
    // padding claim does not shorten it.
    EXPECT_EQ(seen.m_payloads[1].m_data, Bytes(30, 2));
}
}  // namespace

namespace {
// A 200-byte packet: error correction, a WORD packet length (or none), a
// WORD padding length, then one payload (stream 1, BYTE object number,
// DWORD offset, no replicated data) of bytes 1, 2, 3, ... up to the end.
std::vector<std::uint8_t> PaddedPacket(bool explicitLength, std::uint16_t length,
                                       std::uint16_t padding, bool multiple,
                                       std::uint16_t payloadLength = 0) {
    // 0x82 announces two bytes of error correction data, so the length flags follow at byte 3.
    std::vector<std::uint8_t> p = {0x82, 0, 0};
    // 0x40 selects the 16-bit packet length, 0x10 the 16-bit padding length, and bit 0 means
    // multiple payloads. All three together give 0x51; a single payload without a length gives
    // 0x10.
    p.push_back(static_cast<std::uint8_t>((explicitLength ? 0x40 : 0) | 0x10 | (multiple ? 1 : 0)));
    p.push_back(0x1C);  // offset DWORD, object number BYTE, no replicated data length
    if (explicitLength) {
        p.push_back(static_cast<std::uint8_t>(length));
        p.push_back(static_cast<std::uint8_t>(length >> 8));
    }
    p.push_back(static_cast<std::uint8_t>(padding));
    p.push_back(static_cast<std::uint8_t>(padding >> 8));
    p.insert(p.end(), 6, 0);  // send time, duration
    if (multiple) {
        p.push_back(0x81);  // one payload, WORD payload lengths
    }
    // Stream number, one-byte object number and four-byte offset. The header bytes so far are 3 +
    // 2 + 2 + 2 + 6 + 6 = 21, or 19 without the packet length; multiple payloads add 3 and make it
    // 24.
    p.insert(p.end(), {1, 0, 0, 0, 0, 0});
    if (multiple) {
        p.push_back(static_cast<std::uint8_t>(payloadLength));
        p.push_back(static_cast<std::uint8_t>(payloadLength >> 8));
    }
    // The count goes on through the padding as well, so nothing in the bytes marks where the
    // payload ends; only the length fields do. At most 181 bytes are filled, so the counter does
    // not wrap.
    for (std::uint8_t i = 1; p.size() < 200; ++i) {
        p.push_back(i);
    }
    return p;
}

// When length + padding is exactly 200, as in 60 + 140, the padding lies after the length and the
// payload gets 60 - 21 = 39 bytes. Otherwise the padding is taken out of the length: 120 with 30
// leaves 120 - 30 - 21 = 69. 120 + 80 would fit both readings, and the expected 99 bytes settle it
// for the first. 60 with 100 fits neither.
TEST(AsfPackets, PaddingLiesBeyondALengthItFillsUpToTheFixedSizeElseInsideIt) {
    struct CCase {
        const char* m_what;
        std::vector<std::uint8_t> m_packet;
        bool m_ok;
        // Data bytes the handler must receive. With multiple payloads, a length of 60 leaves 60 -
        // 24 = 36 bytes after the headers, so 36 is accepted and 37 runs one byte past the length.
        std::size_t m_payloadLength;
        // Compared only for packets that parse; failing cases leave the loop body before it is
        // read.
        bool m_paddingAfterLength;
    };
    // Single payload: its header ends at byte 21.
    const CCase cases[] = {
        {"length + padding = fixed size, more padding than the length holds",
         PaddedPacket(true, 60, 140, false), true, 60 - 21, true},
        {"length + padding = fixed size, the length could hold the padding too",
         PaddedPacket(true, 120, 80, false), true, 120 - 21, true},
        {"length + padding below the fixed size: padding inside the length",
         PaddedPacket(true, 120, 30, false), true, 120 - 30 - 21, false},
        {"no length field: padding at the end of the fixed size", PaddedPacket(false, 0, 50, false),
         true, 200 - 50 - 19, false},
        {"the length fills the fixed size: padding inside it", PaddedPacket(true, 200, 20, false),
         true, 200 - 20 - 21, false},
        {"neither reading fits", PaddedPacket(true, 60, 100, false), false, 0, false},
        {"multiple payloads up to the length, padding beyond it",
         PaddedPacket(true, 60, 140, true, 60 - 24), true, 60 - 24, true},
        {"multiple payloads past the length", PaddedPacket(true, 60, 140, true, 60 - 23), false, 0,
         true},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_what);
        // The cases are const, so the parser works on a writable copy.
        std::vector<std::uint8_t> packet = c.m_packet;
        CAsfPacketParser parser(200);
        CRecordingHandler seen;
        const CAsfStatus status = parser.ParsePacket(packet.data(), 0, &seen);
        ASSERT_EQ(status.Ok(), c.m_ok) << status.m_detail;
        if (!c.m_ok) {
            EXPECT_EQ(status.m_code, EAsfCode::Corrupt);
            // "packet 0: <field>: <what>" or "packet 0, payload N: <field>: <what>"
            EXPECT_TRUE(status.m_detail.starts_with("packet 0")) << status.m_detail;
            // The first and last separator are at different places only if there are at least two,
            // which proves that the message names both a field and a problem.
            EXPECT_NE(status.m_detail.find(": "), status.m_detail.rfind(": ")) << status.m_detail;
            continue;
        }
        ASSERT_EQ(seen.m_packets.size(), 1u);
        EXPECT_EQ(seen.m_packets[0].m_paddingAfterLength, c.m_paddingAfterLength);
        ASSERT_EQ(seen.m_payloads.size(), 1u);
        ASSERT_EQ(seen.m_payloads[0].m_data.size(), c.m_payloadLength);
        // The filler starts at 1, so a first byte of 1 shows that the header was measured exactly;
        // one byte too many would give 2.
        EXPECT_EQ(seen.m_payloads[0].m_data[0], 1) << "the payload starts after its header";
    }
}
}  // namespace
