#pragma once
// The licence server's HTTP/1.1 server (Boost.Beast over Boost.Asio). A few
// I/O threads hold every connection and do all of its reading and writing
// asynchronously; handlers run on a worker pool of their own and answer
// through a one-shot reply that may be called from any thread, at once or
// later (After), so no connection holds a thread while it is slow and no
// handler holds an I/O thread while it works.
//
// Limits on the size and the pace of a request and on the connections of
// one client keep slow or hostile clients from holding the server:
//   - request line and headers: at most m_headerBytes (431, or 400 for a
//     line over it, then the connection is closed), all of them within
//     m_headerSeconds of the connection's start (a later request on a kept
//     connection: of its first byte), else the connection is closed;
//   - body: at most m_bodyBytes however it is framed (Content-Length or
//     chunked): 413 as soon as the limit is passed, without reading the
//     rest, then the connection is closed; the whole body within
//     m_bodySeconds;
//   - an idle keep-alive connection is closed after m_idleSeconds; at most
//     m_requestsPerConnection requests on one connection, the last answer
//     says Connection: close; pipelined requests are answered in order;
//   - at most m_connectionsPerAddress open connections from one client
//     (ClientKey of the peer: IPv6 by its /64), the uncapped peers (trusted
//     proxies) apart: a connection past it is closed at once; and
//     m_connections in all: past it, the oldest connection that has not yet
//     sent a whole request is closed to make room, or, when every one has,
//     the new connection; the log says so at most once a minute, with a
//     count;
//   - an answer the client does not read within m_writeSeconds closes the
//     connection.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text/Status.h"
#include "server/ClientAddress.h"

// The limits, each a key of [SERVER] in the settings file (ServerSettings.h).
struct CHttpLimits {
    std::size_t m_headerBytes = 16 * 1024;
    int m_headerSeconds = 10;
    std::size_t m_bodyBytes = 1024 * 1024;
    int m_bodySeconds = 30;
    int m_idleSeconds = 5;
    int m_requestsPerConnection = 100;
    int m_connectionsPerAddress = 64;
    int m_connections = 10000;
    int m_writeSeconds = 10;
};

// The listening socket's backlog of connections not yet accepted.
inline constexpr int HTTP_LISTEN_BACKLOG = 4096;

// One request as it came.
struct CHttpRequest {
    std::string m_method;  // "GET", as the client wrote it
    std::string m_target;  // "/drm/drm.aspx?id=V1", as the client wrote it
    std::string m_path;    // the target without its query, percent-decoded
    // Every header line in order, repeated names kept.
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_body;
    std::string m_peer;  // the connection's peer address, "127.0.0.1", "::1"
    int m_localPort = 0;
    int m_version = 11;  // 10 or 11

    // The first value of the named header (any case); empty when none.
    [[nodiscard]] std::string Header(std::string_view name) const;
    // Every value of the named header, in the order of the lines.
    [[nodiscard]] std::vector<std::string> HeaderValues(std::string_view name) const;
    // The value of the first cookie of that name with a value, over every
    // Cookie header; empty when there is none.
    [[nodiscard]] std::string Cookie(std::string_view name) const;
};

// One answer. Content-Length and Connection are the server's to set.
struct CHttpResponse {
    int m_status = 200;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_body;

    // Sets a header, replacing every earlier line of that name.
    void SetHeader(const std::string& name, const std::string& value);
    void SetContent(std::string body, const std::string& contentType);
    // The first value of the named header; empty when none.
    [[nodiscard]] std::string Header(std::string_view name) const;
};

// The one answer to one request; a copy answers the same request. The first
// call counts, later ones are ignored; may be called from any thread. A
// request whose every reply is dropped unanswered is answered 500.
class CHttpReply {
public:
    struct CState;
    explicit CHttpReply(std::shared_ptr<CState> state) : m_state(std::move(state)) {}
    void operator()(CHttpResponse response) const;

private:
    std::shared_ptr<CState> m_state;
};

// What the server does with each request; runs on the worker pool.
using CHttpHandler = std::function<void(CHttpRequest request, CHttpReply reply)>;

struct CHttpServerOptions {
    std::string m_host = "127.0.0.1";
    int m_port = 8080;  // 0: any free port (Port() tells which)
    int m_ioThreads = 2;
    int m_workers = 8;
    CHttpLimits m_limits;
    // Peers whose connections are not capped per address (the trusted
    // reverse proxies, which carry many clients); they count in the total.
    CAddressSet m_uncappedPeers;
    // The server's own lines (caps, failures of the listening socket); none:
    // nothing is written.
    std::function<void(const std::string&)> m_log;
};

// The server's counts since it started, for the metrics.
struct CHttpCounters {
    std::int64_t m_open = 0;
    std::int64_t m_accepted = 0;
    std::int64_t m_refusedPerAddress = 0;
    std::int64_t m_refusedTotal = 0;
    std::int64_t m_evicted = 0;    // closed to make room under the total cap
    std::int64_t m_tooLarge = 0;   // 413 and 431
    std::int64_t m_timedOut = 0;   // closed for slow headers, body or reading
    std::int64_t m_malformed = 0;  // 400
};

class CHttpServer {
public:
    CHttpServer(CHttpServerOptions options, CHttpHandler handler);
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Opens the listening socket (never shared with another process); a
    // failure with a message naming the address when it cannot, saying when
    // it is in use.
    [[nodiscard]] CStatus Bind();
    // The port bound.
    [[nodiscard]] int Port() const;
    // Serves until Stop; call once, after Bind.
    void Run();
    // Stops accepting and closes the connections that wait for a request;
    // requests in flight are finished and answered, then Run returns. From
    // any thread, before Run too.
    void Stop();
    // Runs task on the worker pool after delay, holding no thread meanwhile.
    void After(std::chrono::milliseconds delay, std::function<void()> task);
    [[nodiscard]] CHttpCounters Counters() const;

    class CImpl;

private:
    std::unique_ptr<CImpl> m_impl;
};
