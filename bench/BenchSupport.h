#pragma once
// What the benchmark programs share: their exit statuses and option parser,
// how they start and time a child process (its wall time, its CPU time and
// its peak resident memory, from wait4's resource usage of that one child),
// the clips, settings and folders they make, and where they find
// pravoly-cli and put their files.

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Status.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// Every benchmark's exit statuses: its checks passed, it could not run or a
// check failed, bad usage.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A whole decimal number in [low, high] (at most nine digits) in value.
[[nodiscard]] bool ParseCount(const char* text, unsigned long low, unsigned long high,
                              unsigned long& value);

// An option that takes a whole number in [m_low, m_high].
struct CCountOption {
    const char* m_name;
    unsigned long* m_value;
    unsigned long m_low;
    unsigned long m_high;
};

// An option that takes any text.
struct CTextOption {
    const char* m_name;
    std::string* m_value;
};

enum class EParsed {
    Run,    // every option was taken
    Help,   // --help or -h: the caller prints its usage
    Usage,  // bad usage, said on standard error
};

// Parses "--name value" options of the two tables, and --help or -h. Bad
// usage is said on standard error as "<program>: ...": an unknown option or
// one without its value followed by usage, a number out of range with its
// range.
[[nodiscard]] EParsed ParseOptions(const char* program, const char* usage, int argc, char** argv,
                                   std::initializer_list<CCountOption> counts,
                                   std::initializer_list<CTextOption> texts);

// ParseOptions for a benchmark of pravoly-cli: the count options, and
// --workdir DIR and --cli PATH, whose defaults are DefaultWorkFolder() and
// CliBesideProgram(). Nothing when the benchmark is to run; else the status
// to exit with: kExitOk after printing usage on standard output for --help,
// kExitUsage after saying what is wrong.
[[nodiscard]] std::optional<int> ParseCliBenchOptions(const char* program, const char* usage,
                                                      int argc, char** argv,
                                                      std::initializer_list<CCountOption> counts,
                                                      std::string& workdir, std::string& cli);

// Whether cli can be run; says on standard error when not.
[[nodiscard]] bool HaveCli(const char* program, const std::string& cli);

// From now on SIGINT and SIGTERM only set Interrupted(), so a benchmark
// stops at its next step and still removes its folder (an interrupt reaches
// the child in the foreground too).
void CatchInterrupts();

// The signal that interrupted the benchmark, or 0.
[[nodiscard]] int Interrupted();

// Makes a folder of the benchmark's own, <workdir>/<program>-XXXXXX, in dir;
// says why on standard error when it cannot.
[[nodiscard]] bool MakeWorkFolder(const char* program, const std::string& workdir,
                                  std::string& dir);

// The contents of a file, empty when it cannot be read.
[[nodiscard]] std::string ReadWholeFile(const std::string& path);

// Everything but folders below root, as sorted relative paths.
[[nodiscard]] std::vector<std::string> ListFiles(const std::string& root);

// Replaces runDir with a fresh folder holding a copy of setDir as src, then
// writes everything to disk, so the run does not pay for the copy. Says why
// on standard error when it cannot.
[[nodiscard]] bool FreshSourceCopy(const char* program, const std::string& setDir,
                                   const std::string& runDir);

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

// The one way a benchmark starts a child: argv (argv[0] looked up in PATH,
// not empty) with standard input /dev/null, the variables of env
// ("NAME=value") over this process's environment, standard output to outFd
// when it is not -1 (a descriptor the child inherits), else to outPath
// (/dev/null when empty), standard error to errPath (both created
// owner-only, truncated). Its process id, or -1 with posix_spawnp's error
// number in failure.
[[nodiscard]] pid_t SpawnChild(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, int outFd,
                               const std::string& outPath, const std::string& errPath,
                               int& failure);

// Starts argv (argv[0] looked up in PATH) as RunTimed does, without waiting
// for it, its process id in pid, the variables of env over this process's
// environment; a failure says why.
[[nodiscard]] CStatus StartChild(const std::vector<std::string>& argv, const std::string& outPath,
                                 const std::string& errPath, pid_t& pid,
                                 const std::vector<std::string>& env = {});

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

// RunTimed, then ReportFailure under program's name.
[[nodiscard]] CTimedRun RunReported(const char* program, const std::vector<std::string>& argv,
                                    const std::string& outPath, const std::string& errPath,
                                    std::size_t maxLines = 0);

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
