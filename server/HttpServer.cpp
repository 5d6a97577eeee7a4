// The HTTP server: the listening socket, the caps on connections, and one
// session per connection that reads a request, hands it to the worker pool
// and writes its answer before it reads the next.

#include "server/HttpServer.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/text/MessageText.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool SameName(std::string_view a, std::string_view b) {
    return beast::iequals(beast::string_view(a.data(), a.size()),
                          beast::string_view(b.data(), b.size()));
}

// The path of a target: up to the query, %XX decoded ('+' stays: it is a
// blank only in a query).
std::string PathOf(std::string_view target) {
    target = target.substr(0, target.find('?'));
    std::string path;
    // A path with a stray '%' stays as it came (it names no route).
    if (!PercentDecode(target, false, path)) {
        path.assign(target);
    }
    return path;
}

// A short plain answer of the server's own.
CHttpResponse PlainAnswer(int status, const std::string& text) {
    CHttpResponse response;
    response.m_status = status;
    response.SetHeader("Cache-Control", "no-store");
    response.SetContent(text + "\n", "text/plain; charset=utf-8");
    return response;
}

}  // namespace

std::string CHttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : m_headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return {};
}

std::vector<std::string> CHttpRequest::HeaderValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : m_headers) {
        if (SameName(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

std::string CHttpRequest::Cookie(std::string_view name) const {
    for (const std::string& cookies : HeaderValues("Cookie")) {
        std::size_t start = 0;
        while (start < cookies.size()) {
            std::size_t end = cookies.find(';', start);
            if (end == std::string::npos) {
                end = cookies.size();
            }
            std::string_view pair(cookies.data() + start, end - start);
            while (!pair.empty() && pair.front() == ' ') {
                pair.remove_prefix(1);
            }
            if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
                pair[name.size()] == '=') {
                return std::string(pair.substr(name.size() + 1));
            }
            start = end + 1;
        }
    }
    return {};
}

void CHttpResponse::SetHeader(const std::string& name, const std::string& value) {
    std::erase_if(m_headers, [&name](const auto& header) { return SameName(header.first, name); });
    m_headers.emplace_back(name, value);
}

void CHttpResponse::SetContent(std::string body, const std::string& contentType) {
    m_body = std::move(body);
    SetHeader("Content-Type", contentType);
}

std::string CHttpResponse::Header(std::string_view name) const {
    for (const auto& [key, value] : m_headers) {
        if (SameName(key, name)) {
            return value;
        }
    }
    return {};
}

// The reply's shared part: the first answer is sent, a reply dropped
// unanswered sends 500 (a handler that failed to answer must not leave the
// connection waiting for ever).
struct CHttpReply::CState {
    std::function<void(CHttpResponse)> m_send;
    std::atomic<bool> m_answered{false};

    void Answer(CHttpResponse response) {
        if (!m_answered.exchange(true)) {
            m_send(std::move(response));
        }
    }
    ~CState() {
        if (!m_answered.exchange(true)) {
            m_send(PlainAnswer(500, "the server failed to answer this request"));
        }
    }
};

void CHttpReply::operator()(CHttpResponse response) const {
    m_state->Answer(std::move(response));
}

// A line of the server's own about something that may happen thousands of
// times a second under attack: the first is written at once, the rest are
// counted and written as one line a minute later.
class CRareLog {
public:
    // Whether to write line now; otherwise it is counted.
    bool Note(std::chrono::steady_clock::time_point now) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_last && now - *m_last < std::chrono::minutes(1)) {
            ++m_held;
            return false;
        }
        m_last = now;
        return true;
    }
    // The count held since the last line written, and starts a new minute.
    std::int64_t Take(std::chrono::steady_clock::time_point now) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::int64_t held = m_held;
        m_held = 0;
        m_last = now;
        return held;
    }

private:
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_last;
    std::int64_t m_held = 0;
};

class CHttpSession;

class CHttpServer::CImpl {
public:
    CImpl(CHttpServerOptions options, CHttpHandler handler)
        : m_options(std::move(options)),
          m_handler(std::move(handler)),
          m_guard(asio::make_work_guard(m_io)),
          m_workers(static_cast<std::size_t>(std::max(1, m_options.m_workers))) {}

    ~CImpl() {
        m_closed = true;
        m_io.stop();
        m_workers.stop();
        m_workers.join();
    }

    void Log(const std::string& line) const {
        if (m_options.m_log) {
            m_options.m_log(line);
        }
    }

    // Counts and logs (once a minute at most) a connection closed for what.
    void NoteRare(CRareLog& rare, const std::string& line, const char* what);

    void Accept();
    void OnAccept(const beast::error_code& error, tcp::socket socket);
    // OnAccept's steps. A failed accept is tried again after a pause.
    void RetryAccept(const beast::error_code& error);
    // Counts the connection from peer in (under key, unless uncapped), or
    // gives the log line of its refusal; evicted is the connection that
    // made room for it, if one had to.
    std::string Admit(const std::string& peer, bool uncapped, const std::string& key,
                      std::shared_ptr<CHttpSession>& evicted);
    // The session of an admitted connection, listed and started.
    void StartSession(tcp::socket socket, std::string peer, std::string key);
    void Closed(CHttpSession* session, const std::string& key);
    // The session has sent its first whole request: the total cap no longer
    // closes it to make room.
    void Requested(CHttpSession* session);
    void DoStop();

    // Declared first so that they outlive the I/O context, whose handlers
    // (sessions, replies) reach them as it destroys them.
    CHttpServerOptions m_options;
    CHttpHandler m_handler;
    std::atomic<bool> m_closed{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    std::unordered_map<std::string, int> m_perAddress;
    std::unordered_map<CHttpSession*, std::weak_ptr<CHttpSession>> m_sessions;
    // The connections that have not yet sent a whole request, oldest first:
    // those the total cap closes to make room.
    std::list<std::weak_ptr<CHttpSession>> m_waiting;
    std::atomic<std::int64_t> m_open{0};
    std::atomic<std::int64_t> m_accepted{0};
    std::atomic<std::int64_t> m_refusedPerAddress{0};
    std::atomic<std::int64_t> m_refusedTotal{0};
    std::atomic<std::int64_t> m_evicted{0};
    std::atomic<std::int64_t> m_tooLarge{0};
    std::atomic<std::int64_t> m_timedOut{0};
    std::atomic<std::int64_t> m_malformed{0};
    CRareLog m_capLog;
    CRareLog m_evictLog;
    CRareLog m_slowLog;
    CRareLog m_acceptLog;
    int m_port = 0;

    asio::io_context m_io;
    tcp::acceptor m_acceptor{m_io};
    asio::steady_timer m_acceptRetry{m_io};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_guard;
    asio::thread_pool m_workers;
};

void CHttpServer::CImpl::NoteRare(CRareLog& rare, const std::string& line, const char* what) {
    const auto now = std::chrono::steady_clock::now();
    if (!rare.Note(now)) {
        return;
    }
    Log(line);
    // A minute later, the count of the lines held back (a timer of its own,
    // so that the count is written also when the attack has ended).
    auto timer = std::make_shared<asio::steady_timer>(m_io, std::chrono::minutes(1));
    timer->async_wait([this, timer, &rare, what](const beast::error_code& error) {
        if (error || m_closed) {
            return;
        }
        if (const std::int64_t held = rare.Take(std::chrono::steady_clock::now()); held > 0) {
            Log(std::to_string(held) + " more " + what + " in the last minute");
        }
    });
}

// One connection: read a request, have it handled, write the answer, and
// again while the connection is kept alive. Everything of a session runs on
// its strand.
class CHttpSession : public std::enable_shared_from_this<CHttpSession> {
public:
    CHttpSession(CHttpServer::CImpl& server, tcp::socket socket, std::string peer, std::string key,
                 int localPort)
        : m_server(server),
          m_stream(std::move(socket)),
          m_peer(std::move(peer)),
          m_key(std::move(key)),
          m_localPort(localPort) {}

    ~CHttpSession() { m_server.Closed(this, m_key); }

    void Start() {
        asio::dispatch(m_stream.get_executor(),
                       [self = shared_from_this()] { self->ReadRequest(); });
    }

    // The total cap makes room: the connection is closed, unless its first
    // request has come meanwhile.
    void Evict() {
        asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            if (self->m_requests == 0) {
                self->Close();
            }
        });
    }

    // Where the session is in the server's list of those waiting for their
    // first request (guarded by the server's mutex).
    std::optional<std::list<std::weak_ptr<CHttpSession>>::iterator> m_waitingAt;

    // Stop: a connection that waits for a request is closed; one whose
    // request is in flight is closed after its answer.
    void Shutdown() {
        asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] {
            if (self->m_state == EState::Reading || self->m_state == EState::Lingering) {
                self->Close();
            }
        });
    }

private:
    enum class EState { Reading, Handling, Writing, Lingering, Closed };
    static constexpr std::size_t kLingerBytes = std::size_t{64} * 1024;
    static constexpr std::chrono::seconds kLingerTime{2};

    const CHttpLimits& Limits() const { return m_server.m_options.m_limits; }

    void ReadRequest() {
        m_state = EState::Reading;
        if (m_server.m_stopping) {
            Close();
            return;
        }
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(Limits().m_headerBytes));
        m_parser->body_limit(static_cast<std::uint64_t>(Limits().m_bodyBytes));
        if (m_requests == 0 || m_buffer.size() > 0) {
            // The first request's headers are due within the header time of
            // the connection; a pipelined one's of its first byte, which is
            // here already.
            ReadHeader();
            return;
        }
        // Kept alive: wait the idle time for the next request's first byte.
        m_stream.expires_after(std::chrono::seconds(Limits().m_idleSeconds));
        m_stream.async_read_some(
            m_buffer.prepare(1024),
            [self = shared_from_this()](const beast::error_code& error, std::size_t bytes) {
                if (error) {
                    self->Close();
                    return;
                }
                self->m_buffer.commit(bytes);
                self->ReadHeader();
            });
    }

    void ReadHeader() {
        m_stream.expires_after(std::chrono::seconds(Limits().m_headerSeconds));
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                self->OnHeader(error);
            });
    }

    void OnHeader(const beast::error_code& error) {
        if (error) {
            Fail(error, "headers");
            return;
        }
        if (beast::iequals(m_parser->get()[http::field::expect], "100-continue") &&
            !m_parser->is_done()) {
            auto going = std::make_shared<http::response<http::empty_body>>(
                http::status::continue_, m_parser->get().version());
            m_stream.expires_after(std::chrono::seconds(Limits().m_writeSeconds));
            http::async_write(
                m_stream, *going,
                [self = shared_from_this(), going](const beast::error_code& failed, std::size_t) {
                    if (failed) {
                        self->Close();
                        return;
                    }
                    self->ReadBody();
                });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        if (m_parser->is_done()) {
            OnRequest();
            return;
        }
        m_stream.expires_after(std::chrono::seconds(Limits().m_bodySeconds));
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](const beast::error_code& error, std::size_t) {
                             if (error) {
                                 self->Fail(error, "body");
                                 return;
                             }
                             self->OnRequest();
                         });
    }

    // A request that could not be read: answered when the client can take
    // an answer, then closed.
    void Fail(const beast::error_code& error, const char* part) {
        if (error == http::error::end_of_stream || error == asio::error::eof ||
            error == asio::error::connection_reset || error == asio::error::operation_aborted ||
            m_server.m_stopping) {
            Close();
        } else if (error == beast::error::timeout) {
            // The stream has closed the socket already; a 408 could not go.
            ++m_server.m_timedOut;
            m_server.NoteRare(m_server.m_slowLog,
                              "closed a connection from " + m_peer + ": its request's " + part +
                                  " did not arrive in time",
                              "connections closed for slow requests");
            Close();
        } else if (error == http::error::header_limit) {
            ++m_server.m_tooLarge;
            WriteOwn(PlainAnswer(431, "the request line and headers are longer than " +
                                          std::to_string(Limits().m_headerBytes) + " bytes"));
        } else if (error == http::error::body_limit) {
            ++m_server.m_tooLarge;
            WriteOwn(PlainAnswer(413, "the request body is longer than " +
                                          std::to_string(Limits().m_bodyBytes) + " bytes"));
        } else if (error == http::error::buffer_overflow) {
            ++m_server.m_tooLarge;
            WriteOwn(PlainAnswer(431, "a request line or header is too long"));
        } else if (error.category() == http::make_error_code(http::error::bad_target).category()) {
            ++m_server.m_malformed;
            WriteOwn(
                PlainAnswer(400, "the request is not valid HTTP/1.1 (" + error.message() + ")"));
        } else {
            Close();
        }
    }

    void OnRequest() {
        if (++m_requests == 1) {
            m_server.Requested(this);
        }
        http::request<http::string_body> message = m_parser->release();
        m_parser.reset();
        CHttpRequest request;
        request.m_method = std::string(message.method_string());
        request.m_target = std::string(message.target());
        request.m_path = PathOf(request.m_target);
        for (const auto& field : message) {
            request.m_headers.emplace_back(std::string(field.name_string()),
                                           std::string(field.value()));
        }
        request.m_body = std::move(message.body());
        request.m_peer = m_peer;
        request.m_localPort = m_localPort;
        request.m_version = static_cast<int>(message.version());
        m_head = request.m_method == "HEAD";
        m_version = message.version();
        m_keepAlive = message.keep_alive() && m_requests < Limits().m_requestsPerConnection;
        m_state = EState::Handling;

        auto state = std::make_shared<CHttpReply::CState>();
        // The reply holds the session: a request in flight keeps its
        // connection until it is answered.
        CHttpServer::CImpl* server = &m_server;
        state->m_send = [self = shared_from_this(), server](CHttpResponse response) {
            if (server->m_closed) {
                return;
            }
            asio::post(self->m_stream.get_executor(),
                       [self, response = std::move(response)]() mutable {
                           self->Write(std::move(response), self->m_keepAlive);
                       });
        };
        asio::post(m_server.m_workers, [server, request = std::move(request),
                                        reply = CHttpReply(std::move(state))]() mutable {
            if (server->m_closed) {
                return;
            }
            // A handler that throws has not answered: its reply, dropped,
            // answers 500.
            try {
                server->m_handler(std::move(request), std::move(reply));
            } catch (...) {
                server->Log("a request failed inside the server");
            }
        });
    }

    // An answer of the server's own to a request it could not read; the
    // connection closes after it.
    void WriteOwn(CHttpResponse response) {
        m_head = false;
        m_version = 11;
        Write(std::move(response), false);
    }

    void Write(CHttpResponse response, bool keepAlive) {
        if (m_state == EState::Closed) {
            return;
        }
        m_state = EState::Writing;
        if (m_server.m_stopping) {
            keepAlive = false;
        }
        auto message = std::make_shared<http::response<http::string_body>>();
        message->result(static_cast<unsigned>(response.m_status));
        message->version(m_version);
        for (auto& [name, value] : response.m_headers) {
            message->insert(name, value);
        }
        message->keep_alive(keepAlive);
        const std::size_t length = response.m_body.size();
        if (!m_head) {
            message->body() = std::move(response.m_body);
        }
        message->content_length(length);
        m_stream.expires_after(std::chrono::seconds(Limits().m_writeSeconds));
        http::async_write(m_stream, *message,
                          [self = shared_from_this(), message, keepAlive](
                              const beast::error_code& error, std::size_t) {
                              if (error) {
                                  if (error == beast::error::timeout) {
                                      ++self->m_server.m_timedOut;
                                  }
                                  self->Close();
                              } else if (!keepAlive) {
                                  self->Linger();
                              } else {
                                  self->ReadRequest();
                              }
                          });
    }

    // After the last answer: the sending side is shut, and what the client
    // still sends (the rest of pipelined requests or of a refused body) is
    // read and dropped, at most kLingerBytes for kLingerTime, until the
    // client closes. Closing with bytes unread would reset the connection,
    // and a reset makes the client's system drop the answers it has not
    // read yet.
    void Linger() {
        m_state = EState::Lingering;
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.expires_after(kLingerTime);
        LingerRead();
    }

    void LingerRead() {
        m_buffer.clear();
        m_stream.async_read_some(m_buffer.prepare(16384), [self = shared_from_this()](
                                                              const beast::error_code& error,
                                                              std::size_t bytes) {
            self->m_lingered += bytes;
            if (error || self->m_lingered > kLingerBytes || self->m_state != EState::Lingering) {
                self->Close();
                return;
            }
            self->LingerRead();
        });
    }

    void Close() {
        if (m_state == EState::Closed) {
            return;
        }
        m_state = EState::Closed;
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.close();
    }

    CHttpServer::CImpl& m_server;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    std::string m_peer;
    std::string m_key;  // the per-address count it is in; empty: none
    int m_localPort = 0;
    int m_requests = 0;
    EState m_state = EState::Reading;
    bool m_keepAlive = false;
    bool m_head = false;
    unsigned m_version = 11;
    std::size_t m_lingered = 0;
};

void CHttpServer::CImpl::Accept() {
    m_acceptor.async_accept(asio::make_strand(m_io),
                            [this](const beast::error_code& error, tcp::socket socket) {
                                OnAccept(error, std::move(socket));
                            });
}

namespace {

// The address of socket's peer, an IPv4 one as such when it came mapped
// into IPv6.
std::string PeerAddress(const tcp::socket& socket) {
    beast::error_code ignored;
    const tcp::endpoint remote = socket.remote_endpoint(ignored);
    std::string peer = remote.address().to_string(ignored);
    if (remote.address().is_v6() && remote.address().to_v6().is_v4_mapped()) {
        peer = asio::ip::make_address_v4(asio::ip::v4_mapped, remote.address().to_v6())
                   .to_string(ignored);
    }
    return peer;
}

}  // namespace

void CHttpServer::CImpl::OnAccept(const beast::error_code& error, tcp::socket socket) {
    if (m_stopping || !m_acceptor.is_open()) {
        return;
    }
    if (error) {
        RetryAccept(error);
        return;
    }
    beast::error_code ignored;
    std::string peer = PeerAddress(socket);
    const bool uncapped = m_options.m_uncappedPeers.Contains(peer);
    std::string key = uncapped ? std::string() : ClientKey(peer);
    std::shared_ptr<CHttpSession> evicted;
    const std::string refusal = Admit(peer, uncapped, key, evicted);
    // The log line first, then the close: whoever sees the close finds the
    // line written.
    if (!refusal.empty()) {
        NoteRare(m_capLog, refusal, "connections refused past a cap");
        socket.close(ignored);
        Accept();
        return;
    }
    if (evicted) {
        NoteRare(m_evictLog,
                 "closed the oldest connection without a request to make room for one from " +
                     peer + ": " + std::to_string(m_options.m_limits.m_connections) +
                     " connections are open (MaxConnections)",
                 "connections closed to make room");
        evicted->Evict();
        evicted.reset();
    }
    StartSession(std::move(socket), std::move(peer), std::move(key));
    Accept();
}

void CHttpServer::CImpl::RetryAccept(const beast::error_code& error) {
    // Out of descriptors or memory: wait a little rather than spin.
    NoteRare(m_acceptLog, "accepting a connection failed: " + error.message(),
             "failures to accept a connection");
    m_acceptRetry.expires_after(std::chrono::milliseconds(50));
    m_acceptRetry.async_wait([this](const beast::error_code& cancelled) {
        if (!cancelled) {
            Accept();
        }
    });
}

std::string CHttpServer::CImpl::Admit(const std::string& peer, bool uncapped,
                                      const std::string& key,
                                      std::shared_ptr<CHttpSession>& evicted) {
    const CHttpLimits& limits = m_options.m_limits;
    std::string refusal;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!uncapped && m_perAddress[key] >= limits.m_connectionsPerAddress) {
        ++m_refusedPerAddress;
        refusal = "refused a connection from " + peer + ": " +
                  std::to_string(limits.m_connectionsPerAddress) + " connections from " + key +
                  " are open (ConnectionsPerAddress)";
    } else if (m_open >= limits.m_connections) {
        // Full: the oldest connection that has not sent a whole request
        // yet (a slow or silent one, most likely an attacker's) makes
        // room; when every connection has, the new one is refused.
        while (!evicted && !m_waiting.empty()) {
            evicted = m_waiting.front().lock();
            if (evicted) {
                evicted->m_waitingAt.reset();
            }
            m_waiting.pop_front();
        }
        if (!evicted) {
            ++m_refusedTotal;
            refusal = "refused a connection from " + peer + ": " +
                      std::to_string(limits.m_connections) +
                      " connections are open, each with a request (MaxConnections)";
        } else {
            ++m_evicted;
        }
    }
    if (refusal.empty()) {
        ++m_open;
        ++m_accepted;
        if (!uncapped) {
            ++m_perAddress[key];
        }
    }
    return refusal;
}

void CHttpServer::CImpl::StartSession(tcp::socket socket, std::string peer, std::string key) {
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const int localPort = socket.local_endpoint(ignored).port();
    auto session = std::make_shared<CHttpSession>(*this, std::move(socket), std::move(peer),
                                                  std::move(key), localPort);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.emplace(session.get(), session);
        m_waiting.push_back(session);
        session->m_waitingAt = std::prev(m_waiting.end());
    }
    session->Start();
}

void CHttpServer::CImpl::Closed(CHttpSession* session, const std::string& key) {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!key.empty()) {
            if (const auto found = m_perAddress.find(key);
                found != m_perAddress.end() && --found->second <= 0) {
                m_perAddress.erase(found);
            }
        }
        last = --m_open == 0;
        m_sessions.erase(session);
        if (session->m_waitingAt) {
            m_waiting.erase(*session->m_waitingAt);
            session->m_waitingAt.reset();
        }
    }
    if (last && m_stopping && !m_closed) {
        m_io.stop();
    }
}

void CHttpServer::CImpl::Requested(CHttpSession* session) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (session->m_waitingAt) {
        m_waiting.erase(*session->m_waitingAt);
        session->m_waitingAt.reset();
    }
}

void CHttpServer::CImpl::DoStop() {
    beast::error_code ignored;
    m_acceptor.close(ignored);
    m_acceptRetry.cancel();
    std::vector<std::shared_ptr<CHttpSession>> sessions;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_sessions) {
            if (auto session = entry.second.lock()) {
                sessions.push_back(std::move(session));
            }
        }
        if (m_open == 0) {
            m_io.stop();
            return;
        }
    }
    for (const auto& session : sessions) {
        session->Shutdown();
    }
}

CHttpServer::CHttpServer(CHttpServerOptions options, CHttpHandler handler)
    : m_impl(std::make_unique<CImpl>(std::move(options), std::move(handler))) {}

CHttpServer::~CHttpServer() = default;

CStatus CHttpServer::Bind() {
    CImpl& impl = *m_impl;
    const std::string& host = impl.m_options.m_host;
    const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                              ":" + std::to_string(impl.m_options.m_port);
    beast::error_code failed;
    tcp::resolver resolver(impl.m_io);
    const auto found =
        resolver.resolve(host, std::to_string(impl.m_options.m_port),
                         tcp::resolver::numeric_service | tcp::resolver::passive, failed);
    if (failed || found.empty()) {
        return Fail("cannot listen on " + where + ": '" + host +
                    "' is not an address of this machine");
    }
    const tcp::endpoint endpoint = found.begin()->endpoint();
    impl.m_acceptor.open(endpoint.protocol(), failed);
    if (!failed) {
        // SO_REUSEADDR lets a restart bind while old connections linger in
        // TIME_WAIT; it never lets a second server share a port that one
        // listens on (SO_REUSEPORT would, and is never set).
        impl.m_acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
    }
    if (!failed) {
        impl.m_acceptor.bind(endpoint, failed);
    }
    if (!failed) {
        impl.m_acceptor.listen(HTTP_LISTEN_BACKLOG, failed);
    }
    if (failed) {
        beast::error_code ignored;
        impl.m_acceptor.close(ignored);
        if (failed == asio::error::address_in_use) {
            return Fail("cannot listen on " + where +
                        ": the address is in use (is another server running on it?)");
        }
        if (failed == boost::system::errc::address_not_available) {
            return Fail("cannot listen on " + where + ": the address is not of this machine");
        }
        return Fail("cannot listen on " + where + ": " + failed.message());
    }
    impl.m_port = impl.m_acceptor.local_endpoint(failed).port();
    return {};
}

int CHttpServer::Port() const {
    return m_impl->m_port;
}

void CHttpServer::Run() {
    CImpl& impl = *m_impl;
    asio::post(impl.m_io, [&impl] {
        if (!impl.m_stopping && impl.m_acceptor.is_open()) {
            impl.Accept();
        }
    });
    std::vector<std::thread> threads;
    for (int i = 1; i < impl.m_options.m_ioThreads; ++i) {
        threads.emplace_back([&impl] { impl.m_io.run(); });
    }
    impl.m_io.run();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void CHttpServer::Stop() {
    CImpl& impl = *m_impl;
    if (impl.m_stopping.exchange(true)) {
        return;
    }
    asio::post(impl.m_io, [&impl] { impl.DoStop(); });
}

void CHttpServer::After(std::chrono::milliseconds delay, std::function<void()> task) {
    CImpl& impl = *m_impl;
    auto timer = std::make_shared<asio::steady_timer>(impl.m_io, delay);
    timer->async_wait([&impl, timer, task = std::move(task)](const beast::error_code&) mutable {
        if (!impl.m_closed) {
            asio::post(impl.m_workers, [&impl, task = std::move(task)] {
                try {
                    task();
                } catch (...) {
                    impl.Log("a delayed task failed inside the server");
                }
            });
        }
    });
}

CHttpCounters CHttpServer::Counters() const {
    const CImpl& impl = *m_impl;
    CHttpCounters counters;
    counters.m_open = impl.m_open.load();
    counters.m_accepted = impl.m_accepted.load();
    counters.m_refusedPerAddress = impl.m_refusedPerAddress.load();
    counters.m_refusedTotal = impl.m_refusedTotal.load();
    counters.m_evicted = impl.m_evicted.load();
    counters.m_tooLarge = impl.m_tooLarge.load();
    counters.m_timedOut = impl.m_timedOut.load();
    counters.m_malformed = impl.m_malformed.load();
    return counters;
}
