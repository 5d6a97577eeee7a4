// The licence server's routes.

#include "server/LicenceServer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "licence/LicenceWire.h"
#include "platform/random/RandomBytes.h"
#include "platform/text/Base64.h"
#include "server/FormToken.h"
#include "server/Money.h"
#include "server/PasswordHash.h"
#include "server/PaymentNotify.h"
#include "server/ServerText.h"
#include "server/ShopStore.h"

namespace {

// Compared whole and case-sensitively with the request's path, which carries no query. Dispatch
// sends POST on this path to HandleLogin and GET or HEAD to HandlePage; other methods on it fall
// through to UnroutedStatus.
constexpr char kPagePath[] = "/drm/drm.aspx";
// Bytes of randomness asked of RandomToken for a hand-over code, and for the throwaway password
// behind the decoy hash.
constexpr std::size_t kTokenBytes = 32;
// In bytes, not characters, so a password in Chinese reaches it with fewer characters. CheckLogin
// treats a longer password like an impossible user name: no lookup is made for it. The assertion
// below keeps registration from accepting a password that the login would then refuse.
constexpr std::size_t kPasswordMax = 1024;
static_assert(REGISTER_PASSWORD_MAX_BYTES == kPasswordMax,
              "a password the registration takes must be one the login takes");
// Every so many codes, those expired more than a day ago are deleted (a day
// of used codes stays for a look at what happened).
constexpr int kCodesPerPurge = 256;
// Subtracted from the current time when purging, so with a clock of 100000 the store is asked to
// purge up to 13600.
constexpr std::int64_t kCodeKeptSeconds = 86400;

// The registration throttle's limits: only attempts per client count (a
// registration is never a failure that holds back a user name).
CLoginLimits RegistrationLimits(const CRegistrationSettings& settings) {
    // A failure count held in an int cannot go past this value, so both per-user limits are out of
    // reach. That matters because HandleRegister admits every registration under one shared user
    // key: any real limit there would let one client's attempts block registration for everyone.
    constexpr int kNever = std::numeric_limits<int>::max();
    CLoginLimits limits;
    limits.m_attemptsPerAddress = settings.m_attemptsPerAddress;
    limits.m_windowSeconds = settings.m_windowSeconds;
    limits.m_failuresPerUser = kNever;
    limits.m_failuresPerUserLong = kNever;
    // With the failure limits out of reach the long window decides nothing; it is given the short
    // window's length so that the field holds a sensible value.
    limits.m_longWindowSeconds = settings.m_windowSeconds;
    return limits;
}

// True when both tokens are the same and not empty. The empty case must be refused first: a
// request with neither form field nor cookie gives two empty strings, which would otherwise match.
// The sizes must agree before CRYPTO_memcmp, which reads a.size() bytes from both; it takes the
// same time wherever the bytes differ, so timing does not tell how much of a guess was right.
bool SameToken(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A missing field and an empty one both come back as the empty string. Where presence alone
// matters, as for free and purchase in HandleLogin, the map is asked directly.
std::string Field(const std::map<std::string, std::string>& fields, const char* name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

// The status of a request no route takes: another path, or another
// method of a known one. As the server has always answered them, 404 with
// no body; a method outside these seven (CONNECT, TRACE, lower case ones
// too), 400.
int UnroutedStatus(const std::string& method) {
    // Compared exactly, as HTTP methods are case-sensitive: "GET" on an unknown path gives 404,
    // "get" gives 400.
    static constexpr const char* kMethods[] = {"GET",    "HEAD",  "POST",   "PUT",
                                               "DELETE", "PATCH", "OPTIONS"};
    bool known = false;
    for (const char* name : kMethods) {
        known = known || method == name;
    }
    return known ? 404 : 400;
}

// How the ledger entry of a payment notification went.
struct CNotifyOutcome {
    // The refusal's HTTP status, code and detail; no code when the
    // transaction is credited, now or before.
    int m_status = 200;
    const char* m_code = nullptr;
    // Sent to the notifier in the refusal's body, unlike m_log, which stays in the server's own
    // log.
    std::string m_detail;
    // The line logged of it; none when empty.
    std::string m_log;
};

// The outcome of entering the notification's entry, which the store
// answered with status (entry then holds the transaction's entry, the one
// made now or the one made before).
CNotifyOutcome EntryOutcome(const CStoreStatus& status, const CLedgerEntry& entry,
                            const CPaymentNotification& notification) {
    // Starts as the accepted outcome: status 200 and no code. A faithful repeat matches none of
    // the branches below and is returned like this, so a notifier that sends the same transaction
    // again is told it is credited, and nothing is logged a second time.
    CNotifyOutcome outcome;
    const bool repeat = status.m_code == StoreCode::AlreadyExists;
    // A repeat counts as the same payment only when viewer, amount and kind all agree with the
    // entry made before. If the transaction was entered as 500 fen for one viewer, a second
    // notification of 500 for that viewer is accepted, while one of 600, or one for another
    // viewer, is a conflict. This test has to come first, since the later branches look only at
    // the status.
    if (repeat && (entry.m_user != notification.m_user ||
                   entry.m_amountFen != notification.m_amountFen || entry.m_kind != LEDGER_TOPUP)) {
        outcome.m_log = "payment notification " + notification.m_transaction +
                        " refused: the transaction was credited before with another viewer or "
                        "amount";
        outcome.m_status = 409;
        outcome.m_code = PAYMENT_NOTIFY_CONFLICT;
    } else if (status.m_code == StoreCode::NotFound) {
        outcome.m_status = 404;
        outcome.m_code = PAYMENT_NOTIFY_UNKNOWN_USER;
    } else if (status.m_code == StoreCode::InsufficientFunds) {
        outcome.m_status = 409;
        outcome.m_code = PAYMENT_NOTIFY_CONFLICT;
        // For a top-up this status means the opposite of its name: the amount added would take the
        // balance out of its range at the upper end.
        outcome.m_detail = "the balance would pass its largest amount";
    } else if (!status.Ok() && !repeat) {
        outcome.m_log = "payment notification: " + Describe(status);
        outcome.m_status = 503;
        outcome.m_code = "unavailable";
    } else if (!repeat) {
        outcome.m_log = "payment notification " + notification.m_transaction + ": credited " +
                        FormatFen(entry.m_amountFen) + " to " + entry.m_user + " (ledger entry " +
                        std::to_string(entry.m_id) + ")";
    }
    return outcome;
}

}  // namespace

// Sets up the throttles, the decoy hash, the form secret, the HTTP server and, if asked for, the
// admin console, in an order that matters: the console takes a form secret that must be settled by
// then, and its callbacks use m_http. A null hook is replaced by m_noPayment, so LoggedIn can call
// m_hook without a test. The store and a hook given by the caller are not owned here and must
// outlive the server.
CLicenceServer::CLicenceServer(ILicenceDatabase& store, CServerSecrets secrets, IPaymentHook* hook,
                               CLicenceServerOptions options)
    : m_store(store),
      m_secrets(std::move(secrets)),
      m_issuer(store, m_secrets),
      m_hook(hook ? hook : &m_noPayment),
      m_options(std::move(options)),
      m_throttle(m_options.m_limits),
      m_registerThrottle(RegistrationLimits(m_options.m_registration)) {
    // The hash of a random password that is not kept anywhere. Login verifies against it when the
    // user is unknown, so that both cases do comparable work. It is made once here, since making
    // it per request would double the hashing and give the difference away.
    if (!HashPassword(RandomToken(kTokenBytes), m_decoyHash)) {
        m_decoyHash.clear();
    }
    // The serve command reads the form secret or the database's; a server
    // made without one asks its store.
    if (m_secrets.m_formTokenSecret.empty()) {
        // KeptFormTokenSecret writes straight into m_secrets. With a kept secret, a form issued
        // before a restart, or by another server on the same database, still passes
        // CheckFormToken. The secret made in the failure branch lives in memory alone, so such
        // forms are then refused as expired.
        if (const CStoreStatus kept = KeptFormTokenSecret(m_store, m_secrets.m_formTokenSecret);
            !kept.Ok()) {
            Log("the form secret kept with the database cannot be read, so this server's forms "
                "hold only here: " +
                Describe(kept));
            m_secrets.m_formTokenSecret = MakeFormTokenSecret();
        }
    }
    CHttpServerOptions http;
    http.m_host = m_options.m_host;
    http.m_port = m_options.m_port;
    // A count of zero or less becomes one, here and for the workers, as a server with no threads
    // could answer nothing.
    http.m_ioThreads = m_options.m_ioThreads > 0 ? m_options.m_ioThreads : 1;
    http.m_workers = m_options.m_threads > 0 ? m_options.m_threads : 1;
    // A licence request carries the file's Header Object (base64url of up
    // to kMaxRequestHeaderObject bytes); the page's forms are far smaller.
    http.m_limits = m_options.m_httpLimits;
    // Behind a proxy, many viewers arrive from the proxy's one address, so the trusted proxies are
    // named as peers to leave uncapped; a limit per peer would otherwise make all those viewers
    // share one client's allowance.
    if (m_options.m_behindProxy) {
        http.m_uncappedPeers = m_options.m_trustedProxies;
    }
    http.m_log = [this](const std::string& line) { Log(line); };
    // The HTTP server's callbacks and its delayed tasks capture this, so the object must stay at
    // its address for as long as m_http runs.
    m_http = std::make_unique<CHttpServer>(std::move(http),
                                           [this](CHttpRequest request, const CHttpReply& reply) {
                                               Dispatch(std::move(request), reply);
                                           });
    // Built last because it is given m_formTokenSecret, which may have been read or made only a
    // few lines above, and because its m_after callback needs m_http. When the option is off,
    // m_console stays null and Dispatch treats the console's paths like other unknown ones.
    if (m_options.m_adminConsole) {
        CConsoleHost host;
        host.m_now = [this] { return Now(); };
        host.m_log = [this](const std::string& line) { Log(line); };
        host.m_clientAddress = [this](const CHttpRequest& request) {
            return ClientAddress(request);
        };
        // The server speaks plain HTTP; TLS ends at the trusted proxy, which
        // says so in X-Forwarded-Proto.
        host.m_secure = [this](const CHttpRequest& request) {
            // The header is believed only from a peer that is a trusted proxy. A client that
            // connects directly can write any header it likes, and must not be able to pass plain
            // HTTP off as HTTPS.
            return m_options.m_behindProxy && m_options.m_trustedProxies.Contains(request.m_peer) &&
                   request.Header("X-Forwarded-Proto") == "https";
        };
        host.m_after = [this](std::chrono::milliseconds delay, std::function<void()> task) {
            m_http->After(delay, std::move(task));
        };
        m_console = std::make_unique<CAdminConsole>(m_store, m_secrets.m_formTokenSecret,
                                                    m_options.m_limits, std::move(host));
    }
}

CLicenceServer::~CLicenceServer() {
    // Also runs after an explicit Stop, so the HTTP server may be told to stop twice. It is
    // stopped before the members are destroyed, because its handlers use the store, the throttles
    // and the issuer through this.
    Stop();
}

CStatus CLicenceServer::Bind() {
    return m_http->Bind();
}

void CLicenceServer::Run() {
    m_http->Run();
}

void CLicenceServer::Stop() {
    m_http->Stop();
}

// Picks the route and sees that the outcome goes through Answer, which logs, measures and replies.
// The console and the login may answer later from another thread and are tried first; the other
// routes fill a response on the spot. Conditions include configuration: with registration off or
// no payment secret, those paths end in the last branch and look as if they did not exist.
void CLicenceServer::Dispatch(CHttpRequest request, const CHttpReply& reply) {
    const auto start = std::chrono::steady_clock::now();
    // A login may answer later (a user guessed at from everywhere waits for
    // a slot), the console's as the licence page's, so it answers through
    // done, from whichever thread.
    const auto answerLater = [this, start, &reply, &request](const char* route, auto handle) {
        auto shared = std::make_shared<const CHttpRequest>(std::move(request));
        // start is taken when Dispatch begins, so the time measured for a login includes any wait
        // the throttle imposed, not just the work.
        auto done = [this, shared, start, reply, route](CHttpResponse response) {
            Answer(*shared, route, start, std::move(response), reply);
        };
        try {
            // This catch covers what is thrown during the call itself. A task the handler puts off
            // runs after this frame is gone and needs its own catch, as the one in CheckLogin has.
            handle(*shared, done);
        } catch (...) {
            done(InternalError());
        }
    };
    if (m_console && CAdminConsole::Serves(request.m_path)) {
        answerLater("admin", [this](const CHttpRequest& taken, const auto& done) {
            m_console->Handle(taken, done);
        });
        return;
    }
    if (request.m_path == kPagePath && request.m_method == "POST") {
        answerLater("login", [this](const CHttpRequest& taken, const auto& done) {
            HandleLogin(taken, done);
        });
        return;
    }
    CHttpResponse response;
    // HEAD is answered as GET without the body (the HTTP server drops it).
    const bool get = request.m_method == "GET" || request.m_method == "HEAD";
    // Set before each handler is called, so a request that ends in the catch below is still
    // measured under its own route. Requests no route takes are counted as "other", which keeps
    // arbitrary paths out of the metric's labels.
    const char* route = "other";
    try {
        if (request.m_path == kPagePath && get) {
            route = "page";
            HandlePage(request, response);
        } else if (request.m_path == REGISTER_PAGE_PATH && m_options.m_registration.m_allowed &&
                   (get || request.m_method == "POST")) {
            route = "register";
            if (get) {
                HandleRegisterPage(request, response);
            } else {
                HandleRegister(request, response);
            }
        } else if (request.m_path == "/license" && request.m_method == "POST") {
            route = "license";
            HandleLicence(request, response);
        } else if (request.m_path == PAYMENT_NOTIFY_PATH && request.m_method == "POST" &&
                   !m_secrets.m_paymentNotifySecret.empty()) {
            route = "payment_notify";
            HandlePaymentNotify(request, response);
        } else {
            response.m_status = UnroutedStatus(request.m_method);
        }
    } catch (...) {
        response = InternalError();
    }
    Answer(request, route, start, std::move(response), reply);
}

// Called from catch blocks. It logs one fixed line without the exception's text, and the viewer
// gets an equally general page.
CHttpResponse CLicenceServer::InternalError() {
    Log("a request failed inside the server");
    CHttpResponse response;
    SendPage(response, 500, RenderErrorPage("服务器内部错误。", "x"), "x");
    return response;
}

// The common end of every route. The response's status is read for the log and the metrics before
// the response is moved into reply, so the order of these steps must stay.
void CLicenceServer::Answer(const CHttpRequest& request, const char* route,
                            std::chrono::steady_clock::time_point start, CHttpResponse response,
                            const CHttpReply& reply) {
    // One line per request: method, path without its query (which a form
    // may carry), status. Never a body.
    Log(ClientAddress(request) + " " + request.m_method + " " + request.m_path + " " +
        std::to_string(response.m_status));
    if (m_options.m_metrics) {
        m_options.m_metrics->Request(
            route, response.m_status,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    reply(std::move(response));
}

// The reason becomes a metric label, so callers pass fixed words and never text from a request.
// Without metrics this does nothing.
void CLicenceServer::CountFailedLogin(const char* reason) const {
    if (m_options.m_metrics) {
        m_options.m_metrics->LoginFailed(reason);
    }
}

// Seconds since the Unix epoch, from the clock in the options if there is one. Expiry, tickets and
// throttling take their time from here, so a replaced clock moves them together; only durations
// are measured with the steady clock.
std::int64_t CLicenceServer::Now() const {
    if (m_options.m_clock) {
        return m_options.m_clock();
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

void CLicenceServer::Log(const std::string& line) const {
    // A line may hold text of a request (a path, a user name): its control
    // characters are escaped, so no request can add a line to the log.
    const std::string escaped = EscapeForLog(line);
    if (m_options.m_log) {
        m_options.m_log(escaped);
    } else {
        std::fprintf(stderr, "%s %s\n", IsoTime(Now()).c_str(), escaped.c_str());
    }
}

// The address used for the log and for the throttles. Without a proxy it is the connected peer,
// and X-Forwarded-For is ignored because a client could write a new address there for each
// attempt. Behind a proxy, ForwardedClient works it out from the peer, the header and the list of
// trusted proxies.
std::string CLicenceServer::ClientAddress(const CHttpRequest& request) const {
    if (!m_options.m_behindProxy) {
        return request.m_peer;
    }
    return ForwardedClient(request.m_peer, request.HeaderValues("X-Forwarded-For"),
                           m_options.m_trustedProxies);
}

// The nonce must be the one html was rendered with: the policy header allows the page's inline
// style and script by it, and with a different one the browser would block both. no-store matters
// because these pages can hold tokens, tickets or a hand-over code.
void CLicenceServer::SendPage(CHttpResponse& response, int status, const std::string& html,
                              const std::string& nonce) {
    response.m_status = status;
    response.SetHeader("Content-Security-Policy", PageSecurityPolicy(nonce));
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetHeader("X-Frame-Options", "DENY");
    response.SetHeader("Referrer-Policy", "no-referrer");
    response.SetHeader("Cache-Control", "no-store");
    response.SetContent(html, "text/html; charset=utf-8");
}

// Makes one token and one nonce and passes them to render, so the token in the form and the token
// in the cookie are the same by construction. render must put the token into its form, or the
// following POST is refused by SameToken.
void CLicenceServer::SendFormPage(
    CHttpResponse& response, int status,
    const std::function<std::string(const std::string& token, const std::string& nonce)>& render) {
    const std::string token = IssueFormToken(m_secrets.m_formTokenSecret, Now());
    const std::string nonce = RandomToken(16);
    // An empty string means making it failed. No form is sent then, since its POST could not pass
    // the token check; the page is a plain 503 without a cookie.
    if (token.empty() || nonce.empty()) {
        SendPage(response, 503, RenderErrorPage(PageMessageText(PageMessage::Unavailable), "x"),
                 "x");
        return;
    }
    // The token is new with every form and signed by the server
    // (FormToken.h); the POST must carry the same one in its body and in
    // this cookie, which another site cannot read and (SameSite=Strict)
    // never makes the browser send. Without a Path the cookie belongs to
    // the page's folder as the browser sees it, also behind a proxy that
    // serves the page under a prefix of its own; every form of the folder
    // (login, purchase, devices, registration) replaces the others' token.
    response.SetHeader("Set-Cookie", std::string(PAGE_FORM_COOKIE) + "=" + token +
                                         "; HttpOnly; SameSite=Strict; Max-Age=" +
                                         std::to_string(FORM_TOKEN_LIFETIME_SECONDS));
    SendPage(response, status, render(token, nonce), nonce);
}

// Chooses one of three pages: the offer goes before the devices, and the login form is what
// remains when both are null. message shows on the login form alone, so a notice for the device
// page has to travel inside CDeviceChoice.
void CLicenceServer::SendForm(CHttpResponse& response, int status, const CPageRequest& page,
                              PageMessage message, const CPurchaseOffer* offer,
                              const CDeviceChoice* devices) {
    SendFormPage(response, status, [&](const std::string& token, const std::string& nonce) {
        if (offer) {
            return RenderPurchasePage(page, token, nonce, *offer);
        }
        if (devices) {
            return RenderDevicePage(page, token, nonce, *devices);
        }
        return RenderLoginPage(page, token, nonce, message, m_options.m_registration.m_allowed);
    });
}

namespace {

// The page's parameters from the request's query; a failure names the one
// that is wrong (ReadPageRequest).
CStatus ReadPageQuery(const CHttpRequest& request, CPageRequest& page) {
    std::map<std::string, std::string> fields;
    const std::size_t query = request.m_target.find('?');
    // An address without '?' counts as parsed, with no fields; ReadPageRequest then fails for the
    // missing id, and the viewer gets the message naming that parameter rather than the general
    // one.
    const bool parsed = query == std::string::npos ||
                        ParseFormText(std::string_view(request.m_target).substr(query + 1), fields);
    return parsed ? ReadPageRequest(fields, page) : Fail("页面地址无效。");
}

}  // namespace

void CLicenceServer::HandlePage(const CHttpRequest& request, CHttpResponse& response) {
    CPageRequest page;
    if (const CStatus read = ReadPageQuery(request, page); !read.Ok()) {
        const std::string nonce = RandomToken(16);
        SendPage(response, 400, RenderErrorPage(read.m_detail, nonce), nonce);
        return;
    }
    SendForm(response, 200, page, PageMessage::None);
}

// Shared by the login and the registration. On false the 400 page is already in response, so the
// caller must send it as it is. On true, page holds the video and window the form carried, which
// lets any later page be rendered for the same window.
bool CLicenceServer::ReadPostedForm(const CHttpRequest& request,
                                    std::map<std::string, std::string>& fields, CPageRequest& page,
                                    CHttpResponse& response) {
    const bool parsed =
        request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0 &&
        ParseFormText(request.m_body, fields);
    if (const CStatus read = parsed ? ReadPageRequest(fields, page) : Fail("表单无效。");
        !read.Ok()) {
        const std::string nonce = RandomToken(16);
        SendPage(response, 400, RenderErrorPage(read.m_detail, nonce), nonce);
        return false;
    }
    return true;
}

// One POST address serves three forms, told apart by their fields: free for the device page,
// purchase for the purchase page, otherwise a login. The token check stands before that choice, so
// it covers all three. Every path must call done once, or the client gets no answer.
void CLicenceServer::HandleLogin(const CHttpRequest& request, const CLoginDone& done) {
    std::map<std::string, std::string> fields;
    CPageRequest page;
    CHttpResponse response;
    if (!ReadPostedForm(request, fields, page, response)) {
        CountFailedLogin("bad_form");
        done(std::move(response));
        return;
    }
    const std::string token = Field(fields, "form_token");
    // Two separate conditions: the form and the cookie must agree, which ties the POST to the
    // browser that was given the form, and the token must carry this server's signature and still
    // be in its time, which a made-up matching pair would not.
    if (!SameToken(token, request.Cookie(PAGE_FORM_COOKIE)) ||
        !CheckFormToken(m_secrets.m_formTokenSecret, token, Now())) {
        SendForm(response, 403, page, PageMessage::FormExpired);
        CountFailedLogin("form_expired");
        done(std::move(response));
        return;
    }
    // The device's ticket names the viewer and was issued after a checked login, so no user name
    // or password is asked for here, as with the purchase below.
    if (fields.count("free") > 0) {
        done(FreeDevice(page, Field(fields, "free")));
        return;
    }
    if (fields.count("purchase") > 0) {
        // The login was checked when the ticket was made.
        done(Purchase(page, Field(fields, "purchase")));
        return;
    }
    const std::string user = Field(fields, "user");
    const std::string password = Field(fields, "password");
    // Answered before the throttle is asked, so an empty field uses up none of the viewer's
    // attempts.
    if (user.empty() || password.empty()) {
        SendForm(response, 200, page, PageMessage::MissingFields);
        CountFailedLogin("missing_fields");
        done(std::move(response));
        return;
    }
    CheckLogin(request, page, user, password, done);
}

// Applies the throttle, then runs Login now, later or not at all. A refused attempt is answered
// without touching the store or hashing the password, so it stays cheap.
void CLicenceServer::CheckLogin(const CHttpRequest& request, const CPageRequest& page,
                                const std::string& user, const std::string& password,
                                const CLoginDone& done) {
    // False for a name that breaks the naming rules or a password over 1024 bytes. Login is still
    // run for these, so that they get the same WrongPassword answer as any other failed login.
    const bool plausible = CheckUserName(user).Ok() && password.size() <= kPasswordMax;
    // A name that cannot exist is counted under one key, so odd names do not
    // each get a fresh allowance.
    const std::string throttleUser = plausible ? user : std::string("\x01invalid");
    // Counted before the check, so parallel guesses cannot pass the limits
    // together; the slot makes a user guessed at from everywhere wait.
    const CLoginTicket ticket =
        m_throttle.Admit(throttleUser, ClientKey(ClientAddress(request)), Now());
    // Captures by value because it may run after a delay, when the user, password and page of
    // HandleLogin no longer exist. Capturing them by reference would work for an immediate check
    // and break for a delayed one.
    auto finish = [this, ticket, plausible, user, password, page, done] {
        std::string code;
        CNextPage next;
        const PageMessage message = Login(ticket, plausible, user, password, page, code, next);
        done(LoginAnswer(page, message, code, next));
    };
    if (!ticket.m_admitted) {
        done(LoginAnswer(page, PageMessage::TooManyAttempts, {}));
    } else if (ticket.m_delaySeconds > 0) {
        // The wait holds no thread: the check runs as a task after it.
        m_http->After(std::chrono::seconds(ticket.m_delaySeconds), [this, finish, done] {
            try {
                finish();
            } catch (...) {
                done(InternalError());
            }
        });
    } else {
        finish();
    }
}

// Turns an outcome into a response. None with an offer or device list shows that page, None
// without either hands code to the player, and any other message is counted as failed and shown on
// a fresh login form. A caller must therefore pass on next whenever it holds a page.
CHttpResponse CLicenceServer::LoginAnswer(const CPageRequest& page, PageMessage message,
                                          const std::string& code, const CNextPage& next) {
    CHttpResponse response;
    if (message == PageMessage::None && (next.m_offer || next.m_devices)) {
        SendForm(response, 200, page, message, next.m_offer ? &*next.m_offer : nullptr,
                 next.m_devices ? &*next.m_devices : nullptr);
        return response;
    }
    if (message == PageMessage::None) {
        const std::string nonce = RandomToken(16);
        SendPage(response, 200, RenderHandOverPage(page, HandOverUrl(code, page.m_videoId), nonce),
                 nonce);
        return response;
    }
    CountFailedLogin(message == PageMessage::WrongPassword     ? "wrong_password"
                     : message == PageMessage::NotEntitled     ? "not_entitled"
                     : message == PageMessage::Expired         ? "expired"
                     : message == PageMessage::TooManyAttempts ? "too_many_attempts"
                     : message == PageMessage::Unavailable     ? "unavailable"
                                                               : "other");
    // A wrong password, a missing grant or an expired one is an ordinary page with status 200.
    // Only an overloaded or failing state is told by status: 429 for too many attempts, 503 when
    // the store or the random source fails.
    const int status = message == PageMessage::Unavailable       ? 503
                       : message == PageMessage::TooManyAttempts ? 429
                                                                 : 200;
    if (message == PageMessage::TooManyAttempts) {
        // The whole window is named, not the time left of it: with a window of 600 seconds the
        // header says 600, even if an attempt would be admitted sooner.
        response.SetHeader("Retry-After", std::to_string(m_options.m_limits.m_windowSeconds));
    }
    SendForm(response, status, page, message);
    return response;
}

// Checks name and password and settles the throttle's ticket exactly once: Abandoned when the
// store failed, Failed for wrong details, Succeeded otherwise. A return added here must settle it
// as well.
PageMessage CLicenceServer::Login(const CLoginTicket& ticket, bool plausible,
                                  const std::string& user, const std::string& password,
                                  const CPageRequest& page, std::string& code, CNextPage& next) {
    const std::int64_t now = Now();
    CUserRecord record;
    // An implausible name is given the NotFound status without asking the store, and from there
    // takes the same path as a name that is not registered.
    CStoreStatus status =
        plausible ? m_store.FindUser(user, record) : CStoreStatus{StoreCode::NotFound, {}};
    if (status.m_code == StoreCode::Unavailable || status.m_code == StoreCode::Failed) {
        // The viewer's details were not judged, so a store that is away must not count towards the
        // failures that hold a name back.
        m_throttle.Abandoned(ticket);
        Log("login: " + Describe(status));
        return PageMessage::Unavailable;
    }
    const bool known = status.Ok();
    // An unknown user costs the same scrypt work as a known one.
    const bool matches = VerifyPassword(password, known ? record.m_passwordHash : m_decoyHash);
    // known is tested besides the match, so an unknown name is refused whatever the comparison
    // with the decoy hash gave. Both cases return the same message, which keeps the page from
    // telling which names exist.
    if (!known || !matches) {
        m_throttle.Failed(ticket);
        return PageMessage::WrongPassword;
    }
    m_throttle.Succeeded(ticket, now);
    return LoggedIn(user, page, code, next);
}

// Decides what a viewer whose identity is settled gets for this video: a purchase offer, a device
// page, a code or a refusal. It checks no password itself, so it may be called only after a
// successful login or right after registering the user.
PageMessage CLicenceServer::LoggedIn(const std::string& user, const CPageRequest& page,
                                     std::string& code, CNextPage& next) {
    const std::string& videoId = page.m_videoId;
    const std::int64_t now = Now();
    CGrantRecord grant;
    CStoreStatus status = m_store.FindGrant(user, videoId, grant);
    // A grant without an expiry runs for ever. The end is exclusive: a grant with expiry 1000 is
    // valid at 999 and expired at 1000.
    bool expired = status.Ok() && grant.m_expiry && *grant.m_expiry <= now;
    if (status.m_code == StoreCode::NotFound || expired) {
        // A video of the catalogue with a price is offered for sale.
        if (const PageMessage offered = Offer(user, videoId, next.m_offer);
            offered != PageMessage::None || next.m_offer) {
            return offered;
        }
        if (m_hook->OnMissingEntitlement(user, videoId, expired, m_store) ==
            PaymentOutcome::Granted) {
            // The hook reports just that it granted something, so the grant is read again, and its
            // expiry checked anew, before it is used below. Otherwise grant would still hold the
            // old record, or nothing.
            status = m_store.FindGrant(user, videoId, grant);
            expired = status.Ok() && grant.m_expiry && *grant.m_expiry <= now;
        }
    }
    if (status.m_code == StoreCode::NotFound) {
        return PageMessage::NotEntitled;
    }
    if (!status.Ok()) {
        Log("login: " + Describe(status));
        return PageMessage::Unavailable;
    }
    if (expired) {
        return PageMessage::Expired;
    }
    // Done before a code is made, so a viewer without room for this device gets the device page
    // and no code is saved that the licence step would have to refuse.
    if (const PageMessage chosen = ChooseDevice(user, page, grant, next);
        chosen != PageMessage::None || next.m_devices) {
        return chosen;
    }
    return HandOverCode(user, videoId, now, code);
}

// Returns None with next.m_devices empty when the viewer may go on, and None with it filled when
// the device page must be shown, so callers have to check both. message is a notice to show above
// the list and may be null.
PageMessage CLicenceServer::ChooseDevice(const std::string& user, const CPageRequest& page,
                                         const CGrantRecord& grant, CNextPage& next,
                                         const char* message) {
    next.m_devices.reset();
    IShopStore* shop = m_store.Shop();
    // Without a fingerprint in the address, or with a store that has no shop part, there is
    // nothing to compare here, and the login goes on to the code.
    if (page.m_device.empty() || shop == nullptr) {
        return PageMessage::None;
    }
    int count = 0;
    bool known = false;
    CStoreStatus status = shop->GrantDevices(user, page.m_videoId, page.m_device, count, known);
    // A device already in the grant passes even when all places are taken. With a limit of 2: two
    // devices and this one among them passes, one device passes, two others do not.
    if (status.Ok() && (known || count < grant.m_deviceLimit)) {
        return PageMessage::None;
    }
    const std::int64_t now = Now();
    CDeviceChoice choice;
    choice.m_limit = grant.m_deviceLimit;
    choice.m_message = message ? message : "";
    std::vector<CDeviceRecord> devices;
    if (status.Ok()) {
        status = shop->FreesLeft(user, now, m_options.m_deviceFreesPer30Days, choice.m_freesLeft);
    }
    if (status.Ok()) {
        status = shop->ListDevices(user, devices);
    }
    if (!status.Ok()) {
        Log("devices: " + Describe(status));
        return PageMessage::Unavailable;
    }
    for (const CDeviceRecord& device : devices) {
        // The devices holding a place in this grant.
        if (std::find(device.m_videos.begin(), device.m_videos.end(), page.m_videoId) ==
            device.m_videos.end()) {
            continue;
        }
        CDeviceEntry entry;
        entry.m_shown = device.m_device.substr(0, 12);
        entry.m_lastUse = IsoTime(device.m_lastUse).substr(0, 10);
        // Bound to viewer, video and device, so the POST that frees it needs no login of its own
        // and cannot be altered to name another device.
        entry.m_ticket = IssueDeviceFreeTicket(m_secrets.m_formTokenSecret, user, page.m_videoId,
                                               device.m_device, now);
        if (entry.m_ticket.empty()) {
            // choice is still local at this point, so the caller sees no half-filled device list
            // beside the failure.
            return PageMessage::Unavailable;
        }
        choice.m_devices.push_back(std::move(entry));
    }
    next.m_devices = std::move(choice);
    return PageMessage::None;
}

// Frees the device named in the ticket, then goes on as a login would: back to the device page, or
// to the code. The viewer and device come from the signed ticket, not from plain form fields.
CHttpResponse CLicenceServer::FreeDevice(const CPageRequest& page, const std::string& ticketText) {
    const std::int64_t now = Now();
    CHttpResponse response;
    CDeviceFreeTicket ticket;
    IShopStore* shop = m_store.Shop();
    // The ticket's video must be the page's own, since the code made at the end is for the
    // ticket's video while the page sent with it is built from the address.
    if (!CheckDeviceFreeTicket(m_secrets.m_formTokenSecret, ticketText, now, ticket) ||
        ticket.m_videoId != page.m_videoId || shop == nullptr) {
        SendForm(response, 403, page, PageMessage::FormExpired);
        CountFailedLogin("form_expired");
        return response;
    }
    const CStoreStatus freed =
        shop->FreeDevice(ticket.m_user, ticket.m_device, now, m_options.m_deviceFreesPer30Days);
    const char* message = nullptr;
    // Being out of frees does not end the request: the message is passed to ChooseDevice and
    // appears above the list if the grant still has no room. NotFound is passed over as well, for
    // instance when the same button was pressed twice and the device is already gone.
    if (freed.m_code == StoreCode::LimitReached) {
        message = "30 天内的释放次数已用完。";
    } else if (!freed.Ok() && freed.m_code != StoreCode::NotFound) {
        Log("devices: " + Describe(freed));
        return LoginAnswer(page, PageMessage::Unavailable, {});
    } else if (freed.Ok()) {
        Log("devices: " + ticket.m_user + " freed the device " + ticket.m_device.substr(0, 16));
    }
    // The grant as it stands now: the device page again while there is
    // still no room, else the code.
    CGrantRecord grant;
    const CStoreStatus found = m_store.FindGrant(ticket.m_user, ticket.m_videoId, grant);
    if (found.m_code == StoreCode::NotFound) {
        return LoginAnswer(page, PageMessage::NotEntitled, {});
    }
    if (!found.Ok()) {
        return LoginAnswer(page, PageMessage::Unavailable, {});
    }
    CNextPage next;
    if (const PageMessage chosen = ChooseDevice(ticket.m_user, page, grant, next, message);
        chosen != PageMessage::None || next.m_devices) {
        return LoginAnswer(page, chosen, {}, next);
    }
    std::string code;
    const PageMessage handed = HandOverCode(ticket.m_user, ticket.m_videoId, now, code);
    return LoginAnswer(page, handed, code);
}

// Makes a one-time text for the player and saves its hash, not the code itself, so the store's
// contents do not reveal a code that can be used. The expiry is now plus the lifetime: with 1000
// and a lifetime of 300 it is 1300. code is filled only when None is returned.
PageMessage CLicenceServer::HandOverCode(const std::string& user, const std::string& videoId,
                                         std::int64_t now, std::string& code) {
    code = RandomToken(kTokenBytes);
    if (code.empty()) {
        return PageMessage::Unavailable;
    }
    const CCodeRecord saved{
        HashHandOverCode(code), user, videoId, now + m_options.m_codeLifetimeSeconds, {}};
    const CStoreStatus status = m_store.SaveCode(saved);
    if (!status.Ok()) {
        Log("login: " + Describe(status));
        // The code was not saved, so the player could do nothing with it; it is cleared so that no
        // caller hands it on.
        code.clear();
        return PageMessage::Unavailable;
    }
    // The 256th saved code since the last purge sets this off. The counter is reset before the
    // purge runs, so a failing purge is tried again after another 256 codes rather than at every
    // login. Its failure is logged and nothing more, as the viewer's code is already saved.
    if (++m_codesSincePurge >= kCodesPerPurge) {
        m_codesSincePurge = 0;
        if (const CStoreStatus purged = m_store.PurgeCodes(now - kCodeKeptSeconds); !purged.Ok()) {
            Log("purging expired codes: " + Describe(purged));
        }
    }
    return PageMessage::None;
}

// Fills offer when the video has a price. None with an empty offer means it is not for sale, which
// is no error; any other message is a failure. A caller must therefore test the offer as well as
// the return value.
PageMessage CLicenceServer::Offer(const std::string& user, const std::string& videoId,
                                  std::optional<CPurchaseOffer>& offer) {
    offer.reset();
    IShopStore* shop = m_store.Shop();
    if (shop == nullptr) {
        return PageMessage::None;
    }
    CVideoRecord video;
    CStoreStatus status = shop->FindVideo(videoId, video);
    // Tests whether a price is set, not its size: a price of 0 fen is still a price and leads to
    // an offer, while a video without one falls back to the payment hook.
    if (status.m_code == StoreCode::NotFound || (status.Ok() && !video.m_priceFen)) {
        return PageMessage::None;
    }
    CPurchaseOffer made;
    if (status.Ok()) {
        status = shop->Balance(user, made.m_balanceFen);
    }
    if (!status.Ok()) {
        Log("purchase: " + Describe(status));
        return PageMessage::Unavailable;
    }
    made.m_title = video.m_title;
    made.m_priceFen = *video.m_priceFen;
    made.m_days = video.m_days;
    // The price shown is signed into the ticket, so Purchase can tell the store which price the
    // viewer agreed to, and a price changed in between is noticed rather than charged.
    made.m_ticket =
        IssuePurchaseTicket(m_secrets.m_formTokenSecret, user, videoId, made.m_priceFen, Now());
    if (made.m_ticket.empty()) {
        return PageMessage::Unavailable;
    }
    offer = std::move(made);
    return PageMessage::None;
}

// Carries out what the ticket says: viewer, video and price are taken from it, so the form cannot
// name another price. A bought grant goes the same way as an existing one, through ChooseDevice
// and HandOverCode.
CHttpResponse CLicenceServer::Purchase(const CPageRequest& page, const std::string& ticketText) {
    const std::int64_t now = Now();
    CHttpResponse response;
    CPurchaseTicket ticket;
    if (!CheckPurchaseTicket(m_secrets.m_formTokenSecret, ticketText, now, ticket) ||
        ticket.m_videoId != page.m_videoId) {
        SendForm(response, 403, page, PageMessage::FormExpired);
        CountFailedLogin("form_expired");
        return response;
    }
    IShopStore* shop = m_store.Shop();
    if (shop == nullptr) {
        return LoginAnswer(page, PageMessage::NotEntitled, {});
    }
    CPurchaseResult result;
    // The key comes from the ticket, so pressing the button twice on one page gives the store the
    // same key both times. The "page:" prefix keeps these keys apart from the "notify:" keys of
    // payment notifications.
    const CStoreStatus status = shop->Purchase(ticket.m_user, ticket.m_videoId, ticket.m_priceFen,
                                               "page:" + ticket.m_key, "page", now, result);
    CNextPage next;
    switch (status.m_code) {
        case StoreCode::Ok: {
            // A purchase that was repeated, or of a video the viewer already holds, leads to the
            // code like a new one, but only a new one is logged as bought.
            if (!result.m_alreadyHeld && !result.m_repeated) {
                Log("purchase: " + ticket.m_user + " bought " + ticket.m_videoId + " for " +
                    FormatFen(result.m_priceFen) + " (ledger entry " +
                    std::to_string(result.m_entry.m_id) + ")");
            }
            if (const PageMessage chosen = ChooseDevice(ticket.m_user, page, result.m_grant, next);
                chosen != PageMessage::None || next.m_devices) {
                return LoginAnswer(page, chosen, {}, next);
            }
            std::string code;
            const PageMessage message = HandOverCode(ticket.m_user, ticket.m_videoId, now, code);
            return LoginAnswer(page, message, code);
        }
        case StoreCode::InsufficientFunds:
        case StoreCode::PriceChanged: {
            // The page again, as it stands now: the balance short by how
            // much, or the new price to confirm.
            const PageMessage message = Offer(ticket.m_user, ticket.m_videoId, next.m_offer);
            if (next.m_offer) {
                // Set only when the price is the reason, so a viewer whose balance is short is not
                // told of a new price.
                next.m_offer->m_priceChanged = status.m_code == StoreCode::PriceChanged;
            }
            return LoginAnswer(page, next.m_offer ? PageMessage::None : message, {}, next);
        }
        case StoreCode::NotForSale:
        case StoreCode::NotFound:
            return LoginAnswer(page, PageMessage::NotEntitled, {});
        default:
            Log("purchase: " + Describe(status));
            return LoginAnswer(page, PageMessage::Unavailable, {});
    }
}

// Checks the notification's signature over the raw body, enters the top-up in the ledger and
// answers in JSON. Nothing from the body is used before the check has passed. The route is taken
// only when a notification secret is configured.
void CLicenceServer::HandlePaymentNotify(const CHttpRequest& request, CHttpResponse& response) {
    const auto refuse = [&response](int status, const char* code, const std::string& detail) {
        response.m_status = status;
        response.SetHeader("Cache-Control", "no-store");
        response.SetContent(PaymentNotifyRefusalBody(code, detail), "application/json");
    };
    CPaymentNotification notification;
    const CNotifyStatus checked =
        CheckPaymentNotification(request.m_body, request.Header(PAYMENT_SIGNATURE_HEADER),
                                 m_secrets.m_paymentNotifySecret, Now(), notification);
    if (!checked.Ok()) {
        const NotifyVerdict verdict = checked.m_code;
        Log("payment notification refused (" + std::string(NotifyVerdictCode(verdict)) +
            "): " + checked.m_detail);
        // The verdict sets both status and code, and the log line above has the same code, so a
        // refusal the notifier reports can be found in the log.
        refuse(NotifyVerdictStatus(verdict), NotifyVerdictCode(verdict), checked.m_detail);
        return;
    }
    IShopStore* shop = m_store.Shop();
    if (shop == nullptr) {
        refuse(503, "unavailable", {});
        return;
    }
    // The transaction is entered once: its ID is the entry's key.
    CLedgerEntry entry;
    entry.m_time = Now();
    entry.m_user = notification.m_user;
    entry.m_kind = LEDGER_TOPUP;
    entry.m_amountFen = notification.m_amountFen;
    // The prefixed transaction ID serves as source and as key. The key is what makes a second
    // notification of the same transaction come back as AlreadyExists instead of adding the amount
    // again.
    entry.m_source = "notify:" + notification.m_transaction;
    entry.m_key = entry.m_source;
    // Enter writes into entry, and EntryOutcome takes entry by reference, so it reads the stored
    // values. Passing a copy instead could compare the notification with itself.
    const CNotifyOutcome outcome = EntryOutcome(shop->Enter(entry), entry, notification);
    if (!outcome.m_log.empty()) {
        Log(outcome.m_log);
    }
    if (outcome.m_code != nullptr) {
        refuse(outcome.m_status, outcome.m_code, outcome.m_detail);
        return;
    }
    response.m_status = 200;
    response.SetHeader("Cache-Control", "no-store");
    // For a repeat, entry is the one made before, so the balance given is the one after that first
    // credit, not the viewer's balance now.
    response.SetContent(PaymentNotifyCreditedBody(entry.m_balanceAfterFen), "application/json");
}

// Passes the raw body to the issuer, which decides status, body and log line; this only carries
// them over to HTTP. The metric gets an empty string for a licence issued and the refusal's code
// otherwise.
void CLicenceServer::HandleLicence(const CHttpRequest& request, CHttpResponse& response) {
    const CIssuerAnswer answer =
        m_issuer.Issue(request.m_body, request.Header("Accept-Language"), Now());
    Log(answer.m_log);
    if (m_options.m_metrics) {
        m_options.m_metrics->Licence(answer.m_refusal == LicenceRefusal::None
                                         ? std::string()
                                         : LicenceRefusalCode(answer.m_refusal));
    }
    response.m_status = answer.m_status;
    response.SetHeader("Cache-Control", "no-store");
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetContent(answer.m_body, "application/json; charset=utf-8");
}

// user is the name put back into the form. Empty leaves the field blank, which is what the first
// display and a name not fit to show use.
void CLicenceServer::SendRegisterForm(CHttpResponse& response, int status, const CPageRequest& page,
                                      RegisterMessage message, const std::string& user) {
    SendFormPage(response, status, [&](const std::string& token, const std::string& nonce) {
        return RenderRegisterPage(page, token, nonce, message, user);
    });
}

void CLicenceServer::HandleRegisterPage(const CHttpRequest& request, CHttpResponse& response) {
    CPageRequest page;
    if (const CStatus read = ReadPageQuery(request, page); !read.Ok()) {
        const std::string nonce = RandomToken(16);
        SendPage(response, 400, RenderErrorPage(read.m_detail, nonce), nonce);
        return;
    }
    SendRegisterForm(response, 200, page, RegisterMessage::None, {});
}

// The checks run from cheap to costly: form, token, fields, then the throttle, then hashing and
// the store in AddRegisteredUser. Unlike HandleLogin it answers before returning, as registrations
// are refused or admitted but not delayed.
void CLicenceServer::HandleRegister(const CHttpRequest& request, CHttpResponse& response) {
    std::map<std::string, std::string> fields;
    CPageRequest page;
    if (!ReadPostedForm(request, fields, page, response)) {
        return;
    }
    // The name typed goes back into the form when it is one a viewer may
    // have; the passwords never do.
    const std::string user = Field(fields, "user");
    const std::string shown = CheckUserName(user).Ok() ? user : std::string();
    const std::string token = Field(fields, "form_token");
    if (!SameToken(token, request.Cookie(PAGE_FORM_COOKIE)) ||
        !CheckFormToken(m_secrets.m_formTokenSecret, token, Now())) {
        SendRegisterForm(response, 403, page, RegisterMessage::FormExpired, shown);
        return;
    }
    // Not const, because AddRegisteredUser takes it by reference and overwrites it once it is
    // hashed.
    std::string password = Field(fields, "password");
    const RegisterMessage refused =
        CheckRegistrationFields(user, password, Field(fields, "password_again"));
    if (refused != RegisterMessage::None) {
        SendRegisterForm(response, 200, page, refused, shown);
        return;
    }
    // Only what reaches the hash and the store is counted: a form the
    // checks above send back costs the server nothing.
    const CLoginTicket ticket =
        m_registerThrottle.Admit("\x01register", ClientKey(ClientAddress(request)), Now());
    if (!ticket.m_admitted) {
        response.SetHeader("Retry-After", std::to_string(m_options.m_registration.m_windowSeconds));
        SendRegisterForm(response, 429, page, RegisterMessage::TooManyAttempts, user);
        return;
    }
    AddRegisteredUser(page, user, password, ticket, response);
}

// Hashes the password, adds the user and goes on as after a login. The ticket is given back
// through Abandoned when the server is at fault; a taken name and a success leave the attempt
// counted, so trying out names uses up the client's allowance.
void CLicenceServer::AddRegisteredUser(const CPageRequest& page, const std::string& user,
                                       std::string& password, const CLoginTicket& ticket,
                                       CHttpResponse& response) {
    // Hashed here, on the worker pool, with the server's own cost, as the
    // login checks it.
    CUserRecord record{user, {}};
    const bool hashed = HashPassword(password, record.m_passwordHash);
    std::fill(password.begin(), password.end(), '\0');
    if (!hashed) {
        m_registerThrottle.Abandoned(ticket);
        Log("register: the password could not be hashed (OpenSSL's scrypt failed)");
        SendRegisterForm(response, 503, page, RegisterMessage::Unavailable, user);
        return;
    }
    // There is no lookup beforehand: the store's own AlreadyExists is the test for a taken name.
    // Asking first would leave a gap in which two registrations could both find the name free.
    const CStoreStatus added = m_store.AddUser(record);
    if (added.m_code == StoreCode::AlreadyExists) {
        SendRegisterForm(response, 200, page, RegisterMessage::NameTaken, user);
        return;
    }
    if (!added.Ok()) {
        m_registerThrottle.Abandoned(ticket);
        Log("register: " + Describe(added));
        SendRegisterForm(response, 503, page, RegisterMessage::Unavailable, user);
        return;
    }
    Log("register: added the user " + user);
    std::string code;
    CNextPage next;
    // The user was made with this password a moment ago, so it is not asked for again. The answer
    // can be any page a login may lead to, such as the purchase page for a video on sale.
    const PageMessage message = LoggedIn(user, page, code, next);
    response = LoginAnswer(page, message, code, next);
}
