#pragma once
// Shared pieces of the rights-object tests (files, folders, media, ffprobe
// and secrets come from the test support libraries): the ffmpeg-made files
// they use, the payload bytes of a file, and a fixture that registers the
// real objects, records message boxes and holds fresh secrets in a conf.ini.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/MediaFiles.h"
#include "tests/support/RealRights.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/support/TestFiles.h"

namespace objects_test {

// One kind of real file.
struct CMediaCase {
    const char* m_name;  // file name, also the test's name
    const char* m_args;  // ffmpeg inputs and output options
    unsigned m_streams;
};
extern const CMediaCase kMediaCases[];
// Test output names a case by its name.
inline void PrintTo(const CMediaCase& mediaCase, std::ostream* out) {
    *out << mediaCase.m_name;
}
extern const std::size_t kMediaCaseCount;

// The file of a case, made by ffmpeg once per process; empty when ffmpeg
// failed.
std::string MediaFile(const CMediaCase& mediaCase);
// The video + audio file.
std::string SmallMediaFile();

// The data bytes of every payload of an ASF file, in file order.
std::vector<std::vector<std::uint8_t>> PayloadBytes(const std::string& path);

// Lower-case hex.
std::string Hex(const std::uint8_t* data, std::size_t size);

// Registers the real objects (restoring the class table afterwards),
// records message boxes, and points g_iniFile at a conf.ini in a folder of
// the test's own that holds fresh secrets.
class CObjectsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes conf.ini with these texts as key seed and signing key.
    void WriteConf(const std::string& seedText, const std::string& signingKeyText);

    // Runs ProtectMediaFile with a licence URL whose query holds '&', and
    // captures what it writes to standard error.
    HRESULT Protect(const std::string& input, const std::string& output, std::string* standardError,
                    const std::string& contentId = "V12345");

    // The licence URL Protect passes.
    static std::string LicenceUrl(const std::string& contentId);

    std::unique_ptr<CSecrets> m_secrets;
    std::unique_ptr<CTempFolder> m_dir;
    std::unique_ptr<CRecordingUiServices> m_ui;
    std::unique_ptr<CRealRightsObjects> m_rights;
    long m_objectsBefore = 0;
};

}  // namespace objects_test
