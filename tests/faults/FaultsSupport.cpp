#include "FaultsSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "HResult.h"
#include "ProtectedFile.h"

namespace fs = std::filesystem;

namespace faults_test {

namespace {

constexpr std::size_t kSecretWindow = 12;

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

extern "C" char** environ;

std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) {
            env.emplace_back(*entry);
        }
    }
    env.emplace_back("LC_ALL=C.UTF-8");
    return env;
}

bool Contains(const std::string& text, const std::string& secret) {
    if (secret.size() < kSecretWindow) {
        return !secret.empty() && text.find(secret) != std::string::npos;
    }
    for (std::size_t i = 0; i + kSecretWindow <= secret.size(); ++i) {
        if (text.find(secret.substr(i, kSecretWindow)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool HaveFfmpeg() {
    static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
    return have;
}

std::string ReadFile(const std::string& path) {
    // Large reads: the files are tens of megabytes, and the tests compare
    // them often.
    std::string content;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return content;
    }
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        content.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && !it->is_symlink()) {
            files.insert(fs::relative(it->path(), folder).string());
        }
    }
    return files;
}

CTempTree::CTempTree() {
    std::string pattern = (fs::temp_directory_path() / "pravoly-faults-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_root = pattern;
    }
}

CTempTree::~CTempTree() {
    if (m_root.empty()) {
        return;
    }
    // Give back every permission a test took away, so that all goes.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(m_root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_symlink()) {
            ::chmod(it->path().c_str(), it->is_directory() ? 0700 : 0600);
        }
    }
    fs::remove_all(m_root, error);
}

std::string CTempTree::Path(const std::string& relative) const {
    const fs::path path = fs::path(m_root) / relative;
    fs::create_directories(path.parent_path());
    return path.string();
}

std::string CTempTree::Folder(const std::string& relative) const {
    const fs::path path = fs::path(m_root) / relative;
    fs::create_directories(path);
    return path.string();
}

bool MakeMedia(const std::string& path, const std::string& args) {
    std::string command = "ffmpeg -hide_banner -nostdin -v error -y " + args + " '" + path + "'";
    return std::system(command.c_str()) == 0 && Exists(path);
}

std::unique_ptr<CSecrets> MakeSecrets() {
    auto secrets = std::make_unique<CSecrets>();
    EXPECT_TRUE(CKeySeed::Generate(secrets->m_seed).Succeeded());
    EXPECT_TRUE(CSigningKey::Generate(secrets->m_signingKey).Succeeded());
    secrets->m_seedText = std::string(secrets->m_seed.Text());
    secrets->m_signingKeyText = secrets->m_signingKey.ToBase64();
    return secrets;
}

void WriteConfig(const std::string& path, const CSecrets& secrets) {
    WriteFile(path, "[CONFIG]\r\nLicenseUrl=http://license.test/drm/drm.aspx\r\nKeySeed=" +
                        secrets.m_seedText + "\r\nSigningKey=" + secrets.m_signingKeyText + "\r\n");
}

CCliProcess::~CCliProcess() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
}

namespace {

// A copy of pravoly-cli that the unprivileged user can run: the build tree
// may lie below a folder only its owner may enter (a clone in a mktemp
// folder, say). Made once, removed when the test program ends.
class CNobodyCli {
public:
    CNobodyCli() {
        char folder[] = "/tmp/pravoly-faults-cli-XXXXXX";
        if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0755) != 0) {
            return;
        }
        m_folder = folder;
        const std::string path = m_folder + "/pravoly-cli";
        std::error_code error;
        std::filesystem::copy_file(PRAVOLY_CLI_PATH, path, error);
        if (!error && ::chmod(path.c_str(), 0755) == 0) {
            m_path = path;
        }
    }
    ~CNobodyCli() {
        if (!m_folder.empty()) {
            std::error_code error;
            std::filesystem::remove_all(m_folder, error);
        }
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

const std::string& CliPathFor(bool runAsNobody) {
    static const std::string s_cli = PRAVOLY_CLI_PATH;
    if (!runAsNobody) {
        return s_cli;
    }
    static const CNobodyCli s_nobodyCli;
    return s_nobodyCli.Path().empty() ? s_cli : s_nobodyCli.Path();
}

}  // namespace

bool CCliProcess::Start(const std::vector<std::string>& args, const std::string& cwd,
                        const std::string& captureDir, bool runAsNobody) {
    static std::atomic<int> counter{0};
    const std::string stem = captureDir + "/run" + std::to_string(counter++);
    m_stdoutPath = stem + ".out";
    m_stderrPath = stem + ".err";
    std::vector<std::string> argv{CliPathFor(runAsNobody)};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    const int out = ::open(m_stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) {
        return false;
    }
    m_reaped = false;
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls from here on.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        if (runAsNobody &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
            ::_exit(126);
        }
        ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    return m_pid > 0;
}

void CCliProcess::Signal(int signalNumber) const {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, signalNumber);
    }
}

bool CCliProcess::HasEnded() {
    if (!m_reaped && m_pid > 0 && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_reaped = true;
    }
    return m_reaped;
}

std::string CCliProcess::StdoutSoFar() const {
    return ReadFile(m_stdoutPath);
}

CRunResult CCliProcess::Wait() {
    CRunResult result;
    if (m_pid <= 0) {
        return result;
    }
    while (!m_reaped) {
        if (::waitpid(m_pid, &m_status, 0) == m_pid) {
            m_reaped = true;
        } else if (errno != EINTR) {
            break;
        }
    }
    if (WIFEXITED(m_status)) {
        result.m_exitCode = WEXITSTATUS(m_status);
    } else if (WIFSIGNALED(m_status)) {
        result.m_termSignal = WTERMSIG(m_status);
    }
    result.m_stdout = ReadFile(m_stdoutPath);
    result.m_stderr = ReadFile(m_stderrPath);
    ::unlink(m_stdoutPath.c_str());
    ::unlink(m_stderrPath.c_str());
    return result;
}

CRunResult RunCli(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& captureDir, bool runAsNobody) {
    CCliProcess child;
    if (!child.Start(args, cwd, captureDir, runAsNobody)) {
        return {};
    }
    return child.Wait();
}

::testing::AssertionResult IsCompleteCopy(const std::string& protectedPath,
                                          const std::string& original, const CKeySeed& seed,
                                          const std::string& scratch) {
    const std::string restored = scratch + "/restored.wmv";
    const HRESULT hr = DecryptProtectedFile(protectedPath, restored, seed);
    const std::string bytes = ReadFile(restored);
    ::unlink(restored.c_str());
    if (hr != S_OK) {
        return ::testing::AssertionFailure()
               << protectedPath << " does not decrypt: 0x" << std::hex << hr;
    }
    if (bytes != original) {
        return ::testing::AssertionFailure()
               << protectedPath << " decrypts to " << bytes.size() << " bytes unlike the "
               << original.size() << " of its source";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ShowsNoSecret(const std::string& text, const CSecrets& secrets) {
    for (const std::string* secret : {&secrets.m_seedText, &secrets.m_signingKeyText}) {
        if (Contains(text, *secret)) {
            return ::testing::AssertionFailure() << "a secret is shown in:\n" << text;
        }
    }
    return ::testing::AssertionSuccess();
}

bool IsTemporaryName(const std::string& name) {
    static const std::regex kPattern(R"(\..+\.[A-Za-z0-9]{6}\.part)");
    return std::regex_match(name, kPattern);
}

}  // namespace faults_test
