#pragma once
// What both benchmark programs share: how they time a child process (its
// wall time, its CPU time and its peak resident memory, from wait4's
// resource usage of that one child), and where they find pravoly-cli and
// put their files.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// Seconds from since until now.
[[nodiscard]] double SecondsSince(Clock::time_point since);

// One finished child process and what it took.
struct CTimedRun {
    bool m_started = false;    // the program could be run at all
    bool m_ok = false;         // started and exited with status 0
    int m_exitCode = -1;       // its exit status, or -1 when a signal ended it
    int m_termSignal = 0;      // the signal that ended it, or 0
    double m_seconds = 0;      // wall time from the start until it was reaped
    double m_cpuSeconds = 0;   // user + system time of the child
    double m_peakMiB = 0;      // its maximum resident set
    std::string m_startError;  // why it could not be started
};

// Runs argv (argv[0] looked up in PATH) with standard input /dev/null,
// standard output to outPath (/dev/null when empty) and standard error to
// errPath (both created owner-only, truncated), and waits for it.
[[nodiscard]] CTimedRun RunTimed(const std::vector<std::string>& argv, const std::string& outPath,
                                 const std::string& errPath);

// Prints the last lines of a log to standard error, indented (all of them
// when lines is 0).
void PrintLogTail(const std::string& path, std::size_t lines);

// Prints to standard error, as "<program>: ..." lines, why a run failed, then
// the last maxLines lines of its standard error (all of them when 0),
// indented. Prints nothing for a run that passed.
void ReportFailure(const char* program, const std::vector<std::string>& argv, const CTimedRun& run,
                   const std::string& errPath, std::size_t maxLines = 0);

// Makes a WMV of about sizeMiB at path with ffmpeg: a two-second clip of
// noisy video and a tone in dir, repeated by stream copy. Failures are
// reported as ReportFailure does, under program's name.
[[nodiscard]] bool MakeLargeWmv(const char* program, const std::string& dir, std::uint64_t sizeMiB,
                                const std::string& path);

// Makes a small WMV of seconds of video (320x240) and a tone at path with
// ffmpeg, its messages in log. Failures are reported as ReportFailure does,
// under program's name.
[[nodiscard]] bool MakeSmallWmv(const char* program, const std::string& path, unsigned long seconds,
                                const std::string& log);

// Writes dir/conf.ini (owner-only) with a licence page and new throwaway
// secrets from `cli keygen`, nothing of which reaches the terminal; its path
// in config. Failures are reported under program's name.
[[nodiscard]] bool WriteThrowawaySettings(const char* program, const std::string& dir,
                                          const std::string& cli, std::string& config);

// The pravoly-cli beside this program.
[[nodiscard]] std::string CliBesideProgram();

// Where large files are made by default: $TMPDIR, else /var/tmp (hundreds
// of megabytes belong on a disk, which /tmp may not be).
[[nodiscard]] std::string DefaultWorkFolder();

}  // namespace bench
