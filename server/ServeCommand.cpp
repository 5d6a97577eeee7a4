// The serve command.

#include "server/ServeCommand.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <memory>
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

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME, message.c_str());
    return SERVER_EXIT_FAILED;
}

}  // namespace

bool SplitListenAddress(const std::string& listen, std::string& host, int& port,
                        std::string& error) {
    const std::size_t colon = listen.rfind(':');
    error = TrFormat("--listen '{1}' is not HOST:PORT (a port from 1 to 65535)", {listen});
    if (colon == std::string::npos || colon == 0) {
        return false;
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
        return false;
    }
    port = value;
    error.clear();
    return true;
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

}  // namespace

int RunServeCommand(const CServeOptions& options) {
    CLicenceServerOptions serverOptions;
    std::string error;
    if (!SplitListenAddress(options.m_listen, serverOptions.m_host, serverOptions.m_port, error)) {
        std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME, error.c_str());
        return SERVER_EXIT_USAGE;
    }
    CHttpServerOptions metricsOptions;
    if (!options.m_metricsListen.empty() &&
        !SplitListenAddress(options.m_metricsListen, metricsOptions.m_host, metricsOptions.m_port,
                            error)) {
        std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME,
                     TrFormat("--metrics '{1}' is not HOST:PORT (a port from 1 to 65535)",
                              {options.m_metricsListen})
                         .c_str());
        return SERVER_EXIT_USAGE;
    }
    serverOptions.m_threads = options.m_threads;
    serverOptions.m_behindProxy = options.m_behindProxy;

    CServerSecrets secrets;
    std::string warning;
    if (!ReadServerSecrets(options.m_configPath, secrets, error, warning)) {
        return Fail(TrFormat("{1}; the server does not start without it", {error}));
    }
    if (!ReadLoginLimits(options.m_configPath, serverOptions.m_limits, error) ||
        !ReadHttpLimits(options.m_configPath, serverOptions.m_httpLimits, error) ||
        !ReadTrustedProxies(options.m_configPath, serverOptions.m_trustedProxies, error) ||
        !ReadRegistrationSettings(options.m_configPath, serverOptions.m_registration, error) ||
        !ReadDeviceFrees(options.m_configPath, serverOptions.m_deviceFreesPer30Days, error) ||
        !ReadAdminConsole(options.m_configPath, serverOptions.m_adminConsole, error)) {
        return Fail(error);
    }
    if (!warning.empty()) {
        std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME,
                     TrFormat("warning: {1}", {warning}).c_str());
    }

    RaiseDescriptorLimit();

    // Held until the server has closed its database: restore refuses to
    // replace a SQLite database while a server holds it.
    CDatabaseUseLock useLock;
    if (std::string path; SqliteUrlPath(options.m_databaseUrl, path) && !path.empty() &&
                          !useLock.HoldShared(path, error)) {
        return Fail(error);
    }

    CStoreOptions storeOptions;
    storeOptions.m_connections = options.m_threads;
    std::unique_ptr<ILicenceDatabase> store;
    const auto notice = [](const std::string& text) {
        std::fprintf(stderr, "%s serve: %s\n", SERVER_PROGRAM_NAME,
                     TrFormat("WARNING: {1}", {text}).c_str());
    };
    if (const CStoreStatus opened =
            OpenLicenceDatabase(options.m_databaseUrl, storeOptions, store, notice);
        !opened.Ok()) {
        return Fail(opened.Describe());
    }
    // Without a FormTokenSecret of its own, every instance on the database
    // signs its forms with the one kept there, so that a form one instance
    // served may be posted to another.
    if (secrets.m_formTokenSecret.empty()) {
        if (const CStoreStatus kept = KeptFormTokenSecret(*store, secrets.m_formTokenSecret);
            !kept.Ok()) {
            return Fail(
                TrFormat("cannot read or keep the secret of the login forms in the "
                         "database {1}: {2}",
                         {RedactStoreUrl(options.m_databaseUrl), kept.Describe()}));
        }
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server, so
    // no request thread is interrupted half-way through a transaction.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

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
    if (!server.Bind(error)) {
        return Fail(error);
    }
    // The metrics page on an address of its own, never the public one: one
    // thread for its connections, one for its answers.
    std::unique_ptr<CHttpServer> metricsServer;
    std::thread metricsThread;
    if (!options.m_metricsListen.empty()) {
        metricsOptions.m_ioThreads = 1;
        metricsOptions.m_workers = 1;
        metricsServer = std::make_unique<CHttpServer>(
            metricsOptions,
            [&metrics, &server](const CHttpRequest& request, const CHttpReply& reply) {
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
        if (!metricsServer->Bind(error)) {
            return Fail("--metrics: " + error);
        }
        metricsThread = std::thread([&metricsServer] { metricsServer->Run(); });
    }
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
    if (const CStoreStatus closed = store->Close(); !closed.Ok()) {
        return Fail(TrFormat("stopped, but the licence database was not closed cleanly: {1}",
                             {closed.Describe()}));
    }
    std::fprintf(stderr, "%s: %s\n", SERVER_PROGRAM_NAME, Tr("stopped"));
    return SERVER_EXIT_OK;
}
