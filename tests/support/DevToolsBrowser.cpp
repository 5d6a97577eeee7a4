// A headless chromium over its DevTools protocol.

#include "tests/support/DevToolsBrowser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Limits a whole exchange, not each message: events that arrive before an answer use up the same
// 20 seconds.
constexpr auto kCallTimeout = std::chrono::seconds(20);

// Returns a connected socket that the caller must close, or -1.
int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One send may take only part of the bytes, so the loop goes on from where it stopped.
// MSG_NOSIGNAL turns a connection closed by the browser into a false result instead of a SIGPIPE
// that would end the test process.
bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A plain HTTP/1.1 GET on loopback; the body, or empty.
std::string HttpGet(int port, const std::string& path) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        return {};
    }
    SendAll(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string response;
    char buffer[4096];
    pollfd wait{fd, POLLIN, 0};
    // The browser keeps the connection open: the body ends at its length.
    std::size_t body = std::string::npos;
    std::size_t length = std::string::npos;
    // The 5 seconds apply to each wait for more data. When they run out, the loop ends and the
    // part of the body received so far is returned.
    while (::poll(&wait, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        response.append(buffer, static_cast<std::size_t>(n));
        // The head is examined once, when its blank line has arrived. For "HTTP/1.1 200 OK",
        // "Content-Length: 5" and the body "hello", the blank line is found at 34, body becomes
        // 38, and reading stops at 43 bytes.
        if (body == std::string::npos && (body = response.find("\r\n\r\n")) != std::string::npos) {
            body += 4;
            std::string head = response.substr(0, body);
            // Header names may come in any case, so a lower-case copy is searched; the response
            // itself stays as received.
            for (char& c : head) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            const std::size_t field = head.find("content-length:");
            if (field != std::string::npos) {
                // 15 is the length of "content-length:", and strtoul skips the space after it.
                length = std::strtoul(head.c_str() + field + 15, nullptr, 10);
            }
        }
        if (body != std::string::npos && length != std::string::npos &&
            response.size() >= body + length) {
            break;
        }
    }
    ::close(fd);
    return body == std::string::npos ? std::string() : response.substr(body);
}

}  // namespace

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

CDevToolsBrowser::CDevToolsBrowser() : m_profile("pravoly-browser-") {}

CDevToolsBrowser::~CDevToolsBrowser() {
    if (m_socket >= 0) {
        ::close(m_socket);
    }
    // The socket is closed first, then a browser still running is asked to end by SIGTERM. Wait
    // gives it 5 seconds and then kills it.
    if (m_browser.Pid() > 0 && !m_browser.HasEnded()) {
        m_browser.Signal(SIGTERM);
        (void)m_browser.Wait(std::chrono::seconds(5));
    }
}

// Returns the first of the two paths that this user may execute, or an empty string, which Start
// reports as not installed.
std::string CDevToolsBrowser::Program() {
    // The program itself, not Debian's wrapper script, so that the child is
    // the browser.
    for (const char* path : {"/usr/lib/chromium/chromium", "/usr/bin/chromium"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// Brings the browser up in steps that each need the one before: the process, its port from a file
// in the profile, the page's path over HTTP, the WebSocket handshake, and then the two enable
// commands. A failed step returns at once and leaves the cleaning up to the destructor.
CStatus CDevToolsBrowser::Start() {
    const std::string program = Program();
    if (program.empty()) {
        return Fail("chromium is not installed");
    }
    std::vector<std::string> args{program,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + m_profile.Folder("profile"),
                                  "--remote-debugging-port=0"};
    if (RunningAsRoot()) {
        // Chromium refuses to run as root with its sandbox on.
        args.push_back("--no-sandbox");
    }
    args.push_back("about:blank");
    if (!m_browser.Start(program, args, m_profile.Root(), m_profile.Folder("capture"))) {
        return Fail("cannot start " + program);
    }
    // The browser writes its port, then the browser's path, to this file
    // (within 30 seconds, also on a machine busy with other tests).
    const std::string portFile = m_profile / "profile/DevToolsActivePort";
    int port = 0;
    // 600 rounds of 50 ms make the 30 seconds. Port 0 was asked for, so the browser picks a free
    // port and the file is the way to learn it.
    for (int i = 0; i < 600 && port == 0; ++i) {
        std::ifstream file(portFile);
        std::string line;
        if (std::getline(file, line) && !line.empty()) {
            port = std::atoi(line.c_str());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A browser that has ended will write no port, so there is no point in waiting out the
        // time.
        if (m_browser.HasEnded()) {
            break;
        }
    }
    if (port == 0) {
        return Fail("chromium wrote no DevTools port");
    }
    // The page the browser opened, and its WebSocket path.
    std::string path;
    for (int i = 0; i < 100 && path.empty(); ++i) {
        // Parsing without exceptions turns an empty or broken body into a discarded value, which
        // is not an array, so the request is simply tried again.
        const nlohmann::json targets =
            nlohmann::json::parse(HttpGet(port, "/json/list"), nullptr, false);
        if (targets.is_array()) {
            for (const nlohmann::json& target : targets) {
                if (target.value("type", "") == "page") {
                    const std::string url = target.value("webSocketDebuggerUrl", "");
                    const std::size_t slash = url.find('/', std::strlen("ws://"));
                    if (slash != std::string::npos) {
                        path = url.substr(slash);
                    }
                }
            }
        }
        if (path.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (path.empty()) {
        return Fail("chromium shows no page target");
    }
    m_socket = ConnectLoopback(port);
    if (m_socket < 0) {
        return Fail("cannot connect to chromium's DevTools port");
    }
    std::random_device random;
    std::string key;
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // 21 characters carry 126 of the 128 bits. The fixed "A" after them supplies two zero bits and
    // leaves the unused bits zero, as base64 requires of its last character.
    for (int i = 0; i < 21; ++i) {
        key.push_back(kAlphabet[random() % 64]);
    }
    key += "A==";  // 16 bytes in base64
    if (!SendAll(m_socket, "GET " + path +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                               "Connection: Upgrade\r\nSec-WebSocket-Key: " +
                               key + "\r\nSec-WebSocket-Version: 13\r\n\r\n")) {
        return Fail("cannot send the WebSocket handshake");
    }
    std::string answer;
    const auto deadline = Clock::now() + kCallTimeout;
    // The answer is read byte by byte, because anything taken beyond the blank line would belong
    // to the first WebSocket frame and be lost to Receive.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        char c;
        if (!ReadExactly(&c, 1, deadline)) {
            return Fail("chromium did not answer the WebSocket handshake");
        }
        answer.push_back(c);
    }
    if (answer.rfind("HTTP/1.1 101", 0) != 0) {
        return Fail("chromium refused the WebSocket: " + answer.substr(0, answer.find('\r')));
    }
    nlohmann::json ignored;
    // The browser sends the events of a domain only after it is enabled; without this call
    // Navigate would wait in vain for Page.loadEventFired.
    PRAVOLY_RETURN_IF_FAILED(Call("Page.enable", nlohmann::json::object(), ignored));
    return Call("Runtime.enable", nlohmann::json::object(), ignored);
}

// Fills the buffer completely or returns false, on timeout, error or a closed connection. The
// deadline is a fixed point in time, so data trickling in cannot prolong the wait, and less than a
// whole millisecond left counts as expired.
bool CDevToolsBrowser::ReadExactly(void* buffer, std::size_t size, Clock::time_point deadline) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{m_socket, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t n = ::recv(m_socket, bytes + got, size - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool CDevToolsBrowser::SendText(const std::string& text) {
    // One final text frame, masked as a client's must be.
    std::string frame;
    // 0x81 is the final-frame bit 0x80 together with opcode 1 for text.
    frame.push_back(static_cast<char>(0x81));
    const std::size_t size = text.size();
    // The length takes the shortest of three forms, with the top bit of its first byte marking the
    // frame as masked. A size of 125 fits in that byte; 300 becomes 0xFE 0x01 0x2C; 70000 becomes
    // 0xFF and eight bytes ending in 0x01 0x11 0x70, high byte first.
    if (size < 126) {
        frame.push_back(static_cast<char>(0x80 | size));
    } else if (size < 65536) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(size >> 8));
        frame.push_back(static_cast<char>(size & 0xff));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xff));
        }
    }
    std::random_device random;
    char mask[4];
    for (char& m : mask) {
        m = static_cast<char>(random() & 0xff);
    }
    frame.append(mask, 4);
    // The four mask bytes repeat along the text, so byte 5 is combined with mask[1]. The receiver
    // applies the same XOR to get the text back.
    for (std::size_t i = 0; i < size; ++i) {
        frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    }
    return SendAll(m_socket, frame);
}

// Reads frames until one has the final bit and joins their payloads, so that callers see whole
// messages. False means the deadline passed or the connection ended.
bool CDevToolsBrowser::Receive(std::string& message, Clock::time_point deadline) {
    message.clear();
    for (;;) {
        unsigned char head[2];
        if (!ReadExactly(head, 2, deadline)) {
            return false;
        }
        const bool final = (head[0] & 0x80) != 0;
        const int opcode = head[0] & 0x0f;
        // The low seven bits are the size itself up to 125; 126 and 127 announce a size in the
        // next two or eight bytes. A server's frames are not masked, so no mask is read.
        std::uint64_t size = head[1] & 0x7f;
        if (size == 126) {
            unsigned char extended[2];
            if (!ReadExactly(extended, 2, deadline)) {
                return false;
            }
            size = (std::uint64_t{extended[0]} << 8) | extended[1];
        } else if (size == 127) {
            unsigned char extended[8];
            if (!ReadExactly(extended, 8, deadline)) {
                return false;
            }
            // Until here size holds the marker 127, which must not be shifted into the real
            // length.
            size = 0;
            for (const unsigned char byte : extended) {
                size = (size << 8) | byte;
            }
        }
        std::string payload(static_cast<std::size_t>(size), '\0');
        if (size > 0 && !ReadExactly(payload.data(), payload.size(), deadline)) {
            return false;
        }
        if (opcode == 0x8) {
            return false;  // closed
        }
        if (opcode == 0x9) {
            // A ping may come between the fragments of a message; its payload has been read but is
            // not appended, so the message stays whole.
            continue;  // the browser does not ping its clients; ignore one
        }
        message += payload;
        if (final) {
            return true;
        }
    }
}

// Sends one command and reads until the answer with its id arrives. Result is written only on
// success.
CStatus CDevToolsBrowser::Call(const std::string& method, const nlohmann::json& params,
                               nlohmann::json& result) {
    const int id = m_nextId++;
    const nlohmann::json command{{"id", id}, {"method", method}, {"params", params}};
    if (!SendText(command.dump())) {
        return Fail(method + ": the connection to chromium is lost");
    }
    const auto deadline = Clock::now() + kCallTimeout;
    std::string text;
    while (Receive(text, deadline)) {
        nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
        if (message.is_discarded()) {
            continue;
        }
        if (message.contains("method")) {
            // Events share the connection with answers. They are kept for WaitForEvent, since a
            // page's load event may come before the answer to the command that caused it.
            m_events.push_back(std::move(message));
            continue;
        }
        // An answer to an earlier call that ran out of time can still arrive; its id differs, so
        // it is passed over.
        if (message.value("id", 0) != id) {
            continue;
        }
        if (message.contains("error")) {
            return Fail(method + ": " + message["error"].dump());
        }
        result = message.value("result", nlohmann::json::object());
        return {};
    }
    // Reached when Receive gives up, either at the deadline or because the connection ended.
    return Fail(method + ": no answer from chromium");
}

// Looks through the kept events first, oldest first, and then reads new ones until the timeout.
// The event that matches is consumed, the others stay queued for later calls, and params is
// written only when the result is true. Accept is given null for an event that has no params.
bool CDevToolsBrowser::WaitForEvent(const std::string& method,
                                    const std::function<bool(const nlohmann::json&)>& accept,
                                    nlohmann::json& params, std::chrono::milliseconds timeout) {
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if ((*it)["method"] == method && accept((*it)["params"])) {
            params = (*it)["params"];
            m_events.erase(it);
            return true;
        }
    }
    const auto deadline = Clock::now() + timeout;
    std::string text;
    while (Receive(text, deadline)) {
        nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
        // No call is waiting for an answer here, so a message without a method is a late one and
        // is dropped.
        if (message.is_discarded() || !message.contains("method")) {
            continue;
        }
        if (message["method"] == method && accept(message["params"])) {
            params = message["params"];
            return true;
        }
        m_events.push_back(std::move(message));
    }
    return false;
}

// Gives the value of a JavaScript expression as JSON: "1+2" gives 3. Null stands for a failed
// call, a thrown exception and an undefined value as well as for a real null, so an expression
// should return something else when a test must tell these apart.
nlohmann::json CDevToolsBrowser::Evaluate(const std::string& expression) {
    nlohmann::json result;
    if (!Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, result)
             .Ok() ||
        result.contains("exceptionDetails")) {
        return nullptr;
    }
    return result["result"].value("value", nlohmann::json());
}

CStatus CDevToolsBrowser::Navigate(const std::string& url) {
    // This comes before the command because a Page.loadEventFired still queued from an earlier
    // page would end the wait below at once.
    DropEvents();
    nlohmann::json result;
    PRAVOLY_RETURN_IF_FAILED(Call("Page.navigate", {{"url", url}}, result));
    // A page that cannot be reached is no protocol error: the call succeeds and the reason is in
    // errorText.
    if (result.contains("errorText")) {
        return Fail("Page.navigate: " + result["errorText"].get<std::string>());
    }
    nlohmann::json params;
    // The event may already be in the queue, put there by Call while it waited for its answer.
    if (!WaitForEvent(
            "Page.loadEventFired", [](const nlohmann::json&) { return true; }, params,
            std::chrono::seconds(20))) {
        return Fail("the page did not finish loading: " + url);
    }
    return {};
}

// The text goes in at one stroke, without key events, to whatever has the focus, so the page must
// have focused its input field before.
CStatus CDevToolsBrowser::Type(const std::string& text) {
    nlohmann::json result;
    return Call("Input.insertText", {{"text", text}}, result);
}

CStatus CDevToolsBrowser::PressEnter() {
    nlohmann::json result;
    const nlohmann::json key{{"key", "Enter"},
                             {"code", "Enter"},
                             {"windowsVirtualKeyCode", 13},
                             {"nativeVirtualKeyCode", 13}};
    nlohmann::json down = key;
    down["type"] = "keyDown";
    // The carriage return makes the key press produce a character as a real Enter does, which is
    // what lets it submit a form; the release carries no text.
    down["text"] = "\r";
    nlohmann::json up = key;
    up["type"] = "keyUp";
    PRAVOLY_RETURN_IF_FAILED(Call("Input.dispatchKeyEvent", down, result));
    return Call("Input.dispatchKeyEvent", up, result);
}
