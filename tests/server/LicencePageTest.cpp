// The licence page over real HTTP: the form, the login's decisions, the
// hand-over of the single-use code, and what keeps the page safe (form
// tokens, escaping, login limits). The serve command is run as the real
// program.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform/text/MessageText.h"
#include "server/LicencePage.h"
#include "server/LicenceServer.h"
#include "tests/server/ServeWorld.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/StoreFixture.h"

namespace {

// Compares bytes, so the Chinese texts match only in the same encoding on both sides. An empty
// part is found in any text, so a check that something is absent needs a part that is not empty.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(LicencePage, TheFormInChineseFitsTheWindowAndBindsItsToken) {
    CPageServerFixture server;
    const CPageReply page = server.Get("/drm/drm.aspx?id=VID-7&dlgx=640&dlgy=480");
    ASSERT_EQ(page.m_status, 200);
    for (const char* text : {"用户名", "密码", "登录", "视频编号", "VID-7", "width:640px",
                             "height:480px", "autofocus"}) {
        EXPECT_TRUE(Contains(page.m_body, text)) << text;
    }
    // The same token must come back twice, in the hidden field and in the cookie. The tests below
    // show that a post whose two copies differ is refused.
    const std::string token = HiddenField(page.m_body, "form_token");
    EXPECT_GE(token.size(), 40u);
    // rfind from position 0 is a prefix test. The ";" after the token makes the cookie's value end
    // exactly there, so a cookie with extra characters after the token would fail.
    EXPECT_EQ(page.m_setCookie.rfind(std::string(PAGE_FORM_COOKIE) + "=" + token + ";", 0), 0u)
        << page.m_setCookie;
    EXPECT_TRUE(Contains(page.m_setCookie, "SameSite=Strict")) << page.m_setCookie;
    // HttpOnly keeps scripts in the page from reading the cookie; the form does not need them to,
    // since it carries its own copy of the token.
    EXPECT_TRUE(Contains(page.m_setCookie, "HttpOnly")) << page.m_setCookie;
    // With 'none' as the default, a kind of content loads only if another directive of the policy
    // opens it, as script-src does for the page's own scripts.
    EXPECT_TRUE(Contains(page.m_securityPolicy, "default-src 'none'")) << page.m_securityPolicy;
    // A new form, a new token.
    EXPECT_NE(HiddenField(server.Get("/drm/drm.aspx?id=VID-7").m_body, "form_token"), token);

    // 0 asks for the default window.
    const CPageReply sized = server.Get("/drm/drm.aspx?id=VID-7&dlgx=0&dlgy=0");
    // Built from the page's constants, so a changed default size needs no change here.
    EXPECT_TRUE(Contains(sized.m_body, "width:" + std::to_string(PAGE_DEFAULT_WIDTH) + "px"));
    EXPECT_TRUE(Contains(sized.m_body, "height:" + std::to_string(PAGE_DEFAULT_HEIGHT) + "px"));
}

TEST(LicencePage, AddressesThatAreNotAPageRequestAreRefused) {
    CPageServerFixture server;
    // All rows expect status 400, so the message column is what proves the refusal came for the
    // right reason. An empty id counts as a missing one, "12px" must not be read as 12, and %ZZ is
    // not a percent escape at all, so the whole address is refused instead of one parameter.
    const struct {
        const char* m_query;
        const char* m_message;
    } cases[] = {
        {"dlgx=1&dlgy=1", "缺少视频编号"},  {"id=&dlgx=1", "缺少视频编号"},
        {"id=V&dlgx=abc", "参数 dlgx"},     {"id=V&dlgx=1&dlgy=-5", "参数 dlgy"},
        {"id=V&dlgx=12px", "参数 dlgx"},    {"id=V&dlgx=99999", "参数 dlgx"},
        {"id=V&dlgx=%3Cb%3E", "参数 dlgx"}, {"id=%ZZ", "页面地址无效"},
        {"id=%01bell", "参数 id"},
    };
    for (const auto& c : cases) {
        const CPageReply reply = server.Get(std::string("/drm/drm.aspx?") + c.m_query);
        EXPECT_EQ(reply.m_status, 400) << c.m_query;
        EXPECT_TRUE(Contains(reply.m_body, c.m_message)) << c.m_query << ": " << reply.m_body;
        // This matters for the row with %3Cb%3E, which decodes to <b>: the error page may name the
        // parameter but must not repeat its value as markup.
        EXPECT_FALSE(Contains(reply.m_body, "<b>")) << c.m_query;
    }
}

TEST(LicencePage, EveryTextFromTheRequestIsEscaped) {
    CPageServerFixture server;
    // Holds the five characters that matter in HTML text and attributes: < > " ' and &.
    // PercentEncode is needed to send it, because a bare & would end the id parameter early.
    const std::string id = "<script>alert(1)</script>\"'&";
    const CPageReply page = server.Get("/drm/drm.aspx?id=" + PercentEncode(id));
    ASSERT_EQ(page.m_status, 200);
    // The page has scripts of its own, so the search is for the tag together with the text that
    // came from the request.
    EXPECT_FALSE(Contains(page.m_body, "<script>alert"));
    // Also catches escaping twice, which would turn &lt; into &amp;lt;.
    EXPECT_TRUE(Contains(page.m_body, "&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"));
    // The only scripts are the page's own, allowed by the nonce.
    EXPECT_TRUE(Contains(page.m_securityPolicy, "script-src 'nonce-")) << page.m_securityPolicy;
    // HiddenField gives the attribute's value as it stands in the HTML, still escaped. Here the
    // quote is the dangerous character: unescaped it would close the attribute, and the rest of
    // the id would be read as markup.
    EXPECT_EQ(HiddenField(page.m_body, "id"),
              "&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;");
}

// Each refusal of a login, with the page's Chinese message.
TEST(LicencePage, TheLoginSaysWhyThereIsNoCode) {
    CPageServerFixture server;
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "ENTITLED", std::nullopt, 2}).Ok());
    // One second before the server's clock is enough to lapse. The grant above has no expiry time,
    // so the two videos differ in what the login finds although the user is the same.
    ASSERT_TRUE(server.Store().PutGrant({"alice", "LAPSED", server.m_now - 1, 2}).Ok());
    // An unknown user gets the same message as a wrong password, so the page does not tell which
    // names exist. Every row is a login on the same server, so a new row also counts towards
    // whatever login limits the default options set.
    const struct {
        const char* m_user;
        const char* m_password;
        const char* m_id;
        PageMessage m_message;
    } cases[] = {
        {"alice", "wrong-password", "ENTITLED", PageMessage::WrongPassword},
        {"mallory", "right-password", "ENTITLED", PageMessage::WrongPassword},
        {"alice", "right-password", "OTHER", PageMessage::NotEntitled},
        {"alice", "right-password", "LAPSED", PageMessage::Expired},
        {"alice", "", "ENTITLED", PageMessage::MissingFields},
        {"", "right-password", "ENTITLED", PageMessage::MissingFields},
    };
    for (const auto& c : cases) {
        const CPageReply reply = server.LogIn(c.m_id, c.m_user, c.m_password);
        EXPECT_EQ(reply.m_status, 200) << c.m_user << " " << c.m_id;
        EXPECT_TRUE(Contains(reply.m_body, PageMessageText(c.m_message)))
            << c.m_user << " " << c.m_id << ": " << reply.m_body;
        EXPECT_TRUE(HandedOverCode(reply.m_body).empty());
        // A password must not come back in the page. For the row with an empty password the search
        // uses the byte 0x01 instead, because an empty string would be found in any page and fail
        // the check.
        EXPECT_FALSE(Contains(reply.m_body, c.m_password[0] ? c.m_password : "\x01"));
        // The refused form can be sent again: it comes with a new token.
        EXPECT_FALSE(HiddenField(reply.m_body, "form_token").empty());
    }
}

TEST(LicencePage, ALoginWithAnEntitlementHandsOverASingleUseCode) {
    CPageServerFixture server;
    server.AddUser("alice", "right-password");
    // The space, the slash and the Chinese character all change under percent-encoding, so the id
    // has to survive the form, the store and the hand-over link.
    ASSERT_TRUE(server.Store().PutGrant({"alice", "VID 1/二", server.m_now + 86400, 2}).Ok());

    const CPageReply reply = server.LogIn("VID 1/二", "alice", "right-password");
    ASSERT_EQ(reply.m_status, 200) << reply.m_body;
    const std::string code = HandedOverCode(reply.m_body);
    ASSERT_GE(code.size(), 40u) << reply.m_body;
    // Two encodings lie on top of each other: the id is percent-encoded for the link (space to
    // %20, / to %2F, 二 to its three UTF-8 bytes), then the link is escaped for HTML, which turns
    // the & between its parameters into &amp;.
    EXPECT_TRUE(
        Contains(reply.m_body, "pravoly://licence?code=" + code + "&amp;id=VID%201%2F%E4%BA%8C"))
        << reply.m_body;
    // location.replace puts the hand-over in place of the page's history entry, so going back does
    // not return to a page that holds the code.
    EXPECT_TRUE(Contains(reply.m_body, "location.replace"));

    // The store keeps the code's hash, bound to the user and the video, for
    // a few minutes, once.
    CCodeRecord taken;
    // The plain code is unknown to the store, which looks codes up by their hash. This failed try
    // must not use the code up either, since the take that follows has to succeed.
    EXPECT_EQ(server.Store().TakeCode(code, "device-1", server.m_now, taken).m_code,
              StoreCode::NotFound);
    ASSERT_TRUE(
        server.Store().TakeCode(HashHandOverCode(code), "device-1", server.m_now, taken).Ok());
    EXPECT_EQ(taken.m_user, "alice");
    EXPECT_EQ(taken.m_videoId, "VID 1/二");
    // The expiry must lie after the server's clock and at most 600 seconds ahead of it.
    EXPECT_GT(taken.m_expiry, server.m_now);
    EXPECT_LE(taken.m_expiry, server.m_now + 600);
    // Even the device that took the code cannot take it again. The answer is Used and not
    // NotFound, so the store has to remember a code after it was taken.
    EXPECT_EQ(
        server.Store().TakeCode(HashHandOverCode(code), "device-1", server.m_now, taken).m_code,
        StoreCode::Used);

    // Each login its own code.
    const std::string second =
        HandedOverCode(server.LogIn("VID 1/二", "alice", "right-password").m_body);
    // Needed beside the next check: an empty result would also differ from the first code and pass
    // it.
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, code);
}

TEST(LicencePage, AFormWithoutItsCookieOrTokenIsRefused) {
    CPageServerFixture server;
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());

    // Another site's form: no cookie (SameSite=Strict keeps it back).
    CPageReply reply = server.LogIn("V", "alice", "right-password", false);
    // User, password and entitlement are all right here, so the refusal comes from the missing
    // cookie alone.
    EXPECT_EQ(reply.m_status, 403);
    EXPECT_TRUE(Contains(reply.m_body, PageMessageText(PageMessage::FormExpired)));
    EXPECT_TRUE(HandedOverCode(reply.m_body).empty());

    // A cookie of one form and the token of another.
    const CPageReply first = server.Get("/drm/drm.aspx?id=V");
    const CPageReply second = server.Get("/drm/drm.aspx?id=V");
    // Set-Cookie holds name=value followed by attributes after ";", while a Cookie header sends
    // back just name=value, hence the cut at the first ";".
    const std::string cookie = first.m_setCookie.substr(0, first.m_setCookie.find(';'));
    // Both tokens meet the cookie of the first form. One is genuine but belongs to the second
    // form, the other is empty, which must not pass as a match. The elements are std::string on
    // both sides because the braced list needs a single type.
    for (const std::string& token : {HiddenField(second.m_body, "form_token"), std::string()}) {
        reply =
            server.Post("/drm/drm.aspx",
                        "id=V&form_token=" + token + "&user=alice&password=right-password", cookie);
        EXPECT_EQ(reply.m_status, 403) << token;
        EXPECT_TRUE(HandedOverCode(reply.m_body).empty());
    }
    // Not a form at all.
    EXPECT_EQ(server.Post("/drm/drm.aspx", "id=%G0", cookie).m_status, 400);
}

TEST(LicencePage, LoginsAreLimitedPerUserAndPerAddress) {
    CLicenceServerOptions options;
    // Small limits keep the test short. The first window sees at most five attempts (three
    // guesses, alice's right password, bob), below the eight per address, so the 429 for alice can
    // only come from her three failures.
    options.m_limits = {.m_failuresPerUser = 3, .m_attemptsPerAddress = 8, .m_windowSeconds = 60};
    CPageServerFixture server(options);
    server.AddUser("alice", "right-password");
    server.AddUser("bob", "bobs-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());
    ASSERT_TRUE(server.Store().PutGrant({"bob", "V", std::nullopt, 1}).Ok());

    for (int i = 0; i < 3; ++i) {
        // The third failure is still answered as a wrong password; the block starts with the
        // attempt after it.
        EXPECT_EQ(server.LogIn("V", "alice", "guess").m_status, 200);
    }
    // The right password no longer gets in while the window lasts...
    CPageReply reply = server.LogIn("V", "alice", "right-password");
    // The limit outranks the password. If a right password still got in, guessing could go on past
    // the limit.
    EXPECT_EQ(reply.m_status, 429);
    EXPECT_TRUE(Contains(reply.m_body, PageMessageText(PageMessage::TooManyAttempts)));
    // ... but another user does.
    EXPECT_FALSE(HandedOverCode(server.LogIn("V", "bob", "bobs-password").m_body).empty());
    // Once it has passed, alice gets in.
    server.m_now += 61;
    EXPECT_FALSE(HandedOverCode(server.LogIn("V", "alice", "right-password").m_body).empty());

    // One address may try only so often, whatever the names.
    int refused = 0;
    // Ten different names keep each one below the limit of three per user, so what refuses them is
    // the count per address. Names without an account count as well.
    for (int i = 0; i < 10; ++i) {
        refused += server.LogIn("V", "user" + std::to_string(i), "x").m_status == 429;
    }
    // alice's login after the clock moved used one of the eight attempts, so user0 to user6 get
    // through and user7 to user9 are refused: three.
    EXPECT_EQ(refused, 10 - 8 + 1);  // 1 attempt of this window was alice's
}

TEST(LicencePage, ADatabaseThatIsAwayGives503) {
    CPageServerFixture server;
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());
    // The form is fetched before the lock is taken, so that the login post is the one request that
    // meets the locked database.
    const CPageReply form = server.Get("/drm/drm.aspx?id=V");
    const std::string cookie = form.m_setCookie.substr(0, form.m_setCookie.find(';'));

    // Another process holds the write lock (past the store's timeout) when
    // the login saves its code.
    sqlite3* other = nullptr;
    // Drops the seven characters of "sqlite:", since sqlite3_open is given the plain path here.
    ASSERT_EQ(sqlite3_open(server.StoreUrl().substr(7).c_str(), &other), SQLITE_OK);
    // EXCLUSIVE takes the lock at once. A plain BEGIN would wait for the first statement and hold
    // nothing yet when the login arrives.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const CPageReply reply =
        server.Post("/drm/drm.aspx",
                    "id=V&form_token=" + HiddenField(form.m_body, "form_token") +
                        "&user=alice&password=right-password",
                    cookie);
    // Released before the results are checked, and needed for the last login of this test, which
    // must be able to write again.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(reply.m_status, 503);
    EXPECT_TRUE(Contains(reply.m_body, PageMessageText(PageMessage::Unavailable))) << reply.m_body;
    // The viewer gets the general message, not the database's file name.
    EXPECT_FALSE(Contains(reply.m_body, "licences.db"));

    // A code that could not be saved must not be shown, because no later take would find it.
    EXPECT_TRUE(HandedOverCode(reply.m_body).empty());

    // Back: the same login now hands over its code.
    EXPECT_FALSE(HandedOverCode(server.LogIn("V", "alice", "right-password").m_body).empty());
}

// The page on PostgreSQL, as several instances behind a load balancer use
// it: a login on one instance hands over a code that another instance's
// store takes.
TEST(LicencePage, TwoInstancesOnOnePostgresShareTheirViewersAndCodes) {
    CStoreFixture database;
    std::string url;
    database.MakeDatabase(CStoreBackend::Postgres, url);
    // A skip or a fatal failure inside MakeDatabase leaves that function only, so the test has to
    // look for it and return by itself, or it would go on without a database.
    if (testing::Test::IsSkipped() || testing::Test::HasFatalFailure()) {
        return;
    }
    CPageServerFixture first({}, nullptr, url);
    CPageServerFixture second({}, nullptr, url);
    // alice is added through the first instance only. The second can tell her wrong password from
    // her right one just by reading the shared database.
    first.AddUser("alice", "right-password");
    ASSERT_TRUE(first.Store().PutGrant({"alice", "V", std::nullopt, 1}).Ok());

    EXPECT_TRUE(Contains(second.LogIn("V", "alice", "wrong").m_body,
                         PageMessageText(PageMessage::WrongPassword)));
    const std::string code = HandedOverCode(second.LogIn("V", "alice", "right-password").m_body);
    ASSERT_FALSE(code.empty());
    CCodeRecord taken;
    ASSERT_TRUE(first.Store().TakeCode(HashHandOverCode(code), "phone", first.m_now, taken).Ok());
    EXPECT_EQ(taken.m_user, "alice");
    // Taken through the first store, the code counts as used in the second too, so single use
    // holds across instances.
    EXPECT_EQ(second.Store().TakeCode(HashHandOverCode(code), "phone", second.m_now, taken).m_code,
              StoreCode::Used);
}

// A hook that charges (here: always succeeds) and writes the grant.
class CGrantingHook final : public IPaymentHook {
public:
    // Grants by writing to the store it is handed, and reports Granted only if that write
    // succeeded; a failed write leaves the viewer not entitled. The grant it writes has no expiry
    // time.
    PaymentOutcome OnMissingEntitlement(const std::string& user, const std::string& videoId,
                                        bool expired, ILicenceDatabase& store) override {
        m_calls++;
        m_lastExpired = expired;
        return store.PutGrant({user, videoId, std::nullopt, 1}).Ok() ? PaymentOutcome::Granted
                                                                     : PaymentOutcome::NotEntitled;
    }
    int m_calls = 0;
    bool m_lastExpired = false;
};

TEST(LicencePage, ThePaymentHookMayGrantWhatIsMissing) {
    // Declared before the server, which gets its address, so it is destroyed after the server.
    CGrantingHook hook;
    CPageServerFixture server({}, &hook);
    server.AddUser("alice", "right-password");
    ASSERT_TRUE(server.Store().PutGrant({"alice", "OLD", server.m_now - 10, 1}).Ok());

    EXPECT_FALSE(HandedOverCode(server.LogIn("NEW", "alice", "right-password").m_body).empty());
    EXPECT_EQ(hook.m_calls, 1);
    // NEW has no grant at all, so the hook is told false; OLD has one that lapsed ten seconds ago,
    // so it is told true below.
    EXPECT_FALSE(hook.m_lastExpired);
    EXPECT_FALSE(HandedOverCode(server.LogIn("OLD", "alice", "right-password").m_body).empty());
    EXPECT_TRUE(hook.m_lastExpired);
    // A wrong password never reaches the hook.
    (void)server.LogIn("OTHER", "alice", "wrong");
    // OTHER has no grant, so a login that got past the password would have raised the count to
    // three.
    EXPECT_EQ(hook.m_calls, 2);
}

// A server whose settings hold no licence signing key serves the page but
// issues no licences, and says so.
TEST(LicencePage, WithoutALicenceKeyTheLicenceRequestIsRefused) {
    CPageServerFixture server;
    const CPageReply reply = server.Post("/license", "{}", {});
    // The missing key is reported even though the posted request is an empty object.
    EXPECT_EQ(reply.m_status, 503);
    EXPECT_TRUE(Contains(reply.m_body, "\"not_configured\"")) << reply.m_body;
}

// Waits until the client's server answers the page; the answer, or none.
httplib::Result WaitForPage(httplib::Client& client) {
    // A Result is false when no HTTP answer came, for example while the port is still closed. An
    // error status counts as an answer and ends the wait.
    httplib::Result page = client.Get("/drm/drm.aspx?id=V");
    // Pauses 100 times 50 ms at most, about five seconds beside the requests themselves. The last
    // result is returned even if it is empty, so callers must test it before using it.
    for (int i = 0; i < 100 && !page; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        page = client.Get("/drm/drm.aspx?id=V");
    }
    return page;
}

TEST(ServeCommand, StartsFromItsSettingsAndStopsOnSigterm) {
    CTempFolder folder;
    const std::string seed = "Zq0123456789abcdefghijABCDEFGHIJ01234567";
    const std::string publicKey = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=";
    const std::string secrets =
        "[CONFIG]\r\nKeySeed=" + seed + "\r\nPublicKey=" + publicKey + "\r\n";
    folder.Write("server.ini", secrets + "[SERVER]\r\nLoginFailuresPerUser=3\r\n");
    // The / binds tighter than the +, so the path is joined first and the prefix then put before
    // it.
    const std::string db = "sqlite:" + folder / "licences.db";

    // Settings that cannot be used: the server does not start, and says
    // which key of which file is wrong, never its value.
    const struct {
        const char* m_name;
        std::string m_text;
        const char* m_message;
    } refusals[] = {
        {"missing.ini", "[CONFIG]\r\nPublicKey=" + publicKey + "\r\n", "no KeySeed in [CONFIG]"},
        {"short.ini", "[CONFIG]\r\nKeySeed=abc\r\nPublicKey=" + publicKey + "\r\n",
         "KeySeed in [CONFIG]"},
        {"nokey.ini", "[CONFIG]\r\nKeySeed=" + seed + "\r\n", "no PublicKey in [CONFIG]"},
        {"badkey.ini", "[CONFIG]\r\nKeySeed=" + seed + "\r\nPublicKey=not-a-key\r\n",
         "PublicKey in [CONFIG]"},
        {"limit.ini", secrets + "[SERVER]\r\nLoginWindowSeconds=0\r\n",
         "LoginWindowSeconds in [SERVER]"},
        {"proxies.ini", secrets + "[SERVER]\r\nTrustedProxies=10.0.0.1 proxy.local\r\n",
         "proxy.local"},
        {"formsecret.ini", secrets + "[SERVER]\r\nFormTokenSecret=short\r\n",
         "FormTokenSecret in [SERVER]"},
        {"absent.ini", "", "absent.ini"},
    };
    for (const auto& refusal : refusals) {
        // An empty text means that the file is not written, which is how absent.ini tests a
        // settings file that does not exist.
        if (!refusal.m_text.empty()) {
            folder.Write(refusal.m_name, refusal.m_text);
        }
        // --page-only is given because none of these files has a licence signing key; without it
        // the missing key could be the reason for the refusal and hide the one under test.
        const std::vector<std::string> refused{PRAVOLY_LICENCE_SERVER_PATH,
                                               "serve",
                                               "--page-only",
                                               "--config",
                                               folder / refusal.m_name,
                                               "--db",
                                               db};
        const CRunResult result = RunProgram(refused.front(), refused, folder.Root(),
                                             folder.Folder("capture"), std::chrono::seconds(10));
        EXPECT_EQ(result.m_exitCode, 1) << refusal.m_name;
        EXPECT_TRUE(Contains(result.m_stderr, refusal.m_message)) << result.m_stderr;
        EXPECT_TRUE(Contains(result.m_stderr, refusal.m_name)) << result.m_stderr;
        EXPECT_FALSE(Contains(result.m_stderr, seed)) << result.m_stderr;
    }
    // Without a licence signing key it would serve a page whose licences
    // never come: it starts so only when told to.
    const std::vector<std::string> withoutKey{PRAVOLY_LICENCE_SERVER_PATH, "serve", "--config",
                                              folder / "server.ini",       "--db",  db};
    // The settings file is the good one that the server starts from below, so leaving out
    // --page-only is what makes this run fail.
    const CRunResult keyless = RunProgram(withoutKey.front(), withoutKey, folder.Root(),
                                          folder.Folder("capture"), std::chrono::seconds(10));
    EXPECT_EQ(keyless.m_exitCode, 1);
    // The message has to name the missing key and both ways on: making a key with init, or serving
    // the page alone.
    for (const char* said : {"no LicenseSigningKey in [SERVER]", "init --config", "--page-only"}) {
        EXPECT_TRUE(Contains(keyless.m_stderr, said)) << keyless.m_stderr;
    }
    const std::vector<std::string> badListen{
        PRAVOLY_LICENCE_SERVER_PATH, "serve",    "--page-only", "--config",
        folder / "server.ini",       "--listen", "localhost"};
    // Exit code 2 sets a bad command line, here an address without a port, apart from the 1 for
    // settings that cannot be used.
    EXPECT_EQ(RunProgram(badListen.front(), badListen, folder.Root(), folder.Folder("capture"))
                  .m_exitCode,
              2);

    // Chosen here because the client has to know the port before the server has written anything.
    const int port = FreeLoopbackPort();
    CChildProcess child;
    const std::vector<std::string> args{PRAVOLY_LICENCE_SERVER_PATH,
                                        "serve",
                                        "--page-only",
                                        "--config",
                                        folder / "server.ini",
                                        "--db",
                                        db,
                                        "--listen",
                                        "127.0.0.1:" + std::to_string(port)};
    ASSERT_TRUE(child.Start(args.front(), args, folder.Root(), folder.Folder("capture")));
    httplib::Client client("127.0.0.1", port);
    // The child has been started but may not be listening yet, so the first request is repeated
    // until it is answered.
    const httplib::Result page = WaitForPage(client);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(Contains(page->body, "用户名"));
    EXPECT_FALSE(Contains(page->body, seed));
    EXPECT_EQ(client.Get("/drm/drm.aspx?id=V&dlgx=x")->status, 400);
    const httplib::Result licence = client.Post("/license", "{}", "application/json");
    ASSERT_TRUE(licence);
    EXPECT_EQ(licence->status, 503);
    EXPECT_TRUE(Contains(licence->body, "not_configured")) << licence->body;

    child.Signal(SIGTERM);
    // The output is checked after the exit, when the log is complete. Exit code 0 shows that the
    // server handled SIGTERM and ended by itself.
    const CRunResult result = child.Wait(std::chrono::seconds(10));
    EXPECT_EQ(result.m_exitCode, 0) << result.m_stderr;
    EXPECT_TRUE(Contains(result.m_stderr, "listening on http://127.0.0.1:")) << result.m_stderr;
    EXPECT_TRUE(Contains(result.m_stderr, "GET /drm/drm.aspx 200")) << result.m_stderr;
    // The seed appears in no output; the log names no query (which may
    // carry a form).
    EXPECT_FALSE(Contains(result.m_stderr + result.m_stdout, seed));
    // The requests above did carry id=V, so a log that wrote queries would be caught here.
    EXPECT_FALSE(Contains(result.m_stderr, "id=V"));
}

// The database's own transactions keep what the server recorded: a server
// killed right after a login loses neither the grant nor the code.
TEST(ServeCommand, AKilledServerKeepsWhatItRecorded) {
    CTempFolder folder;
    folder.Write("server.ini", STAND_IN_SERVER_SETTINGS);
    const std::string db = "sqlite:" + folder / "licences.db";
    const std::string program = PRAVOLY_LICENCE_SERVER_PATH;
    // Comes before the server starts and through the same database, as the login below needs
    // alice's account and her grant for V.
    ASSERT_TRUE(AddViewerAlice(folder, program, db));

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
    const httplib::Result form = WaitForPage(client);
    ASSERT_TRUE(form);
    const std::string setCookie = form->get_header_value("Set-Cookie");
    // The client does not keep cookies by itself, so the form's cookie is passed on by hand, again
    // without its attributes.
    const httplib::Headers cookie{{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
    const httplib::Result login =
        client.Post("/drm/drm.aspx", cookie,
                    "id=V&form_token=" + HiddenField(form->body, "form_token") +
                        "&user=alice&password=right-password",
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(login);
    const std::string code = HandedOverCode(login->body);
    ASSERT_FALSE(code.empty()) << login->body;

    // SIGKILL cannot be caught, so no shutdown code runs. What the store holds afterwards was
    // written before the kill, not saved on the way out.
    child.Signal(SIGKILL);
    // Waiting for the end makes sure the server is gone before the test opens the same database.
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)).m_termSignal, SIGKILL);

    std::unique_ptr<ILicenceDatabase> store;
    ASSERT_TRUE(OpenLicenceDatabase(db, {}, store).Ok());
    CGrantRecord kept;
    EXPECT_TRUE(store->FindGrant("alice", "V", kept).Ok());
    CCodeRecord taken;
    // The real server runs on the system clock, so the code's expiry is judged against the real
    // time and not against a fixture's m_now.
    const CStoreStatus status = store->TakeCode(
        HashHandOverCode(code), "device-1", static_cast<std::int64_t>(std::time(nullptr)), taken);
    EXPECT_TRUE(status.Ok()) << Describe(status);
    EXPECT_EQ(taken.m_user, "alice");
}

}  // namespace
