// pravoly-store-bench: how fast the licence store records licences, the
// database work of the licence request without HTTP: take the hand-over
// code once, then record the licence under the grant's device limit, from
// several threads at once.
//
//     pravoly-store-bench [--db URL]... [--threads N] [--count N]
//
// Without --db it measures a SQLite file in a folder of its own (removed
// afterwards); give postgresql://... to measure a PostgreSQL database (the
// benchmark adds users of its own, named after the run, and leaves them).
// It prints, per database, licences per second and the 50th and 99th
// percentile of one licence's latency. Exit status: 0 when every licence
// was recorded, 1 when the benchmark could not run or one failed, 2 on bad
// usage.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/LicenseStore.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kUsers = 200;
constexpr std::int64_t kNow = 1'800'000'000;

constexpr char kUsage[] =
    "usage: pravoly-store-bench [--db URL]... [--threads N] [--count N]\n"
    "  --db URL      sqlite:PATH or postgresql://... (default: a SQLite file of its own)\n"
    "  --threads N   threads recording at once (default 8)\n"
    "  --count N     licences per database (default 20000)\n";

using Clock = std::chrono::steady_clock;

struct CBenchOptions {
    std::vector<std::string> m_urls;
    int m_threads = 8;
    int m_count = 20000;
};

bool ParseOptions(int argc, char** argv, CBenchOptions& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--db" && hasValue) {
            options.m_urls.push_back(argv[++i]);
        } else if ((arg == "--threads" || arg == "--count") && hasValue) {
            const int value = std::atoi(argv[++i]);
            if (value <= 0) {
                std::fprintf(stderr, "pravoly-store-bench: %s takes a number above 0\n",
                             arg.c_str());
                return false;
            }
            (arg == "--threads" ? options.m_threads : options.m_count) = value;
        } else {
            std::fprintf(stderr, "pravoly-store-bench: unknown or incomplete option '%s'\n%s",
                         arg.c_str(), kUsage);
            return false;
        }
    }
    return true;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t index =
        std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()));
    return values[index];
}

// Measures one database; false when it could not be set up or a licence
// failed.
bool Measure(const std::string& url, const CBenchOptions& options) {
    std::unique_ptr<ILicenseStore> store;
    CStoreOptions storeOptions;
    storeOptions.m_connections = options.m_threads;
    if (const CStoreStatus opened = OpenLicenseStore(url, storeOptions, store); !opened.Ok()) {
        std::fprintf(stderr, "pravoly-store-bench: %s\n", opened.Describe().c_str());
        return false;
    }
    // Users of this run, each entitled to one video on as many devices as
    // the run gives them; every licence is for a new device.
    const std::string run =
        std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
    const int perUser = options.m_count / kUsers + 1;
    for (int u = 0; u < kUsers; ++u) {
        const std::string user = "bench-" + run + "-" + std::to_string(u);
        CStoreStatus status = store->AddUser({user, "scrypt$none"});
        if (status.Ok()) {
            status = store->PutGrant({user, "V1", std::nullopt, perUser});
        }
        if (!status.Ok()) {
            std::fprintf(stderr, "pravoly-store-bench: %s\n", status.Describe().c_str());
            return false;
        }
    }
    for (int i = 0; i < options.m_count; ++i) {
        const std::string user = "bench-" + run + "-" + std::to_string(i % kUsers);
        const CStoreStatus saved =
            store->SaveCode({"code-" + run + "-" + std::to_string(i), user, "V1", kNow + 300, {}});
        if (!saved.Ok()) {
            std::fprintf(stderr, "pravoly-store-bench: %s\n", saved.Describe().c_str());
            return false;
        }
    }

    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::vector<double>> latencies(options.m_threads);
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < options.m_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = next++; i < options.m_count; i = next++) {
                const Clock::time_point begun = Clock::now();
                const std::string index = std::to_string(i);
                CCodeRecord code;
                CStoreStatus status =
                    store->TakeCode("code-" + run + "-" + index, "device-" + index, kNow, code);
                if (status.Ok()) {
                    status = store->RecordLicense(
                        {"lic-" + run + "-" + index, code.m_user, code.m_videoId, "device-" + index,
                         kNow, kNow + 86400, kNow},
                        kNow);
                }
                if (!status.Ok() && failed++ == 0) {
                    std::fprintf(stderr, "pravoly-store-bench: licence %d: %s\n", i,
                                 status.Describe().c_str());
                }
                latencies[t].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const std::vector<double>& some : latencies) {
        all.insert(all.end(), some.begin(), some.end());
    }
    std::printf("%-44s %6d licences, %2d threads: %8.0f licences/s, p50 %6.2f ms, p99 %6.2f ms\n",
                RedactStoreUrl(url).substr(0, 44).c_str(), options.m_count, options.m_threads,
                options.m_count / seconds, Percentile(all, 0.50), Percentile(all, 0.99));
    std::fflush(stdout);
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    CBenchOptions options;
    bool help = false;
    if (!ParseOptions(argc, argv, options, help)) {
        return kExitUsage;
    }
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    std::string folder;
    if (options.m_urls.empty()) {
        folder = (std::filesystem::temp_directory_path() / "pravoly-store-bench-XXXXXX").string();
        if (!::mkdtemp(folder.data())) {
            std::fprintf(stderr, "pravoly-store-bench: cannot make a folder: %s\n",
                         std::strerror(errno));
            return kExitFailed;
        }
        options.m_urls.push_back("sqlite:" + folder + "/licences.db");
    }
    bool ok = true;
    for (const std::string& url : options.m_urls) {
        ok = Measure(url, options) && ok;
    }
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    return ok ? kExitOk : kExitFailed;
}
