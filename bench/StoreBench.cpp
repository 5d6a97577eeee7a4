// pravoly-store-bench: how fast the licence store records licences, the
// database work of the licence request without HTTP or crypto, as the
// server does it: read the code (PeekCode), then take it and record the
// licence with its token under the grant's device limit (RedeemCode), from
// several threads at once.
//
//     pravoly-store-bench [--db URL]... [--threads N] [--count N] [--earlier N]
//                         [--purchases N]
//
// Without --db it measures a SQLite file in a folder of its own (removed
// afterwards); give postgresql://... to measure a PostgreSQL database (the
// benchmark adds users, videos and ledger entries of its own, named after the run, and leaves
// them).
// Two cases per database: licences spread over 200 grants, and every
// licence for one grant that holds N earlier licences (the rate must not
// fall as a grant's licences grow); on PostgreSQL also the first with two
// stores on the database (two server instances), each with its threads. It prints the load average,
// then per case licences per second, the 50th and 99th percentile and the longest latency of one
// licence, the cores the process used (its CPU time over the wall time) and, on SQLite, how many
// licences one transaction held. Then purchases, as the confirmation of the licence page makes
// them: each a Purchase call under a key of its own (a charge of the viewer's balance, its ledger
// entry and the grant, in one transaction), by the 200 viewers of 200 priced videos, each viewer
// buying each video once, printed the same way (on PostgreSQL also with two stores), and the
// ledger checked afterwards. Exit status: 0 when every licence was recorded, every purchase made
// and the ledger adds up, 1 when the benchmark could not run or one of those failed, 2 on bad
// usage.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/text/Translate.h"
#include "server/LicenceDatabase.h"
#include "server/ShopStore.h"
#include "server/SqlLicenceDatabase.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kUsers = 200;
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kPriceFen = 350;

constexpr char kUsage[] =
    "usage: pravoly-store-bench [--db URL]... [--threads N] [--count N] [--earlier N]\n"
    "                           [--purchases N]\n"
    "  --db URL        sqlite:PATH or postgresql://... (default: a SQLite file of its own)\n"
    "  --threads N     threads recording at once (default 16)\n"
    "  --count N       licences per case (default 40000)\n"
    "  --earlier N     earlier licences of the one grant of the second case (default 10000)\n"
    "  --purchases N   purchases per case, at most 40000 (default 20000)\n";

using Clock = std::chrono::steady_clock;

struct CBenchOptions {
    std::vector<std::string> m_urls;
    int m_threads = 16;
    int m_count = 40000;
    int m_earlier = 10000;
    int m_purchases = 20000;
};

bool ParseOptions(int argc, char** argv, CBenchOptions& options, bool& help) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--db" && hasValue) {
            options.m_urls.push_back(argv[++i]);
        } else if ((arg == "--threads" || arg == "--count" || arg == "--earlier" ||
                    arg == "--purchases") &&
                   hasValue) {
            const int value = std::atoi(argv[++i]);
            // Each viewer buys each video once: 200 x 200 at most.
            const int most = arg == "--purchases" ? kUsers * kUsers : INT32_MAX;
            if (value <= 0 || value > most) {
                std::fprintf(stderr, "pravoly-store-bench: %s takes a number from 1 to %d\n",
                             arg.c_str(), most);
                return false;
            }
            (arg == "--threads"   ? options.m_threads
             : arg == "--count"   ? options.m_count
             : arg == "--earlier" ? options.m_earlier
                                  : options.m_purchases) = value;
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

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool Fail(const CStoreStatus& status) {
    std::fprintf(stderr, "pravoly-store-bench: %s\n", Describe(status).c_str());
    return false;
}

// The latencies' figures and the cores, as each case prints them after its
// label, count and threads.
void PrintFigures(const std::vector<std::vector<double>>& latencies, double rate, double cores,
                  const char* unit) {
    std::vector<double> all;
    for (const std::vector<double>& some : latencies) {
        all.insert(all.end(), some.begin(), some.end());
    }
    std::printf(": %8.0f %s/s, p50 %5.2f ms, p99 %5.2f ms, max %6.2f ms, %4.1f cores", rate, unit,
                Percentile(all, 0.50), Percentile(all, 0.99),
                all.empty() ? 0 : *std::max_element(all.begin(), all.end()), cores);
}

// Runs count operations, op(store, i) the i-th, from options.m_threads
// threads for each store (two stores on one database stand for two server
// instances), and prints their figures under label, counted as what; rate
// is set to the operations per second. False when one failed.
bool TimeCase(const std::vector<ILicenceDatabase*>& stores, const std::string& label, int count,
              const char* what, const CBenchOptions& options,
              const std::function<CStoreStatus(ILicenceDatabase& store, int i)>& op, double& rate) {
    const int threadCount = options.m_threads * static_cast<int>(stores.size());
    auto* sql = dynamic_cast<CSqlLicenceDatabase*>(stores.front());
    const long transactionsBefore = sql ? sql->Transactions() : 0;
    const long writesBefore = sql ? sql->Writes() : 0;
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::vector<std::vector<double>> latencies(threadCount);
    const double cpuBefore = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            ILicenceDatabase& mine = *stores[t % stores.size()];
            latencies[t].reserve(count / threadCount + 1);
            for (int i = next++; i < count; i = next++) {
                const Clock::time_point begun = Clock::now();
                const CStoreStatus status = op(mine, i);
                if (!status.Ok() && failed++ == 0) {
                    std::fprintf(stderr, "pravoly-store-bench: %s %d: %s\n", what, i,
                                 Describe(status).c_str());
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
    const double cores = (ProcessCpuSeconds() - cpuBefore) / seconds;
    rate = count / seconds;
    std::printf("  %-34s %6d %ss, %2d threads", label.c_str(), count, what, threadCount);
    PrintFigures(latencies, rate, cores, (std::string(what) + "s").c_str());
    const long transactions = sql ? sql->Transactions() - transactionsBefore : 0;
    if (transactions > 0) {
        std::printf(", %.1f writes a transaction",
                    static_cast<double>(sql->Writes() - writesBefore) / transactions);
    }
    std::printf("\n");
    std::fflush(stdout);
    return failed == 0;
}

// One case: count licences, the i-th for user users[i % users.size()] on
// that user's device; rate is set to its licences per second.
bool RunCase(const std::vector<ILicenceDatabase*>& stores, const std::string& run,
             const std::string& label, const std::vector<std::string>& users,
             const CBenchOptions& options, double& rate) {
    ILicenceDatabase& store = *stores.front();
    for (int i = 0; i < options.m_count; ++i) {
        const std::string& user = users[i % users.size()];
        if (CStoreStatus saved = store.SaveCode(
                {"code-" + run + "-" + label + std::to_string(i), user, "V1", kNow + 300, {}});
            !saved.Ok()) {
            return Fail(saved);
        }
    }
    // A token as long as a real one (the licence payload and its signature).
    const std::string token(420, 't');
    const auto licence = [&](ILicenceDatabase& mine, int i) {
        const std::string index = std::to_string(i);
        const std::string hash = "code-" + run + "-" + label + index;
        CCodeState state;
        CStoreStatus status = mine.PeekCode(hash, state);
        if (status.Ok()) {
            CLicenceRecord licence{"lic-" + run + "-" + label + index,
                                   state.m_code.m_user,
                                   "V1",
                                   "device-" + state.m_code.m_user,
                                   kNow,
                                   kNow + 86400,
                                   kNow,
                                   token};
            CCodeRecord code;
            status = mine.RedeemCode(hash, licence, kNow, code);
        }
        return status;
    };
    return TimeCase(stores, label, options.m_count, "licence", options, licence, rate);
}

// Gives each user a balance that covers a purchase of every video of the
// case, and puts the videos (VIDEOS priced kPriceFen) in the catalogue.
bool StockShop(IShopStore& shop, const std::string& run, const std::vector<std::string>& users,
               int videos) {
    for (int v = 0; v < videos; ++v) {
        if (CStoreStatus put =
                shop.PutVideo({"buy-" + run + "-" + std::to_string(v), "", kPriceFen, 30, 3});
            !put.Ok()) {
            return Fail(put);
        }
    }
    for (const std::string& user : users) {
        CLedgerEntry entry;
        entry.m_time = kNow;
        entry.m_user = user;
        entry.m_kind = LEDGER_TOPUP;
        entry.m_amountFen = kPriceFen * videos;
        entry.m_source = "admin";
        if (CStoreStatus entered = shop.Enter(entry); !entered.Ok()) {
            return Fail(entered);
        }
    }
    return true;
}

// One case of purchases: the i-th by users[i % users.size()] of video
// i / users.size() of the run's catalogue, each under a key of its own;
// rate is set to its purchases per second.
bool RunPurchaseCase(const std::vector<ILicenceDatabase*>& stores, const std::string& run,
                     const std::string& label, const std::vector<std::string>& users,
                     const CBenchOptions& options, double& rate) {
    const int count = options.m_purchases;
    const int videos = static_cast<int>((count + users.size() - 1) / users.size());
    if (!StockShop(*stores.front()->Shop(), run, users, videos)) {
        return false;
    }
    const auto purchase = [&](ILicenceDatabase& mine, int i) {
        const std::string video =
            "buy-" + run + "-" + std::to_string(i / static_cast<int>(users.size()));
        CPurchaseResult result;
        CStoreStatus status =
            mine.Shop()->Purchase(users[i % users.size()], video, kPriceFen,
                                  "bench:" + run + "-" + std::to_string(i), "bench", kNow, result);
        if (status.Ok() && (result.m_alreadyHeld || result.m_repeated)) {
            status = {StoreCode::Failed, "the purchase was not made anew"};
        }
        return status;
    };
    return TimeCase(stores, label, count, "purchase", options, purchase, rate);
}

// Measures one database; false when it could not be set up or a licence
// failed.
bool Measure(const std::string& url, const CBenchOptions& options) {
    std::unique_ptr<ILicenceDatabase> store;
    CStoreOptions storeOptions;
    storeOptions.m_connections = options.m_threads;
    if (const CStoreStatus opened = OpenLicenceDatabase(url, storeOptions, store); !opened.Ok()) {
        return Fail(opened);
    }
    std::printf("%s\n", RedactStoreUrl(url).c_str());
    const std::string run =
        std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
    // Users of this run, each entitled to one video on three devices, each
    // asking from a device of their own.
    std::vector<std::string> users;
    for (int u = 0; u < kUsers; ++u) {
        users.push_back("bench-" + run + "-" + std::to_string(u));
    }
    const std::string heavy = "bench-" + run + "-heavy";
    for (const std::string& user : users) {
        CStoreStatus status = store->AddUser({user, "scrypt$none"});
        if (status.Ok()) {
            status = store->PutGrant({user, "V1", std::nullopt, 3});
        }
        if (!status.Ok()) {
            return Fail(status);
        }
    }
    double spread = 0;
    bool ok = RunCase({store.get()}, run, "200 grants", users, options, spread);
    if (url.rfind("sqlite:", 0) != 0) {
        // Two stores on the database, as two server instances.
        std::unique_ptr<ILicenceDatabase> second;
        if (const CStoreStatus opened = OpenLicenceDatabase(url, storeOptions, second);
            !opened.Ok()) {
            return Fail(opened);
        }
        double two = 0;
        ok = RunCase({store.get(), second.get()}, run, "200 grants, two instances", users, options,
                     two) &&
             ok;
        if (spread > 0) {
            std::printf("  two instances: %.2f x one\n", two / spread);
        }
    }

    // One grant with many earlier licences, from its three devices.
    CStoreStatus status = store->AddUser({heavy, "scrypt$none"});
    if (status.Ok()) {
        status = store->PutGrant({heavy, "V1", std::nullopt, 3});
    }
    if (!status.Ok()) {
        return Fail(status);
    }
    std::atomic<int> next{0};
    std::atomic<bool> recorded{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < options.m_threads; ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < options.m_earlier; i = next++) {
                const std::string device =
                    i % 3 == 0 ? "device-" + heavy : "other-" + std::to_string(i % 3);
                if (!store
                         ->RecordLicence({"early-" + run + "-" + std::to_string(i), heavy, "V1",
                                          device, kNow, kNow + 86400, kNow, "t"},
                                         kNow)
                         .Ok()) {
                    recorded = false;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (!recorded) {
        std::fprintf(stderr, "pravoly-store-bench: the earlier licences could not be recorded\n");
        return false;
    }
    double one = 0;
    ok = RunCase({store.get()}, run,
                 "1 grant, " + std::to_string(options.m_earlier) + " licences before", {heavy},
                 options, one) &&
         ok;
    if (spread > 0) {
        std::printf("  one grant with its earlier licences: %.2f x the rate of 200 grants\n",
                    one / spread);
    }

    if (store->Shop() == nullptr) {
        std::fprintf(stderr, "pravoly-store-bench: this licence database keeps no shop\n");
        return false;
    }
    double bought = 0;
    ok = RunPurchaseCase({store.get()}, run + "-1", "purchases, 200 viewers", users, options,
                         bought) &&
         ok;
    if (url.rfind("sqlite:", 0) != 0) {
        std::unique_ptr<ILicenceDatabase> second;
        if (const CStoreStatus opened = OpenLicenceDatabase(url, storeOptions, second);
            !opened.Ok()) {
            return Fail(opened);
        }
        double two = 0;
        ok = RunPurchaseCase({store.get(), second.get()}, run + "-2", "purchases, two instances",
                             users, options, two) &&
             ok;
        if (bought > 0) {
            std::printf("  purchases, two instances: %.2f x one\n", two / bought);
        }
    }
    // Fast is worth nothing unless each purchase was charged once, to the fen.
    std::vector<std::string> problems;
    if (const CStoreStatus checked = store->Shop()->CheckLedger(problems); !checked.Ok()) {
        return Fail(checked);
    }
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "pravoly-store-bench: the ledger does not add up: %s\n",
                     problem.c_str());
    }
    ok = problems.empty() && ok;
    if (const CStoreStatus closed = store->Close(); !closed.Ok()) {
        return Fail(closed);
    }
    return ok;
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
        if (!bench::MakeWorkFolder("pravoly-store-bench",
                                   std::filesystem::temp_directory_path().string(), folder)) {
            return kExitFailed;
        }
        options.m_urls.push_back("sqlite:" + folder + "/licences.db");
    }
    // The figures depend on what else the machine does: say how busy it was.
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) {
        std::printf("load average before: %.2f %.2f %.2f (%u processors)\n", load[0], load[1],
                    load[2], std::thread::hardware_concurrency());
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
