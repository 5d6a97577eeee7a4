// pravoly-bench: how long `pravoly-cli protect` takes to write a protected
// copy of a large WMV, set beside `cp` and beside ffmpeg's remux of the same
// file (`ffmpeg -i IN -c copy -f asf OUT`), and how much memory the
// protection takes at its peak.
//
//     pravoly-bench [--input FILE] [--size MIB] [--rounds N] [--workdir DIR] [--cli PATH]
//                   [--warm] [--keep]
//
// Without --input it makes a WMV of about --size MiB (default 600) with
// ffmpeg: a short clip of noise (which encodes to large frames) with audio,
// repeated without re-encoding. Each tool reads the input and writes a copy
// beside it, and every timing runs from the tool's start until its copy is on
// disk: the tool's own run, then an fsync of what it wrote (what `sync` would
// do for that file; the protection flushes itself, so its fsync finds
// nothing left). The tools run in turn, --rounds times (default 7), the
// order rotating from round to round, so a disk that is busier for a while
// slows all three alike; the ratios are taken within each round and their
// median is reported. As root the page cache is dropped before each run
// (cold reads); otherwise, or with --warm, every tool first runs once
// unmeasured and the measured runs read a warm cache. The output says which.
// Exit status: 0 when both targets are met, 3 when one is not, 1 when the
// benchmark could not run, 2 on bad usage.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/text/Translate.h"

namespace fs = std::filesystem;

namespace {

using namespace bench;

constexpr double kMegabyte = 1e6;
constexpr double kMebibyte = 1024.0 * 1024.0;
// The targets the protection is held to: its time at most this many times
// that of cp + sync, and its peak resident memory.
constexpr double kTargetRatioToCp = 1.1;
constexpr double kTargetPeakMiB = 32;

struct CBenchOptions {
    std::string m_input;
    std::uint64_t m_sizeMiB = 600;
    int m_rounds = 7;
    std::string m_workdir;
    std::string m_cli;
    bool m_keep = false;
    bool m_warm = false;  // measure warm runs even where the cache could be dropped
};

// Runs argv and waits for it, saying on standard error why when it fails
// (with all it printed there).
CTimedRun Run(const std::vector<std::string>& argv, const std::string& outPath,
              const std::string& errPath) {
    return RunReported("pravoly-bench", argv, outPath, errPath);
}

// Flushes a written file to disk; its time counts towards the run.
bool Flush(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Drops clean pages from the page cache (root only); false when it cannot.
bool DropPageCache() {
    sync();
    std::FILE* control = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!control) {
        return false;
    }
    const bool ok = std::fputs("3\n", control) >= 0;
    return std::fclose(control) == 0 && ok;
}

bool ParseOptions(int argc, char** argv, CBenchOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--input" && hasValue) {
            options.m_input = argv[++i];
        } else if (arg == "--size" && hasValue) {
            options.m_sizeMiB = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--rounds" && hasValue) {
            options.m_rounds = std::atoi(argv[++i]);
        } else if (arg == "--workdir" && hasValue) {
            options.m_workdir = argv[++i];
        } else if (arg == "--cli" && hasValue) {
            options.m_cli = argv[++i];
        } else if (arg == "--keep") {
            options.m_keep = true;
        } else if (arg == "--warm") {
            options.m_warm = true;
        } else {
            std::fprintf(stderr,
                         "usage: pravoly-bench [--input FILE] [--size MIB] [--rounds N] "
                         "[--workdir DIR] [--cli PATH] [--warm] [--keep]\n");
            return false;
        }
    }
    if (options.m_sizeMiB == 0) {
        options.m_sizeMiB = 1;
    }
    options.m_rounds = std::clamp(options.m_rounds, 1, 100);
    if (options.m_cli.empty()) {
        options.m_cli = CliBesideProgram();
    }
    if (options.m_workdir.empty()) {
        options.m_workdir = DefaultWorkFolder();
    }
    return true;
}

// Makes a WMV of about sizeMiB in dir (MakeLargeWmv).
bool MakeInput(const std::string& dir, std::uint64_t sizeMiB, std::string& path) {
    path = dir + "/bench.wmv";
    return MakeLargeWmv("pravoly-bench", dir, sizeMiB, path);
}

// Whether the file system of dir has bytes free.
bool HasRoom(const std::string& dir, double bytes) {
    struct statvfs space {};
    return statvfs(dir.c_str(), &space) != 0 ||
           static_cast<double>(space.f_bavail) * space.f_frsize >= bytes;
}

// One tool, as the table lists it.
struct CTool {
    const char* m_label;
    std::vector<std::string> m_argv;
    std::string m_output;  // the file it writes
};

// One timed run of a tool: removes its earlier output, empties the page
// cache (cold) or flushes what others wrote (warm), runs it and flushes its
// output to disk.
CTimedRun TimedRun(const CTool& tool, bool cold, const std::string& log) {
    fs::remove(tool.m_output);
    if (cold) {
        DropPageCache();
    } else {
        sync();
    }
    const Clock::time_point start = Clock::now();
    CTimedRun run = Run(tool.m_argv, {}, log);
    if (run.m_ok) {
        run.m_ok = Flush(tool.m_output);
        if (!run.m_ok) {
            std::fprintf(stderr, "pravoly-bench: %s wrote no %s\n", tool.m_label,
                         tool.m_output.c_str());
        }
    }
    run.m_seconds = SecondsSince(start);
    fs::remove(tool.m_output);
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "0.91 0.95 1.02": the values in the order measured.
std::string List(const std::vector<double>& values) {
    std::string text;
    char item[32];
    for (double value : values) {
        std::snprintf(item, sizeof item, "%s%.2f", text.empty() ? "" : " ", value);
        text += item;
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CBenchOptions options;
    if (!ParseOptions(argc, argv, options)) {
        return kExitUsage;
    }
    if (access(options.m_cli.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "pravoly-bench: no pravoly-cli at %s (give one with --cli)\n",
                     options.m_cli.c_str());
        return kExitFailed;
    }
    std::error_code error;
    if (!options.m_input.empty() && !fs::is_regular_file(options.m_input, error)) {
        std::fprintf(stderr, "pravoly-bench: %s is not a file\n", options.m_input.c_str());
        return kExitFailed;
    }
    std::string dir;
    if (!MakeWorkFolder("pravoly-bench", options.m_workdir, dir)) {
        return kExitFailed;
    }
    int exitCode = 1;
    const std::string log = dir + "/tool.log";
    do {
        // Room for the input (when made here) and one copy at a time.
        const double expected = options.m_input.empty()
                                    ? options.m_sizeMiB * kMebibyte
                                    : static_cast<double>(fs::file_size(options.m_input));
        const double needed = (options.m_input.empty() ? 2.1 : 1.1) * expected;
        if (!HasRoom(dir, needed)) {
            std::fprintf(stderr, "pravoly-bench: %s needs %.0f MiB free\n",
                         options.m_workdir.c_str(), needed / kMebibyte);
            break;
        }

        std::string input = options.m_input;
        std::string madeIn;
        if (input.empty()) {
            const Clock::time_point start = Clock::now();
            if (!MakeInput(dir, options.m_sizeMiB, input)) {
                std::fprintf(stderr, "pravoly-bench: ffmpeg could not make the input\n");
                break;
            }
            char text[64];
            std::snprintf(text, sizeof text, "made by ffmpeg in %.1f s", SecondsSince(start));
            madeIn = text;
        } else {
            madeIn = "given";
        }
        const auto inputBytes = static_cast<double>(fs::file_size(input));

        // Settings with new throwaway secrets.
        const std::string config = dir + "/conf.ini";
        {
            std::ofstream(config) << "[CONFIG]\nLicenseUrl=http://license.example.com/drm/"
                                     "drm.aspx\n";
            const std::string secrets = dir + "/secrets";
            if (!Run({options.m_cli, "keygen"}, secrets, log).m_ok) {
                break;
            }
            std::ifstream in(secrets);
            std::ofstream(config, std::ios::app) << in.rdbuf();
            in.close();
            fs::remove(secrets);
        }

        // The protection is tools[kProtect]; the others are what it is set beside.
        enum { kCp, kProtect, kFfmpeg, kToolCount };
        const std::string protectedCopy =
            dir + "/" + fs::path(input).stem().string() + "_protected.wmv";
        const std::vector<CTool> tools = {
            {"cp + sync", {"cp", "--reflink=never", input, dir + "/copy.wmv"}, dir + "/copy.wmv"},
            {"pravoly-cli protect",
             {options.m_cli, "protect", input, "--id", "BENCH", "--out", dir, "--suffix",
              "_protected", "--config", config},
             protectedCopy},
            {"ffmpeg -c copy -f asf",
             {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", input, "-c", "copy",
              "-f", "asf", dir + "/remux.wmv"},
             dir + "/remux.wmv"},
        };

        const bool cold = !options.m_warm && DropPageCache();
        bool ok = true;
        if (!cold) {
            for (const CTool& tool : tools) {
                ok = ok && TimedRun(tool, false, log).m_ok;
            }
        }
        std::vector<std::vector<double>> seconds(kToolCount);
        std::vector<double> peakMiB(kToolCount, 0);
        std::vector<double> toCp;
        std::vector<double> toFfmpeg;
        for (int round = 0; ok && round < options.m_rounds; ++round) {
            std::vector<double> times(kToolCount, 0);
            for (int k = 0; ok && k < kToolCount; ++k) {
                const int i = (round + k) % kToolCount;
                const CTimedRun run = TimedRun(tools[i], cold, log);
                ok = run.m_ok;
                times[i] = run.m_seconds;
                seconds[i].push_back(run.m_seconds);
                peakMiB[i] = std::max(peakMiB[i], run.m_peakMiB);
            }
            if (ok) {
                toCp.push_back(times[kProtect] / times[kCp]);
                toFfmpeg.push_back(times[kProtect] / times[kFfmpeg]);
                std::fprintf(stderr, "round %d of %d: protect / cp + sync %.2f, / ffmpeg %.2f\n",
                             round + 1, options.m_rounds, toCp.back(), toFfmpeg.back());
            }
        }
        if (!ok) {
            break;
        }

        std::printf("Pravoly protection benchmark\n");
        std::printf("input:       %s, %.0f bytes (%.1f MiB), %s\n", input.c_str(), inputBytes,
                    inputBytes / kMebibyte, madeIn.c_str());
        std::printf("page cache:  %s\n",
                    cold ? "dropped before every run (cold reads from disk)"
                    : options.m_warm
                        ? "kept (--warm); every tool ran once unmeasured first"
                        : "could not be dropped (needs root); every tool ran once unmeasured "
                          "first, so the reads are warm");
        std::printf(
            "rounds:      %d; each runs the three tools in turn, the order rotating\n"
            "timing:      from start to exit, plus an fsync of the tool's output; MB = 10^6 "
            "bytes\n\n",
            options.m_rounds);
        std::printf("%-24s %9s %9s %9s %9s %12s\n", "tool", "median s", "min s", "max s", "MB/s",
                    "peak RSS");
        for (int i = 0; i < kToolCount; ++i) {
            const double median = Median(seconds[i]);
            std::printf("%-24s %9.3f %9.3f %9.3f %9.1f %8.1f MiB\n", tools[i].m_label, median,
                        *std::min_element(seconds[i].begin(), seconds[i].end()),
                        *std::max_element(seconds[i].begin(), seconds[i].end()),
                        inputBytes / kMegabyte / median, peakMiB[i]);
        }
        const double ratio = Median(toCp);
        const double ratioToFfmpeg = Median(toFfmpeg);
        std::printf("\nprotect time / cp + sync time, median of %zu rounds:   %.2f  (%s)\n",
                    toCp.size(), ratio, List(toCp).c_str());
        std::printf("protect time / ffmpeg remux time, median of %zu rounds: %.2f  (%s)\n",
                    toFfmpeg.size(), ratioToFfmpeg, List(toFfmpeg).c_str());
        const bool ratioMet = ratio <= kTargetRatioToCp;
        const bool memoryMet = peakMiB[kProtect] <= kTargetPeakMiB;
        std::printf("\ntargets:\n");
        std::printf("  protect time <= %.2f x cp + sync   %6.2f x     %s\n", kTargetRatioToCp,
                    ratio, ratioMet ? "met" : "NOT MET");
        std::printf("  protect peak RSS <= %.0f MiB       %6.1f MiB   %s\n", kTargetPeakMiB,
                    peakMiB[kProtect], memoryMet ? "met" : "NOT MET");
        if (options.m_keep) {
            std::printf("\nkept the input in %s\n", dir.c_str());
        }
        exitCode = ratioMet && memoryMet ? 0 : 3;
    } while (false);

    if (!options.m_keep) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    return exitCode;
}
