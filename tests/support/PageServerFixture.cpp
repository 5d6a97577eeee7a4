// A licence server of the test's own.

#include "tests/support/PageServerFixture.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>

#include "platform/text/MessageText.h"
#include "server/PasswordHash.h"

// Opens the store, binds the server and runs it on a thread of its own, then points an HTTP client
// at it. Failed expectations are recorded but do not stop the construction.
CPageServerFixture::CPageServerFixture(CLicenceServerOptions options, IPaymentHook* hook,
                                       const std::string& storeUrl,
                                       const CServerSecrets* givenSecrets) {
    // An empty storeUrl selects a SQLite file in the fixture's own folder.
    m_url = storeUrl.empty() ? "sqlite:" + m_folder / "licences.db" : storeUrl;
    const CStoreStatus opened = OpenLicenceDatabase(m_url, {.m_busyTimeoutMs = 200}, m_store);
    EXPECT_TRUE(opened.Ok()) << Describe(opened);
    options.m_host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so fixtures can run side by side; the client asks
    // for the real one after Bind.
    options.m_port = 0;
    options.m_threads = 4;
    // Reads m_now on every call, so changing it moves the server's time without a restart.
    options.m_clock = [this] { return m_now; };
    if (!options.m_log) {
        options.m_log = [](const std::string&) {};
    }
    CServerSecrets secrets;
    secrets.m_keySeed = "0123456789abcdefghijABCDEFGHIJ0123456789";
    secrets.m_publicKey = "MTPjRKU1Cmq7MWPoUzY5Auv4EUYeMtQ7OIV2LInqYKJ=";
    // Given secrets replace the whole set, not single fields.
    if (givenSecrets) {
        secrets = *givenSecrets;
    }
    m_server = std::make_unique<CLicenceServer>(*m_store, secrets, hook, options);
    const CStatus bound = m_server->Bind();
    EXPECT_TRUE(bound.Ok()) << bound.m_detail;
    // Started after Bind, so the port is already known when the client is made below.
    m_thread = std::thread([this] { m_server->Run(); });
    m_client = std::make_unique<httplib::Client>("127.0.0.1", m_server->Port());
    m_client->set_connection_timeout(5);
    m_client->set_read_timeout(10);
}

CPageServerFixture::~CPageServerFixture() {
    StopServer();
}

// Can be called by a test and again by the destructor: the thread is joined only once. The join
// must come before m_thread is destroyed, as destroying a joinable std::thread terminates the
// process.
void CPageServerFixture::StopServer() {
    m_server->Stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CPageServerFixture::AddUser(const std::string& name, const std::string& password) {
    CUserRecord user{name, {}};
    // A failed ASSERT leaves only this function; the calling test runs on unless it checks for
    // fatal failures.
    ASSERT_TRUE(HashPassword(password, user.m_passwordHash, {1024, 8, 1}));
    const CStoreStatus added = m_store->AddUser(user);
    ASSERT_TRUE(added.Ok()) << Describe(added);
}

std::string CPageServerFixture::PageUrl(const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + "/drm/drm.aspx?" + query;
}

namespace {

CPageReply Reply(const httplib::Result& result) {
    CPageReply reply;
    // Without a response, such as on a refused connection or a timeout, the caller gets a default
    // reply.
    if (!result) {
        return reply;
    }
    reply.m_status = result->status;
    reply.m_body = result->body;
    reply.m_setCookie = result->get_header_value("Set-Cookie");
    reply.m_securityPolicy = result->get_header_value("Content-Security-Policy");
    return reply;
}

}  // namespace

CPageReply CPageServerFixture::Get(const std::string& target) {
    return Reply(m_client->Get(target));
}

CPageReply CPageServerFixture::Post(const std::string& path, const std::string& body,
                                    const std::string& cookie) {
    httplib::Headers headers;
    if (!cookie.empty()) {
        headers.emplace("Cookie", cookie);
    }
    return Reply(m_client->Post(path, headers, body, "application/x-www-form-urlencoded"));
}

CPageReply CPageServerFixture::PostJson(const std::string& path, const std::string& body,
                                        const std::string& acceptLanguage) {
    httplib::Headers headers;
    if (!acceptLanguage.empty()) {
        headers.emplace("Accept-Language", acceptLanguage);
    }
    return Reply(m_client->Post(path, headers, body, "application/json"));
}

// Logs in as a browser would: fetches the form, then posts its hidden token back with the
// credentials. With sendCookie false the token goes without its cookie, so a test can see how the
// server answers that.
CPageReply CPageServerFixture::LogIn(const std::string& id, const std::string& user,
                                     const std::string& password, bool sendCookie) {
    const CPageReply form = Get("/drm/drm.aspx?id=" + PercentEncode(id) + "&dlgx=400&dlgy=300");
    EXPECT_EQ(form.m_status, 200) << form.m_body;
    // Keeps the name=value pair and drops the attributes: "a=b; Path=/" becomes "a=b". Without a
    // ';' the whole text is kept.
    const std::string cookie = form.m_setCookie.substr(0, form.m_setCookie.find(';'));
    const std::string body =
        "id=" + PercentEncode(id) +
        "&dlgx=400&dlgy=300&form_token=" + PercentEncode(HiddenField(form.m_body, "form_token")) +
        "&user=" + PercentEncode(user) + "&password=" + PercentEncode(password);
    return Post("/drm/drm.aspx", body, sendCookie ? cookie : std::string());
}

// Finds the value only where it directly follows the name, as in name="x" value="y", and returns
// it as written, with entities not decoded. The name becomes part of the pattern, so it should
// hold no regex characters. Empty when nothing matches.
std::string HiddenField(const std::string& page, const std::string& name) {
    const std::regex field("name=\"" + name + "\" value=\"([^\"]*)\"");
    std::smatch match;
    return std::regex_search(page, match, field) ? match[1].str() : std::string();
}

// Takes the code from the page's pravoly: link, or returns an empty string without one. The
// pattern expects &amp; because it reads the raw HTML, where the ampersand is escaped.
std::string HandedOverCode(const std::string& page) {
    const std::regex address("href=\"pravoly://licence\\?code=([A-Za-z0-9_-]+)&amp;id=");
    std::smatch match;
    return std::regex_search(page, match, address) ? match[1].str() : std::string();
}
