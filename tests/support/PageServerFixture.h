#pragma once
// A licence server of the test's own, answering on a free loopback port
// over a SQLite store in a temporary folder, and a client that speaks to it
// as a browser would: it keeps the form's cookie and posts the form back.

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "server/LicenceDatabase.h"
#include "server/LicenceServer.h"
#include "tests/support/TestFiles.h"

namespace httplib {
class Client;
}

// What one request gave back.
struct CPageReply {
    int m_status = 0;
    std::string m_body;
    std::string m_setCookie;  // the Set-Cookie header, empty when none
    std::string m_securityPolicy;
};

class CPageServerFixture {
public:
    // Opens the store (a SQLite file of its own unless storeUrl names one)
    // and starts a server on it with these options (port and clock are the
    // fixture's; hook may be nullptr).
    // The secrets are a stand-in seed and key without a licence signing key
    // unless secrets are given.
    explicit CPageServerFixture(CLicenceServerOptions options = {}, IPaymentHook* hook = nullptr,
                                const std::string& storeUrl = {},
                                const CServerSecrets* secrets = nullptr);
    ~CPageServerFixture();

    // Adds a user whose password hashes cheaply, and a grant.
    void AddUser(const std::string& name, const std::string& password);

    // GET of a path with its query.
    CPageReply Get(const std::string& target);
    // POST of a form body with an optional Cookie header.
    CPageReply Post(const std::string& path, const std::string& body, const std::string& cookie);
    // POST of a JSON body with optional Accept-Language.
    CPageReply PostJson(const std::string& path, const std::string& body,
                        const std::string& acceptLanguage = {});

    // GET of the page for id, then POST of its form with user and password
    // (and the cookie the GET set, unless sendCookie is false).
    CPageReply LogIn(const std::string& id, const std::string& user, const std::string& password,
                     bool sendCookie = true);

    // Stops the server: Run returns once the requests in flight are
    // answered.
    void StopServer();

    [[nodiscard]] int Port() const { return m_server->Port(); }
    [[nodiscard]] ILicenceDatabase& Store() { return *m_store; }
    [[nodiscard]] std::string StoreUrl() const { return m_url; }
    // The address of the page for id on this server.
    [[nodiscard]] std::string PageUrl(const std::string& query) const;

    std::int64_t m_now = 1'800'000'000;

private:
    CTempFolder m_folder;
    std::string m_url;
    std::unique_ptr<ILicenceDatabase> m_store;
    std::unique_ptr<CLicenceServer> m_server;
    std::unique_ptr<httplib::Client> m_client;
    std::thread m_thread;
};

// The value of the named hidden field in a page, or empty.
[[nodiscard]] std::string HiddenField(const std::string& page, const std::string& name);
// The code in a hand-over page's pravoly:// address, or empty.
[[nodiscard]] std::string HandedOverCode(const std::string& page);
