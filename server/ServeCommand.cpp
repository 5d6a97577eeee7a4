// The serve command.

#include "server/ServeCommand.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "platform/text/Translate.h"
#include "server/AdminCommands.h"
#include "server/BackupCommands.h"
#include "server/FormToken.h"
#include "server/LicenceDatabase.h"
#include "server/LicenceServer.h"
#include "server/ServerMetrics.h"
#include "server/ServerSettings.h"

namespace {

// Prints message as serve's own and gives the exit status of a failure.
int FailServe(const std::string& message) {
    std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME, message.c_str());
    return SERVER_EXIT_FAILED;
}

}  // namespace

CStatus SplitListenAddress(const std::string& listen, std::string& host, int& port) {
    const std::size_t colon = listen.rfind(':');
    const auto notHostAndPort = [&listen] {
        return Fail(TrFormat("--listen '{1}' is not HOST:PORT (a port from 1 to 65535)", {listen}));
    };
    if (colon == std::string::npos || colon == 0) {
        return notHostAndPort();
    }
    host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string digits = listen.substr(colon + 1);
    int value = 0;
    const auto [end, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || failed != std::errc() || end != digits.data() + digits.size() ||
        value < 1 || value > 65535) {
        return notHostAndPort();
    }
    port = value;
    return {};
}

namespace {

// Every connection is a descriptor: take all the hard limit allows (the soft
// limit is often 1024, far below the connections the server holds).
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME,
                         TrFormat("warning: cannot raise the limit of open files to {1}",
                                  {std::to_string(limit.rlim_max)})
                             .c_str());
        }
    }
}

// Reads the settings of [SERVER] beside the secrets into options; the first
// failure stops the reading.
CStatus ReadServerLimits(const std::string& path, CLicenceServerOptions& options) {
    PRAVOLY_RETURN_IF_FAILED(ReadLoginLimits(path, options.m_limits));
    PRAVOLY_RETURN_IF_FAILED(ReadHttpLimits(path, options.m_httpLimits));
    PRAVOLY_RETURN_IF_FAILED(ReadTrustedProxies(path, options.m_trustedProxies));
    PRAVOLY_RETURN_IF_FAILED(ReadRegistrationSettings(path, options.m_registration));
    PRAVOLY_RETURN_IF_FAILED(ReadDeviceFrees(path, options.m_deviceFreesPer30Days));
    return ReadAdminConsole(path, options.m_adminConsole);
}

}  // namespace

namespace {

// The serve command's settings: its listening addresses from the options,
// the secrets and limits from the configuration file. An exit status when
// one of them is wrong.
std::optional<int> ReadServeSettings(const CServeOptions& options,
                                     CLicenceServerOptions& serverOptions,
                                     CHttpServerOptions& metricsOptions, CServerSecrets& secrets) {
    if (const CStatus split =
            SplitListenAddress(options.m_listen, serverOptions.m_host, serverOptions.m_port);
        !split.Ok()) {
        std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME, split.m_detail.c_str());
        return SERVER_EXIT_USAGE;
    }
    if (!options.m_metricsListen.empty() &&
        !SplitListenAddress(options.m_metricsListen, metricsOptions.m_host, metricsOptions.m_port)
             .Ok()) {
        std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME,
                     TrFormat("--metrics '{1}' is not HOST:PORT (a port from 1 to 65535)",
                              {options.m_metricsListen})
                         .c_str());
        return SERVER_EXIT_USAGE;
    }
    serverOptions.m_threads = options.m_threads;
    serverOptions.m_behindProxy = options.m_behindProxy;

    std::string warning;
    if (const CStatus read = ReadServerSecrets(options.m_configPath, secrets, warning);
        !read.Ok()) {
        return FailServe(TrFormat("{1}; the server does not start without it", {read.m_detail}));
    }
    if (secrets.m_licenceSigningKey.empty() && !options.m_pageOnly) {
        return FailServe(
            TrFormat("the settings file '{1}' has no {2} in [{3}], so the server could "
                     "issue no licences; make one with '{4} init --config {1}', or "
                     "start with --page-only to serve the page alone",
                     {options.m_configPath, SERVER_KEY_LICENCE_SIGNING_KEY, SERVER_SECTION,
                      SERVER_PROGRAM_NAME}));
    }
    if (const CStatus read = ReadServerLimits(options.m_configPath, serverOptions); !read.Ok()) {
        return FailServe(read.m_detail);
    }
    if (!warning.empty()) {
        std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME,
                     TrFormat("warning: {1}", {warning}).c_str());
    }
    return std::nullopt;
}

// Opens the store the server serves, under useLock for a SQLite file, with
// the form secret it keeps when the secrets have none. An exit status when
// it cannot.
std::optional<int> OpenServedStore(const CServeOptions& options, CDatabaseUseLock& useLock,
                                   std::unique_ptr<ILicenceDatabase>& store,
                                   CServerSecrets& secrets) {
    if (std::string path; SqliteUrlPath(options.m_databaseUrl, path) && !path.empty()) {
        if (const CStatus held = useLock.HoldShared(path); !held.Ok()) {
            return FailServe(held.m_detail);
        }
    }

    CStoreOptions storeOptions;
    storeOptions.m_connections = options.m_threads;
    const auto notice = [](const std::string& text) {
        std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME,
                     TrFormat("WARNING: {1}", {text}).c_str());
    };
    if (const CStoreStatus opened =
            OpenLicenceDatabase(options.m_databaseUrl, storeOptions, store, notice);
        !opened.Ok()) {
        return FailServe(Describe(opened));
    }
    // Without a FormTokenSecret of its own, every instance on the database
    // signs its forms with the one kept there, so that a form one instance
    // served may be posted to another.
    if (secrets.m_formTokenSecret.empty()) {
        if (const CStoreStatus kept = KeptFormTokenSecret(*store, secrets.m_formTokenSecret);
            !kept.Ok()) {
            return FailServe(
                TrFormat("cannot read or keep the secret of the login forms in the "
                         "database {1}: {2}",
                         {RedactStoreUrl(options.m_databaseUrl), Describe(kept)}));
        }
    }
    return std::nullopt;
}

// SIGINT and SIGTERM are taken by one thread that stops the server, so
// no request thread is interrupted half-way through a transaction.
void BlockStopSignals(sigset_t& stopSignals) {
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// The metrics page on an address of its own, never the public one: one
// thread for its connections, one for its answers.
std::unique_ptr<CHttpServer> MakeMetricsServer(CHttpServerOptions metricsOptions,
                                               CServerMetrics& metrics, CLicenceServer& server) {
    metricsOptions.m_ioThreads = 1;
    metricsOptions.m_workers = 1;
    return std::make_unique<CHttpServer>(
        metricsOptions, [&metrics, &server](const CHttpRequest& request, const CHttpReply& reply) {
            CHttpResponse response;
            if (request.m_path == "/metrics" &&
                (request.m_method == "GET" || request.m_method == "HEAD")) {
                response.SetHeader("Cache-Control", "no-store");
                response.SetContent(metrics.Render(server.HttpCounters()),
                                    "text/plain; version=0.0.4; charset=utf-8");
            } else {
                response.m_status = 404;
            }
            reply(std::move(response));
        });
}

// Where the server (and its metrics page, when it has one) listens.
void AnnounceListening(const CServeOptions& options, const CLicenceServerOptions& serverOptions,
                       const CLicenceServer& server, const CHttpServerOptions& metricsOptions,
                       const CHttpServer* metricsServer) {
    std::fprintf(stderr, "%s: %s\n", SERVER_PROGRAM_NAME,
                 TrFormat("listening on http://{1}:{2}/drm/drm.aspx, database {3}",
                          {serverOptions.m_host, std::to_string(server.Port()),
                           RedactStoreUrl(options.m_databaseUrl)})
                     .c_str());
    if (serverOptions.m_adminConsole) {
        std::fprintf(stderr, "%s: %s\n", SERVER_PROGRAM_NAME,
                     TrFormat("the web console answers at http://{1}:{2}/admin/ (administrators: "
                              "'admin add')",
                              {serverOptions.m_host, std::to_string(server.Port())})
                         .c_str());
    }
    if (metricsServer) {
        std::fprintf(stderr, "%s: %s\n", SERVER_PROGRAM_NAME,
                     TrFormat("metrics on http://{1}:{2}/metrics",
                              {metricsOptions.m_host, std::to_string(metricsServer->Port())})
                         .c_str());
    }
}

// Serves until a stop signal or the listening socket's failure, stops the
// metrics page and closes the store: the command's exit status.
int ServeUntilStopped(CLicenceServer& server, CHttpServer* metricsServer,
                      std::thread& metricsThread, const sigset_t& stopSignals,
                      ILicenceDatabase& store) {
    std::thread stopper([&server, stopSignals] {
        int signalNumber = 0;
        sigwait(&stopSignals, &signalNumber);
        if (signalNumber != 0) {
            server.Stop();
        }
    });
    server.Run();
    if (metricsServer) {
        metricsServer->Stop();
        metricsThread.join();
    }
    // Run also ends without a signal when the listening socket fails: wake
    // the stopper so it can be joined.
    // The stopper waits for the signal in sigwait; SIGTERM is its wake-up,
    // not its end.
    pthread_kill(stopper.native_handle(), SIGTERM);  // NOLINT(bugprone-bad-signal-to-kill-thread)
    stopper.join();
    // No request is under way now. Closing the store writes its last
    // checkpoint; a disk that fails says so here, as a message and a
    // non-zero status (what was committed is in the log all the same).
    if (const CStoreStatus closed = store.Close(); !closed.Ok()) {
        return FailServe(TrFormat("stopped, but the licence database was not closed cleanly: {1}",
                                  {Describe(closed)}));
    }
    std::fprintf(stderr, "%s: %s\n", SERVER_PROGRAM_NAME, Tr("stopped"));
    return SERVER_EXIT_OK;
}

}  // namespace

int RunServeCommand(const CServeOptions& options) {
    CLicenceServerOptions serverOptions;
    CHttpServerOptions metricsOptions;
    CServerSecrets secrets;
    if (const std::optional<int> refused =
            ReadServeSettings(options, serverOptions, metricsOptions, secrets)) {
        return *refused;
    }

    RaiseDescriptorLimit();

    // Held until the server has closed its database: restore refuses to
    // replace a SQLite database while a server holds it.
    CDatabaseUseLock useLock;
    std::unique_ptr<ILicenceDatabase> store;
    if (const std::optional<int> failed = OpenServedStore(options, useLock, store, secrets)) {
        return *failed;
    }
    sigset_t stopSignals;
    BlockStopSignals(stopSignals);

    // Counting (a lock and a table per request and per store call) is done
    // only when the counts are served.
    CServerMetrics metrics;
    CTimedLicenceDatabase timedStore(*store, metrics);
    ILicenceDatabase* served = store.get();
    if (!options.m_metricsListen.empty()) {
        serverOptions.m_metrics = &metrics;
        served = &timedStore;
    }
    CLicenceServer server(*served, std::move(secrets), nullptr, serverOptions);
    if (const CStatus bound = server.Bind(); !bound.Ok()) {
        return FailServe(bound.m_detail);
    }
    std::unique_ptr<CHttpServer> metricsServer;
    std::thread metricsThread;
    if (!options.m_metricsListen.empty()) {
        metricsServer = MakeMetricsServer(metricsOptions, metrics, server);
        if (const CStatus bound = metricsServer->Bind(); !bound.Ok()) {
            return FailServe("--metrics: " + bound.m_detail);
        }
        metricsThread = std::thread([&metricsServer] { metricsServer->Run(); });
    }
    AnnounceListening(options, serverOptions, server, metricsOptions, metricsServer.get());
    return ServeUntilStopped(server, metricsServer.get(), metricsThread, stopSignals, *store);
}
