#include "tests/cli/CliFixture.h"

#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/support/MediaFiles.h"
#include "tests/support/SecretCheck.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDefaultMedia[] =
    "-f lavfi -i testsrc=size=160x120:rate=10 -f lavfi -i sine=frequency=440:sample_rate=22050 "
    "-t 1 -c:v wmv2 -b:v 200k -c:a wmav2";

// Files up to this size are compared by content in snapshots.
constexpr std::uintmax_t kHashedSize = 1 << 20;

}  // namespace

bool ParseKeygenOutput(const std::string& text, CCliSecrets& secrets) {
    // In base64, 43 characters and one "=" encode 32 bytes, and 27 and one "=" encode 20.
    // regex_match must consume the whole text, so an extra line or a missing final newline fails,
    // and secrets is then left untouched.
    static const std::regex kPattern(
        "KeySeed=([A-Za-z0-9]{40})\n"
        "SigningKey=([A-Za-z0-9+/]{43}=|[A-Za-z0-9+/]{27}=)\n"
        "; PublicKey=([A-Za-z0-9+/]{43}=|[A-Za-z0-9+/]{28})\n");
    std::smatch match;
    if (!std::regex_match(text, match, kPattern)) {
        return false;
    }
    secrets = {match[1], match[2], match[3]};
    return true;
}

void CCliTest::SetUp() {
    m_folder = std::make_unique<CTempFolder>("pravoly-cli-test-");
    ASSERT_FALSE(m_folder->Root().empty());
    m_root = m_folder->Root();
    m_work = m_root + "/work";
    // Kept beside the work folder, not in it, so that captured output never shows up in
    // Snapshot().
    m_capture = m_root + "/capture";
    fs::create_directory(m_work);
    fs::create_directory(m_capture);

    m_secrets = Keygen();
    // Keygen() reports its problems without stopping the test and returns empty secrets when
    // parsing fails; this assertion is what ends the setup.
    ASSERT_FALSE(m_secrets.m_seed.empty()) << "keygen failed";
    m_config = WriteConfig("conf.ini", m_secrets);
    if (!HaveFfmpeg()) {
        // Only keygen has run by now, and TearDown() still follows a skipped SetUp().
        m_skipSecretCheck = true;
        GTEST_SKIP() << "ffmpeg is not available";
    }
    m_input = MakeMedia("in.wmv");
    ASSERT_FALSE(m_input.empty()) << "ffmpeg could not make in.wmv";
}

void CCliTest::TearDown() {
    if (!m_skipSecretCheck) {
        for (const CRunResult& run : m_runs) {
            for (const std::string& secret : m_knownSecrets) {
                EXPECT_FALSE(ShowsSecret(run.m_stdout, secret)) << "a secret on standard output:\n"
                                                                << run.m_stdout;
                EXPECT_FALSE(ShowsSecret(run.m_stderr, secret)) << "a secret on standard error:\n"
                                                                << run.m_stderr;
            }
        }
    }
    m_folder.reset();
}

CRunResult CCliTest::Cli(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment) {
    std::vector<std::string> argv{PRAVOLY_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    CChildOptions options;
    options.m_environment = environment;
    CChildProcess child;
    CRunResult result;
    // If the start fails, result keeps its default state and is still recorded and returned.
    if (child.Start(PRAVOLY_CLI_PATH, argv, m_work, m_capture, options)) {
        result = child.Wait();
    }
    // keygen's whole point is to print new secrets; nothing else may.
    if (args.empty() || args[0] != "keygen") {
        m_runs.push_back(result);
    }
    return result;
}

bool CCliTest::StartCli(CChildProcess& child, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment) {
    std::vector<std::string> argv{PRAVOLY_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    CChildOptions options;
    options.m_environment = environment;
    return child.Start(PRAVOLY_CLI_PATH, argv, m_work, m_capture, options);
}

void CCliTest::Record(const CRunResult& result) {
    m_runs.push_back(result);
}

CCliSecrets CCliTest::Keygen() {
    const CRunResult result = Cli({"keygen"});
    CCliSecrets secrets;
    EXPECT_EQ(result.m_exitCode, 0) << result.m_stderr;
    EXPECT_TRUE(ParseKeygenOutput(result.m_stdout, secrets)) << result.m_stdout;
    EXPECT_EQ(result.m_stderr, "");
    return secrets;
}

std::string CCliTest::WriteConfig(const std::string& name, const CCliSecrets& secrets, int width,
                                  int height, const std::string& page) {
    std::string path = Path(name);
    std::ofstream out(path, std::ios::binary);
    out << "[CONFIG]\r\n";
    out << "LicenseUrl=" << page << "\r\n";
    if (width >= 0) {
        out << "Width=" << width << "\r\n";
    }
    if (height >= 0) {
        out << "Height=" << height << "\r\n";
    }
    if (!secrets.m_seed.empty()) {
        out << "KeySeed=" << secrets.m_seed << "\r\n";
        m_knownSecrets.insert(secrets.m_seed);
    }
    if (!secrets.m_signingKey.empty()) {
        out << "SigningKey=" << secrets.m_signingKey << "\r\n";
        m_knownSecrets.insert(secrets.m_signingKey);
    }
    return path;
}

std::string CCliTest::MakeMedia(const std::string& name, const std::string& args) {
    if (const CStatus made = ::MakeMedia(Path(name), args.empty() ? kDefaultMedia : args);
        !made.Ok()) {
        ADD_FAILURE() << "ffmpeg failed: " << made.m_detail;
        return {};
    }
    return Path(name);
}

std::map<std::string, std::string> CCliTest::Snapshot() const {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(m_work)) {
        // The size and a hash stand for the content, so a difference reads
        // briefly in a failure; a big file is known by its size and time.
        std::string state = "folder";
        if (entry.is_regular_file()) {
            state = std::to_string(entry.file_size()) + " bytes, ";
            // The limit is inclusive: a file of exactly 1048576 bytes is still hashed. std::hash
            // need only agree within one process, so snapshots must not be stored between runs.
            if (entry.file_size() <= kHashedSize) {
                state +=
                    "hash " +
                    std::to_string(std::hash<std::string>()(ReadFileText(entry.path().string())));
            } else {
                state += "written at " +
                         std::to_string(entry.last_write_time().time_since_epoch().count());
            }
        }
        entries[entry.path().string()] = state;
    }
    return entries;
}

std::string CCliTest::ChangesSince(const std::map<std::string, std::string>& before) const {
    // The first pass finds added and changed entries, the second removed ones. A renamed file
    // therefore gives two lines, "added" and "removed".
    const std::map<std::string, std::string> now = Snapshot();
    std::string changes;
    for (const auto& [path, state] : now) {
        const auto old = before.find(path);
        if (old == before.end()) {
            changes += "added " + path + " (" + state + ")\n";
        } else if (old->second != state) {
            changes += "changed " + path + " (" + old->second + " -> " + state + ")\n";
        }
    }
    for (const auto& [path, state] : before) {
        if (!now.count(path)) {
            changes += "removed " + path + "\n";
        }
    }
    return changes;
}

void CCliProtectedCopyTest::SetUp() {
    CCliTest::SetUp();
    // A skip or failed assertion in the base SetUp() returns only from that function, so it must
    // be tested here before m_input is used.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const CRunResult protect =
        Cli({"protect", m_input, "--id", kId, "--suffix", "_p", "--config", m_config});
    ASSERT_EQ(protect.m_exitCode, 0) << protect.m_stderr;
    // The suffix goes before the extension: "in.wmv" with "_p" gives "in_p.wmv".
    m_protected = Path("in_p.wmv");
}
