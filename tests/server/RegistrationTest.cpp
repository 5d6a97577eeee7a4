// Self-registration on the licence page over real HTTP: off unless the
// settings allow it; a new viewer is then logged in as by the login form;
// the form's refusals in Chinese; forged forms; bursts from one address
// and one name raced from many connections; the setting read by the real
// serve command.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/text/MessageText.h"
#include "server/LicencePage.h"
#include "server/LicenceServer.h"
#include "server/PasswordHash.h"
#include "server/RegisterPage.h"
#include "tests/server/ServeWorld.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageServerFixture.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

CLicenceServerOptions Allowing(int perAddress = 10, std::int64_t window = 3600) {
    CLicenceServerOptions options;
    options.m_registration = {true, perAddress, window};
    return options;
}

// What one request of a registration gave back.
struct CRegisterReply {
    int m_status = 0;  // minus the client's error when no answer came
    std::string m_body;
    std::string m_retryAfter;
};

// A registration form as a browser holds it: the cookie and the token of one
// GET.
struct CRegisterForm {
    std::string m_cookie;
    std::string m_token;
};

// The GET of the registration form for video id, on a connection of its own.
CRegisterForm GetRegisterForm(int port, const std::string& id = "V") {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    const httplib::Result result =
        client.Get("/drm/register?id=" + PercentEncode(id) + "&dlgx=400&dlgy=300");
    CRegisterForm form;
    if (result && result->status == 200) {
        const std::string setCookie = result->get_header_value("Set-Cookie");
        form.m_cookie = setCookie.substr(0, setCookie.find(';'));
        form.m_token = HiddenField(result->body, "form_token");
    }
    return form;
}

// The POST of a registration form, on a connection of its own, with extra
// headers (X-Forwarded-For).
CRegisterReply PostRegister(int port, const CRegisterForm& form, const std::string& user,
                            const std::string& password, const std::string& again,
                            httplib::Headers headers = {}, const std::string& id = "V") {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    if (!form.m_cookie.empty()) {
        headers.emplace("Cookie", form.m_cookie);
    }
    const httplib::Result result = client.Post(
        "/drm/register", headers,
        "id=" + PercentEncode(id) + "&dlgx=400&dlgy=300&form_token=" + PercentEncode(form.m_token) +
            "&user=" + PercentEncode(user) + "&password=" + PercentEncode(password) +
            "&password_again=" + PercentEncode(again),
        "application/x-www-form-urlencoded");
    CRegisterReply reply;
    if (!result) {
        reply.m_status = -static_cast<int>(result.error());
        return reply;
    }
    reply.m_status = result->status;
    reply.m_body = result->body;
    reply.m_retryAfter = result->get_header_value("Retry-After");
    return reply;
}

// The GET of a fresh form and its POST.
CRegisterReply Register(int port, const std::string& user, const std::string& password,
                        httplib::Headers headers = {}, const std::string& id = "V") {
    return PostRegister(port, GetRegisterForm(port, id), user, password, password,
                        std::move(headers), id);
}

bool HasAccount(ILicenceDatabase& store, const std::string& name) {
    CUserRecord found;
    return store.FindUser(name, found).Ok();
}

// A hook that grants what is missing, as a charging step would.
class CGrantingHook final : public IPaymentHook {
public:
    PaymentOutcome OnMissingEntitlement(const std::string& user, const std::string& videoId, bool,
                                        ILicenceDatabase& store) override {
        return store.PutGrant({user, videoId, std::nullopt, 1}).Ok() ? PaymentOutcome::Granted
                                                                     : PaymentOutcome::NotEntitled;
    }
};

TEST(Registration, IsOffUnlessTheSettingsAllowIt) {
    CPageServerFixture off;
    const CPageReply login = off.Get("/drm/drm.aspx?id=V&dlgx=400&dlgy=300");
    ASSERT_EQ(login.m_status, 200);
    EXPECT_FALSE(Contains(login.m_body, "注册"));
    EXPECT_FALSE(Contains(login.m_body, "register"));
    EXPECT_EQ(off.Get("/drm/register?id=V").m_status, 404);
    const CRegisterForm loginForm{login.m_setCookie.substr(0, login.m_setCookie.find(';')),
                                  HiddenField(login.m_body, "form_token")};
    EXPECT_EQ(PostRegister(off.Port(), loginForm, "mallory", "long-enough", "long-enough").m_status,
              404);
    EXPECT_FALSE(HasAccount(off.Store(), "mallory"));

    CPageServerFixture on(Allowing());
    const CPageReply offered = on.Get("/drm/drm.aspx?id=VID%201%2F%3C%E4%BA%8C&dlgx=400&dlgy=300");
    ASSERT_EQ(offered.m_status, 200);
    // The link keeps the video and the window, percent-encoded, then escaped.
    EXPECT_TRUE(Contains(offered.m_body,
                         "<a id=\"register\" href=\"register?id=VID%201%2F%3C%E4%BA%8C&amp;"
                         "dlgx=400&amp;dlgy=300\">注册</a>"))
        << offered.m_body;
    const CPageReply form = on.Get("/drm/register?id=VID%201%2F%3C%E4%BA%8C&dlgx=400&dlgy=300");
    ASSERT_EQ(form.m_status, 200);
    for (const char* text :
         {"用户名", "确认密码", "注册", "返回登录", "VID 1/&lt;二",
          "href=\"drm.aspx?id=VID%201%2F%3C%E4%BA%8C&amp;dlgx=400&amp;dlgy=300\"", "width:400px",
          "height:300px"}) {
        EXPECT_TRUE(Contains(form.m_body, text)) << text;
    }
    EXPECT_FALSE(HiddenField(form.m_body, "form_token").empty());
    EXPECT_EQ(form.m_setCookie.rfind(std::string(PAGE_FORM_COOKIE) + "=", 0), 0u);
    EXPECT_TRUE(Contains(form.m_securityPolicy, "default-src 'none'"));
    // The same address checks as the login page's.
    EXPECT_EQ(on.Get("/drm/register?dlgx=1").m_status, 400);
    EXPECT_EQ(on.Get("/drm/register?id=V&dlgy=-1").m_status, 400);
    // Neither another method nor another path under it is a route.
    EXPECT_EQ(on.Post("/drm/register/x", "", {}).m_status, 404);
}

TEST(Registration, ANewViewerIsLoggedInAsByTheLoginForm) {
    CPageServerFixture server(Allowing());
    // No grant yet: the login's message, with the login form.
    CRegisterReply reply = Register(server.Port(), "新观众", "八个字的密码好");
    EXPECT_EQ(reply.m_status, 200);
    EXPECT_TRUE(Contains(reply.m_body, RegisterMessageText(RegisterMessage::PasswordTooShort)))
        << "7 characters in 21 bytes are too short";
    reply = Register(server.Port(), "新观众", "八个字的密码好了");
    EXPECT_EQ(reply.m_status, 200) << reply.m_body;
    EXPECT_TRUE(Contains(reply.m_body, PageMessageText(PageMessage::NotEntitled))) << reply.m_body;
    EXPECT_TRUE(Contains(reply.m_body, "id=\"login\"")) << reply.m_body;
    EXPECT_TRUE(HandedOverCode(reply.m_body).empty());
    EXPECT_FALSE(Contains(reply.m_body, "八个字的密码好了"));

    // The account is kept with the server's own scrypt cost, and its
    // password logs in.
    CUserRecord record;
    ASSERT_TRUE(server.Store().FindUser("新观众", record).Ok());
    EXPECT_EQ(record.m_passwordHash.rfind("scrypt$32768$8$1$", 0), 0u) << record.m_passwordHash;
    EXPECT_TRUE(VerifyPassword("八个字的密码好了", record.m_passwordHash));
    ASSERT_TRUE(server.Store().PutGrant({"新观众", "V", std::nullopt, 1}).Ok());
    EXPECT_FALSE(HandedOverCode(server.LogIn("V", "新观众", "八个字的密码好了").m_body).empty());

    // With a step that grants, the registration hands over a code at once.
    CGrantingHook hook;
    CPageServerFixture granting(Allowing(), &hook);
    reply = Register(granting.Port(), "bob", "bobs-password", {}, "VID 9");
    ASSERT_EQ(reply.m_status, 200) << reply.m_body;
    const std::string code = HandedOverCode(reply.m_body);
    ASSERT_FALSE(code.empty()) << reply.m_body;
    EXPECT_TRUE(Contains(reply.m_body, "&amp;id=VID%209"));
    CCodeRecord taken;
    ASSERT_TRUE(
        granting.Store().TakeCode(HashHandOverCode(code), "device-1", granting.m_now, taken).Ok());
    EXPECT_EQ(taken.m_user, "bob");
    EXPECT_EQ(taken.m_videoId, "VID 9");
}

// Each refusal of the form, with its Chinese message; none makes an
// account or changes one, and no password comes back.
TEST(Registration, TheFormSaysWhatIsWrong) {
    CPageServerFixture server(Allowing(100));
    server.AddUser("alice", "alices-password");
    CUserRecord alice;
    ASSERT_TRUE(server.Store().FindUser("alice", alice).Ok());
    const std::string longest(REGISTER_PASSWORD_MAX_BYTES, 'p');
    const struct {
        std::string m_user;
        std::string m_password;
        std::string m_again;
        RegisterMessage m_message;
    } cases[] = {
        {"alice", "another-password", "another-password", RegisterMessage::NameTaken},
        {"a b", "long-enough", "long-enough", RegisterMessage::NameNotAllowed},
        {"zero\xe2\x80\x8bwidth", "long-enough", "long-enough", RegisterMessage::NameNotAllowed},
        {std::string(65, 'n'), "long-enough", "long-enough", RegisterMessage::NameNotAllowed},
        {"\xff\xfe", "long-enough", "long-enough", RegisterMessage::NameNotAllowed},
        {"carol", "1234567", "1234567", RegisterMessage::PasswordTooShort},
        {"carol", longest + "p", longest + "p", RegisterMessage::PasswordTooLong},
        {"carol", "long-enough", "long-enougH", RegisterMessage::PasswordsDiffer},
        {"carol", "long-enough", "", RegisterMessage::MissingFields},
        {"", "long-enough", "long-enough", RegisterMessage::MissingFields},
        {"<b>\"x'&amp;", "long-enough", "other-enough", RegisterMessage::PasswordsDiffer},
    };
    for (const auto& c : cases) {
        const CRegisterReply reply = PostRegister(server.Port(), GetRegisterForm(server.Port()),
                                                  c.m_user, c.m_password, c.m_again);
        EXPECT_EQ(reply.m_status, 200) << c.m_user;
        EXPECT_TRUE(Contains(reply.m_body, RegisterMessageText(c.m_message)))
            << c.m_user << ": " << reply.m_body;
        EXPECT_TRUE(HandedOverCode(reply.m_body).empty());
        EXPECT_FALSE(Contains(reply.m_body, c.m_password));
        // The refused form can be sent again: a new token, the name kept
        // (escaped) when it is one.
        EXPECT_FALSE(HiddenField(reply.m_body, "form_token").empty());
        if (c.m_message != RegisterMessage::NameTaken && !c.m_user.empty()) {
            EXPECT_FALSE(HasAccount(server.Store(), c.m_user)) << c.m_user;
        }
    }
    const CRegisterReply escaped = PostRegister(server.Port(), GetRegisterForm(server.Port()),
                                                "<b>\"x'&amp;", "long-enough", "x");
    EXPECT_TRUE(Contains(escaped.m_body, "value=\"&lt;b&gt;&quot;x&#39;&amp;amp;\""))
        << escaped.m_body;
    EXPECT_FALSE(Contains(escaped.m_body, "<b>"));
    // The password's field has the focus after a password's refusal.
    EXPECT_TRUE(Contains(escaped.m_body, "getElementById(\"password\").focus()"));

    CUserRecord after;
    ASSERT_TRUE(server.Store().FindUser("alice", after).Ok());
    EXPECT_EQ(after.m_passwordHash, alice.m_passwordHash);
    // The longest password and the shortest are taken.
    EXPECT_EQ(Register(server.Port(), "dave", longest).m_status, 200);
    EXPECT_EQ(Register(server.Port(), "erin", "12345678").m_status, 200);
    EXPECT_TRUE(HasAccount(server.Store(), "dave"));
    EXPECT_TRUE(HasAccount(server.Store(), "erin"));
}

TEST(Registration, AForgedOrStaleFormIsRefused) {
    CPageServerFixture server(Allowing());
    const CRegisterForm genuine = GetRegisterForm(server.Port());
    const CRegisterForm other = GetRegisterForm(server.Port());
    const struct {
        const char* m_what;
        CRegisterForm m_form;
    } forged[] = {
        {"another site's form, without the cookie", {"", genuine.m_token}},
        {"the token of another form", {genuine.m_cookie, other.m_token}},
        {"no token", {genuine.m_cookie, ""}},
        {"a token of one's own in both", {std::string(PAGE_FORM_COOKIE) + "=x", "x"}},
    };
    for (const auto& f : forged) {
        const CRegisterReply reply =
            PostRegister(server.Port(), f.m_form, "mallory", "long-enough", "long-enough");
        EXPECT_EQ(reply.m_status, 403) << f.m_what;
        EXPECT_TRUE(Contains(reply.m_body, RegisterMessageText(RegisterMessage::FormExpired)))
            << f.m_what;
    }
    // Past its lifetime the genuine form is refused too...
    server.m_now += 1801;
    EXPECT_EQ(
        PostRegister(server.Port(), genuine, "mallory", "long-enough", "long-enough").m_status,
        403);
    EXPECT_FALSE(HasAccount(server.Store(), "mallory"));
    // ... and a fresh one is taken.
    EXPECT_EQ(Register(server.Port(), "mallory", "long-enough").m_status, 200);
    EXPECT_TRUE(HasAccount(server.Store(), "mallory"));
    // A body that is not a form.
    httplib::Client client("127.0.0.1", server.Port());
    const httplib::Result json = client.Post("/drm/register", "{}", "application/json");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 400);
}

TEST(Registration, ABurstFromOneAddressIsRefused) {
    CPageServerFixture server(Allowing(3, 600));
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());
    // Sent all at once: the throttle counts before the hash, so no more than
    // the limit get through together.
    std::atomic<int> made{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            const CRegisterReply reply =
                Register(server.Port(), "burst" + std::to_string(i), "long-enough");
            if (reply.m_status == 429 &&
                Contains(reply.m_body, RegisterMessageText(RegisterMessage::TooManyAttempts)) &&
                reply.m_retryAfter == "600") {
                ++refused;
            } else if (reply.m_status == 200) {
                ++made;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(made, 3);
    EXPECT_EQ(refused, 5);
    int accounts = 0;
    for (int i = 0; i < 8; ++i) {
        accounts += HasAccount(server.Store(), "burst" + std::to_string(i));
    }
    EXPECT_EQ(accounts, 3);
    // A name taken counts as an attempt; a form the page sends back for its
    // fields does not, and still says what is wrong.
    const CRegisterReply shortOne = Register(server.Port(), "late", "short");
    EXPECT_EQ(shortOne.m_status, 200);
    EXPECT_TRUE(Contains(shortOne.m_body, RegisterMessageText(RegisterMessage::PasswordTooShort)));
    // Logins have limits of their own.
    EXPECT_FALSE(HandedOverCode(server.LogIn("V", "alice", "right-password").m_body).empty());
    // Once the window has passed, the address may register again.
    server.m_now += 601;
    EXPECT_EQ(Register(server.Port(), "late", "long-enough").m_status, 200);
    EXPECT_TRUE(HasAccount(server.Store(), "late"));
}

// Behind a reverse proxy each client has its own allowance, by the address
// the trusted proxy forwards; a client's own X-Forwarded-For entries, or a
// proxy that is not trusted, change nothing.
TEST(Registration, TheAddressComesFromTrustedProxiesOnly) {
    CLicenceServerOptions options = Allowing(2, 600);
    options.m_behindProxy = true;  // the loopback is trusted by default
    CPageServerFixture trusted(options);
    const auto from = [](const std::string& forwarded) {
        return httplib::Headers{{"X-Forwarded-For", forwarded}};
    };
    EXPECT_EQ(Register(trusted.Port(), "a1", "long-enough", from("203.0.113.7")).m_status, 200);
    EXPECT_EQ(
        Register(trusted.Port(), "a2", "long-enough", from("198.51.100.1, 203.0.113.7")).m_status,
        200);
    EXPECT_EQ(
        Register(trusted.Port(), "a3", "long-enough", from("198.51.100.2, 203.0.113.7")).m_status,
        429);
    EXPECT_EQ(Register(trusted.Port(), "b1", "long-enough", from("203.0.113.8")).m_status, 200);

    CAddressSet elsewhere;
    const CStatus parsed = CAddressSet::Parse("192.0.2.1", elsewhere);
    ASSERT_TRUE(parsed.Ok()) << parsed.m_detail;
    options.m_trustedProxies = elsewhere;
    CPageServerFixture untrusted(options);
    EXPECT_EQ(Register(untrusted.Port(), "c1", "long-enough", from("203.0.113.1")).m_status, 200);
    EXPECT_EQ(Register(untrusted.Port(), "c2", "long-enough", from("203.0.113.2")).m_status, 200);
    EXPECT_EQ(Register(untrusted.Port(), "c3", "long-enough", from("203.0.113.3")).m_status, 429);
}

// One name sent from many connections at once: one account, whose password
// is the one of the registration that was told it succeeded.
TEST(Registration, OneNameRacedFromManyConnectionsMakesOneAccount) {
    CPageServerFixture server(Allowing(100));
    constexpr int kRacers = 8;
    std::vector<CRegisterForm> forms;
    for (int i = 0; i < kRacers; ++i) {
        forms.push_back(GetRegisterForm(server.Port()));
    }
    std::vector<CRegisterReply> replies(kRacers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRacers; ++i) {
        threads.emplace_back([&, i] {
            const std::string password = "password-" + std::to_string(i);
            replies[i] = PostRegister(server.Port(), forms[i], "same", password, password);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int winner = -1;
    int taken = 0;
    for (int i = 0; i < kRacers; ++i) {
        ASSERT_EQ(replies[i].m_status, 200) << replies[i].m_body;
        if (Contains(replies[i].m_body, RegisterMessageText(RegisterMessage::NameTaken))) {
            ++taken;
        } else if (Contains(replies[i].m_body, PageMessageText(PageMessage::NotEntitled))) {
            EXPECT_EQ(winner, -1) << "two registrations of one name succeeded";
            winner = i;
        }
    }
    ASSERT_NE(winner, -1);
    EXPECT_EQ(taken, kRacers - 1);
    CUserRecord record;
    ASSERT_TRUE(server.Store().FindUser("same", record).Ok());
    EXPECT_TRUE(VerifyPassword("password-" + std::to_string(winner), record.m_passwordHash));
}

// A database that cannot take the account: 503 and the page's message,
// nothing made; once it is back the same registration goes through.
TEST(Registration, ADatabaseThatIsAwayGives503) {
    CPageServerFixture server(Allowing());
    const CRegisterForm form = GetRegisterForm(server.Port());
    // Another process holds the write lock past the store's timeout.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(server.StoreUrl().substr(7).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const CRegisterReply reply =
        PostRegister(server.Port(), form, "newcomer", "long-enough", "long-enough");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(reply.m_status, 503);
    EXPECT_TRUE(Contains(reply.m_body, RegisterMessageText(RegisterMessage::Unavailable)))
        << reply.m_body;
    EXPECT_FALSE(Contains(reply.m_body, "licences.db"));
    EXPECT_FALSE(HasAccount(server.Store(), "newcomer"));
    EXPECT_EQ(Register(server.Port(), "newcomer", "long-enough").m_status, 200);
    EXPECT_TRUE(HasAccount(server.Store(), "newcomer"));
}

// The real program reads the setting: refused when it is neither 0 nor 1,
// and with 1 the page offers registration.
TEST(Registration, TheServeCommandReadsTheSetting) {
    CTempFolder folder;
    const std::string db = "sqlite:" + folder / "licences.db";
    const std::string program = PRAVOLY_LICENCE_SERVER_PATH;
    const struct {
        const char* m_name;
        const char* m_server;
        const char* m_message;
    } refusals[] = {
        {"yes.ini", "AllowRegistration=yes\r\n", "AllowRegistration in [SERVER]"},
        {"two.ini", "AllowRegistration=2\r\n", "AllowRegistration in [SERVER]"},
        {"zero.ini", "AllowRegistration=1\r\nRegistrationsPerAddress=0\r\n",
         "RegistrationsPerAddress in [SERVER]"},
        {"window.ini", "RegistrationWindowSeconds=x\r\n", "RegistrationWindowSeconds in [SERVER]"},
    };
    for (const auto& refusal : refusals) {
        folder.Write(refusal.m_name,
                     std::string(STAND_IN_SERVER_SETTINGS) + "[SERVER]\r\n" + refusal.m_server);
        const std::vector<std::string> args{
            program, "serve", "--page-only", "--config", folder / refusal.m_name, "--db", db};
        const CRunResult result = RunProgram(program, args, folder.Root(), folder.Folder("capture"),
                                             std::chrono::seconds(10));
        EXPECT_EQ(result.m_exitCode, 1) << refusal.m_name;
        EXPECT_TRUE(Contains(result.m_stderr, refusal.m_message)) << result.m_stderr;
        EXPECT_TRUE(Contains(result.m_stderr, refusal.m_name)) << result.m_stderr;
    }

    folder.Write("server.ini",
                 std::string(STAND_IN_SERVER_SETTINGS) +
                     "[SERVER]\r\nAllowRegistration=1\r\nRegistrationsPerAddress=1\r\n");
    const int port = FreeLoopbackPort();
    CChildProcess child;
    const std::vector<std::string> args{program,
                                        "serve",
                                        "--page-only",
                                        "--config",
                                        folder / "server.ini",
                                        "--db",
                                        db,
                                        "--listen",
                                        "127.0.0.1:" + std::to_string(port)};
    ASSERT_TRUE(child.Start(program, args, folder.Root(), folder.Folder("capture")));
    httplib::Client client("127.0.0.1", port);
    httplib::Result page = client.Get("/drm/drm.aspx?id=V");
    for (int i = 0; i < 100 && !page; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        page = client.Get("/drm/drm.aspx?id=V");
    }
    ASSERT_TRUE(page);
    EXPECT_TRUE(Contains(page->body, ">注册</a>"));
    EXPECT_EQ(Register(port, "viewer", "long-enough").m_status, 200);
    EXPECT_EQ(Register(port, "second", "long-enough").m_status, 429);
    child.Signal(SIGTERM);
    const CRunResult result = child.Wait(std::chrono::seconds(10));
    EXPECT_EQ(result.m_exitCode, 0) << result.m_stderr;
    EXPECT_TRUE(Contains(result.m_stderr, "POST /drm/register 200")) << result.m_stderr;
    EXPECT_TRUE(Contains(result.m_stderr, "register: added the user viewer")) << result.m_stderr;
    EXPECT_FALSE(Contains(result.m_stderr, "long-enough"));

    std::unique_ptr<ILicenceDatabase> store;
    ASSERT_TRUE(OpenLicenceDatabase(db, {}, store).Ok());
    EXPECT_TRUE(HasAccount(*store, "viewer"));
    EXPECT_FALSE(HasAccount(*store, "second"));
}

}  // namespace
