// pravoly-licence-bench: licences per second over real HTTP, the whole
// licence request as a player makes it (POST /license with a fresh code, the
// protected file's Header Object and the device's key), answered by real
// `pravoly-license-server serve` processes on this machine.
//
//     pravoly-licence-bench [--pg URL] [--threads N] [--clients N] [--count N]
//                           [--earlier N]
//
// Each server instance has N request threads and its own clients (as many
// unless --clients says), each on one keep-alive connection; a client only
// posts prepared bodies and keeps every 64th answer, which is verified as a
// player verifies it once the clock has stopped. A request whose answer
// does not come (the connection closed under it) is sent again, as a
// player does, and gets the licence recorded; the figures say how many.
//
// It makes its secrets with the real keygen commands, a clip with ffmpeg and
// its protected copy with pravoly-cli protect in a folder of its own
// (removed afterwards), and measures a SQLite store there: licences spread
// over 200 viewers' grants, and every licence for one grant that holds N
// earlier licences (default 10,000). With --pg it also measures a
// PostgreSQL database with one server instance and with two on that
// database. It prints the machine's load average first (the figures move
// with other work on it), then per setup licences per second, the 50th and
// 99th percentile and the longest latency of one request, the cores the
// servers used (their processes' CPU time over the wall time) and those of
// the bench's clients, and last each target and whether it was met:
// SQLite at least 20,000 licences/s with a 99th percentile of at most
// 5 ms; the grant with earlier licences at least 0.8 x that rate (it must
// not fall as a grant's licences grow); with --pg, two instances at least
// 1.9 x one.
// Exit status: 0 when every licence was issued and every target met, 3
// when a target was missed, 1 when the benchmark could not run or a
// request failed, 2 on bad usage.

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

#include <nlohmann/json.hpp>

#include "bench/BenchSupport.h"
#include "licence/DeviceKeyWrap.h"
#include "licence/LicenceVerifier.h"
#include "platform/text/Translate.h"
#include "server/LicenceDatabase.h"
#include "server/LicenceServer.h"
#include "server/ServerSettings.h"

namespace {

using bench::kExitFailed;
using bench::kExitOk;
using bench::kExitUsage;

constexpr int kUsers = 200;
constexpr int kExitMissed = 3;
// Every this many answers one is kept and verified after the clock stops.
constexpr int kSampleEvery = 64;
// Clients that share one loopback source address (127.0.0.1, .2, ...).
constexpr int kClientsPerAddress = 32;

// The targets.
constexpr double kSqliteRate = 20000;
constexpr double kSqliteP99Ms = 5;
constexpr double kEarlierShare = 0.8;
constexpr double kTwoInstances = 1.9;

constexpr char kUsage[] =
    "usage: pravoly-licence-bench [--pg URL] [--threads N] [--clients N] [--count N]\n"
    "                             [--earlier N]\n"
    "  --pg URL      also a PostgreSQL database, with one and with two server instances\n"
    "  --threads N   request threads per server instance (default 32)\n"
    "  --clients N   clients per server instance (default: as many as threads)\n"
    "  --count N     licences per setup (default 60000)\n"
    "  --earlier N   earlier licences of the one grant of the second SQLite case\n"
    "                (default 10000)\n";

struct CBenchOptions {
    std::string m_postgres;
    int m_threads = 32;
    int m_clients = 0;
    int m_count = 60000;
    int m_earlier = 10000;
};

// What one setup measured.
struct CFigures {
    double m_rate = 0;
    double m_p99 = 0;
};

double ProcessCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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
                                << SERVER_KEY_LICENCE_SIGNING_KEY << "="
                                << KeyLine(serverKeys, SERVER_KEY_LICENCE_SIGNING_KEY) << "\n"
                                << SERVER_KEY_LICENCE_CERTIFICATE << "="
                                << KeyLine(out, SERVER_KEY_LICENCE_CERTIFICATE) << "\n";
        ::chmod(settings.c_str(), 0600);
        std::string warning;
        if (const CStatus read = ReadServerSecrets(settings, m_secrets, warning); !read.Ok()) {
            std::fprintf(stderr, "pravoly-licence-bench: %s\n", read.m_detail.c_str());
            return false;
        }
        return true;
    }
};

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// One `pravoly-license-server serve` of the world's settings, as an
// operator starts it; its standard error (the log) goes to a file.
struct CServerProcess {
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_log;

    ~CServerProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Starts it and waits until it serves the page; false with a message.
    bool Start(const CBenchWorld& world, const std::string& url, int threads,
               const std::string& log) {
        m_log = log;
        m_port = FreePort();
        const std::string server = std::filesystem::path(bench::CliBesideProgram()).parent_path() /
                                   "pravoly-license-server";
        const std::vector<std::string> args{server,      "serve",
                                            "--config",  world.m_folder + "/server.ini",
                                            "--db",      url,
                                            "--threads", std::to_string(threads),
                                            "--listen",  "127.0.0.1:" + std::to_string(m_port)};
        std::vector<char*> argv;
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(err, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        httplib::Client client("127.0.0.1", m_port);
        for (int i = 0; i < 200; ++i) {
            const httplib::Result page = client.Get("/drm/drm.aspx?id=V1&dlgx=600&dlgy=400");
            if (page && page->status == 200) {
                return true;
            }
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::fprintf(stderr, "pravoly-licence-bench: the server did not start:\n%s",
                     bench::ReadWholeFile(log).c_str());
        return false;
    }

    // The process's CPU time so far, in seconds.
    [[nodiscard]] double CpuSeconds() const {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)),
                               std::istreambuf_iterator<char>());
        // utime and stime, fields 14 and 15, counted from the state (field
        // 3) after the command's closing parenthesis.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) {
                ticks += std::strtod(field.c_str(), nullptr);
            }
        }
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // Stops it as an operator does (SIGTERM); false, with its log, unless
    // it ended with status 0.
    bool Stop() {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return true;
        }
        std::fprintf(stderr, "pravoly-licence-bench: the server did not stop cleanly:\n%s",
                     bench::ReadWholeFile(m_log).c_str());
        return false;
    }
};

// Measures one store with this many server instances on it. With earlier
// above 0, every licence is for one grant that holds that many licences
// already; else they are spread over kUsers grants.
bool Measure(const CBenchWorld& world, const std::string& url, int instances, int earlier,
             const CBenchOptions& options, CFigures& figures) {
    std::unique_ptr<ILicenceDatabase> setup;
    if (const CStoreStatus opened = OpenLicenceDatabase(url, {}, setup); !opened.Ok()) {
        std::fprintf(stderr, "pravoly-licence-bench: %s\n", Describe(opened).c_str());
        return false;
    }
    ILicenceDatabase& store = *setup;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const std::string run = std::to_string(::getpid()) + "-" + std::to_string(now) + "-" +
                            std::to_string(instances) + "-" + std::to_string(earlier);
    // Users of this run, one device each; every request brings a fresh code.
    const int users = earlier > 0 ? 1 : kUsers;
    std::vector<CDeviceKey> devices(users);
    for (int u = 0; u < users; ++u) {
        const std::string user = "bench-" + run + "-" + std::to_string(u);
        CStoreStatus status = store.AddUser({user, "scrypt$none"});
        if (status.Ok()) {
            status = store.PutGrant({user, "V1", std::nullopt, 3});
        }
        if (!status.Ok() || !CDeviceKey::Generate(devices[u]).Ok()) {
            std::fprintf(stderr, "pravoly-licence-bench: %s\n", Describe(status).c_str());
            return false;
        }
    }
    // The grant's earlier licences, on its device and two others.
    for (int i = 0; i < earlier; ++i) {
        const std::string device = i % 3 == 0 ? devices[0].Fingerprint() : std::to_string(i % 3);
        const CStoreStatus recorded =
            store.RecordLicence({"early-" + run + "-" + std::to_string(i), "bench-" + run + "-0",
                                 "V1", device, now, now + 3600, now, "t"},
                                now);
        if (!recorded.Ok()) {
            std::fprintf(stderr, "pravoly-licence-bench: %s\n", Describe(recorded).c_str());
            return false;
        }
    }
    std::vector<std::string> bodies(options.m_count);
    for (int i = 0; i < options.m_count; ++i) {
        const std::string code = "code-" + run + "-" + std::to_string(i);
        const int u = i % users;
        const CStoreStatus saved = store.SaveCode({HashHandOverCode(code),
                                                   "bench-" + run + "-" + std::to_string(u),
                                                   "V1",
                                                   now + 3600,
                                                   {}});
        if (!saved.Ok()) {
            std::fprintf(stderr, "pravoly-licence-bench: %s\n", Describe(saved).c_str());
            return false;
        }
        bodies[i] = LicenceRequestText(code, world.m_header, "V1", devices[u]);
    }

    // The database is the servers' from here on.
    if (const CStoreStatus closed = setup->Close(); !closed.Ok()) {
        std::fprintf(stderr, "pravoly-licence-bench: %s\n", Describe(closed).c_str());
        return false;
    }
    std::vector<std::unique_ptr<CServerProcess>> servers;
    bool started = true;
    for (int s = 0; s < instances && started; ++s) {
        servers.push_back(std::make_unique<CServerProcess>());
        started = servers.back()->Start(world, url, options.m_threads,
                                        world.m_folder + "/server-" + std::to_string(s) + ".log");
    }
    if (!started) {
        return false;
    }
    double serverCpuBefore = 0;
    for (const auto& server : servers) {
        serverCpuBefore += server->CpuSeconds();
    }

    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    std::atomic<int> retried{0};
    // Each instance gets its own clients: two instances take twice the load.
    const int perInstance = options.m_clients > 0 ? options.m_clients : options.m_threads;
    const int clientCount = perInstance * instances;
    std::vector<std::vector<double>> latencies(clientCount);
    std::vector<std::vector<std::pair<int, std::string>>> samples(clientCount);
    const double cpuBefore = ProcessCpuSeconds();
    const bench::Clock::time_point start = bench::Clock::now();
    std::vector<std::thread> clients;
    for (int t = 0; t < clientCount; ++t) {
        clients.emplace_back([&, t] {
            httplib::Client client("127.0.0.1", servers[t % instances]->m_port);
            // The server takes at most ConnectionsPerAddress connections of
            // one address: the clients come from several loopback
            // addresses, kClientsPerAddress each, as many viewers do.
            client.set_interface("127.0.0." + std::to_string(1 + t / kClientsPerAddress));
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            latencies[t].reserve(options.m_count / clientCount + 1);
            for (int i = next++; i < options.m_count; i = next++) {
                const bench::Clock::time_point begun = bench::Clock::now();
                httplib::Result result = client.Post("/license", bodies[i], "application/json");
                if (!result) {
                    // As a player does when its answer is lost: the same
                    // request again, which gets the licence recorded.
                    ++retried;
                    result = client.Post("/license", bodies[i], "application/json");
                }
                latencies[t].push_back(
                    std::chrono::duration<double, std::milli>(bench::Clock::now() - begun).count());
                if ((!result || result->status != 200) && failed++ == 0) {
                    std::fprintf(stderr, "pravoly-licence-bench: request %d: %s\n", i,
                                 result ? result->body.c_str() : "no answer");
                } else if (result && i % kSampleEvery == 0) {
                    samples[t].emplace_back(i, result->body);
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const double seconds = bench::SecondsSince(start);
    const double clientCores = (ProcessCpuSeconds() - cpuBefore) / seconds;
    double serverCpu = -serverCpuBefore;
    for (const auto& server : servers) {
        serverCpu += server->CpuSeconds();
    }
    const double cores = serverCpu / seconds;
    for (auto& server : servers) {
        if (!server->Stop()) {
            ++failed;
        }
    }
    // The kept answers, verified as a player verifies them.
    CProtectionFacts facts;
    int verified = 0;
    if (FAILED(ReadProtectionOfHeaderObject(world.m_header, facts))) {
        std::fprintf(stderr, "pravoly-licence-bench: the clip's header cannot be read\n");
        return false;
    }
    for (const auto& some : samples) {
        for (const auto& [index, body] : some) {
            const nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
            CVerifiedLicence licence;
            const CLicenceStatus status =
                json.is_object()
                    ? VerifyLicence(json.value("license", ""), json.value("certificate", ""),
                                    facts.header.NamedPublicKey(), facts.header,
                                    devices[index % users],
                                    static_cast<std::int64_t>(std::time(nullptr)), licence)
                    : CLicenceStatus{ELicenceCode::Malformed, "not JSON"};
            if (!status.Ok() && failed++ == 0) {
                std::fprintf(stderr, "pravoly-licence-bench: answer %d does not verify: %s\n",
                             index, status.m_detail.c_str());
            }
            verified += status.Ok();
        }
    }
    std::vector<double> all;
    for (const std::vector<double>& some : latencies) {
        all.insert(all.end(), some.begin(), some.end());
    }
    figures.m_rate = options.m_count / seconds;
    figures.m_p99 = Percentile(all, 0.99);
    const std::string label =
        std::string(url.rfind("sqlite:", 0) == 0 ? "SQLite" : "PostgreSQL") + ", " +
        std::to_string(instances) + (instances == 1 ? " instance" : " instances") +
        (earlier > 0 ? ", 1 grant with " + std::to_string(earlier) + " licences before"
                     : ", 200 grants");
    std::printf(
        "%-52s %6d licences, %3d clients: %8.0f licences/s, p50 %5.2f ms, p99 %5.2f ms, "
        "max %6.2f ms, server %4.1f cores, clients %4.1f, %d answers verified, %d asked "
        "again\n",
        label.c_str(), options.m_count, clientCount, figures.m_rate, Percentile(all, 0.50),
        figures.m_p99, all.empty() ? 0 : *std::max_element(all.begin(), all.end()), cores,
        clientCores, verified, retried.load());
    std::fflush(stdout);
    return failed == 0;
}

// Prints a target and whether it was met; false when it was not.
bool Target(bool met, const std::string& text) {
    std::printf("target %s: %s\n", met ? "met" : "MISSED", text.c_str());
    return met;
}

std::string Figure(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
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
        } else if ((arg == "--threads" || arg == "--count" || arg == "--clients" ||
                    arg == "--earlier") &&
                   hasValue) {
            const int value = std::atoi(argv[++i]);
            if (value <= 0) {
                std::fprintf(stderr, "pravoly-licence-bench: %s takes a number above 0\n",
                             arg.c_str());
                return kExitUsage;
            }
            (arg == "--threads"   ? options.m_threads
             : arg == "--count"   ? options.m_count
             : arg == "--clients" ? options.m_clients
                                  : options.m_earlier) = value;
        } else {
            std::fprintf(stderr, "pravoly-licence-bench: unknown or incomplete option '%s'\n%s",
                         arg.c_str(), kUsage);
            return kExitUsage;
        }
    }
    CBenchWorld world;
    if (!bench::MakeWorkFolder("pravoly-licence-bench",
                               std::filesystem::temp_directory_path().string(), world.m_folder)) {
        return kExitFailed;
    }
    bool ok = world.Make();
    // The figures depend on what else the machine does: say how busy it was.
    double load[3] = {0, 0, 0};
    if (ok && ::getloadavg(load, 3) == 3) {
        std::printf("load average before: %.2f %.2f %.2f (%u processors)\n", load[0], load[1],
                    load[2], std::thread::hardware_concurrency());
    }
    bool met = true;
    if (ok) {
        CFigures spread;
        CFigures heavy;
        ok = Measure(world, "sqlite:" + world.m_folder + "/licences.db", 1, 0, options, spread);
        ok = Measure(world, "sqlite:" + world.m_folder + "/licences.db", 1, options.m_earlier,
                     options, heavy) &&
             ok;
        CFigures one;
        CFigures two;
        if (!options.m_postgres.empty()) {
            ok = Measure(world, options.m_postgres, 1, 0, options, one) && ok;
            ok = Measure(world, options.m_postgres, 2, 0, options, two) && ok;
        }
        if (::getloadavg(load, 3) == 3) {
            std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
        }
        met = Target(spread.m_rate >= kSqliteRate, "SQLite " + Figure(spread.m_rate, "%.0f") +
                                                       " licences/s, at least " +
                                                       Figure(kSqliteRate, "%.0f")) &&
              met;
        met = Target(spread.m_p99 <= kSqliteP99Ms, "SQLite p99 " + Figure(spread.m_p99, "%.2f") +
                                                       " ms, at most " +
                                                       Figure(kSqliteP99Ms, "%.0f") + " ms") &&
              met;
        met = Target(heavy.m_rate >= kEarlierShare * spread.m_rate,
                     "one grant with earlier licences " +
                         Figure(spread.m_rate > 0 ? heavy.m_rate / spread.m_rate : 0, "%.2f") +
                         " x the rate of 200 grants, at least " + Figure(kEarlierShare, "%.1f")) &&
              met;
        if (!options.m_postgres.empty()) {
            met = Target(two.m_rate >= kTwoInstances * one.m_rate,
                         "PostgreSQL two instances " +
                             Figure(one.m_rate > 0 ? two.m_rate / one.m_rate : 0, "%.2f") +
                             " x one, at least " + Figure(kTwoInstances, "%.1f")) &&
                  met;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(world.m_folder, ignored);
    if (!ok) {
        return kExitFailed;
    }
    return met ? kExitOk : kExitMissed;
}
