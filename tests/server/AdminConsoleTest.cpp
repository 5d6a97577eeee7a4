// The web console over real sockets, as an administrator uses it and as a
// stranger attacks it: off unless turned on; a login that opens a session
// whose cookie is strict and whose secret the database does not hold; the
// viewers' credentials and cookies refused; forms without the session's
// ticket, or with another's, changing nothing; a top-up posted twice
// entered once; markup shown as text; an idle session ended; the login
// limits; bodies without end or without pace; the CSV's bytes; the admin
// commands run as the real program. Every attack ends by itself.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/MessageText.h"
#include "server/AdminConsole.h"
#include "server/AdminConsolePage.h"
#include "server/AdminStore.h"
#include "server/LicenceServer.h"
#include "server/PasswordHash.h"
#include "server/ShopStore.h"
#include "tests/server/RawSocket.h"
#include "tests/server/ServeWorld.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/StoreFixture.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The value of the named hidden field (the first), or empty.
std::string Hidden(const std::string& page, const std::string& name) {
    // Finds the field only where value follows name directly, with one space between them; a page
    // that wrote its attributes in another order would give an empty result.
    const std::string marker = "name=\"" + name + "\" value=\"";
    const std::size_t at = page.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + marker.size();
    // The value ends at the next double quote and is returned as it stands in the markup, with no
    // entities decoded.
    return page.substr(start, page.find('"', start) - start);
}

// The value a Set-Cookie header gives its cookie.
std::string CookieOf(const std::string& setCookie) {
    const std::size_t equals = setCookie.find('=');
    // From the first = to the first semicolon: "a=xyz; Path=/" gives "xyz". Without a semicolon
    // the length is past the end and substr takes the rest.
    return setCookie.substr(equals + 1, setCookie.find(';') - equals - 1);
}

// The status stays 0 when no connection could be opened. The raw answer is kept whole so that
// Header can look up a header when a test asks for one.
struct CAnswer {
    int m_status = 0;
    std::string m_raw;
    std::string m_body;
    std::string Header(const std::string& name) const { return AnswerHeader(m_raw, name); }
};

// One request on a connection of its own, from source.
CAnswer Send(int port, const std::string& method, const std::string& target,
             const std::string& cookie, const std::string& body = {},
             const std::string& extraHeaders = {}, const std::string& source = "127.0.0.1") {
    CRawSocket socket(port, source);
    CAnswer answer;
    if (!socket.IsOpen()) {
        ADD_FAILURE() << "no connection";
        return answer;
    }
    // extraHeaders goes in as it is, so each header in it must end with its own line break or it
    // would run into the next one.
    std::string request = method + " " + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Connection: close\r\n" +
                          extraHeaders;
    if (!cookie.empty()) {
        request += "Cookie: " + cookie + "\r\n";
    }
    // The length is counted in bytes of the encoded body. A GET gets neither header.
    if (method == "POST") {
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n";
    }
    request += "\r\n" + body;
    EXPECT_TRUE(socket.Send(request));
    answer.m_raw = socket.ReceiveAnswer(20s);
    answer.m_status = AnswerStatus(answer.m_raw);
    answer.m_body = AnswerBody(answer.m_raw);
    return answer;
}

// Only the values are percent-encoded; the names go in as given and must need no encoding. Fields
// keep their order, so {action, topup} and {amount, 10} give action=topup&amount=10.
std::string Form(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        body += (body.empty() ? "" : "&") + name + "=" + PercentEncode(value);
    }
    return body;
}

// An administrator's browser: the console's cookies, kept.
class CConsoleClient {
public:
    // The source address lets one test play several clients, since the server's login limits tell
    // clients apart by it.
    explicit CConsoleClient(int port, std::string extraHeaders = {},
                            std::string source = "127.0.0.1")
        : m_port(port), m_extraHeaders(std::move(extraHeaders)), m_source(std::move(source)) {}

    // Sends the cookies held so far and passes the answer through Keep, so a cookie set by one
    // answer goes out with the next request.
    CAnswer Get(const std::string& target) {
        return Keep(Send(m_port, "GET", target, Cookie(), {}, m_extraHeaders, m_source));
    }
    CAnswer Post(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
        return Keep(Send(m_port, "POST", path, Cookie(), Form(fields), m_extraHeaders, m_source));
    }
    // The login form, then its post.
    CAnswer LogIn(const std::string& user, const std::string& password) {
        // The form has to be fetched first: its token must come back in the post, along with
        // whatever cookie the page set. The answer returned is the post's: 303 when the login
        // succeeds, 200 with the form again for a wrong password, 429 when the client is held
        // back.
        const CAnswer form = Get("/admin/");
        EXPECT_EQ(form.m_status, 200);
        return Post("/admin/login", {{"form_token", Hidden(form.m_body, "form_token")},
                                     {"user", user},
                                     {"password", password}});
    }
    // The ticket of a page's first form.
    std::string Ticket(const std::string& target) { return Hidden(Get(target).m_body, "ticket"); }

    // Joins the cookies as the Cookie header wants them, "a=1; b=2". It only reads, so threads may
    // call it together while no request goes through Get or Post.
    std::string Cookie() const {
        std::string text;
        for (const auto& [name, value] : m_cookies) {
            text += (text.empty() ? "" : "; ") + name + "=" + value;
        }
        return text;
    }
    // The whole header of the last cookie set, kept because m_cookies drops attributes such as
    // HttpOnly and Secure, which some tests check.
    std::string m_lastSetCookie;
    std::map<std::string, std::string> m_cookies;

private:
    // Does a browser's part: Max-Age=0 deletes the named cookie, and anything else stores or
    // replaces it. Other attributes, Path among them, are not acted on, so each cookie goes with
    // each request.
    CAnswer Keep(CAnswer answer) {
        const std::string set = answer.Header("Set-Cookie");
        if (!set.empty()) {
            m_lastSetCookie = set;
            const std::string name = set.substr(0, set.find('='));
            if (Contains(set, "Max-Age=0")) {
                m_cookies.erase(name);
            } else {
                m_cookies[name] = CookieOf(set);
            }
        }
        return answer;
    }

    int m_port;
    std::string m_extraHeaders;
    std::string m_source;
};

CLicenceServerOptions ConsoleOn() {
    CLicenceServerOptions options;
    options.m_adminConsole = true;
    // Small limits let the test of endless and slow bodies reach them quickly: it offers up to 256
    // KiB against these 64, and then stalls past the 2 seconds.
    options.m_httpLimits.m_bodyBytes = 64 * 1024;
    options.m_httpLimits.m_bodySeconds = 2;
    return options;
}

class AdminConsoleTest : public testing::Test {
protected:
    AdminConsoleTest() : m_server(ConsoleOn()) {}

    void SetUp() override {
        // Both pointers are borrowed from the server's store; the fixture owns it and they are
        // good only while it lives.
        m_shop = m_server.Store().Shop();
        m_admins = m_server.Store().Admin();
        ASSERT_NE(m_admins, nullptr);
        CAdminRecord boss{"boss", {}};
        ASSERT_TRUE(HashPassword("boss-pass", boss.m_passwordHash, {1024, 8, 1}));
        ASSERT_TRUE(m_admins->AddAdmin(boss).Ok());
        m_server.AddUser("ann", "ann-pass");
    }

    std::int64_t Balance(const std::string& user = "ann") {
        std::int64_t fen = -1;
        EXPECT_TRUE(m_shop->Balance(user, fen).Ok());
        return fen;
    }

    std::vector<CLedgerEntry> Ledger() {
        std::vector<CLedgerEntry> entries;
        // The empty name stands for all viewers, and the range from 0 to INT64_MAX leaves no entry
        // out by its time.
        EXPECT_TRUE(m_shop->ListLedger({}, 0, INT64_MAX, entries).Ok());
        return entries;
    }

    CPageServerFixture m_server;
    IShopStore* m_shop = nullptr;
    IAdminStore* m_admins = nullptr;
};

TEST(AdminConsoleOff, EveryPathUnderAdminIsNotFound) {
    // Made without options, so this tests the default. The login post is tried too, as a form
    // handler could answer where its page does not.
    CPageServerFixture server;
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/admin/"},
                                                          {"GET", "/admin"},
                                                          {"POST", "/admin/login"},
                                                          {"GET", "/admin/ledger.csv"}}) {
        EXPECT_EQ(Send(server.Port(), method, target, {}, "user=a").m_status, 404) << target;
    }
}

TEST_F(AdminConsoleTest, ALoginOpensAStrictSessionThatLogoutEnds) {
    CConsoleClient boss(m_server.Port());
    const CAnswer login = boss.LogIn("boss", "boss-pass");
    // 303 makes the browser follow with a GET, so reloading the overview does not post the
    // password again.
    ASSERT_EQ(login.m_status, 303) << login.m_body;
    EXPECT_EQ(login.Header("Location"), "/admin/");
    const std::string set = boss.m_lastSetCookie;
    EXPECT_EQ(set.rfind(std::string(CONSOLE_SESSION_COOKIE) + "=", 0), 0u) << set;
    for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/admin/"}) {
        EXPECT_TRUE(Contains(set, attribute)) << set;
    }
    EXPECT_FALSE(Contains(set, "Secure")) << "plain HTTP without a proxy saying otherwise";
    const std::string secret = CookieOf(set);
    // A short secret could be guessed; this holds it to 40 characters or more, whatever its
    // encoding.
    ASSERT_GE(secret.size(), 40u);

    const CAnswer overview = boss.Get("/admin/");
    ASSERT_EQ(overview.m_status, 200);
    EXPECT_TRUE(Contains(overview.m_body, "<h1>概览</h1>"));
    EXPECT_TRUE(Contains(overview.m_body, "管理员 boss"));
    const std::string policy = overview.Header("Content-Security-Policy");
    // Scripts fall under default-src when the policy has no script-src, so 'none' together with
    // the missing script-src forbids them all.
    EXPECT_TRUE(Contains(policy, "default-src 'none'")) << policy;
    EXPECT_FALSE(Contains(policy, "script-src")) << "no script at all";
    EXPECT_FALSE(Contains(overview.m_body, "<script"));
    EXPECT_EQ(overview.Header("X-Frame-Options"), "DENY");
    for (const char* path : {"/admin/viewers", "/admin/videos", "/admin/ledger"}) {
        EXPECT_EQ(boss.Get(path).m_status, 200) << path;
    }
    EXPECT_EQ(boss.Get("/admin/nothing").m_status, 404);
    // The forms' addresses opened as pages lead back to the console.
    const CAnswer opened = boss.Get("/admin/login");
    EXPECT_EQ(opened.m_status, 303);
    EXPECT_EQ(opened.Header("Location"), "/admin/");

    // The database keeps the session's hash, never its secret.
    m_server.StopServer();
    // substr(7) takes the "sqlite:" off the address and leaves the file's path. The server is
    // stopped first, so the file is no longer in use when it is read.
    EXPECT_FALSE(Contains(ReadFileText(m_server.StoreUrl().substr(7)), secret));
}

TEST_F(AdminConsoleTest, LogoutEndsTheSession) {
    CConsoleClient boss(m_server.Port());
    ASSERT_EQ(boss.LogIn("boss", "boss-pass").m_status, 303);
    // Copied before the logout, because Keep erases the session cookie from the client once the
    // answer says Max-Age=0.
    const std::string cookie = boss.Cookie();
    const CAnswer out = boss.Post("/admin/logout", {{"ticket", boss.Ticket("/admin/")}});
    EXPECT_EQ(out.m_status, 303);
    EXPECT_TRUE(Contains(out.Header("Set-Cookie"), "Max-Age=0"));
    // The old cookie, sent again, opens nothing.
    const CAnswer again = Send(m_server.Port(), "GET", "/admin/", cookie);
    EXPECT_TRUE(Contains(again.m_body, "管理员登录"));
    EXPECT_FALSE(Contains(again.m_body, "概览"));
}

TEST_F(AdminConsoleTest, ASessionIdleForHalfAnHourEnds) {
    CConsoleClient boss(m_server.Port());
    ASSERT_EQ(boss.LogIn("boss", "boss-pass").m_status, 303);
    // Used every 29 minutes it goes on for hours.
    for (int i = 0; i < 5; ++i) {
        // Each gap is a minute short of the limit and the five together go far past it, so the
        // session lasts only if each request starts the idle time afresh.
        m_server.m_now += CONSOLE_IDLE_SECONDS - 60;
        ASSERT_TRUE(Contains(boss.Get("/admin/").m_body, "<h1>概览</h1>")) << i;
    }
    // Counted from the last request of the loop, one second more than the limit.
    m_server.m_now += CONSOLE_IDLE_SECONDS + 1;
    const CAnswer idle = boss.Get("/admin/");
    EXPECT_TRUE(Contains(idle.m_body, "管理员登录"));
    // A form posted in an ended session is refused.
    const CAnswer posted =
        boss.Post("/admin/videos", {{"action", "save"}, {"video", "V9"}, {"devices", "1"}});
    EXPECT_EQ(posted.m_status, 403);
    CVideoRecord video;
    // The refusal must come before the store is touched, so the video is not there.
    EXPECT_EQ(m_shop->FindVideo("V9", video).m_code, StoreCode::NotFound);
}

TEST_F(AdminConsoleTest, AViewersCredentialsAndCookiesOpenNothingHere) {
    // A viewer's name and password, right on the licence page, are wrong here.
    CConsoleClient ann(m_server.Port());
    const CAnswer login = ann.LogIn("ann", "ann-pass");
    // A failed login shows the form again with 200 in place of the redirect, so the status alone
    // does not tell it from a page that opened.
    EXPECT_EQ(login.m_status, 200);
    EXPECT_TRUE(Contains(login.m_body, "用户名或密码错误。"));
    EXPECT_EQ(ann.m_cookies.count(CONSOLE_SESSION_COOKIE), 0u);

    // An administrator's, right here, are wrong on the licence page.
    const CPageReply page = m_server.LogIn("id=V1", "boss", "boss-pass");
    EXPECT_TRUE(Contains(page.m_body, "用户名或密码错误。")) << page.m_body;

    // The licence page's form cookie, or a made-up session, is no session.
    const CPageReply form = m_server.Get("/drm/drm.aspx?id=V1");
    // Cuts the attributes off and leaves name=value, which is what a browser would send back.
    const std::string pageCookie = form.m_setCookie.substr(0, form.m_setCookie.find(';'));
    // Four tries: the licence page's cookie under its own name, its value under the console's
    // name, an empty session, and one of 5000 characters.
    for (const std::string& cookie :
         {pageCookie, std::string(CONSOLE_SESSION_COOKIE) + "=" + CookieOf(form.m_setCookie),
          std::string(CONSOLE_SESSION_COOKIE) + "=",
          std::string(CONSOLE_SESSION_COOKIE) + "=" + std::string(5000, 'a')}) {
        // The ledger's address answers with the login form, so what shows the refusal is the
        // page's text.
        const CAnswer answer = Send(m_server.Port(), "GET", "/admin/ledger", cookie);
        EXPECT_TRUE(Contains(answer.m_body, "管理员登录")) << cookie.substr(0, 40);
    }
}

TEST_F(AdminConsoleTest, AFormWithoutTheSessionsTicketChangesNothing) {
    CConsoleClient boss(m_server.Port());
    ASSERT_EQ(boss.LogIn("boss", "boss-pass").m_status, 303);
    CConsoleClient other(m_server.Port());
    ASSERT_EQ(other.LogIn("boss", "boss-pass").m_status, 303);
    // The same administrator in a second session: the ticket must belong to the session and not
    // just to the name.
    const std::string othersTicket = other.Ticket("/admin/viewers?name=ann");
    const std::string loginToken =
        Hidden(Send(m_server.Port(), "GET", "/admin/", {}).m_body, "form_token");
    std::string altered = boss.Ticket("/admin/viewers?name=ann");
    // The other letter is chosen when the character is already an A, so the ticket is certain to
    // differ from the real one.
    altered[10] = altered[10] == 'A' ? 'B' : 'A';
    struct CCase {
        const char* m_what;
        std::string m_ticket;
    } const cases[] = {
        {"none", ""},
        {"made up", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
        {"altered", altered},
        {"another session's", othersTicket},
        {"the login form's token", loginToken},
    };
    for (const CCase& c : cases) {
        const CAnswer answer = boss.Post(
            "/admin/viewers",
            {{"ticket", c.m_ticket}, {"action", "topup"}, {"name", "ann"}, {"amount", "100"}});
        // Each case is sent by the client with the valid session, so only the ticket can be the
        // reason for the refusal.
        EXPECT_EQ(answer.m_status, 403) << c.m_what;
        EXPECT_TRUE(Contains(answer.m_body, "未做任何更改")) << c.m_what;
    }
    // A form another site makes the browser post carries no cookie
    // (SameSite=Strict) and no ticket.
    const CAnswer forged = Send(m_server.Port(), "POST", "/admin/videos", {},
                                Form({{"action", "delete"}, {"video", "V1"}}));
    EXPECT_EQ(forged.m_status, 403);
    // A ticket older than its lifetime, in a session kept alive meanwhile.
    const std::string old = boss.Ticket("/admin/viewers?name=ann");
    // Steps of 1500 seconds run until their sum is past the ticket's lifetime. A step has to stay
    // below CONSOLE_IDLE_SECONDS, or the session would end and the refusal would prove nothing
    // about the ticket.
    for (std::int64_t waited = 0; waited <= CONSOLE_TICKET_SECONDS; waited += 1500) {
        m_server.m_now += 1500;
        ASSERT_EQ(boss.Get("/admin/").m_status, 200);
    }
    EXPECT_EQ(boss.Post("/admin/viewers",
                        {{"ticket", old}, {"action", "topup"}, {"name", "ann"}, {"amount", "1"}})
                  .m_status,
              403);
    // Checked once at the end, for all the refused posts together.
    EXPECT_EQ(Balance(), 0);
    EXPECT_TRUE(Ledger().empty());
}

TEST_F(AdminConsoleTest, ATopUpPostedTwiceIsEnteredOnceInTheAdministratorsName) {
    CConsoleClient boss(m_server.Port());
    ASSERT_EQ(boss.LogIn("boss", "boss-pass").m_status, 303);
    // Read once and sent in both posts; a second call to Ticket would make the second post a new
    // form and not a repeat.
    const std::string ticket = boss.Ticket("/admin/viewers?name=ann");
    const std::vector<std::pair<std::string, std::string>> form = {{"ticket", ticket},
                                                                   {"action", "topup"},
                                                                   {"name", "ann"},
                                                                   {"amount", "12.50"},
                                                                   {"note", "银行转账"}};
    const CAnswer first = boss.Post("/admin/viewers", form);
    EXPECT_EQ(first.m_status, 200);
    EXPECT_TRUE(Contains(first.m_body, "已为 ann 充值 ¥12.50")) << first.m_body;
    const CAnswer second = boss.Post("/admin/viewers", form);
    EXPECT_TRUE(Contains(second.m_body, "未重复充值")) << second.m_body;
    // 12.50 yuan once; entered twice it would be 2500 fen.
    EXPECT_EQ(Balance(), 1250);
    const std::vector<CLedgerEntry> entries = Ledger();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].m_source, "admin:boss");
    EXPECT_EQ(entries[0].m_note, "银行转账");

    // Refused amounts each say why and enter nothing.
    for (const char* amount : {"", "0", "-5", "1.234", "1e3", "abc"}) {
        // A fresh ticket each time, so the answer can only be about the amount. "1.234" has more
        // than two decimals and "1e3" is no plain decimal number.
        const CAnswer refused =
            boss.Post("/admin/viewers", {{"ticket", boss.Ticket("/admin/viewers?name=ann")},
                                         {"action", "topup"},
                                         {"name", "ann"},
                                         {"amount", amount}});
        EXPECT_TRUE(Contains(refused.m_body, "充值金额无效")) << amount;
    }
    EXPECT_EQ(Ledger().size(), 1u);
}

// The same form posted from many connections at once, as a browser's
// retries and a double click would: one top-up; a refund posted twice:
// one refund.
TEST_F(AdminConsoleTest, RacingPostsOfOneFormChangeTheBalanceOnce) {
    ASSERT_TRUE(m_shop->PutVideo({"V1", "t", 300, std::nullopt, 2}).Ok());
    CConsoleClient boss(m_server.Port());
    ASSERT_EQ(boss.LogIn("boss", "boss-pass").m_status, 303);
    // Built once before the threads start, so all eight send the same bytes with the same ticket.
    const std::string body = Form({{"ticket", boss.Ticket("/admin/viewers?name=ann")},
                                   {"action", "topup"},
                                   {"name", "ann"},
                                   {"amount", "10"}});
    std::vector<std::thread> posts;
    // Sized before the threads start and never resized, so each can write its own element without
    // a lock.
    std::vector<int> statuses(8, 0);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // i is captured by value because the loop goes on changing it. Send is called directly and
        // not through boss.Post, whose Keep could write the shared cookies from several threads.
        posts.emplace_back([&, i] {
            statuses[i] =
                Send(m_server.Port(), "POST", "/admin/viewers", boss.Cookie(), body).m_status;
        });
    }
    // The statuses may be read only after the threads that write them have ended.
    for (std::thread& post : posts) {
        post.join();
    }
    for (const int status : statuses) {
        EXPECT_EQ(status, 200);
    }
    // 10 yuan once; eight entries would make 8000. The repeats still answer 200, so the person
    // sees a page and not an error.
    EXPECT_EQ(Balance(), 1000);
    EXPECT_EQ(Ledger().size(), 1u);

    CPurchaseResult bought;
    // Takes 300 of the 1000 fen. The refund gives them back, hence 1000 again below, and three
    // entries: top-up, purchase, one refund.
    ASSERT_TRUE(m_shop->Purchase("ann", "V1", 300, "k1", "page", m_server.m_now, bought).Ok());
    const std::vector<std::pair<std::string, std::string>> refund = {
        {"ticket", boss.Ticket("/admin/viewers?name=ann")},
        {"action", "refund"},
        {"name", "ann"},
        {"video", "V1"}};
    EXPECT_TRUE(Contains(boss.Post("/admin/viewers", refund).m_body, "已退款 ¥3.00"));
    // The same form with the same ticket is not refused as a form; the console answers that the
    // purchase is already refunded.
    EXPECT_TRUE(Contains(boss.Post("/admin/viewers", refund).m_body, "已经退款"));
    EXPECT_EQ(Balance(), 1000);
    EXPECT_EQ(Ledger().size(), 3u);
}

// Each change other than money is an audit entry in the administrator's
// name; each refusal says why and changes nothing.
TEST_F(AdminConsoleTest, ChangesAreAuditedAndRefusalsSayWhy) {
    // The grant is put there directly and not bought, which is why the refund of V1 among the
    // cases below finds no purchase.
    ASSERT_TRUE(m_server.Store().PutGrant({"ann", "V1", std::nullopt, 2}).Ok());
    // Gives ann a device whose ID is 64 times 'a', for the later step that frees it.
    ASSERT_TRUE(m_server.Store()
                    .RecordLicence({"l1",
                                    "ann",
                                    "V1",
                                    std::string(64, 'a'),
                                    m_server.m_now,
                                    m_server.m_now + 100,
                                    m_server.m_now,
                                    {}},
                                   m_server.m_now)
                    .Ok());
    CConsoleClient boss(m_server.Port());
    ASSERT_EQ(boss.LogIn("boss", "boss-pass").m_status, 303);
    // Puts a ticket in front of the fields, which are taken by value because they are changed
    // here. The ticket comes from the overview, so one read on that page has to serve the forms of
    // the others.
    auto post = [&](const std::string& path,
                    std::vector<std::pair<std::string, std::string>> fields) {
        fields.insert(fields.begin(), {"ticket", boss.Ticket("/admin/")});
        return boss.Post(path, fields).m_body;
    };
    // m_says is text the answer must contain. Where it is empty only the refusal itself is
    // checked, as each page contains the empty string.
    struct CCase {
        const char* m_path;
        std::vector<std::pair<std::string, std::string>> m_fields;
        const char* m_says;
    } const refusals[] = {
        {"/admin/videos", {{"action", "save"}, {"video", ""}, {"devices", "1"}}, "视频 ID 无效"},
        {"/admin/videos",
         {{"action", "save"}, {"video", "V2"}, {"price", "1.234"}, {"devices", "1"}},
         "价格无效"},
        {"/admin/videos",
         {{"action", "save"}, {"video", "V2"}, {"days", "0"}, {"devices", "1"}},
         "观看天数"},
        {"/admin/videos", {{"action", "save"}, {"video", "V2"}, {"devices", "1001"}}, "设备上限"},
        {"/admin/videos", {{"action", "save"}, {"video", "V2"}, {"devices", ""}}, "设备上限"},
        {"/admin/videos",
         {{"action", "save"}, {"video", "V2"}, {"title", "a\nb"}, {"devices", "1"}},
         "标题"},
        {"/admin/videos", {{"action", "delete"}, {"video", "NONE"}}, "目录中没有这个视频"},
        {"/admin/viewers",
         {{"action", "add"}, {"name", "new one"}, {"password", "long-enough"}},
         ""},
        {"/admin/viewers",
         {{"action", "add"}, {"name", "ann"}, {"password", "long-enough"}},
         "用户名已被使用"},
        {"/admin/viewers", {{"action", "add"}, {"name", "bea"}, {"password", "short"}}, ""},
        {"/admin/viewers",
         {{"action", "topup"}, {"name", "nobody"}, {"amount", "1"}},
         "没有这个观众"},
        {"/admin/viewers",
         {{"action", "revoke"}, {"name", "ann"}, {"video", "V9"}},
         "没有这个视频的授权"},
        {"/admin/viewers",
         {{"action", "free"}, {"name", "ann"}, {"device", "bbbb"}},
         "没有这个设备"},
        {"/admin/viewers", {{"action", "refund"}, {"name", "ann"}, {"video", "V1"}}, "没有购买过"},
        {"/admin/viewers", {{"action", "other"}, {"name", "ann"}}, "表单无效"},
    };
    for (const CCase& c : refusals) {
        const std::string page = post(c.m_path, c.m_fields);
        // The class marks the message as a refusal, so a success that happens to hold the same
        // words does not pass. The second field's value names the case when it fails.
        EXPECT_TRUE(Contains(page, "id=\"message\" class=\"refused\"")) << c.m_fields[1].second;
        EXPECT_TRUE(Contains(page, c.m_says)) << c.m_says;
    }
    std::vector<CAuditEntry> audit;
    ASSERT_TRUE(m_admins->ListAudit(0, INT64_MAX, 50, audit).Ok());
    ASSERT_EQ(audit.size(), 1u) << "the login only";
    EXPECT_EQ(audit[0].m_action, "login");

    EXPECT_TRUE(Contains(post("/admin/videos", {{"action", "save"},
                                                {"video", "V2"},
                                                {"title", "第二集"},
                                                {"price", "2"},
                                                {"days", "7"},
                                                {"devices", "2"}}),
                         "已保存 V2"));
    // The form of a new video refuses an ID the catalogue has.
    EXPECT_TRUE(Contains(post("/admin/videos", {{"action", "save"},
                                                {"new", "1"},
                                                {"video", "V2"},
                                                {"title", "another"},
                                                {"devices", "1"}}),
                         "目录中已有这个视频"));
    EXPECT_TRUE(Contains(
        post("/admin/viewers", {{"action", "add"}, {"name", "bea"}, {"password", "bea-password"}}),
        "已添加观众 bea"));
    // The device is freed by its full ID; the list of ann's devices at the end must then be empty.
    EXPECT_TRUE(
        Contains(post("/admin/viewers",
                      {{"action", "free"}, {"name", "ann"}, {"device", std::string(64, 'a')}}),
                 "已释放设备"));
    EXPECT_TRUE(
        Contains(post("/admin/viewers", {{"action", "revoke"}, {"name", "ann"}, {"video", "V1"}}),
                 "已撤销 V1 的授权"));
    EXPECT_TRUE(Contains(post("/admin/videos", {{"action", "delete"}, {"video", "V2"}}),
                         "已从目录中删除 V2"));
    ASSERT_TRUE(m_admins->ListAudit(0, INT64_MAX, 50, audit).Ok());
    std::vector<std::string> actions;
    // Read from the back, since the audit comes newest first and the expected list is in the order
    // of the steps.
    for (auto entry = audit.rbegin(); entry != audit.rend(); ++entry) {
        EXPECT_EQ(entry->m_admin, "boss");
        actions.push_back(entry->m_action + " " + entry->m_target);
    }
    // Six entries: the save with "new" that was refused in between has left none.
    EXPECT_EQ(actions,
              (std::vector<std::string>{"login boss", "video.put V2", "viewer.add bea",
                                        "device.free ann", "grant.revoke ann", "video.delete V2"}));
    CUserRecord bea;
    ASSERT_TRUE(m_server.Store().FindUser("bea", bea).Ok());
    // The password given in the form has to match the stored hash, so the viewer just added could
    // log in with it.
    EXPECT_TRUE(VerifyPassword("bea-password", bea.m_passwordHash));
    std::vector<CDeviceRecord> devices;
    ASSERT_TRUE(m_shop->ListDevices("ann", devices).Ok());
    EXPECT_TRUE(devices.empty());
}

TEST_F(AdminConsoleTest, MarkupFromTheDatabaseIsShownAsText) {
    // The opening quote and bracket would close an attribute the text stands in; the script and b
    // tags would then be live if the page wrote them unescaped.
    constexpr char kMarkup[] = "\"><script>alert(1)</script><b>x";
    ASSERT_TRUE(m_shop->PutVideo({"V1", kMarkup, 300, std::nullopt, 2}).Ok());
    ASSERT_TRUE(m_server.Store().PutGrant({"ann", "V1", std::nullopt, 2}).Ok());
    CLedgerEntry entry;
    entry.m_time = m_server.m_now;
    entry.m_user = "ann";
    entry.m_kind = LEDGER_TOPUP;
    entry.m_amountFen = 1000;
    entry.m_source = "admin";
    // Used as title and as note, so the markup reaches the pages of the catalogue as well as the
    // ledger.
    entry.m_note = kMarkup;
    ASSERT_TRUE(m_shop->Enter(entry).Ok());
    CPurchaseResult bought;
    ASSERT_TRUE(m_shop->Purchase("ann", "V1", 300, "k1", "page", m_server.m_now, bought).Ok());

    CConsoleClient boss(m_server.Port());
    ASSERT_EQ(boss.LogIn("boss", "boss-pass").m_status, 303);
    // The last address carries the markup in the search text and not from the store, in case the
    // page repeats what was searched for.
    for (const char* target : {"/admin/", "/admin/videos", "/admin/viewers?name=ann",
                               "/admin/ledger", "/admin/viewers?q=%22%3E%3Cscript%3E"}) {
        const CAnswer page = boss.Get(target);
        ASSERT_EQ(page.m_status, 200) << target;
        EXPECT_FALSE(Contains(page.m_body, "<script")) << target;
        EXPECT_FALSE(Contains(page.m_body, "<b>x")) << target;
    }
    // The title must be there in its escaped form; leaving it out of the page would pass the
    // checks above.
    EXPECT_TRUE(Contains(boss.Get("/admin/videos").m_body,
                         "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;b&gt;x"));
}

TEST_F(AdminConsoleTest, LoginsAreLimitedAsOnTheLicencePage) {
    CConsoleClient guesser(m_server.Port());
    // Five wrong passwords from one address use up that client's tries, so the sixth is held back
    // although it is right.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(Contains(guesser.LogIn("boss", "guess-" + std::to_string(i)).m_body,
                             "用户名或密码错误。"))
            << i;
    }
    const CAnswer held = guesser.LogIn("boss", "boss-pass");
    EXPECT_EQ(held.m_status, 429);
    EXPECT_FALSE(held.Header("Retry-After").empty());
    // The right password earned nothing while the client was held: no session was opened.
    EXPECT_EQ(guesser.m_cookies.count(CONSOLE_SESSION_COOKIE), 0u);
    // The limit holds back that client only.
    EXPECT_EQ(Send(m_server.Port(), "GET", "/admin/", {}, {}, {}, "127.0.0.2").m_status, 200);
}

// Past the failures of a name from every client together, its logins wait
// for slots of their own (a task after the delay, holding no thread) and
// the right password still opens a session.
TEST(AdminConsoleSpacedLogins, TheRightPasswordStillLogsInAfterItsSlot) {
    CLicenceServerOptions options = ConsoleOn();
    // A low limit for the name and a short ceiling for the delay let the test reach the spacing
    // after a few guesses and wait only briefly.
    options.m_limits.m_failuresPerUserLong = 3;
    options.m_limits.m_delayCeilingSeconds = 2;
    CPageServerFixture server(options);
    CAdminRecord boss{"boss", {}};
    ASSERT_TRUE(HashPassword("boss-pass", boss.m_passwordHash, {1024, 8, 1}));
    ASSERT_TRUE(server.Store().Admin()->AddAdmin(boss).Ok());
    // Three failures reach the limit; the fourth guess takes the first slot.
    for (int i = 0; i < 4; ++i) {
        CConsoleClient guesser(server.Port(), {}, "127.0.0." + std::to_string(10 + i));
        EXPECT_TRUE(Contains(guesser.LogIn("boss", "guess").m_body, "用户名或密码错误。")) << i;
    }
    // An address with no failures, so a delay here can come only from the name's.
    CConsoleClient owner(server.Port(), {}, "127.0.0.20");
    // The steady clock, because the wait for a slot passes in real time and not on the server's
    // m_now, which nothing moves here.
    const auto start = std::chrono::steady_clock::now();
    const CAnswer login = owner.LogIn("boss", "boss-pass");
    EXPECT_EQ(login.m_status, 303) << login.m_body;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms) << "it waited for its slot";
    EXPECT_TRUE(Contains(owner.Get("/admin/").m_body, "<h1>概览</h1>"));
}

TEST_F(AdminConsoleTest, BodiesWithoutEndOrPaceAreCutOff) {
    // A body past the limit, chunked without end: 413 without reading on.
    {
        CRawSocket socket(m_server.Port());
        ASSERT_TRUE(
            socket.Send("POST /admin/login HTTP/1.1\r\nHost: x\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n"));
        // The size is hexadecimal: 1000 stands for 4096 bytes. No chunk of size zero is ever sent,
        // so the body has no end.
        const std::string chunk = "1000\r\n" + std::string(0x1000, 'a') + "\r\n";
        // At most 64 chunks, 262144 bytes, four times the limit of 65536. It stops early once the
        // server takes no more, so the test cannot hang.
        for (int i = 0; i < 64 && socket.SendSome(chunk) > 0; ++i) {
        }
        const std::string answer = socket.ReceiveAnswer(10s);
        EXPECT_EQ(AnswerStatus(answer), 413) << answer.substr(0, 200);
    }
    // A body that trickles: the connection is closed after the body's time.
    {
        CRawSocket socket(m_server.Port());
        // Promises 1000 bytes and sends 9, then nothing more. The server's limit is 2 seconds; the
        // 15 allowed below leave room for a slow machine.
        ASSERT_TRUE(
            socket.Send("POST /admin/login HTTP/1.1\r\nHost: x\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\n"
                        "Content-Length: 1000\r\n\r\nuser=boss"));
        EXPECT_TRUE(socket.ClosedWithin(15s));
    }
    // The console still answers.
    CConsoleClient boss(m_server.Port());
    // The two connections above must not have left the console unable to serve a normal login.
    EXPECT_EQ(boss.LogIn("boss", "boss-pass").m_status, 303);
}

TEST_F(AdminConsoleTest, TheLedgersCsvIsUtf8WithAMarkAndNoFormulas) {
    CLedgerEntry entry;
    entry.m_time = 1'800'000'000;
    entry.m_user = "ann";
    entry.m_kind = LEDGER_TOPUP;
    entry.m_amountFen = 1050;
    entry.m_source = "admin";
    // One note for all the rules of a CSV field: a leading =, quotes inside, a comma, and
    // characters beyond ASCII.
    entry.m_note = "=HYPERLINK(\"x\"),第一笔";
    ASSERT_TRUE(m_shop->Enter(entry).Ok());
    // The same record entered a second time, one day later and with another note, so that the
    // filter by day has something to leave out.
    entry.m_time += 86400;
    entry.m_note = "second";
    ASSERT_TRUE(m_shop->Enter(entry).Ok());

    CConsoleClient boss(m_server.Port());
    ASSERT_EQ(boss.LogIn("boss", "boss-pass").m_status, 303);
    // The day given as "to" is included: the entry at 08:00 on 2027-01-15 is in the file, and the
    // one at 08:00 on the 16th is not.
    const CAnswer csv = boss.Get("/admin/ledger.csv?user=ann&to=" + DayText(1'800'000'000));
    ASSERT_EQ(csv.m_status, 200);
    EXPECT_EQ(csv.Header("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_TRUE(Contains(csv.Header("Content-Disposition"), "attachment"));
    // The whole body is compared, so an extra row would fail. 1050 fen reads 10.50; the video is
    // empty for a top-up; the note gets an apostrophe, doubled quotes and quotes around it.
    EXPECT_EQ(csv.m_body,
              "\xEF\xBB\xBF"
              "编号,时间,观众,类型,视频,金额（元）,余额（元）,来源,备注\r\n"
              "1,2027-01-15T08:00:00Z,ann,topup,,10.50,10.50,admin,"
              "\"'=HYPERLINK(\"\"x\"\"),第一笔\"\r\n");
    // The page of the same filter, with its totals; a day that is none is
    // refused with a message.
    const CAnswer page = boss.Get("/admin/ledger?user=ann");
    // No day is given here, so both entries count: twice 1050 fen is ¥21.00.
    EXPECT_TRUE(Contains(page.m_body, "共 2 条；记入 ¥21.00")) << page.m_body;
    // February has no 30th, and a filter that cannot be read must not quietly show everything.
    const CAnswer bad = boss.Get("/admin/ledger?from=2027-02-30");
    EXPECT_EQ(bad.m_status, 400);
    EXPECT_TRUE(Contains(bad.m_body, "起始日期无效"));
}

// The console on PostgreSQL: a session, a top-up posted twice, the audit.
TEST(AdminConsolePostgres, ASessionAndATopUpPostedTwice) {
    // Declared before the server, so it is destroyed after it.
    CStoreFixture stores;
    std::string url;
    stores.MakeDatabase(CStoreBackend::Postgres, url);
    // A skip or failure inside MakeDatabase leaves only that method, so the test must look for it
    // and return before it uses the address.
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) {
        return;
    }
    CPageServerFixture server(ConsoleOn(), nullptr, url);
    CAdminRecord boss{"boss", {}};
    ASSERT_TRUE(HashPassword("boss-pass", boss.m_passwordHash, {1024, 8, 1}));
    ASSERT_TRUE(server.Store().Admin()->AddAdmin(boss).Ok());
    server.AddUser("ann", "ann-pass");
    CConsoleClient client(server.Port());
    ASSERT_EQ(client.LogIn("boss", "boss-pass").m_status, 303);
    const std::vector<std::pair<std::string, std::string>> form = {
        {"ticket", client.Ticket("/admin/viewers?name=ann")},
        {"action", "topup"},
        {"name", "ann"},
        {"amount", "8.80"}};
    EXPECT_TRUE(Contains(client.Post("/admin/viewers", form).m_body, "已为 ann 充值 ¥8.80"));
    EXPECT_TRUE(Contains(client.Post("/admin/viewers", form).m_body, "未重复充值"));
    std::int64_t fen = 0;
    ASSERT_TRUE(server.Store().Shop()->Balance("ann", fen).Ok());
    // 8.80 yuan once; entered twice it would be 1760 fen.
    EXPECT_EQ(fen, 880);
    EXPECT_TRUE(Contains(client.Get("/admin/viewers?q=an").m_body, ">ann</a>"));
    server.m_now += CONSOLE_IDLE_SECONDS + 1;
    EXPECT_TRUE(Contains(client.Get("/admin/").m_body, "管理员登录"));
}

TEST(AdminConsoleProxy, TheCookieIsSecureWhenTheTrustedProxySaysHttps) {
    CLicenceServerOptions options = ConsoleOn();
    options.m_behindProxy = true;
    ASSERT_TRUE(CAddressSet::Parse("127.0.0.1", options.m_trustedProxies).Ok());
    CPageServerFixture server(options);
    CAdminRecord boss{"boss", {}};
    ASSERT_TRUE(HashPassword("boss-pass", boss.m_passwordHash, {1024, 8, 1}));
    ASSERT_TRUE(server.Store().Admin()->AddAdmin(boss).Ok());
    struct CCase {
        const char* m_headers;
        bool m_secure;
    } const cases[] = {
        {"X-Forwarded-Proto: https\r\n", true},
        {"X-Forwarded-Proto: http\r\n", false},
        {"", false},
    };
    for (const CCase& c : cases) {
        // A new client for each case, so the cookie looked at comes from a login made with that
        // case's header.
        CConsoleClient client(server.Port(), c.m_headers);
        ASSERT_EQ(client.LogIn("boss", "boss-pass").m_status, 303) << c.m_headers;
        EXPECT_EQ(Contains(client.m_lastSetCookie, "; Secure"), c.m_secure) << c.m_headers;
    }
}

// The real program reads the setting: refused when it is neither 0 nor 1;
// the console answers with 1 only.
TEST(AdminConsoleSetting, TheServeCommandReadsIt) {
    CTempFolder folder;
    // The slash binds before the plus: the path is put together first and then gets its prefix.
    const std::string db = "sqlite:" + folder / "licences.db";
    const std::string program = PRAVOLY_LICENCE_SERVER_PATH;
    for (const char* value : {"yes", "2", "on"}) {
        folder.Write("bad.ini", std::string(STAND_IN_SERVER_SETTINGS) +
                                    "[SERVER]\r\nAdminConsole=" + value + "\r\n");
        const std::vector<std::string> args{
            program, "serve", "--page-only", "--config", folder / "bad.ini", "--db", db};
        const CRunResult result =
            RunProgram(program, args, folder.Root(), folder.Folder("capture"), 10s);
        // The program has to end by itself with 1 and name both the setting and its section, so
        // the message leads to the line to change.
        EXPECT_EQ(result.m_exitCode, 1) << value;
        EXPECT_TRUE(Contains(result.m_stderr, "AdminConsole in [SERVER]")) << result.m_stderr;
    }
    // The empty text leaves the setting out, which must behave as 0 does.
    for (const char* value : {"", "AdminConsole=0\r\n", "AdminConsole=1\r\n"}) {
        folder.Write("server.ini", std::string(STAND_IN_SERVER_SETTINGS) + "[SERVER]\r\n" + value);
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
        int status = 0;
        // The program needs a moment before it listens, so this tries for about ten seconds, 200
        // times 50 ms. The probe comes first because Send would record a failure for a connection
        // that is refused.
        for (int i = 0; i < 200 && status == 0; ++i) {
            CRawSocket probe(port);
            if (probe.IsOpen()) {
                status = Send(port, "GET", "/admin/", {}).m_status;
            } else {
                std::this_thread::sleep_for(50ms);
            }
        }
        const bool on = Contains(value, "=1");
        EXPECT_EQ(status, on ? 200 : 404) << value;
        // SIGTERM must end the program in good order, with exit code 0. Its messages are read
        // after that, when they are complete.
        child.Signal(SIGTERM);
        const CRunResult result = child.Wait(10s);
        EXPECT_EQ(result.m_exitCode, 0) << result.m_stderr;
        EXPECT_EQ(Contains(result.m_stderr, "/admin/ (administrators: 'admin add')"), on)
            << result.m_stderr;
    }
}

// The commands as an administrator runs them.
TEST(AdminConsoleCommands, AdminAddAndDelKeepAHashAndEndTheSessions) {
    CTempFolder folder;
    const std::string url = "sqlite:" + folder / "licences.db";
    // Runs the program with input as its standard input. The shell gets the input file as $0 and
    // the command as "$@", so an argument with a space, such as "bad name", stays one argument;
    // exec makes the exit code the program's own.
    auto run = [&](const std::vector<std::string>& args, const std::string& input) {
        folder.Write("stdin", input);
        std::vector<std::string> argv{"sh", "-c", "exec \"$@\" < \"$0\"", folder / "stdin",
                                      PRAVOLY_LICENCE_SERVER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("--db");
        argv.push_back(url);
        return RunProgram(argv.front(), argv, folder.Root(), folder.Folder("capture"), 30s);
    };
    const CRunResult added = run({"admin", "add", "boss"}, "Admin-Pass-1\n");
    ASSERT_EQ(added.m_exitCode, 0) << added.m_stderr;
    EXPECT_TRUE(Contains(added.m_stdout, "boss"));
    // The password must not stand in the database file as typed.
    EXPECT_FALSE(Contains(ReadFileText(folder / "licences.db"), "Admin-Pass-1"));
    // A name that exists and a missing password both end with 1, while a name that is not allowed
    // ends with 2.
    EXPECT_EQ(run({"admin", "add", "boss"}, "x\n").m_exitCode, 1);
    EXPECT_EQ(run({"admin", "add", "bad name"}, "x\n").m_exitCode, 2);
    EXPECT_EQ(run({"admin", "add", "clerk"}, "").m_exitCode, 1) << "no password";

    {
        // In a block of its own, so the database is closed again before the next command opens it.
        std::unique_ptr<ILicenceDatabase> store;
        ASSERT_TRUE(OpenLicenceDatabase(url, {}, store).Ok());
        CAdminRecord admin;
        ASSERT_TRUE(store->Admin()->FindAdmin("boss", admin).Ok());
        EXPECT_TRUE(VerifyPassword("Admin-Pass-1", admin.m_passwordHash));
        CUserRecord viewer;
        // Administrators and viewers are kept apart: adding one does not create the other.
        EXPECT_EQ(store->FindUser("boss", viewer).m_code, StoreCode::NotFound);
        // Opened by hand so that the deletion below has a session to end.
        ASSERT_TRUE(store->Admin()->OpenSession("hash", "boss", 100, 0).Ok());
    }
    const CRunResult deleted = run({"admin", "del", "boss"}, "");
    EXPECT_EQ(deleted.m_exitCode, 0) << deleted.m_stderr;
    EXPECT_EQ(run({"admin", "del", "boss"}, "").m_exitCode, 1);
    std::unique_ptr<ILicenceDatabase> store;
    ASSERT_TRUE(OpenLicenceDatabase(url, {}, store).Ok());
    std::string admin;
    // The session went with its administrator, so a cookie still in a browser would open nothing.
    EXPECT_EQ(store->Admin()->UseSession("hash", 200, 0, admin).m_code, StoreCode::NotFound);
}

}  // namespace
