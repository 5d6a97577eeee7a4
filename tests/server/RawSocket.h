#pragma once
// A client socket as an attacker holds one: plain POSIX calls, a source
// address of the test's choosing (127.0.0.2, ...), bytes written as they
// are, and answers read with a deadline, so that every attack ends by
// itself.

#include <chrono>
#include <string>

class CRawSocket {
public:
    CRawSocket() = default;
    // Connects to 127.0.0.1:port from source (an address of the loopback
    // network); IsOpen() says whether it worked.
    explicit CRawSocket(int port, const std::string& source = "127.0.0.1");
    ~CRawSocket();
    CRawSocket(CRawSocket&& other) noexcept;
    CRawSocket& operator=(CRawSocket&& other) noexcept;
    CRawSocket(const CRawSocket&) = delete;
    CRawSocket& operator=(const CRawSocket&) = delete;

    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    [[nodiscard]] int Fd() const { return m_fd; }
    void Close();

    // Writes all of data; false when the peer has closed or reset.
    bool Send(const std::string& data);
    // Writes what the socket takes without waiting; the bytes written, or
    // -1 when the peer has closed or reset.
    long SendSome(const std::string& data);
    // Reads what arrives within timeout (until the peer closes, or, with
    // untilBytes, until that many bytes are in).
    std::string Receive(std::chrono::milliseconds timeout, std::size_t untilBytes = 0);
    // Reads one whole answer (headers and a Content-Length body) within
    // timeout; empty when none came.
    std::string ReceiveAnswer(std::chrono::milliseconds timeout);
    // Whether the peer closed (or reset) the connection within timeout;
    // bytes it sent first are kept in m_received.
    bool ClosedWithin(std::chrono::milliseconds timeout);

    // Bytes read past the last answer ReceiveAnswer returned.
    std::string m_received;

private:
    int m_fd = -1;
};

// The status of an answer's first line; 0 when it is none.
[[nodiscard]] int AnswerStatus(const std::string& answer);
// The value of a header of an answer (name in any case); empty when none.
[[nodiscard]] std::string AnswerHeader(const std::string& answer, const std::string& name);
// The body of an answer: what follows its blank line.
[[nodiscard]] std::string AnswerBody(const std::string& answer);
// The resident memory of a process from /proc/<pid>/status, in KiB.
[[nodiscard]] long ResidentKiB(int pid);
// Raises this process's soft limit of open files to at least want (up to
// the hard limit); the soft limit it has then.
long RaiseOpenFiles(long want);
