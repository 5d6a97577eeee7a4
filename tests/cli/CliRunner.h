#pragma once
// Runs a program as a child process with its standard output and standard
// error captured in files, so tests can drive pravoly-cli exactly as a user
// does and look at both streams and the exit status.

#include <sys/types.h>

#include <string>
#include <vector>

// What a finished run left behind.
struct CCliResult {
    int m_exitCode = -1;   // the exit status, or -1 when killed by a signal
    int m_termSignal = 0;  // the signal that ended it, or 0
    std::string m_stdout;
    std::string m_stderr;
};

// A child process started by CChildProcess::Start.
class CChildProcess {
public:
    // Starts program (looked up in PATH when it has no slash) with args
    // (argv[0] included) in folder cwd, with
    // LC_ALL=C.UTF-8 and otherwise the test's environment. Its standard
    // input is /dev/null; its standard output and error go to files in
    // captureDir. False when the child could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::string& captureDir);
    // Sends a signal to the child.
    void Signal(int signalNumber) const;
    // Whether the child has ended (reaps it when it has).
    bool HasEnded();
    // Waits for the child and collects its outputs (removing the capture
    // files).
    CCliResult Wait();

    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
    std::string m_stdoutPath;
    std::string m_stderrPath;
};

// Starts program with args and waits for it.
CCliResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::string& captureDir);

// The whole content of a file (empty when it cannot be read).
std::string ReadWholeFile(const std::string& path);
