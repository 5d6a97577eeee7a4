/*
 * Spawns a program with both output streams sent to files, then turns its wait status and those
 * files into a result. Start sets the pid and the two paths that the other methods work on, so it
 * comes first; Wait comes last, because it reads and removes the files. HasEnded and Wait share
 * the reaped flag and the raw status, so a child reaped by a poll is not waited for again.
 */
#include "CliRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace {

// The test's environment with LC_ALL replaced, so the child runs in UTF-8
// whatever the machine's locale.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        // The seven characters compared include the '=', so a variable that merely begins with
        // LC_ALL stays.
        if (std::strncmp(*entry, "LC_ALL=", 7) != 0) {
            env.emplace_back(*entry);
        }
    }
    env.emplace_back("LC_ALL=C.UTF-8");
    return env;
}

// Builds the null-terminated array posix_spawnp expects. The pointers refer into texts, which must
// outlive them unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& captureDir) {
    // Gives each start in this process its own file pair, such as run0.out and run0.err, even
    // across threads.
    static std::atomic<int> counter{0};
    const std::string stem = captureDir + "/run" + std::to_string(counter++);
    m_stdoutPath = stem + ".out";
    m_stderrPath = stem + ".err";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added, so a relative captureDir is resolved before the child
    // changes to cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> argv = args;
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> argvPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);
    const int error = posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                                   envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    m_reaped = false;
    if (error != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

void CChildProcess::Signal(int signalNumber) const {
    // Once the child is reaped, its pid may belong to another process.
    if (m_pid > 0 && !m_reaped) {
        kill(m_pid, signalNumber);
    }
}

bool CChildProcess::HasEnded() {
    if (m_reaped) {
        return true;
    }
    // With WNOHANG, waitpid returns 0 while the child still runs.
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_reaped = true;
    }
    return m_reaped;
}

CCliResult CChildProcess::Wait() {
    CCliResult result;
    if (m_pid <= 0) {
        return result;
    }
    while (!m_reaped) {
        // A signal handler can interrupt the wait with EINTR while the child still runs, so that
        // case loops again.
        if (waitpid(m_pid, &m_status, 0) == m_pid) {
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
    result.m_stdout = ReadWholeFile(m_stdoutPath);
    result.m_stderr = ReadWholeFile(m_stderrPath);
    unlink(m_stdoutPath.c_str());
    unlink(m_stderrPath.c_str());
    return result;
}

CCliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& captureDir) {
    CChildProcess child;
    if (!child.Start(program, args, cwd, captureDir)) {
        // The defaults remain: exit code -1 with signal 0.
        return {};
    }
    return child.Wait();
}
