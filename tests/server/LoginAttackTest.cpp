// The login limits and the form token attacked over real HTTP as a
// stranger would: many guesses at once, guesses from one address while the
// viewer logs in from another, forged X-Forwarded-For lines, forged and
// stale form tokens.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/text/MessageText.h"
#include "server/LicencePage.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/StoreFixture.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A form as a browser holds it: the cookie and the token of one GET.
struct CForm {
    std::string m_cookie;
    std::string m_token;
};

// A GET of the page for video V on a connection of its own.
CForm GetForm(int port, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    const httplib::Result result = client.Get("/drm/drm.aspx?id=V", headers);
    CForm form;
    if (result && result->status == 200) {
        const std::string setCookie = result->get_header_value("Set-Cookie");
        form.m_cookie = setCookie.substr(0, setCookie.find(';'));
        form.m_token = HiddenField(result->body, "form_token");
    }
    return form;
}

// The POST of a form with user and password on a connection of its own,
// with extra headers (X-Forwarded-For); its status, and its body in body;
// minus the client's error when no answer came.
int PostLogin(int port, const CForm& form, const std::string& user, const std::string& password,
              httplib::Headers headers = {}, std::string* body = nullptr) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    headers.emplace("Cookie", form.m_cookie);
    const httplib::Result result =
        client.Post("/drm/drm.aspx", headers,
                    "id=V&form_token=" + PercentEncode(form.m_token) +
                        "&user=" + PercentEncode(user) + "&password=" + PercentEncode(password),
                    "application/x-www-form-urlencoded");
    if (!result) {
        return -static_cast<int>(result.error());
    }
    if (body) {
        *body = result->body;
    }
    return result->status;
}

// A login as it arrives through a proxy on loopback that appends the
// client's address as a line of its own, after whatever lines the client
// wrote.
httplib::Headers ThroughProxy(const std::string& client, const std::string& clientWrote = {}) {
    httplib::Headers headers;
    if (!clientWrote.empty()) {
        headers.emplace("X-Forwarded-For", clientWrote);
    }
    headers.emplace("X-Forwarded-For", client);
    return headers;
}

TEST(LoginAttack, FortyEightParallelGuessesGetAtMostFiveChecks) {
    CPageServerFixture server;
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());
    std::vector<CForm> forms;
    for (int i = 0; i < 48; ++i) {
        forms.push_back(GetForm(server.Port()));
        ASSERT_FALSE(forms.back().m_token.empty());
    }
    std::atomic<int> next{0};
    std::atomic<int> wrong{0};
    std::atomic<int> limited{0};
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < 48; i = next++) {
                std::string body;
                int status = 0;
                // A connection the server dropped unanswered (its listen
                // queue overflowing under load) is tried again: only
                // answers are counted, and a retry can only add checks.
                for (int tries = 0; tries < 5 && status <= 0; ++tries) {
                    status = PostLogin(server.Port(), forms[i], "alice",
                                       "guess-" + std::to_string(i), {}, &body);
                }
                if (status == 429 &&
                    Contains(body, PageMessageText(PageMessage::TooManyAttempts))) {
                    ++limited;
                } else if (status == 200 &&
                           Contains(body, PageMessageText(PageMessage::WrongPassword))) {
                    ++wrong;
                } else {
                    ++other;
                    ADD_FAILURE() << "status " << status << ": " << body;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_LE(wrong, 5);
    EXPECT_GE(wrong, 1);
    EXPECT_EQ(wrong + limited, 48);
    EXPECT_EQ(other, 0);
}

TEST(LoginAttack, AStrangerFailingForAUserDoesNotLockTheUserOut) {
    CLicenceServerOptions options;
    options.m_behindProxy = true;
    CPageServerFixture server(options);
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());
    const httplib::Headers stranger = ThroughProxy("203.0.113.9");
    const httplib::Headers viewer = ThroughProxy("198.51.100.7");

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            PostLogin(server.Port(), GetForm(server.Port(), stranger), "alice", "guess", stranger),
            200);
    }
    // Held back: even the right password from the stranger's address.
    EXPECT_EQ(
        PostLogin(server.Port(), GetForm(server.Port(), stranger), "alice", "guess", stranger),
        429);
    EXPECT_EQ(PostLogin(server.Port(), GetForm(server.Port(), stranger), "alice", "right-password",
                        stranger),
              429);
    // The viewer from her own address gets in, and the stranger stays out.
    std::string body;
    EXPECT_EQ(PostLogin(server.Port(), GetForm(server.Port(), viewer), "alice", "right-password",
                        viewer, &body),
              200);
    EXPECT_FALSE(HandedOverCode(body).empty()) << body;
    EXPECT_EQ(
        PostLogin(server.Port(), GetForm(server.Port(), stranger), "alice", "guess", stranger),
        429);
    // An IPv6 stranger does not get a fresh allowance for each address of
    // its /64.
    for (int i = 0; i < 6; ++i) {
        const httplib::Headers v6 = ThroughProxy("2001:db8:5:6::" + std::to_string(i + 1));
        EXPECT_EQ(PostLogin(server.Port(), GetForm(server.Port(), v6), "alice", "guess", v6),
                  i < 5 ? 200 : 429)
            << i;
    }
}

// Guesses at one user from many addresses: past the hourly cap the user's
// logins wait for their slot and are then checked; the viewer's login is
// slowed, not refused, and the page is served meanwhile.
TEST(LoginAttack, AUserGuessedAtFromEverywhereIsSlowedNotLockedOut) {
    CLicenceServerOptions options;
    options.m_behindProxy = true;
    options.m_limits.m_failuresPerUserLong = 2;
    options.m_limits.m_delayCeilingSeconds = 1;
    CPageServerFixture server(options);
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());
    for (int i = 0; i < 3; ++i) {
        const httplib::Headers guesser = ThroughProxy("10.9.0." + std::to_string(i + 1));
        EXPECT_EQ(
            PostLogin(server.Port(), GetForm(server.Port(), guesser), "alice", "guess", guesser),
            200);
    }
    // The next slot is a second away (the clock of the fixture stands still).
    const httplib::Headers viewer = ThroughProxy("198.51.100.7");
    const CForm form = GetForm(server.Port(), viewer);
    std::string body;
    const auto start = std::chrono::steady_clock::now();
    std::thread login([&] {
        EXPECT_EQ(PostLogin(server.Port(), form, "alice", "right-password", viewer, &body), 200);
    });
    // While the login waits, the page is served.
    EXPECT_FALSE(GetForm(server.Port()).m_token.empty());
    login.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(HandedOverCode(body).empty()) << body;
}

// What a client writes in X-Forwarded-For itself never changes the address
// counted: the proxy's own entry (the right-most not a trusted proxy) is,
// and without a trusted proxy in front the connection's address is.
TEST(LoginAttack, ForgedForwardedAddressesDoNotBuyMoreGuesses) {
    const struct {
        const char* m_name;
        bool m_behindProxy;
        const char* m_trusted;  // nullptr: the loopback
    } setups[] = {
        {"behind a trusted proxy", true, nullptr},
        {"the peer is not a trusted proxy", true, "192.0.2.1"},
        {"not behind a proxy", false, nullptr},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.m_name);
        CLicenceServerOptions options;
        options.m_behindProxy = setup.m_behindProxy;
        if (setup.m_trusted) {
            ASSERT_TRUE(CAddressSet::Parse(setup.m_trusted, options.m_trustedProxies).Ok());
        }
        CPageServerFixture server(options);
        server.AddUser("alice", "right-password");
        int refused = 0;
        for (int i = 0; i < 8; ++i) {
            const std::string forged = "10.0." + std::to_string(i) + ".1";
            // Both ways a client may write a list: a line of its own before
            // the proxy's, and entries before the proxy's in one line.
            const httplib::Headers headers =
                i % 2 == 0 ? ThroughProxy("203.0.113.9", forged)
                           : httplib::Headers{{"X-Forwarded-For", forged + ", 203.0.113.9"}};
            refused += PostLogin(server.Port(), GetForm(server.Port(), headers), "alice", "guess",
                                 headers) == 429;
        }
        EXPECT_EQ(refused, 3);
    }
}

TEST(LoginAttack, ATokenTheServerNeverIssuedIsRefused) {
    CPageServerFixture server;
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());
    const CForm genuine = GetForm(server.Port());
    ASSERT_FALSE(genuine.m_token.empty());
    std::string tampered = genuine.m_token;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';

    const std::string forged[] = {"x", std::string(75, 'A'), tampered};
    for (const std::string& token : forged) {
        std::string body;
        EXPECT_EQ(PostLogin(server.Port(), {"pravoly_form=" + token, token}, "alice",
                            "right-password", {}, &body),
                  403)
            << token;
        EXPECT_TRUE(Contains(body, PageMessageText(PageMessage::FormExpired))) << body;
        EXPECT_TRUE(HandedOverCode(body).empty());
        // The refusal comes with a genuine form to try again with.
        EXPECT_FALSE(HiddenField(body, "form_token").empty());
    }

    // A genuine form that waited longer than its cookie lives.
    const CForm stale = GetForm(server.Port());
    server.m_now += 1800;
    EXPECT_EQ(PostLogin(server.Port(), stale, "alice", "right-password"), 403);
    const CForm fresh = GetForm(server.Port());
    server.m_now += 1799;
    std::string body;
    EXPECT_EQ(PostLogin(server.Port(), fresh, "alice", "right-password", {}, &body), 200);
    EXPECT_FALSE(HandedOverCode(body).empty()) << body;
}

// Two instances on one PostgreSQL sign their forms with the secret kept in
// it: the form of one may be posted to the other. A server on another
// database does not take them.
TEST(LoginAttack, InstancesOnOneDatabaseTakeEachOthersForms) {
    CStoreFixture database;
    std::string url;
    database.MakeDatabase(CStoreBackend::Postgres, url);
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) {
        return;
    }
    CPageServerFixture first({}, nullptr, url);
    CPageServerFixture second({}, nullptr, url);
    CPageServerFixture elsewhere;
    first.AddUser("alice", "right-password");
    elsewhere.AddUser("alice", "right-password");
    ASSERT_TRUE(first.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());
    ASSERT_TRUE(elsewhere.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());

    const CForm form = GetForm(first.Port());
    std::string body;
    EXPECT_EQ(PostLogin(second.Port(), form, "alice", "right-password", {}, &body), 200);
    EXPECT_FALSE(HandedOverCode(body).empty()) << body;
    EXPECT_EQ(PostLogin(elsewhere.Port(), GetForm(first.Port()), "alice", "right-password"), 403);
}

}  // namespace
