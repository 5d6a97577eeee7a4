// The README's nginx site, as an operator pastes it, in front of two real
// pravoly-license-server instances on one PostgreSQL database the test
// starts: nginx itself (Debian's /usr/sbin/nginx, a process of the test's
// own with its own prefix, pid, logs and temporary folders) speaking TLS
// with a certificate made here by openssl, and a client that trusts that
// certificate and connects from addresses of its choice (127.0.0.5,
// 127.0.0.6), so that the instances see the client's address only through
// X-Forwarded-For. Checked through the proxy: the licence page and the
// licence request, whose licence verifies; the login limit counts the
// client's address, not the proxy's and not one the client wrote; an
// instance stopped (SIGTERM) or killed (SIGKILL) in a stream of licence
// requests loses none; bodies over the limit stop at nginx.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "licence/LicenceVerifier.h"
#include "platform/text/MessageText.h"
#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/ProtectedFile.h"
#include "server/LicenceDatabase.h"
#include "server/LicenceServer.h"
#include "server/ServerSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/PublisherWorld.h"
#include "tests/support/SecretCheck.h"
#include "tests/support/StatusAssert.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace std::chrono_literals;

constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr char kNginxMissing[] =
    "nginx is not installed (Debian package nginx, which scripts/setup.sh installs)";
// The addresses the client connects from: the kernel routes all of
// 127.0.0.0/8 to the loopback, so the proxy sees three hosts.
constexpr char kClientA[] = "127.0.0.5";
constexpr char kClientB[] = "127.0.0.6";
// The login limit per address and window, set low in [SERVER]; the limit
// per user high, so that only the addresses count here.
constexpr int kAttemptsPerAddress = 4;
constexpr char kPage[] = "/drm/drm.aspx?id=V1&dlgx=400&dlgy=300";
// The registrations one address may attempt, at each instance.
constexpr int kRegistrationsPerAddress = 2;

// What is made once for every test: the publisher's secrets (keygen), the
// server's licence key and its certificate, the Header Object of a file
// pravoly-cli protected as V1, and the proxy's self-signed certificate.
struct CProxyWorld {
    CPublisherWorld m_world{PRAVOLY_CLI_PATH, PRAVOLY_LICENCE_SERVER_PATH, "pravoly-proxy-"};
    std::string m_error;
    CPublisher m_publisher;
    CLicenceServerKey m_key;
    std::vector<std::uint8_t> m_header;
    std::string m_tlsCertificate, m_tlsKey;

    bool Make() {
        if (!MakeSteps()) {
            m_error = m_world.Error();
            return false;
        }
        return true;
    }

    bool MakeSteps() {
        std::string input, path, out;
        if (!m_world.MakeInput("proxy-in.wmv", input) ||
            !m_world.MakePublisher("conf.ini", "https://license.example.com/drm/drm.aspx",
                                   m_publisher) ||
            !m_world.Protect(m_publisher, input, "V1", "protected", path, m_header) ||
            !m_world.MakeLicenceServerKey(m_publisher, 30, m_key)) {
            return false;
        }

        // The site's certificate names the host the client asks for, so that
        // the client checks it as it would a real one.
        m_tlsCertificate = m_world.Folder() / "license.example.com.pem";
        m_tlsKey = m_world.Folder() / "license.example.com.key";
        return m_world.Run(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-days", "2", "-subj", "/CN=license.example.com", "-addext",
             "subjectAltName=DNS:license.example.com,IP:127.0.0.1", "-keyout", m_tlsKey, "-out",
             m_tlsCertificate},
            out);
    }

    // The server's settings file: the publisher's seed and public key, the
    // licence key, the low login limit, and nginx's hop as the one trusted
    // proxy (the default, the whole loopback, would trust the clients too).
    std::string ServerSettings() const {
        return CPublisherWorld::ServerSettings(
            m_publisher, m_key,
            std::string(SERVER_KEY_ATTEMPTS_PER_ADDRESS) + "=" +
                std::to_string(kAttemptsPerAddress) + "\n" + SERVER_KEY_FAILURES_PER_USER +
                "=1000\nTrustedProxies=127.0.0.1\n" + SERVER_KEY_ALLOW_REGISTRATION + "=1\n" +
                SERVER_KEY_REGISTRATIONS_PER_ADDRESS + "=" +
                std::to_string(kRegistrationsPerAddress) + "\n");
    }

    std::vector<std::string> Secrets() const {
        return {m_publisher.m_seed, m_publisher.m_signingKey, m_key.m_key};
    }
};

CProxyWorld& World() {
    static CProxyWorld* world = [] {
        auto* made = new CProxyWorld;
        if (!made->Make() && made->m_error.empty()) {
            made->m_error = "the world could not be made";
        }
        return made;
    }();
    return *world;
}

// The nginx block of README section 8, without its indentation: from its
// "upstream" line to the end of the indented block.
bool ReadmeSite(std::string& site, std::string& error) {
    const std::string readme = ReadFileText(PRAVOLY_SOURCE_DIR "/README.md");
    const std::size_t start = readme.find("\n    upstream pravoly_license {\n");
    if (start == std::string::npos) {
        error = "README.md has no nginx block beginning '    upstream pravoly_license {'";
        return false;
    }
    std::size_t at = start + 1;
    while (at < readme.size()) {
        const std::size_t end = std::min(readme.find('\n', at), readme.size());
        const std::string line = readme.substr(at, end - at);
        if (!line.empty() && line.rfind("    ", 0) != 0) {
            break;
        }
        site += line.empty() ? "\n" : line.substr(4) + "\n";
        at = end + 1;
    }
    return true;
}

// Replaces the one occurrence of what; false when there is not exactly one.
bool ReplaceOnce(std::string& text, const std::string& what, const std::string& with,
                 std::string& error) {
    const std::size_t at = text.find(what);
    if (at == std::string::npos || text.find(what, at + 1) != std::string::npos) {
        error = "the README's nginx block does not hold '" + what + "' exactly once";
        return false;
    }
    text.replace(at, what.size(), with);
    return true;
}

// One pravoly-license-server serve, its standard error in a file the test
// reads while it runs; stopped by SIGTERM when it goes.
class CInstance {
public:
    CInstance(const CTempFolder& folder, const std::string& name, int port,
              const std::string& settings, const std::string& database)
        : m_log(folder / (name + ".log")), m_port(port) {
        const std::vector<std::string> args{"sh",
                                            "-c",
                                            "exec \"$@\" 2>\"$0\"",
                                            m_log,
                                            PRAVOLY_LICENCE_SERVER_PATH,
                                            "serve",
                                            "--behind-proxy",
                                            "--listen",
                                            "127.0.0.1:" + std::to_string(port),
                                            "--config",
                                            settings,
                                            "--db",
                                            database,
                                            "--threads",
                                            "4"};
        m_started = m_process.Start("sh", args, folder.Root(), folder.Folder("capture-" + name));
    }
    ~CInstance() {
        if (!m_process.HasEnded()) {
            Stop();
        }
    }

    // Waits until the page answers on the instance's own port; false with
    // its log when it ended or did not answer within 20 s.
    bool WaitReady(std::string& error) {
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(1);
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (m_started && std::chrono::steady_clock::now() < until && !m_process.HasEnded()) {
            if (const auto reply = client.Get("/drm/drm.aspx?id=probe");
                reply && reply->status == 200) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        error = "the instance on port " + std::to_string(m_port) + " did not come up: " + Log();
        return false;
    }

    // A signal (SIGTERM: the server's own stop), then its end (at most 20 s).
    CRunResult Stop(int signalNumber = SIGTERM) {
        m_process.Signal(signalNumber);
        return m_process.Wait(20s);
    }

    [[nodiscard]] bool HasEnded() { return m_process.HasEnded(); }
    [[nodiscard]] std::string Log() const { return ReadFileText(m_log); }
    [[nodiscard]] int Port() const { return m_port; }

private:
    std::string m_log;
    int m_port;
    bool m_started = false;
    CChildProcess m_process;
};

// A TLS client of nginx's port that checks the site's certificate against
// the one the test made, connecting from the address from.
class CTlsClient {
public:
    // trusted: the client's only trusted certificate is the site's; else
    // the system's, which do not know it.
    CTlsClient(int port, const std::string& from, bool trusted = true)
        : m_client("127.0.0.1", port) {
        if (trusted) {
            m_client.set_ca_cert_path(World().m_tlsCertificate);
        }
        m_client.enable_server_certificate_verification(true);
        m_client.set_interface(from);
        m_client.set_connection_timeout(5);
        m_client.set_read_timeout(30);
    }

    // What one request gave back; status 0 with the client's error when
    // there was no answer.
    struct CReply {
        int m_status = 0;
        std::string m_body;
        std::string m_setCookie;
        std::string m_securityPolicy;
        std::string m_error;
    };

    CReply Get(const std::string& target) { return Reply(m_client.Get(target)); }
    // A POST whose body of size bytes is sent in pieces, chunked when
    // chunked is set, else with its Content-Length.
    CReply PostPieces(const std::string& path, std::size_t size, bool chunked) {
        const std::string piece(64 * 1024, '{');
        if (chunked) {
            return Reply(m_client.Post(
                path, {},
                [&piece, size](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    return sink.write(piece.data(), piece.size());
                },
                "application/json"));
        }
        return Reply(m_client.Post(
            path, {}, size,
            [&piece](std::size_t, std::size_t length, httplib::DataSink& sink) {
                return sink.write(piece.data(), std::min(length, piece.size()));
            },
            "application/json"));
    }
    CReply Post(const std::string& path, const httplib::Headers& headers, const std::string& body,
                const char* type) {
        return Reply(m_client.Post(path, headers, body, type));
    }

private:
    static CReply Reply(const httplib::Result& result) {
        CReply reply;
        if (!result) {
            reply.m_error = httplib::to_string(result.error());
            return reply;
        }
        reply.m_status = result->status;
        reply.m_body = result->body;
        reply.m_setCookie = result->get_header_value("Set-Cookie");
        reply.m_securityPolicy = result->get_header_value("Content-Security-Policy");
        return reply;
    }

    httplib::SSLClient m_client;
};

// A viewer at the login form as a browser keeps it: the cookie and the form
// token of the last form received, posted back with each login.
class CLoginForm {
public:
    // GETs the form; false when it did not come.
    bool Open(CTlsClient& client) {
        const CTlsClient::CReply form = client.Get(kPage);
        Take(form);
        return form.m_status == 200 && !m_token.empty() && !m_cookie.empty();
    }

    // Posts user and password, with extra headers; the reply's form, when
    // it has one, is the next login's.
    CTlsClient::CReply LogIn(CTlsClient& client, const std::string& user,
                             const std::string& password, const httplib::Headers& extra = {}) {
        httplib::Headers headers = extra;
        headers.emplace("Cookie", m_cookie);
        const std::string body = "id=V1&dlgx=400&dlgy=300&form_token=" + PercentEncode(m_token) +
                                 "&user=" + PercentEncode(user) +
                                 "&password=" + PercentEncode(password);
        CTlsClient::CReply reply =
            client.Post("/drm/drm.aspx", headers, body, "application/x-www-form-urlencoded");
        Take(reply);
        return reply;
    }

    [[nodiscard]] const std::string& Cookie() const { return m_cookie; }
    [[nodiscard]] const std::string& Token() const { return m_token; }

private:
    void Take(const CTlsClient::CReply& reply) {
        const std::string token = HiddenField(reply.m_body, "form_token");
        if (!token.empty() && !reply.m_setCookie.empty()) {
            m_token = token;
            m_cookie = reply.m_setCookie.substr(0, reply.m_setCookie.find(';'));
        }
    }

    std::string m_cookie;
    std::string m_token;
};

// How many lines of an instance's log record a request of method to path
// with status (the line: address, method, path, status, perhaps more).
int Served(const std::string& log, const std::string& method, const std::string& path, int status) {
    const std::regex line(" " + method + " " + path + " " + std::to_string(status) + "\\b");
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
}

class ReverseProxy : public testing::Test {
protected:
    void SetUp() override {
        if (::access(kNginx, X_OK) != 0) {
            GTEST_SKIP() << kNginxMissing;
        }
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        if (CPostgresServer::BinaryFolder().empty()) {
            GTEST_SKIP() << POSTGRES_MISSING;
        }
        ASSERT_TRUE(World().m_error.empty()) << World().m_error;
        CStatus started;
        CPostgresServer* postgres = SharedPostgresServer(started);
        ASSERT_NE(postgres, nullptr) << started.m_detail;
        static int databases = 0;
        const std::string name = "proxy_" + std::to_string(++databases);
        ASSERT_TRUE(IsOk(postgres->CreateDatabase(name)));
        m_database = postgres->Url(name);

        // The viewers, as an operator adds them; this also makes the tables
        // before the two instances start side by side.
        AddUser("alice");
        AddUser("bob");
        Admin({"grant", "alice", "V1", "--devices", "100"});
        Admin({"grant", "bob", "V1"});

        m_folder.Write("server.ini", World().ServerSettings());
        ::chmod((m_folder / "server.ini").c_str(), 0600);
        std::vector<int> ports = FreePorts(3);
        if (ports.empty()) {
            ADD_FAILURE() << "no three free ports for nginx and the instances";
            ports = {0, 0, 0};
        }
        m_proxyPort = ports[2];
        for (int i = 0; i < 2; ++i) {
            m_instances.push_back(
                std::make_unique<CInstance>(m_folder, "instance" + std::to_string(i + 1), ports[i],
                                            m_folder / "server.ini", m_database));
        }
        std::string error;
        for (auto& instance : m_instances) {
            ASSERT_TRUE(instance->WaitReady(error)) << error;
        }
        StartNginx(ports);
    }

    void TearDown() override {
        if (m_nginxStarted) {
            // nginx's fast shutdown; its workers leave with the master.
            m_nginx.Signal(SIGTERM);
            const CRunResult result = m_nginx.Wait(20s);
            EXPECT_EQ(result.m_exitCode, 0)
                << result.m_stderr << ReadFileText(m_folder / "nginx/error.log");
        }
        for (auto& instance : m_instances) {
            const std::string log = instance->Log();
            for (const std::string& secret : World().Secrets()) {
                EXPECT_FALSE(ShowsSecret(log, secret)) << log;
            }
        }
    }

    void Admin(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), PRAVOLY_LICENCE_SERVER_PATH);
        args.push_back("--db");
        args.push_back(m_database);
        if (!input.empty()) {
            m_folder.Write("stdin", input);
            std::vector<std::string> shell{"sh", "-c", "exec \"$@\" < \"$0\"", m_folder / "stdin"};
            shell.insert(shell.end(), args.begin(), args.end());
            args = shell;
        }
        const CRunResult result =
            RunProgram(args.front(), args, m_folder.Root(), m_folder.Folder("capture"), 60s);
        ASSERT_EQ(result.m_exitCode, 0) << result.m_stderr;
    }
    void AddUser(const std::string& name) { Admin({"user", "add", name}, Password(name) + "\n"); }
    static std::string Password(const std::string& user) { return "pw-of-" + user; }

    // nginx from the README's block, with only the certificate, the port
    // and the upstream ports substituted, in an http block of the test's
    // own: one worker (so that it takes the instances strictly in turn),
    // and the logs and temporary folders in the test's folder.
    void StartNginx(const std::vector<int>& ports) {
        std::string site, error;
        ASSERT_TRUE(ReadmeSite(site, error)) << error;
        const CProxyWorld& world = World();
        ASSERT_TRUE(
            ReplaceOnce(site, "listen 443 ssl;", "listen " + std::to_string(ports[2]) + " ssl;",
                        error) &&
            ReplaceOnce(site, "127.0.0.1:8080", "127.0.0.1:" + std::to_string(ports[0]), error) &&
            ReplaceOnce(site, "127.0.0.1:8081", "127.0.0.1:" + std::to_string(ports[1]), error) &&
            ReplaceOnce(site, "/etc/ssl/certs/license.example.com.pem", world.m_tlsCertificate,
                        error) &&
            ReplaceOnce(site, "/etc/ssl/private/license.example.com.key", world.m_tlsKey, error))
            << error << "\n"
            << site;
        const std::string prefix = m_folder.Folder("nginx");
        // nginx's workers run as nobody when the test runs as root; they
        // reach their temporary folders through the test's folder.
        ::chmod(m_folder.Root().c_str(), 0755);
        ::chmod(prefix.c_str(), 0755);
        m_folder.Write("nginx/site.conf", site);
        std::string http = "worker_processes 1;\nevents { worker_connections 512; }\nhttp {\n";
        http += "    access_log " + prefix + "/access.log;\n";
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            http += "    " + std::string(temp) + "_temp_path " + prefix + "/" + temp + ";\n";
        }
        http += "    include " + prefix + "/site.conf;\n}\n";
        m_folder.Write("nginx/nginx.conf", http);
        const std::vector<std::string> args{
            kNginx,
            "-p",
            prefix + "/",
            "-c",
            prefix + "/nginx.conf",
            "-g",
            "daemon off; pid " + prefix + "/nginx.pid; error_log " + prefix + "/error.log;"};
        ASSERT_TRUE(m_nginx.Start(kNginx, args, prefix, m_folder.Folder("capture-nginx")));
        m_nginxStarted = true;
        // Ready once the page answers through it.
        CTlsClient client(m_proxyPort, kClientA);
        const auto until = std::chrono::steady_clock::now() + 20s;
        CTlsClient::CReply reply;
        while (std::chrono::steady_clock::now() < until && !m_nginx.HasEnded()) {
            reply = client.Get("/drm/drm.aspx?id=probe");
            if (reply.m_status == 200) {
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "nginx did not answer on port " << m_proxyPort << " (" << reply.m_status << " "
               << reply.m_error << "): " << ReadFileText(prefix + "/error.log");
    }

    // POST /license through the proxy.
    static CTlsClient::CReply RequestLicence(CTlsClient& client, const std::string& code,
                                             const CDeviceKey& device) {
        return client.Post("/license", {}, LicenceRequestText(code, World().m_header, "V1", device),
                           "application/json");
    }

    // Checks a reply to a licence request: a licence of user for device
    // that verifies as a player verifies it, with the file's key.
    static void ExpectLicence(const CTlsClient::CReply& reply, const CDeviceKey& device,
                              const std::string& user) {
        ASSERT_EQ(reply.m_status, 200) << reply.m_body << reply.m_error;
        const nlohmann::json json = nlohmann::json::parse(reply.m_body, nullptr, false);
        ASSERT_TRUE(json.is_object() && json.contains("license") && json.contains("certificate"))
            << reply.m_body;
        CProtectionFacts facts;
        ASSERT_EQ(ReadProtectionOfHeaderObject(World().m_header, facts), S_OK);
        const std::string licence = json.at("license");
        const std::string certificate = json.at("certificate");
        CVerifiedLicence verified;
        const CLicenceStatus status =
            VerifyLicence(licence, certificate, facts.header.NamedPublicKey(), facts.header, device,
                          static_cast<std::int64_t>(std::time(nullptr)), verified);
        ASSERT_TRUE(status.Ok()) << status.m_detail;
        EXPECT_EQ(verified.m_licence.m_user, user);
        EXPECT_EQ(verified.m_licence.m_contentId, "V1");
        CKeySeed seed;
        CContentKey key;
        ASSERT_EQ(CKeySeed::Parse(std::string_view(World().m_publisher.m_seed), seed), S_OK);
        ASSERT_EQ(CContentKey::Derive(seed, std::string_view("V1"), key), S_OK);
        EXPECT_EQ(verified.m_contentKey.Bytes(), key.Bytes());
    }

    // Waits (at most 5 s) until an instance's log has count lines of the
    // request; the line is written once the answer is out.
    int WaitServed(CInstance& instance, const std::string& method, const std::string& path,
                   int status, int count) {
        int served = 0;
        for (int i = 0; i < 100; ++i) {
            served = Served(instance.Log(), method, path, status);
            if (served >= count) {
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        return served;
    }

    CTempFolder m_folder{"pravoly-proxy-"};
    std::string m_database;
    std::vector<std::unique_ptr<CInstance>> m_instances;
    CChildProcess m_nginx;
    bool m_nginxStarted = false;
    int m_proxyPort = 0;
};

// The page, the login with its cookie and the licence request, all through
// TLS: the page keeps its headers, the licence verifies, the instances log
// the client's address (not nginx's), and a form one instance made logs in
// at the other. A client that does not trust the certificate gets nothing;
// a body over the limit stops at nginx.
TEST_F(ReverseProxy, ThePageAndTheLicenceRequestWorkThroughTls) {
    CTlsClient client(m_proxyPort, kClientA);
    const CTlsClient::CReply page = client.Get(kPage);
    ASSERT_EQ(page.m_status, 200) << page.m_error;
    EXPECT_NE(page.m_setCookie.find(std::string(PAGE_FORM_COOKIE) + "="), std::string::npos);
    EXPECT_NE(page.m_securityPolicy.find("default-src"), std::string::npos)
        << page.m_securityPolicy;
    // A client that does not know the certificate gets no page: it is TLS
    // with that certificate, checked.
    CTlsClient stranger(m_proxyPort, kClientA, false);
    EXPECT_EQ(stranger.Get(kPage).m_status, 0);

    // Bodies over the server's 1 MiB end at nginx with 413, however framed
    // (a chunked one of 64 MiB that would not end sooner), and reach no
    // instance.
    for (const bool chunked : {false, true}) {
        const CTlsClient::CReply tooLarge =
            client.PostPieces("/license", (chunked ? 64 : 2) * 1024 * 1024, chunked);
        EXPECT_EQ(tooLarge.m_status, 413) << chunked << " " << tooLarge.m_error;
    }
    for (auto& instance : m_instances) {
        EXPECT_EQ(instance->Log().find("POST /license"), std::string::npos) << instance->Log();
    }

    const CDeviceKey device = [] {
        CDeviceKey made;
        EXPECT_TRUE(CDeviceKey::Generate(made).Ok());
        return made;
    }();
    for (int login = 0; login < 2; ++login) {
        CLoginForm form;
        ASSERT_TRUE(form.Open(client));
        const CTlsClient::CReply handOver = form.LogIn(client, "alice", Password("alice"));
        ASSERT_EQ(handOver.m_status, 200) << handOver.m_body;
        const std::string code = HandedOverCode(handOver.m_body);
        ASSERT_FALSE(code.empty()) << handOver.m_body;
        ExpectLicence(RequestLicence(client, code, device), device, "alice");
    }
    // Both instances served, each logging the client's address.
    for (auto& instance : m_instances) {
        EXPECT_GE(WaitServed(*instance, "GET", "/drm/drm.aspx", 200, 1) +
                      WaitServed(*instance, "POST", "/drm/drm.aspx", 200, 1) +
                      WaitServed(*instance, "POST", "/license", 200, 1),
                  1)
            << instance->Log();
        EXPECT_NE(instance->Log().find(std::string(kClientA) + " "), std::string::npos)
            << instance->Log();
    }

    // A form from the proxy, posted straight to the instance that did not
    // make it (as nginx's next hop, from 127.0.0.1).
    const int before[] = {Served(m_instances[0]->Log(), "GET", "/drm/drm.aspx", 200),
                          Served(m_instances[1]->Log(), "GET", "/drm/drm.aspx", 200)};
    CLoginForm form;
    ASSERT_TRUE(form.Open(client));
    int maker = -1;
    for (int i = 0; i < 100 && maker < 0; ++i) {
        for (int n = 0; n < 2; ++n) {
            if (Served(m_instances[n]->Log(), "GET", "/drm/drm.aspx", 200) > before[n]) {
                maker = n;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GE(maker, 0) << "neither instance logged the form";
    httplib::Client other("127.0.0.1", m_instances[1 - maker]->Port());
    const httplib::Headers headers{{"Cookie", form.Cookie()}, {"X-Forwarded-For", kClientA}};
    const auto reply =
        other.Post("/drm/drm.aspx", headers,
                   "id=V1&dlgx=400&dlgy=300&form_token=" + PercentEncode(form.Token()) +
                       "&user=bob&password=" + PercentEncode(Password("bob")),
                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200) << reply->body;
    EXPECT_FALSE(HandedOverCode(reply->body).empty()) << reply->body;
}

// The login limit per address counts the address nginx saw: 127.0.0.5,
// failing, is refused with 429 once each instance has counted the limit,
// with its right password too, and also when it writes 127.0.0.6 into an
// X-Forwarded-For line of its own; 127.0.0.6 still logs in, whatever it
// writes there.
TEST_F(ReverseProxy, TheLoginLimitCountsTheAddressTheProxySaw) {
    CTlsClient a(m_proxyPort, kClientA);
    CTlsClient b(m_proxyPort, kClientB);
    CLoginForm formA;
    ASSERT_TRUE(formA.Open(a));
    // Each instance counts on its own; nginx takes them in turn, so the
    // address is refused everywhere after at most twice the limit.
    int attempts = 0;
    int refusedInARow = 0;
    int firstRefused = 0;
    while (refusedInARow < 2 && attempts < 2 * kAttemptsPerAddress + 4) {
        const CTlsClient::CReply reply = formA.LogIn(a, "alice", "wrong");
        ++attempts;
        if (reply.m_status == 429) {
            firstRefused = firstRefused ? firstRefused : attempts;
            ++refusedInARow;
        } else {
            EXPECT_EQ(reply.m_status, 200) << reply.m_body << reply.m_error;
            EXPECT_TRUE(HandedOverCode(reply.m_body).empty());
            refusedInARow = 0;
        }
    }
    ASSERT_EQ(refusedInARow, 2) << "127.0.0.5 was not refused by both instances after " << attempts
                                << " wrong passwords";
    EXPECT_GT(firstRefused, kAttemptsPerAddress) << "refused before the limit";

    const struct {
        const char* m_name;
        CTlsClient* m_client;
        CLoginForm* m_form;
        httplib::Headers m_headers;
        int m_status;
    } cases[] = {
        {"127.0.0.5, right password", &a, &formA, {}, 429},
        {"127.0.0.5 writing 127.0.0.6", &a, &formA, {{"X-Forwarded-For", kClientB}}, 429},
        {"127.0.0.5 writing two lines",
         &a,
         &formA,
         {{"X-Forwarded-For", kClientB},
          {"X-Forwarded-For", "203.0.113.7, " + std::string(kClientB)}},
         429},
        {"127.0.0.6", &b, nullptr, {}, 200},
        {"127.0.0.6 writing 127.0.0.5", &b, nullptr, {{"X-Forwarded-For", kClientA}}, 200},
    };
    for (const auto& c : cases) {
        // Twice: once at each instance.
        for (int i = 0; i < 2; ++i) {
            CLoginForm fresh;
            CLoginForm& form = c.m_form ? *c.m_form : fresh;
            if (!c.m_form) {
                ASSERT_TRUE(form.Open(*c.m_client)) << c.m_name;
            }
            const CTlsClient::CReply reply =
                form.LogIn(*c.m_client, "alice", Password("alice"), c.m_headers);
            EXPECT_EQ(reply.m_status, c.m_status) << c.m_name << ": " << reply.m_body;
            EXPECT_EQ(HandedOverCode(reply.m_body).empty(), c.m_status != 200) << c.m_name;
        }
    }
}

// A crowd: 200 viewers, each from an address of its own (127.0.1.1 on),
// log in at once. Every one gets its code, although all of them reach the
// instances from nginx's one address, more than a client may hold open
// on its own: the server counts the proxy's connections as the proxy's,
// not as one client's.
TEST_F(ReverseProxy, ACrowdOfViewersLogsInAtOnce) {
    constexpr int kViewers = 200;
    std::vector<CTlsClient::CReply> replies(kViewers);
    std::vector<std::thread> viewers;
    std::atomic<int> ready{0};
    for (int v = 0; v < kViewers; ++v) {
        viewers.emplace_back([&, v] {
            CTlsClient client(m_proxyPort, "127.0.1." + std::to_string(v + 1));
            CLoginForm form;
            const bool opened = form.Open(client);
            // Every form first, then every login together.
            ++ready;
            for (int i = 0; i < 2000 && ready < kViewers; ++i) {
                std::this_thread::sleep_for(5ms);
            }
            if (opened) {
                replies[v] = form.LogIn(client, "alice", Password("alice"));
            }
        });
    }
    for (std::thread& viewer : viewers) {
        viewer.join();
    }
    int failures = 0;
    for (int v = 0; v < kViewers; ++v) {
        const bool handedOver =
            replies[v].m_status == 200 && !HandedOverCode(replies[v].m_body).empty();
        if (!handedOver && ++failures <= 5) {
            ADD_FAILURE() << "viewer " << v << ": " << replies[v].m_status << " "
                          << replies[v].m_error << " " << replies[v].m_body.substr(0, 300);
        }
    }
    EXPECT_EQ(failures, 0) << "of " << kViewers << " viewers\n"
                           << ReadFileText(m_folder / "nginx/error.log");
}

// Twenty-four clients send licence requests through nginx without pause; one
// instance is stopped in the middle: by SIGTERM, as an operator or the
// cluster stops it, and by SIGKILL, as a crash ends it with requests taken
// and unanswered, some of them already recorded. Every request gets its
// licence: nginx sends what the stopped instance refused, dropped or never
// took to the other, which answers a code already used by this device
// with the licence recorded for it; no client sees a 502 or a refusal, and
// every code gave one licence.
class ReverseProxyStop : public ReverseProxy, public testing::WithParamInterface<int> {};

TEST_P(ReverseProxyStop, StoppingOneInstanceLosesNoLicenceRequest) {
    std::unique_ptr<ILicenceDatabase> store;
    const CStoreStatus opened = OpenLicenceDatabase(m_database, {}, store);
    ASSERT_TRUE(opened.Ok()) << Describe(opened);
    constexpr int kClients = 24;
    constexpr int kCodesEach = 150;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::vector<std::vector<std::string>> codes(kClients);
    for (int c = 0; c < kClients; ++c) {
        for (int i = 0; i < kCodesEach; ++i) {
            codes[c].push_back("stream-" + std::to_string(c) + "-" + std::to_string(i));
            const CStoreStatus saved =
                store->SaveCode({HashHandOverCode(codes[c].back()), "alice", "V1", now + 600, {}});
            ASSERT_TRUE(saved.Ok()) << Describe(saved);
        }
    }

    struct CAnswer {
        int m_client;
        CTlsClient::CReply m_reply;
    };
    std::mutex mutex;
    std::vector<CAnswer> answers;
    std::atomic<int> answered{0};
    std::atomic<bool> stop{false};
    std::vector<CDeviceKey> devices(kClients);
    for (CDeviceKey& device : devices) {
        ASSERT_TRUE(CDeviceKey::Generate(device).Ok());
    }
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            CTlsClient client(m_proxyPort, kClientA);
            for (const std::string& code : codes[c]) {
                if (stop) {
                    break;
                }
                CTlsClient::CReply reply = RequestLicence(client, code, devices[c]);
                std::lock_guard<std::mutex> lock(mutex);
                answers.push_back({c, std::move(reply)});
                ++answered;
            }
        });
    }
    const auto waitAnswers = [&](int count) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (answered < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
    };
    waitAnswers(100);
    const CRunResult stopped = m_instances[0]->Stop(GetParam());
    const int atStop = answered;
    waitAnswers(atStop + 200);
    stop = true;
    for (std::thread& thread : clients) {
        thread.join();
    }

    EXPECT_FALSE(stopped.m_timedOut);
    if (GetParam() == SIGTERM) {
        EXPECT_EQ(stopped.m_exitCode, 0) << m_instances[0]->Log();
    }
    ASSERT_GE(answered, atStop + 200) << "the stream stalled after the stop";
    // The stopped instance took its share of the stream until it stopped.
    EXPECT_GT(Served(m_instances[0]->Log(), "POST", "/license", 200), 10) << m_instances[0]->Log();
    int failures = 0;
    for (const CAnswer& answer : answers) {
        if (answer.m_reply.m_status != 200 && ++failures <= 5) {
            ADD_FAILURE() << "client " << answer.m_client << ": " << answer.m_reply.m_status << " "
                          << answer.m_reply.m_error << " " << answer.m_reply.m_body;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << answers.size() << " licence requests\n"
                           << ReadFileText(m_folder / "nginx/error.log");
    for (std::size_t i = 0; i < answers.size(); i += 25) {
        ExpectLicence(answers[i].m_reply, devices[answers[i].m_client], "alice");
    }
    // One licence recorded per code, none for a request sent twice.
    std::vector<CLicenceRecord> licences;
    const CStoreStatus listed = store->ListLicences("alice", licences);
    ASSERT_TRUE(listed.Ok()) << Describe(listed);
    EXPECT_EQ(licences.size(), answers.size());
}

// Registration through nginx: the login form's relative link leads to the
// registration form behind the proxy, an account made at one instance logs
// in at either, and the registration limit counts the address nginx saw,
// whatever the client writes into X-Forwarded-For.
TEST_F(ReverseProxy, RegistrationCountsTheAddressTheProxySaw) {
    CTlsClient a(m_proxyPort, kClientA);
    CTlsClient b(m_proxyPort, kClientB);
    const CTlsClient::CReply login = a.Get(kPage);
    ASSERT_EQ(login.m_status, 200) << login.m_error;
    std::smatch link;
    ASSERT_TRUE(std::regex_search(login.m_body, link, std::regex("href=\"(register\\?[^\"]*)\"")))
        << login.m_body;
    const std::string target =
        "/drm/" + std::regex_replace(link[1].str(), std::regex("&amp;"), "&");
    EXPECT_EQ(target, "/drm/register?id=V1&dlgx=400&dlgy=300");

    // A client keeps the last form it was given (the registration form, or
    // the login form a registration goes on to), so that its posts go to
    // the instances in turn.
    struct CKept {
        std::string m_cookie;
        std::string m_token;
    };
    const auto take = [](const CTlsClient::CReply& reply, CKept& kept) {
        const std::string token = HiddenField(reply.m_body, "form_token");
        if (!token.empty() && !reply.m_setCookie.empty()) {
            kept = {reply.m_setCookie.substr(0, reply.m_setCookie.find(';')), token};
        }
    };
    const auto open = [&](CTlsClient& client, CKept& kept) {
        const CTlsClient::CReply form = client.Get(target);
        ASSERT_EQ(form.m_status, 200) << form.m_error;
        EXPECT_TRUE(form.m_body.find("确认密码") != std::string::npos);
        take(form, kept);
    };
    const auto post = [&](CTlsClient& client, CKept& kept, const std::string& user,
                          const httplib::Headers& extra = {}) {
        httplib::Headers headers = extra;
        headers.emplace("Cookie", kept.m_cookie);
        CTlsClient::CReply reply = client.Post(
            "/drm/register", headers,
            "id=V1&dlgx=400&dlgy=300&form_token=" + PercentEncode(kept.m_token) +
                "&user=" + PercentEncode(user) + "&password=" + PercentEncode(Password(user)) +
                "&password_again=" + PercentEncode(Password(user)),
            "application/x-www-form-urlencoded");
        take(reply, kept);
        return reply;
    };

    CKept formA;
    open(a, formA);
    CTlsClient::CReply reply = post(a, formA, "carol");
    ASSERT_EQ(reply.m_status, 200) << reply.m_body << reply.m_error;
    EXPECT_TRUE(reply.m_body.find(PageMessageText(PageMessage::NotEntitled)) != std::string::npos)
        << reply.m_body;
    Admin({"grant", "carol", "V1"});
    // Twice: once at each instance.
    for (int i = 0; i < 2; ++i) {
        CLoginForm form;
        ASSERT_TRUE(form.Open(a));
        EXPECT_FALSE(HandedOverCode(form.LogIn(a, "carol", Password("carol")).m_body).empty());
    }

    // Each instance counts on its own: 127.0.0.5 is refused everywhere after
    // at most twice the limit.
    int attempts = 1;
    int refusedInARow = 0;
    int firstRefused = 0;
    while (refusedInARow < 2 && attempts < 2 * kRegistrationsPerAddress + 4) {
        reply = post(a, formA, "a" + std::to_string(++attempts));
        if (reply.m_status == 429) {
            firstRefused = firstRefused ? firstRefused : attempts;
            ++refusedInARow;
        } else {
            EXPECT_EQ(reply.m_status, 200) << reply.m_body << reply.m_error;
            refusedInARow = 0;
        }
    }
    ASSERT_EQ(refusedInARow, 2) << "127.0.0.5 was not refused by both instances after " << attempts
                                << " registrations";
    EXPECT_GT(firstRefused, kRegistrationsPerAddress) << "refused before the limit";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(post(a, formA, "x" + std::to_string(i), {{"X-Forwarded-For", kClientB}}).m_status,
                  429);
    }
    // 127.0.0.6 has an allowance of its own, at both instances.
    CKept formB;
    open(b, formB);
    for (int i = 0; i < 2; ++i) {
        reply = post(b, formB, "b" + std::to_string(i), {{"X-Forwarded-For", kClientA}});
        EXPECT_EQ(reply.m_status, 200) << reply.m_body << reply.m_error;
    }
    // The refusals were the instances' own, not nginx's.
    EXPECT_EQ(WaitServed(*m_instances[0], "POST", "/drm/register", 429, 1) +
                  WaitServed(*m_instances[1], "POST", "/drm/register", 429, 1),
              4);
}

INSTANTIATE_TEST_SUITE_P(Signals, ReverseProxyStop, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigkill");
                         });

}  // namespace
