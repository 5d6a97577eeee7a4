#include "ObjectsTestSupport.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "AsfIo.h"
#include "AsfPacketParser.h"
#include "AsfRewriter.h"
#include "ComObject.h"
#include "ConfigKeys.h"
#include "IniFile.h"
#include "ProtectMediaFile.h"
#include "RightsRegistration.h"

namespace objects_test {

namespace {

std::string MakeTempDir(const char* prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

struct CProcessDir {
    CProcessDir() : m_path(MakeTempDir("pravoly-objects-")) {}
    ~CProcessDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string m_path;
};

int RunQuiet(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CPayloadCollector : public IAsfPayloadHandler {
public:
    CAsfStatus OnPayload(const CAsfPayloadInfo&, std::uint8_t* data, std::size_t size) override {
        m_payloads.emplace_back(data, data + size);
        return {};
    }
    std::vector<std::vector<std::uint8_t>> m_payloads;
};

}  // namespace

#define LAVFI_VIDEO "-f lavfi -i testsrc=size=160x120:rate=15 "
#define LAVFI_AUDIO(freq, rate) "-f lavfi -i sine=frequency=" #freq ":sample_rate=" #rate " "

const CMediaCase kMediaCases[] = {
    {"wmv2_wmav2", LAVFI_VIDEO LAVFI_AUDIO(440, 22050) "-t 2 -c:v wmv2 -b:v 200k -c:a wmav2 -f asf",
     2},
    {"msmpeg4v3", LAVFI_VIDEO "-t 2 -c:v msmpeg4 -f asf", 1},
    {"audio_only", LAVFI_AUDIO(440, 22050) "-t 2 -c:a wmav2 -f asf", 1},
    {"two_audio",
     LAVFI_AUDIO(440, 22050) LAVFI_AUDIO(880, 44100) "-t 2 -map 0:a -map 1:a -c:a wmav2 -f asf", 2},
    {"packet_size_1000",
     LAVFI_VIDEO LAVFI_AUDIO(660, 44100) "-t 2 -c:v wmv2 -c:a wmav2 -packet_size 1000 -f asf", 2},
};
const std::size_t kMediaCaseCount = std::size(kMediaCases);

bool HaveFfmpeg() {
    static const bool have = RunQuiet("ffmpeg -version") == 0 && RunQuiet("ffprobe -version") == 0;
    return have;
}

const std::string& TestDir() {
    static CProcessDir dir;
    return dir.m_path;
}

std::string MediaFile(const CMediaCase& mediaCase) {
    static std::map<std::string, std::string> made;
    const auto found = made.find(mediaCase.m_name);
    if (found != made.end()) {
        return found->second;
    }
    const std::string path = TestDir() + "/" + mediaCase.m_name + ".wmv";
    const std::string command = "ffmpeg -hide_banner -nostdin -v error -y " +
                                std::string(mediaCase.m_args) + " '" + path + "'";
    const std::string result = RunQuiet(command) == 0 ? path : std::string();
    made[mediaCase.m_name] = result;
    return result;
}

std::string SmallMediaFile() {
    return MediaFile(kMediaCases[0]);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

std::set<std::string> ListFolder(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

CProbe Probe(const std::string& path) {
    CProbe probe;
    const std::string command = "ffprobe -v error -show_format -show_streams '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return probe;
    }
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        text.append(chunk, n);
    }
    const int status = pclose(pipe);
    probe.m_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::istringstream lines(text);
    std::map<std::string, std::string>* section = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line == "[STREAM]") {
            probe.m_streams.emplace_back();
            section = &probe.m_streams.back();
        } else if (line == "[FORMAT]") {
            section = &probe.m_format;
        } else if (!line.empty() && line[0] == '[') {
            section = nullptr;
        } else if (section != nullptr) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) {
                (*section)[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
    }
    return probe;
}

std::vector<std::vector<std::uint8_t>> PayloadBytes(const std::string& path) {
    const std::vector<std::uint8_t> bytes = ReadBytes(path);
    CAsfMemorySource source(bytes);
    CPayloadCollector collector;
    CAsfRewriter rewriter;
    const CAsfStatus status = rewriter.Run(source, nullptr, &collector);
    EXPECT_TRUE(status.IsOk()) << status.Message();
    return std::move(collector.m_payloads);
}

std::unique_ptr<CSecrets> MakeSecrets() {
    auto secrets = std::make_unique<CSecrets>();
    EXPECT_TRUE(CKeySeed::Generate(secrets->m_seed).Succeeded());
    EXPECT_TRUE(CSigningKey::Generate(secrets->m_signingKey).Succeeded());
    secrets->m_seedText = std::string(secrets->m_seed.Text());
    secrets->m_signingKeyText = secrets->m_signingKey.ToBase64();
    return secrets;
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

CCaseDir::CCaseDir() : m_path(MakeTempDir((std::string("pravoly-objects-case-")).c_str())) {}

CCaseDir::~CCaseDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void CObjectsTest::SetUp() {
    m_objectsBefore = ComObjectCount().load();
    m_registry = CClassRegistry::Instance().Save();
    ASSERT_EQ(RegisterRightsObjects(), S_OK);
    m_ui = std::make_unique<CRecordingUiServices>();
    m_dir = std::make_unique<CCaseDir>();
    ASSERT_FALSE(m_dir->Path().empty());
    m_secrets = MakeSecrets();
    WriteConf(m_secrets->m_seedText, m_secrets->m_signingKeyText);
    g_iniFile.SetFileName((*m_dir / "conf.ini").c_str());
}

void CObjectsTest::TearDown() {
    g_iniFile.SetFileName("");
    m_ui.reset();
    CClassRegistry::Instance().Restore(m_registry);
    EXPECT_EQ(ComObjectCount().load(), m_objectsBefore) << "an object was not released";
    m_dir.reset();
}

void CObjectsTest::WriteConf(const std::string& seedText, const std::string& signingKeyText) {
    std::ofstream(*m_dir / "conf.ini", std::ios::binary | std::ios::trunc)
        << "[" << CONFIG_SECTION << "]\r\n"
        << CONFIG_KEY_KEY_SEED << "=" << seedText << "\r\n"
        << CONFIG_KEY_SIGNING_KEY << "=" << signingKeyText << "\r\n";
}

std::string CObjectsTest::LicenseUrl(const std::string& contentId) {
    return "http://license.example.com/drm/drm.aspx?id=" + contentId + "&dlgx=502&dlgy=370";
}

HRESULT CObjectsTest::Protect(const std::string& input, const std::string& output,
                              std::string* standardError, const std::string& contentId) {
    const std::string url = LicenseUrl(contentId);
    ::testing::internal::CaptureStderr();
    const HRESULT hr =
        ProtectMediaFile(input.c_str(), output.c_str(), url.c_str(), contentId.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (standardError != nullptr) {
        *standardError = err;
    }
    return hr;
}

}  // namespace objects_test
