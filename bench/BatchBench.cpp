// pravoly-batch-bench: how fast `pravoly-cli watch --once` works through a
// batch of WMVs with one worker and with one worker per processor.
//
//     pravoly-batch-bench [--small N] [--small-seconds S] [--large N] [--large-size MIB]
//                         [--jobs N] [--workdir DIR] [--cli PATH]
//
// It makes the batch with ffmpeg in a folder of its own (removed afterwards):
// many small files (a short clip of video and a tone, copied under many
// names, some in sub-folders) and a few large ones (a clip of noisy video,
// which encodes to large frames, repeated with stream copy to the size asked
// for, then copied). Each run gets a fresh copy of that batch as its source
// folder and throwaway secrets from `pravoly-cli keygen`, and is checked
// afterwards: exit status 0, every source moved to the done folder and its
// protected copy, and nothing else, in the output folder. Exit status: 0
// when both runs passed their checks, 1 when the benchmark could not run or
// a check failed, 2 on bad usage.

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr char kProgram[] = "pravoly-batch-bench";
constexpr double kMegabyte = 1e6;
constexpr double kMebibyte = 1024.0 * 1024.0;
constexpr unsigned long kMaxJobs = 64;  // what `watch --jobs` accepts

constexpr char kUsage[] =
    "usage: pravoly-batch-bench [--small N] [--small-seconds S] [--large N] [--large-size MIB]\n"
    "                           [--jobs N] [--workdir DIR] [--cli PATH]\n"
    "\n"
    "Makes a batch of WMVs with ffmpeg and times `pravoly-cli watch SRC OUT DONE --once\n"
    "--settle-ms 0` on it, first with --jobs 1, then on a fresh copy with --jobs N.\n"
    "\n"
    "  --small N          small files in the batch (default 200)\n"
    "  --small-seconds S  length of each small file in seconds (default 2)\n"
    "  --large N          large files in the batch (default 8)\n"
    "  --large-size MIB   size of each large file (default 50)\n"
    "  --jobs N           workers of the second run, 1 to 64 (default: one per processor)\n"
    "  --workdir DIR      where the batch is made (default $TMPDIR, else /var/tmp)\n"
    "  --cli PATH         the pravoly-cli to run (default: the one beside this program)\n"
    "\n"
    "Exit status: 0 both runs passed their checks, 1 could not run or a check failed,\n"
    "2 bad usage.\n";

struct CBatchOptions {
    unsigned long m_smallFiles = 200;
    unsigned long m_smallSeconds = 2;
    unsigned long m_largeFiles = 8;
    unsigned long m_largeMiB = 50;
    unsigned long m_jobs = 0;  // 0: one per processor
    std::string m_workdir;
    std::string m_cli;
};

// One file of the batch, below the batch folder.
struct CBatchFile {
    std::string m_relativePath;
    std::uintmax_t m_bytes = 0;
};

// Nothing when the benchmark is to run, else the status to exit with
// (ParseCliBenchOptions).
std::optional<int> ParseBatchOptions(int argc, char** argv, CBatchOptions& options) {
    if (const std::optional<int> status =
            ParseCliBenchOptions(kProgram, kUsage, argc, argv,
                                 {
                                     {"--small", &options.m_smallFiles, 0, 100000},
                                     {"--small-seconds", &options.m_smallSeconds, 1, 600},
                                     {"--large", &options.m_largeFiles, 0, 10000},
                                     {"--large-size", &options.m_largeMiB, 1, 1 << 20},
                                     {"--jobs", &options.m_jobs, 1, kMaxJobs},
                                 },
                                 options.m_workdir, options.m_cli)) {
        return status;
    }
    if (options.m_smallFiles + options.m_largeFiles == 0) {
        std::fprintf(stderr, "%s: the batch needs at least one file\n", kProgram);
        return kExitUsage;
    }
    if (options.m_jobs == 0) {
        const long processors = sysconf(_SC_NPROCESSORS_ONLN);
        options.m_jobs = std::clamp<unsigned long>(processors > 0 ? processors : 1, 1, kMaxJobs);
    }
    return std::nullopt;
}

// Runs ffmpeg with the given arguments after the common ones.
bool Ffmpeg(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunReported(kProgram, argv, "/dev/null", log, 20).m_ok;
}

// A small WMV of video and a tone, seconds long.
bool MakeSmallClip(const std::string& path, unsigned long seconds, const std::string& log) {
    return MakeSmallWmv(kProgram, path, seconds, log);
}

// Two seconds (or less) of noisy video, which encodes to large frames, and
// a tone.
bool MakeNoiseClip(const std::string& path, double seconds, const std::string& log) {
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f", seconds);
    return Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25,noise=alls=100:allf=t", "-f",
                   "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", duration, "-c:v",
                   "wmv2", "-qscale:v", "1", "-c:a", "wmav2", path},
                  log);
}

// A WMV of about sizeMiB: the noise clip repeated with stream copy, or a
// shorter one when the size asked for is below two seconds of it.
bool MakeLargeClip(const std::string& dir, const std::string& path, unsigned long sizeMiB,
                   const std::string& log) {
    const std::string clip = dir + "/noise.wmv";
    constexpr double kClipSeconds = 2;
    if (!MakeNoiseClip(clip, kClipSeconds, log)) {
        return false;
    }
    const double target = static_cast<double>(sizeMiB) * kMebibyte;
    const auto clipSize = static_cast<double>(fs::file_size(clip));
    bool ok = false;
    if (target < 0.9 * clipSize) {
        ok = MakeNoiseClip(path, std::max(0.04, kClipSeconds * target / clipSize), log);
    } else {
        const long loops = std::max(0L, std::lround(target / clipSize) - 1);
        ok = Ffmpeg({"-stream_loop", std::to_string(loops), "-i", clip, "-c", "copy", path}, log);
    }
    fs::remove(clip);
    return ok;
}

// Where the i-th small file goes: a quarter each at the top, in a/, in a/b/
// and in c/, every tenth named .asf.
std::string SmallFileName(unsigned long i) {
    static const char* const kFolders[] = {"", "a/", "a/b/", "c/"};
    char name[64];
    std::snprintf(name, sizeof name, "%sclip_%05lu.%s", kFolders[i % 4], i + 1,
                  i % 10 == 9 ? "asf" : "wmv");
    return name;
}

// Makes the batch in setDir; the files and their sizes in *pFiles.
bool MakeBatch(const std::string& dir, const std::string& setDir, const CBatchOptions& options,
               std::vector<CBatchFile>* pFiles) {
    const std::string log = dir + "/ffmpeg.log";
    std::error_code error;
    struct CClipCopies {
        std::string m_clip;
        std::vector<std::string> m_names;
    };
    CClipCopies small{dir + "/small.wmv", {}};
    CClipCopies large{dir + "/large.wmv", {}};
    for (unsigned long i = 0; i < options.m_smallFiles; ++i) {
        small.m_names.push_back(SmallFileName(i));
    }
    for (unsigned long i = 0; i < options.m_largeFiles; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "large/film_%03lu.wmv", i + 1);
        large.m_names.push_back(name);
    }
    if (!small.m_names.empty() && !MakeSmallClip(small.m_clip, options.m_smallSeconds, log)) {
        return false;
    }
    if (!large.m_names.empty() && !MakeLargeClip(dir, large.m_clip, options.m_largeMiB, log)) {
        return false;
    }
    for (const CClipCopies* copies : {&small, &large}) {
        for (const std::string& name : copies->m_names) {
            const fs::path target = fs::path(setDir) / name;
            fs::create_directories(target.parent_path(), error);
            if (error || !fs::copy_file(copies->m_clip, target, error) || Interrupted()) {
                std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, target.c_str(),
                             error.message().c_str());
                return false;
            }
            pFiles->push_back({name, fs::file_size(target)});
        }
        fs::remove(copies->m_clip, error);
    }
    fs::remove(log, error);
    return true;
}

// The checks after a run: the source folder holds no file any more; each
// batch file is in the done folder unchanged in size, and its protected copy
// (bigger by the protection's header) is in the output folder, which holds
// nothing else. Prints what is wrong.
bool CheckRun(const std::string& runDir, const std::vector<CBatchFile>& files) {
    std::vector<std::string> problems;
    for (const std::string& name : ListFiles(runDir + "/src")) {
        problems.push_back("left in the source folder: " + name);
    }
    std::error_code error;
    for (const CBatchFile& file : files) {
        const fs::path done = fs::path(runDir) / "done" / file.m_relativePath;
        const fs::path out = fs::path(runDir) / "out" / file.m_relativePath;
        if (!fs::is_regular_file(fs::symlink_status(done, error)) ||
            fs::file_size(done, error) != file.m_bytes) {
            problems.push_back("not in the done folder as it was: " + file.m_relativePath);
        }
        if (!fs::is_regular_file(fs::symlink_status(out, error)) ||
            fs::file_size(out, error) <= file.m_bytes) {
            problems.push_back("no protected copy in the output folder: " + file.m_relativePath);
        }
    }
    const std::size_t outputs = ListFiles(runDir + "/out").size();
    if (outputs != files.size()) {
        problems.push_back("the output folder holds " + std::to_string(outputs) + " files, not " +
                           std::to_string(files.size()));
    }
    for (std::size_t i = 0; i < problems.size() && i < 10; ++i) {
        std::fprintf(stderr, "%s: %s\n", kProgram, problems[i].c_str());
    }
    if (problems.size() > 10) {
        std::fprintf(stderr, "%s: ... and %zu more\n", kProgram, problems.size() - 10);
    }
    return problems.empty();
}

// One run: a fresh copy of the batch as its source folder, the watch with
// jobs workers, the checks. The copy is written to disk before the clock
// starts, so the run does not pay for it.
bool RunBatch(const std::string& dir, const std::string& setDir, const std::string& config,
              const CBatchOptions& options, unsigned long jobs,
              const std::vector<CBatchFile>& files, CTimedRun* pRun) {
    const std::string runDir = dir + "/run";
    if (!FreshSourceCopy(kProgram, setDir, runDir) || Interrupted()) {
        return false;
    }
    *pRun = RunReported(
        kProgram,
        {options.m_cli, "watch", runDir + "/src", runDir + "/out", runDir + "/done", "--config",
         config, "--once", "--settle-ms", "0", "--jobs", std::to_string(jobs)},
        dir + "/watch.log", dir + "/watch.err", 20);
    if (!pRun->m_ok || !CheckRun(runDir, files)) {
        if (!Interrupted()) {
            std::fprintf(stderr, "%s: the end of the watch log:\n", kProgram);
            PrintLogTail(dir + "/watch.log", 10);
        }
        return false;
    }
    std::error_code error;
    fs::remove_all(runDir, error);
    return true;
}

// Whether the file system of dir has bytes free.
bool HasRoom(const std::string& dir, double bytes) {
    struct statvfs space {};
    return statvfs(dir.c_str(), &space) != 0 ||
           static_cast<double>(space.f_bavail) * space.f_frsize >= bytes;
}

}  // namespace

int main(int argc, char** argv) {
    CBatchOptions options;
    if (const std::optional<int> status = ParseBatchOptions(argc, argv, options)) {
        return *status;
    }
    if (!HaveCli(kProgram, options.m_cli)) {
        return kExitFailed;
    }
    CatchInterrupts();
    std::string dir;
    if (!MakeWorkFolder(kProgram, options.m_workdir, dir)) {
        return kExitFailed;
    }
    int exitCode = kExitFailed;
    do {
        // The batch, one source copy and its protected copies at a time.
        const double expected = options.m_smallFiles * options.m_smallSeconds * 0.1 * kMebibyte +
                                options.m_largeFiles * options.m_largeMiB * kMebibyte;
        if (!HasRoom(dir, 3.2 * expected)) {
            std::fprintf(stderr, "%s: %s needs %.0f MiB free\n", kProgram,
                         options.m_workdir.c_str(), 3.2 * expected / kMebibyte);
            break;
        }
        const std::string setDir = dir + "/batch";
        std::vector<CBatchFile> files;
        const Clock::time_point madeAt = Clock::now();
        if (!MakeBatch(dir, setDir, options, &files)) {
            std::fprintf(stderr, "%s: could not make the batch\n", kProgram);
            break;
        }
        const double madeSeconds = SecondsSince(madeAt);
        std::string config;
        if (Interrupted() || !WriteThrowawaySettings(kProgram, dir, options.m_cli, config)) {
            break;
        }

        const unsigned long jobCounts[] = {1, options.m_jobs};
        CTimedRun runs[2];
        bool passed = true;
        for (int i = 0; i < 2 && passed; ++i) {
            passed = RunBatch(dir, setDir, config, options, jobCounts[i], files, &runs[i]) &&
                     !Interrupted();
            if (!passed && !Interrupted()) {
                std::fprintf(stderr, "%s: the run with --jobs %lu failed\n", kProgram,
                             jobCounts[i]);
            }
        }
        if (!passed) {
            break;
        }

        double bytes = 0;
        double smallBytes = 0;
        double largeBytes = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            bytes += static_cast<double>(files[i].m_bytes);
            (i < options.m_smallFiles ? smallBytes : largeBytes) +=
                static_cast<double>(files[i].m_bytes);
        }
        const double megabytes = bytes / kMegabyte;
        std::printf("Pravoly batch benchmark\n");
        std::printf(
            "batch:       %lu small files of %.2f MB (%lu s), %lu large of "
            "%.1f MB; %.1f MB in all, made by ffmpeg in %.1f s\n",
            options.m_smallFiles,
            options.m_smallFiles ? smallBytes / options.m_smallFiles / kMegabyte : 0.0,
            options.m_smallSeconds, options.m_largeFiles,
            options.m_largeFiles ? largeBytes / options.m_largeFiles / kMegabyte : 0.0, megabytes,
            madeSeconds);
        std::printf(
            "command:     pravoly-cli watch SRC OUT DONE --config conf.ini --once "
            "--settle-ms 0 --jobs N\n");
        std::printf(
            "checked:     exit status 0; every file moved to DONE, its protected copy "
            "in OUT\n");
        std::printf(
            "timing:      from start to exit, a fresh copy of the batch each run, written "
            "to disk first (warm page cache); protect flushes every output; "
            "MB = 10^6 bytes\n\n");
        std::printf("%-10s %7s %10s %9s %9s %9s %12s\n", "run", "files", "total MB", "seconds",
                    "files/s", "MB/s", "peak RSS");
        for (int i = 0; i < 2; ++i) {
            char label[32];
            std::snprintf(label, sizeof label, "jobs=%lu", jobCounts[i]);
            std::printf("%-10s %7zu %10.1f %9.3f %9.1f %9.1f %8.1f MiB\n", label, files.size(),
                        megabytes, runs[i].m_seconds, files.size() / runs[i].m_seconds,
                        megabytes / runs[i].m_seconds, runs[i].m_peakMiB);
        }
        std::printf("\nspeedup (jobs=%lu over jobs=1): %.2f x on %ld processors\n", options.m_jobs,
                    runs[0].m_seconds / runs[1].m_seconds, sysconf(_SC_NPROCESSORS_ONLN));
        exitCode = kExitOk;
    } while (false);

    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (Interrupted()) {
        std::fprintf(stderr, "%s: interrupted\n", kProgram);
        return 128 + Interrupted();
    }
    return exitCode;
}
