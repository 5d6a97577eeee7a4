#pragma once
// The licence server's HTTP side (cpp-httplib): the licence page, and the
// place of the licence request. It runs on a pool of threads over one
// store; a database that is away gives 503 until it is back.
//
//   GET  /drm/drm.aspx   the login form (LicensePage.h)
//   POST /drm/drm.aspx   the login: form token, rate limit, password, grant,
//                        then a single-use code handed to the player
//   POST /license        the licence request (LicenseIssuer.h): code, header
//                        and device key in, the signed licence out

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/ClientAddress.h"
#include "server/LicenseIssuer.h"
#include "server/LicensePage.h"
#include "server/LicenseStore.h"
#include "server/LoginThrottle.h"
#include "server/PaymentHook.h"
#include "server/ServerSettings.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

// The name of the cookie that binds the form's token.
inline constexpr char PAGE_FORM_COOKIE[] = "pravoly_form";

// How the store keeps a hand-over code: SHA-256 in hexadecimal. The code
// itself is only ever in the page that hands it over.
[[nodiscard]] std::string HashHandOverCode(const std::string& code);

struct CLicenseServerOptions {
    std::string m_host = "127.0.0.1";
    int m_port = 8080;  // 0: any free port (Port() tells which)
    int m_threads = 8;
    // How long a hand-over code may wait for the player's licence request.
    std::int64_t m_codeLifetimeSeconds = 300;
    CLoginLimits m_limits;
    // Behind a reverse proxy: the client's address is the right-most entry
    // of X-Forwarded-For that is not one of the trusted proxies
    // (ForwardedClient), when the request came from one of them.
    bool m_behindProxy = false;
    CAddressSet m_trustedProxies = CAddressSet::Loopback();
    // The time; tests set their own.
    std::function<std::int64_t()> m_clock;
    // Where a line per request and the store's failures go; none: stderr.
    std::function<void(const std::string&)> m_log;
};

class CLicenseServer {
public:
    // The store and the hook (nullptr: CNoPaymentHook) outlive the server.
    CLicenseServer(ILicenseStore& store, CServerSecrets secrets, IPaymentHook* hook,
                   CLicenseServerOptions options);
    ~CLicenseServer();
    CLicenseServer(const CLicenseServer&) = delete;
    CLicenseServer& operator=(const CLicenseServer&) = delete;

    // Binds the listening socket; false, with a message, when it cannot.
    [[nodiscard]] bool Bind(std::string& error);
    // The port bound.
    [[nodiscard]] int Port() const { return m_port; }
    // Serves until Stop; call after Bind.
    void Run();
    // Makes Run return (from any thread, a signal's thread too).
    void Stop();

private:
    void HandlePage(const httplib::Request& request, httplib::Response& response);
    void HandleLogin(const httplib::Request& request, httplib::Response& response);
    void HandleLicense(const httplib::Request& request, httplib::Response& response);
    // The login's decision once the form is known to be genuine; code is
    // set on success.
    PageMessage Login(const std::string& user, const std::string& password,
                      const std::string& videoId, const std::string& address, std::string& code);
    // A page response with the headers every page carries.
    void SendPage(httplib::Response& response, int status, const std::string& html,
                  const std::string& nonce);
    // The login form with a fresh token (set as the cookie) and a message.
    void SendForm(httplib::Response& response, int status, const CPageRequest& page,
                  PageMessage message);
    [[nodiscard]] std::string ClientAddress(const httplib::Request& request) const;
    // Waits out a login's slot before its password is checked; false when
    // too many logins wait already (the login is then refused for now).
    [[nodiscard]] bool WaitForSlot(std::int64_t seconds);
    [[nodiscard]] std::int64_t Now() const;
    void Log(const std::string& line) const;

    ILicenseStore& m_store;
    CServerSecrets m_secrets;
    CLicenseIssuer m_issuer;
    CNoPaymentHook m_noPayment;
    IPaymentHook* m_hook;
    CLicenseServerOptions m_options;
    CLoginThrottle m_throttle;
    // A hash no password matches, checked for unknown users so that their
    // answer takes as long as a wrong password's.
    std::string m_decoyHash;
    // Logins waiting for their slot (WaitForSlot).
    std::atomic<int> m_waitingLogins{0};
    // Codes handed over since the expired ones were last purged.
    std::atomic<int> m_codesSincePurge{0};
    std::unique_ptr<httplib::Server> m_server;
    int m_port = 0;
};
