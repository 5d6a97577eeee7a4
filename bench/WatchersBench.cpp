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

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr char kProgram[] = "pravoly-watchers-bench";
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

// Runs instances watchers on a fresh copy of the batch; the seconds taken in
// *pSeconds. FALSE after saying what is wrong.
bool RunWatchers(const std::string& dir, const std::string& setDir, const std::string& config,
                 const COptions& options, int instances, const std::vector<std::string>& files,
                 double* pSeconds) {
    const std::string runDir = dir + "/run";
    if (!FreshSourceCopy(kProgram, setDir, runDir)) {
        return false;
    }
    const Clock::time_point start = Clock::now();
    std::vector<pid_t> children;
    for (int i = 0; i < instances; ++i) {
        const std::string log = runDir + "/watch" + std::to_string(i) + ".log";
        pid_t pid = -1;
        if (!StartChild({options.m_cli, "watch", runDir + "/src", runDir + "/out", runDir + "/done",
                         "--config", config, "--once", "--settle-ms", "0", "--jobs",
                         std::to_string(options.m_jobs)},
                        // Its log is read below in Chinese.
                        log, log + ".err", pid, {"LC_ALL=C.UTF-8", "LANGUAGE=zh_CN"})
                 .Ok()) {
            std::fprintf(stderr, "%s: cannot start %s\n", kProgram, options.m_cli.c_str());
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
        std::istringstream log(ReadWholeFile(runDir + "/watch" + std::to_string(i) + ".log"));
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
        std::fprintf(stderr, "%s: %d instance(s): %s\n", kProgram, instances, problem.c_str());
    }
    std::error_code error;
    fs::remove_all(runDir, error);
    return problems.empty();
}

}  // namespace

int main(int argc, char** argv) {
    COptions options;
    if (const std::optional<int> status =
            ParseCliBenchOptions(kProgram, kUsage, argc, argv,
                                 {
                                     {"--files", &options.m_files, 1, 100000},
                                     {"--seconds", &options.m_seconds, 1, 600},
                                     {"--jobs", &options.m_jobs, 1, 64},
                                 },
                                 options.m_workdir, options.m_cli)) {
        return *status;
    }
    std::string dir;
    if (!MakeWorkFolder(kProgram, options.m_workdir, dir)) {
        return kExitFailed;
    }
    const std::string setDir = dir + "/set";
    std::error_code error;
    fs::create_directories(setDir, error);
    int status = kExitFailed;
    std::string config;
    const std::string clip = dir + "/clip.wmv";
    if (MakeSmallWmv(kProgram, clip, options.m_seconds, dir + "/ffmpeg.err") &&
        WriteThrowawaySettings(kProgram, dir, options.m_cli, config)) {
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
        std::printf("%s: %lu files of %.2f MB, %lu worker(s) per instance\n", kProgram,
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
