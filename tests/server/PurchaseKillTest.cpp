// Purchases while the real server is killed: one viewer buys 200 videos on
// the licence page of real `pravoly-license-server serve` processes, while
// the test SIGKILLs a server at random moments (a few dozen times) and
// starts it again on the same database. A confirmation whose answer was
// lost is posted again with the same form, as a browser's retry is.
// Afterwards the real `ledger check` passes, every grant has its one
// purchase entry and every purchase entry its grant, and the balance is the
// top-up less the price of each grant: no video charged twice, no charge
// without its grant. On SQLite with one server; on PostgreSQL with two
// instances on one database, killed one at a time, a retry going to the
// other instance.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/LicenceDatabase.h"
#include "server/ShopStore.h"
#include "tests/server/ServeWorld.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/StatusAssert.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kViewer[] = "kay";
constexpr char kPassword[] = "pw-of-kay";
constexpr int kVideos = 200;
constexpr std::int64_t kPriceFen = 123;
// The top-up covers every purchase with 54.00 yuan to spare.
constexpr char kTopUp[] = "300";
constexpr std::int64_t kTopUpFen = 30000;
constexpr char kBalanceLeft[] = "54.00";
constexpr int kDays = 30;
constexpr int kClients = 6;
constexpr int kKills = 40;
// The viewer starts a purchase every so often at most, and the i-th only
// after i * (kKills + 1) / kVideos kills, so that every kill falls among
// the purchases rather than after them.
constexpr auto kSpacing = 50ms;
// Past this the clients give up and the test fails (it ends well before).
constexpr auto kDeadline = 45s;

std::string VideoId(int index) {
    return "KILL" + std::to_string(1000 + index);
}

std::string CookieOf(const httplib::Result& result) {
    const std::string header = result->get_header_value("Set-Cookie");
    return header.substr(0, header.find(';'));
}

// One `serve` process on a fixed port, started again after each kill.
class CKilledInstance {
public:
    CKilledInstance(CTempFolder& folder, std::string name, int port, std::string database)
        : m_folder(folder),
          m_name(std::move(name)),
          m_port(port),
          m_database(std::move(database)) {}

    [[nodiscard]] bool Start() {
        ++m_run;
        const std::vector<std::string> args{PRAVOLY_LICENCE_SERVER_PATH,
                                            "serve",
                                            "--page-only",
                                            "--config",
                                            m_folder / "server.ini",
                                            "--db",
                                            m_database,
                                            "--listen",
                                            "127.0.0.1:" + std::to_string(m_port)};
        return m_child.Start(args.front(), args, m_folder.Root(), m_folder.Folder("capture"));
    }

    // Waits until the server answers (any HTTP answer), at most timeout.
    [[nodiscard]] bool WaitReady(std::chrono::milliseconds timeout) const {
        const Clock::time_point end = Clock::now() + timeout;
        httplib::Client client("127.0.0.1", m_port);
        client.set_connection_timeout(0, 200'000);
        client.set_read_timeout(2);
        while (Clock::now() < end) {
            if (client.Get("/")) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // SIGKILL, then the process reaped; an error when it had ended on its
    // own before (with its standard error).
    [[nodiscard]] std::string Kill() {
        m_child.Signal(SIGKILL);
        const CRunResult result = m_child.Wait(10s);
        m_logs.push_back(result.m_stderr);
        if (result.m_termSignal != SIGKILL) {
            return m_name + " had ended before it was killed (exit status " +
                   std::to_string(result.m_exitCode) + "):\n" + result.m_stderr;
        }
        return {};
    }

    // Stops the last one with SIGTERM; an error when it did not stop cleanly.
    [[nodiscard]] std::string Stop() {
        m_child.Signal(SIGTERM);
        const CRunResult result = m_child.Wait(20s);
        m_logs.push_back(result.m_stderr);
        if (result.m_exitCode != 0) {
            return m_name + " did not stop cleanly (exit status " +
                   std::to_string(result.m_exitCode) + "):\n" + result.m_stderr;
        }
        return {};
    }

    [[nodiscard]] int Port() const { return m_port; }
    // The number of the process now started, from 1.
    [[nodiscard]] int Run() const { return m_run; }
    // What each process that ended wrote, by its number less one.
    [[nodiscard]] const std::vector<std::string>& Logs() const { return m_logs; }

private:
    CTempFolder& m_folder;
    std::string m_name;
    int m_port;
    std::string m_database;
    CChildProcess m_child;
    std::atomic<int> m_run{0};
    std::vector<std::string> m_logs;
};

// What the clients and the killer counted.
struct CKillRun {
    std::atomic<int> m_kills{0};
    std::array<std::atomic<int>, 2> m_confirmationsTo{};  // sent to each instance
    // Confirmations posted again with the same form: their answer was cut
    // off after they were sent, or no server took the connection.
    std::atomic<int> m_cutConfirmations{0};
    std::atomic<int> m_refusedConfirmations{0};
    std::atomic<int> m_lostOther{0};  // a page or a login started over
    std::atomic<int> m_bought{0};
    // How long the last answered confirmation took, in microseconds: the
    // span over which the killer spreads the kills aimed at one.
    std::atomic<int> m_confirmationMicros{2000};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
    std::set<std::string> m_cutVideos;  // whose confirmation was cut off at least once
    // The instance and process (0 when it changed meanwhile) that answered
    // each video's last confirmation.
    std::map<std::string, std::pair<std::size_t, int>> m_answeredBy;

    void Error(const std::string& error) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(error);
        m_stop = true;
    }
};

// The viewer's purchase of one video as a browser makes it: the page, the
// login, then the purchase form posted until an answer comes. Each request
// goes to the next instance in turn, so a request lost to a kill is sent
// again to another instance where there are two.
class CBuyer {
public:
    CBuyer(const std::vector<std::unique_ptr<CKilledInstance>>& servers, CKillRun& run,
           unsigned seed)
        : m_servers(servers), m_run(run), m_next(seed) {}

    // True when the video was bought and a code handed over.
    bool Buy(const std::string& video, Clock::time_point deadline) {
        const std::string page = "id=" + video + "&dlgx=400&dlgy=300";
        while (Clock::now() < deadline && !m_run.m_stop) {
            httplib::Client client = Client();
            const httplib::Result form = client.Get("/drm/drm.aspx?" + page);
            if (!form) {
                Lost();
                continue;
            }
            const httplib::Result login =
                client.Post("/drm/drm.aspx", {{"Cookie", CookieOf(form)}},
                            page + "&form_token=" + HiddenField(form->body, "form_token") +
                                "&user=" + kViewer + "&password=" + kPassword,
                            "application/x-www-form-urlencoded");
            if (!login) {
                Lost();
                continue;
            }
            // The purchase comes only from the form below: a login that
            // finds the video bought means a charge nobody confirmed.
            const std::string ticket = HiddenField(login->body, "purchase");
            if (login->status != 200 || ticket.empty()) {
                m_run.Error(video + ": the login did not offer the purchase (" +
                            std::to_string(login->status) + "):\n" + login->body);
                return false;
            }
            return Confirm(video,
                           page + "&form_token=" + HiddenField(login->body, "form_token") +
                               "&purchase=" + ticket,
                           CookieOf(login), deadline);
        }
        return false;
    }

private:
    httplib::Client Client() {
        m_server = m_next++ % m_servers.size();
        httplib::Client client("127.0.0.1", m_servers[m_server]->Port());
        client.set_connection_timeout(1);
        client.set_read_timeout(10);
        return client;
    }

    void Lost() {
        ++m_run.m_lostOther;
        std::this_thread::sleep_for(5ms);
    }

    // Posts the same purchase form until an answer comes.
    bool Confirm(const std::string& video, const std::string& body, const std::string& cookie,
                 Clock::time_point deadline) {
        while (Clock::now() < deadline && !m_run.m_stop) {
            httplib::Client client = Client();
            ++m_run.m_confirmationsTo[m_server];
            const int process = m_servers[m_server]->Run();
            const Clock::time_point sent = Clock::now();
            const httplib::Result reply = client.Post("/drm/drm.aspx", {{"Cookie", cookie}}, body,
                                                      "application/x-www-form-urlencoded");
            if (!reply) {
                if (reply.error() == httplib::Error::Connection) {
                    ++m_run.m_refusedConfirmations;
                } else {
                    ++m_run.m_cutConfirmations;
                    std::lock_guard<std::mutex> lock(m_run.m_mutex);
                    m_run.m_cutVideos.insert(video);
                }
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (reply->status != 200 || HandedOverCode(reply->body).empty()) {
                m_run.Error(video + ": the confirmation was answered without a code (" +
                            std::to_string(reply->status) + "):\n" + reply->body);
                return false;
            }
            ++m_run.m_bought;
            m_run.m_confirmationMicros = static_cast<int>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count());
            std::lock_guard<std::mutex> lock(m_run.m_mutex);
            m_run.m_answeredBy[video] = {m_server,
                                         process == m_servers[m_server]->Run() ? process : 0};
            return true;
        }
        return false;
    }

    const std::vector<std::unique_ptr<CKilledInstance>>& m_servers;
    CKillRun& m_run;
    unsigned m_next;
    std::size_t m_server = 0;  // the instance of the last request
};

class PurchaseKill : public testing::Test {
protected:
    // The program's administration command on the database; its output.
    CRunResult Admin(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.begin(), PRAVOLY_LICENCE_SERVER_PATH);
        args.push_back("--db");
        args.push_back(m_database);
        if (!input.empty()) {
            m_folder.Write("stdin", input);
            std::vector<std::string> shell{"sh", "-c", "exec \"$@\" < \"$0\"", m_folder / "stdin"};
            shell.insert(shell.end(), args.begin(), args.end());
            args = shell;
        }
        return RunProgram(args.front(), args, m_folder.Root(), m_folder.Folder("capture"), 60s);
    }

    // The viewer with the server's own password cost and the top-up, made
    // by the real commands; the catalogue of kVideos priced videos.
    void MakeShop() {
        const CRunResult added = Admin({"user", "add", kViewer}, std::string(kPassword) + "\n");
        ASSERT_EQ(added.m_exitCode, 0) << added.m_stderr;
        const CRunResult credited = Admin({"balance", "add", kViewer, kTopUp});
        ASSERT_EQ(credited.m_exitCode, 0) << credited.m_stderr;
        std::unique_ptr<ILicenceDatabase> store;
        const CStoreStatus opened = OpenLicenceDatabase(m_database, {}, store);
        ASSERT_TRUE(opened.Ok()) << Describe(opened);
        for (int i = 0; i < kVideos; ++i) {
            const CStoreStatus put = store->Shop()->PutVideo(
                {VideoId(i), "第 " + std::to_string(i) + " 集", kPriceFen, kDays, 2});
            ASSERT_TRUE(put.Ok()) << Describe(put);
        }
        ASSERT_TRUE(store->Close().Ok());
        m_folder.Write(
            "server.ini",
            std::string(STAND_IN_SERVER_SETTINGS) +
                "[SERVER]\r\nLoginAttemptsPerAddress=100000\r\nLoginFailuresPerUser=100000\r\n"
                "LoginFailuresPerUserPerHour=100000\r\n");
    }

    // Buys every video while the instances are killed; the run's counts.
    void BuyWhileKilling(int instances, CKillRun& run) {
        const std::vector<int> ports = FreePorts(instances);
        ASSERT_EQ(static_cast<int>(ports.size()), instances) << "no free ports";
        std::vector<std::unique_ptr<CKilledInstance>> servers;
        for (int i = 0; i < instances; ++i) {
            servers.push_back(std::make_unique<CKilledInstance>(
                m_folder, "instance " + std::to_string(i + 1), ports[i], m_database));
            ASSERT_TRUE(servers.back()->Start());
        }
        for (const auto& server : servers) {
            ASSERT_TRUE(server->WaitReady(20s)) << "the server did not come up";
        }
        const Clock::time_point begun = Clock::now();
        const Clock::time_point deadline = begun + kDeadline;
        std::atomic<int> nextVideo{0};
        std::atomic<int> clientsDone{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                CBuyer buyer(servers, run, static_cast<unsigned>(c));
                for (int i = nextVideo++; i < kVideos && !run.m_stop; i = nextVideo++) {
                    std::this_thread::sleep_until(begun + i * kSpacing);
                    while (run.m_kills < i * (kKills + 1) / kVideos && !run.m_stop &&
                           Clock::now() < deadline) {
                        std::this_thread::sleep_for(1ms);
                    }
                    if (!buyer.Buy(VideoId(i), deadline) && !run.m_stop) {
                        run.Error(VideoId(i) + " was not bought before the deadline");
                    }
                }
                ++clientsDone;
            });
        }
        // The killer: a third of the kills at a random moment of a
        // server's work, the others at a random moment of a confirmation
        // that went out to the instance (within twice the time the last
        // one took: before, during or after its transaction). One instance
        // at a time; the killed one is started again at once.
        std::mt19937 random(std::random_device{}());
        for (int k = 0; k < kKills && clientsDone < kClients && !run.m_stop; ++k) {
            const std::size_t index = k % servers.size();
            CKilledInstance& victim = *servers[index];
            if (!victim.WaitReady(20s)) {
                run.Error("the server did not come up again after a kill");
                break;
            }
            if (random() % 3 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 150'000));
            } else {
                const int sent = run.m_confirmationsTo[index];
                const Clock::time_point wait = Clock::now() + 2s;
                while (run.m_confirmationsTo[index] == sent && Clock::now() < wait &&
                       clientsDone < kClients) {
                    std::this_thread::sleep_for(100us);
                }
                const unsigned span = std::max(200, 2 * run.m_confirmationMicros.load());
                std::this_thread::sleep_for(std::chrono::microseconds(random() % span));
            }
            if (const std::string error = victim.Kill(); !error.empty()) {
                run.Error(error);
                break;
            }
            ++run.m_kills;
            if (!victim.Start()) {
                run.Error("the server could not be started again");
                break;
            }
        }
        for (std::thread& client : clients) {
            client.join();
        }
        for (const auto& server : servers) {
            EXPECT_TRUE(server->WaitReady(20s));
            const std::string error = server->Stop();
            EXPECT_TRUE(error.empty()) << error;
        }
        // A video whose confirmation was cut off, logged as bought by
        // another process than the one that answered at last, was charged
        // by a server killed before its answer: a posting again found it.
        int chargedBeforeKill = 0;
        for (const std::string& video : run.m_cutVideos) {
            const std::string line = std::string(kViewer) + " bought " + video + " for ";
            const auto answered = run.m_answeredBy.find(video);
            for (std::size_t s = 0; s < servers.size(); ++s) {
                const std::vector<std::string>& logs = servers[s]->Logs();
                for (std::size_t p = 0; p < logs.size(); ++p) {
                    chargedBeforeKill += answered != run.m_answeredBy.end() &&
                                         answered->second.second != 0 &&
                                         answered->second != std::pair(s, int(p) + 1) &&
                                         logs[p].find(line) != std::string::npos;
                }
            }
        }
        std::printf(
            "%d purchases, %d kills; confirmations posted again: %d cut off after they were "
            "sent (%zu videos, %d of them charged by the server that was killed), %d refused "
            "while no server listened; %d pages or logins started over\n",
            run.m_bought.load(), run.m_kills.load(), run.m_cutConfirmations.load(),
            run.m_cutVideos.size(), chargedBeforeKill, run.m_refusedConfirmations.load(),
            run.m_lostOther.load());
        for (const std::string& error : run.m_errors) {
            ADD_FAILURE() << error;
        }
    }

    // What the ledger and the grants say after the run.
    void CheckMoney() {
        const CRunResult check = Admin({"ledger", "check"});
        EXPECT_EQ(check.m_exitCode, 0) << check.m_stdout << check.m_stderr;
        const CRunResult shown = Admin({"balance", "show", kViewer});
        EXPECT_EQ(shown.m_stdout, std::string(kBalanceLeft) + "\n") << shown.m_stderr;
        // The printed ledger: the top-up and one line a purchase.
        const CRunResult printed = Admin({"ledger", kViewer});
        EXPECT_EQ(printed.m_exitCode, 0) << printed.m_stderr;
        int printedPurchases = 0;
        for (std::size_t at = printed.m_stdout.find(std::string("\t") + LEDGER_PURCHASE + "\t");
             at != std::string::npos;
             at = printed.m_stdout.find(std::string("\t") + LEDGER_PURCHASE + "\t", at + 1)) {
            ++printedPurchases;
        }
        EXPECT_EQ(printedPurchases, kVideos) << printed.m_stdout;

        std::unique_ptr<ILicenceDatabase> store;
        const CStoreStatus opened = OpenLicenceDatabase(m_database, {}, store);
        ASSERT_TRUE(opened.Ok()) << Describe(opened);
        std::vector<CGrantRecord> grants;
        ASSERT_TRUE(store->ListGrants(grants).Ok());
        std::map<std::string, CGrantRecord> granted;
        for (const CGrantRecord& grant : grants) {
            if (grant.m_user == kViewer) {
                EXPECT_TRUE(granted.emplace(grant.m_videoId, grant).second) << grant.m_videoId;
            }
        }
        std::vector<CLedgerEntry> entries;
        ASSERT_TRUE(store->Shop()->ListLedger(kViewer, 0, INT64_MAX, entries).Ok());
        std::map<std::string, int> charges;
        std::set<std::string> keys;
        int topUps = 0;
        for (const CLedgerEntry& entry : entries) {
            if (entry.m_kind == LEDGER_TOPUP) {
                ++topUps;
                continue;
            }
            EXPECT_EQ(entry.m_kind, LEDGER_PURCHASE) << entry.m_id;
            EXPECT_EQ(entry.m_amountFen, -kPriceFen) << entry.m_id;
            EXPECT_TRUE(keys.insert(entry.m_key).second) << "key entered twice: " << entry.m_key;
            ASSERT_TRUE(entry.m_videoId.has_value()) << entry.m_id;
            ++charges[*entry.m_videoId];
            // The grant is the one this purchase made, in its transaction.
            const auto grant = granted.find(*entry.m_videoId);
            if (grant != granted.end()) {
                EXPECT_EQ(grant->second.m_expiry, entry.m_time + kDays * 86400) << grant->first;
                EXPECT_EQ(grant->second.m_deviceLimit, 2) << grant->first;
            }
        }
        EXPECT_EQ(topUps, 1);
        for (const auto& [video, count] : charges) {
            EXPECT_EQ(count, 1) << video << " was charged " << count << " times";
            EXPECT_TRUE(granted.count(video) == 1) << video << " was charged without its grant";
        }
        for (const auto& [video, grant] : granted) {
            EXPECT_EQ(charges.count(video), 1u) << video << " was granted without its charge";
        }
        EXPECT_EQ(static_cast<int>(granted.size()), kVideos);
        const std::int64_t expected =
            kTopUpFen - kPriceFen * static_cast<std::int64_t>(granted.size());
        std::int64_t balance = -1;
        ASSERT_TRUE(store->Shop()->Balance(kViewer, balance).Ok());
        EXPECT_EQ(balance, expected);
        ASSERT_TRUE(store->Close().Ok());
    }

    CTempFolder m_folder;
    std::string m_database;
};

TEST_F(PurchaseKill, ASqliteServerKilledAtRandomChargesEachPurchaseOnceWithItsGrant) {
    m_database = "sqlite:" + m_folder / "licences.db";
    MakeShop();
    CKillRun run;
    BuyWhileKilling(1, run);
    EXPECT_EQ(run.m_bought, kVideos);
    EXPECT_EQ(run.m_kills, kKills);
    EXPECT_GT(run.m_cutConfirmations, 0) << "no kill fell on a confirmation in flight";
    CheckMoney();
}

TEST_F(PurchaseKill, TwoPostgresInstancesKilledInTurnChargeEachPurchaseOnceWithItsGrant) {
    if (CPostgresServer::BinaryFolder().empty()) {
        GTEST_SKIP() << POSTGRES_MISSING;
    }
    CStatus started;
    CPostgresServer* postgres = SharedPostgresServer(started);
    ASSERT_NE(postgres, nullptr) << started.m_detail;
    static int databases = 0;
    const std::string name = "kill_" + std::to_string(++databases);
    ASSERT_TRUE(IsOk(postgres->CreateDatabase(name)));
    m_database = postgres->Url(name);
    MakeShop();
    CKillRun run;
    BuyWhileKilling(2, run);
    EXPECT_EQ(run.m_bought, kVideos);
    EXPECT_EQ(run.m_kills, kKills);
    EXPECT_GT(run.m_cutConfirmations, 0) << "no kill fell on a confirmation in flight";
    CheckMoney();
}

}  // namespace
