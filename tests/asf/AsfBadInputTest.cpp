// Bad input and failing I/O: every case gives its error code and a message
// naming what is wrong and where, never a crash, and never a complete
// output.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "tests/asf/AsfTestBuilder.h"
#include "tests/asf/AsfTestSupport.h"

namespace {
// Fills n bytes counting up from first, wrapping at 256: Bytes(3) gives 1, 2, 3, and Bytes(256)
// would end in 0.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 1) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(first + i);
    }
    return out;
}

// Eight bytes of replicated data: the media object's size as a little-endian DWORD, then four zero
// bytes where the presentation time goes. A size of 160 gives A0 00 00 00 00 00 00 00.
std::vector<std::uint8_t> Replicated(std::uint32_t size) {
    std::vector<std::uint8_t> out(8, 0);
    AsfStore32(out.data(), size);
    return out;
}

// size is what this one payload carries, objectSize what the whole media object holds. A split
// object repeats the same objectSize in each part and moves offset on by what came before: 100
// bytes at offset 0, then 60 at offset 100, make 160.
CTestPayload Payload(std::uint8_t stream, std::uint32_t number, std::uint32_t offset,
                     std::size_t size, std::uint32_t objectSize) {
    CTestPayload p;
    p.m_stream = stream;
    p.m_objectNumber = number;
    p.m_offset = offset;
    p.m_data = Bytes(size);
    p.m_replicated = Replicated(objectSize);
    return p;
}

// A small valid file: two streams, three packets of 200 bytes, the second
// one with multiple payloads.
CTestFile GoodRecipe() {
    // Object 0 of stream 1 is split over packets 0 and 1 (100 + 60 of 160 bytes); the two objects
    // of stream 2 lie whole in packets 1 and 2. The bad cases rely on these sizes, on the packet
    // order and on the packet size of 200, so a change here moves the offsets they write to.
    CTestFile recipe;
    recipe.m_streams = {1, 2};
    recipe.m_packetSize = 200;
    CTestPacket first;
    first.m_payloads = {Payload(1, 0, 0, 100, 160)};
    CTestPacket second;
    second.m_multiple = true;
    second.m_payloads = {Payload(1, 0, 100, 60, 160), Payload(2, 0, 0, 40, 40)};
    CTestPacket third;
    third.m_payloads = {Payload(2, 1, 0, 50, 50)};
    for (const CTestPacket& p : {first, second, third}) {
        recipe.m_packets.push_back(BuildTestPacket(p, recipe.m_packetSize));
    }
    return recipe;
}

// Where the hand-built file's parts lie.
struct CLayout {
    std::size_t m_header = 0;  // Header Object size = Data Object offset
    // 50 is the Data Object's head: identifier 16, size 8, file identifier 16, total data packets
    // 8, reserved 2. The 200 has to match the packet size in GoodRecipe. With three packets,
    // m_packet(3) is the first byte after them, where the index begins.
    std::size_t m_packet(std::size_t i) const { return m_header + 50 + i * 200; }
};

// The header's size is the 64-bit number after its 16-byte identifier. The file must still hold at
// least 24 bytes and an undamaged size field when this is called.
CLayout LayoutOf(const std::vector<std::uint8_t>& file) {
    return CLayout{static_cast<std::size_t>(AsfLoad64(file.data() + 16))};
}

// The size a complete protected copy of the input would have.
std::size_t CompleteSize(const std::vector<std::uint8_t>& input) {
    std::size_t size = input.size();
    for (const std::vector<std::uint8_t>& object : TestProtectionObjects()) {
        size += object.size();
    }
    return size;
}

// One row of the table. The entries are filled by position, so the order of the fields matters.
// m_make builds the input only when the row is run; m_nothingWritten set means the fault must be
// found before the first byte of output, while unset allows a partial output.
struct CBadCase {
    const char* m_name;
    std::function<std::vector<std::uint8_t>()> m_make;
    EAsfCode m_code;
    const char* m_where;        // the words naming the field or object; nullptr: not checked
    const char* m_messagePart;  // nullptr: not checked
    bool m_nothingWritten;
};

// Patches bytes in a finished file, so the rest of it keeps describing the undamaged recipe. The
// layout is taken before damage runs, which lets a case overwrite the header's size and still find
// the other parts.
std::vector<std::uint8_t> Damaged(
    const std::function<void(std::vector<std::uint8_t>&, CLayout)>& damage) {
    std::vector<std::uint8_t> file = BuildTestFile(GoodRecipe());
    damage(file, LayoutOf(file));
    return file;
}

// Replaces one packet before the file is built, for packets whose shape GoodRecipe does not have.
// An index outside the recipe's packets throws from at().
std::vector<std::uint8_t> WithPacket(std::size_t index, const CTestPacket& packet,
                                     CTestFile recipe = GoodRecipe()) {
    recipe.m_packets.at(index) = BuildTestPacket(packet, recipe.m_packetSize);
    return BuildTestFile(recipe);
}

// The rows run roughly from the front of a file to its end: header, Data Object, packets, trailing
// objects, then input that is already protected. Header offsets start from 30, the size of the
// Header Object's head, where the File Properties Object is the first child; inside it, 16 is the
// object size, 40 the File Size, 92 and 96 the minimum and maximum packet size.
std::vector<CBadCase> BadCases() {
    std::vector<CBadCase> cases;
    cases.push_back({"empty file", [] { return std::vector<std::uint8_t>{}; }, EAsfCode::NotAsf,
                     "not an ASF file", "empty", true});
    // The generator's sequence for a fixed seed is set by the C++ standard, so these 5000 bytes
    // are the same on each run and platform.
    cases.push_back({"random bytes",
                     [] {
                         std::mt19937 random(7);
                         std::vector<std::uint8_t> bytes(5000);
                         for (std::uint8_t& b : bytes) {
                             b = static_cast<std::uint8_t>(random());
                         }
                         return bytes;
                     },
                     EAsfCode::NotAsf, "Header Object", "not an ASF file", true});
    // The 16 identifier bytes are right and the size after them is gone, so the file is recognised
    // and reported as cut short instead of as some other format.
    cases.push_back({"only the header identifier",
                     [] {
                         std::vector<std::uint8_t> file = BuildTestFile(GoodRecipe());
                         file.resize(16);
                         return file;
                     },
                     EAsfCode::Truncated, "Header Object", nullptr, true});
    // 24 would do for a plain object head, but the Header Object also carries its object count and
    // two reserved bytes, which makes 30 the least.
    cases.push_back(
        {"header size below 30",
         [] { return Damaged([](auto& f, CLayout) { AsfStore64(f.data() + 16, 24); }); },
         EAsfCode::Corrupt, "object size", "Header Object", true});
    // One byte too many is the smallest lie that has to be caught.
    cases.push_back(
        {"header size past the end of the file",
         [] { return Damaged([](auto& f, CLayout) { AsfStore64(f.data() + 16, f.size() + 1); }); },
         EAsfCode::Truncated, "Header Object", nullptr, true});
    cases.push_back(
        {"header child size below 24",
         [] { return Damaged([](auto& f, CLayout) { AsfStore64(f.data() + 30 + 16, 10); }); },
         EAsfCode::Corrupt, "object size", "File Properties Object", true});
    // The child starts at 30, so a size of m_header makes it end 30 bytes past the header. That is
    // still inside the file, which is why the answer is Corrupt and not Truncated.
    cases.push_back(
        {"header child past the end of the header",
         [] {
             return Damaged([](auto& f, CLayout l) { AsfStore64(f.data() + 30 + 16, l.m_header); });
         },
         EAsfCode::Corrupt, "object size", "runs past the end of the Header Object", true});
    // Each object in the file is whole here; the shortfall shows only once the last one has been
    // passed, so output may already exist.
    cases.push_back(
        {"file size field larger than the file",
         [] {
             return Damaged([](auto& f, CLayout) { AsfStore64(f.data() + 30 + 40, f.size() + 1); });
         },
         EAsfCode::Truncated, "gives its size as", "after the Simple Index Object", false});
    // Only the minimum is lowered to 100; the maximum stays at 200, and a difference between the
    // two is what the reader refuses.
    cases.push_back(
        {"varying packet sizes",
         [] { return Damaged([](auto& f, CLayout) { AsfStore32(f.data() + 30 + 92, 100); }); },
         EAsfCode::Unsupported, "packets of varying size", nullptr, true});
    // Both fields go to 0 together. Changing one alone would make them differ and run into the
    // refusal of varying sizes instead.
    cases.push_back({"packet size 0",
                     [] {
                         return Damaged([](auto& f, CLayout) {
                             AsfStore32(f.data() + 30 + 92, 0);
                             AsfStore32(f.data() + 30 + 96, 0);
                         });
                     },
                     EAsfCode::Corrupt, "the packet size", nullptr, true});
    // Flipping the first byte of the identifier is enough to make the object after the header
    // something other than a Data Object.
    cases.push_back({"no Data Object after the header",
                     [] { return Damaged([](auto& f, CLayout l) { f[l.m_header] ^= 0xFF; }); },
                     EAsfCode::Corrupt, "Data Object", "where the Data Object belongs", true});
    // A size of 0 means an open end and is accepted only along with the broadcast flag;
    // BroadcastWithOpenDataObjectIsRead covers the accepted form.
    cases.push_back({"Data Object size 0 without the broadcast flag",
                     [] {
                         return Damaged(
                             [](auto& f, CLayout l) { AsfStore64(f.data() + l.m_header + 16, 0); });
                     },
                     EAsfCode::Corrupt, "object size", "broadcast", true});
    // The object starts at m_header, so a size equal to the whole file's overshoots the end by
    // exactly m_header bytes.
    cases.push_back({"Data Object past the end of the file",
                     [] {
                         return Damaged([](auto& f, CLayout l) {
                             AsfStore64(f.data() + l.m_header + 16, f.size());
                         });
                     },
                     EAsfCode::Truncated, "Data Object", nullptr, true});
    // The size leaves 599 bytes after the 50-byte head, one short of three packets. It stays
    // within the file, so the fault is the division by 200 and not a missing end.
    cases.push_back({"Data Object not whole packets",
                     [] {
                         return Damaged([](auto& f, CLayout l) {
                             AsfStore64(f.data() + l.m_header + 16, 50 + 3 * 200 - 1);
                         });
                     },
                     EAsfCode::Corrupt, "bytes of packets", "not a whole number", true});
    // Offset 40 in the Data Object is its count of packets; the size still holds three.
    cases.push_back({"total data packets disagrees with the Data Object",
                     [] {
                         return Damaged(
                             [](auto& f, CLayout l) { AsfStore64(f.data() + l.m_header + 40, 4); });
                     },
                     EAsfCode::Corrupt, "total data packets", "says 4", true});
    cases.push_back({"payload length points past the packet",
                     [] {
                         // Packet 1: EC 3, flags 2, padding word 2, times 6, payload
                         // flags 1; payload 0: stream, number, dword offset, byte
                         // replicated length, 8 replicated bytes, then its WORD length.
                         return Damaged([](auto& f, CLayout l) {
                             // The length WORD stands at 14 + 15 = 29 and the data begins at 31,
                             // so a length of 190 would end at 221 in a packet of 200.
                             AsfStore16(f.data() + l.m_packet(1) + 14 + 1 + 1 + 4 + 1 + 8, 190);
                         });
                     },
                     EAsfCode::Corrupt, "payload length", "packet 1, payload 0", false});
    {
        // Length type 2 gives the packet an explicit packet length WORD, which comes before the
        // padding length, straight after 3 bytes of error correction and 2 of flags. That is why
        // offset 5 is the packet length here but the padding length in the next case.
        CTestPacket p;
        p.m_packetLengthType = 2;
        p.m_payloads = {Payload(2, 1, 0, 50, 50)};
        cases.push_back({"packet length larger than the fixed size",
                         [p] {
                             std::vector<std::uint8_t> f = WithPacket(2, p);
                             AsfStore16(f.data() + LayoutOf(f).m_packet(2) + 5, 201);
                             return f;
                         },
                         EAsfCode::Corrupt, "packet length", "packet 2", false});
    }
    // The packet's own head takes 13 bytes, and 13 + 190 = 203 already exceeds 200 before any
    // payload is counted.
    cases.push_back({"padding longer than the packet",
                     [] {
                         return Damaged([](auto& f, CLayout l) {
                             AsfStore16(f.data() + l.m_packet(0) + 5, 190);
                         });
                     },
                     EAsfCode::Corrupt, "padding length", "packet 0", false});
    // 0xA2 is 1010 0010 in binary: error correction present, length type 1 in bits 5 and 6, and 2
    // data bytes. Only the length type is out of order.
    cases.push_back({"error correction length type not 0",
                     [] { return Damaged([](auto& f, CLayout l) { f[l.m_packet(2)] = 0xA2; }); },
                     EAsfCode::Corrupt, "error correction flags", "packet 2", false});
    // In a single-payload packet the payload starts at 13, and its replicated length follows the
    // stream, the number and the offset DWORD, at 19. 1 marks a compressed payload and 8 is the
    // least that holds object size and presentation time, so 5 fits neither form.
    cases.push_back(
        {"replicated data length 5",
         [] { return Damaged([](auto& f, CLayout l) { f[l.m_packet(0) + 13 + 1 + 1 + 4] = 5; }); },
         EAsfCode::Corrupt, "replicated data length", "packet 0, payload 0", false});
    // 250 is more than the whole packet of 200, so the length must be refused before anything is
    // read through it.
    cases.push_back({"replicated data past the packet",
                     [] {
                         return Damaged(
                             [](auto& f, CLayout l) { f[l.m_packet(0) + 13 + 1 + 1 + 4] = 250; });
                     },
                     EAsfCode::Corrupt, "replicated data length", nullptr, false});
    {
        // A compressed payload packs whole small objects, each behind a one-byte length, into one
        // payload.
        CTestPacket p;
        CTestPayload compressed;
        compressed.m_stream = 2;
        compressed.m_subPayloads = {Bytes(10), Bytes(20)};
        p.m_payloads = {compressed};
        cases.push_back({"sub-payload length past the compressed payload",
                         [p] {
                             // The payload head ends at 13 + 8 = 21, where the first sub-payload's
                             // length byte lies; 1 + 10 bytes later, at 32, is the second's.
                             // Raising it from 20 to 200 would take it to 233 in a packet of 200.
                             std::vector<std::uint8_t> f = WithPacket(2, p);
                             // Payload header: stream, number, offset dword, length 1, delta.
                             f[LayoutOf(f).m_packet(2) + 13 + 1 + 1 + 4 + 1 + 1 + 11] = 200;
                             return f;
                         },
                         EAsfCode::Corrupt, "sub-payload length", "packet 2, payload 0", false});
    }
    {
        // The payload is sound by itself, since 120 + 30 = 150 fits in the 160-byte object. Only
        // what the reader remembers from packets 0 and 1 shows the overlap, so this case guards
        // state carried across packets.
        CTestPacket p;
        p.m_payloads = {Payload(1, 0, 120, 30, 160)};  // starts inside the 160 bytes already seen
        cases.push_back({"payload overlapping its media object's previous payload",
                         [p] { return WithPacket(2, p); }, EAsfCode::Corrupt,
                         "offset into media object", "overlaps", false});
    }
    // The low six bits are the payload count and the top two the length type, so 0x80 | 9 keeps
    // WORD lengths and claims nine payloads. The packet has two; what follows them is taken for
    // payload 2, and its stream number is where the reader gives up.
    cases.push_back(
        {"payload count larger than the packet holds",
         [] { return Damaged([](auto& f, CLayout l) { f[l.m_packet(1) + 13] = 0x80 | 9; }); },
         EAsfCode::Corrupt, "stream number", "packet 1, payload 2", false});
    // Ten bytes cannot hold the 24-byte head of an object. File Size is brought up to the new
    // length so that the stray bytes are the one fault in the file.
    cases.push_back({"bytes after the index too short for an object",
                     [] {
                         return Damaged([](auto& f, CLayout) {
                             f.insert(f.end(), 10, 0);
                             AsfStore64(f.data() + 30 + 40, f.size());
                         });
                     },
                     EAsfCode::Corrupt, "too short for an object", "too short", false});
    // The index starts where a fourth packet would, and its size is set to one byte more than the
    // file has left.
    cases.push_back({"index object past the end of the file",
                     [] {
                         return Damaged([](auto& f, CLayout l) {
                             const std::size_t index = l.m_packet(3);
                             AsfStore64(f.data() + index + 16, f.size() - index + 1);
                         });
                     },
                     EAsfCode::Truncated, "the file ends", "Simple Index Object", false});
    // With no size in the Data Object, the end of the file ends the packets. The cut drops the
    // index and half of packet 2, leaving 2 × 200 + 100 bytes of packets.
    cases.push_back({"broadcast ending inside a packet",
                     [] {
                         CTestFile recipe = GoodRecipe();
                         recipe.m_broadcast = true;
                         recipe.m_dataSizeZero = true;
                         std::vector<std::uint8_t> f = BuildTestFile(recipe);
                         f.resize(LayoutOf(f).m_packet(2) + 100);
                         return f;
                     },
                     EAsfCode::Truncated, "ends inside data packet", "inside data packet 2",
                     false});
    cases.push_back({"already has a Content Encryption Object",
                     [] {
                         CAsfContentEncryption ce;
                         std::vector<std::uint8_t> object;
                         // EXPECT, not ASSERT: a fatal assertion returns without a value, which
                         // does not compile in a lambda that returns the file.
                         EXPECT_TRUE(ce.Build(object).Ok());
                         CTestFile recipe = GoodRecipe();
                         recipe.m_extraHeaderObjects = {object};
                         return BuildTestFile(recipe);
                     },
                     EAsfCode::AlreadyProtected, "its header holds", "Content Encryption Object",
                     true});
    // Four zero bytes of content are enough, as the object's presence is what leads to the
    // refusal.
    cases.push_back({"already has an Extended Content Encryption Object",
                     [] {
                         CTestFile recipe = GoodRecipe();
                         recipe.m_extraHeaderObjects = {
                             BuildTestObject("298AE614-2622-4C17-B935-DAE07EE9289C", {0, 0, 0, 0})};
                         return BuildTestFile(recipe);
                     },
                     EAsfCode::AlreadyProtected, "its header holds", "Extended Content Encryption",
                     true});
    cases.push_back({"already has a Digital Signature Object",
                     [] {
                         CTestFile recipe = GoodRecipe();
                         recipe.m_extraHeaderObjects = {BuildTestObject(
                             "2211B3FC-BD23-11D2-B4B7-00A0C955FC6E", {2, 0, 0, 0, 0, 0, 0, 0})};
                         return BuildTestFile(recipe);
                     },
                     EAsfCode::AlreadyProtected, "its header holds", "Digital Signature", true});
    // The header is parsed just to locate the flags of the second stream. They are a little-endian
    // WORD, so 0x80 in the byte at + 1 sets bit 15, the encrypted content flag, and leaves the
    // stream number in the low bits alone.
    cases.push_back({"a stream already flagged encrypted",
                     [] {
                         std::vector<std::uint8_t> f = BuildTestFile(GoodRecipe());
                         CAsfHeader header;
                         EXPECT_TRUE(header.Parse(f.data(), f.size()).Ok());
                         f[header.Streams()[1].m_flagsOffset + 1] |= 0x80;
                         return f;
                     },
                     EAsfCode::AlreadyProtected, "its header holds", "stream 2 flagged encrypted",
                     true});
    return cases;
}

TEST(AsfBadInput, EachCaseGivesItsCodeAndMessageAndNoCompleteOutput) {
    // The good file itself goes through, so each failure is the damage's.
    std::vector<std::uint8_t> out;
    CXorTransform xorTransform;
    const CAsfStatus good =
        RewriteBytes(BuildTestFile(GoodRecipe()), ProtectOptions(), &xorTransform, out);
    ASSERT_TRUE(good.Ok()) << good.m_detail;

    for (const CBadCase& c : BadCases()) {
        const std::vector<std::uint8_t> input = c.m_make();
        // A new output for each case, so that bytes written by an earlier one cannot make
        // m_nothingWritten fail.
        std::vector<std::uint8_t> output;
        const CAsfStatus status = RewriteBytes(input, ProtectOptions(), &xorTransform, output);
        EXPECT_EQ(status.m_code, c.m_code)
            << c.m_name << ": " << AsfCodeName(status.m_code) << ": " << status.m_detail;
        EXPECT_FALSE(status.m_detail.empty()) << c.m_name;
        if (c.m_where != nullptr) {
            EXPECT_NE(status.m_detail.find(c.m_where), std::string::npos)
                << c.m_name << ": " << status.m_detail;
        }
        if (c.m_messagePart != nullptr) {
            EXPECT_NE(status.m_detail.find(c.m_messagePart), std::string::npos)
                << c.m_name << ": " << status.m_detail;
        }
        if (c.m_nothingWritten) {
            EXPECT_TRUE(output.empty()) << c.m_name;
        }
        // Holds for each row, including those allowed to write. For the empty file the bound is
        // the size of the protection objects alone.
        EXPECT_LT(output.size(), CompleteSize(input)) << c.m_name;
    }
}

// The accepted counterpart of two bad cases: the same size of 0, but with the broadcast flag, and
// an end that falls on a packet boundary. The index is left out so that the file ends with its
// last packet.
TEST(AsfBadInput, BroadcastWithOpenDataObjectIsRead) {
    CTestFile recipe = GoodRecipe();
    recipe.m_broadcast = true;
    recipe.m_dataSizeZero = true;
    recipe.m_simpleIndex = false;
    const std::vector<std::uint8_t> input = BuildTestFile(recipe);
    std::vector<std::uint8_t> output;
    CXorTransform xorTransform;
    CAsfRewriteReport report;
    ASSERT_TRUE(RewriteBytes(input, ProtectOptions(), &xorTransform, output, &report).Ok());
    // The Data Object's size gives no count here, so 3 has to come from the packets actually read.
    EXPECT_EQ(report.m_packetCount, 3u);
    EXPECT_EQ(report.m_header.m_newFileSize, 0u) << "a broadcast keeps its File Size";
}

// A rewriter with default options reads a protected header that the ProtectOptions runs above
// refuse. Without a sink or a handler, Run only scans, and the results are taken from Report() and
// Header().
TEST(AsfBadInput, ProtectedInputIsReadWhenNotRefused) {
    CTestFile recipe = GoodRecipe();
    recipe.m_extraHeaderObjects = TestProtectionObjects();
    const std::vector<std::uint8_t> input = BuildTestFile(recipe);
    CAsfMemorySource source(input);
    CAsfRewriter scanner;
    ASSERT_TRUE(scanner.Run(source, nullptr, nullptr).Ok());
    EXPECT_TRUE(scanner.Report().m_inputProtection.m_contentEncryption);
    // Fatal on purpose, because the next line dereferences the optional.
    ASSERT_TRUE(scanner.Header().ContentEncryption().has_value());
    EXPECT_EQ(scanner.Header().ContentEncryption()->m_keyId, "TestKeyId==");
}

// Holds one real file and its boundaries for the tests below. A skip or a fatal failure in SetUp
// keeps the test's body from running, so the bodies may take m_file as loaded and parsed.
class AsfRealBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg/ffprobe are not installed; real-file tests skipped";
        }
        const std::string path = SmallRealFile();
        ASSERT_FALSE(path.empty());
        m_file = ReadFileBytes(path);
        CAsfHeader header;
        ASSERT_TRUE(header.Parse(m_file.data(), m_file.size()).Ok());
        m_header = header.Bytes().size();
        m_packetSize = header.FileProperties().m_maxPacketSize;
        // 50 is again the Data Object's head. The product is exact because the packets all have
        // the one fixed size; the result is the offset of whatever follows the Data Object.
        m_dataEnd = m_header + 50 + header.FileProperties().m_dataPacketsCount * m_packetSize;
    }

    // Offsets in the header, in the Data Object's head, mid-packet, at and
    // near packet boundaries, just before and inside the index.
    std::vector<std::size_t> CutOffsets() const {
        std::vector<std::size_t> cuts = {1,
                                         15,
                                         16,
                                         29,
                                         30,
                                         31,
                                         100,
                                         m_header - 1,
                                         m_header,
                                         m_header + 1,
                                         m_header + 49,
                                         m_header + 50,
                                         m_header + 51,
                                         m_dataEnd - 1,
                                         m_dataEnd,
                                         m_dataEnd + 1,
                                         m_dataEnd + 24,
                                         m_file.size() - 1};
        // Starts 7 bytes into the first packet, and each step of three packets and 1111 bytes
        // moves the cut 1111 bytes further against the packet grid, so the cuts fall at varying
        // places within a packet.
        for (std::size_t at = m_header + 50 + 7; at < m_dataEnd; at += m_packetSize * 3 + 1111) {
            cuts.push_back(at);
        }
        return cuts;
    }

    std::vector<std::uint8_t> m_file;
    std::size_t m_header = 0;
    std::size_t m_packetSize = 0;
    std::size_t m_dataEnd = 0;
};

// The input itself is shorter here, so the reader knows its true size from the start and can
// refuse most cuts before writing.
TEST_F(AsfRealBadInput, TruncatedFilesAreTruncated) {
    CXorTransform xorTransform;
    for (std::size_t cut : CutOffsets()) {
        const std::vector<std::uint8_t> input(m_file.begin(),
                                              m_file.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<std::uint8_t> output;
        const CAsfStatus status = RewriteBytes(input, ProtectOptions(), &xorTransform, output);
        EXPECT_EQ(status.m_code, EAsfCode::Truncated)
            << "cut at " << cut << ": " << AsfCodeName(status.m_code) << ": " << status.m_detail;
        EXPECT_NE(status.m_detail.find("truncated"), std::string::npos) << status.m_detail;
        if (cut < m_dataEnd) {
            // Found from the header and the Data Object's size, before any
            // output.
            EXPECT_TRUE(output.empty()) << "cut at " << cut;
        } else {
            // Found where the cut object begins, by its identifier.
            EXPECT_LT(output.size(), CompleteSize(m_file)) << "cut at " << cut;
            // At m_dataEnd no byte of the index is left, so the message can only say what came
            // before. With fewer than 24 bytes of it the head is incomplete and the object is
            // named by its position; from 24 on it can be named by its type.
            const char* named = cut == m_dataEnd        ? "after the Data Object"
                                : cut >= m_dataEnd + 24 ? "inside the Simple Index Object"
                                                        : "inside the object at byte";
            EXPECT_NE(status.m_detail.find(named), std::string::npos)
                << "cut at " << cut << ": " << status.m_detail;
        }
    }
}

// The same cuts, but the source is given the whole file and the place to stop, and the loss comes
// up as reading that "ended early". Output may have begun by then even for cuts in the packets, so
// the check is that it is incomplete, not that it is empty.
TEST_F(AsfRealBadInput, SourceEndingEarlyIsTruncated) {
    CXorTransform xorTransform;
    for (std::size_t cut : CutOffsets()) {
        for (std::size_t chunk : {std::size_t{7}, std::size_t{1} << 20}) {
            CShortSource source(m_file, cut, chunk);
            CAsfMemorySink sink;
            CAsfRewriter rewriter(ProtectOptions());
            const CAsfStatus status = rewriter.Run(source, &sink, &xorTransform);
            EXPECT_EQ(status.m_code, EAsfCode::Truncated)
                << "cut at " << cut << ": " << AsfCodeName(status.m_code) << ": "
                << status.m_detail;
            EXPECT_NE(status.m_detail.find("ended early"), std::string::npos) << status.m_detail;
            EXPECT_LT(sink.Data().size(), CompleteSize(m_file));
        }
    }
}

TEST_F(AsfRealBadInput, FullDiskIsReportedAndPassedUp) {
    CXorTransform xorTransform;
    // The limits fall at once, inside the header, shortly after the length of the original header,
    // and one byte short of the input's size. Protecting makes the file larger, so even the last
    // one cannot hold the complete output.
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{m_header + 60},
                                std::uint64_t{m_file.size() - 1}}) {
        CAsfMemorySource source(m_file);
        CFullDiskSink sink(limit);
        CAsfRewriteOptions options = ProtectOptions();
        options.m_blockSize = 64 << 10;
        CAsfRewriter rewriter(options);
        const CAsfStatus status = rewriter.Run(source, &sink, &xorTransform);
        EXPECT_EQ(status.m_code, EAsfCode::DiskFull) << limit << ": " << status.m_detail;
        // The failed write must not be counted as written.
        EXPECT_LE(sink.m_written, limit);
    }

    // The real thing: /dev/full answers every write with ENOSPC.
    const int full = open("/dev/full", O_WRONLY);
    // Where the device does not exist, open gives -1 and this part is passed over without failing
    // the test.
    if (full >= 0) {
        CAsfMemorySource source(m_file);
        CAsfFdSink sink(full);
        CAsfRewriter rewriter(ProtectOptions());
        const CAsfStatus status = rewriter.Run(source, &sink, &xorTransform);
        EXPECT_EQ(status.m_code, EAsfCode::DiskFull) << status.m_detail;
        EXPECT_NE(status.m_detail.find("could not be written"), std::string::npos);
        close(full);
    }
}

// A directory can be opened for reading, but read() on it fails, which gives a real read error
// without a faulty disk. The second half writes through a descriptor opened read-only and expects
// WriteFailed, kept apart from DiskFull.
TEST_F(AsfRealBadInput, UnreadableSourceAndSinkFail) {
    const int dir = open(ProcessTempFolder().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    CAsfFdSource source(dir);
    CAsfRewriter rewriter;
    EXPECT_EQ(rewriter.Run(source, nullptr, nullptr).m_code, EAsfCode::ReadFailed);
    close(dir);

    const std::string path = ProcessTempFolder() + "/readonly-sink";
    // The file has to exist first, as the open below does not create it.
    WriteFileBytes(path, {});
    const int readOnly = open(path.c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    CAsfMemorySource memory(m_file);
    CAsfFdSink sink(readOnly);
    CAsfRewriter writer;
    EXPECT_EQ(writer.Run(memory, &sink, nullptr).m_code, EAsfCode::WriteFailed);
    close(readOnly);
}

// Two runs with the same options: the first records progress to the end, the second cancels from
// inside the progress callback. Small blocks of 64 KiB give several reports, and the file must be
// large enough for at least three.
TEST_F(AsfRealBadInput, CancelStopsBetweenBlocksAndProgressCountsUp) {
    std::vector<std::uint64_t> done;
    std::atomic<bool> cancel{false};
    CAsfRewriteOptions options = ProtectOptions();
    options.m_blockSize = 64 << 10;
    options.m_progress = [&](std::uint64_t bytes, std::uint64_t total) {
        EXPECT_EQ(total, m_file.size());
        done.push_back(bytes);
    };
    {
        CAsfMemorySource source(m_file);
        CAsfMemorySink sink;
        CAsfRewriter rewriter(options);
        ASSERT_TRUE(rewriter.Run(source, &sink, nullptr).Ok());
        ASSERT_GE(done.size(), 3u);
        // Equal neighbours pass; the count may stand still but not go back.
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.back(), m_file.size());
    }
    options.m_cancel = &cancel;
    options.m_progress = [&](std::uint64_t bytes, std::uint64_t) {
        // Waits until the header has been passed, so that the cancellation comes in the middle of
        // the packets and not before the work begins.
        if (bytes > m_header) {
            cancel = true;
        }
    };
    CAsfMemorySource source(m_file);
    CAsfMemorySink sink;
    CAsfRewriter rewriter(options);
    const CAsfStatus status = rewriter.Run(source, &sink, nullptr);
    EXPECT_EQ(status.m_code, EAsfCode::Cancelled);
    EXPECT_NE(status.m_detail.find("cancelled"), std::string::npos);
    // Compared with the input's own size, a tighter bound than CompleteSize, which adds the
    // protection objects.
    EXPECT_LT(sink.Data().size(), m_file.size());
}

TEST_F(AsfRealBadInput, HandlerFailureIsPassedUpUnchanged) {
    class CFailing : public IAsfPayloadHandler {
    public:
        CAsfStatus OnPayload(const CAsfPayloadInfo& info, std::uint8_t*, std::size_t) override {
            // Packets count from 0, so this is the sixth. The real file needs at least six packets
            // with payloads up to there; otherwise nothing fails and the test does.
            if (info.m_packetIndex == 5) {
                return CAsfStatus{EAsfCode::TransformFailed, "encryption failed in packet 5"};
            }
            return {};
        }
    } failing;
    CAsfMemorySource source(m_file);
    CAsfMemorySink sink;
    CAsfRewriter rewriter(ProtectOptions());
    const CAsfStatus status = rewriter.Run(source, &sink, &failing);
    EXPECT_EQ(status.m_code, EAsfCode::TransformFailed);
    // The whole text is compared, not searched, so a prefix or position added by the rewriter on
    // the way up would fail here.
    EXPECT_EQ(status.m_detail, "encryption failed in packet 5");
}
}  // namespace
