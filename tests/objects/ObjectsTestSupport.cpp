/*
 * Makes media files from ffmpeg arguments, reads their payload bytes back and sets up the fixture
 * of the rights-object tests. Payloads are gathered by running the ASF rewriter without an output
 * and with a collector as handler. The fixture shares state through the global g_iniFile, which
 * must name a conf.ini already written before Protect runs. The count of live COM objects, taken
 * before anything else is made, is compared again in teardown.
 */
#include "tests/objects/ObjectsTestSupport.h"

#include <fstream>

#include "asf/AsfIo.h"
#include "asf/AsfPacketParser.h"
#include "asf/AsfRewriter.h"
#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "platform/com/ComObject.h"
#include "protect/ProtectMediaFile.h"

namespace objects_test {

namespace {

class CPayloadCollector : public IAsfPayloadHandler {
public:
    CAsfStatus OnPayload(const CAsfPayloadInfo&, std::uint8_t* data, std::size_t size) override {
        m_payloads.emplace_back(data, data + size);
        return {};
    }
    std::vector<std::vector<std::uint8_t>> m_payloads;
};

}  // namespace

// The first entry must stay a file with video and audio, since SmallMediaFile picks it by
// position. The last number is the stream count the tests expect to find in the file.
const CMediaCase kMediaCases[] = {
    {"wmv2_wmav2",
     TEST_LAVFI_VIDEO TEST_LAVFI_AUDIO(440, 22050) "-t 2 -c:v wmv2 -b:v 200k -c:a wmav2 -f asf", 2},
    {"msmpeg4v3", TEST_LAVFI_VIDEO "-t 2 -c:v msmpeg4 -f asf", 1},
    {"audio_only", TEST_LAVFI_AUDIO(440, 22050) "-t 2 -c:a wmav2 -f asf", 1},
    {"two_audio",
     TEST_LAVFI_AUDIO(440, 22050)
         TEST_LAVFI_AUDIO(880, 44100) "-t 2 -map 0:a -map 1:a -c:a wmav2 -f asf",
     2},
    {"packet_size_1000",
     TEST_LAVFI_VIDEO TEST_LAVFI_AUDIO(660,
                                       44100) "-t 2 -c:v wmv2 -c:a wmav2 -packet_size 1000 -f asf",
     2},
};
const std::size_t kMediaCaseCount = std::size(kMediaCases);

std::string MediaFile(const CMediaCase& mediaCase) {
    return SharedMedia(std::string(mediaCase.m_name) + ".wmv", mediaCase.m_args);
}

std::string SmallMediaFile() {
    return MediaFile(kMediaCases[0]);
}

std::vector<std::vector<std::uint8_t>> PayloadBytes(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
    CAsfMemorySource source(bytes);
    CPayloadCollector collector;
    CAsfRewriter rewriter;
    const CAsfStatus status = rewriter.Run(source, nullptr, &collector);
    // EXPECT, because ASSERT cannot stand in a function that returns a value; after a failed run
    // the caller gets the payloads collected up to then.
    EXPECT_TRUE(status.Ok()) << status.m_detail;
    // Returning a member of a local does not move it by itself, so without std::move every payload
    // would be copied.
    return std::move(collector.m_payloads);
}

std::string Hex(const std::uint8_t* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text;
}

void CObjectsTest::SetUp() {
    m_objectsBefore = ComObjectCount().load();
    m_rights = std::make_unique<CRealRightsObjects>();
    ASSERT_EQ(m_rights->Status(), S_OK);
    m_ui = std::make_unique<CRecordingUiServices>();
    m_dir = std::make_unique<CTempFolder>("pravoly-objects-case-");
    ASSERT_FALSE(m_dir->Root().empty());
    m_secrets = MakeSecrets();
    WriteConf(m_secrets->m_seedText, m_secrets->m_signingKeyText);
    g_iniFile.SetFileName((*m_dir / "conf.ini").c_str());
}

void CObjectsTest::TearDown() {
    // The order matters: the global outlives the test and must let go of the file name, the
    // helpers must be gone before the count or their own objects would look like leaks, and the
    // folder goes last.
    g_iniFile.SetFileName("");
    m_ui.reset();
    m_rights.reset();
    EXPECT_EQ(ComObjectCount().load(), m_objectsBefore) << "an object was not released";
    m_dir.reset();
}

void CObjectsTest::WriteConf(const std::string& seedText, const std::string& signingKeyText) {
    // The temporary stream closes at the end of this statement, so the file is complete on return;
    // a second call replaces the whole content.
    std::ofstream(*m_dir / "conf.ini", std::ios::binary | std::ios::trunc)
        << "[" << CONFIG_SECTION << "]\r\n"
        << CONFIG_KEY_KEY_SEED << "=" << seedText << "\r\n"
        << CONFIG_KEY_SIGNING_KEY << "=" << signingKeyText << "\r\n";
}

std::string CObjectsTest::LicenceUrl(const std::string& contentId) {
    return "http://license.example.com/drm/drm.aspx?id=" + contentId + "&dlgx=502&dlgy=370";
}

HRESULT CObjectsTest::Protect(const std::string& input, const std::string& output,
                              std::string* standardError, const std::string& contentId) {
    const std::string url = LicenceUrl(contentId);
    ::testing::internal::CaptureStderr();
    const HRESULT hr =
        ProtectMediaFile(input.c_str(), output.c_str(), url.c_str(), contentId.c_str());
    // Fetched even when the caller wants no text, because gtest allows one capture of standard
    // error at a time.
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (standardError != nullptr) {
        *standardError = err;
    }
    return hr;
}

}  // namespace objects_test
