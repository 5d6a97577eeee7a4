#pragma once
// A program run as a child process with its standard output and standard
// error captured in files, so that tests drive our programs and the tools
// around them exactly as a user does and look at both streams and the exit
// status.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// What a finished child left behind.
struct CRunResult {
    int m_exitCode = -1;      // the exit status, or -1 when a signal ended it
    int m_termSignal = 0;     // the signal that ended it, or 0
    bool m_timedOut = false;  // it was killed for outliving its time
    std::string m_stdout;
    std::string m_stderr;
};

// How a child is started.
struct CChildOptions {
    // The user and group id of the unprivileged account "nobody".
    static constexpr uid_t kNobody = 65534;

    // Run as the user and group kNobody (which needs the super-user), so that
    // file permissions bind even when the tests run as root.
    bool m_runAsNobody = false;
    // "NAME=VALUE" entries of the child's environment, each in place of the
    // test's own entry of that name.
    std::vector<std::string> m_environment;
};

// One child process; a child still running when the object goes is killed.
class CChildProcess {
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts program (looked up in PATH when it has no slash) with args
    // (argv[0] included) in folder cwd, with LC_ALL=C.UTF-8 and otherwise the
    // test's environment. Its standard input is /dev/null; its standard
    // output and error go to files in captureDir. False when the child could
    // not be started.
    [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const std::string& captureDir,
                             const CChildOptions& options = {});
    // Sends a signal to the child.
    void Signal(int signalNumber) const;
    // Whether the child has ended (reaps it when it has).
    [[nodiscard]] bool HasEnded();
    // Waits for the child and collects its outputs (removing the capture
    // files). With a timeout above zero, a child still running then is
    // killed and the result says so.
    CRunResult Wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());
    // What the child has written to standard output so far.
    [[nodiscard]] std::string StdoutSoFar() const;
    // Whether the child holds open a file that it is writing below folder
    // (at any depth) and that has no name yet: an unnamed temporary file, or
    // a hidden ".NAME.XXXXXX.part" one where the file system has none.
    [[nodiscard]] bool IsWritingBelow(const std::string& folder) const;

    [[nodiscard]] pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    std::string m_stdoutPath;
    std::string m_stderrPath;
};

// The locale variables of one run of a program whose messages follow the
// locale: those named are set, every other one of LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG is unset; chinese says what the run should speak.
struct CLocaleCase {
    const char* m_name;
    std::vector<std::string> m_assignments;
    bool m_chinese;
};

// RunProgram of program with args under the locale variables of locale.
CRunResult RunUnderLocale(const CLocaleCase& locale, const std::string& program,
                          const std::vector<std::string>& args, const std::string& cwd,
                          const std::string& captureDir,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());

// Starts program with args and waits for it (at most timeout, when above
// zero); a child that could not be started gives the default result.
CRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& captureDir,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds::zero());

// Distinct TCP ports free on every address, for listeners a test starts;
// empty when there are not so many. They are taken at random below the
// kernel's range for outgoing connections, whose ports (thousands of them
// while tests run side by side) a port from bind(0) could meet before the
// test's listener binds it.
[[nodiscard]] std::vector<int> FreePorts(int count);
// One of them; 0 when none is free.
[[nodiscard]] int FreeLoopbackPort();
