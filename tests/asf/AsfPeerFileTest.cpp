// Files other writers make: ffmpeg writing to a pipe (a broadcast whose Data
// Object does not count its packets, ending in an end chunk), GStreamer's
// asfmux with and without streamable=true (packet lengths that leave the
// padding out), a valid file with bytes appended. The rewriter finds where
// their packets end, carries what follows as it is, and the reverse
// restores every byte. Truncated files say so and name the object cut;
// hand-built cases pin the rules for telling an end from damage.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "tests/asf/AsfTestBuilder.h"
#include "tests/asf/AsfTestSupport.h"

namespace {
enum class ETool { Ffmpeg, Gstreamer };

// One kind of peer-made file and what the rewriter must find in it.
struct CPeerCase {
    const char* m_name;
    ETool m_tool;
    const char* m_command;
    std::size_t m_junk;  // bytes appended to what the tool wrote
    bool m_open;         // a broadcast whose packets run to what follows them
    std::uint64_t m_trailing;
    bool m_zeros = false;  // the junk is zero bytes, which parse as a packet header
};

void PrintTo(const CPeerCase& c, std::ostream* os) {
    *os << c.m_name;
}

const CPeerCase kPeerCases[] = {
    // Simple Index, then the 12-byte end chunk.
    {"ffmpeg_pipe", ETool::Ffmpeg, TEST_FFMPEG_AV "-f asf - > %OUT%", 0, true, 12},
    {"ffmpeg_pipe_copy", ETool::Ffmpeg,
     TEST_FFMPEG_AV
     "-f asf %OUT%.src && ffmpeg -v error -nostdin -i %OUT%.src -c copy -f asf - > %OUT%",
     0, true, 12},
    {"ffmpeg_pipe_junk", ETool::Ffmpeg, TEST_FFMPEG_AV "-f asf - > %OUT%", 7, true, 19},
    {"ffmpeg_junk", ETool::Ffmpeg, TEST_FFMPEG_AV "-f asf %OUT%", 1000, false, 1000},
    {"gst_asfmux", ETool::Gstreamer, TEST_GST_AV("asfmux"), 0, false, 0},
    {"gst_streamable", ETool::Gstreamer, TEST_GST_AV("asfmux streamable=true"), 0, true, 0},
    // Zeros after the last packet parse as a packet header, but not as one
    // of this stream's packets: the file's end, not a packet cut short.
    {"gst_streamable_zeros", ETool::Gstreamer, TEST_GST_AV("asfmux streamable=true"), 16, true, 16,
     true},
    // One packet less than half full: its padding lies beyond its length.
    {"gst_short_audio", ETool::Gstreamer,
     "gst-launch-1.0 -q audiotestsrc num-buffers=3 ! audioconvert ! audioresample ! avenc_wmav2 "
     "! asfmux ! filesink location=%OUT%",
     0, false, 0},
};

// Junk that a reader must not take for anything; after a file that is no
// broadcast it may even open with what looks like a Simple Index Object far
// longer than the file.
std::vector<std::uint8_t> Junk(std::size_t n, bool likeAnIndex = true) {
    std::vector<std::uint8_t> junk(n);
    for (std::size_t i = 0; i < n; ++i) {
        junk[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    if (likeAnIndex && n >= 24) {
        AsfGuids::kSimpleIndex.Write(junk.data());
        AsfStore64(junk.data() + 16, 1ull << 40);
    }
    return junk;
}

std::string SkipReason(ETool tool) {
    if (tool == ETool::Ffmpeg && !HaveFfmpeg()) {
        return "ffmpeg/ffprobe are not installed";
    }
    if (tool == ETool::Gstreamer && !HaveGstreamerAsf()) {
        return "gst-launch-1.0 with asfmux (gstreamer1.0-plugins-bad) and avenc_wmv2/avenc_wmav2 "
               "(gstreamer1.0-libav) is not installed";
    }
    return {};
}

std::vector<std::uint8_t> PeerBytes(const CPeerCase& c) {
    const std::string path = SharedToolFile(std::string(c.m_name) + ".asf", c.m_command);
    EXPECT_FALSE(path.empty()) << "the tool could not make " << c.m_name;
    std::vector<std::uint8_t> bytes =
        path.empty() ? std::vector<std::uint8_t>{} : ReadFileBytes(path);
    const std::vector<std::uint8_t> junk =
        c.m_zeros ? std::vector<std::uint8_t>(c.m_junk, 0) : Junk(c.m_junk);
    bytes.insert(bytes.end(), junk.begin(), junk.end());
    return bytes;
}

class AsfPeerFile : public ::testing::TestWithParam<CPeerCase> {};

TEST_P(AsfPeerFile, PacketsEndWhereTheyDoAndEveryByteComesBack) {
    const CPeerCase& c = GetParam();
    if (const std::string reason = SkipReason(c.m_tool); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::vector<std::uint8_t> input = PeerBytes(c);
    ASSERT_FALSE(input.empty());

    CXorTransform xorTransform;
    CRecordingHandler seen(false);
    std::vector<std::uint8_t> ignored;
    CAsfRewriteReport plain;
    ASSERT_TRUE(RewriteBytes(input, {}, &seen, ignored, &plain).Ok());
    EXPECT_EQ(plain.m_openDataObject, c.m_open);
    EXPECT_EQ(plain.m_trailingBytes, c.m_trailing);
    EXPECT_GT(plain.m_packetCount, 0u);
    // No packet is left out: the packets run up to an index object or to
    // the trailing bytes.
    const std::size_t dataEnd = static_cast<std::size_t>(plain.m_dataObjectOffset + 50 +
                                                         plain.m_packetCount * plain.m_packetSize);
    ASSERT_LE(dataEnd + c.m_trailing, input.size());
    if (dataEnd + c.m_trailing < input.size()) {
        EXPECT_EQ(CAsfGuid::Read(input.data() + dataEnd), AsfGuids::kSimpleIndex);
    }

    std::vector<std::uint8_t> protectedBytes;
    CAsfRewriteReport report;
    const CAsfStatus protect =
        RewriteBytes(input, ProtectOptions(), &xorTransform, protectedBytes, &report);
    ASSERT_TRUE(protect.Ok()) << protect.m_detail;
    EXPECT_EQ(report.m_packetCount, plain.m_packetCount);
    EXPECT_EQ(report.m_payloadCount, seen.m_payloads.size());
    EXPECT_EQ(protectedBytes.size(), input.size() + report.m_header.m_outputHeaderSize -
                                         report.m_header.m_inputHeaderSize);
    // What follows the packets is carried as it is.
    ASSERT_GE(protectedBytes.size(), c.m_trailing);
    EXPECT_TRUE(std::equal(input.end() - static_cast<std::ptrdiff_t>(c.m_trailing), input.end(),
                           protectedBytes.end() - static_cast<std::ptrdiff_t>(c.m_trailing)));

    // The protected copy walks the same, with other payload bytes.
    CRecordingHandler seenProtected;
    CAsfRewriteReport again;
    ASSERT_TRUE(RewriteBytes(protectedBytes, {}, &seenProtected, ignored, &again).Ok());
    EXPECT_EQ(again.m_packetCount, plain.m_packetCount);
    EXPECT_EQ(again.m_trailingBytes, c.m_trailing);
    EXPECT_EQ(seenProtected.m_payloads.size(), seen.m_payloads.size());

    std::vector<std::uint8_t> restored;
    CAsfRewriteOptions reverse = ReverseOptions(0);
    reverse.m_headerEdit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
    const CAsfStatus back = RewriteBytes(protectedBytes, reverse, &xorTransform, restored);
    ASSERT_TRUE(back.Ok()) << back.m_detail;
    EXPECT_TRUE(restored == input) << "the reverse does not restore every byte";
}

INSTANTIATE_TEST_SUITE_P(Peers, AsfPeerFile, ::testing::ValuesIn(kPeerCases),
                         [](const ::testing::TestParamInfo<CPeerCase>& info) {
                             return std::string(info.param.m_name);
                         });

// Where a peer file's parts lie.
struct CPeerLayout {
    std::size_t m_header = 0;
    std::size_t m_packetSize = 0;
    std::size_t m_packets = 0;
    std::size_t Packet(std::size_t i) const { return m_header + 50 + i * m_packetSize; }
};

CPeerLayout LayoutOf(const std::vector<std::uint8_t>& file) {
    CAsfMemorySource source(file);
    CAsfRewriter scanner;
    EXPECT_TRUE(scanner.Run(source, nullptr, nullptr).Ok());
    return CPeerLayout{scanner.Header().Bytes().size(), scanner.Report().m_packetSize,
                       static_cast<std::size_t>(scanner.Report().m_packetCount)};
}

TEST(AsfPeerFileTruncated, SaysSoAndNamesTheObjectCut) {
    struct CCut {
        const char* m_what;
        std::size_t m_peer;  // index into kPeerCases
        std::function<std::size_t(const std::vector<std::uint8_t>&, CPeerLayout)> m_at;
        const char* m_where;  // the words naming what was cut; nullptr: read as complete
        const char* m_names;
    };
    const CCut cuts[] = {
        {"inside the header", 4, [](auto&, CPeerLayout l) { return l.m_header / 2; },
         "Header Object", "inside its Header Object"},
        {"inside the Data Object", 4, [](auto&, CPeerLayout l) { return l.Packet(2) + 100; },
         "Data Object", "inside the Data Object"},
        {"after the Data Object", 4, [](auto&, CPeerLayout l) { return l.Packet(l.m_packets); },
         "gives its size as", "after the Data Object"},
        {"inside the index", 4, [](auto& f, CPeerLayout) { return f.size() - 10; }, "the file ends",
         "inside the Simple Index Object"},
        {"inside a broadcast's packet", 0,
         [](auto&, CPeerLayout l) { return l.Packet(3) + l.m_packetSize / 2; },
         "ends inside data packet", "inside data packet 3"},
        {"inside a broadcast's index", 0, [](auto& f, CPeerLayout) { return f.size() - 20; },
         "the file ends", "inside the Simple Index Object"},
        {"inside a streamable packet", 5, [](auto&, CPeerLayout l) { return l.Packet(1) + 40; },
         "ends inside data packet", "inside data packet 1"},
        // A broadcast cut between two packets holds nothing that says more
        // must come: it reads as a shorter stream.
        {"between a broadcast's packets", 5, [](auto&, CPeerLayout l) { return l.Packet(2); },
         nullptr, nullptr},
    };
    for (const CCut& cut : cuts) {
        SCOPED_TRACE(cut.m_what);
        const CPeerCase& peer = kPeerCases[cut.m_peer];
        if (!SkipReason(peer.m_tool).empty()) {
            continue;
        }
        const std::vector<std::uint8_t> file = PeerBytes(peer);
        ASSERT_FALSE(file.empty());
        const std::size_t at = cut.m_at(file, LayoutOf(file));
        ASSERT_LT(at, file.size());
        const std::vector<std::uint8_t> input(file.begin(),
                                              file.begin() + static_cast<std::ptrdiff_t>(at));
        CXorTransform xorTransform;
        std::vector<std::uint8_t> output;
        const CAsfStatus status = RewriteBytes(input, ProtectOptions(), &xorTransform, output);
        if (cut.m_where == nullptr) {
            EXPECT_TRUE(status.Ok()) << status.m_detail;
            continue;
        }
        EXPECT_EQ(status.m_code, EAsfCode::Truncated) << status.m_detail;
        EXPECT_NE(status.m_detail.find(cut.m_where), std::string::npos) << status.m_detail;
        EXPECT_NE(status.m_detail.find("truncated"), std::string::npos) << status.m_detail;
        EXPECT_NE(status.m_detail.find(cut.m_names), std::string::npos) << status.m_detail;
    }
}

// A small file of three 200-byte packets (the hand-built layout of the
// bad-input tests), as a broadcast or not, with or without a Simple Index.
std::vector<std::uint8_t> SmallFile(bool broadcast, bool simpleIndex,
                                    std::uint64_t dataSize = ~std::uint64_t{0}) {
    CTestFile recipe;
    recipe.m_streams = {1};
    recipe.m_packetSize = 200;
    recipe.m_broadcast = broadcast;
    recipe.m_simpleIndex = simpleIndex;
    for (std::uint32_t i = 0; i < 3; ++i) {
        CTestPacket packet;
        CTestPayload payload;
        payload.m_objectNumber = i;
        payload.m_data.assign(90, static_cast<std::uint8_t>(0x40 + i));
        payload.m_replicated.assign(8, 0);
        AsfStore32(payload.m_replicated.data(), 90);
        packet.m_payloads = {payload};
        recipe.m_packets.push_back(BuildTestPacket(packet, recipe.m_packetSize));
    }
    std::vector<std::uint8_t> file = BuildTestFile(recipe);
    if (dataSize != ~std::uint64_t{0}) {
        AsfStore64(file.data() + AsfLoad64(file.data() + 16) + 16, dataSize);
    }
    return file;
}

std::vector<std::uint8_t> Append(std::vector<std::uint8_t> file,
                                 const std::vector<std::uint8_t>& more) {
    file.insert(file.end(), more.begin(), more.end());
    return file;
}

// The 12 bytes a streaming writer ends its output with.
const std::vector<std::uint8_t> kEndChunk = {0x24, 0x45, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x08, 0};

TEST(AsfFileEnd, WhatFollowsThePacketsIsAnEndOrDamageByTheRules) {
    struct CCase {
        const char* m_what;
        std::vector<std::uint8_t> m_file;
        EAsfCode m_code;
        std::uint64_t m_trailing;  // when Ok
        const char* m_says;        // when failing
    };
    std::vector<std::uint8_t> notBroadcast50 = SmallFile(false, false, 50);
    AsfStore64(notBroadcast50.data() + AsfLoad64(notBroadcast50.data() + 16) + 40, 0);
    std::vector<std::uint8_t> zeroPacket(200, 0);
    const CCase cases[] = {
        {"junk after a complete file", Append(SmallFile(false, true), Junk(100)), EAsfCode::Ok, 100,
         nullptr},
        {"a few bytes after a complete file", Append(SmallFile(false, true), Junk(5)), EAsfCode::Ok,
         5, nullptr},
        {"broadcast of size 0: index, then an end chunk",
         Append(SmallFile(true, true, 0), kEndChunk), EAsfCode::Ok, 12, nullptr},
        {"broadcast of size 50: only an end chunk", Append(SmallFile(true, false, 50), kEndChunk),
         EAsfCode::Ok, 12, nullptr},
        {"broadcast whose Data Object counts its packets, then junk",
         Append(SmallFile(true, false), Junk(300, false)), EAsfCode::Ok, 300, nullptr},
        {"broadcast: a whole packet's worth that is no packet",
         Append(SmallFile(true, false, 0), zeroPacket), EAsfCode::Corrupt, 0, "packet 3"},
        {"broadcast: another file joined on",
         Append(SmallFile(true, false, 0), SmallFile(true, false, 0)), EAsfCode::Unsupported, 0,
         "second Header Object"},
        {"broadcast: index cut short",
         [] {
             std::vector<std::uint8_t> f = SmallFile(true, true, 0);
             f.resize(f.size() - 3);
             return f;
         }(),
         EAsfCode::Truncated, 0, "inside the Simple Index Object"},
        // Without the broadcast flag the packets that such a Data Object
        // leaves out are never carried unencrypted as trailing bytes.
        {"not a broadcast: Data Object of 50 bytes before its packets", notBroadcast50,
         EAsfCode::Truncated, 0, "truncated"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_what);
        CXorTransform xorTransform;
        std::vector<std::uint8_t> protectedBytes;
        CAsfRewriteReport report;
        const CAsfStatus status =
            RewriteBytes(c.m_file, ProtectOptions(), &xorTransform, protectedBytes, &report);
        ASSERT_EQ(status.m_code, c.m_code) << status.m_detail;
        if (!status.Ok()) {
            EXPECT_NE(status.m_detail.find(c.m_says), std::string::npos) << status.m_detail;
            continue;
        }
        EXPECT_EQ(report.m_packetCount, 3u);
        EXPECT_EQ(report.m_trailingBytes, c.m_trailing);
        std::vector<std::uint8_t> restored;
        CAsfRewriteOptions reverse = ReverseOptions(0);
        reverse.m_headerEdit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
        ASSERT_TRUE(RewriteBytes(protectedBytes, reverse, &xorTransform, restored).Ok());
        EXPECT_TRUE(restored == c.m_file);
    }
}

TEST(AsfFileEnd, ObjectsAndTrailingBytesLongerThanOneBlockAreCarriedWhole) {
    // Objects of odd sizes put their heads at every kind of place in the
    // 64 KiB block the rewriter reads through. (In a broadcast an index
    // object must end the packets: an unknown object right after them would
    // be read as a packet.)
    std::vector<std::uint8_t> objects;
    for (int i = 0; i < 20; ++i) {
        const std::vector<std::uint8_t> object =
            BuildTestObject("0A0B0C0D-1111-2222-3333-444455556666",
                            std::vector<std::uint8_t>(7001 + i, static_cast<std::uint8_t>(i)));
        objects.insert(objects.end(), object.begin(), object.end());
    }
    const std::vector<std::uint8_t> index =
        BuildTestObject("33000890-E5B1-11CF-89F4-00A0C90349CB", std::vector<std::uint8_t>(40000));
    const std::vector<std::uint8_t> broadcast =
        Append(Append(Append(SmallFile(true, false, 0), index), objects), Junk(70001, false));
    const std::vector<std::uint8_t> plain = Append(SmallFile(false, true), Junk(150001));
    for (const std::vector<std::uint8_t>* file : {&broadcast, &plain}) {
        CAsfRewriteOptions protect = ProtectOptions();
        protect.m_blockSize = 64u << 10;
        CXorTransform xorTransform;
        std::vector<std::uint8_t> protectedBytes;
        CAsfRewriteReport report;
        const CAsfStatus status =
            RewriteBytes(*file, protect, &xorTransform, protectedBytes, &report);
        ASSERT_TRUE(status.Ok()) << status.m_detail;
        EXPECT_EQ(report.m_packetCount, 3u);
        EXPECT_EQ(report.m_trailingBytes, file == &broadcast ? 70001u : 150001u);
        CAsfRewriteOptions reverse = ReverseOptions(0);
        reverse.m_headerEdit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
        reverse.m_blockSize = protect.m_blockSize;
        std::vector<std::uint8_t> restored;
        ASSERT_TRUE(RewriteBytes(protectedBytes, reverse, &xorTransform, restored).Ok());
        EXPECT_TRUE(restored == *file);
    }
}
}  // namespace
