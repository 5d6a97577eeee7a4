/*
 * Runs a virtual X server and the player as child processes and learns from pipes what they do:
 * the display number Xvfb took, and the trace lines of the player, stamped as they are read. Both
 * are started through Spawn and ended with SIGTERM followed by Reap. RunTracedPlayer sets no
 * display itself, so a caller that wants the player on the virtual one has to pass its name in
 * env, after Start has succeeded.
 */
#include "bench/TracedPlayer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/text/Translate.h"

namespace bench {

namespace {

// Waits for pid at most timeout, then kills it; true when it was reaped.
bool Reap(pid_t pid, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        // An error other than EINTR, such as ECHILD, means there is no child left to wait for, so
        // it counts as reaped.
        if (got == pid || (got < 0 && errno != EINTR)) {
            return true;
        }
        // waitpid has no timeout of its own, hence the short sleeps between non-blocking calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid;
}

// Spawns argv with the environment env, standard output to outFd (when not
// -1) and standard error to errPath, the child's pid in pid (-1 on a
// failure, which says why).
CStatus Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd,
              const std::string& errPath, pid_t& pid) {
    int failure = 0;
    pid = SpawnChild(argv, env, outFd, "", errPath, failure);
    if (pid < 0) {
        return Fail(argv[0] + ": " + SystemErrorText(failure));
    }
    return {};
}

}  // namespace

CVirtualDisplay::~CVirtualDisplay() {
    // The pid stays at -1 unless a server was started, and kill(-1) would signal every process
    // this user may signal.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        (void)Reap(m_pid, std::chrono::seconds(5));
    }
}

CStatus CVirtualDisplay::Start() {
    int fds[2];
    if (::pipe(fds) != 0) {
        return Fail(std::string("pipe: ") + SystemErrorText(errno));
    }
    // Xvfb writes the display it took to the descriptor it is given, which
    // the child inherits (pipe() makes it without O_CLOEXEC).
    const CStatus spawned = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                   "1280x800x24", "-nolisten", "tcp", "-noreset"},
                                  {}, -1, "/dev/null", m_pid);
    ::close(fds[1]);
    if (!spawned.Ok()) {
        ::close(fds[0]);
        return spawned;
    }
    std::string number;
    pollfd poller{fds[0], POLLIN, 0};
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    // The number may come in pieces; only the newline shows that it is whole. Each poll waits 100
    // ms at most, so the deadline is checked even when nothing arrives.
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        if (::poll(&poller, 1, 100) > 0) {
            char buffer[32];
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fds[0]);
    // m_pid is kept on this failure, so the destructor still ends a server that was too slow.
    if (number.find('\n') == std::string::npos) {
        return Fail("Xvfb did not start");
    }
    m_name = ":" + number.substr(0, number.find('\n'));
    return {};
}

const CTraceLine* CTracedRun::First(const std::string& prefix) const {
    for (const CTraceLine& line : m_lines) {
        if (line.m_text.compare(0, prefix.size(), prefix) == 0) {
            return &line;
        }
    }
    return nullptr;
}

CTracedRun RunTracedPlayer(const std::string& player, const std::string& file,
                           const std::vector<std::string>& env, const std::string& errPath,
                           const std::string& until, std::chrono::milliseconds timeout) {
    CTracedRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        run.m_error = std::string("pipe: ") + SystemErrorText(errno);
        return run;
    }
    std::vector<std::string> variables = env;
    variables.push_back("PRAVOLY_PLAYER_TRACE=1");
    // Taken before the spawn, so times measured from it include creating the process.
    run.m_started = Clock::now();
    pid_t pid = -1;
    const CStatus spawned = Spawn({player, file}, variables, fds[1], errPath, pid);
    ::close(fds[1]);
    if (!spawned.Ok()) {
        run.m_error = spawned.m_detail;
        ::close(fds[0]);
        return run;
    }
    std::string pending;
    pollfd poller{fds[0], POLLIN, 0};
    const Clock::time_point deadline = run.m_started + timeout;
    bool open = true;
    while (open && !run.m_ok && run.m_error.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions, so less than a millisecond left already counts as time out.
        if (left.count() <= 0) {
            run.m_error = "the player did not print '" + until + "' in time";
            break;
        }
        // A timeout or an interrupting signal both come here; the next round works out the time
        // left again.
        if (::poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // One stamp per read: lines that arrive together share it.
        const Clock::time_point at = Clock::now();
        // This process closed its write end above, so end of file means the player's side is
        // closed.
        if (n <= 0) {
            open = false;
            run.m_error = "the player ended before it printed '" + until + "'";
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // Takes whole lines only: after "ready\nfir", "ready" is recorded and "fir" waits in
        // pending for the next read.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            run.m_lines.push_back({at, pending.substr(0, end)});
            pending.erase(0, end + 1);
            const std::string& text = run.m_lines.back().m_text;
            // Tested before the failure words, so a caller can await "failed" itself and have it
            // count as success.
            if (text.compare(0, until.size(), until) == 0) {
                run.m_ok = true;
            } else if (text == "failed" || text == "licence window" ||
                       text.compare(0, 8, "message ") == 0) {
                run.m_error = "the player said: " + text;
            }
        }
    }
    ::close(fds[0]);
    ::kill(pid, SIGTERM);
    // An earlier error is kept, as it tells more about the run.
    if (!Reap(pid, std::chrono::seconds(10)) && run.m_error.empty()) {
        run.m_error = "the player could not be ended";
    }
    return run;
}

}  // namespace bench
