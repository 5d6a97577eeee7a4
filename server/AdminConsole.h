#pragma once
// The publisher's web console under /admin/ of the licence server (off
// unless [SERVER] AdminConsole=1), in Simplified Chinese:
//
//   GET  /admin/             概览: licences and takings today, this week
//                            (from Monday) and this month, a plot of the
//                            last 30 days, the ten best-selling videos
//   POST /admin/login        the login of an administrator (AdminStore.h)
//   POST /admin/logout
//   GET  /admin/viewers      观众: search by name; ?name= one viewer's
//                            balance, grants, devices and ledger
//   POST /admin/viewers      add a viewer, top up, refund, free a device,
//                            revoke a grant
//   GET  /admin/videos       视频: the catalogue with each video's licences
//                            and takings
//   POST /admin/videos       add or change a video, remove one
//   GET  /admin/ledger       账目: the ledger by viewer, video and days,
//                            with totals
//   GET  /admin/ledger.csv   the same as CSV (UTF-8 with a byte-order mark)
//
// A login opens a session: a random secret in a cookie (HttpOnly,
// SameSite=Strict, Path=/admin/, Secure when the request came over TLS
// through the trusted proxy), whose hash alone the store keeps; it ends
// after CONSOLE_IDLE_SECONDS without a request, or at logout. Every form
// carries a ticket bound to the session (an HMAC under the form secret of
// the session's hash, a random part and the time); a POST without a valid
// one changes nothing. The random part of a top-up's ticket is the
// ledger entry's key, so a form posted twice tops up once. Logins are
// limited as the licence page's are (LoginThrottle.h), in a throttle of
// their own.
//
// Every change goes through the store's functions the commands use
// (IShopStore, ILicenceDatabase), so the ledger's rules hold the same; a
// change of money is a ledger entry whose source names the administrator
// ("admin:NAME"), every other change an audit entry.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/HttpServer.h"
#include "server/LicenceDatabase.h"
#include "server/LoginThrottle.h"

// How long a session lasts without a request.
inline constexpr std::int64_t CONSOLE_IDLE_SECONDS = 1800;
// How long a form's ticket holds (a page left open and posted later).
inline constexpr std::int64_t CONSOLE_TICKET_SECONDS = 4 * 3600;
// The cookies: the session's, and the login form's token.
inline constexpr char CONSOLE_SESSION_COOKIE[] = "pravoly_admin";
inline constexpr char CONSOLE_FORM_COOKIE[] = "pravoly_admin_form";

// What the console takes from the server it lives in.
struct CConsoleHost {
    std::function<std::int64_t()> m_now;
    std::function<void(const std::string&)> m_log;
    // The client's address (behind the trusted proxy: the forwarded one).
    std::function<std::string(const CHttpRequest&)> m_clientAddress;
    // Whether the request came over TLS (through the trusted proxy).
    std::function<bool(const CHttpRequest&)> m_secure;
    // Runs a task after a delay without holding a thread.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> m_after;
};

class CAdminConsole {
public:
    // The store outlives the console; formSecret keys the tickets.
    CAdminConsole(ILicenceDatabase& store, std::string formSecret, const CLoginLimits& limits,
                  CConsoleHost host);

    // Whether path is the console's (/admin or under /admin/).
    [[nodiscard]] static bool Serves(const std::string& path);
    // Answers a request of the console through done, at once or (a login
    // spaced out by the throttle) later, from any thread.
    void Handle(const CHttpRequest& request, const std::function<void(CHttpResponse)>& done);

    class CImpl;

private:
    std::shared_ptr<CImpl> m_impl;
};
