// The measure of the server under attack, on the real program with its
// default limits: 10,000 connections, 50 from each of 200 loopback
// addresses (127.0.1.1 on, so that the cap per address lets them in), each
// trickling one byte a second, and a client sending an endless chunked
// body, while a viewer logs in from 127.0.0.1: each login (the page, then
// the form with its cookie) is served in under a second, and the server's
// resident memory stays under 256 MiB. One event loop (epoll) drives the
// attack's sockets; the whole test ends by itself in well under a minute.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/server/RawSocket.h"
#include "tests/server/ServeWorld.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace std::chrono_literals;
using CClock = std::chrono::steady_clock;

constexpr int kAddresses = 200;
constexpr int kPerAddress = 50;
constexpr int kSlowClients = kAddresses * kPerAddress;

// The attack's slow clients: non-blocking sockets from their own source
// addresses, one epoll set to learn which the server closed.
class CSlowClients {
public:
    explicit CSlowClients(int port) : m_port(port), m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
        m_sockets.assign(kSlowClients, -1);
        m_sent.assign(kSlowClients, 0);
    }
    ~CSlowClients() {
        for (const int fd : m_sockets) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        ::close(m_epoll);
    }

    // Opens the clients that are not open (all at first, then those the
    // server closed), in steps the listening backlog takes.
    void OpenMissing() {
        int opened = 0;
        for (int i = 0; i < kSlowClients; ++i) {
            if (m_sockets[i] >= 0) {
                continue;
            }
            m_sockets[i] = Connect(i);
            m_sent[i] = 0;
            if (++opened % 1000 == 0) {
                Poll(20);
            }
        }
    }

    // Sends the next byte of a request that never ends to each client.
    void TrickleOneByte() {
        static const std::string request =
            "GET /drm/drm.aspx?id=V HTTP/1.1\r\nX-Slow: " + std::string(4096, 'a');
        for (int i = 0; i < kSlowClients; ++i) {
            if (m_sockets[i] < 0) {
                continue;
            }
            const char byte = request[m_sent[i] % request.size()];
            if (::send(m_sockets[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
                ++m_sent[i];
            }
        }
    }

    // Takes the server's closes for up to milliseconds.
    void Poll(int milliseconds) {
        epoll_event events[512];
        const int count = ::epoll_wait(m_epoll, events, 512, milliseconds);
        for (int e = 0; e < count; ++e) {
            const int i = static_cast<int>(events[e].data.u32);
            char buffer[512];
            if (m_sockets[i] >= 0 &&
                (events[e].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR) ||
                 ::recv(m_sockets[i], buffer, sizeof buffer, MSG_DONTWAIT) == 0)) {
                ::close(m_sockets[i]);
                m_sockets[i] = -1;
                ++m_closedByServer;
            }
        }
    }

    [[nodiscard]] int Open() const {
        int open = 0;
        for (const int fd : m_sockets) {
            open += fd >= 0 ? 1 : 0;
        }
        return open;
    }
    [[nodiscard]] int ClosedByServer() const { return m_closedByServer; }

private:
    int Connect(int i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        const std::string source = "127.0.1." + std::to_string(1 + i / kPerAddress);
        inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(static_cast<std::uint16_t>(m_port));
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0 &&
             errno != EINPROGRESS)) {
            ::close(fd);
            return -1;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u32 = static_cast<std::uint32_t>(i);
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        return fd;
    }

    int m_port;
    int m_epoll;
    std::vector<int> m_sockets;
    std::vector<std::size_t> m_sent;
    int m_closedByServer = 0;
};

// A client that sends a chunked body without end, again whenever the
// server refuses one; how many refusals (413) it met.
void SendEndlessBodies(int port, const std::atomic<bool>& done, std::atomic<int>& refused,
                       std::atomic<long>& sent) {
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'z') + "\r\n";
    while (!done) {
        CRawSocket socket(port, "127.0.0.1");
        if (!socket.Send("POST /license HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n")) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        std::string answer;
        while (!done) {
            answer += socket.Receive(0ms, 1);
            const long took = socket.SendSome(chunk);
            if (took < 0) {
                break;
            }
            sent += took;
            if (took == 0) {
                std::this_thread::sleep_for(5ms);
            }
        }
        answer += socket.Receive(500ms);
        if (AnswerStatus(answer) == 413) {
            ++refused;
        }
    }
}

// A viewer's login from 127.0.0.1 on a connection of its own: the page,
// then the form with the cookie; the seconds it took, or a negative number
// when it failed.
double TimedLogin(int port) {
    const auto start = CClock::now();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const httplib::Result form = client.Get("/drm/drm.aspx?id=V");
    if (!form || form->status != 200) {
        return -1;
    }
    const std::string setCookie = form->get_header_value("Set-Cookie");
    const httplib::Headers cookie{{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
    const httplib::Result login =
        client.Post("/drm/drm.aspx", cookie,
                    "id=V&form_token=" + HiddenField(form->body, "form_token") +
                        "&user=alice&password=right-password",
                    "application/x-www-form-urlencoded");
    if (!login || login->status != 200 || HandedOverCode(login->body).empty()) {
        return -2;
    }
    return std::chrono::duration<double>(CClock::now() - start).count();
}

std::size_t OpenDescriptors(int pid) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

TEST(HttpAttack, TenThousandSlowClientsAndAnEndlessBodyLeaveLoginsFast) {
    ASSERT_GE(RaiseOpenFiles(kSlowClients + 1000), kSlowClients + 500)
        << "the hard limit of open files is too low for the attack";
    CTempFolder folder;
    // Every limit at its default: the attack's 10,000 connections fill the
    // total cap, and the viewer's connections take the place of the oldest
    // that has sent no whole request.
    folder.Write("server.ini", STAND_IN_SERVER_SETTINGS);
    const std::string program = PRAVOLY_LICENCE_SERVER_PATH;
    const std::string db = "sqlite:" + folder / "licences.db";
    ASSERT_TRUE(AddViewerAlice(folder, program, db));

    const int port = FreeLoopbackPort();
    CChildProcess server;
    const std::vector<std::string> args{program,
                                        "serve",
                                        "--page-only",
                                        "--config",
                                        folder / "server.ini",
                                        "--db",
                                        db,
                                        "--listen",
                                        "127.0.0.1:" + std::to_string(port)};
    ASSERT_TRUE(server.Start(program, args, folder.Root(), folder.Folder("capture")));
    double ready = -1;
    for (int i = 0; i < 100 && ready < 0; ++i) {
        std::this_thread::sleep_for(50ms);
        ready = TimedLogin(port);
    }
    ASSERT_GT(ready, 0) << "the server did not come up";

    CSlowClients slow(port);
    const auto attackStart = CClock::now();
    slow.OpenMissing();
    for (int i = 0; i < 50 && OpenDescriptors(server.Pid()) < kSlowClients; ++i) {
        slow.Poll(20);
    }
    const double connectSeconds =
        std::chrono::duration<double>(CClock::now() - attackStart).count();
    std::atomic<bool> done{false};
    std::atomic<int> refusedBodies{0};
    std::atomic<long> bodyBytes{0};
    std::thread bodies([&] { SendEndlessBodies(port, done, refusedBodies, bodyBytes); });

    // The viewer logs in every 700 ms while the attack goes on; the
    // server's memory and descriptors are read meanwhile.
    std::mutex mutex;
    std::vector<double> logins;
    std::vector<std::size_t> heldAtLogin;
    long peakKiB = 0;
    std::thread viewer([&] {
        while (!done) {
            const std::size_t held = OpenDescriptors(server.Pid());
            const double took = TimedLogin(port);
            std::lock_guard<std::mutex> lock(mutex);
            logins.push_back(took);
            heldAtLogin.push_back(held);
            peakKiB = std::max(peakKiB, ResidentKiB(server.Pid()));
            std::this_thread::sleep_for(700ms);
        }
    });
    // 14 s of trickling: past the header deadline of 10 s, so that the
    // server closes the slow clients, which come again at once.
    const auto end = CClock::now() + 14s;
    auto nextByte = CClock::now();
    while (CClock::now() < end) {
        if (CClock::now() >= nextByte) {
            slow.TrickleOneByte();
            slow.OpenMissing();
            nextByte += 1s;
            std::lock_guard<std::mutex> lock(mutex);
            peakKiB = std::max(peakKiB, ResidentKiB(server.Pid()));
        }
        slow.Poll(50);
    }
    done = true;
    viewer.join();
    bodies.join();
    const int openAtEnd = slow.Open();

    double slowest = 0;
    int failed = 0;
    for (const double took : logins) {
        failed += took < 0 ? 1 : 0;
        slowest = std::max(slowest, took);
    }
    std::size_t leastHeld = kSlowClients * 2;
    for (const std::size_t held : heldAtLogin) {
        leastHeld = std::min(leastHeld, held);
    }
    std::printf(
        "attack: %d slow clients connected in %.2f s, %d closed by the server (deadline, room), %d "
        "open "
        "at the end; endless bodies: %d refused with 413 after %.1f MiB sent\n"
        "viewer: %zu logins, slowest %.3f s, %d failed; the server held at least %zu descriptors "
        "at each login; its peak resident memory %.1f MiB\n",
        kSlowClients, connectSeconds, slow.ClosedByServer(), openAtEnd, refusedBodies.load(),
        static_cast<double>(bodyBytes.load()) / (1024 * 1024), logins.size(), slowest, failed,
        leastHeld, static_cast<double>(peakKiB) / 1024);

    EXPECT_GE(logins.size(), 10u);
    EXPECT_EQ(failed, 0);
    EXPECT_LT(slowest, 1.0);
    EXPECT_LT(peakKiB, 256 * 1024);
    EXPECT_GT(refusedBodies.load(), 0);
    // The attack was real: the slow clients were held, and the server closed
    // them (by the header deadline, or for room under the total cap).
    EXPECT_GE(heldAtLogin.empty() ? 0u : heldAtLogin.front(), std::size_t{kSlowClients});
    EXPECT_GE(slow.ClosedByServer(), kSlowClients * 9 / 10);

    server.Signal(SIGTERM);
    const CRunResult stopped = server.Wait(20s);
    EXPECT_EQ(stopped.m_exitCode, 0) << stopped.m_stderr.substr(0, 2000);
    // No connection of the viewer's was refused by a cap.
    EXPECT_EQ(stopped.m_stderr.find("refused a connection from 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(stopped.m_stderr.find("refused a connection from 127.0.0.1 "), std::string::npos);
}

}  // namespace
