// pravoly-scale-bench: how much faster a list of WMVs is protected when the
// work is spread, one protection per job, by an engine that runs several at
// once: GNU parallel with 1 and with N local slots.
//
//     pravoly-scale-bench [--files N] [--seconds S] [--slots N] [--workdir DIR] [--cli PATH]
//
// It makes the files with ffmpeg in a folder of its own (removed
// afterwards): one clip copied under N names, half of them in a
// sub-folder, and the list of their paths. Each way of running gets a fresh
// output folder and is checked afterwards: exit status 0 and, for every
// file, its protected copy in the output folder, which holds nothing else.
// The ways are rows of one table (kRunners below), each in a group whose
// first row the others' speedups are over; a new way of spreading the work
// is a new row. Exit status: 0 when every row passed its checks, 1 when
// the benchmark could not run or a check failed, 2 on bad usage.

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr char kProgram[] = "pravoly-scale-bench";
constexpr double kMegabyte = 1e6;

constexpr char kUsage[] =
    "usage: pravoly-scale-bench [--files N] [--seconds S] [--slots N] [--workdir DIR] [--cli "
    "PATH]\n"
    "\n"
    "Makes a list of WMVs with ffmpeg and times protecting all of them, one\n"
    "`pravoly-cli protect FILE --id-from-name --skip-verified` per job, by GNU\n"
    "parallel with 1 local slot and with N.\n"
    "\n"
    "  --files N      files in the list (default 240)\n"
    "  --seconds S    length of each file in seconds (default 8)\n"
    "  --slots N      slots of the second parallel run, 2 to 256 (default 4)\n"
    "  --workdir DIR  where the files are made (default $TMPDIR, else /var/tmp)\n"
    "  --cli PATH     the pravoly-cli to run (default: the one beside this program)\n"
    "\n"
    "Exit status: 0 every run passed its checks, 1 could not run or a check failed,\n"
    "2 bad usage.\n";

struct CScaleOptions {
    unsigned long m_files = 240;
    unsigned long m_seconds = 8;
    unsigned long m_slots = 4;
    std::string m_workdir;
    std::string m_cli;
};

// What every way of running shares: the files, their list and the settings.
struct CScaleContext {
    const CScaleOptions* m_options = nullptr;
    std::string m_dir;                 // the benchmark's own folder
    std::string m_list;                // list.txt: the files' paths relative to m_dir
    std::string m_config;              // conf.ini with throwaway secrets
    std::vector<std::string> m_files;  // as the list names them
    std::vector<std::uintmax_t> m_sizes;
};

// One run of one way: the output folder it filled and how long it took.
struct CScaleResult {
    bool m_ok = false;
    double m_seconds = 0;
    std::string m_outputFolder;
};

// One way of spreading the work: a row of the table. Its run starts from a
// context whose output folders are all gone, writes every copy into one
// output folder and times itself.
struct CScaleRunner {
    std::string m_group;  // rows of a group are compared with its first row
    std::string m_label;
    std::function<CScaleResult(const CScaleContext&)> m_run;
};

// GNU parallel running one protect per line of the list with slots local
// jobs at once, as docs/scale-out.md runs it over ssh hosts.
CScaleResult RunParallel(const CScaleContext& context, unsigned long slots) {
    CScaleResult result;
    result.m_outputFolder = context.m_dir + "/out-parallel-" + std::to_string(slots);
    std::error_code error;
    fs::create_directory(result.m_outputFolder, error);
    const std::vector<std::string> argv = {
        "parallel",
        "-j",
        std::to_string(slots),
        "--joblog",
        context.m_dir + "/jobs-" + std::to_string(slots) + ".log",
        "--workdir",
        context.m_dir,
        context.m_options->m_cli,
        "protect",
        "{}",
        "--id-from-name",
        "--skip-verified",
        "--out",
        result.m_outputFolder,
        "--config",
        context.m_config,
        "::::",
        context.m_list};
    const std::string log = context.m_dir + "/parallel.err";
    const CTimedRun run = RunReported(kProgram, argv, {}, log, 20);
    result.m_ok = run.m_ok;
    result.m_seconds = run.m_seconds;
    return result;
}

// The rows, in the order they run.
std::vector<CScaleRunner> Runners(const CScaleOptions& options) {
    return {
        {"GNU parallel", "parallel -j 1",
         [](const CScaleContext& context) { return RunParallel(context, 1); }},
        {"GNU parallel", "parallel -j " + std::to_string(options.m_slots),
         [slots = options.m_slots](const CScaleContext& context) {
             return RunParallel(context, slots);
         }},
    };
}

// Makes the files and their list in context.m_dir.
bool MakeFiles(CScaleContext& context) {
    const CScaleOptions& options = *context.m_options;
    const std::string clip = context.m_dir + "/clip.wmv";
    if (!MakeSmallWmv(kProgram, clip, options.m_seconds, context.m_dir + "/ffmpeg.log")) {
        return false;
    }
    std::error_code error;
    fs::create_directories(context.m_dir + "/src/a", error);
    context.m_list = context.m_dir + "/list.txt";
    std::ofstream list(context.m_list);
    for (unsigned long i = 0; i < options.m_files && !Interrupted(); ++i) {
        const std::string name =
            std::string(i % 2 ? "src/a/film_" : "src/film_") + std::to_string(i + 1) + ".wmv";
        if (!fs::copy_file(clip, context.m_dir + "/" + name, error)) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, name.c_str(),
                         error.message().c_str());
            return false;
        }
        context.m_files.push_back(name);
        context.m_sizes.push_back(fs::file_size(clip));
        list << name << "\n";
    }
    fs::remove(clip, error);
    list.close();
    return list && !Interrupted();
}

// Every file's copy, bigger than its source, in the output folder, and
// nothing else there. Prints what is wrong.
bool CheckOutputs(const CScaleContext& context, const std::string& folder) {
    std::size_t problems = 0;
    std::error_code error;
    for (std::size_t i = 0; i < context.m_files.size(); ++i) {
        const fs::path source(context.m_files[i]);
        const fs::path copy = fs::path(folder) / (source.stem().string() + "_drm.wmv");
        if (!fs::is_regular_file(fs::symlink_status(copy, error)) ||
            fs::file_size(copy, error) <= context.m_sizes[i]) {
            if (++problems <= 10) {
                std::fprintf(stderr, "%s: no protected copy of %s\n", kProgram,
                             context.m_files[i].c_str());
            }
        }
    }
    const auto entries =
        std::distance(fs::directory_iterator(folder, error), fs::directory_iterator());
    if (static_cast<std::size_t>(entries) != context.m_files.size()) {
        std::fprintf(stderr, "%s: %s holds %ld entries, not %zu\n", kProgram, folder.c_str(),
                     static_cast<long>(entries), context.m_files.size());
        ++problems;
    }
    return problems == 0;
}

bool HaveParallel() {
    return std::system("parallel --version >/dev/null 2>&1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    CScaleOptions options;
    if (const std::optional<int> status =
            ParseCliBenchOptions(kProgram, kUsage, argc, argv,
                                 {
                                     {"--files", &options.m_files, 1, 100000},
                                     {"--seconds", &options.m_seconds, 1, 600},
                                     {"--slots", &options.m_slots, 2, 256},
                                 },
                                 options.m_workdir, options.m_cli)) {
        return *status;
    }
    if (!HaveCli(kProgram, options.m_cli)) {
        return kExitFailed;
    }
    if (!HaveParallel()) {
        std::fprintf(stderr, "%s: GNU parallel is not installed (scripts/setup.sh installs it)\n",
                     kProgram);
        return kExitFailed;
    }
    CatchInterrupts();

    CScaleContext context;
    context.m_options = &options;
    if (!MakeWorkFolder(kProgram, options.m_workdir, context.m_dir)) {
        return kExitFailed;
    }
    int exitCode = kExitFailed;
    do {
        const Clock::time_point madeAt = Clock::now();
        if (!MakeFiles(context) ||
            !WriteThrowawaySettings(kProgram, context.m_dir, options.m_cli, context.m_config)) {
            break;
        }
        const double madeSeconds = SecondsSince(madeAt);
        double bytes = 0;
        for (const std::uintmax_t size : context.m_sizes) {
            bytes += static_cast<double>(size);
        }

        const std::vector<CScaleRunner> runners = Runners(options);
        std::vector<CScaleResult> results;
        bool passed = true;
        for (const CScaleRunner& runner : runners) {
            // Each run reads the sources from the page cache, as the others do.
            sync();
            CScaleResult result = runner.m_run(context);
            passed = result.m_ok && CheckOutputs(context, result.m_outputFolder) && !Interrupted();
            std::error_code error;
            fs::remove_all(result.m_outputFolder, error);
            if (!passed) {
                if (!Interrupted()) {
                    std::fprintf(stderr, "%s: the run '%s' failed\n", kProgram,
                                 runner.m_label.c_str());
                }
                break;
            }
            results.push_back(result);
        }
        if (!passed) {
            break;
        }

        std::printf("Pravoly scale-out benchmark\n");
        std::printf(
            "list:     %zu files of %.2f MB (%lu s each), %.1f MB in all, made by ffmpeg "
            "in %.1f s\n",
            context.m_files.size(), bytes / context.m_files.size() / kMegabyte, options.m_seconds,
            bytes / kMegabyte, madeSeconds);
        std::printf(
            "job:      pravoly-cli protect FILE --id-from-name --skip-verified --out OUT "
            "--config conf.ini\n");
        std::printf("checked:  exit status 0; every file's protected copy in OUT, nothing else\n");
        std::printf(
            "timing:   from start to exit, a fresh OUT each run, the sources in the page "
            "cache; protect flushes every output; MB = 10^6 bytes\n\n");
        std::printf("%-14s %-18s %9s %9s %9s %9s\n", "group", "run", "seconds", "files/s", "MB/s",
                    "speedup");
        const CScaleResult* first = nullptr;
        for (std::size_t i = 0; i < runners.size(); ++i) {
            if (i == 0 || runners[i].m_group != runners[i - 1].m_group) {
                first = &results[i];
            }
            std::printf("%-14s %-18s %9.3f %9.1f %9.1f %8.2fx\n", runners[i].m_group.c_str(),
                        runners[i].m_label.c_str(), results[i].m_seconds,
                        context.m_files.size() / results[i].m_seconds,
                        bytes / kMegabyte / results[i].m_seconds,
                        first->m_seconds / results[i].m_seconds);
        }
        std::printf("\non %ld processors\n", sysconf(_SC_NPROCESSORS_ONLN));
        exitCode = kExitOk;
    } while (false);

    std::error_code ignored;
    fs::remove_all(context.m_dir, ignored);
    if (Interrupted()) {
        std::fprintf(stderr, "%s: interrupted\n", kProgram);
        return 128 + Interrupted();
    }
    return exitCode;
}
