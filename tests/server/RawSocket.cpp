// Client sockets for the attacks on the server.

#include "tests/server/RawSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace {

using CClock = std::chrono::steady_clock;

int MillisecondsLeft(CClock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - CClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The length of the whole answer at the start of text (headers and
// Content-Length body), or 0 while it is incomplete.
std::size_t WholeAnswer(const std::string& text) {
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        return 0;
    }
    const std::string length = AnswerHeader(text.substr(0, end + 4), "Content-Length");
    const std::size_t body = length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10);
    return text.size() >= end + 4 + body ? end + 4 + body : 0;
}

}  // namespace

CRawSocket::CRawSocket(int port, const std::string& source) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        Close();
    }
}

CRawSocket::~CRawSocket() {
    Close();
}

CRawSocket::CRawSocket(CRawSocket&& other) noexcept
    : m_received(std::move(other.m_received)), m_fd(other.m_fd) {
    other.m_fd = -1;
}

CRawSocket& CRawSocket::operator=(CRawSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_received = std::move(other.m_received);
        other.m_fd = -1;
    }
    return *this;
}

void CRawSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool CRawSocket::Send(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t sent = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

long CRawSocket::SendSome(const std::string& data) {
    const ssize_t sent = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }
    return static_cast<long>(sent);
}

std::string CRawSocket::Receive(std::chrono::milliseconds timeout, std::size_t untilBytes) {
    const auto end = CClock::now() + timeout;
    std::string text;
    char buffer[65536];
    while (untilBytes == 0 || text.size() < untilBytes) {
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, MillisecondsLeft(end)) <= 0) {
            break;
        }
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

std::string CRawSocket::ReceiveAnswer(std::chrono::milliseconds timeout) {
    const auto end = CClock::now() + timeout;
    char buffer[65536];
    while (WholeAnswer(m_received) == 0) {
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, MillisecondsLeft(end)) <= 0) {
            return {};
        }
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return {};
        }
        m_received.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t length = WholeAnswer(m_received);
    std::string answer = m_received.substr(0, length);
    m_received.erase(0, length);
    return answer;
}

bool CRawSocket::ClosedWithin(std::chrono::milliseconds timeout) {
    const auto end = CClock::now() + timeout;
    char buffer[65536];
    for (;;) {
        pollfd wait{m_fd, POLLIN, 0};
        if (::poll(&wait, 1, MillisecondsLeft(end)) <= 0) {
            return false;
        }
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return true;
        }
        m_received.append(buffer, static_cast<std::size_t>(got));
    }
}

int AnswerStatus(const std::string& answer) {
    if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) {
        return 0;
    }
    return std::atoi(answer.substr(9, 3).c_str());
}

std::string AnswerHeader(const std::string& answer, const std::string& name) {
    const std::size_t headersEnd = answer.find("\r\n\r\n");
    std::size_t line = answer.find("\r\n");
    while (line != std::string::npos && line < headersEnd) {
        line += 2;
        const std::size_t next = answer.find("\r\n", line);
        const std::string_view text = std::string_view(answer).substr(line, next - line);
        const std::size_t colon = text.find(':');
        if (colon == name.size() && strncasecmp(text.data(), name.c_str(), name.size()) == 0) {
            std::string_view value = text.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            return std::string(value);
        }
        line = next;
    }
    return {};
}

std::string AnswerBody(const std::string& answer) {
    const std::size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

long ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

long RaiseOpenFiles(long want) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    if (limit.rlim_cur < static_cast<rlim_t>(want)) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, static_cast<rlim_t>(want));
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return static_cast<long>(limit.rlim_cur);
}
