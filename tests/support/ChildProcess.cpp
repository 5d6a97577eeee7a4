/*
 * Runs programs as child processes for the tests, with standard output and error sent to files,
 * and finds ports for listeners. Start forks and executes the program, and Wait reaps it, decodes
 * the wait status and reads and removes the capture files. The process id, the reaped flag and the
 * saved status link these steps: whichever of HasEnded and Wait sees the end first reaps the
 * child, and no signal is sent after that. RunProgram joins Start and Wait in one call, and
 * RunUnderLocale puts the env tool in front of the program.
 */
#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/TestFiles.h"

extern "C" char** environ;

namespace {

// The test's environment with LC_ALL replaced, so the child runs in UTF-8
// whatever the machine's locale.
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

// Builds the null-terminated array that exec expects. The pointers lead into the strings of texts,
// so texts must outlive the result and stay unchanged while it is used.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// A child not yet reaped is killed first, so the Wait without a timeout cannot hang on a program
// that would run on. Wait also removes the capture files.
CChildProcess::~CChildProcess() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
}

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& captureDir,
                          const CChildOptions& options) {
    // Process id and counter keep the names apart between test processes sharing captureDir and
    // between children of one test: process 812 gets run812-0.out, then run812-1.out.
    static std::atomic<int> counter{0};
    const std::string stem =
        captureDir + "/run" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    m_stdoutPath = stem + ".out";
    m_stderrPath = stem + ".err";
    std::vector<std::string> argv = args;
    std::vector<std::string> env = ChildEnvironment();
    for (const std::string& entry : options.m_environment) {
        // The name keeps its equals sign, so "HOME=/x" replaces the entry starting with "HOME="
        // and leaves one such as "HOMEDIR=/y" alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&name](const std::string& old) { return old.starts_with(name); });
        env.push_back(entry);
    }
    // Both arrays are built before the fork, because allocating memory in the child could block on
    // a lock that another thread held at that moment.
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    const int out = ::open(m_stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(m_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0) {
        if (out >= 0) {
            ::close(out);
        }
        if (err >= 0) {
            ::close(err);
        }
        m_pid = -1;
        return false;
    }
    // The child reports a failed exec through this pipe, so that Start can
    // say the program could not be run.
    int report[2];
    // Close-on-exec makes the pipe tell the two outcomes apart: a successful exec closes the
    // child's write end and the parent reads end of file, while a failure arrives as an errno
    // value. The parent must close its own write end before reading, or end of file would never
    // come.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(out);
        ::close(err);
        m_pid = -1;
        return false;
    }
    m_reaped = false;
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls from here on.
        const int null = ::open("/dev/null", O_RDONLY);
        int failure = 0;
        // The folder is entered before the switch to kNobody, so cwd need only be reachable for
        // the test's own user. In the switch the user id goes last, since changing groups needs
        // the privilege that it gives up.
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0) {
            failure = errno;
        } else if (options.m_runAsNobody &&
                   (::setgroups(0, nullptr) != 0 ||
                    ::setresgid(CChildOptions::kNobody, CChildOptions::kNobody,
                                CChildOptions::kNobody) != 0 ||
                    ::setresuid(CChildOptions::kNobody, CChildOptions::kNobody,
                                CChildOptions::kNobody) != 0)) {
            failure = errno;
        } else {
            ::execvpe(program.c_str(), argvPointers.data(), envPointers.data());
            failure = errno;
        }
        [[maybe_unused]] const ssize_t ignored = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(report[1]);
    if (m_pid < 0) {
        ::close(report[0]);
        return false;
    }
    int failure = 0;
    ssize_t got;
    while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // Bytes in the pipe mean that the program never ran. The child is reaped here, and the id of
    // -1 makes a later Wait return the default result.
    if (got > 0) {
        int status;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        ::unlink(m_stdoutPath.c_str());
        ::unlink(m_stderrPath.c_str());
        m_pid = -1;
        return false;
    }
    return true;
}

void CChildProcess::Signal(int signalNumber) const {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, signalNumber);
    }
}

bool CChildProcess::HasEnded() {
    // With WNOHANG, waitpid returns 0 while the child runs. The status goes into m_status, because
    // a child can be reaped only once and Wait decodes it later.
    if (!m_reaped && m_pid > 0 && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_reaped = true;
    }
    return m_reaped;
}

std::string CChildProcess::StdoutSoFar() const {
    return ReadFileText(m_stdoutPath);
}

CRunResult CChildProcess::Wait(std::chrono::milliseconds timeout) {
    CRunResult result;
    if (m_pid <= 0) {
        return result;
    }
    if (timeout > std::chrono::milliseconds::zero()) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Polling every 2 ms gives the wait a time limit, which a blocking waitpid lacks. A child
        // still unreaped afterwards keeps its process id, so the kill cannot hit another process.
        while (!HasEnded() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!m_reaped) {
            ::kill(m_pid, SIGKILL);
            result.m_timedOut = true;
        }
    }
    while (!m_reaped) {
        if (::waitpid(m_pid, &m_status, 0) == m_pid) {
            m_reaped = true;
        } else if (errno != EINTR) {
            break;
        }
    }
    // One of the two fields is set: "exit 3" gives m_exitCode 3 and m_termSignal 0, while a child
    // killed at its timeout gives -1 and 9.
    if (WIFEXITED(m_status)) {
        result.m_exitCode = WEXITSTATUS(m_status);
    } else if (WIFSIGNALED(m_status)) {
        result.m_termSignal = WTERMSIG(m_status);
    }
    result.m_stdout = ReadFileText(m_stdoutPath);
    result.m_stderr = ReadFileText(m_stderrPath);
    ::unlink(m_stdoutPath.c_str());
    ::unlink(m_stderrPath.c_str());
    return result;
}

bool CChildProcess::IsWritingBelow(const std::string& folder) const {
    // An unnamed file shows in /proc as "FOLDER/#INODE (deleted)".
    static const std::regex kTemporary(R"(.*/(#[0-9]+ \(deleted\)|\..+\.[A-Za-z0-9]{6}\.part))");
    // The closing slash keeps "/tmp/x" from matching a file in "/tmp/xy".
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    const std::string fds = "/proc/" + std::to_string(m_pid) + "/fd";
    try {
        for (const auto& entry : std::filesystem::directory_iterator(fds)) {
            std::error_code error;
            // A descriptor may be closed between listing and reading its link; the error code lets
            // the loop pass over it.
            const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!error && target.starts_with(prefix) && std::regex_match(target, kTemporary)) {
                return true;
            }
        }
    } catch (const std::filesystem::filesystem_error&) {
        // The child ended meanwhile.
    }
    return false;
}

CRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& captureDir,
                      std::chrono::milliseconds timeout) {
    CChildProcess child;
    if (!child.Start(program, args, cwd, captureDir)) {
        return {};
    }
    return child.Wait(timeout);
}

CRunResult RunUnderLocale(const CLocaleCase& locale, const std::string& program,
                          const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& captureDir, std::chrono::milliseconds timeout) {
    // Start puts LC_ALL=C.UTF-8 into the environment, which would override a LANG from the case,
    // so env unsets it along with the others before applying the assignments. Here args leaves out
    // argv[0], unlike in RunProgram, because program is pushed in front of it.
    std::vector<std::string> argv{"env", "-u",          "LANGUAGE", "-u",  "LC_ALL",
                                  "-u",  "LC_MESSAGES", "-u",       "LANG"};
    argv.insert(argv.end(), locale.m_assignments.begin(), locale.m_assignments.end());
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", argv, cwd, captureDir, timeout);
}

std::vector<int> FreePorts(int count) {
    int low = 32768;
    std::istringstream(ReadFileText("/proc/sys/net/ipv4/ip_local_port_range")) >> low;
    // An empty text leaves low at 32768 and one that is no number sets it to 0; the floor of 2048
    // keeps the range for pick from being empty.
    low = std::max(low, 2048);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(1024, low - 1);
    std::vector<int> ports;
    for (int tries = 0; tries < 1000 && static_cast<int>(ports.size()) < count; ++tries) {
        const int port = pick(random);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Binding to every address fails when a listener holds the port on just one of them.
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // Each probe socket is closed again, so bind would accept a port already chosen; the
        // search keeps the ports distinct.
        if (std::find(ports.begin(), ports.end(), port) == ports.end() &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ports.push_back(port);
        }
        ::close(fd);
    }
    // All or nothing: a caller never gets a shorter list than it asked for.
    if (static_cast<int>(ports.size()) < count) {
        ports.clear();
    }
    return ports;
}

int FreeLoopbackPort() {
    const std::vector<int> ports = FreePorts(1);
    return ports.empty() ? 0 : ports.front();
}
