// CAsfHeader: reading real and hand-built headers, the protection state,
// the header edit and its exact reverse, and headers whose sizes lie.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "asf/AsfHeader.h"
#include "tests/asf/AsfTestBuilder.h"
#include "tests/asf/AsfTestSupport.h"

namespace {
// Exercises CAsfHeader by parsing a header, building an edited copy from it and parsing that copy
// again, then comparing fields or whole byte vectors. Parsing records offsets into the header, and
// both the edits and the tests' own damage to the bytes depend on them, so bytes changed by hand
// have to be parsed again before the object reflects them. Most inputs come from one small recipe
// with two plain streams and a third described only inside an extended object. Later tests use
// thousands of streams to reach block boundaries and cancellation checks. This first helper cuts
// the header out of a file by the 64-bit size stored at byte 16, after the 16-byte identifier.
std::vector<std::uint8_t> HeaderBytes(const std::vector<std::uint8_t>& file) {
    const std::uint64_t size = AsfLoad64(file.data() + 16);
    return std::vector<std::uint8_t>(file.begin(),
                                     file.begin() + static_cast<std::ptrdiff_t>(size));
}

// Stream 5 has its properties embedded in the Header Extension, while 1 and 2 are direct children
// of the header. Tests built on this recipe therefore cover both places where a stream's flags can
// live. The single three-byte payload is there only to give the file a data packet.
CTestFile EmbeddedStreamFile() {
    CTestFile file;
    file.m_streams = {1, 2};
    file.m_embeddedStream = 5;
    CTestPacket packet;
    CTestPayload payload;
    payload.m_data = {1, 2, 3};
    packet.m_payloads = {payload};
    file.m_packets = {BuildTestPacket(packet, file.m_packetSize)};
    return file;
}

TEST(AsfHeader, ReadsAnFfmpegHeader) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    }
    const std::string path = SmallRealFile();
    ASSERT_FALSE(path.empty());
    const std::vector<std::uint8_t> file = ReadFileBytes(path);
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    const CAsfFileProperties& fp = header.FileProperties();
    EXPECT_EQ(fp.m_fileSize, file.size());
    EXPECT_EQ(fp.m_minPacketSize, 3200u);
    EXPECT_EQ(fp.m_maxPacketSize, 3200u);
    EXPECT_FALSE(fp.IsBroadcast());
    EXPECT_GT(fp.m_playDuration, 30000000u);
    EXPECT_EQ(header.ObjectCount(), header.Children().size());
    ASSERT_EQ(header.Streams().size(), 2u);
    EXPECT_EQ(header.Streams()[0].StreamNumber(), 1);
    EXPECT_EQ(header.Streams()[0].m_streamType, AsfGuids::kVideoMedia);
    EXPECT_EQ(header.Streams()[1].StreamNumber(), 2);
    EXPECT_EQ(header.Streams()[1].m_streamType, AsfGuids::kAudioMedia);
    EXPECT_FALSE(header.TypeSpecificData(header.Streams()[1]).empty());
    EXPECT_FALSE(header.Protection().IsProtected());
    EXPECT_TRUE(header.Protection().Describe().empty());

    CAsfHeaderEditReport report;
    std::vector<std::uint8_t> same;
    ASSERT_TRUE(header.BuildEdited({}, file.size() - header.Bytes().size(), same, report).Ok());
    EXPECT_EQ(same, header.Bytes());
}

TEST(AsfHeader, EditAddsObjectsFlagsStreamsAndItsReverseRestoresTheBytes) {
    const std::vector<std::uint8_t> file = BuildTestFile(EmbeddedStreamFile());
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    ASSERT_EQ(header.Streams().size(), 3u);
    EXPECT_TRUE(header.Streams()[2].m_embedded);
    EXPECT_EQ(header.Streams()[2].StreamNumber(), 5);
    ASSERT_EQ(header.ExtendedStreams().size(), 1u);
    EXPECT_TRUE(header.ExtendedStreams()[0].m_hasStreamProperties);
    ASSERT_EQ(header.ExtensionSystems(header.ExtendedStreams()[0]).size(), 1u);
    EXPECT_EQ(header.ExtensionSystems(header.ExtendedStreams()[0])[0].m_dataSize, 0xFFFF);

    const std::uint64_t after = file.size() - header.Bytes().size();
    CAsfRewriteOptions protect = ProtectOptions();
    std::vector<std::uint8_t> edited;
    CAsfHeaderEditReport report;
    ASSERT_TRUE(header.BuildEdited(protect.m_headerEdit, after, edited, report).Ok());
    const std::size_t added = protect.m_headerEdit.m_appendObjects[0].size() +
                              protect.m_headerEdit.m_appendObjects[1].size();
    EXPECT_EQ(edited.size(), header.Bytes().size() + added);
    EXPECT_EQ(report.m_outputSize, file.size() + added);
    EXPECT_EQ(report.m_originalFileSize, file.size());
    EXPECT_EQ(report.m_newFileSize, file.size() + added);
    EXPECT_TRUE(report.m_streamsFlaggedBefore.empty());

    CAsfHeader protectedHeader;
    ASSERT_TRUE(protectedHeader.Parse(edited.data(), edited.size()).Ok());
    EXPECT_EQ(protectedHeader.ObjectCount(), header.ObjectCount() + 2);
    EXPECT_EQ(protectedHeader.FileProperties().m_fileSize, file.size() + added);
    for (const CAsfStreamProperties& sp : protectedHeader.Streams()) {
        EXPECT_TRUE(sp.IsEncrypted()) << int(sp.StreamNumber());
    }
    ASSERT_TRUE(protectedHeader.ContentEncryption().has_value());
    EXPECT_EQ(protectedHeader.ContentEncryption()->m_keyId, "TestKeyId==");
    ASSERT_TRUE(protectedHeader.ExtendedContentEncryption().has_value());
    const CAsfProtectionState state = protectedHeader.Protection();
    EXPECT_TRUE(state.IsProtected());
    EXPECT_EQ(state.m_encryptedStreams, (std::vector<std::uint8_t>{1, 2, 5}));
    EXPECT_EQ(state.Describe(),
              "a Content Encryption Object, an Extended Content Encryption Object, stream 1 "
              "flagged encrypted, stream 2 flagged encrypted, stream 5 flagged encrypted");

    std::vector<std::uint8_t> restored;
    CAsfHeaderEditReport reverse;
    ASSERT_TRUE(protectedHeader
                    .BuildEdited(ReverseOptions(report.m_originalFileSize).m_headerEdit, after,
                                 restored, reverse)
                    .Ok());
    EXPECT_EQ(reverse.m_removedObjects, 2u);
    EXPECT_EQ(reverse.m_streamsFlaggedBefore, (std::vector<std::uint8_t>{1, 2, 5}));
    EXPECT_EQ(restored, header.Bytes());
}

TEST(AsfHeader, RemovingObjectsBeforeTheStreamsStillPatchesTheRightBytes) {
    const std::vector<std::uint8_t> padding =
        BuildTestObject("1806D474-CADF-4509-A4BA-9AABCB96AAE8", std::vector<std::uint8_t>(40, 0));
    CTestFile recipe = EmbeddedStreamFile();
    recipe.m_leadingHeaderObjects = {padding, padding};
    const std::vector<std::uint8_t> file = BuildTestFile(recipe);
    recipe.m_leadingHeaderObjects.clear();
    const std::vector<std::uint8_t> without = BuildTestFile(recipe);

    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    CAsfHeaderEdit edit;
    edit.m_removeObjects = {AsfGuids::kPadding};
    edit.m_encryptedFlag = EAsfFlagEdit::Set;
    edit.m_fileSize = EAsfFileSizeEdit::SetValue;
    edit.m_fileSizeValue = 0x1122334455667788ull;
    std::vector<std::uint8_t> out;
    CAsfHeaderEditReport report;
    ASSERT_TRUE(header.BuildEdited(edit, 0, out, report).Ok());
    EXPECT_EQ(report.m_removedObjects, 2u);
    CAsfHeader edited;
    ASSERT_TRUE(edited.Parse(out.data(), out.size()).Ok());
    EXPECT_EQ(edited.ObjectCount(), header.ObjectCount() - 2);
    EXPECT_EQ(edited.FileProperties().m_fileSize, 0x1122334455667788ull);
    EXPECT_EQ(edited.Protection().m_encryptedStreams, (std::vector<std::uint8_t>{1, 2, 5}));

    // Clearing the flags and restoring the size gives the header built
    // without the padding objects.
    CAsfHeaderEdit back;
    back.m_encryptedFlag = EAsfFlagEdit::Clear;
    back.m_fileSize = EAsfFileSizeEdit::SetValue;
    back.m_fileSizeValue = without.size();
    std::vector<std::uint8_t> restored;
    ASSERT_TRUE(edited.BuildEdited(back, 0, restored, report).Ok());
    EXPECT_EQ(restored, HeaderBytes(without));
}

TEST(AsfHeader, EditRefusesUnusableRequests) {
    const std::vector<std::uint8_t> file = BuildTestFile(EmbeddedStreamFile());
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    std::vector<std::uint8_t> out;
    CAsfHeaderEditReport report;
    for (const CAsfGuid& guid :
         {AsfGuids::kFileProperties, AsfGuids::kStreamProperties, AsfGuids::kHeaderExtension}) {
        CAsfHeaderEdit edit;
        edit.m_removeObjects = {guid};
        EXPECT_EQ(header.BuildEdited(edit, 0, out, report).m_code, EAsfCode::InvalidArgument);
    }
    std::vector<std::uint8_t> object = BuildTestObject("11111111-2222-3333-4444-555555555555", {1});
    for (std::size_t size : {std::size_t{10}, object.size() - 1}) {
        std::vector<std::uint8_t> bad = object;
        bad.resize(size);
        CAsfHeaderEdit edit;
        edit.m_appendObjects = {bad};
        EXPECT_EQ(header.BuildEdited(edit, 0, out, report).m_code, EAsfCode::InvalidArgument);
    }
}

TEST(AsfHeader, BroadcastKeepsItsFileSizeUnlessTold) {
    CTestFile recipe = EmbeddedStreamFile();
    recipe.m_broadcast = true;
    const std::vector<std::uint8_t> file = BuildTestFile(recipe);
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    CAsfHeaderEdit edit;
    edit.m_fileSize = EAsfFileSizeEdit::SetToOutputSize;
    std::vector<std::uint8_t> out;
    CAsfHeaderEditReport report;
    ASSERT_TRUE(header.BuildEdited(edit, 1000, out, report).Ok());
    EXPECT_EQ(report.m_newFileSize, 0u);
    edit.m_fileSize = EAsfFileSizeEdit::SetValue;
    edit.m_fileSizeValue = 12345;
    ASSERT_TRUE(header.BuildEdited(edit, 1000, out, report).Ok());
    CAsfHeader back;
    ASSERT_TRUE(back.Parse(out.data(), out.size()).Ok());
    EXPECT_EQ(back.FileProperties().m_fileSize, 12345u);
}

TEST(AsfHeader, GrowByEditAndItsReverseRestoreAnyFileSize) {
    const std::vector<std::vector<std::uint8_t>> added = TestProtectionObjects();
    const std::uint64_t addedSize = added[0].size() + added[1].size();
    struct CCase {
        const char* m_what;
        bool m_broadcast;
        std::uint64_t m_fileSize;  // ~0 below: the file's own size
    };
    const CCase cases[] = {
        {"the file's own size", false, ~std::uint64_t{0}},
        {"smaller than the file (trailing bytes)", false, 300},
        {"0 in a file that is no broadcast", false, 0},
        {"the largest value that can grow", false, ~std::uint64_t{0} - addedSize},
        {"a broadcast keeps its value", true, 777},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_what);
        CTestFile recipe = EmbeddedStreamFile();
        recipe.m_broadcast = c.m_broadcast;
        std::vector<std::uint8_t> file = BuildTestFile(recipe);
        CAsfHeader header;
        ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
        const std::uint64_t value = c.m_fileSize == ~std::uint64_t{0} ? file.size() : c.m_fileSize;
        AsfStore64(file.data() + header.FileProperties().m_offset + 40, value);
        ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());

        CAsfHeaderEdit protect;
        protect.m_appendObjects = added;
        protect.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
        std::vector<std::uint8_t> out;
        CAsfHeaderEditReport report;
        ASSERT_TRUE(header.BuildEdited(protect, 0, out, report).Ok());
        const std::uint64_t grown = c.m_broadcast ? value : value + addedSize;
        EXPECT_EQ(report.m_originalFileSize, value);
        EXPECT_EQ(report.m_newFileSize, grown);
        if (!c.m_broadcast && value == file.size()) {
            EXPECT_EQ(grown, report.m_outputSize + file.size() - header.Bytes().size());
        }

        CAsfHeader edited;
        ASSERT_TRUE(edited.Parse(out.data(), out.size()).Ok());
        EXPECT_EQ(edited.FileProperties().m_fileSize, grown);
        CAsfHeaderEdit reverse;
        reverse.m_removeObjects = {AsfGuids::kContentEncryption,
                                   AsfGuids::kExtendedContentEncryption};
        reverse.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
        std::vector<std::uint8_t> restored;
        ASSERT_TRUE(edited.BuildEdited(reverse, 0, restored, report).Ok());
        EXPECT_EQ(restored, header.Bytes());
    }
}

TEST(AsfHeader, GrowByEditRefusesAFileSizeThatWouldWrap) {
    const std::vector<std::vector<std::uint8_t>> added = TestProtectionObjects();
    const std::uint64_t addedSize = added[0].size() + added[1].size();
    CTestFile recipe = EmbeddedStreamFile();
    recipe.m_extraHeaderObjects = added;
    struct CCase {
        std::uint64_t m_fileSize;
        bool m_append;
        const char* m_says;
    };
    const CCase cases[] = {
        {~std::uint64_t{0} - addedSize + 1, true, "would not fit in 64 bits"},
        {addedSize - 1, false, "is smaller than the"},
    };
    for (const CCase& c : cases) {
        std::vector<std::uint8_t> file = BuildTestFile(recipe);
        CAsfHeader header;
        ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
        AsfStore64(file.data() + header.FileProperties().m_offset + 40, c.m_fileSize);
        ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
        CAsfHeaderEdit edit;
        edit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
        if (c.m_append) {
            edit.m_appendObjects = added;
        } else {
            edit.m_removeObjects = {AsfGuids::kContentEncryption,
                                    AsfGuids::kExtendedContentEncryption};
        }
        std::vector<std::uint8_t> out;
        CAsfHeaderEditReport report;
        const CAsfStatus status = header.BuildEdited(edit, 0, out, report);
        EXPECT_EQ(status.m_code, EAsfCode::Corrupt);
        EXPECT_NE(status.m_detail.find("file size"), std::string::npos) << status.m_detail;
        EXPECT_NE(status.m_detail.find(c.m_says), std::string::npos) << status.m_detail;
    }
}

TEST(AsfHeader, ReportsEveryKindOfProtection) {
    CAsfDigitalSignature ds;
    ds.m_data = {1};
    std::vector<std::uint8_t> dsBytes;
    ASSERT_TRUE(ds.Build(dsBytes).Ok());
    CTestFile recipe = EmbeddedStreamFile();
    recipe.m_extraHeaderObjects = {dsBytes};
    std::vector<std::uint8_t> file = BuildTestFile(recipe);
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    EXPECT_TRUE(header.Protection().m_digitalSignature);
    EXPECT_TRUE(header.Protection().IsProtected());

    // An Advanced Content Encryption Object in place of the Extended Stream
    // Properties Object's identifier inside the Header Extension.
    file = BuildTestFile(EmbeddedStreamFile());
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    const CAsfObjectEntry esp = header.ExtensionChildren().at(0);
    AsfGuids::kAdvancedContentEncryption.Write(file.data() + esp.m_offset);
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    EXPECT_TRUE(header.Protection().m_advancedContentEncryption);
    EXPECT_EQ(header.Protection().Describe(), "an Advanced Content Encryption Object");

    // A stream flagged encrypted.
    file = BuildTestFile(EmbeddedStreamFile());
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    file[header.Streams()[1].m_flagsOffset + 1] |= 0x80;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    EXPECT_EQ(header.Protection().m_encryptedStreams, (std::vector<std::uint8_t>{2}));
}

// Each case damages one size or length field of a hand-built header.
struct CBadHeaderCase {
    const char* m_name;
    // Receives the bytes to damage and the parsed undamaged header, from which it looks up offsets
    // before changing anything.
    std::function<void(std::vector<std::uint8_t>&, const CAsfHeader&)> m_damage;
    EAsfCode m_code;
    const char* m_field;
};

TEST(AsfHeader, SizesThatLieAreRejectedNamingTheField) {
    auto child = [](const CAsfHeader& h, const CAsfGuid& guid) {
        for (const CAsfObjectEntry& e : h.Children()) {
            if (e.m_guid == guid) {
                return e;
            }
        }
        return CAsfObjectEntry{};
    };
    const CBadHeaderCase cases[] = {
        {"header size below 30", [](auto& b, auto&) { AsfStore64(b.data() + 16, 29); },
         EAsfCode::Corrupt, "object size"},
        {"header size past the data",
         [](auto& b, auto&) { AsfStore64(b.data() + 16, b.size() + 1); }, EAsfCode::Truncated,
         "Header Object"},
        {"child size below 24",
         [&](auto& b, auto& h) {
             AsfStore64(b.data() + child(h, AsfGuids::kStreamProperties).m_offset + 16, 23);
         },
         EAsfCode::Corrupt, "object size"},
        {"child size zero",
         [&](auto& b, auto& h) {
             AsfStore64(b.data() + child(h, AsfGuids::kFileProperties).m_offset + 16, 0);
         },
         EAsfCode::Corrupt, "object size"},
        {"child past the end of the header",
         [&](auto& b, auto& h) {
             const CAsfObjectEntry e = child(h, AsfGuids::kHeaderExtension);
             AsfStore64(b.data() + e.m_offset + 16, e.m_size + 1);
         },
         EAsfCode::Corrupt, "object size"},
        {"child size huge",
         [&](auto& b, auto& h) {
             AsfStore64(b.data() + child(h, AsfGuids::kStreamProperties).m_offset + 16, ~0ull);
         },
         EAsfCode::Corrupt, "object size"},
        {"header longer than its children",
         [](auto& b, auto&) {
             b.insert(b.end(), 10, 0);
             AsfStore64(b.data() + 16, b.size());
         },
         EAsfCode::Corrupt, "too short for an object"},
        {"no File Properties",
         [&](auto& b, auto& h) { b[child(h, AsfGuids::kFileProperties).m_offset] ^= 0xFF; },
         EAsfCode::Corrupt, "File Properties Object"},
        {"File Properties too short",
         [&](auto& b, auto& h) {
             // Hide the real one and make the first (84-byte) Stream
             // Properties Object a File Properties Object.
             b[child(h, AsfGuids::kFileProperties).m_offset] ^= 0xFF;
             AsfGuids::kFileProperties.Write(b.data() +
                                             child(h, AsfGuids::kStreamProperties).m_offset);
         },
         EAsfCode::Corrupt, "object size"},
        {"second File Properties",
         [&](auto& b, auto& h) {
             AsfGuids::kFileProperties.Write(b.data() +
                                             child(h, AsfGuids::kStreamProperties).m_offset);
         },
         EAsfCode::Corrupt, "File Properties Object"},
        {"type-specific data length past the object",
         [&](auto& b, auto& h) {
             AsfStore32(b.data() + child(h, AsfGuids::kStreamProperties).m_offset + 64, 1000);
         },
         EAsfCode::Corrupt, "type-specific data"},
        {"error correction data length past the object",
         [&](auto& b, auto& h) {
             AsfStore32(b.data() + child(h, AsfGuids::kStreamProperties).m_offset + 68, 0xFFFFFFFF);
         },
         EAsfCode::Corrupt, "error correction data"},
        {"stream number 0",
         [&](auto& b, auto& h) {
             AsfStore16(b.data() + child(h, AsfGuids::kStreamProperties).m_offset + 72, 0);
         },
         EAsfCode::Corrupt, "flags"},
        {"header extension data size past the object",
         [&](auto& b, auto& h) {
             AsfStore32(b.data() + child(h, AsfGuids::kHeaderExtension).m_offset + 42, 100000);
         },
         EAsfCode::Corrupt, "header extension data size"},
        {"extension child past the extension",
         [](auto& b, auto& h) {
             AsfStore64(b.data() + h.ExtensionChildren().at(0).m_offset + 16, 100000);
         },
         EAsfCode::Corrupt, "object size"},
        {"stream name length past the object",
         [](auto& b, auto& h) {
             AsfStore16(b.data() + h.ExtensionChildren().at(0).m_offset + 90, 60000);
         },
         EAsfCode::Corrupt, "stream name"},
        {"embedded stream properties past the object",
         [](auto& b, auto& h) {
             const CAsfObjectEntry e = h.ExtensionChildren().at(0);
             const std::size_t embedded = e.m_offset + 88 + 8 + 22;
             AsfStore64(b.data() + embedded + 16, 5000);
         },
         EAsfCode::Corrupt, "stream properties object"},
    };
    const std::vector<std::uint8_t> file = BuildTestFile(EmbeddedStreamFile());
    const std::vector<std::uint8_t> good = HeaderBytes(file);
    CAsfHeader parsed;
    ASSERT_TRUE(parsed.Parse(good.data(), good.size()).Ok());
    for (const CBadHeaderCase& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.m_damage(bytes, parsed);
        CAsfHeader header;
        const CAsfStatus status = header.Parse(bytes.data(), bytes.size());
        EXPECT_EQ(status.m_code, c.m_code) << c.m_name << ": " << status.m_detail;
        EXPECT_NE(status.m_detail.find(c.m_field), std::string::npos)
            << c.m_name << ": " << status.m_detail;
        EXPECT_FALSE(status.m_detail.empty()) << c.m_name;
    }
}
}  // namespace

namespace {
// A header with an unknown object of `lead` bytes before File Properties,
// `streams` Stream Properties Objects and a Padding Object between every
// hundred of them.
std::vector<std::uint8_t> ManyStreamsFile(std::size_t lead, std::size_t streams) {
    CTestFile recipe;
    recipe.m_streams.clear();
    for (std::size_t i = 0; i < streams; ++i) {
        // Stream numbers have seven bits, so they run from 1 to 127 and then repeat: index 126
        // gives 127 and index 127 gives 1 again.
        recipe.m_streams.push_back(static_cast<std::uint8_t>(1 + i % 127));
    }
    // Subtracting the 24-byte object header makes the whole object lead bytes long. A lead below
    // 24 would wrap the unsigned subtraction.
    recipe.m_leadingHeaderObjects = {BuildTestObject("0A0B0C0D-1111-2222-3333-444455556666",
                                                     std::vector<std::uint8_t>(lead - 24))};
    // Five objects of 24 + 77 = 101 bytes give the removing edit something to take out; the test
    // expects exactly five removals.
    for (int i = 0; i < 5; ++i) {
        recipe.m_extraHeaderObjects.push_back(
            BuildTestObject("1806D474-CADF-4509-A4BA-9AABCB96AAE8", std::vector<std::uint8_t>(77)));
    }
    CTestPacket packet;
    CTestPayload payload;
    payload.m_data = {1, 2, 3};
    packet.m_payloads = {payload};
    recipe.m_packets = {BuildTestPacket(packet, recipe.m_packetSize)};
    return BuildTestFile(recipe);
}

// The edit done the plain way: erase the removed children, then patch.
std::vector<std::uint8_t> PlainEdit(const CAsfHeader& header, const CAsfGuid& removed,
                                    std::uint16_t setFlag, std::uint64_t fileSize) {
    std::vector<std::uint8_t> out = header.Bytes();
    // Patching comes before erasing because the recorded offsets refer to the unedited header.
    for (const CAsfStreamProperties& sp : header.Streams()) {
        AsfStore16(out.data() + sp.m_flagsOffset, sp.m_flags | setFlag);
    }
    AsfStore64(out.data() + header.FileProperties().m_offset + 40, fileSize);
    const std::vector<CAsfObjectEntry> children = header.Children();
    std::uint32_t count = header.ObjectCount();
    // Going from last to first keeps the offsets of the children still to be visited valid, as an
    // erase moves only the bytes behind it.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (it->m_guid == removed) {
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(it->m_offset),
                      out.begin() + static_cast<std::ptrdiff_t>(it->m_offset + it->m_size));
            --count;
        }
    }
    // Size and count are written last, when the final length is known. They sit in front of the
    // first child, so erasing has not moved them.
    AsfStore64(out.data() + 16, out.size());
    AsfStore32(out.data() + 24, count);
    return out;
}

TEST(AsfHeader, EditOfManyStreamsPatchesEveryFieldWhereverItsWritingBlocksEnd) {
    // The edit writes the header in blocks of 64 KiB from byte 30; these
    // leading sizes put the first stream's Flags, or File Size, across the
    // first block's end (Flags at lead + 104 + 72, File Size at lead + 40).
    const std::size_t block = 30 + (64u << 10);
    const std::size_t leads[] = {block - 1 - 176 - 30, block - 4 - 40 - 30, 100};
    for (std::size_t lead : leads) {
        SCOPED_TRACE("leading object of " + std::to_string(lead) + " bytes");
        const std::vector<std::uint8_t> file = ManyStreamsFile(lead, 3000);
        CAsfHeader header;
        ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
        ASSERT_EQ(header.Streams().size(), 3000u);
        for (bool remove : {false, true}) {
            CAsfHeaderEdit edit;
            edit.m_encryptedFlag = EAsfFlagEdit::Set;
            edit.m_fileSize = EAsfFileSizeEdit::SetValue;
            edit.m_fileSizeValue = 0x0102030405060708ull;
            if (remove) {
                edit.m_removeObjects = {AsfGuids::kPadding};
            }
            std::vector<std::uint8_t> out;
            CAsfHeaderEditReport report;
            ASSERT_TRUE(header.BuildEdited(edit, 0, out, report).Ok());
            const CAsfGuid none = *CAsfGuid::FromString("00000000-0000-0000-0000-000000000000");
            EXPECT_TRUE(out == PlainEdit(header, remove ? AsfGuids::kPadding : none, 0x8000,
                                         edit.m_fileSizeValue));
            EXPECT_EQ(report.m_removedObjects, remove ? 5u : 0u);
        }
    }
}

TEST(AsfHeader, CancelReachesReadingParsingAndEditingAHugeHeader) {
    // Some 40,000 objects: enough for the checks made every few thousand.
    const std::vector<std::uint8_t> file = ManyStreamsFile(1u << 20, 20000);
    std::atomic<bool> cancel{true};

    CAsfHeader header;
    const CAsfStatus parsed = header.Parse(file.data(), file.size(), &cancel);
    EXPECT_EQ(parsed.m_code, EAsfCode::Cancelled) << parsed.m_detail;

    ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
    CAsfHeaderEditReport report;
    std::size_t written = 0;
    const CAsfStatus edited = header.WriteEdited(
        ProtectOptions().m_headerEdit, 0,
        [&written](const std::uint8_t*, std::size_t size) -> CAsfStatus {
            written += size;
            return {};
        },
        report, &cancel);
    EXPECT_EQ(edited.m_code, EAsfCode::Cancelled) << edited.m_detail;
    EXPECT_LT(written, header.Bytes().size());

    CAsfRewriteOptions options = ProtectOptions();
    options.m_cancel = &cancel;
    CShortSource source(file, file.size(), 1u << 20);
    CAsfMemorySink sink;
    CAsfRewriter rewriter(options);
    const CAsfStatus run = rewriter.Run(source, &sink, nullptr);
    EXPECT_EQ(run.m_code, EAsfCode::Cancelled) << run.m_detail;
    EXPECT_TRUE(sink.Data().empty());
}
}  // namespace
