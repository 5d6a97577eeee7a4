// Real files made by ffmpeg: every payload's identity is sane, a protected
// copy is read by ffprobe with the same streams and duration and with our
// Content Encryption Object's fields as tags, and the reverse gives back
// the original bytes exactly.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "asf/AsfGuids.h"
#include "tests/asf/AsfTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace {
// Each test runs once per ffmpeg case. SetUp leaves the path of that case's media file in m_path,
// and the tests read that file but write their copies under other names.
class AsfRealFile : public ::testing::TestWithParam<CFfmpegCase> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so a machine without the tools
        // reports these tests as skipped, not failed.
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg/ffprobe are not installed; real-file tests skipped";
        }
        m_path = SharedMedia(GetParam().m_name, GetParam().m_args);
        ASSERT_FALSE(m_path.empty()) << "ffmpeg could not make " << GetParam().m_name;
    }

    // Rewrites file `from` into file `to` through file descriptors.
    static CAsfStatus RewriteFile(const std::string& from, const std::string& to,
                                  const CAsfRewriteOptions& options, IAsfPayloadHandler* handler,
                                  CAsfRewriteReport& report) {
        const int in = open(from.c_str(), O_RDONLY);
        // O_TRUNC empties an output left from before, so whatever the file holds afterwards was
        // written by this run, even when Run refuses its input.
        const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // ASSERT_GE cannot be used here, because gtest's fatal assertions need a function that
        // returns void.
        EXPECT_GE(in, 0);
        EXPECT_GE(out, 0);
        CAsfFdSource source(in);
        CAsfFdSink sink(out);
        CAsfRewriter rewriter(options);
        CAsfStatus status = rewriter.Run(source, &sink, handler);
        // The report is copied out whatever the status is, since the rewriter ends with this
        // function.
        report = rewriter.Report();
        close(in);
        close(out);
        return status;
    }

    std::string m_path;
};

TEST_P(AsfRealFile, EveryPayloadIdentityIsSane) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(m_path);
    CAsfMemorySource source(bytes);
    CRecordingHandler seen(false);
    CAsfRewriter scanner;
    const CAsfStatus status = scanner.Run(source, nullptr, &seen);
    ASSERT_TRUE(status.Ok()) << status.m_detail;
    EXPECT_EQ(scanner.Report().m_packetCount, scanner.Header().FileProperties().m_dataPacketsCount);
    EXPECT_EQ(scanner.Report().m_outputSize, bytes.size());

    std::map<std::uint8_t, std::uint64_t> objects;  // per stream: media objects seen
    std::map<std::uint8_t, CAsfPayloadInfo> last;
    std::map<std::uint8_t, std::uint64_t> nextOffset;
    std::map<std::uint8_t, std::uint64_t> mediaBytes;
    for (const CSeenPayload& payload : seen.m_payloads) {
        const CAsfPayloadInfo& info = payload.m_info;
        const std::uint8_t stream = info.m_streamNumber;
        ASSERT_NE(scanner.Header().FindStream(stream), nullptr) << int(stream);
        EXPECT_FALSE(info.m_compressed);
        ASSERT_TRUE(info.m_hasObjectInfo);
        EXPECT_LE(std::uint64_t{info.m_offsetIntoMediaObject} + payload.m_data.size(),
                  info.m_mediaObjectSize);
        if (info.m_offsetIntoMediaObject == 0) {
            EXPECT_EQ(info.m_objectOrdinal, objects[stream]) << "ordinals must count up by one";
            ++objects[stream];
        } else {
            ASSERT_TRUE(last.count(stream));
            EXPECT_EQ(info.m_objectOrdinal, last[stream].m_objectOrdinal);
            EXPECT_EQ(info.m_mediaObjectNumber, last[stream].m_mediaObjectNumber);
            EXPECT_EQ(info.m_offsetIntoMediaObject, nextOffset[stream])
                << "fragments are contiguous";
        }
        nextOffset[stream] = info.m_offsetIntoMediaObject + payload.m_data.size();
        mediaBytes[stream] += payload.m_data.size();
        last[stream] = info;
    }
    EXPECT_EQ(objects.size(), GetParam().m_streams);

    // ffprobe counts the same media objects and bytes per stream.
    const CRunResult probe = RunProgram("ffprobe",
                                        {"ffprobe", "-v", "error", "-show_entries",
                                         "packet=stream_index,size", "-of", "csv=p=0", m_path},
                                        ".", ProcessTempFolder());
    std::map<int, std::uint64_t> probeCount;
    std::map<int, std::uint64_t> probeBytes;
    int index = 0;
    unsigned long size = 0;
    std::istringstream lines(probe.m_stdout);
    for (std::string line;
         std::getline(lines, line) && std::sscanf(line.c_str(), "%d,%lu", &index, &size) == 2;) {
        ++probeCount[index];
        probeBytes[index] += size;
    }
    int streamIndex = 0;
    for (const auto& [stream, count] : objects) {
        EXPECT_EQ(count, probeCount[streamIndex]) << "stream " << int(stream);
        EXPECT_EQ(mediaBytes[stream], probeBytes[streamIndex]) << "stream " << int(stream);
        ++streamIndex;
    }
}

TEST_P(AsfRealFile, ProtectedCopyReadsInFfprobeAndReverseRestoresEveryByte) {
    const std::string base = ProcessTempFolder() + "/" + GetParam().m_name;
    const std::string protectedPath = base + ".protected";
    const std::string restoredPath = base + ".restored";
    CXorTransform xorTransform;
    CAsfRewriteReport report;
    const CAsfStatus protect =
        RewriteFile(m_path, protectedPath, ProtectOptions(), &xorTransform, report);
    ASSERT_TRUE(protect.Ok()) << protect.m_detail;

    const std::vector<std::uint8_t> original = ReadFileBytes(m_path);
    const std::vector<std::uint8_t> protectedBytes = ReadFileBytes(protectedPath);
    EXPECT_EQ(protectedBytes.size(), report.m_outputSize);
    EXPECT_EQ(report.m_header.m_originalFileSize, original.size());
    EXPECT_EQ(report.m_header.m_newFileSize, protectedBytes.size());
    EXPECT_GT(report.m_payloadCount, 0u);
    EXPECT_FALSE(report.m_inputProtection.IsProtected());

    CAsfHeader header;
    CAsfMemorySource protectedSource(protectedBytes);
    ASSERT_TRUE(CAsfRewriter::ReadHeader(protectedSource, header).Ok());
    EXPECT_EQ(header.Protection().m_encryptedStreams.size(), GetParam().m_streams);
    EXPECT_EQ(header.FileProperties().m_fileSize, protectedBytes.size());
    // The Data Object's head and everything after its packets (the index)
    // are unchanged; the packets keep their size.
    const std::size_t dataAt = report.m_dataObjectOffset;
    const std::size_t shift = protectedBytes.size() - original.size();
    EXPECT_EQ(header.Bytes().size(), dataAt + shift);
    const std::size_t dataEnd = dataAt + 50 + report.m_packetCount * report.m_packetSize;
    ASSERT_LE(dataEnd, original.size());
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(dataAt),
                           original.begin() + static_cast<std::ptrdiff_t>(dataAt + 50),
                           protectedBytes.begin() + static_cast<std::ptrdiff_t>(dataAt + shift)));
    EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(dataEnd), original.end(),
                           protectedBytes.begin() + static_cast<std::ptrdiff_t>(dataEnd + shift)));
    EXPECT_FALSE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(dataAt), original.end(),
                            protectedBytes.begin() + static_cast<std::ptrdiff_t>(dataAt + shift)));

    const CProbe before = Probe(m_path);
    const CProbe after = Probe(protectedPath);
    ASSERT_TRUE(before.m_ok);
    ASSERT_TRUE(after.m_ok);
    ASSERT_EQ(after.m_streams.size(), before.m_streams.size());
    for (std::size_t i = 0; i < before.m_streams.size(); ++i) {
        EXPECT_EQ(after.m_streams[i].at("codec_name"), before.m_streams[i].at("codec_name"));
        EXPECT_EQ(after.m_streams[i].at("duration"), before.m_streams[i].at("duration"));
    }
    EXPECT_EQ(after.m_format.at("duration"), before.m_format.at("duration"));
    EXPECT_EQ(after.m_format.at("nb_streams"), before.m_format.at("nb_streams"));
    EXPECT_EQ(after.m_format.at("size"), std::to_string(protectedBytes.size()));
    EXPECT_EQ(after.m_format.at("TAG:ASF_Protection_Type"), "DRM");
    EXPECT_EQ(after.m_format.at("TAG:ASF_Key_ID"), "TestKeyId==");
    EXPECT_EQ(after.m_format.at("TAG:ASF_License_URL"),
              "http://license.example.com/drm/drm.aspx?id=V1&dlgx=502&dlgy=370");
    EXPECT_EQ(before.m_format.count("TAG:ASF_Protection_Type"), 0u);

    // Protecting the protected copy again is refused before anything is written.
    CAsfRewriteReport again;
    const CAsfStatus twice =
        RewriteFile(protectedPath, base + ".twice", ProtectOptions(), &xorTransform, again);
    EXPECT_EQ(twice.m_code, EAsfCode::AlreadyProtected);
    EXPECT_NE(twice.m_detail.find("Content Encryption Object"), std::string::npos);
    EXPECT_TRUE(ReadFileBytes(base + ".twice").empty());

    CAsfRewriteReport reverseReport;
    const CAsfStatus reverse =
        RewriteFile(protectedPath, restoredPath, ReverseOptions(report.m_header.m_originalFileSize),
                    &xorTransform, reverseReport);
    ASSERT_TRUE(reverse.Ok()) << reverse.m_detail;
    EXPECT_EQ(reverseReport.m_header.m_streamsFlaggedBefore.size(), GetParam().m_streams);
    const std::vector<std::uint8_t> restored = ReadFileBytes(restoredPath);
    ASSERT_EQ(restored.size(), original.size());
    EXPECT_TRUE(restored == original) << "the reverse must give back the original bytes";
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, AsfRealFile,
                         ::testing::ValuesIn(kFfmpegCases, kFfmpegCases + kFfmpegCaseCount),
                         [](const ::testing::TestParamInfo<CFfmpegCase>& info) {
                             // gtest does not accept characters such as dots or dashes in test
                             // names, so "a-b.wmv" becomes "a_b_wmv". Two cases that differ only
                             // in such characters would end up with the same name, which gtest
                             // rejects.
                             std::string name = info.param.m_name;
                             for (char& c : name) {
                                 // The cast matters where char is signed, since isalnum is
                                 // undefined for negative values other than EOF.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });
}  // namespace
