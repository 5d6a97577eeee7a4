#pragma once
// pravoly-license-server serve: reads the publisher's secrets, opens the
// store and answers HTTP until SIGINT or SIGTERM.

#include <string>

#include "platform/text/Status.h"

struct CServeOptions {
    std::string m_listen = "127.0.0.1:8080";  // HOST:PORT
    std::string m_configPath;
    std::string m_databaseUrl;
    int m_threads = 8;
    bool m_behindProxy = false;
    // HOST:PORT of the metrics page (GET /metrics); empty: none.
    std::string m_metricsListen;
    // Serve the page without a licence signing key: licence requests are
    // answered 503 not_configured. Without it serve refuses to start so.
    bool m_pageOnly = false;
};

// Runs the server; the exit status as the other commands'.
int RunServeCommand(const CServeOptions& options);

// Splits HOST:PORT ([v6]:PORT too); a failure with a message when it is not
// one.
[[nodiscard]] CStatus SplitListenAddress(const std::string& listen, std::string& host, int& port);
