// CAsfHeader: reading real and hand-built headers, the protection state,
// the header edit and its exact reverse, and headers whose sizes lie.

#include <gtest/gtest.h>

#include <functional>

#include "AsfBytes.h"
#include "AsfGuids.h"
#include "AsfHeader.h"
#include "AsfTestBuilder.h"
#include "AsfTestSupport.h"

namespace {
std::vector<std::uint8_t> HeaderBytes(const std::vector<std::uint8_t>& file) {
    const std::uint64_t size = AsfLoad64(file.data() + 16);
    return std::vector<std::uint8_t>(file.begin(),
                                     file.begin() + static_cast<std::ptrdiff_t>(size));
}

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
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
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
    EXPECT_FALSE(header.Streams()[1].m_typeSpecificData.empty());
    EXPECT_FALSE(header.Protection().IsProtected());
    EXPECT_TRUE(header.Protection().Describe().empty());

    CAsfHeaderEditReport report;
    std::vector<std::uint8_t> same;
    ASSERT_TRUE(header.BuildEdited({}, file.size() - header.Bytes().size(), same, report).IsOk());
    EXPECT_EQ(same, header.Bytes());
}

TEST(AsfHeader, EditAddsObjectsFlagsStreamsAndItsReverseRestoresTheBytes) {
    const std::vector<std::uint8_t> file = BuildTestFile(EmbeddedStreamFile());
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
    ASSERT_EQ(header.Streams().size(), 3u);
    EXPECT_TRUE(header.Streams()[2].m_embedded);
    EXPECT_EQ(header.Streams()[2].StreamNumber(), 5);
    ASSERT_EQ(header.ExtendedStreams().size(), 1u);
    EXPECT_TRUE(header.ExtendedStreams()[0].m_hasStreamProperties);
    ASSERT_EQ(header.ExtendedStreams()[0].m_extensionSystems.size(), 1u);
    EXPECT_EQ(header.ExtendedStreams()[0].m_extensionSystems[0].m_dataSize, 0xFFFF);

    const std::uint64_t after = file.size() - header.Bytes().size();
    CAsfRewriteOptions protect = ProtectOptions();
    std::vector<std::uint8_t> edited;
    CAsfHeaderEditReport report;
    ASSERT_TRUE(header.BuildEdited(protect.m_headerEdit, after, edited, report).IsOk());
    const std::size_t added = protect.m_headerEdit.m_appendObjects[0].size() +
                              protect.m_headerEdit.m_appendObjects[1].size();
    EXPECT_EQ(edited.size(), header.Bytes().size() + added);
    EXPECT_EQ(report.m_outputSize, file.size() + added);
    EXPECT_EQ(report.m_originalFileSize, file.size());
    EXPECT_EQ(report.m_newFileSize, file.size() + added);
    EXPECT_TRUE(report.m_streamsFlaggedBefore.empty());

    CAsfHeader protectedHeader;
    ASSERT_TRUE(protectedHeader.Parse(edited.data(), edited.size()).IsOk());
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
                    .IsOk());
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
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
    CAsfHeaderEdit edit;
    edit.m_removeObjects = {AsfGuids::kPadding};
    edit.m_encryptedFlag = EAsfFlagEdit::Set;
    edit.m_fileSize = EAsfFileSizeEdit::SetValue;
    edit.m_fileSizeValue = 0x1122334455667788ull;
    std::vector<std::uint8_t> out;
    CAsfHeaderEditReport report;
    ASSERT_TRUE(header.BuildEdited(edit, 0, out, report).IsOk());
    EXPECT_EQ(report.m_removedObjects, 2u);
    CAsfHeader edited;
    ASSERT_TRUE(edited.Parse(out.data(), out.size()).IsOk());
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
    ASSERT_TRUE(edited.BuildEdited(back, 0, restored, report).IsOk());
    EXPECT_EQ(restored, HeaderBytes(without));
}

TEST(AsfHeader, EditRefusesUnusableRequests) {
    const std::vector<std::uint8_t> file = BuildTestFile(EmbeddedStreamFile());
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
    std::vector<std::uint8_t> out;
    CAsfHeaderEditReport report;
    for (const CAsfGuid& guid :
         {AsfGuids::kFileProperties, AsfGuids::kStreamProperties, AsfGuids::kHeaderExtension}) {
        CAsfHeaderEdit edit;
        edit.m_removeObjects = {guid};
        EXPECT_EQ(header.BuildEdited(edit, 0, out, report).Code(), EAsfCode::InvalidArgument);
    }
    std::vector<std::uint8_t> object = BuildTestObject("11111111-2222-3333-4444-555555555555", {1});
    for (std::size_t size : {std::size_t{10}, object.size() - 1}) {
        std::vector<std::uint8_t> bad = object;
        bad.resize(size);
        CAsfHeaderEdit edit;
        edit.m_appendObjects = {bad};
        EXPECT_EQ(header.BuildEdited(edit, 0, out, report).Code(), EAsfCode::InvalidArgument);
    }
}

TEST(AsfHeader, BroadcastKeepsItsFileSizeUnlessTold) {
    CTestFile recipe = EmbeddedStreamFile();
    recipe.m_broadcast = true;
    const std::vector<std::uint8_t> file = BuildTestFile(recipe);
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
    CAsfHeaderEdit edit;
    edit.m_fileSize = EAsfFileSizeEdit::SetToOutputSize;
    std::vector<std::uint8_t> out;
    CAsfHeaderEditReport report;
    ASSERT_TRUE(header.BuildEdited(edit, 1000, out, report).IsOk());
    EXPECT_EQ(report.m_newFileSize, 0u);
    edit.m_fileSize = EAsfFileSizeEdit::SetValue;
    edit.m_fileSizeValue = 12345;
    ASSERT_TRUE(header.BuildEdited(edit, 1000, out, report).IsOk());
    CAsfHeader back;
    ASSERT_TRUE(back.Parse(out.data(), out.size()).IsOk());
    EXPECT_EQ(back.FileProperties().m_fileSize, 12345u);
}

TEST(AsfHeader, ReportsEveryKindOfProtection) {
    CAsfDigitalSignature ds;
    ds.m_data = {1};
    std::vector<std::uint8_t> dsBytes;
    ASSERT_TRUE(ds.Build(dsBytes).IsOk());
    CTestFile recipe = EmbeddedStreamFile();
    recipe.m_extraHeaderObjects = {dsBytes};
    std::vector<std::uint8_t> file = BuildTestFile(recipe);
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
    EXPECT_TRUE(header.Protection().m_digitalSignature);
    EXPECT_TRUE(header.Protection().IsProtected());

    // An Advanced Content Encryption Object in place of the Extended Stream
    // Properties Object's identifier inside the Header Extension.
    file = BuildTestFile(EmbeddedStreamFile());
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
    const CAsfObjectEntry esp = header.ExtensionChildren().at(0);
    AsfGuids::kAdvancedContentEncryption.Write(file.data() + esp.m_offset);
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
    EXPECT_TRUE(header.Protection().m_advancedContentEncryption);
    EXPECT_EQ(header.Protection().Describe(), "an Advanced Content Encryption Object");

    // A stream flagged encrypted.
    file = BuildTestFile(EmbeddedStreamFile());
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
    file[header.Streams()[1].m_flagsOffset + 1] |= 0x80;
    ASSERT_TRUE(header.Parse(file.data(), file.size()).IsOk());
    EXPECT_EQ(header.Protection().m_encryptedStreams, (std::vector<std::uint8_t>{2}));
}

// Each case damages one size or length field of a hand-built header.
struct CBadHeaderCase {
    const char* m_name;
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
         EAsfCode::Corrupt, "object size"},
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
             const CAsfObjectEntry& e = h.ExtensionChildren().at(0);
             const std::size_t embedded = e.m_offset + 88 + 8 + 22;
             AsfStore64(b.data() + embedded + 16, 5000);
         },
         EAsfCode::Corrupt, "stream properties object"},
    };
    const std::vector<std::uint8_t> file = BuildTestFile(EmbeddedStreamFile());
    const std::vector<std::uint8_t> good = HeaderBytes(file);
    CAsfHeader parsed;
    ASSERT_TRUE(parsed.Parse(good.data(), good.size()).IsOk());
    for (const CBadHeaderCase& c : cases) {
        std::vector<std::uint8_t> bytes = good;
        c.m_damage(bytes, parsed);
        CAsfHeader header;
        const CAsfStatus status = header.Parse(bytes.data(), bytes.size());
        EXPECT_EQ(status.Code(), c.m_code) << c.m_name << ": " << status.Message();
        EXPECT_EQ(status.Field(), c.m_field) << c.m_name << ": " << status.Message();
        EXPECT_FALSE(status.Message().empty()) << c.m_name;
    }
}
}  // namespace
