/*
 * Starts child processes, times them and reports their failures, and around that parses options,
 * makes folders and builds the clips and settings a benchmark feeds to its children. The functions
 * that launch something meet in one chain: RunReported calls RunTimed, which goes through
 * StartChild to SpawnChild, and then hands the result and the error log to ReportFailure. The WMV
 * and settings makers are built on that chain, so an ffmpeg or keygen failure is printed in the
 * same form. Apart from the signal flag, functions share no variables; they pass results through
 * return values and reference parameters, and files through paths.
 */
#include "bench/BenchSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/text/Translate.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace bench {

namespace {

// Joins whole seconds and microseconds: tv_sec 2 with tv_usec 500000 gives 2.5.
double TimevalSeconds(const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1e6;
}

}  // namespace

// The clock is steady, so setting the system's time during a run does not change the result.
double SecondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Describes the child's three standard streams as file actions, which the child carries out in the
// order they were added, then builds null-terminated argument and environment arrays. argv must
// have at least one entry because args[0] is read without a check.
pid_t SpawnChild(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int outFd, const std::string& outPath, const std::string& errPath, int& failure) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                         outPath.empty() ? "/dev/null" : outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawnp wants pointers to writable characters, so the arguments are copied. argp points
    // into these strings, so args must stay unchanged until the spawn.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    argp.reserve(args.size() + 1);
    for (std::string& arg : args) {
        argp.push_back(arg.data());
    }
    argp.push_back(nullptr);
    // The variables of env, then those of this process that env does not set.
    std::vector<std::string> variables = env;
    // Only the entries of env are reserved for; the array grows as inherited ones follow. That
    // moves the pointers, not the strings they point to.
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    // Inherited entries are added as pointers into environ itself, so the environment must not
    // change before the spawn.
    for (char** at = environ; *at != nullptr; ++at) {
        const char* equals = std::strchr(*at, '=');
        const std::string name(*at, equals ? static_cast<std::size_t>(equals - *at) : 0);
        bool replaced = false;
        for (const std::string& variable : env) {
            // The '=' is part of the comparison so that a longer name does not count as a match:
            // for an inherited TMP, "TMPDIR=/x" is compared as "TMPD" against "TMP=", and TMP is
            // kept.
            replaced = replaced || variable.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!replaced) {
            envp.push_back(*at);
        }
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // The error number is the return value, not errno. With null attributes the child stays in
    // this process's group, which is how a terminal interrupt reaches it too.
    failure = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // After a failed spawn the content of pid is unspecified, so -1 is returned in its place.
    return failure == 0 ? pid : -1;
}

CStatus StartChild(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath, pid_t& pid, const std::vector<std::string>& env) {
    pid = -1;
    // SpawnChild reads the first argument unchecked, so an empty argv has to stop here.
    if (argv.empty()) {
        return Fail("no program named");
    }
    int failure = 0;
    pid = SpawnChild(argv, env, -1, outPath, errPath, failure);
    if (pid < 0) {
        return Fail(SystemErrorText(failure));
    }
    return {};
}

CTimedRun RunTimed(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath) {
    CTimedRun run;
    // Taken before the spawn, so creating the process is part of the measured time.
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    // On a failed start the result keeps its defaults (exit code -1, signal 0, not ok) and gains
    // only the reason.
    if (const CStatus started = StartChild(argv, outPath, errPath, pid); !started.Ok()) {
        run.m_startError = started.m_detail;
        return run;
    }
    run.m_started = true;
    int status = 0;
    struct rusage usage {};
    // A signal handled here can break off the wait; it is then repeated, so that the child is
    // still reaped and its usage filled in.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.m_seconds = SecondsSince(start);
    run.m_cpuSeconds = TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
    // The floating-point divisor keeps the fraction: 1536 KiB gives 1.5.
    run.m_peakMiB = usage.ru_maxrss / 1024.0;  // ru_maxrss is in KiB
    if (WIFEXITED(status)) {
        run.m_exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.m_termSignal = WTERMSIG(status);
    }
    // A child ended by a signal leaves m_exitCode at -1, so it does not count as ok.
    run.m_ok = run.m_exitCode == 0;
    return run;
}

void PrintLogTail(const std::string& path, std::size_t lines) {
    std::ifstream log(path);
    std::deque<std::string> tail;
    for (std::string line; std::getline(log, line);) {
        tail.push_back(line);
        if (lines != 0 && tail.size() > lines) {
            tail.pop_front();
        }
    }
    for (const std::string& text : tail) {
        std::fprintf(stderr, "  %s\n", text.c_str());
    }
}

// argv serves only to name the program, so a caller may pass a shortened one.
void ReportFailure(const char* program, const std::vector<std::string>& argv, const CTimedRun& run,
                   const std::string& errPath, std::size_t maxLines) {
    if (run.m_ok) {
        return;
    }
    const char* name = argv.empty() ? "?" : argv[0].c_str();
    // Has to come before the other cases: a run that did not start has signal 0 and exit code -1,
    // and would otherwise be reported as "exited with status -1".
    if (!run.m_started) {
        std::fprintf(stderr, "%s: cannot run %s: %s\n", program, name, run.m_startError.c_str());
        return;
    }
    if (run.m_termSignal != 0) {
        std::fprintf(stderr, "%s: %s ended by signal %d:\n", program, name, run.m_termSignal);
    } else {
        std::fprintf(stderr, "%s: %s exited with status %d:\n", program, name, run.m_exitCode);
    }
    PrintLogTail(errPath, maxLines);
}

CTimedRun RunReported(const char* program, const std::vector<std::string>& argv,
                      const std::string& outPath, const std::string& errPath,
                      std::size_t maxLines) {
    const CTimedRun run = RunTimed(argv, outPath, errPath);
    ReportFailure(program, argv, run, errPath, maxLines);
    return run;
}

bool ParseCount(const char* text, unsigned long low, unsigned long high, unsigned long& value) {
    // The empty text needs its own test, since its digit count and length are both 0 and would
    // match. Allowing digits only keeps out the signs and spaces strtoul accepts, and nine digits
    // (at most 999999999) fit even a 32-bit unsigned long.
    if (!*text || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 9) {
        return false;
    }
    // value is written before the range check, so it also changes when a number is refused for its
    // range.
    value = std::strtoul(text, nullptr, 10);
    return value >= low && value <= high;
}

// Works from left to right and stores each value at once, so options before a bad one have already
// taken effect, and a repeated option keeps its last value. --help ends the parsing where it
// stands.
EParsed ParseOptions(const char* program, const char* usage, int argc, char** argv,
                     std::initializer_list<CCountOption> counts,
                     std::initializer_list<CTextOption> texts) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            return EParsed::Help;
        }
        const auto count = std::find_if(counts.begin(), counts.end(),
                                        [&](const CCountOption& c) { return arg == c.m_name; });
        const auto text = std::find_if(texts.begin(), texts.end(),
                                       [&](const CTextOption& t) { return arg == t.m_name; });
        // The next argument is taken as the value whatever it looks like: "--workdir --help" sets
        // the folder to "--help". The ++i steps over it, so it is not parsed as an option.
        if (count != counts.end() && hasValue) {
            if (!ParseCount(argv[++i], count->m_low, count->m_high, *count->m_value)) {
                std::fprintf(stderr, "%s: %s needs a whole number from %lu to %lu\n", program,
                             count->m_name, count->m_low, count->m_high);
                return EParsed::Usage;
            }
        } else if (text != texts.end() && hasValue) {
            *text->m_value = argv[++i];
        } else {
            // A known name gets here only as the last argument: a trailing "--cli" is told it
            // needs a value, while an unknown name is told it is not an option.
            const bool known = count != counts.end() || text != texts.end();
            std::fprintf(stderr, "%s: %s %s\n%s", program, arg.c_str(),
                         known ? "needs a value" : "is not an option", usage);
            return EParsed::Usage;
        }
    }
    return EParsed::Run;
}

std::optional<int> ParseCliBenchOptions(const char* program, const char* usage, int argc,
                                        char** argv, std::initializer_list<CCountOption> counts,
                                        std::string& workdir, std::string& cli) {
    switch (ParseOptions(program, usage, argc, argv, counts,
                         {{"--workdir", &workdir}, {"--cli", &cli}})) {
        case EParsed::Help:
            std::fputs(usage, stdout);
            return kExitOk;
        case EParsed::Usage:
            return kExitUsage;
        case EParsed::Run:
            break;
    }
    // Defaults are filled in after parsing and only into empty strings, so a value the caller set
    // beforehand survives, and an empty value on the command line selects the default.
    if (cli.empty()) {
        cli = CliBesideProgram();
    }
    if (workdir.empty()) {
        workdir = DefaultWorkFolder();
    }
    return std::nullopt;
}

bool HaveCli(const char* program, const std::string& cli) {
    // Tests cli as a path, without a search through PATH.
    if (access(cli.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "%s: no pravoly-cli at %s (give one with --cli)\n", program,
                     cli.c_str());
        return false;
    }
    return true;
}

namespace {

// A volatile sig_atomic_t is what a signal handler may portably write. A later signal replaces the
// number of an earlier one, and nothing sets it back to 0.
volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int signal) {
    g_interrupted = signal;
}

}  // namespace

// Affects this process only: a program it starts afterwards gets the default action for both
// signals, since exec resets caught ones.
void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // Lets calls such as wait4 resume after the handler, so an interrupt does not cut short the
    // wait for a child.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int Interrupted() {
    return g_interrupted;
}

// mkdtemp replaces the X's inside dir itself, so the string ends up holding the real name. It
// creates only the last folder, so workdir must exist. dir is overwritten on failure as well.
bool MakeWorkFolder(const char* program, const std::string& workdir, std::string& dir) {
    dir = workdir + "/" + program + "-XXXXXX";
    if (!mkdtemp(dir.data())) {
        std::fprintf(stderr, "%s: cannot make a folder in %s: %s\n", program, workdir.c_str(),
                     SystemErrorText(errno).c_str());
        return false;
    }
    return true;
}

// An empty file and an unreadable one give the same result, so a caller that must tell them apart
// has to check by other means.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Directory order is unspecified, so the sort is what makes two listings comparable. With root
// /w/run, the file /w/run/src/a.wmv is listed as src/a.wmv. A root that cannot be opened gives an
// empty list.
std::vector<std::string> ListFiles(const std::string& root) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_directory(error)) {
            names.push_back(std::filesystem::relative(it->path(), root, error).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool FreshSourceCopy(const char* program, const std::string& setDir, const std::string& runDir) {
    std::error_code error;
    // The old folder goes first, because the copy below has no overwrite option and treats an
    // existing file as an error. Removing a folder that does not exist is no error.
    std::filesystem::remove_all(runDir, error);
    std::filesystem::create_directories(runDir, error);
    // src does not exist yet, so it becomes the copy of setDir itself: setDir/a.wmv ends up as
    // runDir/src/a.wmv. The copy needs runDir, so a failure to create that folder surfaces here.
    std::filesystem::copy(setDir, runDir + "/src", std::filesystem::copy_options::recursive, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot copy the batch: %s\n", program, error.message().c_str());
        return false;
    }
    // Covers the whole system's pending writes, not just the copy, so other work on the machine
    // can lengthen this step.
    sync();
    return true;
}

// Follows the link to the running executable, so neither the current folder nor argv[0] matters:
// /opt/b/bench gives /opt/b/pravoly-cli. If the link cannot be read, the result is ./pravoly-cli.
// Whether the file exists is left to HaveCli.
std::string CliBesideProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::string(".") : self.parent_path().string()) + "/pravoly-cli";
}

std::string DefaultWorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise paths built on it would start at the root folder.
    return tmp && *tmp ? tmp : "/var/tmp";
}

// Encodes two seconds once and reaches the size by repeating them without encoding again, which is
// far cheaper than encoding the full length. The size is met only to the nearest whole clip.
bool MakeLargeWmv(const char* program, const std::string& dir, std::uint64_t sizeMiB,
                  const std::string& path) {
    const std::string clip = dir + "/clip.wmv";
    const std::string log = dir + "/ffmpeg.log";
    CTimedRun run = RunTimed({"ffmpeg",    "-hide_banner",
                              "-nostdin",  "-v",
                              "error",     "-y",
                              "-f",        "lavfi",
                              "-i",        "testsrc2=size=640x360:rate=25,noise=alls=100:allf=t",
                              "-f",        "lavfi",
                              "-i",        "sine=frequency=440:sample_rate=44100",
                              "-t",        "2",
                              "-c:v",      "wmv2",
                              "-qscale:v", "1",
                              "-c:a",      "wmav2",
                              clip},
                             {}, log);
    // Must come before the second run, which truncates the same log.
    ReportFailure(program, {"ffmpeg"}, run, log);
    if (!run.m_ok) {
        return false;
    }
    const double clipSize = static_cast<double>(std::filesystem::file_size(clip));
    const long loops =
        std::max(0L, std::lround(static_cast<double>(sizeMiB) * 1048576.0 / clipSize) - 1);
    run = RunTimed({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-stream_loop",
                    std::to_string(loops), "-i", clip, "-c", "copy", path},
                   {}, log);
    // Reads the log, so it has to precede the removal below.
    ReportFailure(program, {"ffmpeg", "-stream_loop"}, run, log);
    std::filesystem::remove(clip);
    std::filesystem::remove(log);
    return run.m_ok;
}

bool MakeSmallWmv(const char* program, const std::string& path, unsigned long seconds,
                  const std::string& log) {
    // Both lavfi sources are endless; -t after the inputs limits the output and so makes ffmpeg
    // finish.
    const std::vector<std::string> argv = {"ffmpeg",   "-hide_banner",
                                           "-nostdin", "-v",
                                           "error",    "-y",
                                           "-f",       "lavfi",
                                           "-i",       "testsrc2=size=320x240:rate=25",
                                           "-f",       "lavfi",
                                           "-i",       "sine=frequency=440:sample_rate=44100",
                                           "-t",       std::to_string(seconds),
                                           "-c:v",     "wmv2",
                                           "-c:a",     "wmav2",
                                           path};
    return RunReported(program, argv, {}, log, 20).m_ok;
}

// Collects the output of keygen in a file, appends it unchanged below the [CONFIG] lines in
// memory, and writes the whole text as conf.ini.
bool WriteThrowawaySettings(const char* program, const std::string& dir, const std::string& cli,
                            std::string& config) {
    const std::string secrets = dir + "/secrets";
    const std::string log = dir + "/keygen.log";
    const std::vector<std::string> argv = {cli, "keygen"};
    if (!RunReported(program, argv, secrets, log, 20).m_ok) {
        return false;
    }
    std::string text = "[CONFIG]\nLicenseUrl=http://license.example.com/drm/drm.aspx\n";
    {
        std::ifstream in(secrets);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code error;
    // The secrets are in text by now, so the intermediate file can go, before conf.ini is written.
    std::filesystem::remove(secrets, error);
    std::filesystem::remove(log, error);
    config = dir + "/conf.ini";
    // The mode applies only when the file is created; an existing conf.ini keeps its permissions.
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A partial write counts as failure, and a failed open skips the write.
    const bool ok =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        close(fd);
    }
    // Overwrites the characters with zeros at the same length; it has to follow the write, which
    // still needs them.
    text.assign(text.size(), '\0');
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, config.c_str());
    }
    return ok;
}

}  // namespace bench
