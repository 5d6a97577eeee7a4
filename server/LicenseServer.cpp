// The licence server's routes.

#include "server/LicenseServer.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>

#include "server/FormToken.h"
#include "server/PasswordHash.h"
#include "server/ServerText.h"

namespace {

constexpr char kPagePath[] = "/drm/drm.aspx";
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kPasswordMax = 1024;
// Every so many codes, those expired more than a day ago are deleted (a day
// of used codes stays for a look at what happened).
constexpr int kCodesPerPurge = 256;
constexpr std::int64_t kCodeKeptSeconds = 86400;

// Random bytes as URL-safe base64 without padding; empty when the random
// source fails.
std::string RandomToken(std::size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        return {};
    }
    std::string text = EncodeBase64(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
    OPENSSL_cleanse(raw.data(), raw.size());
    for (char& c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string HashHandOverCode(const std::string& code) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(code.data()), code.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0f]);
    }
    return text;
}

namespace {

// The value of a cookie in the request's Cookie headers; empty when absent.
std::string CookieValue(const httplib::Request& request, const std::string& name) {
    const std::size_t headers = request.get_header_value_count("Cookie");
    for (std::size_t h = 0; h < headers; ++h) {
        const std::string cookies = request.get_header_value("Cookie", h);
        std::size_t start = 0;
        while (start < cookies.size()) {
            std::size_t end = cookies.find(';', start);
            if (end == std::string::npos) {
                end = cookies.size();
            }
            std::string pair = cookies.substr(start, end - start);
            const std::size_t first = pair.find_first_not_of(' ');
            pair = first == std::string::npos ? std::string() : pair.substr(first);
            const std::size_t equals = pair.find('=');
            if (equals != std::string::npos && pair.compare(0, equals, name) == 0 &&
                equals == name.size()) {
                return pair.substr(equals + 1);
            }
            start = end + 1;
        }
    }
    return {};
}

bool SameToken(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Field(const std::map<std::string, std::string>& fields, const char* name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

}  // namespace

CLicenseServer::CLicenseServer(ILicenseStore& store, CServerSecrets secrets, IPaymentHook* hook,
                               CLicenseServerOptions options)
    : m_store(store),
      m_secrets(std::move(secrets)),
      m_issuer(store, m_secrets),
      m_hook(hook ? hook : &m_noPayment),
      m_options(std::move(options)),
      m_throttle(m_options.m_limits),
      m_server(std::make_unique<httplib::Server>()) {
    if (!HashPassword(RandomToken(kTokenBytes), m_decoyHash)) {
        m_decoyHash.clear();
    }
    // The serve command reads the form secret or the database's; a server
    // made without one asks its store.
    if (m_secrets.m_formTokenSecret.empty()) {
        if (const CStoreStatus kept = KeptFormTokenSecret(m_store, m_secrets.m_formTokenSecret);
            !kept.Ok()) {
            Log("the form secret kept with the database cannot be read, so this server's forms "
                "hold only here: " +
                kept.Describe());
            m_secrets.m_formTokenSecret = MakeFormTokenSecret();
        }
    }
    const int threads = m_options.m_threads > 0 ? m_options.m_threads : 1;
    m_server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // A licence request carries the file's Header Object (base64url of up
    // to kMaxRequestHeaderObject bytes); the page's forms are far smaller.
    m_server->set_payload_max_length(1024 * 1024);
    // An answer goes out as soon as it is written (its header and body are
    // two writes, which Nagle's algorithm would hold for the client's ACK).
    m_server->set_tcp_nodelay(true);
    m_server->set_read_timeout(10);
    m_server->set_write_timeout(10);
    m_server->Get(kPagePath, [this](const httplib::Request& request, httplib::Response& response) {
        HandlePage(request, response);
    });
    m_server->Post(kPagePath, [this](const httplib::Request& request, httplib::Response& response) {
        HandleLogin(request, response);
    });
    m_server->Post("/license",
                   [this](const httplib::Request& request, httplib::Response& response) {
                       HandleLicense(request, response);
                   });
    // One line per request: method, path without its query (which a form
    // may carry), status. Never a body.
    m_server->set_logger(
        [this](const httplib::Request& request, const httplib::Response& response) {
            Log(ClientAddress(request) + " " + request.method + " " + request.path + " " +
                std::to_string(response.status));
        });
    m_server->set_exception_handler(
        [this](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            Log("a request failed inside the server");
            SendPage(response, 500, RenderErrorPage("服务器内部错误。", "x"), "x");
        });
}

CLicenseServer::~CLicenseServer() {
    Stop();
}

bool CLicenseServer::Bind(std::string& error) {
    if (m_options.m_port == 0) {
        m_port = m_server->bind_to_any_port(m_options.m_host);
        if (m_port > 0) {
            return true;
        }
    } else if (m_server->bind_to_port(m_options.m_host, m_options.m_port)) {
        m_port = m_options.m_port;
        return true;
    }
    error = "cannot listen on " + m_options.m_host + ":" + std::to_string(m_options.m_port) +
            " (the address is taken, or not of this machine)";
    return false;
}

void CLicenseServer::Run() {
    m_server->listen_after_bind();
}

void CLicenseServer::Stop() {
    if (m_server) {
        m_server->stop();
    }
}

std::int64_t CLicenseServer::Now() const {
    if (m_options.m_clock) {
        return m_options.m_clock();
    }
    return static_cast<std::int64_t>(std::time(nullptr));
}

void CLicenseServer::Log(const std::string& line) const {
    if (m_options.m_log) {
        m_options.m_log(line);
    } else {
        std::fprintf(stderr, "%s %s\n", IsoTime(Now()).c_str(), line.c_str());
    }
}

std::string CLicenseServer::ClientAddress(const httplib::Request& request) const {
    if (!m_options.m_behindProxy) {
        return request.remote_addr;
    }
    std::vector<std::string> forwarded;
    const std::size_t lines = request.get_header_value_count("X-Forwarded-For");
    for (std::size_t i = 0; i < lines; ++i) {
        forwarded.push_back(request.get_header_value("X-Forwarded-For", i));
    }
    return ForwardedClient(request.remote_addr, forwarded, m_options.m_trustedProxies);
}

// The one place a login waits: for now on the request's own thread, and
// only so many at once, that waiting logins never take every thread. An
// event-driven core runs the check as a task after the delay instead.
bool CLicenseServer::WaitForSlot(std::int64_t seconds) {
    if (seconds <= 0) {
        return true;
    }
    const int most = std::max(1, m_options.m_threads / 4);
    if (++m_waitingLogins > most) {
        --m_waitingLogins;
        return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    --m_waitingLogins;
    return true;
}

void CLicenseServer::SendPage(httplib::Response& response, int status, const std::string& html,
                              const std::string& nonce) {
    response.status = status;
    response.set_header("Content-Security-Policy", PageSecurityPolicy(nonce));
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-store");
    response.set_content(html, "text/html; charset=utf-8");
}

void CLicenseServer::SendForm(httplib::Response& response, int status, const CPageRequest& page,
                              PageMessage message) {
    const std::string token = IssueFormToken(m_secrets.m_formTokenSecret, Now());
    const std::string nonce = RandomToken(16);
    if (token.empty() || nonce.empty()) {
        SendPage(response, 503, RenderErrorPage(PageMessageText(PageMessage::Unavailable), "x"),
                 "x");
        return;
    }
    // The token is new with every form and signed by the server
    // (FormToken.h); the POST must carry the same one in its body and in
    // this cookie, which another site cannot read and (SameSite=Strict)
    // never makes the browser send. Without a Path the
    // cookie belongs to the page's folder as the browser sees it, also
    // behind a proxy that serves the page under a prefix of its own.
    response.set_header("Set-Cookie", std::string(PAGE_FORM_COOKIE) + "=" + token +
                                          "; HttpOnly; SameSite=Strict; Max-Age=1800");
    SendPage(response, status, RenderLoginPage(page, token, nonce, message), nonce);
}

void CLicenseServer::HandlePage(const httplib::Request& request, httplib::Response& response) {
    std::map<std::string, std::string> fields;
    const std::size_t query = request.target.find('?');
    std::string error;
    CPageRequest page;
    const bool parsed = query == std::string::npos ||
                        ParseFormText(std::string_view(request.target).substr(query + 1), fields);
    // ReadPageRequest's error names the parameter that is wrong.
    if (!parsed) {
        error = "页面地址无效。";
    } else if (ReadPageRequest(fields, page, error)) {
        SendForm(response, 200, page, PageMessage::None);
        return;
    }
    const std::string nonce = RandomToken(16);
    SendPage(response, 400, RenderErrorPage(error, nonce), nonce);
}

void CLicenseServer::HandleLogin(const httplib::Request& request, httplib::Response& response) {
    std::map<std::string, std::string> fields;
    std::string error;
    CPageRequest page;
    const std::string contentType = request.get_header_value("Content-Type");
    if (contentType.rfind("application/x-www-form-urlencoded", 0) != 0 ||
        !ParseFormText(request.body, fields)) {
        error = "表单无效。";
    }
    if (!error.empty() || !ReadPageRequest(fields, page, error)) {
        const std::string nonce = RandomToken(16);
        SendPage(response, 400, RenderErrorPage(error, nonce), nonce);
        return;
    }
    const std::string token = Field(fields, "form_token");
    if (!SameToken(token, CookieValue(request, PAGE_FORM_COOKIE)) ||
        !CheckFormToken(m_secrets.m_formTokenSecret, token, Now())) {
        SendForm(response, 403, page, PageMessage::FormExpired);
        return;
    }
    const std::string user = Field(fields, "user");
    const std::string password = Field(fields, "password");
    if (user.empty() || password.empty()) {
        SendForm(response, 200, page, PageMessage::MissingFields);
        return;
    }
    std::string code;
    const PageMessage message = Login(user, password, page.m_videoId, ClientAddress(request), code);
    if (message == PageMessage::None) {
        const std::string nonce = RandomToken(16);
        SendPage(response, 200, RenderHandOverPage(page, HandOverUrl(code, page.m_videoId), nonce),
                 nonce);
        return;
    }
    const int status = message == PageMessage::Unavailable       ? 503
                       : message == PageMessage::TooManyAttempts ? 429
                                                                 : 200;
    if (message == PageMessage::TooManyAttempts) {
        response.set_header("Retry-After", std::to_string(m_options.m_limits.m_windowSeconds));
    }
    SendForm(response, status, page, message);
}

PageMessage CLicenseServer::Login(const std::string& user, const std::string& password,
                                  const std::string& videoId, const std::string& address,
                                  std::string& code) {
    const std::int64_t now = Now();
    std::string why;
    const bool plausible = CheckUserName(user, why) && password.size() <= kPasswordMax;
    // A name that cannot exist is counted under one key, so odd names do not
    // each get a fresh allowance.
    const std::string throttleUser = plausible ? user : std::string("\x01invalid");
    // Counted before the check, so parallel guesses cannot pass the limits
    // together; the slot makes a user guessed at from everywhere wait.
    const CLoginTicket ticket = m_throttle.Admit(throttleUser, ClientKey(address), now);
    if (!ticket.m_admitted) {
        return PageMessage::TooManyAttempts;
    }
    if (!WaitForSlot(ticket.m_delaySeconds)) {
        m_throttle.Abandoned(ticket);
        return PageMessage::TooManyAttempts;
    }
    CUserRecord record;
    CStoreStatus status =
        plausible ? m_store.FindUser(user, record) : CStoreStatus{StoreCode::NotFound, {}};
    if (status.m_code == StoreCode::Unavailable || status.m_code == StoreCode::Failed) {
        m_throttle.Abandoned(ticket);
        Log("login: " + status.Describe());
        return PageMessage::Unavailable;
    }
    const bool known = status.Ok();
    // An unknown user costs the same scrypt work as a known one.
    const bool matches = VerifyPassword(password, known ? record.m_passwordHash : m_decoyHash);
    if (!known || !matches) {
        m_throttle.Failed(ticket);
        return PageMessage::WrongPassword;
    }
    m_throttle.Succeeded(ticket, now);

    CGrantRecord grant;
    status = m_store.FindGrant(user, videoId, grant);
    bool expired = status.Ok() && grant.m_expiry && *grant.m_expiry <= now;
    if (status.m_code == StoreCode::NotFound || expired) {
        if (m_hook->OnMissingEntitlement(user, videoId, expired, m_store) ==
            PaymentOutcome::Granted) {
            status = m_store.FindGrant(user, videoId, grant);
            expired = status.Ok() && grant.m_expiry && *grant.m_expiry <= now;
        }
    }
    if (status.m_code == StoreCode::NotFound) {
        return PageMessage::NotEntitled;
    }
    if (!status.Ok()) {
        Log("login: " + status.Describe());
        return PageMessage::Unavailable;
    }
    if (expired) {
        return PageMessage::Expired;
    }

    code = RandomToken(kTokenBytes);
    if (code.empty()) {
        return PageMessage::Unavailable;
    }
    const CCodeRecord saved{
        HashHandOverCode(code), user, videoId, now + m_options.m_codeLifetimeSeconds, {}};
    status = m_store.SaveCode(saved);
    if (!status.Ok()) {
        Log("login: " + status.Describe());
        code.clear();
        return PageMessage::Unavailable;
    }
    if (++m_codesSincePurge >= kCodesPerPurge) {
        m_codesSincePurge = 0;
        if (const CStoreStatus purged = m_store.PurgeCodes(now - kCodeKeptSeconds); !purged.Ok()) {
            Log("purging expired codes: " + purged.Describe());
        }
    }
    return PageMessage::None;
}

void CLicenseServer::HandleLicense(const httplib::Request& request, httplib::Response& response) {
    const CLicenseAnswer answer =
        m_issuer.Issue(request.body, request.get_header_value("Accept-Language"), Now());
    Log(answer.m_log);
    response.status = answer.m_status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(answer.m_body, "application/json; charset=utf-8");
}
