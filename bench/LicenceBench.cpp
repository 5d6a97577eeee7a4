// pravoly-licence-bench: licences per second over real HTTP, the whole
// licence request as a player makes it (POST /license with a fresh code, the
// protected file's Header Object and the device's key), answered by the
// real server on this machine.
//
//     pravoly-licence-bench [--pg URL] [--threads N] [--count N]
//
// Each server instance has N request threads and N clients of its own.
//
// It makes its secrets with the real keygen commands, a clip with ffmpeg and
// its protected copy with pravoly-cli protect in a folder of its own
// (removed afterwards), and measures a SQLite store there; with --pg it also
// measures a PostgreSQL database with one server instance and with two on
// that database, the clients split between them. It prints the machine's
// load average first (the figures move with other work on it), then per
// setup licences per second and the 50th and 99th percentile of one
// request's latency, and with --pg the ratio of two instances to one.
// Exit status: 0 when every licence was issued, 1 when the
// benchmark could not run or a request failed, 2 on bad usage.

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "licence/DeviceKeyWrap.h"
#include "licence/LicenceVerifier.h"
#include "server/LicenseServer.h"
#include "server/LicenseStore.h"
#include "server/ServerSettings.h"

namespace {

using bench::kExitFailed;
using bench::kExitOk;
using bench::kExitUsage;

constexpr int kUsers = 200;

constexpr char kUsage[] =
    "usage: pravoly-licence-bench [--pg URL] [--threads N] [--count N]\n"
    "  --pg URL      also a PostgreSQL database, with one and with two server instances\n"
    "  --threads N   request threads per server instance, and clients each (default 8)\n"
    "  --count N     licences per setup (default 20000)\n";

struct CBenchOptions {
    std::string m_postgres;
    int m_threads = 8;
    int m_count = 20000;
};

// The value of "key=" or "; key=" in text.
std::string KeyLine(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("; ", 0) == 0) {
            line = line.substr(2);
        }
        if (line.rfind(key + "=", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// The protected file and the server's settings, made with the programs.
struct CBenchWorld {
    std::string m_folder;
    std::vector<std::uint8_t> m_header;
    CServerSecrets m_secrets;

    bool Run(const std::vector<std::string>& argv, const std::string& name, std::string& out) {
        const std::string outPath = m_folder + "/" + name + ".out";
        const std::string errPath = m_folder + "/" + name + ".err";
        const bench::CTimedRun run =
            bench::RunReported("pravoly-licence-bench", argv, outPath, errPath, 10);
        out = bench::ReadWholeFile(outPath);
        return run.m_ok;
    }

    bool Make() {
        const std::string bin = std::filesystem::path(bench::CliBesideProgram()).parent_path();
        const std::string cli = bin + "/pravoly-cli";
        const std::string server = bin + "/pravoly-license-server";
        std::string out, keys, serverKeys;
        if (!Run(
                {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "testsrc=size=160x120:rate=15", "-t", "1", "-c:v", "wmv2", m_folder + "/clip.wmv"},
                "ffmpeg", out) ||
            !Run({cli, "keygen"}, "keygen", keys)) {
            return false;
        }
        std::ofstream(m_folder + "/conf.ini")
            << "[CONFIG]\nLicenseUrl=http://127.0.0.1/drm/drm.aspx\nKeySeed="
            << KeyLine(keys, "KeySeed") << "\nSigningKey=" << KeyLine(keys, "SigningKey") << "\n";
        if (!Run({cli, "protect", m_folder + "/clip.wmv", "--id", "V1", "--config",
                  m_folder + "/conf.ini"},
                 "protect", out) ||
            !Run({server, "keygen"}, "server-keygen", serverKeys) ||
            !Run({cli, "certify-license-key", "--public-key",
                  KeyLine(serverKeys, "LicensePublicKey"), "--config", m_folder + "/conf.ini"},
                 "certify", out)) {
            return false;
        }
        if (FAILED(ReadHeaderObjectOfFile(m_folder + "/clip_drm.wmv", m_header))) {
            std::fprintf(stderr, "pravoly-licence-bench: the protected clip cannot be read\n");
            return false;
        }
        const std::string settings = m_folder + "/server.ini";
        std::ofstream(settings) << "[CONFIG]\nKeySeed=" << KeyLine(keys, "KeySeed")
                                << "\nPublicKey=" << KeyLine(keys, "PublicKey") << "\n[SERVER]\n"
                                << SERVER_KEY_LICENSE_SIGNING_KEY << "="
                                << KeyLine(serverKeys, SERVER_KEY_LICENSE_SIGNING_KEY) << "\n"
                                << SERVER_KEY_LICENSE_CERTIFICATE << "="
                                << KeyLine(out, SERVER_KEY_LICENSE_CERTIFICATE) << "\n";
        ::chmod(settings.c_str(), 0600);
        std::string error, warning;
        if (!ReadServerSecrets(settings, m_secrets, error, warning)) {
            std::fprintf(stderr, "pravoly-licence-bench: %s\n", error.c_str());
            return false;
        }
        return true;
    }
};

// Measures one store with this many server instances on it; rate is set to
// its licences per second.
bool Measure(const CBenchWorld& world, const std::string& url, int instances,
             const CBenchOptions& options, double& rate) {
    std::vector<std::unique_ptr<ILicenseStore>> stores(instances);
    for (auto& store : stores) {
        CStoreOptions storeOptions;
        storeOptions.m_connections = options.m_threads;
        if (const CStoreStatus opened = OpenLicenseStore(url, storeOptions, store); !opened.Ok()) {
            std::fprintf(stderr, "pravoly-licence-bench: %s\n", opened.Describe().c_str());
            return false;
        }
    }
    ILicenseStore& store = *stores.front();
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string run =
        std::to_string(::getpid()) + "-" + std::to_string(now) + "-" + std::to_string(instances);
    // Users of this run, one device each; every request brings a fresh code.
    std::vector<CDeviceKey> devices(kUsers);
    for (int u = 0; u < kUsers; ++u) {
        const std::string user = "bench-" + run + "-" + std::to_string(u);
        CStoreStatus status = store.AddUser({user, "scrypt$none"});
        if (status.Ok()) {
            status = store.PutGrant({user, "V1", std::nullopt, 3});
        }
        if (!status.Ok() || !CDeviceKey::Generate(devices[u]).Ok()) {
            std::fprintf(stderr, "pravoly-licence-bench: %s\n", status.Describe().c_str());
            return false;
        }
    }
    std::vector<std::string> bodies(options.m_count);
    for (int i = 0; i < options.m_count; ++i) {
        const std::string code = "code-" + run + "-" + std::to_string(i);
        const int u = i % kUsers;
        const CStoreStatus saved = store.SaveCode({HashHandOverCode(code),
                                                   "bench-" + run + "-" + std::to_string(u),
                                                   "V1",
                                                   now + 3600,
                                                   {}});
        if (!saved.Ok()) {
            std::fprintf(stderr, "pravoly-licence-bench: %s\n", saved.Describe().c_str());
            return false;
        }
        bodies[i] = LicenceRequestText(code, world.m_header, "V1", devices[u]);
    }

    std::vector<std::unique_ptr<CLicenseServer>> servers;
    std::vector<std::thread> serving;
    for (int s = 0; s < instances; ++s) {
        CLicenseServerOptions serverOptions;
        serverOptions.m_port = 0;
        serverOptions.m_threads = options.m_threads;
        serverOptions.m_log = [](const std::string&) {};
        servers.push_back(
            std::make_unique<CLicenseServer>(*stores[s], world.m_secrets, nullptr, serverOptions));
        std::string error;
        if (!servers.back()->Bind(error)) {
            std::fprintf(stderr, "pravoly-licence-bench: %s\n", error.c_str());
            return false;
        }
        serving.emplace_back([&server = *servers.back()] { server.Run(); });
    }

    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    // Each instance gets its own clients: two instances take twice the load.
    const int clientCount = options.m_threads * instances;
    std::vector<std::vector<double>> latencies(clientCount);
    const bench::Clock::time_point start = bench::Clock::now();
    std::vector<std::thread> clients;
    for (int t = 0; t < clientCount; ++t) {
        clients.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", servers[t % instances]->Port());
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            for (int i = next++; i < options.m_count; i = next++) {
                const bench::Clock::time_point begun = bench::Clock::now();
                const httplib::Result result =
                    client.Post("/license", bodies[i], "application/json");
                if ((!result || result->status != 200) && failed++ == 0) {
                    std::fprintf(stderr, "pravoly-licence-bench: request %d: %s\n", i,
                                 result ? result->body.c_str() : "no answer");
                }
                latencies[t].push_back(
                    std::chrono::duration<double, std::milli>(bench::Clock::now() - begun).count());
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const double seconds = bench::SecondsSince(start);
    for (auto& server : servers) {
        server->Stop();
    }
    for (std::thread& thread : serving) {
        thread.join();
    }
    std::vector<double> all;
    for (const std::vector<double>& some : latencies) {
        all.insert(all.end(), some.begin(), some.end());
    }
    rate = options.m_count / seconds;
    std::printf(
        "%-10s %d instance%s %6d licences, %2d clients: %8.0f licences/s, p50 %6.2f ms, "
        "p99 %6.2f ms\n",
        url.rfind("sqlite:", 0) == 0 ? "SQLite" : "PostgreSQL", instances,
        instances == 1 ? ", " : "s,", options.m_count, clientCount, options.m_count / seconds,
        Percentile(all, 0.50), Percentile(all, 0.99));
    std::fflush(stdout);
    return failed == 0;
}

}  // namespace

int main(int argc, char** argv) {
    CBenchOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--pg" && hasValue) {
            options.m_postgres = argv[++i];
        } else if ((arg == "--threads" || arg == "--count") && hasValue) {
            const int value = std::atoi(argv[++i]);
            if (value <= 0) {
                std::fprintf(stderr, "pravoly-licence-bench: %s takes a number above 0\n",
                             arg.c_str());
                return kExitUsage;
            }
            (arg == "--threads" ? options.m_threads : options.m_count) = value;
        } else {
            std::fprintf(stderr, "pravoly-licence-bench: unknown or incomplete option '%s'\n%s",
                         arg.c_str(), kUsage);
            return kExitUsage;
        }
    }
    CBenchWorld world;
    world.m_folder =
        (std::filesystem::temp_directory_path() / "pravoly-licence-bench-XXXXXX").string();
    if (!::mkdtemp(world.m_folder.data())) {
        std::fprintf(stderr, "pravoly-licence-bench: cannot make a folder: %s\n",
                     std::strerror(errno));
        return kExitFailed;
    }
    bool ok = world.Make();
    // The figures depend on what else the machine does: say how busy it was.
    double load[3] = {0, 0, 0};
    if (ok && ::getloadavg(load, 3) == 3) {
        std::printf("load average before: %.2f (%u processors)\n", load[0],
                    std::thread::hardware_concurrency());
    }
    if (ok) {
        double rate = 0;
        ok = Measure(world, "sqlite:" + world.m_folder + "/licences.db", 1, options, rate);
        if (!options.m_postgres.empty()) {
            double one = 0;
            double two = 0;
            ok = Measure(world, options.m_postgres, 1, options, one) && ok;
            ok = Measure(world, options.m_postgres, 2, options, two) && ok;
            if (one > 0) {
                std::printf("PostgreSQL two instances: %.2f x one\n", two / one);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(world.m_folder, ignored);
    return ok ? kExitOk : kExitFailed;
}
