#include "AsfTestSupport.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "AsfGuids.h"
#include "AsfProtectionObjects.h"

namespace {
class CTempDir {
public:
    CTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pravoly-asf-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~CTempDir() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    std::string m_path;
};

int RunQuiet(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint8_t Mix(std::uint64_t stream, std::uint64_t ordinal, std::uint64_t position) {
    std::uint64_t x = (stream << 56) ^ (ordinal * 0x9E3779B97F4A7C15ull) ^ (position << 1);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<std::uint8_t>(x | 1);  // never 0, so every byte changes
}
}  // namespace

bool HaveFfmpeg() {
    static const bool have = RunQuiet("ffmpeg -version") == 0 && RunQuiet("ffprobe -version") == 0;
    return have;
}

const std::string& TestDir() {
    static CTempDir dir;
    return dir.m_path;
}

std::string FfmpegFile(const std::string& name, const std::string& args) {
    static std::map<std::string, std::string> made;
    const auto found = made.find(name);
    if (found != made.end()) {
        return found->second;
    }
    const std::string path = TestDir() + "/" + name;
    const std::string command =
        "ffmpeg -hide_banner -nostdin -v error -y " + args + " '" + path + "'";
    const std::string result = RunQuiet(command) == 0 ? path : std::string();
    made[name] = result;
    return result;
}

bool HaveGstreamerAsf() {
    static const bool have = RunQuiet("gst-inspect-1.0 asfmux") == 0 &&
                             RunQuiet("gst-inspect-1.0 avenc_wmv2") == 0 &&
                             RunQuiet("gst-inspect-1.0 avenc_wmav2") == 0;
    return have;
}

std::string ToolFile(const std::string& name, const std::string& command) {
    static std::map<std::string, std::string> made;
    const auto found = made.find(name);
    if (found != made.end()) {
        return found->second;
    }
    const std::string path = TestDir() + "/" + name;
    std::string line = command;
    for (std::size_t at; (at = line.find("%OUT%")) != std::string::npos;) {
        line.replace(at, 5, "'" + path + "'");
    }
    const std::string result = RunQuiet("(" + line + ")") == 0 ? path : std::string();
    made[name] = result;
    return result;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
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

CAsfStatus CXorTransform::OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                                    std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        data[i] ^= Mix(info.m_streamNumber, info.m_objectOrdinal,
                       std::uint64_t{info.m_offsetIntoMediaObject} + i);
    }
    return {};
}

CAsfStatus CRecordingHandler::OnPayload(const CAsfPayloadInfo& info, std::uint8_t* data,
                                        std::size_t size) {
    CSeenPayload seen;
    seen.m_info = info;
    if (m_keepData) {
        seen.m_data.assign(data, data + size);
    } else {
        seen.m_data.resize(size);
    }
    m_payloads.push_back(std::move(seen));
    return {};
}

std::vector<std::vector<std::uint8_t>> TestProtectionObjects() {
    CAsfContentEncryption ce;
    ce.m_secretData = {0xDE, 0xAD, 0xBE, 0xEF};
    ce.m_protectionType = "DRM";
    ce.m_keyId = "TestKeyId==";
    ce.m_licenseUrl = "http://license.example.com/drm/drm.aspx?id=V1&dlgx=502&dlgy=370";
    CAsfExtendedContentEncryption ece;
    const std::string xml = "<HEADER version=\"1\"><KID>TestKeyId==</KID></HEADER>";
    ece.m_data.assign(xml.begin(), xml.end());
    std::vector<std::vector<std::uint8_t>> objects(2);
    EXPECT_TRUE(ce.Build(objects[0]).IsOk());
    EXPECT_TRUE(ece.Build(objects[1]).IsOk());
    return objects;
}

CAsfRewriteOptions ProtectOptions() {
    CAsfRewriteOptions options;
    options.m_headerEdit.m_appendObjects = TestProtectionObjects();
    options.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Set;
    options.m_headerEdit.m_fileSize = EAsfFileSizeEdit::GrowByEdit;
    options.m_refuseProtected = true;
    return options;
}

CAsfRewriteOptions ReverseOptions(std::uint64_t originalFileSize) {
    CAsfRewriteOptions options;
    options.m_headerEdit.m_removeObjects = {AsfGuids::kContentEncryption,
                                            AsfGuids::kExtendedContentEncryption};
    options.m_headerEdit.m_encryptedFlag = EAsfFlagEdit::Clear;
    options.m_headerEdit.m_fileSize = EAsfFileSizeEdit::SetValue;
    options.m_headerEdit.m_fileSizeValue = originalFileSize;
    return options;
}

CAsfStatus RewriteBytes(const std::vector<std::uint8_t>& input, const CAsfRewriteOptions& options,
                        IAsfPayloadHandler* handler, std::vector<std::uint8_t>& output,
                        CAsfRewriteReport* report) {
    CAsfMemorySource source(input);
    CAsfMemorySink sink;
    CAsfRewriter rewriter(options);
    CAsfStatus status = rewriter.Run(source, &sink, handler);
    output = std::move(sink.Data());
    if (report != nullptr) {
        *report = rewriter.Report();
    }
    return status;
}

CAsfStatus CFullDiskSink::Write(const std::uint8_t* data, std::size_t size) {
    if (m_written + size > m_limit) {
        m_written = m_limit;
        return CAsfStatus(EAsfCode::DiskFull,
                          "the output could not be written: No space left "
                          "on device",
                          "output");
    }
    m_written += size;
    return {};
}

CAsfStatus CShortSource::GetSize(std::uint64_t& size) {
    size = m_data.size();
    return {};
}

CAsfStatus CShortSource::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    got = std::min({capacity, m_chunk, m_stop - m_pos});
    std::copy(m_data.begin() + static_cast<std::ptrdiff_t>(m_pos),
              m_data.begin() + static_cast<std::ptrdiff_t>(m_pos + got), buffer);
    m_pos += got;
    return {};
}

#define LAVFI_VIDEO "-f lavfi -i testsrc=size=160x120:rate=15 "
#define LAVFI_AUDIO(freq, rate) "-f lavfi -i sine=frequency=" #freq ":sample_rate=" #rate " "

const CFfmpegCase kFfmpegCases[] = {
    {"wmv2_wmav2.wmv", LAVFI_VIDEO LAVFI_AUDIO(440, 22050) "-t 3 -c:v wmv2 -b:v 200k -c:a wmav2",
     2},
    {"msmpeg4.asf", LAVFI_VIDEO "-t 3 -c:v msmpeg4", 1},
    {"wmav1.wma", LAVFI_AUDIO(440, 22050) "-t 3 -c:a wmav1", 1},
    {"wmav2_1000.wma", LAVFI_AUDIO(660, 44100) "-t 3 -c:a wmav2 -packet_size 1000", 1},
    {"video_two_audio.asf",
     LAVFI_VIDEO LAVFI_AUDIO(440, 22050)
         LAVFI_AUDIO(880, 44100) "-t 3 -map 0:v -map 1:a -map 2:a -c:v wmv2 -c:a wmav2",
     3},
    {"two_audio.wma",
     LAVFI_AUDIO(440, 22050) LAVFI_AUDIO(880, 44100) "-t 3 -map 0:a -map 1:a -c:a wmav2", 2},
    {"small_packets.wmv",
     LAVFI_VIDEO LAVFI_AUDIO(440, 22050) "-t 2 -c:v wmv2 -c:a wmav2 -packet_size 512", 2},
    {"large_packets.wmv",
     LAVFI_VIDEO LAVFI_AUDIO(440, 22050) "-t 3 -c:v msmpeg4 -c:a wmav1 -packet_size 16000", 2},
};
void PrintTo(const CFfmpegCase& c, std::ostream* os) {
    *os << c.m_name;
}

const std::size_t kFfmpegCaseCount = std::size(kFfmpegCases);

std::string SmallRealFile() {
    return FfmpegFile(kFfmpegCases[0].m_name, kFfmpegCases[0].m_args);
}
