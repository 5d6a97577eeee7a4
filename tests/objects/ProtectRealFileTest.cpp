// Real ASF files made by ffmpeg (and by GStreamer and ffmpeg writing to a
// pipe, as peers hand them over), protected through ProtectMediaFile with the
// real objects: an independent reader (ffprobe) still reads them and sees
// our Content Encryption Object, the header inside says what was asked and
// is signed by the publisher's key, every payload is encrypted under a fresh
// nonce, and restoring gives back the original bytes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/text/CodePage.h"
#include "rights/ContentKey.h"
#include "rights/ProtectedFile.h"
#include "rights/RightsErrors.h"
#include "tests/objects/ObjectsTestSupport.h"

namespace objects_test {
namespace {

class ProtectRealFile : public CObjectsTest, public ::testing::WithParamInterface<CMediaCase> {};

std::u16string U16(const std::string& utf8) {
    std::u16string out;
    DWORD error = 0;
    EXPECT_TRUE(MultiByteToUtf16(CP_UTF8, utf8, out, error));
    return out;
}

// The share of positions at which two byte strings of one length agree.
double Agreement(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::size_t same = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        same += a[i] == b[i];
    }
    return a.empty() ? 0.0 : static_cast<double>(same) / static_cast<double>(a.size());
}

std::vector<std::uint8_t> Concatenate(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST_P(ProtectRealFile, ReadableProtectedAndRestorable) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg/ffprobe not available";
    }
    const std::string input = MediaFile(GetParam());
    ASSERT_FALSE(input.empty()) << "ffmpeg could not make " << GetParam().m_name;
    const std::vector<std::uint8_t> original = ReadFileBytes(input);
    const std::string output = *m_dir / "clip_drm.wmv";

    std::string err;
    ASSERT_EQ(Protect(input, output, &err), S_OK) << err;
    EXPECT_EQ(err, "");
    EXPECT_TRUE(m_ui->Boxes().empty());
    ASSERT_TRUE(PathExists(output));
    EXPECT_EQ(ReadFileBytes(input), original) << "the input was changed";

    // An independent reader sees the same streams and duration, and our
    // Content Encryption Object's fields.
    CProbe before = Probe(input);
    CProbe after = Probe(output);
    ASSERT_TRUE(before.m_ok);
    ASSERT_TRUE(after.m_ok) << "ffprobe cannot read the protected file";
    ASSERT_EQ(after.m_streams.size(), GetParam().m_streams);
    ASSERT_EQ(after.m_streams.size(), before.m_streams.size());
    for (std::size_t i = 0; i < after.m_streams.size(); ++i) {
        EXPECT_EQ(after.m_streams[i]["codec_type"], before.m_streams[i]["codec_type"]);
        EXPECT_EQ(after.m_streams[i]["codec_name"], before.m_streams[i]["codec_name"]);
    }
    EXPECT_EQ(after.m_format["duration"], before.m_format["duration"]);
    EXPECT_EQ(after.m_format["TAG:ASF_Protection_Type"], "DRM");
    EXPECT_EQ(after.m_format["TAG:ASF_Key_ID"], "V12345");
    EXPECT_EQ(after.m_format["TAG:ASF_License_URL"], LicenceUrl("V12345"));

    // The header says what was asked, and the publisher's key signed it.
    CProtectedFileInfo info;
    ASSERT_EQ(InspectProtectedFile(output, info), S_OK)
        << MakeErrorMessage(RIGHTS_E_HEADER_INVALID);
    EXPECT_TRUE(info.isProtected);
    EXPECT_EQ(info.fileSize, ReadFileBytes(output).size());
    EXPECT_EQ(info.protection.record.originalFileSize, original.size());
    // Version 2: the nonce is signed, and the original size follows from
    // File Size, which grew by exactly the two objects.
    EXPECT_EQ(info.protection.header.Version(), 2u);
    EXPECT_EQ(info.protection.header.Nonce(), info.protection.record.nonce);
    EXPECT_TRUE(info.protection.nonceSigned);
    EXPECT_TRUE(info.protection.originalSizeFromFileSize);
    EXPECT_EQ(info.protection.protectionType, "DRM");
    EXPECT_EQ(info.protection.keyIdField, "V12345");
    EXPECT_EQ(info.protection.licenceUrlField, LicenceUrl("V12345"));
    EXPECT_EQ(info.protection.header.ContentId(), u"V12345");
    EXPECT_EQ(info.protection.header.KeyId(), u"V12345");
    EXPECT_EQ(info.protection.header.LicenceUrl(), U16(LicenceUrl("V12345")));
    ASSERT_EQ(info.protection.header.Attributes().size(), 1u);
    EXPECT_EQ(info.protection.header.Attributes()[0].name, u"Copyright");
    EXPECT_EQ(info.protection.header.Attributes()[0].value, U16("Kestrune软件"));
    EXPECT_TRUE(SUCCEEDED(info.protection.header.Verify(m_secrets->m_signingKey.PublicKey())));
    CContentKey key;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(m_secrets->m_seed, u"V12345", key)));
    EXPECT_TRUE(SUCCEEDED(info.protection.header.VerifyKeyChecksum(key)));
    ASSERT_EQ(info.streams.size(), GetParam().m_streams);
    for (const CStreamInfo& stream : info.streams) {
        EXPECT_TRUE(stream.encrypted) << "stream " << stream.number;
        EXPECT_TRUE(stream.type == "video" || stream.type == "audio") << stream.type;
    }
    CProtectedFileInfo plain;
    ASSERT_EQ(InspectProtectedFile(input, plain), S_OK);
    EXPECT_FALSE(plain.isProtected);
    EXPECT_EQ(plain.streams.size(), info.streams.size());
    EXPECT_NEAR(plain.durationSeconds, std::atof(before.m_format["duration"].c_str()), 0.1);

    // Every payload is encrypted: same sizes, bytes that agree no more than
    // chance would have them.
    const auto plainPayloads = PayloadBytes(input);
    const auto protectedPayloads = PayloadBytes(output);
    ASSERT_EQ(plainPayloads.size(), protectedPayloads.size());
    for (std::size_t i = 0; i < plainPayloads.size(); ++i) {
        ASSERT_EQ(plainPayloads[i].size(), protectedPayloads[i].size()) << "payload " << i;
        if (plainPayloads[i].size() >= 64) {
            EXPECT_LT(Agreement(plainPayloads[i], protectedPayloads[i]), 0.1) << "payload " << i;
        }
    }
    EXPECT_LT(Agreement(Concatenate(plainPayloads), Concatenate(protectedPayloads)), 0.02);

    // A second protection draws another nonce, so other payload bytes.
    const std::string second = *m_dir / "clip_drm2.wmv";
    ASSERT_EQ(Protect(input, second, &err), S_OK) << err;
    CProtectedFileInfo secondInfo;
    ASSERT_EQ(InspectProtectedFile(second, secondInfo), S_OK);
    EXPECT_NE(secondInfo.protection.record.nonce, info.protection.record.nonce);
    EXPECT_LT(Agreement(Concatenate(protectedPayloads), Concatenate(PayloadBytes(second))), 0.02);

    // Restoring gives back the original, byte for byte, from either copy.
    for (const std::string& copy : {output, second}) {
        const std::string restored = *m_dir / "restored.wmv";
        ASSERT_EQ(DecryptProtectedFile(copy, restored, m_secrets->m_seed), S_OK)
            << MakeErrorMessage(RIGHTS_E_SEED_MISMATCH);
        EXPECT_TRUE(ReadFileBytes(restored) == original)
            << "restored copy differs from the original";
        std::remove(restored.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ProtectRealFile,
                         ::testing::ValuesIn(kMediaCases, kMediaCases + kMediaCaseCount),
                         [](const ::testing::TestParamInfo<CMediaCase>& info) {
                             return std::string(info.param.m_name);
                         });

// Files that other writers make, as a publisher's tools hand them over: ffmpeg
// writing to a pipe (a broadcast whose packets run to its end chunk),
// GStreamer's asfmux with and without streamable=true (packet lengths that
// leave the padding out), a file with bytes appended after its last object.
struct CPeerMedia {
    const char* m_name;
    bool m_gstreamer;
    const char* m_command;  // %OUT% stands for the quoted output path
    std::size_t m_junk;     // bytes appended to what the tool wrote
};

void PrintTo(const CPeerMedia& media, std::ostream* out) {
    *out << media.m_name;
}

const CPeerMedia kPeerMedia[] = {
    {"ffmpeg_pipe", false, TEST_FFMPEG_AV "-f asf - > %OUT%", 0},
    {"ffmpeg_pipe_copy", false,
     TEST_FFMPEG_AV "-f asf %OUT%.src && ffmpeg -v error -nostdin -i %OUT%.src -c copy -f asf - "
                    "> %OUT%",
     0},
    {"ffmpeg_with_junk", false, TEST_FFMPEG_AV "-f asf %OUT%", 777},
    {"gst_asfmux", true, TEST_GST_AV("asfmux"), 0},
    {"gst_asfmux_streamable", true, TEST_GST_AV("asfmux streamable=true"), 0},
    {"gst_short_audio", true,
     "gst-launch-1.0 -q audiotestsrc num-buffers=3 ! audioconvert ! audioresample ! avenc_wmav2 "
     "! asfmux ! filesink location=%OUT%",
     0},
};

// The tool's file, with the junk appended; empty when the tool failed.
std::string PeerMediaFile(const CPeerMedia& media) {
    const std::string made = SharedToolFile(std::string(media.m_name) + ".asf", media.m_command);
    if (made.empty()) {
        return {};
    }
    std::vector<std::uint8_t> bytes = ReadFileBytes(made);
    for (std::size_t i = 0; i < media.m_junk; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i * 131 + 7));
    }
    std::string path = ProcessTempFolder() + "/" + media.m_name + "_input.asf";
    WriteFileBytes(path, bytes);
    return path;
}

class ProtectPeerFile : public CObjectsTest, public ::testing::WithParamInterface<CPeerMedia> {};

TEST_P(ProtectPeerFile, ReadableByFfprobeAndRestoredByteForByte) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg/ffprobe not available";
    }
    if (GetParam().m_gstreamer && !HaveGstreamerAsf()) {
        GTEST_SKIP() << "gst-launch-1.0 with asfmux (gstreamer1.0-plugins-bad) and "
                        "avenc_wmv2/avenc_wmav2 (gstreamer1.0-libav) not available";
    }
    const std::string input = PeerMediaFile(GetParam());
    ASSERT_FALSE(input.empty()) << "the tool could not make " << GetParam().m_name;
    const std::vector<std::uint8_t> original = ReadFileBytes(input);
    const std::string output = *m_dir / "peer_drm.wmv";

    std::string err;
    ASSERT_EQ(Protect(input, output, &err), S_OK) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(ReadFileBytes(input), original) << "the input was changed";

    CProbe before = Probe(input);
    CProbe after = Probe(output);
    ASSERT_TRUE(before.m_ok);
    ASSERT_TRUE(after.m_ok) << "ffprobe cannot read the protected file";
    ASSERT_FALSE(after.m_streams.empty());
    ASSERT_EQ(after.m_streams.size(), before.m_streams.size());
    for (std::size_t i = 0; i < after.m_streams.size(); ++i) {
        EXPECT_EQ(after.m_streams[i]["codec_name"], before.m_streams[i]["codec_name"]);
    }
    EXPECT_EQ(after.m_format["TAG:ASF_Key_ID"], "V12345");

    const auto plainPayloads = PayloadBytes(input);
    const auto protectedPayloads = PayloadBytes(output);
    ASSERT_EQ(plainPayloads.size(), protectedPayloads.size());
    ASSERT_FALSE(plainPayloads.empty());
    EXPECT_LT(Agreement(Concatenate(plainPayloads), Concatenate(protectedPayloads)), 0.02);

    const std::string restored = *m_dir / "peer_restored.wmv";
    ASSERT_EQ(DecryptProtectedFile(output, restored, m_secrets->m_seed), S_OK)
        << MakeErrorMessage(RIGHTS_E_SEED_MISMATCH);
    EXPECT_TRUE(ReadFileBytes(restored) == original) << "restored copy differs from the original";
}

INSTANTIATE_TEST_SUITE_P(Peers, ProtectPeerFile, ::testing::ValuesIn(kPeerMedia),
                         [](const ::testing::TestParamInfo<CPeerMedia>& info) {
                             return std::string(info.param.m_name);
                         });

}  // namespace
}  // namespace objects_test
