// A PostgreSQL server of the test's own.

#include "tests/support/PostgresServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tests/support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

// Also the database user: initdb makes it the superuser, and createdb and Url() connect as it.
constexpr char kUser[] = "pravoly";
// With no TCP address to listen on, the port only names the socket file, so servers in different
// folders can share the number.
constexpr char kPort[] = "5432";

bool AsRoot() {
    return ::geteuid() == 0;
}

// Gives path to the server's user when the tests run as root.
void GiveToServerUser(const std::string& path) {
    if (AsRoot()) {
        [[maybe_unused]] const int ignored =
            ::chown(path.c_str(), CChildOptions::kNobody, CChildOptions::kNobody);
    }
}

}  // namespace

CPostgresServer::CPostgresServer() : m_bin(BinaryFolder()) {}

// The body runs before m_folder is destroyed, so the server has stopped before its files go.
CPostgresServer::~CPostgresServer() {
    if (m_running) {
        (void)Stop();
    }
}

std::string CPostgresServer::BinaryFolder() {
    std::error_code error;
    std::vector<fs::path> found;
    // Given an error code, a missing /usr/lib/postgresql yields no entries instead of an
    // exception.
    for (const fs::directory_entry& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const fs::path bin = entry.path() / "bin";
        if (fs::exists(bin / "initdb", error) && fs::exists(bin / "pg_ctl", error)) {
            found.push_back(bin);
        }
    }
    if (found.empty()) {
        return {};
    }
    // The version folders are numbers: the longest, then the largest name.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        // Each path ends in /bin, so the version is the parent's name. Length goes first because,
        // compared as text alone, 9 would sort after 16.
        const std::string x = a.parent_path().filename().string();
        const std::string y = b.parent_path().filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    return found.back().string();
}

// Needs m_folder, which Start() makes, as working folder and for the captured output.
CStatus CPostgresServer::RunTool(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    CChildProcess child;
    CChildOptions options;
    options.m_runAsNobody = AsRoot();
    if (!child.Start(m_bin + "/" + tool, argv, m_folder->Root(), m_folder->Root(), options)) {
        return Fail("cannot run " + m_bin + "/" + tool);
    }
    const CRunResult result = child.Wait(std::chrono::seconds(60));
    if (result.m_exitCode != 0) {
        return Fail(tool + " failed (" + std::to_string(result.m_exitCode) +
                    "): " + result.m_stdout + result.m_stderr);
    }
    return {};
}

CStatus CPostgresServer::Start() {
    if (m_bin.empty()) {
        return Fail(POSTGRES_MISSING);
    }
    if (m_running) {
        return {};
    }
    // m_made is set only after initdb succeeds: a failed attempt begins again in a new folder,
    // while a start after Stop() reuses the same data.
    if (!m_made) {
        // A short folder name: the socket's path must fit in 107 bytes.
        m_folder = std::make_unique<CTempFolder>("pravoly-pg-", "/tmp");
        if (m_folder->Root().empty()) {
            return Fail("cannot make a folder for PostgreSQL in /tmp");
        }
        ::chmod(m_folder->Root().c_str(), 0700);
        // Must come before initdb, which runs as that user and writes here.
        GiveToServerUser(m_folder->Root());
        // No fsync: the cluster dies with the test.
        PRAVOLY_RETURN_IF_FAILED(
            RunTool("initdb", {"-D", *m_folder / "data", "-U", kUser, "--auth=trust", "-E", "UTF8",
                               "--locale=C", "--no-sync"}));
        m_made = true;
    }
    // This becomes one -o argument that pg_ctl passes on as server options, so the folder's path
    // must hold no space.
    const std::string settings =
        "-c listen_addresses= -c unix_socket_directories=" + m_folder->Root() + " -p " + kPort +
        " -c fsync=off -c synchronous_commit=off -c max_connections=200";
    // With -w, pg_ctl returns once the server accepts connections, so CreateDatabase() can follow
    // directly.
    CStatus started = RunTool("pg_ctl", {"-D", *m_folder / "data", "-l", *m_folder / "server.log",
                                         "-w", "-t", "60", "-o", settings, "start"});
    if (!started.Ok()) {
        started.m_detail += ReadFileText(*m_folder / "server.log");
        return started;
    }
    m_running = true;
    return {};
}

CStatus CPostgresServer::Stop() {
    if (!m_running) {
        return {};
    }
    // Cleared before pg_ctl runs, so the destructor doesn't repeat a stop that failed.
    m_running = false;
    return RunTool("pg_ctl", {"-D", *m_folder / "data", "-m", "fast", "-w", "stop"});
}

CStatus CPostgresServer::CreateDatabase(const std::string& name) {
    // A -h value that begins with a slash is the socket's folder, not a host name.
    return RunTool("createdb", {"-h", m_folder->Root(), "-p", kPort, "-U", kUser, name});
}

std::string CPostgresServer::Url(const std::string& database) const {
    // The host before the slash stays empty, and the host parameter names the socket's folder
    // instead.
    return "postgresql://" + std::string(kUser) + "@/" + database + "?host=" + m_folder->Root() +
           "&port=" + kPort + "&connect_timeout=5";
}

CPostgresServer* SharedPostgresServer(CStatus& started) {
    static CPostgresServer server;
    // Initialised once, even with several threads calling. A failed start is remembered too: later
    // callers get the same status without another attempt.
    static const CStatus s_started = server.Start();
    started = s_started;
    return s_started.Ok() ? &server : nullptr;
}
