// The container's numbers as docs/protected-format.md, section 6, states
// them, read from the document and held against the code: the GUIDs as
// bytes in the file, and the offset of every field the reader uses, each
// written where the document puts it and read back by the reader. Also
// what the document says the reader leaves alone: the number of header
// objects and the reserved bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "asf/AsfHeader.h"
#include "tests/asf/AsfTestBuilder.h"
#include "tests/asf/AsfTestSupport.h"

namespace {

const std::string& FormatDocument() {
    static const std::string text = ReadFileText(PRAVOLY_FORMAT_DOC);
    return text;
}

// The document's offset of one field of one object, from the table of the
// fields used; fails the test (and gives 0) when the row is missing.
std::size_t DocumentOffset(const std::string& object, const std::string& field) {
    for (const std::vector<std::string>& row : DocumentTableRows(FormatDocument(), object)) {
        if (row.size() == 5 && row[3] == field) {
            return static_cast<std::size_t>(std::stoul(row[1]));
        }
    }
    ADD_FAILURE() << "the document names no offset of " << object << ", " << field;
    return 0;
}

std::vector<std::uint8_t> SampleFile() {
    CTestFile file;
    file.m_streams = {1, 2};
    file.m_embeddedStream = 5;
    CTestPacket packet;
    CTestPayload payload;
    payload.m_data = {1, 2, 3};
    packet.m_payloads = {payload};
    file.m_packets = {BuildTestPacket(packet, file.m_packetSize)};
    return BuildTestFile(file);
}

std::vector<std::uint8_t> HeaderBytes(const std::vector<std::uint8_t>& file) {
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(AsfLoad64(file.data() + 16))};
}

CAsfObjectEntry Child(const CAsfHeader& header, const CAsfGuid& guid) {
    for (const CAsfObjectEntry& entry : header.Children()) {
        if (entry.m_guid == guid) {
            return entry;
        }
    }
    ADD_FAILURE() << "the sample header has no " << AsfGuidDescription(guid);
    return {};
}

TEST(AsfFormatDocument, GivesEveryGuidAsTheBytesTheFileCarries) {
    ASSERT_FALSE(FormatDocument().empty()) << PRAVOLY_FORMAT_DOC;
    const struct {
        const char* m_name;
        CAsfGuid m_guid;
    } objects[] = {
        {"Header Object", AsfGuids::kHeader},
        {"Data Object", AsfGuids::kData},
        {"File Properties Object", AsfGuids::kFileProperties},
        {"Stream Properties Object", AsfGuids::kStreamProperties},
        {"Header Extension Object", AsfGuids::kHeaderExtension},
        {"Extended Stream Properties Object", AsfGuids::kExtendedStreamProperties},
        {"Content Encryption Object", AsfGuids::kContentEncryption},
        {"Extended Content Encryption Object", AsfGuids::kExtendedContentEncryption},
    };
    for (const auto& object : objects) {
        SCOPED_TRACE(object.m_name);
        std::vector<std::vector<std::string>> rows;
        for (std::vector<std::string>& row : DocumentTableRows(FormatDocument(), object.m_name)) {
            if (row.size() == 3) {
                rows.push_back(std::move(row));
            }
        }
        ASSERT_EQ(rows.size(), 1u) << "one row of the GUID table";
        EXPECT_EQ(CodeSpan(rows[0][1]), object.m_guid.ToString());
        std::uint8_t expected[16];
        object.m_guid.Write(expected);
        std::vector<std::uint8_t> documented;
        const std::string bytes = CodeSpan(rows[0][2]);
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            documented.push_back(
                static_cast<std::uint8_t>(std::strtoul(bytes.substr(i, 2).c_str(), nullptr, 16)));
        }
        EXPECT_EQ(documented, std::vector<std::uint8_t>(expected, expected + 16)) << bytes;
    }
}

TEST(AsfFormatDocument, PutsEveryFieldWhereTheReaderFindsIt) {
    const std::vector<std::uint8_t> file = SampleFile();
    const std::vector<std::uint8_t> good = HeaderBytes(file);
    CAsfHeader parsed;
    ASSERT_TRUE(parsed.Parse(good.data(), good.size()).Ok());
    const std::size_t fileProperties = Child(parsed, AsfGuids::kFileProperties).m_offset;
    const std::size_t stream = Child(parsed, AsfGuids::kStreamProperties).m_offset;
    const std::size_t extension = Child(parsed, AsfGuids::kHeaderExtension).m_offset;

    // The head: the object size, and the first child where the head ends.
    EXPECT_EQ(AsfLoad64(good.data() + DocumentOffset("Header Object", "object size")), good.size());
    EXPECT_EQ(parsed.Children().at(0).m_offset, DocumentOffset("Header Object", "the first child"));

    // Values written at the document's offsets come back from the reader.
    std::vector<std::uint8_t> bytes = good;
    AsfStore64(
        bytes.data() + fileProperties + DocumentOffset("File Properties Object", "File Size"),
        0x0102030405060708ull);
    AsfStore32(bytes.data() + fileProperties + DocumentOffset("File Properties Object", "Flags"),
               1);
    AsfStore32(bytes.data() + fileProperties +
                   DocumentOffset("File Properties Object", "Minimum Data Packet Size"),
               4321);
    AsfStore32(bytes.data() + fileProperties +
                   DocumentOffset("File Properties Object", "Maximum Data Packet Size"),
               4321);
    AsfStore16(bytes.data() + stream + DocumentOffset("Stream Properties Object", "Flags"), 0x0047);
    CAsfHeader header;
    ASSERT_TRUE(header.Parse(bytes.data(), bytes.size()).Ok());
    EXPECT_EQ(header.FileProperties().m_fileSize, 0x0102030405060708ull);
    EXPECT_TRUE(header.FileProperties().IsBroadcast());
    EXPECT_EQ(header.FileProperties().m_minPacketSize, 4321u);
    EXPECT_EQ(header.FileProperties().m_maxPacketSize, 4321u);
    const CAsfStreamProperties& first = header.Streams().at(0);
    EXPECT_EQ(first.m_offset, stream);
    EXPECT_EQ(first.StreamNumber(), 0x47);
    EXPECT_EQ(first.m_flagsOffset, stream + DocumentOffset("Stream Properties Object", "Flags"));
    EXPECT_EQ(header.TypeSpecificData(first).data(),
              header.Bytes().data() + stream +
                  DocumentOffset("Stream Properties Object", "Type-Specific Data"));
    EXPECT_EQ(header.ExtensionChildren().at(0).m_offset,
              extension + DocumentOffset("Header Extension Object", "Header Extension Data"));

    // The three unsigned lengths and the stream number the reader checks:
    // a lie written at the document's offset is refused, naming the field.
    const struct {
        std::size_t m_at;
        std::uint32_t m_value;
        const char* m_field;
    } lies[] = {
        {stream + DocumentOffset("Stream Properties Object", "Type-Specific Data Length"), 100000,
         "type-specific data"},
        {stream + DocumentOffset("Stream Properties Object", "Error Correction Data Length"),
         100000, "error correction data"},
        {extension + DocumentOffset("Header Extension Object", "Header Extension Data Size"),
         100000, "header extension data size"},
    };
    for (const auto& lie : lies) {
        std::vector<std::uint8_t> damaged = good;
        AsfStore32(damaged.data() + lie.m_at, lie.m_value);
        const CAsfStatus status = header.Parse(damaged.data(), damaged.size());
        EXPECT_EQ(status.m_code, EAsfCode::Corrupt) << lie.m_field;
        EXPECT_NE(status.m_detail.find(lie.m_field), std::string::npos) << status.m_detail;
    }
    std::vector<std::uint8_t> streamZero = good;
    AsfStore16(streamZero.data() + stream + DocumentOffset("Stream Properties Object", "Flags"),
               0x0000);
    const CAsfStatus zero = header.Parse(streamZero.data(), streamZero.size());
    EXPECT_NE(zero.m_detail.find("flags"), std::string::npos) << zero.m_detail;

    // The Data Object: Total Data Packets where the document puts it, and
    // the first packet right after the head (a packet whose error
    // correction length type is not 0 is refused; the reserved WORD
    // before it is not read).
    const std::size_t data = good.size();
    const std::size_t total = data + DocumentOffset("Data Object", "Total Data Packets");
    const std::size_t packet = data + DocumentOffset("Data Object", "the first packet");
    EXPECT_EQ(AsfLoad64(file.data() + total), 1u);
    std::vector<std::uint8_t> output;
    EXPECT_TRUE(RewriteBytes(file, ProtectOptions(), nullptr, output).Ok());
    std::vector<std::uint8_t> damaged = file;
    AsfStore64(damaged.data() + total, 2);
    CAsfStatus status = RewriteBytes(damaged, ProtectOptions(), nullptr, output);
    EXPECT_NE(status.m_detail.find("total data packets"), std::string::npos) << status.m_detail;
    damaged = file;
    damaged[packet - 1] ^= 0xFF;
    EXPECT_TRUE(RewriteBytes(damaged, ProtectOptions(), nullptr, output).Ok());
    damaged[packet] |= 0x60;
    status = RewriteBytes(damaged, ProtectOptions(), nullptr, output);
    EXPECT_EQ(status.m_code, EAsfCode::Corrupt) << status.m_detail;
}

// The number of header objects is read but never held against the
// children; protecting adds 2 to it as it stands and restoring takes them
// away, so a number that is wrong stays wrong by as much. The reserved
// bytes of the head are kept.
TEST(AsfFormatDocument, NumberOfHeaderObjectsIsCarriedNotChecked) {
    const std::size_t countAt = DocumentOffset("Header Object", "number of header objects");
    const std::size_t reserved1 = DocumentOffset("Header Object", "reserved 1");
    const std::size_t reserved2 = DocumentOffset("Header Object", "reserved 2");
    const std::vector<std::uint8_t> sample = SampleFile();
    CAsfHeader plain;
    ASSERT_TRUE(plain.Parse(sample.data(), sample.size()).Ok());
    ASSERT_EQ(plain.ObjectCount(), plain.Children().size());
    for (const std::uint32_t count : {0u, 2u, 1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("number " + std::to_string(count));
        std::vector<std::uint8_t> file = sample;
        AsfStore32(file.data() + countAt, count);
        file[reserved1] = 0xA5;
        file[reserved2] = 0x5A;
        CAsfHeader header;
        ASSERT_TRUE(header.Parse(file.data(), file.size()).Ok());
        EXPECT_EQ(header.ObjectCount(), count);

        std::vector<std::uint8_t> protectedFile;
        CAsfRewriteReport report;
        ASSERT_TRUE(RewriteBytes(file, ProtectOptions(), nullptr, protectedFile, &report).Ok());
        EXPECT_EQ(AsfLoad32(protectedFile.data() + countAt), count + 2u);
        EXPECT_EQ(protectedFile[reserved1], 0xA5);
        EXPECT_EQ(protectedFile[reserved2], 0x5A);
        CAsfHeader edited;
        ASSERT_TRUE(edited.Parse(protectedFile.data(), protectedFile.size()).Ok());
        EXPECT_EQ(edited.Children().size(), plain.Children().size() + 2);

        std::vector<std::uint8_t> restored;
        ASSERT_TRUE(RewriteBytes(protectedFile, ReverseOptions(report.m_header.m_originalFileSize),
                                 nullptr, restored)
                        .Ok());
        EXPECT_EQ(restored, file);
    }
}

}  // namespace
