#pragma once
// The licence server's HTTP side (HttpServer.h): the licence page, and the
// place of the licence request. Its handlers run on a pool of worker threads
// over one store; a database that is away gives 503 until it is back.
//
//   GET  /drm/drm.aspx   the login form (LicencePage.h)
//   POST /drm/drm.aspx   the login: form token, rate limit, password, grant,
//                        then a single-use code handed to the player
//   GET  /drm/register   with AllowRegistration: the registration form
//   POST /drm/register   a new account (RegisterPage.h), then as a login
//   POST /license        the licence request (LicenceIssuer.h): code, header
//                        and device key in, the signed licence out
//   /admin/...           with AdminConsole: the publisher's web console
//                        (AdminConsole.h)

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "server/AdminConsole.h"
#include "server/ClientAddress.h"
#include "server/HttpServer.h"
#include "server/LicenceDatabase.h"
#include "server/LicenceIssuer.h"
#include "server/LicencePage.h"
#include "server/LoginThrottle.h"
#include "server/PaymentHook.h"
#include "server/RegisterPage.h"
#include "server/ServerMetrics.h"
#include "server/ServerSettings.h"

// The name of the cookie that binds the form's token.
inline constexpr char PAGE_FORM_COOKIE[] = "pravoly_form";

struct CLicenceServerOptions {
    std::string m_host = "127.0.0.1";
    int m_port = 8080;    // 0: any free port (Port() tells which)
    int m_threads = 8;    // the worker pool of the handlers
    int m_ioThreads = 2;  // the threads that hold the connections
    CHttpLimits m_httpLimits;
    // How long a hand-over code may wait for the player's licence request.
    std::int64_t m_codeLifetimeSeconds = 300;
    CLoginLimits m_limits;
    // Whether viewers may make their own accounts on the page, and how
    // often one client may try.
    CRegistrationSettings m_registration;
    // How many devices a viewer may free on the page in 30 days.
    int m_deviceFreesPer30Days = DEVICE_FREES_DEFAULT;
    // Whether the web console answers under /admin/ (else 404 there).
    bool m_adminConsole = false;
    // Behind a reverse proxy: the client's address is the right-most entry
    // of X-Forwarded-For that is not one of the trusted proxies
    // (ForwardedClient), when the request came from one of them.
    bool m_behindProxy = false;
    // The reverse proxies whose forwarded client address counts (see
    // ForwardedClient), and whose connections are not capped per address.
    CAddressSet m_trustedProxies = CAddressSet::Loopback();
    // The time; tests set their own.
    std::function<std::int64_t()> m_clock;
    // Where the counts for the operators go (ServerMetrics.h); none: not
    // counted. It outlives the server.
    CServerMetrics* m_metrics = nullptr;
    // Where a line per request and the store's failures go; none: stderr.
    std::function<void(const std::string&)> m_log;
};

// What the page shows after a login in place of the hand-over: the
// purchase page, or the devices to free one of.
struct CNextPage {
    std::optional<CPurchaseOffer> m_offer;
    std::optional<CDeviceChoice> m_devices;
};

class CLicenceServer {
public:
    // The store and the hook (nullptr: CNoPaymentHook) outlive the server.
    CLicenceServer(ILicenceDatabase& store, CServerSecrets secrets, IPaymentHook* hook,
                   CLicenceServerOptions options);
    ~CLicenceServer();
    CLicenceServer(const CLicenceServer&) = delete;
    CLicenceServer& operator=(const CLicenceServer&) = delete;

    // Binds the listening socket; a failure, with a message, when it cannot.
    [[nodiscard]] CStatus Bind();
    // The port bound.
    [[nodiscard]] int Port() const { return m_http->Port(); }
    // Serves until Stop; call after Bind.
    void Run();
    // Makes Run return once the requests in flight are answered (from any
    // thread, a signal's thread too).
    void Stop();
    // The HTTP server's counts of connections.
    [[nodiscard]] CHttpCounters HttpCounters() const { return m_http->Counters(); }

private:
    // Routes one request, answers it through reply and logs it.
    void Dispatch(CHttpRequest request, const CHttpReply& reply);
    // Logs and counts the answer of a request of route that came at start,
    // and sends it; a route that answers later (m_http->After) ends here.
    void Answer(const CHttpRequest& request, const char* route,
                std::chrono::steady_clock::time_point start, CHttpResponse response,
                const CHttpReply& reply);
    void HandlePage(const CHttpRequest& request, CHttpResponse& response);
    // Where a login's answer goes, at once or after its slot.
    using CLoginDone = std::function<void(CHttpResponse)>;
    // The form's checks and the login limits; then the login, at once or,
    // for a user guessed at from everywhere, after the throttle's delay (a
    // task of m_http->After, so the wait holds no thread).
    void HandleLogin(const CHttpRequest& request, const CLoginDone& done);
    // A posted page form (the login's, the registration's): its fields and
    // the page request they carry; false with the 400 page in response.
    bool ReadPostedForm(const CHttpRequest& request, std::map<std::string, std::string>& fields,
                        CPageRequest& page, CHttpResponse& response);
    // HandleLogin's throttle and check of a genuine form with both fields.
    void CheckLogin(const CHttpRequest& request, const CPageRequest& page, const std::string& user,
                    const std::string& password, const CLoginDone& done);
    void HandleLicence(const CHttpRequest& request, CHttpResponse& response);
    // POST /payment/notify (PaymentNotify.h): a provider's signed top-up,
    // entered once under its transaction ID.
    void HandlePaymentNotify(const CHttpRequest& request, CHttpResponse& response);
    // The login's decision once the form is genuine and the throttle has
    // admitted it (ticket); code is set on success.
    // A viewer without a valid grant of a video for sale is offered it
    // (offer is set, code stays empty).
    PageMessage Login(const CLoginTicket& ticket, bool plausible, const std::string& user,
                      const std::string& password, const CPageRequest& page, std::string& code,
                      CNextPage& next);
    // The page a login's outcome gives: the hand-over, the purchase page,
    // or the form again with the message.
    CHttpResponse LoginAnswer(const CPageRequest& page, PageMessage message,
                              const std::string& code, const CNextPage& next = {});
    // The offer of videoId to user when it is for sale: Unavailable when
    // the database fails, None with offer unset when it is not for sale.
    PageMessage Offer(const std::string& user, const std::string& videoId,
                      std::optional<CPurchaseOffer>& offer);
    // A posted purchase form (its ticket, checked here): the charge and
    // grant, then the hand-over; or the purchase page again.
    CHttpResponse Purchase(const CPageRequest& page, const std::string& ticketText);
    // A new code of user for videoId, saved for the player's licence
    // request.
    PageMessage HandOverCode(const std::string& user, const std::string& videoId, std::int64_t now,
                             std::string& code);
    // The 500 page of a request that failed inside the server, logged.
    CHttpResponse InternalError();
    // A page response with the headers every page carries.
    void SendPage(CHttpResponse& response, int status, const std::string& html,
                  const std::string& nonce);
    // A page of a form with a fresh token, set as the form cookie too;
    // render makes the page with the token and the page's nonce.
    void SendFormPage(CHttpResponse& response, int status,
                      const std::function<std::string(const std::string& token,
                                                      const std::string& nonce)>& render);
    // The login form with a fresh token (set as the cookie) and a message;
    // with offer, the purchase page in its place.
    void SendForm(CHttpResponse& response, int status, const CPageRequest& page,
                  PageMessage message, const CPurchaseOffer* offer = nullptr,
                  const CDeviceChoice* devices = nullptr);
    // The registration form, and an account made from it (RegisterPage.h);
    // with an account made, the page goes on as after a login (LoggedIn).
    void HandleRegisterPage(const CHttpRequest& request, CHttpResponse& response);
    void HandleRegister(const CHttpRequest& request, CHttpResponse& response);
    // HandleRegister's account, once the throttle admitted it (ticket): the
    // password hashed (and wiped), the user added, the page that follows.
    void AddRegisteredUser(const CPageRequest& page, const std::string& user, std::string& password,
                           const CLoginTicket& ticket, CHttpResponse& response);
    // The registration form with a fresh token (set as the cookie), the user
    // name typed and a message.
    void SendRegisterForm(CHttpResponse& response, int status, const CPageRequest& page,
                          RegisterMessage message, const std::string& user);
    // What follows a login once the password is right: the grant (or the
    // payment hook), then the code, set on success.
    PageMessage LoggedIn(const std::string& user, const CPageRequest& page, std::string& code,
                         CNextPage& next);
    // The device page when the device the page was opened for (its
    // address's device) is new to the grant and the grant's devices are all
    // taken: None with next.m_devices set, or None without when there is
    // room.
    PageMessage ChooseDevice(const std::string& user, const CPageRequest& page,
                             const CGrantRecord& grant, CNextPage& next,
                             const char* message = nullptr);
    // A posted device page (its ticket, checked here): the device freed,
    // then the hand-over; or the device page again.
    CHttpResponse FreeDevice(const CPageRequest& page, const std::string& ticketText);
    [[nodiscard]] std::string ClientAddress(const CHttpRequest& request) const;
    // Counts a login that handed over no code.
    void CountFailedLogin(const char* reason) const;
    [[nodiscard]] std::int64_t Now() const;
    void Log(const std::string& line) const;

    ILicenceDatabase& m_store;
    CServerSecrets m_secrets;
    CLicenceIssuer m_issuer;
    CNoPaymentHook m_noPayment;
    IPaymentHook* m_hook;
    CLicenceServerOptions m_options;
    CLoginThrottle m_throttle;
    // Registrations per client, in a throttle of their own.
    CLoginThrottle m_registerThrottle;
    // A hash no password matches, checked for unknown users so that their
    // answer takes as long as a wrong password's.
    std::string m_decoyHash;
    // Codes handed over since the expired ones were last purged.
    std::atomic<int> m_codesSincePurge{0};
    // With m_options.m_adminConsole: the web console. Declared before the
    // HTTP server, so that it outlives the server's last task.
    std::unique_ptr<CAdminConsole> m_console;
    std::unique_ptr<CHttpServer> m_http;
};
