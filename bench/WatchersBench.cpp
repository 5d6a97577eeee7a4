// pravoly-watchers-bench: the speedup of several `pravoly-cli watch`
// instances sharing one source folder, as several machines on one network
// share would, here on one machine: 1, 2 and 4 instances, each with the same
// number of workers, work through one batch of WMVs.
//
//     pravoly-watchers-bench [--files N] [--seconds S] [--jobs J] [--workdir DIR] [--cli PATH]
//
// The batch is one small clip made by ffmpeg, copied under N names (some in
// sub-folders). Each run gets a fresh copy of it as its source folder; all
// its instances start at once with `--once --settle-ms 0 --jobs J` and the
// run ends when the last has exited. Each run is checked afterwards: every
// instance exited 0, the source folder holds nothing (no claim folder
// either), each file is in the done folder and has its protected copy in
// the output folder under its own name, and the logs together report each
// copy completed exactly once. Exit status: 0 when every run passed its
// checks, 1 when the benchmark could not run or a check failed, 2 on bad
// usage.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kInstanceCounts[] = {1, 2, 4};

constexpr char kUsage[] =
    "usage: pravoly-watchers-bench [--files N] [--seconds S] [--jobs J] [--workdir DIR]\n"
    "                              [--cli PATH]\n"
    "\n"
    "Makes a batch of WMVs with ffmpeg and times 1, 2 and 4 instances of\n"
    "`pravoly-cli watch SRC OUT DONE --once --settle-ms 0 --jobs J` sharing one SRC.\n"
    "\n"
    "  --files N      files in the batch (default 200)\n"
    "  --seconds S    length of each file in seconds (default 2)\n"
    "  --jobs J       workers of each instance, 1 to 64 (default 1)\n"
    "  --workdir DIR  where the batch is made (default $TMPDIR, else /var/tmp)\n"
    "  --cli PATH     the pravoly-cli to run (default: the one beside this program)\n";

struct COptions {
    unsigned long m_files = 200;
    unsigned long m_seconds = 2;
    unsigned long m_jobs = 1;
    std::string m_workdir;
    std::string m_cli;
};

bool ParseCount(const char* text, unsigned long low, unsigned long high, unsigned long& value) {
    if (!*text || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 9) {
        return false;
    }
    value = std::strtoul(text, nullptr, 10);
    return value >= low && value <= high;
}

// FALSE after a message on standard error for bad usage; *pHelp for --help.
bool ParseOptions(int argc, char** argv, COptions& options, bool* pHelp) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            *pHelp = true;
            return true;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "pravoly-watchers-bench: %s needs a value\n%s", arg.c_str(),
                         kUsage);
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--files") {
            ok = ParseCount(value, 1, 100000, options.m_files);
        } else if (arg == "--seconds") {
            ok = ParseCount(value, 1, 600, options.m_seconds);
        } else if (arg == "--jobs") {
            ok = ParseCount(value, 1, 64, options.m_jobs);
        } else if (arg == "--workdir") {
            options.m_workdir = value;
        } else if (arg == "--cli") {
            options.m_cli = value;
        } else {
            std::fprintf(stderr, "pravoly-watchers-bench: %s is not an option\n%s", arg.c_str(),
                         kUsage);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "pravoly-watchers-bench: %s needs a whole number in range\n",
                         arg.c_str());
            return false;
        }
    }
    if (options.m_cli.empty()) {
        options.m_cli = CliBesideProgram();
    }
    if (options.m_workdir.empty()) {
        options.m_workdir = DefaultWorkFolder();
    }
    return true;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes dir/conf.ini (owner-only) with throwaway secrets from keygen.
bool WriteSettings(const std::string& dir, const std::string& cli, std::string* pConfig) {
    const std::string secrets = dir + "/secrets";
    const CTimedRun keygen = RunTimed({cli, "keygen"}, secrets, dir + "/keygen.err");
    ReportFailure("pravoly-watchers-bench", {cli, "keygen"}, keygen, dir + "/keygen.err");
    if (!keygen.m_ok) {
        return false;
    }
    std::string text =
        "[CONFIG]\nLicenseUrl=http://license.example.com/drm/drm.aspx\n" + ReadText(secrets);
    std::error_code error;
    fs::remove(secrets, error);
    *pConfig = dir + "/conf.ini";
    const int fd = open(pConfig->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        close(fd);
    }
    text.assign(text.size(), '\0');
    return ok;
}

// Starts argv with standard output to outPath; its process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, (outPath + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::vector<std::string> ListFiles(const std::string& root) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_directory(error)) {
            names.push_back(fs::relative(it->path(), root, error).string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs instances watchers on a fresh copy of the batch; the seconds taken in
// *pSeconds. FALSE after saying what is wrong.
bool RunWatchers(const std::string& dir, const std::string& setDir, const std::string& config,
                 const COptions& options, int instances, const std::vector<std::string>& files,
                 double* pSeconds) {
    const std::string runDir = dir + "/run";
    std::error_code error;
    fs::remove_all(runDir, error);
    fs::create_directories(runDir, error);
    fs::copy(setDir, runDir + "/src", fs::copy_options::recursive, error);
    if (error) {
        std::fprintf(stderr, "pravoly-watchers-bench: cannot copy the batch: %s\n",
                     error.message().c_str());
        return false;
    }
    sync();
    const Clock::time_point start = Clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < instances; ++i) {
        const pid_t pid = Spawn(
            {options.m_cli, "watch", runDir + "/src", runDir + "/out", runDir + "/done", "--config",
             config, "--once", "--settle-ms", "0", "--jobs", std::to_string(options.m_jobs)},
            runDir + "/watch" + std::to_string(i) + ".log");
        if (pid < 0) {
            std::fprintf(stderr, "pravoly-watchers-bench: cannot start %s\n",
                         options.m_cli.c_str());
            return false;
        }
        children.push_back(pid);
    }
    bool ok = true;
    for (const pid_t pid : children) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    *pSeconds = SecondsSince(start);

    std::vector<std::string> problems;
    if (!ok) {
        problems.push_back("an instance did not exit with status 0");
    }
    if (fs::exists(runDir + "/src/.pravoly-claims")) {
        problems.push_back("a claim folder was left in the source folder");
    }
    for (const std::string& name : ListFiles(runDir + "/src")) {
        problems.push_back("left in the source folder: " + name);
    }
    if (ListFiles(runDir + "/out") != files) {
        problems.push_back("the output folder does not hold exactly the batch's names");
    }
    if (ListFiles(runDir + "/done") != files) {
        problems.push_back("the done folder does not hold exactly the batch's names");
    }
    std::map<std::string, int> completed;
    for (int i = 0; i < instances; ++i) {
        std::istringstream log(ReadText(runDir + "/watch" + std::to_string(i) + ".log"));
        for (std::string line; std::getline(log, line);) {
            const std::size_t arrow = line.find(" → " + runDir + "/out/");
            if (line.find(" 加密完成：") != std::string::npos && arrow != std::string::npos) {
                ++completed[line.substr(arrow)];
            }
        }
    }
    const bool once = completed.size() == files.size() &&
                      std::all_of(completed.begin(), completed.end(),
                                  [](const auto& item) { return item.second == 1; });
    if (!once) {
        problems.push_back("the logs do not report each copy completed exactly once");
    }
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "pravoly-watchers-bench: %d instance(s): %s\n", instances,
                     problem.c_str());
    }
    fs::remove_all(runDir, error);
    return problems.empty();
}

}  // namespace

int main(int argc, char** argv) {
    COptions options;
    bool help = false;
    if (!ParseOptions(argc, argv, options, &help)) {
        return kExitUsage;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/pravoly-watchers-bench-XXXXXX",
                  options.m_workdir.c_str());
    if (mkdtemp(pattern) == nullptr) {
        std::fprintf(stderr, "pravoly-watchers-bench: cannot make a folder in %s\n",
                     options.m_workdir.c_str());
        return kExitFailed;
    }
    const std::string dir = pattern;
    const std::string setDir = dir + "/set";
    std::error_code error;
    fs::create_directories(setDir, error);
    int status = kExitFailed;
    std::string config;
    const std::string clip = dir + "/clip.wmv";
    const std::vector<std::string> ffmpeg = {"ffmpeg",   "-hide_banner",
                                             "-nostdin", "-v",
                                             "error",    "-y",
                                             "-f",       "lavfi",
                                             "-i",       "testsrc2=size=320x240:rate=25",
                                             "-f",       "lavfi",
                                             "-i",       "sine=frequency=440:sample_rate=44100",
                                             "-t",       std::to_string(options.m_seconds),
                                             "-c:v",     "wmv2",
                                             "-c:a",     "wmav2",
                                             clip};
    const CTimedRun made = RunTimed(ffmpeg, "/dev/null", dir + "/ffmpeg.err");
    ReportFailure("pravoly-watchers-bench", ffmpeg, made, dir + "/ffmpeg.err", 20);
    if (made.m_ok && WriteSettings(dir, options.m_cli, &config)) {
        std::vector<std::string> files;
        static const char* const kFolders[] = {"", "a/", "a/b/", "c/"};
        for (unsigned long i = 0; i < options.m_files; ++i) {
            const std::string name =
                std::string(kFolders[i % 4]) + "clip_" + std::to_string(i + 1) + ".wmv";
            fs::create_directories(fs::path(setDir + "/" + name).parent_path(), error);
            fs::copy_file(clip, setDir + "/" + name, error);
            files.push_back(name);
        }
        std::sort(files.begin(), files.end());
        std::printf("pravoly-watchers-bench: %lu files of %.2f MB, %lu worker(s) per instance\n",
                    options.m_files, static_cast<double>(fs::file_size(clip, error)) / 1e6,
                    options.m_jobs);
        std::printf("%-10s %10s %10s %10s\n", "instances", "seconds", "files/s", "speedup");
        status = kExitOk;
        double single = 0;
        for (const int instances : kInstanceCounts) {
            double seconds = 0;
            if (!RunWatchers(dir, setDir, config, options, instances, files, &seconds)) {
                status = kExitFailed;
                continue;
            }
            if (instances == 1) {
                single = seconds;
            }
            std::printf("%-10d %10.2f %10.1f %9.2fx\n", instances, seconds,
                        static_cast<double>(files.size()) / seconds,
                        single > 0 ? single / seconds : 0.0);
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir, error);
    return status;
}
