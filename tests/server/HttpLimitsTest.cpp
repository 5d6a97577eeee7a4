// The HTTP server's limits, each attacked over real sockets as a stranger
// would: slow headers, headers too long, bodies too long however framed,
// idle keep-alive connections, many requests on one connection, pipelined
// requests, many connections from one address and in all, a second server
// on a port in use, and the settings of the limits. Every attack ends by
// itself within seconds.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "server/AdminCommands.h"
#include "server/LicenceServer.h"
#include "server/ServerSettings.h"
#include "tests/server/RawSocket.h"
#include "tests/server/ServeWorld.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace std::chrono_literals;
using CClock = std::chrono::steady_clock;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

double SecondsSince(CClock::time_point start) {
    return std::chrono::duration<double>(CClock::now() - start).count();
}

// The server's log lines, as a test reads them.
class CLogLines {
public:
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        };
    }
    std::vector<std::string> Matching(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> found;
        for (const std::string& line : m_lines) {
            if (Contains(line, part)) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

CLicenceServerOptions WithLimits(const CHttpLimits& limits, CLogLines* log = nullptr) {
    CLicenceServerOptions options;
    options.m_httpLimits = limits;
    if (log) {
        options.m_log = log->Sink();
    }
    return options;
}

// A fixture server with a viewer entitled to video V.
void AddViewer(CPageServerFixture& server) {
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "V", std::nullopt, 3}).Ok());
}

// A real login through the fixture's client, and how long it took.
double TimedLogin(CPageServerFixture& server) {
    const auto start = CClock::now();
    const CPageReply reply = server.LogIn("V", "alice", "right-password");
    EXPECT_EQ(reply.m_status, 200);
    EXPECT_FALSE(HandedOverCode(reply.m_body).empty()) << reply.m_body;
    return SecondsSince(start);
}

const std::string kGet = "GET /drm/drm.aspx?id=V HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(HttpLimits, SlowAndSilentClientsAreClosedByTheDeadlineWhileALoginGoesThrough) {
    CHttpLimits limits;
    limits.m_headerSeconds = 2;
    CPageServerFixture server(WithLimits(limits));
    AddViewer(server);
    // 40 clients that trickle a header line each half second, 40 that
    // send nothing at all, from addresses of their own.
    std::vector<CRawSocket> trickling;
    std::vector<CRawSocket> silent;
    for (int i = 0; i < 40; ++i) {
        trickling.emplace_back(server.Port(), "127.0.0." + std::to_string(2 + i % 20));
        silent.emplace_back(server.Port(), "127.0.0." + std::to_string(30 + i % 20));
        ASSERT_TRUE(trickling.back().IsOpen() && silent.back().IsOpen());
        ASSERT_TRUE(trickling.back().Send("GET /drm/drm.aspx?id=V HTTP/1.1\r\n"));
    }
    const auto start = CClock::now();
    std::atomic<bool> done{false};
    std::atomic<int> refused{0};
    std::thread trickle([&] {
        for (int line = 0; !done && line < 20; ++line) {
            for (CRawSocket& socket : trickling) {
                if (socket.SendSome("X-Slow-" + std::to_string(line) + ": 1\r\n") < 0) {
                    ++refused;
                }
            }
            std::this_thread::sleep_for(500ms);
        }
    });
    // The attack holds no thread of the server: logins go through at once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(TimedLogin(server), 1.0);
    }
    // Both kinds are closed by the header deadline (2 s from their first
    // byte or their connection), not before, and not much after.
    int closed = 0;
    for (CRawSocket& socket : trickling) {
        closed += socket.ClosedWithin(6s) ? 1 : 0;
    }
    for (CRawSocket& socket : silent) {
        closed += socket.ClosedWithin(2s) ? 1 : 0;
    }
    const double took = SecondsSince(start);
    done = true;
    trickle.join();
    EXPECT_EQ(closed, 80);
    EXPECT_GE(took, 1.5);
    EXPECT_LT(took, 8.0);
    EXPECT_LT(TimedLogin(server), 1.0);
}

TEST(HttpLimits, HeadersPastTheLimitAreRefusedAndTheConnectionClosed) {
    CPageServerFixture server;
    const std::string filler(17 * 1024, 'a');
    const struct {
        const char* m_name;
        std::string m_request;
        int m_status;
    } cases[] = {
        {"one long header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + filler + "\r\n\r\n", 431},
        {"many headers",
         [] {
             std::string request = "GET / HTTP/1.1\r\nHost: x\r\n";
             for (int i = 0; i < 400; ++i) {
                 request += "X-Header-" + std::to_string(i) + ": " + std::string(40, 'b') + "\r\n";
             }
             return request + "\r\n";
         }(),
         431},
        {"a long target", "GET /drm/drm.aspx?id=" + filler + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
        {"not HTTP", "HELLO\r\n\r\n", 400},
        {"a bad header line", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        CRawSocket socket(server.Port());
        ASSERT_TRUE(socket.IsOpen());
        socket.Send(c.m_request);
        const std::string answer = socket.ReceiveAnswer(5s);
        EXPECT_EQ(AnswerStatus(answer), c.m_status) << c.m_name << ": " << answer;
        EXPECT_EQ(AnswerHeader(answer, "Connection"), "close") << c.m_name;
        EXPECT_TRUE(socket.ClosedWithin(5s)) << c.m_name;
    }
    // Headers just below the limit are fine.
    CRawSocket socket(server.Port());
    socket.Send("GET /drm/drm.aspx?id=V HTTP/1.1\r\nHost: x\r\nX-Big: " +
                std::string(15 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ(AnswerStatus(socket.ReceiveAnswer(5s)), 200);
}

// Sends piece after piece while the server takes them, for at most most;
// the bytes the socket took in all and before the first byte of an answer,
// and the answer.
long SendUntilRefused(CRawSocket& socket, const std::string& piece, std::chrono::seconds most,
                      std::string& answer, long& sentBeforeAnswer) {
    long sent = 0;
    sentBeforeAnswer = -1;
    const auto end = CClock::now() + most;
    while (CClock::now() < end) {
        const std::string got = socket.Receive(0ms, 1);
        if (!got.empty() && sentBeforeAnswer < 0) {
            sentBeforeAnswer = sent;
        }
        answer += got;
        const long took = socket.SendSome(piece);
        if (took < 0) {
            break;
        }
        sent += took;
        if (took == 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    answer += socket.Receive(2s);
    return sent;
}

TEST(HttpLimits, ABodyPastTheLimitGets413WithoutBeingRead) {
    CPageServerFixture server;
    const long residentBefore = ResidentKiB(getpid());

    // A declared length past the limit: 413 before a byte of the body.
    {
        CRawSocket socket(server.Port());
        socket.Send(
            "POST /license HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 2097152\r\n\r\n");
        const std::string answer = socket.ReceiveAnswer(5s);
        EXPECT_EQ(AnswerStatus(answer), 413) << answer;
        EXPECT_TRUE(Contains(AnswerBody(answer), "1048576")) << answer;
        EXPECT_TRUE(socket.ClosedWithin(5s));
    }
    // An endless chunked body: 413 once a little over 1 MiB has come, and
    // then the server reads no more: the client's writes stall or fail
    // while a server that read on would take gigabytes in those seconds.
    {
        CRawSocket socket(server.Port());
        socket.Send(
            "POST /license HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Transfer-Encoding: chunked\r\n\r\n");
        const std::string chunk = "4000\r\n" + std::string(0x4000, 'x') + "\r\n";
        std::string answer;
        long beforeAnswer = 0;
        const long sent = SendUntilRefused(socket, chunk, 4s, answer, beforeAnswer);
        EXPECT_EQ(AnswerStatus(answer), 413)
            << answer.substr(0, 200) << " after " << beforeAnswer << " of " << sent;
        EXPECT_GT(beforeAnswer, 1024 * 1024);
        EXPECT_LT(sent, 32L * 1024 * 1024) << "the server went on reading";
    }
    // A chunk whose declared size alone passes the limit.
    {
        CRawSocket socket(server.Port());
        socket.Send(
            "POST /license HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
            "200000\r\nabc");
        EXPECT_EQ(AnswerStatus(socket.ReceiveAnswer(5s)), 413);
    }
    // A body at the limit is read and answered by the route.
    {
        CRawSocket socket(server.Port());
        socket.Send(
            "POST /license HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 1048576\r\n\r\n" +
            std::string(1024 * 1024, ' '));
        EXPECT_EQ(AnswerStatus(socket.ReceiveAnswer(5s)), 503);  // no licence key here
    }
    EXPECT_LT(ResidentKiB(getpid()) - residentBefore, 64 * 1024);
}

TEST(HttpLimits, ABodyThatDoesNotArriveInTimeClosesTheConnection) {
    CHttpLimits limits;
    limits.m_bodySeconds = 1;
    CPageServerFixture server(WithLimits(limits));
    CRawSocket socket(server.Port());
    socket.Send("POST /license HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
    const auto start = CClock::now();
    EXPECT_TRUE(socket.ClosedWithin(5s));
    EXPECT_GE(SecondsSince(start), 0.8);
}

TEST(HttpLimits, AnIdleKeptAliveConnectionIsClosedAfterItsTime) {
    CHttpLimits limits;
    limits.m_idleSeconds = 1;
    CPageServerFixture server(WithLimits(limits));
    CRawSocket socket(server.Port());
    // A client that goes on in time keeps its connection.
    for (int i = 0; i < 3; ++i) {
        socket.Send(kGet);
        const std::string answer = socket.ReceiveAnswer(5s);
        ASSERT_EQ(AnswerStatus(answer), 200);
        EXPECT_NE(AnswerHeader(answer, "Connection"), "close");
        std::this_thread::sleep_for(500ms);
    }
    const auto start = CClock::now();
    EXPECT_TRUE(socket.ClosedWithin(5s));
    EXPECT_GE(SecondsSince(start), 0.3);
    EXPECT_LT(SecondsSince(start), 3.0);
}

TEST(HttpLimits, AClientThatDoesNotReadItsAnswersIsClosedByTheWriteTimeout) {
    CHttpLimits limits;
    limits.m_writeSeconds = 1;
    limits.m_requestsPerConnection = 1'000'000;
    CPageServerFixture server(WithLimits(limits));
    CRawSocket socket(server.Port());
    const int small = 4096;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Pages of some 20 MB in all asked for, none read for a while.
    std::string requests;
    for (int i = 0; i < 200; ++i) {
        requests += kGet;
    }
    for (int i = 0; i < 60; ++i) {
        if (socket.SendSome(requests) < 0) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(2s);
    // What was written before the server gave up, then the end.
    EXPECT_TRUE(socket.ClosedWithin(10s));
    EXPECT_LT(socket.m_received.size(), 12'000u * 1500u);
}

TEST(HttpLimits, PipelinedRequestsAreAnsweredInOrderUpToTheCapOfAConnection) {
    CPageServerFixture server;
    // 105 requests in one write: pages of videos P0..P104, with a licence
    // request and an unknown path among them.
    std::string requests;
    for (int i = 0; i < 105; ++i) {
        if (i == 10) {
            requests += "POST /license HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";
        } else if (i == 20) {
            requests += "GET /nothing-here HTTP/1.1\r\nHost: x\r\n\r\n";
        } else {
            requests +=
                "GET /drm/drm.aspx?id=P" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        }
    }
    CRawSocket socket(server.Port());
    ASSERT_TRUE(socket.Send(requests));
    int answers = 0;
    for (; answers < 105; ++answers) {
        const std::string answer = socket.ReceiveAnswer(10s);
        if (answer.empty()) {
            break;
        }
        const int status = AnswerStatus(answer);
        if (answers == 10) {
            EXPECT_EQ(status, 503);
            EXPECT_TRUE(Contains(answer, "not_configured"));
        } else if (answers == 20) {
            EXPECT_EQ(status, 404);
        } else {
            EXPECT_EQ(status, 200);
            EXPECT_TRUE(Contains(answer, "P" + std::to_string(answers) + "<"))
                << "answer " << answers << " is another request's";
        }
        EXPECT_EQ(AnswerHeader(answer, "Connection") == "close", answers == 99) << answers;
    }
    // The 100th answer closes the connection; the rest wait for another.
    EXPECT_EQ(answers, 100);
    EXPECT_TRUE(socket.ClosedWithin(5s));
}

TEST(HttpLimits, ConnectionsPastTheCapOfAnAddressAreClosedAtOnceAndLoggedOnce) {
    CHttpLimits limits;
    limits.m_connectionsPerAddress = 4;
    CLogLines log;
    CPageServerFixture server(WithLimits(limits, &log));
    std::vector<CRawSocket> held;
    for (int i = 0; i < 4; ++i) {
        held.emplace_back(server.Port(), "127.0.0.2");
    }
    // Ten more from that address: closed at once, without an answer.
    for (int i = 0; i < 10; ++i) {
        CRawSocket extra(server.Port(), "127.0.0.2");
        extra.Send(kGet);
        EXPECT_TRUE(extra.ClosedWithin(3s)) << i;
        EXPECT_EQ(extra.m_received, "");
    }
    // Those held are served; another address is not touched by the cap.
    for (CRawSocket& socket : held) {
        socket.Send(kGet);
        EXPECT_EQ(AnswerStatus(socket.ReceiveAnswer(5s)), 200);
    }
    CRawSocket other(server.Port(), "127.0.0.3");
    other.Send(kGet);
    EXPECT_EQ(AnswerStatus(other.ReceiveAnswer(5s)), 200);
    // One gone, one more may come.
    held.front().Close();
    std::this_thread::sleep_for(200ms);
    CRawSocket again(server.Port(), "127.0.0.2");
    again.Send(kGet);
    EXPECT_EQ(AnswerStatus(again.ReceiveAnswer(5s)), 200);
    // One line for the ten within the minute, naming the address and the
    // setting.
    const std::vector<std::string> lines = log.Matching("refused a connection");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Contains(lines.front(), "127.0.0.2")) << lines.front();
    EXPECT_TRUE(Contains(lines.front(), "ConnectionsPerAddress")) << lines.front();
    EXPECT_EQ(server.Port() > 0, true);
}

TEST(HttpLimits, TrustedProxiesAreNotCappedPerAddressButTheTotalCapHolds) {
    CHttpLimits limits;
    limits.m_connectionsPerAddress = 2;
    limits.m_connections = 6;
    CLicenceServerOptions options = WithLimits(limits);
    options.m_behindProxy = true;  // the loopback is the trusted proxy
    CPageServerFixture server(options);
    std::vector<CRawSocket> held;
    for (int i = 0; i < 6; ++i) {
        held.emplace_back(server.Port(), "127.0.0.5");
        held.back().Send(kGet);
        EXPECT_EQ(AnswerStatus(held.back().ReceiveAnswer(5s)), 200) << i;
    }
    // The seventh, from anywhere, is past the total.
    CRawSocket seventh(server.Port(), "127.0.0.6");
    seventh.Send(kGet);
    EXPECT_TRUE(seventh.ClosedWithin(3s));
    EXPECT_EQ(seventh.m_received, "");
    held.pop_back();
    std::this_thread::sleep_for(200ms);
    CRawSocket next(server.Port(), "127.0.0.6");
    next.Send(kGet);
    EXPECT_EQ(AnswerStatus(next.ReceiveAnswer(5s)), 200);
}

TEST(HttpLimits, PastTheTotalCapTheOldestConnectionWithoutARequestMakesRoom) {
    CHttpLimits limits;
    limits.m_connections = 4;
    CLogLines log;
    CPageServerFixture server(WithLimits(limits, &log));
    // Two that have asked and wait for more, two that never asked.
    std::vector<CRawSocket> asked;
    for (int i = 0; i < 2; ++i) {
        asked.emplace_back(server.Port(), "127.0.0.7");
        asked.back().Send(kGet);
        ASSERT_EQ(AnswerStatus(asked.back().ReceiveAnswer(5s)), 200);
    }
    CRawSocket oldSilent(server.Port(), "127.0.0.8");
    std::this_thread::sleep_for(50ms);
    CRawSocket newSilent(server.Port(), "127.0.0.8");
    std::this_thread::sleep_for(50ms);
    // A fifth: the oldest silent one goes, the newcomer is served.
    CRawSocket fifth(server.Port(), "127.0.0.9");
    fifth.Send(kGet);
    EXPECT_EQ(AnswerStatus(fifth.ReceiveAnswer(5s)), 200);
    EXPECT_TRUE(oldSilent.ClosedWithin(2s));
    EXPECT_FALSE(newSilent.ClosedWithin(200ms));
    // A sixth: the other silent one goes.
    CRawSocket sixth(server.Port(), "127.0.0.9");
    EXPECT_TRUE(newSilent.ClosedWithin(2s));
    sixth.Send(kGet);
    EXPECT_EQ(AnswerStatus(sixth.ReceiveAnswer(5s)), 200);
    // Now each of the four has asked: a seventh is refused at once, and
    // those that asked keep their connections.
    CRawSocket seventh(server.Port(), "127.0.0.10");
    seventh.Send(kGet);
    EXPECT_TRUE(seventh.ClosedWithin(3s));
    EXPECT_EQ(seventh.m_received, "");
    for (CRawSocket& socket : asked) {
        socket.Send(kGet);
        EXPECT_EQ(AnswerStatus(socket.ReceiveAnswer(5s)), 200);
    }
    EXPECT_EQ(log.Matching("to make room").size(), 1u);
    EXPECT_EQ(log.Matching("each with a request (MaxConnections)").size(), 1u);
}

TEST(HttpLimits, NoRequestCanAddALineToTheLog) {
    CLogLines log;
    CPageServerFixture server(WithLimits({}, &log));
    CRawSocket socket(server.Port());
    socket.Send(
        "GET /drm%0a2027-01-01T00:00:00Z%2010.0.0.1%20GET%20/forged%20200%5c%1b%5b2J HTTP/1.1\r\n"
        "Host: x\r\n\r\n");
    EXPECT_EQ(AnswerStatus(socket.ReceiveAnswer(5s)), 404);
    socket.Close();
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> lines = log.Matching("/forged");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(),
              "127.0.0.1 GET /drm\\x0a2027-01-01T00:00:00Z 10.0.0.1 GET /forged 200\\x5c\\x1b[2J "
              "404");
}

TEST(HttpLimits, UnknownPathsAndMethodsAreAnsweredAsBefore) {
    CPageServerFixture server;
    const struct {
        std::string m_request;
        int m_status;
    } cases[] = {
        {"GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"PUT /drm/drm.aspx HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 404},
        {"GET /license HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"DELETE /license HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"BREW /drm/drm.aspx HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"TRACE /drm/drm.aspx HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"get /drm/drm.aspx HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"HEAD /drm/drm.aspx?id=V HTTP/1.1\r\nHost: x\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        CRawSocket socket(server.Port());
        socket.Send(c.m_request);
        const std::string answer = c.m_status == 200 && c.m_request.rfind("HEAD", 0) == 0
                                       ? socket.Receive(2s)
                                       : socket.ReceiveAnswer(5s);
        EXPECT_EQ(AnswerStatus(answer), c.m_status) << c.m_request << answer;
        if (c.m_request.rfind("HEAD", 0) == 0) {
            // The length of the page, without the page.
            EXPECT_GT(std::stoi(AnswerHeader(answer, "Content-Length")), 100);
            EXPECT_EQ(AnswerBody(answer), "");
            EXPECT_EQ(AnswerHeader(answer, "Cache-Control"), "no-store");
        }
    }
}

// A payment hook that takes its time, so that a request is in flight when
// the server is stopped.
class CSlowHook : public IPaymentHook {
public:
    PaymentOutcome OnMissingEntitlement(const std::string&, const std::string&, bool,
                                        ILicenceDatabase&) override {
        m_entered = true;
        std::this_thread::sleep_for(1s);
        return PaymentOutcome::NotEntitled;
    }
    std::atomic<bool> m_entered{false};
};

TEST(HttpLimits, StopAnswersTheRequestsInFlightAndClosesTheRest) {
    CSlowHook hook;
    CPageServerFixture server(CLicenceServerOptions{}, &hook);
    server.AddUser("alice", "right-password");
    CRawSocket idle(server.Port());
    CPageReply reply;
    std::thread login([&] { reply = server.LogIn("UNGRANTED", "alice", "right-password"); });
    while (!hook.m_entered) {
        std::this_thread::sleep_for(10ms);
    }
    const auto start = CClock::now();
    server.StopServer();
    login.join();
    EXPECT_EQ(reply.m_status, 200);
    EXPECT_TRUE(Contains(reply.m_body, "您没有观看此视频的权限")) << reply.m_body;
    EXPECT_TRUE(idle.ClosedWithin(1s));
    EXPECT_LT(SecondsSince(start), 5.0);
}

TEST(HttpLimits, ASecondServeOnAPortInUseFailsAndSaysSo) {
    CPageServerFixture running;
    CTempFolder folder;
    folder.Write("server.ini", STAND_IN_SERVER_SETTINGS);
    const std::string listen = "127.0.0.1:" + std::to_string(running.Port());
    const std::vector<std::string> args{PRAVOLY_LICENCE_SERVER_PATH,
                                        "serve",
                                        "--page-only",
                                        "--config",
                                        folder / "server.ini",
                                        "--db",
                                        "sqlite:" + folder / "licences.db",
                                        "--listen",
                                        listen};
    const CRunResult result =
        RunProgram(args.front(), args, folder.Root(), folder.Folder("capture"), 10s);
    EXPECT_EQ(result.m_exitCode, SERVER_EXIT_FAILED) << result.m_stderr;
    EXPECT_TRUE(Contains(result.m_stderr, "cannot listen on " + listen)) << result.m_stderr;
    EXPECT_TRUE(Contains(result.m_stderr, "in use")) << result.m_stderr;
    // The running server keeps its port and its connections.
    EXPECT_EQ(running.Get("/drm/drm.aspx?id=V").m_status, 200);
}

// Bind fails with a sentence naming the address and why: a port another
// server holds, an address that is not this machine's.
TEST(HttpLimits, ABindThatCannotListenNamesTheAddressAndTheReason) {
    CPageServerFixture running;
    const struct {
        const char* m_host;
        int m_port;
        const char* m_reason;
    } cases[] = {
        {"127.0.0.1", running.Port(), "the address is in use"},
        {"192.0.2.1", 0, "the address is not of this machine"},
    };
    for (const auto& c : cases) {
        CHttpServerOptions options;
        options.m_host = c.m_host;
        options.m_port = c.m_port;
        CHttpServer server(
            options, [](const CHttpRequest&, const CHttpReply& reply) { reply(CHttpResponse{}); });
        const CStatus bound = server.Bind();
        EXPECT_FALSE(bound.Ok()) << c.m_host;
        const std::string where = std::string(c.m_host) + ":" + std::to_string(c.m_port);
        EXPECT_TRUE(Contains(bound.m_detail, "cannot listen on " + where)) << bound.m_detail;
        EXPECT_TRUE(Contains(bound.m_detail, c.m_reason)) << bound.m_detail;
    }
    EXPECT_EQ(running.Get("/drm/drm.aspx?id=V").m_status, 200);
}

TEST(HttpLimits, TheLimitsAreReadFromTheSettingsAndBadValuesRefusedByName) {
    CTempFolder folder;
    folder.Write("all.ini",
                 "[SERVER]\r\nHeaderLimitBytes=8192\r\nHeaderTimeoutSeconds=3\r\n"
                 "BodyLimitBytes=2097152\r\nBodyTimeoutSeconds=20\r\nKeepAliveTimeoutSeconds=7\r\n"
                 "RequestsPerConnection=50\r\nConnectionsPerAddress=16\r\n"
                 "MaxConnections=20000\r\nWriteTimeoutSeconds=15\r\n");
    CHttpLimits limits;
    CStatus read = ReadHttpLimits(folder / "all.ini", limits);
    ASSERT_TRUE(read.Ok()) << read.m_detail;
    EXPECT_EQ(limits.m_headerBytes, 8192u);
    EXPECT_EQ(limits.m_headerSeconds, 3);
    EXPECT_EQ(limits.m_bodyBytes, 2097152u);
    EXPECT_EQ(limits.m_bodySeconds, 20);
    EXPECT_EQ(limits.m_idleSeconds, 7);
    EXPECT_EQ(limits.m_requestsPerConnection, 50);
    EXPECT_EQ(limits.m_connectionsPerAddress, 16);
    EXPECT_EQ(limits.m_connections, 20000);
    EXPECT_EQ(limits.m_writeSeconds, 15);

    // Missing keys keep the defaults.
    folder.Write("none.ini", "[CONFIG]\r\nKeySeed=x\r\n");
    CHttpLimits defaults;
    read = ReadHttpLimits(folder / "none.ini", defaults);
    ASSERT_TRUE(read.Ok()) << read.m_detail;
    EXPECT_EQ(defaults.m_headerBytes, 16384u);
    EXPECT_EQ(defaults.m_bodyBytes, 1048576u);
    EXPECT_EQ(defaults.m_connections, 10000);

    const struct {
        const char* m_line;
        const char* m_key;
    } refusals[] = {
        {"HeaderLimitBytes=100", "HeaderLimitBytes"},
        {"HeaderTimeoutSeconds=0", "HeaderTimeoutSeconds"},
        {"BodyLimitBytes=1MiB", "BodyLimitBytes"},
        {"BodyTimeoutSeconds=-1", "BodyTimeoutSeconds"},
        {"KeepAliveTimeoutSeconds=86400", "KeepAliveTimeoutSeconds"},
        {"RequestsPerConnection=0", "RequestsPerConnection"},
        {"MaxConnections=ten", "MaxConnections"},
        {"WriteTimeoutSeconds=1.5", "WriteTimeoutSeconds"},
    };
    for (const auto& refusal : refusals) {
        folder.Write("bad.ini", std::string("[SERVER]\r\n") + refusal.m_line + "\r\n");
        CHttpLimits refused;
        read = ReadHttpLimits(folder / "bad.ini", refused);
        EXPECT_FALSE(read.Ok()) << refusal.m_line;
        EXPECT_TRUE(Contains(read.m_detail, std::string(refusal.m_key) + " in [SERVER]"))
            << read.m_detail;
        EXPECT_TRUE(Contains(read.m_detail, "bad.ini")) << read.m_detail;
    }

    // The real program refuses to start on one, naming it.
    folder.Write("serve.ini",
                 std::string(STAND_IN_SERVER_SETTINGS) + "[SERVER]\r\nMaxConnections=0\r\n");
    const std::vector<std::string> args{PRAVOLY_LICENCE_SERVER_PATH,
                                        "serve",
                                        "--page-only",
                                        "--config",
                                        folder / "serve.ini",
                                        "--db",
                                        "sqlite:" + folder / "licences.db",
                                        "--listen",
                                        "127.0.0.1:1"};
    const CRunResult result =
        RunProgram(args.front(), args, folder.Root(), folder.Folder("capture"), 10s);
    EXPECT_EQ(result.m_exitCode, SERVER_EXIT_FAILED);
    EXPECT_TRUE(Contains(result.m_stderr, "MaxConnections in [SERVER]")) << result.m_stderr;
}

}  // namespace

namespace {

// The value of a metric's line that begins with name and labels; -1 when
// the page has none.
double MetricValue(const std::string& page, const std::string& line) {
    const std::size_t at = page.find("\n" + line + " ");
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtod(page.c_str() + at + line.size() + 2, nullptr);
}

TEST(ServerMetrics, TheMetricsPageCountsOnItsOwnAddressOnly) {
    CTempFolder folder;
    folder.Write("server.ini",
                 std::string(STAND_IN_SERVER_SETTINGS) + "[SERVER]\r\nConnectionsPerAddress=2\r\n");
    const std::string program = PRAVOLY_LICENCE_SERVER_PATH;
    const std::string db = "sqlite:" + folder / "licences.db";
    const int port = FreeLoopbackPort();
    const int metricsPort = FreeLoopbackPort();
    // A metrics address that is not one is a usage error.
    const std::vector<std::string> bad{
        program, "serve", "--page-only", "--config", folder / "server.ini",
        "--db",  db,      "--metrics",   "nowhere"};
    const CRunResult refused =
        RunProgram(program, bad, folder.Root(), folder.Folder("capture"), 10s);
    EXPECT_EQ(refused.m_exitCode, SERVER_EXIT_USAGE);
    EXPECT_TRUE(Contains(refused.m_stderr, "--metrics 'nowhere'")) << refused.m_stderr;

    CChildProcess server;
    const std::vector<std::string> args{program,
                                        "serve",
                                        "--page-only",
                                        "--config",
                                        folder / "server.ini",
                                        "--db",
                                        db,
                                        "--listen",
                                        "127.0.0.1:" + std::to_string(port),
                                        "--metrics",
                                        "127.0.0.1:" + std::to_string(metricsPort)};
    ASSERT_TRUE(server.Start(program, args, folder.Root(), folder.Folder("capture")));
    httplib::Client client("127.0.0.1", port);
    httplib::Result form = client.Get("/drm/drm.aspx?id=V");
    for (int i = 0; i < 100 && !form; ++i) {
        std::this_thread::sleep_for(50ms);
        form = client.Get("/drm/drm.aspx?id=V");
    }
    ASSERT_TRUE(form);
    const std::string setCookie = form->get_header_value("Set-Cookie");
    const httplib::Headers cookie{{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
    // A wrong password, a forged form, a licence request this server cannot
    // answer, an unknown path.
    ASSERT_TRUE(client.Post(
        "/drm/drm.aspx", cookie,
        "id=V&form_token=" + HiddenField(form->body, "form_token") + "&user=nobody&password=wrong",
        "application/x-www-form-urlencoded"));
    ASSERT_TRUE(client.Post("/drm/drm.aspx", "id=V&form_token=x&user=a&password=b",
                            "application/x-www-form-urlencoded"));
    ASSERT_TRUE(client.Post("/license", "{}", "application/json"));
    ASSERT_TRUE(client.Get("/nothing"));
    // Two connections held from one address, a third refused by its cap.
    CRawSocket first(port, "127.0.0.9");
    CRawSocket second(port, "127.0.0.9");
    CRawSocket third(port, "127.0.0.9");
    EXPECT_TRUE(third.ClosedWithin(3s));

    // The public address has no metrics (asked on a connection of its own:
    // the first one may have been closed as idle by now).
    httplib::Client publicClient("127.0.0.1", port);
    const httplib::Result publicMetrics = publicClient.Get("/metrics");
    ASSERT_TRUE(publicMetrics);
    EXPECT_EQ(publicMetrics->status, 404);
    httplib::Client metricsClient("127.0.0.1", metricsPort);
    const httplib::Result metrics = metricsClient.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->status, 200);
    EXPECT_EQ(metrics->get_header_value("Content-Type"),
              "text/plain; version=0.0.4; charset=utf-8");
    const std::string& page = metrics->body;
    const struct {
        const char* m_line;
        double m_least;
        double m_most;
    } expected[] = {
        {"pravoly_http_requests_total{route=\"page\",status=\"200\"}", 1, 1e9},
        {"pravoly_http_requests_total{route=\"login\",status=\"200\"}", 1, 1},
        {"pravoly_http_requests_total{route=\"login\",status=\"403\"}", 1, 1},
        {"pravoly_http_requests_total{route=\"license\",status=\"503\"}", 1, 1},
        {"pravoly_http_requests_total{route=\"other\",status=\"404\"}", 2, 2},
        {"pravoly_http_request_duration_seconds_count{route=\"license\"}", 1, 1},
        {"pravoly_http_request_duration_seconds_bucket{route=\"license\",le=\"+Inf\"}", 1, 1},
        {"pravoly_licences_issued_total", 0, 0},
        {"pravoly_licence_refusals_total{code=\"not_configured\"}", 1, 1},
        {"pravoly_logins_failed_total{reason=\"wrong_password\"}", 1, 1},
        {"pravoly_logins_failed_total{reason=\"form_expired\"}", 1, 1},
        {"pravoly_http_open_connections", 2, 10},
        {"pravoly_http_connections_refused_total{cap=\"address\"}", 1, 1},
        {"pravoly_http_connections_refused_total{cap=\"total\"}", 0, 0},
        {"pravoly_store_duration_seconds_count{operation=\"FindUser\"}", 1, 1},
        {"pravoly_store_errors_total{operation=\"FindUser\"}", -1, -1},  // none failed
    };
    for (const auto& line : expected) {
        const double value = MetricValue(page, line.m_line);
        EXPECT_GE(value, line.m_least) << line.m_line << "\n" << page;
        EXPECT_LE(value, line.m_most) << line.m_line << "\n" << page;
    }
    EXPECT_TRUE(Contains(page, "# TYPE pravoly_http_request_duration_seconds histogram"));
    const httplib::Result other = metricsClient.Get("/other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);

    server.Signal(SIGTERM);
    const CRunResult stopped = server.Wait(10s);
    EXPECT_EQ(stopped.m_exitCode, 0) << stopped.m_stderr;
    EXPECT_TRUE(Contains(stopped.m_stderr, "metrics on http://127.0.0.1:")) << stopped.m_stderr;
}

}  // namespace

namespace {

// A server of the test's own on the HTTP core alone, with one worker.
class CBareServer {
public:
    explicit CBareServer(CHttpHandler handler,
                         const std::function<void(CHttpServer&)>& ready = {}) {
        CHttpServerOptions options;
        options.m_port = 0;
        options.m_workers = 1;
        m_server = std::make_unique<CHttpServer>(options, std::move(handler));
        const CStatus bound = m_server->Bind();
        EXPECT_TRUE(bound.Ok()) << bound.m_detail;
        if (ready) {
            ready(*m_server);
        }
        m_thread = std::thread([this] { m_server->Run(); });
    }
    ~CBareServer() {
        m_server->Stop();
        m_thread.join();
    }
    CHttpServer& Server() { return *m_server; }
    int Port() const { return m_server->Port(); }

private:
    std::unique_ptr<CHttpServer> m_server;
    std::thread m_thread;
};

TEST(HttpServer, HandlersAnswerLaterFromAnyThreadWithoutHoldingAWorker) {
    CHttpServer* http = nullptr;
    std::vector<std::thread> helpers;
    std::mutex helpersMutex;
    CBareServer server(
        [&](const CHttpRequest& request, const CHttpReply& reply) {
            CHttpResponse response;
            response.SetContent(request.m_path + " " + request.Header("x-which") + " " +
                                    std::to_string(request.HeaderValues("X-Many").size()) + " " +
                                    request.m_body,
                                "text/plain");
            if (request.m_path == "/later") {
                // Answered by the timer, on the worker pool, 300 ms on.
                http->After(300ms, [reply, response] { reply(response); });
            } else if (request.m_path == "/thread") {
                std::lock_guard<std::mutex> lock(helpersMutex);
                helpers.emplace_back([reply, response] {
                    std::this_thread::sleep_for(50ms);
                    reply(response);
                    reply(CHttpResponse{404, {}, {}});  // a second answer is ignored
                });
            } else if (request.m_path == "/dropped") {
                // No answer at all: the server answers 500 for it.
            } else {
                throw std::runtime_error("a handler that fails");
            }
        },
        [&http](CHttpServer& made) { http = &made; });
    // Twenty delayed answers with one worker: they wait together, not in
    // turn (in turn they would take 6 s).
    const auto start = CClock::now();
    std::vector<CRawSocket> sockets;
    for (int i = 0; i < 20; ++i) {
        sockets.emplace_back(server.Port());
        sockets.back().Send("GET /later HTTP/1.1\r\nHost: x\r\nX-Which: " + std::to_string(i) +
                            "\r\nX-Many: 1\r\nX-Many: 2\r\n\r\n");
    }
    for (int i = 0; i < 20; ++i) {
        const std::string answer = sockets[i].ReceiveAnswer(5s);
        EXPECT_EQ(AnswerStatus(answer), 200);
        EXPECT_EQ(AnswerBody(answer), "/later " + std::to_string(i) + " 2 ");
    }
    EXPECT_LT(SecondsSince(start), 3.0);

    const struct {
        const char* m_path;
        int m_status;
    } cases[] = {{"/thread", 200}, {"/dropped", 500}, {"/throws", 500}};
    for (const auto& c : cases) {
        CRawSocket socket(server.Port());
        socket.Send(std::string("POST ") + c.m_path +
                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody");
        const std::string answer = socket.ReceiveAnswer(5s);
        EXPECT_EQ(AnswerStatus(answer), c.m_status) << c.m_path;
        if (c.m_status == 200) {
            EXPECT_EQ(AnswerBody(answer), std::string(c.m_path) + "  0 body");
            // The connection stays usable after an answer from another thread.
            socket.Send("GET /thread HTTP/1.1\r\nHost: x\r\n\r\n");
            EXPECT_EQ(AnswerStatus(socket.ReceiveAnswer(5s)), 200);
        }
    }
    std::lock_guard<std::mutex> lock(helpersMutex);
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

}  // namespace
