#pragma once
// Shared pieces of the rights-object tests: a per-process temporary folder,
// real ASF files made by ffmpeg, ffprobe's view of a file, fresh secrets and
// a conf.ini holding them, the payload bytes of a file, and a fixture that
// registers the real objects and records message boxes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ClassRegistry.h"
#include "KeySeed.h"
#include "RecordingUiServices.h"
#include "SigningKey.h"

namespace objects_test {

// Whether ffmpeg and ffprobe can be run.
bool HaveFfmpeg();

// The per-process temporary folder (made on first use, removed at exit).
const std::string& TestDir();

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

std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool Exists(const std::string& path);
// The names in a folder.
std::set<std::string> ListFolder(const std::string& folder);

// What `ffprobe -v error -show_format -show_streams` prints, as key=value
// maps per stream and for the format.
struct CProbe {
    bool m_ok = false;
    std::vector<std::map<std::string, std::string>> m_streams;
    std::map<std::string, std::string> m_format;
};
CProbe Probe(const std::string& path);

// The data bytes of every payload of an ASF file, in file order.
std::vector<std::vector<std::uint8_t>> PayloadBytes(const std::string& path);

// A freshly drawn key seed and signing key, with their texts.
struct CSecrets {
    std::string m_seedText;
    std::string m_signingKeyText;
    CKeySeed m_seed;
    CSigningKey m_signingKey;
};
std::unique_ptr<CSecrets> MakeSecrets();

// Lower-case hex.
std::string Hex(const std::uint8_t* data, std::size_t size);

// A folder of its own, removed with everything in it.
class CCaseDir {
public:
    CCaseDir();
    ~CCaseDir();
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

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
    static std::string LicenseUrl(const std::string& contentId);

    std::unique_ptr<CSecrets> m_secrets;
    std::unique_ptr<CCaseDir> m_dir;
    std::unique_ptr<CRecordingUiServices> m_ui;
    std::shared_ptr<const CClassRegistry::CState> m_registry;
    long m_objectsBefore = 0;
};

}  // namespace objects_test
