// The web console's routes: its login and sessions, its form tickets, and
// the pages of 概览, 观众, 视频 and 账目.

#include "server/AdminConsole.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "licence/LicenceWire.h"
#include "platform/random/RandomBytes.h"
#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "server/AdminConsolePage.h"
#include "server/AdminStore.h"
#include "server/ClientAddress.h"
#include "server/FormToken.h"
#include "server/LicencePage.h"
#include "server/Money.h"
#include "server/PasswordHash.h"
#include "server/RegisterPage.h"
#include "server/ServerText.h"
#include "server/ShopStore.h"

namespace {

// Answers the console's HTTP requests: Handle sorts them by path and method into login, pages and
// forms, and gives the response to a callback. A session is found by the hash of the secret in its
// cookie; a posted form must also carry a ticket bound to that session. The page functions read
// the store and build HTML with its values escaped, while the form functions change the store and
// answer with the page read anew. Handle checks once that the store has its administrator and shop
// parts, and the later steps rely on that.
constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kTicketRandom = 16;
// A ticket before Base64 is 16 random bytes, 8 bytes of time and 32 bytes of HMAC-SHA256, 56 in
// all. IssueTicket and CheckTicket both take their offsets from kTicketRandom, so they agree on
// where the parts lie.
constexpr std::size_t kTicketSize = kTicketRandom + 8 + 32;
constexpr std::size_t kPasswordMax = 1024;
// Bytes, not characters: at three bytes a character in UTF-8, 66 Chinese characters fit. The
// refusals spell the number out, so a change here has to go into their texts too.
constexpr std::size_t kTextMax = 200;
// The messages of ReadVideoFields name this limit and the next one in figures and must change with
// them.
constexpr int kDaysMax = 36500;
constexpr int kDevicesMax = 1000;
constexpr int kViewersShown = 50;
constexpr int kAuditShown = 20;
constexpr std::int64_t kDay = 86400;
// Stands for the open end of a time range when no last day is given.
constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
// The same secret also makes the login form's tokens. The label in front of the data keeps a mac
// made for another purpose from passing as a ticket.
constexpr char kTicketLabel[] = "pravoly console ticket";

constexpr char kUnavailable[] = "数据库暂时不可用，请稍后再试。";
constexpr char kTicketRefused[] = "页面已过期或表单无效，未做任何更改。请重新打开页面后再提交。";

using CFields = std::map<std::string, std::string>;

// A missing field and an empty one give the same empty text, so the callers cannot tell them apart
// and treat both alike.
std::string Field(const CFields& fields, const char* name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

// The hash under which the store keeps a session: SHA-256 of its secret.
std::string SessionHash(const std::string& secret) {
    // The store sees this hash and not the secret, so a copy of the database holds no cookie that
    // would open a session. The result is 64 hexadecimal digits, or empty when OpenSSL fails,
    // which Login tests before it opens a session.
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(secret.data(), secret.size(), digest.data(), &size, EVP_sha256(), nullptr) !=
        1) {
        return {};
    }
    return HexText(digest);
}

// The mac of a ticket: the label, the session's hash, the random part and
// the time it was made.
bool TicketMac(const std::string& key, const std::string& sessionHash, const std::uint8_t* head,
               std::uint8_t* mac) {
    // sizeof counts the terminating zero byte, so the label goes in as 22 characters and a 0 that
    // parts it from the hash behind it. Issuing and checking both come through here and therefore
    // see the same bytes.
    std::vector<std::uint8_t> text(kTicketLabel, kTicketLabel + sizeof kTicketLabel);
    text.insert(text.end(), sessionHash.begin(), sessionHash.end());
    // The random part and the time lie side by side at the head of the ticket and go in as one
    // piece of 16 + 8 = 24 bytes. Moving the time of an old ticket forward would make its mac
    // wrong.
    text.insert(text.end(), head, head + kTicketRandom + 8);
    unsigned int size = 0;
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), text.data(), text.size(),
                mac, &size) != nullptr &&
           size == 32;
}

// The random part and the time are written first and the mac last, as it covers both. An empty
// text means that no ticket could be made; Page then answers 503.
std::string IssueTicket(const std::string& key, const std::string& sessionHash, std::int64_t now) {
    std::array<std::uint8_t, kTicketSize> ticket{};
    if (!RandomBytes(std::span(ticket).first(kTicketRandom))) {
        return {};
    }
    for (int i = 0; i < 8; ++i) {
        // The highest byte first: i = 0 shifts by 56, i = 7 by 0. CheckTicket puts the bytes
        // together in the same order.
        ticket[kTicketRandom + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(static_cast<std::uint64_t>(now) >> (56 - 8 * i));
    }
    if (!TicketMac(key, sessionHash, ticket.data(), ticket.data() + kTicketRandom + 8)) {
        return {};
    }
    return Base64UrlEncode(ticket);
}

// Whether text is a ticket of this session made less than
// CONSOLE_TICKET_SECONDS before now; its random part, in hexadecimal, in
// nonce.
bool CheckTicket(const std::string& key, const std::string& sessionHash, const std::string& text,
                 std::int64_t now, std::string& nonce) {
    std::vector<std::uint8_t> ticket;
    // The length is tested first, so that a huge text is not decoded: 56 bytes make 75 characters
    // of Base64, or 76 with padding, well below the bound of 112. The exact size after decoding
    // makes the fixed offsets below valid.
    if (text.size() > 2 * kTicketSize || !Base64UrlDecode(text, ticket) ||
        ticket.size() != kTicketSize) {
        return false;
    }
    std::array<std::uint8_t, 32> mac{};
    // The mac is checked before the time is believed. CRYPTO_memcmp takes the same time wherever
    // the bytes differ. A ticket of another session fails here, since that session's hash went
    // into its mac.
    if (!TicketMac(key, sessionHash, ticket.data(), mac.data()) ||
        CRYPTO_memcmp(mac.data(), ticket.data() + kTicketRandom + 8, mac.size()) != 0) {
        return false;
    }
    std::uint64_t issued = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        issued = (issued << 8) | ticket[kTicketRandom + i];
    }
    const auto made = static_cast<std::int64_t>(issued);
    // A ticket may lie up to 60 seconds in the future, which allows for a clock set back a little
    // since it was made. At the other end a ticket exactly CONSOLE_TICKET_SECONDS old is already
    // refused.
    if (made > now + 60 || now - made >= CONSOLE_TICKET_SECONDS) {
        return false;
    }
    // Set on success alone. TopUp builds the key of its ledger entry from this part, so it has to
    // differ from ticket to ticket.
    nonce = HexText(std::span<const std::uint8_t>(ticket.data(), kTicketRandom));
    return true;
}

// Two empty texts do not count as the same; otherwise a request with neither the form's field nor
// the cookie would pass. The sizes are compared first because CRYPTO_memcmp reads a.size() bytes
// of both.
bool SameText(const std::string& a, const std::string& b) {
    return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A free text (a title, a note): UTF-8 on one line, without control
// characters, at most kTextMax bytes.
bool PlainText(const std::string& text) {
    // The cast matters where char is signed: the bytes of a Chinese character are 0x80 and above,
    // would be negative there, and would count as below 0x20.
    return text.size() <= kTextMax && IsUtf8(text) &&
           std::none_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A whole number typed in a form, from low to high; empty is none.
bool ReadNumber(const std::string& text, int low, int high, std::optional<int>& value) {
    // The result and value say different things: true without a value is an empty field, true with
    // one is a number in range, and false is a text to refuse. The caller decides whether empty is
    // allowed.
    value.reset();
    if (text.empty()) {
        return true;
    }
    // Six digits at most, so std::stoi can neither overflow nor throw: 999999 is the largest
    // number that reaches it. Signs, spaces and points fail the digit test, while leading zeros
    // pass, so 007 reads as 7.
    if (text.size() > 6 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const int number = std::stoi(text);
    if (number < low || number > high) {
        return false;
    }
    value = number;
    return true;
}

// Amounts are whole fen in 64-bit integers, so that sums stay exact; the text in yuan is made
// where it is shown.
std::string Yuan(std::int64_t fen) {
    return "¥" + FormatFen(fen);
}

// Takes date and time out of IsoTime's text by position: YYYY-MM-DDThh:mm:ss becomes YYYY-MM-DD
// hh:mm:ss, and what follows the seconds is dropped.
std::string Time(std::int64_t seconds) {
    const std::string iso = IsoTime(seconds);
    return iso.substr(0, 10) + " " + iso.substr(11, 8);
}

// An unknown kind gets the word for "other" instead of an error, so a ledger that holds one can
// still be shown. The CSV writes the stored kind itself, not this text.
const char* KindText(const std::string& kind) {
    if (kind == LEDGER_TOPUP) {
        return "充值";
    }
    if (kind == LEDGER_PURCHASE) {
        return "购买";
    }
    if (kind == LEDGER_REFUND) {
        return "退款";
    }
    if (kind == LEDGER_CORRECTION) {
        return "更正";
    }
    return "其他";
}

// The escaping sits in the two cell makers, so callers pass plain text. Ready HTML, such as a
// form, has to go into a cell written by hand.
std::string Cell(const std::string& text) {
    return "<td>" + EscapeHtml(text) + "</td>";
}

std::string NumberCell(const std::string& text) {
    return "<td class=\"n\">" + EscapeHtml(text) + "</td>";
}

// The licences sold and takings of a set of ledger entries.
struct CTakings {
    // A refund does not lower this count; it has its own below. The money in m_fen, in contrast,
    // is what is left after refunds.
    std::int64_t m_licences = 0;
    std::int64_t m_refunds = 0;
    std::int64_t m_fen = 0;

    // A purchase lowers the viewer's balance, so its amount is negative in the ledger, and a
    // refund's is positive. Both are therefore subtracted: a purchase of -500 fen adds 500 to the
    // takings, and its refund of 500 takes them away. Other kinds move a balance without a sale
    // and are passed over.
    void Add(const CLedgerEntry& entry) {
        if (entry.m_kind == LEDGER_PURCHASE) {
            ++m_licences;
            m_fen -= entry.m_amountFen;
        } else if (entry.m_kind == LEDGER_REFUND) {
            ++m_refunds;
            m_fen -= entry.m_amountFen;
        }
    }
};

// The first second of the UTC day of seconds.
std::int64_t DayStart(std::int64_t seconds) {
    // In C++ the remainder of a negative number is not positive, so kDay is added and the
    // remainder taken again: -1 gives 86399, and its day starts at -86400 instead of 0. For 90000
    // the remainder is 3600 and the result 86400.
    return seconds - ((seconds % kDay) + kDay) % kDay;
}

}  // namespace

// Held by a shared_ptr because a delayed login goes on after Handle has returned: its task keeps
// the object alive through shared_from_this. The store is a plain reference and not owned, so it
// has to outlive this object and the logins still waiting.
class CAdminConsole::CImpl : public std::enable_shared_from_this<CAdminConsole::CImpl> {
public:
    CImpl(ILicenceDatabase& store, std::string formSecret, const CLoginLimits& limits,
          CConsoleHost host)
        : m_store(store),
          m_secret(std::move(formSecret)),
          m_throttle(limits),
          m_limits(limits),
          m_host(std::move(host)) {
        // The hash of a random password that is kept nowhere, for Login to verify against when the
        // name is unknown. It is made once here, since scrypt is costly by design.
        if (!HashPassword(RandomToken(kSecretBytes), m_decoyHash)) {
            m_decoyHash.clear();
        }
    }

    void Handle(const CHttpRequest& request, const std::function<void(CHttpResponse)>& done);

private:
    // What a request of a logged-in administrator carries along.
    struct CSession {
        // The name as the store knows it, not one sent by the browser.
        std::string m_admin;
        // The hash of the cookie's secret: the key of the session in the store and a part of its
        // tickets. The secret itself is not carried along.
        std::string m_hash;
        std::string m_nonce;  // the posted ticket's random part (a POST)
    };

    // Handle's steps: the session of a request for a page or a form (the
    // answer in its place when there is none), then the page or the form.
    std::optional<CHttpResponse> FindSession(const CHttpRequest& request, bool page,
                                             CSession& session);
    CHttpResponse ServePage(const CSession& session, const CHttpRequest& request);
    CHttpResponse ServeForm(CSession& session, const CHttpRequest& request);
    void HandleLogin(const CHttpRequest& request, const std::function<void(CHttpResponse)>& done);
    CHttpResponse Login(const CLoginTicket& ticket, bool plausible, const std::string& user,
                        const std::string& password, bool secure);
    CHttpResponse LoginForm(int status, const std::string& message);
    CHttpResponse ErrorPage(int status, const std::string& message);
    // A page of the session's frame: a fresh ticket and nonce.
    CHttpResponse Page(const CSession& session, int status, const std::string& section,
                       const std::string& title, const std::string& body,
                       const std::string& message = {}, bool refused = false);
    void SetSecurity(CHttpResponse& response, const std::string& nonce);
    [[nodiscard]] std::string Ticket(const CSession& session) const;

    CHttpResponse Overview(const CSession& session, const std::string& message = {},
                           bool refused = false);
    CHttpResponse Viewers(const CSession& session, const CFields& query,
                          const std::string& message = {}, bool refused = false, int status = 200);
    // The list of viewers whose names hold search, below body (the search
    // form), with the form to add one.
    CHttpResponse ViewerList(const CSession& session, const std::string& search, std::string body,
                             const std::string& message, bool refused, int status);
    CHttpResponse ViewerAction(const CSession& session, const CFields& form);
    // The page of the viewer name with message; ViewerAction's answer.
    CHttpResponse ViewerPage(const CSession& session, const std::string& name,
                             const std::string& message, bool refused = false, int status = 200);
    // ViewerAction's steps, one for each action of the forms of 观众.
    CHttpResponse AddViewer(const CSession& session, const std::string& name,
                            const std::string& password);
    CHttpResponse TopUp(const CSession& session, const std::string& name, const std::string& amount,
                        const std::string& note);
    CHttpResponse RefundPurchase(const CSession& session, const std::string& name,
                                 const std::string& videoId);
    CHttpResponse FreeViewerDevice(const CSession& session, const std::string& name,
                                   const std::string& device);
    CHttpResponse RevokeViewerGrant(const CSession& session, const std::string& name,
                                    const std::string& videoId);
    // The answer when the store failed at what: logged, and 503.
    CHttpResponse Unavailable(const std::string& what, const CStoreStatus& status);
    CHttpResponse Videos(const CSession& session, const std::string& message = {},
                         bool refused = false, int status = 200);
    CHttpResponse VideoAction(const CSession& session, const CFields& form);
    // VideoAction's step that deletes a video from the catalogue.
    CHttpResponse DeleteVideo(const CSession& session, const std::string& videoId);
    CHttpResponse Ledger(const CSession& session, const CFields& query, bool csv);
    CHttpResponse Logout(const CSession& session, bool secure);

    // Enters an audit entry of the session's administrator; a failure is
    // logged (what it records was done).
    void AuditChange(const CSession& session, const std::string& action, const std::string& target,
                     const std::string& detail);
    // Sessions, tickets and entries go by this one clock, which the host supplies.
    std::int64_t Now() const { return m_host.m_now(); }
    void Log(const std::string& line) const { m_host.m_log("admin: " + line); }
    // The session cookie's attributes.
    static std::string CookieAttributes(bool secure) {
        // HttpOnly keeps scripts from reading the cookie, and SameSite=Strict keeps the browser
        // from sending it with requests that start at another site. Login and Logout must use the
        // same Path, or the browser would keep the old cookie beside the emptied one.
        return std::string("; HttpOnly; SameSite=Strict; Path=") + CONSOLE_PREFIX +
               (secure ? "; Secure" : "");
    }

    ILicenceDatabase& m_store;
    // Makes both the login form's tokens and the session's tickets. With another secret the forms
    // still open in a browser become invalid, but not the sessions, which rest on the store.
    std::string m_secret;
    CLoginThrottle m_throttle;
    // A copy beside the one given to m_throttle, kept for the Retry-After header of a refused
    // login.
    CLoginLimits m_limits;
    CConsoleHost m_host;
    std::string m_decoyHash;
};

CAdminConsole::CAdminConsole(ILicenceDatabase& store, std::string formSecret,
                             const CLoginLimits& limits, CConsoleHost host)
    : m_impl(std::make_shared<CImpl>(store, std::move(formSecret), limits, std::move(host))) {}

// rfind at position 0 compares the beginning alone, without a search through the rest. The bare
// /admin is taken as well, so that Handle can redirect it.
bool CAdminConsole::Serves(const std::string& path) {
    return path == "/admin" || path.rfind(CONSOLE_PREFIX, 0) == 0;
}

void CAdminConsole::Handle(const CHttpRequest& request,
                           const std::function<void(CHttpResponse)>& done) {
    m_impl->Handle(request, done);
}

// The nonce must be the one that the page is rendered with, or the browser will not accept the
// inline parts that carry it. no-store keeps pages with balances and tickets out of caches, also
// after a logout.
void CAdminConsole::CImpl::SetSecurity(CHttpResponse& response, const std::string& nonce) {
    response.SetHeader("Content-Security-Policy", ConsoleSecurityPolicy(nonce));
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.SetHeader("X-Frame-Options", "DENY");
    response.SetHeader("Referrer-Policy", "no-referrer");
    response.SetHeader("Cache-Control", "no-store");
}

// Needs no session and no ticket, so it can also answer when Page or LoginForm cannot get random
// bytes for their own.
CHttpResponse CAdminConsole::CImpl::ErrorPage(int status, const std::string& message) {
    CHttpResponse response;
    const std::string nonce = RandomToken(16);
    response.m_status = status;
    SetSecurity(response, nonce);
    response.SetContent(RenderConsoleError(message, nonce), "text/html; charset=utf-8");
    return response;
}

CHttpResponse CAdminConsole::CImpl::LoginForm(int status, const std::string& message) {
    // One token goes to two places, the form's hidden field and the cookie, and HandleLogin
    // compares them. A login form shown later replaces the cookie, so it is the latest form that
    // matches.
    const std::string token = IssueFormToken(m_secret, Now());
    const std::string nonce = RandomToken(16);
    if (token.empty() || nonce.empty()) {
        return ErrorPage(503, kUnavailable);
    }
    CHttpResponse response;
    response.m_status = status;
    SetSecurity(response, nonce);
    // The login form's token, in the form and in this cookie (FormToken.h):
    // another site can post neither.
    response.SetHeader("Set-Cookie",
                       std::string(CONSOLE_FORM_COOKIE) + "=" + token +
                           "; HttpOnly; SameSite=Strict; Path=" + CONSOLE_PREFIX +
                           "; Max-Age=" + std::to_string(FORM_TOKEN_LIFETIME_SECONDS));
    response.SetContent(RenderConsoleLogin(token, nonce, message), "text/html; charset=utf-8");
    return response;
}

std::string CAdminConsole::CImpl::Ticket(const CSession& session) const {
    return IssueTicket(m_secret, session.m_hash, Now());
}

// The body goes in as HTML, so its values must be escaped already. The frame gets a ticket of its
// own beside the one that a caller may have put into the forms of the body; both are valid for the
// session.
CHttpResponse CAdminConsole::CImpl::Page(const CSession& session, int status,
                                         const std::string& section, const std::string& title,
                                         const std::string& body, const std::string& message,
                                         bool refused) {
    CConsoleFrame frame;
    frame.m_admin = session.m_admin;
    frame.m_ticket = Ticket(session);
    frame.m_nonce = RandomToken(16);
    frame.m_section = section;
    frame.m_message = message;
    frame.m_refused = refused;
    if (frame.m_ticket.empty() || frame.m_nonce.empty()) {
        return ErrorPage(503, kUnavailable);
    }
    CHttpResponse response;
    response.m_status = status;
    SetSecurity(response, frame.m_nonce);
    response.SetContent(RenderConsolePage(frame, title, body), "text/html; charset=utf-8");
    return response;
}

// Called after the change is done, so a failed entry cannot undo it; the log line then tells who
// did what to which target. Of the session it needs m_admin alone.
void CAdminConsole::CImpl::AuditChange(const CSession& session, const std::string& action,
                                       const std::string& target, const std::string& detail) {
    IAdminStore* admins = m_store.Admin();
    CAuditEntry entry;
    entry.m_time = Now();
    entry.m_admin = session.m_admin;
    entry.m_action = action;
    entry.m_target = target;
    entry.m_detail = detail;
    if (const CStoreStatus status = admins->Audit(entry); !status.Ok()) {
        Log("the audit entry of " + action + " by " + session.m_admin + " on " + target +
            " could not be entered: " + Describe(status));
    }
}

// The order of the tests matters: the addresses that need no session come first, then unknown
// paths are refused, and the session is looked up last, so a wrong address costs no search in the
// store. done is called within this call, or later for a delayed login.
void CAdminConsole::CImpl::Handle(const CHttpRequest& request,
                                  const std::function<void(CHttpResponse)>& done) {
    IAdminStore* admins = m_store.Admin();
    IShopStore* shop = m_store.Shop();
    // Tested here for the whole request. The steps below call Admin() and Shop() again and use the
    // result without a test.
    if (admins == nullptr || shop == nullptr) {
        done(ErrorPage(503, kUnavailable));
        return;
    }
    const std::string& path = request.m_path;
    const bool get = request.m_method == "GET" || request.m_method == "HEAD";
    const bool post = request.m_method == "POST";
    // The bare folder, and the forms' addresses opened as pages (a
    // bookmark, the address bar after a post), lead to the console.
    if (get && (path == "/admin" || path == CONSOLE_LOGIN_PATH || path == CONSOLE_LOGOUT_PATH)) {
        CHttpResponse response;
        // Permanent for the bare folder, whose place does not change. The forms' addresses get
        // 303, as they redirect a GET but still take a POST, and a browser should not remember
        // that as a move.
        response.m_status = path == "/admin" ? 301 : 303;
        response.SetHeader("Location", CONSOLE_PREFIX);
        done(std::move(response));
        return;
    }
    // The paths of viewers and videos stand in both lists: GET shows them, POST changes them. A
    // path added here also needs its branch in ServePage or ServeForm, whose last line takes
    // whatever is left over.
    static constexpr const char* kPages[] = {CONSOLE_PREFIX, CONSOLE_VIEWERS_PATH,
                                             CONSOLE_VIDEOS_PATH, CONSOLE_LEDGER_PATH,
                                             CONSOLE_CSV_PATH};
    static constexpr const char* kForms[] = {CONSOLE_LOGOUT_PATH, CONSOLE_VIEWERS_PATH,
                                             CONSOLE_VIDEOS_PATH};
    const bool page =
        get && std::find(std::begin(kPages), std::end(kPages), path) != std::end(kPages);
    const bool form =
        post && std::find(std::begin(kForms), std::end(kForms), path) != std::end(kForms);
    if (post && path == CONSOLE_LOGIN_PATH) {
        HandleLogin(request, done);
        return;
    }
    // A method such as PUT leaves both flags false and gets the 404 too, as does a POST to an
    // address that is a page alone.
    if (!page && !form) {
        done(ErrorPage(404, "没有这个页面。"));
        return;
    }
    CSession session;
    if (std::optional<CHttpResponse> refused = FindSession(request, page, session)) {
        done(std::move(*refused));
        return;
    }
    done(page ? ServePage(session, request) : ServeForm(session, request));
}

std::optional<CHttpResponse> CAdminConsole::CImpl::FindSession(const CHttpRequest& request,
                                                               bool page, CSession& session) {
    const std::string secret = request.Cookie(CONSOLE_SESSION_COOKIE);
    CStoreStatus status{StoreCode::NotFound, {}};
    // A missing or oversized cookie does not reach the store: status stays NotFound, as set above,
    // and leads to the login form like an unknown session.
    if (!secret.empty() && secret.size() <= 128) {
        session.m_hash = SessionHash(secret);
        const std::int64_t now = Now();
        // Hands over the earliest last use that still counts, now less CONSOLE_IDLE_SECONDS, and
        // gets the administrator's name back.
        status = m_store.Admin()->UseSession(session.m_hash, now, now - CONSOLE_IDLE_SECONDS,
                                             session.m_admin);
    }
    // A database that cannot be read is not a missing session. A login form here would ask for a
    // password in vain, so the answer is 503.
    if (status.m_code == StoreCode::Unavailable || status.m_code == StoreCode::Failed) {
        Log("session: " + Describe(status));
        return ErrorPage(503, kUnavailable);
    }
    if (!status.Ok()) {
        // A page gets the login form with 200 and no message, as on a first visit. A posted form
        // gets 403 and a message, because what it asked for was not done.
        return page ? LoginForm(200, {}) : LoginForm(403, "登录已过期，请重新登录。");
    }
    return std::nullopt;
}

CHttpResponse CAdminConsole::CImpl::ServePage(const CSession& session,
                                              const CHttpRequest& request) {
    const std::string& path = request.m_path;
    CFields fields;
    // The query is cut from the full target and parsed apart from the path. Without a question
    // mark fields stays empty, and the pages show their unfiltered state.
    const std::size_t query = request.m_target.find('?');
    if (query != std::string::npos &&
        !ParseFormText(std::string_view(request.m_target).substr(query + 1), fields)) {
        return ErrorPage(400, "页面地址无效。");
    }
    if (path == CONSOLE_PREFIX) {
        return Overview(session);
    }
    if (path == CONSOLE_VIEWERS_PATH) {
        return Viewers(session, fields);
    }
    if (path == CONSOLE_VIDEOS_PATH) {
        return Videos(session);
    }
    // The CSV is the ledger under another address, with the same filter. This line can take both
    // paths because Handle lets in no page that kPages does not list.
    return Ledger(session, fields, path == CONSOLE_CSV_PATH);
}

CHttpResponse CAdminConsole::CImpl::ServeForm(CSession& session, const CHttpRequest& request) {
    const std::string& path = request.m_path;
    CFields fields;
    // A prefix test, since a charset may follow the type. The ticket is itself a field of the
    // body, so the body has to be parsed before CheckTicket can run.
    const bool formBody =
        request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0 &&
        ParseFormText(request.m_body, fields);
    // Nothing is carried out before this test has passed, a logout included. CheckTicket also
    // fills session.m_nonce, which TopUp needs. The refusal is a page of the session, and what was
    // typed is dropped.
    if (!formBody ||
        !CheckTicket(m_secret, session.m_hash, Field(fields, "ticket"), Now(), session.m_nonce)) {
        Log("a form of " + session.m_admin + " to " + path + " without a valid ticket refused");
        return Page(session, 403, {}, "表单无效", {}, kTicketRefused, true);
    }
    if (path == CONSOLE_LOGOUT_PATH) {
        return Logout(session, m_host.m_secure(request));
    }
    if (path == CONSOLE_VIEWERS_PATH) {
        return ViewerAction(session, fields);
    }
    return VideoAction(session, fields);
}

void CAdminConsole::CImpl::HandleLogin(const CHttpRequest& request,
                                       const std::function<void(CHttpResponse)>& done) {
    CFields fields;
    // The steps go from cheap to costly: the form, its token, the empty fields, the throttle, and
    // the password's hash last. A post without a valid token ends before the throttle, so it does
    // not count against a user's attempts.
    if (request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0 ||
        !ParseFormText(request.m_body, fields)) {
        done(LoginForm(400, "表单无效。"));
        return;
    }
    const std::string token = Field(fields, "form_token");
    // The field has to equal the cookie, which ties the post to a form that this browser was
    // given, and the token itself has to pass its own check against the secret and the time.
    if (!SameText(token, request.Cookie(CONSOLE_FORM_COOKIE)) ||
        !CheckFormToken(m_secret, token, Now())) {
        done(LoginForm(403, "页面已过期，请重新登录。"));
        return;
    }
    const std::string user = Field(fields, "user");
    const std::string password = Field(fields, "password");
    // Answered before the throttle is asked: an empty field is a slip, not an attempt.
    if (user.empty() || password.empty()) {
        done(LoginForm(200, "请输入用户名和密码。"));
        return;
    }
    // A malformed name or an overlong password is not refused here but carried along as
    // implausible, so that its answer is that of a wrong password.
    const bool plausible = CheckUserName(user).Ok() && password.size() <= kPasswordMax;
    // Implausible logins share one key in the throttle, so a flood of made-up names does not give
    // it a key for each of them.
    const std::string throttleUser = plausible ? user : std::string("\x01invalid");
    // The ticket stands for this one attempt and says whether it is admitted and after what delay.
    // Login gives it back to the throttle with the outcome.
    const CLoginTicket ticket =
        m_throttle.Admit(throttleUser, ClientKey(m_host.m_clientAddress(request)), Now());
    if (!ticket.m_admitted) {
        CHttpResponse response = LoginForm(429, "登录尝试次数过多，请稍后再试。");
        // Names the whole window, not the time that is left of it.
        response.SetHeader("Retry-After", std::to_string(m_limits.m_windowSeconds));
        done(std::move(response));
        return;
    }
    // Read from the request now and captured by value, like the other values that finish needs:
    // request is a reference and may be gone when a delayed check runs.
    const bool secure = m_host.m_secure(request);
    auto finish = [self = shared_from_this(), ticket, plausible, user, password, secure, done] {
        done(self->Login(ticket, plausible, user, password, secure));
    };
    if (ticket.m_delaySeconds > 0) {
        // The wait holds no thread: the check runs as a task after it.
        m_host.m_after(std::chrono::seconds(ticket.m_delaySeconds),
                       [self = shared_from_this(), finish, done] {
                           // The task runs after Handle has returned, with no caller of it to
                           // answer for an exception. Without this the browser would wait for a
                           // response that does not come.
                           try {
                               finish();
                           } catch (...) {
                               self->Log("a login failed inside the server");
                               done(self->ErrorPage(500, "服务器内部错误。"));
                           }
                       });
    } else {
        // Without a delay the check runs within the call, and an exception goes to the caller of
        // Handle.
        finish();
    }
}

// The ways out report the attempt to the throttle once: Failed for a wrong name or password,
// Abandoned when the store or the random source let it down, Succeeded at the end. A new return
// needs its report too, or the throttle does not learn how the attempt ended.
CHttpResponse CAdminConsole::CImpl::Login(const CLoginTicket& ticket, bool plausible,
                                          const std::string& user, const std::string& password,
                                          bool secure) {
    IAdminStore* admins = m_store.Admin();
    CAdminRecord admin;
    // An implausible login gets the status of an unknown name without a search in the store, and
    // then goes through the same steps.
    CStoreStatus status =
        plausible ? admins->FindAdmin(user, admin) : CStoreStatus{StoreCode::NotFound, {}};
    if (status.m_code == StoreCode::Unavailable || status.m_code == StoreCode::Failed) {
        m_throttle.Abandoned(ticket);
        Log("login: " + Describe(status));
        return LoginForm(503, kUnavailable);
    }
    const bool known = status.Ok();
    // An unknown name costs the same scrypt work as a known one.
    const bool matches = VerifyPassword(password, known ? admin.m_passwordHash : m_decoyHash);
    // One message for both cases, so that the answer does not tell whether the name exists. known
    // is tested beside matches because a match with the decoy hash must not open a session.
    if (!known || !matches) {
        m_throttle.Failed(ticket);
        return LoginForm(200, "用户名或密码错误。");
    }
    const std::int64_t now = Now();
    // The store receives the hash of this secret, and the secret itself goes out in the cookie. If
    // either comes out empty, the status is made a failure below, so that no session is opened
    // under an empty key.
    const std::string secret = RandomToken(kSecretBytes);
    CSession session;
    session.m_admin = admin.m_name;
    session.m_hash = secret.empty() ? std::string() : SessionHash(secret);
    status = session.m_hash.empty() ? CStoreStatus{StoreCode::Failed, "no random bytes"}
                                    : admins->OpenSession(session.m_hash, admin.m_name, now,
                                                          now - CONSOLE_IDLE_SECONDS);
    if (!status.Ok()) {
        m_throttle.Abandoned(ticket);
        Log("login: " + Describe(status));
        return LoginForm(503, kUnavailable);
    }
    m_throttle.Succeeded(ticket, now);
    AuditChange(session, "login", admin.m_name, {});
    CHttpResponse response;
    // 303 has the browser fetch the console with GET, so a reload does not post the password
    // again. The cookie carries no Max-Age and ends with the browser session; the idle limit
    // applies besides.
    response.m_status = 303;
    response.SetHeader("Location", CONSOLE_PREFIX);
    response.SetHeader("Cache-Control", "no-store");
    response.SetHeader("Set-Cookie", std::string(CONSOLE_SESSION_COOKIE) + "=" + secret +
                                         CookieAttributes(secure));
    return response;
}

CHttpResponse CAdminConsole::CImpl::Logout(const CSession& session, bool secure) {
    // The session is closed in the store before the cookie is cleared, so that a kept copy of the
    // cookie opens nothing. When this fails the cookie stays, and the logout can be tried again.
    if (const CStoreStatus status = m_store.Admin()->CloseSession(session.m_hash); !status.Ok()) {
        Log("logout: " + Describe(status));
        return ErrorPage(503, kUnavailable);
    }
    AuditChange(session, "logout", session.m_admin, {});
    CHttpResponse response;
    response.m_status = 303;
    response.SetHeader("Location", CONSOLE_PREFIX);
    response.SetHeader("Cache-Control", "no-store");
    response.SetHeader("Set-Cookie", std::string(CONSOLE_SESSION_COOKIE) + "=" +
                                         CookieAttributes(secure) + "; Max-Age=0");
    return response;
}

namespace {

// The figures of 概览: the takings of today, this week and this month, of
// each of the last 30 days, and of each video in them.
struct COverviewFigures {
    CTakings m_day;
    CTakings m_week;
    CTakings m_month;
    std::vector<CDayFigures> m_days;
    std::map<std::string, CTakings> m_perVideo;
};

// Sums entries into the figures of the days from today, weekStart,
// monthStart and the 30 days from plotStart.
COverviewFigures SumOverview(const std::vector<CLedgerEntry>& entries, std::int64_t today,
                             std::int64_t weekStart, std::int64_t monthStart,
                             std::int64_t plotStart) {
    COverviewFigures sums;
    // The slots are made in advance, so a day without a sale appears as zero instead of being left
    // out. Index 0 is plotStart and index 29 is today.
    sums.m_days.resize(30);
    for (std::size_t i = 0; i < sums.m_days.size(); ++i) {
        sums.m_days[i].m_day = plotStart + static_cast<std::int64_t>(i) * kDay;
    }
    for (const CLedgerEntry& entry : entries) {
        // Independent tests, not branches of one: an entry of today counts for the day, the week
        // and the month. Early in a month the week may begin before the month does, so neither
        // range can be taken to hold the other.
        if (entry.m_time >= today) {
            sums.m_day.Add(entry);
        }
        if (entry.m_time >= weekStart) {
            sums.m_week.Add(entry);
        }
        if (entry.m_time >= monthStart) {
            sums.m_month.Add(entry);
        }
        if (entry.m_time >= plotStart) {
            CTakings figures;
            figures.Add(entry);
            // The index is the number of whole days since plotStart: 3 days and 5 hours give 3. It
            // stays below 30 because Overview reads no entry after the end of today; a later one
            // would reach past the vector.
            CDayFigures& plotted =
                sums.m_days[static_cast<std::size_t>((entry.m_time - plotStart) / kDay)];
            plotted.m_licences += figures.m_licences;
            plotted.m_takingsFen += figures.m_fen;
            if (entry.m_videoId) {
                sums.m_perVideo[*entry.m_videoId].Add(entry);
            }
        }
    }
    return sums;
}

// The table of the ten videos that sold the most licences (then took the
// most), with their titles in videos.
std::string TopVideosTable(const std::map<std::string, CTakings>& perVideo,
                           const std::vector<CVideoRecord>& videos) {
    std::string table =
        "<table id=\"top\"><tr><th>视频</th><th>标题</th>"
        "<th class=\"n\">授权</th><th class=\"n\">收入</th></tr>";
    // The ledger may name videos that are no longer in the catalogue; for them titles[videoId]
    // below gives an empty title.
    std::map<std::string, std::string> titles;
    for (const CVideoRecord& video : videos) {
        titles[video.m_videoId] = video.m_title;
    }
    std::vector<std::pair<std::string, CTakings>> ranked(perVideo.begin(), perVideo.end());
    // Licences decide, then takings. Where both are equal, the stable sort keeps the map's order
    // by video ID, so the table does not change between reloads.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second.m_licences != b.second.m_licences
                   ? a.second.m_licences > b.second.m_licences
                   : a.second.m_fen > b.second.m_fen;
    });
    // The min keeps resize from lengthening the list: 3 videos stay 3 rows instead of being filled
    // up to 10 with empty ones.
    ranked.resize(std::min<std::size_t>(ranked.size(), 10));
    for (const auto& [videoId, figures] : ranked) {
        table += "<tr>" + Cell(videoId) + Cell(titles[videoId]) +
                 NumberCell(std::to_string(figures.m_licences)) + NumberCell(Yuan(figures.m_fen)) +
                 "</tr>";
    }
    if (ranked.empty()) {
        table += "<tr><td colspan=\"4\">近30天没有售出授权。</td></tr>";
    }
    return table + "</table>";
}

// The section of the latest audit entries.
std::string AuditSection(const std::vector<CAuditEntry>& audit) {
    std::string section =
        "<h2>最近的操作</h2><table id=\"audit\"><tr><th>时间</th><th>管理员</th>"
        "<th>操作</th><th>对象</th><th>内容</th></tr>";
    for (const CAuditEntry& entry : audit) {
        section += "<tr>" + Cell(Time(entry.m_time)) + Cell(entry.m_admin) + Cell(entry.m_action) +
                   Cell(entry.m_target) + Cell(entry.m_detail) + "</tr>";
    }
    return section + "</table>";
}

}  // namespace

// Reads the ledger once, from the earliest day that a figure needs, and has SumOverview spread the
// entries, instead of asking the store for each figure.
CHttpResponse CAdminConsole::CImpl::Overview(const CSession& session, const std::string& message,
                                             bool refused) {
    IShopStore& shop = *m_store.Shop();
    const std::int64_t now = Now();
    const std::int64_t today = DayStart(now);
    const std::int64_t dayNumber = today / kDay;
    // 1970-01-01 was a Thursday: three days after a Monday.
    const std::int64_t weekStart = today - ((dayNumber + 3) % 7) * kDay;
    std::int64_t monthStart = today;
    // The first eight characters of the day's text are the year and the month with their dashes,
    // YYYY-MM-, and 01 makes the first day of them. If that cannot be read, the month's figure
    // covers today alone.
    if (!ParseDay(DayText(now).substr(0, 8) + "01", monthStart)) {
        monthStart = today;
    }
    // The 29 days before today and today itself make 30.
    const std::int64_t plotStart = today - 29 * kDay;
    // The month can start before the plot: on the 31st its first day lies 30 days back, but
    // plotStart 29. Reading from the earliest of the three leaves no figure short.
    const std::int64_t from = std::min({plotStart, weekStart, monthStart});
    std::vector<CLedgerEntry> entries;
    std::vector<CVideoRecord> videos;
    // The empty name asks for the entries of all viewers. today + kDay is the first second after
    // today, the bound on which the day index in SumOverview rests.
    CStoreStatus status = shop.ListLedger({}, from, today + kDay, entries);
    if (status.Ok()) {
        status = shop.ListVideos(videos);
    }
    if (!status.Ok()) {
        Log("overview: " + Describe(status));
        return ErrorPage(503, kUnavailable);
    }
    const COverviewFigures sums = SumOverview(entries, today, weekStart, monthStart, plotStart);
    std::string body = "<section class=\"figures\">";
    for (const auto& [name, figures] :
         {std::pair<const char*, const CTakings*>{"今天", &sums.m_day},
          {"本周", &sums.m_week},
          {"本月", &sums.m_month}}) {
        body += std::string("<div class=\"figure\">") + name + "<b>" +
                std::to_string(figures->m_licences) + " 个授权</b>收入 " + Yuan(figures->m_fen) +
                "</div>";
    }
    body += "</section><h2>近30天</h2>" + RenderDayPlot(sums.m_days) +
            "<h2>近30天最畅销的视频</h2>" + TopVideosTable(sums.m_perVideo, videos);
    std::vector<CAuditEntry> audit;
    // The audit list is an extra: when it is empty or cannot be read, its section is left out and
    // the figures are still shown.
    if (m_store.Admin()->ListAudit(0, kForever, kAuditShown, audit).Ok() && !audit.empty()) {
        body += AuditSection(audit);
    }
    return Page(session, 200, CONSOLE_PREFIX, "概览", body, message, refused);
}

namespace {

// The start of a form of the viewer name's page that posts action what
// (the button and the closing tag follow it).
std::string ViewerForm(const std::string& ticket, const std::string& name, const char* what) {
    // ticket is ready HTML from TicketField and what is a fixed word of the callers, so both go in
    // as they are; name is data and is escaped.
    return "<form class=\"inline\" method=\"post\" action=\"" + std::string(CONSOLE_VIEWERS_PATH) +
           "\">" + ticket + "<input type=\"hidden\" name=\"action\" value=\"" + what +
           "\"><input type=\"hidden\" name=\"name\" value=\"" + EscapeHtml(name) + "\">";
}

// The viewer name's grants, each with its forms to revoke and to refund.
std::string GrantsTable(const std::vector<CGrantRecord>& grants, const std::string& ticket,
                        const std::string& name, std::int64_t now) {
    std::string table =
        "<h2>授权</h2><table id=\"grants\"><tr><th>视频</th><th>到期</th>"
        "<th class=\"n\">设备上限</th><th></th></tr>";
    for (const CGrantRecord& grant : grants) {
        // An expiry equal to now already counts as expired. An expired grant stays in the table
        // with its forms.
        const bool expired = grant.m_expiry && *grant.m_expiry <= now;
        table +=
            "<tr>" + Cell(grant.m_videoId) +
            Cell(grant.m_expiry ? Time(*grant.m_expiry) + (expired ? "（已过期）" : "") : "永久") +
            NumberCell(std::to_string(grant.m_deviceLimit)) + "<td>" +
            ViewerForm(ticket, name, "revoke") + "<input type=\"hidden\" name=\"video\" value=\"" +
            EscapeHtml(grant.m_videoId) + "\"><button type=\"submit\">撤销授权</button></form> " +
            ViewerForm(ticket, name, "refund") + "<input type=\"hidden\" name=\"video\" value=\"" +
            EscapeHtml(grant.m_videoId) +
            "\"><button type=\"submit\">退款</button></form></td></tr>";
    }
    if (grants.empty()) {
        table += "<tr><td colspan=\"4\">没有授权。</td></tr>";
    }
    return table + "</table>";
}

// The viewer name's devices, each with its form to free it.
std::string DevicesTable(const std::vector<CDeviceRecord>& devices, const std::string& ticket,
                         const std::string& name) {
    std::string table =
        "<h2>设备</h2><table id=\"devices\"><tr><th>设备</th><th>首次使用</th>"
        "<th>最近使用</th><th>视频</th><th></th></tr>";
    for (const CDeviceRecord& device : devices) {
        std::string videosText;
        for (const std::string& videoId : device.m_videos) {
            videosText += (videosText.empty() ? "" : "，") + videoId;
        }
        // The table shows the first 16 characters of the identifier, but the hidden field carries
        // it whole, because that is what FreeViewerDevice hands to the store.
        table += "<tr>" + Cell(device.m_device.substr(0, 16)) + Cell(Time(device.m_firstSeen)) +
                 Cell(Time(device.m_lastUse)) + Cell(videosText) + "<td>" +
                 ViewerForm(ticket, name, "free") +
                 "<input type=\"hidden\" name=\"device\" value=\"" + EscapeHtml(device.m_device) +
                 "\"><button type=\"submit\">释放</button></form></td></tr>";
    }
    if (devices.empty()) {
        table += "<tr><td colspan=\"5\">没有设备。</td></tr>";
    }
    return table + "</table>";
}

// A viewer's ledger entries, the latest first.
std::string ViewerEntriesTable(const std::vector<CLedgerEntry>& entries) {
    std::string table =
        "<h2>账目</h2><table id=\"entries\"><tr><th>编号</th><th>时间</th><th>类型</th>"
        "<th>视频</th><th class=\"n\">金额</th><th class=\"n\">余额</th><th>来源</th>"
        "<th>备注</th></tr>";
    // The store lists the oldest entry first, so the entries are walked from the back.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        table += "<tr>" + NumberCell(std::to_string(entry->m_id)) + Cell(Time(entry->m_time)) +
                 Cell(KindText(entry->m_kind)) + Cell(entry->m_videoId.value_or("")) +
                 NumberCell(Yuan(entry->m_amountFen)) + NumberCell(Yuan(entry->m_balanceAfterFen)) +
                 Cell(entry->m_source) + Cell(entry->m_note) + "</tr>";
    }
    return table + "</table>";
}

}  // namespace

// Shows the list when no name is given and one viewer's page otherwise. The answers to posted
// forms come through here too, so they show the state read after the change, with a fresh ticket.
CHttpResponse CAdminConsole::CImpl::Viewers(const CSession& session, const CFields& query,
                                            const std::string& message, bool refused, int status) {
    IShopStore& shop = *m_store.Shop();
    const std::string part = Field(query, "q");
    const std::string name = Field(query, "name");
    std::string body =
        "<form method=\"get\" action=\"" + std::string(CONSOLE_VIEWERS_PATH) +
        "\"><label for=\"q\">按用户名查找</label> <input id=\"q\" name=\"q\" value=\"" +
        EscapeHtml(part) + "\"> <button type=\"submit\">查找</button></form>";
    if (name.empty()) {
        return ViewerList(session, part, std::move(body), message, refused, status);
    }

    CUserRecord user;
    CStoreStatus read = m_store.FindUser(name, user);
    // The search form built above stays on the page, so that another name can be tried at once.
    // The message and status passed in give way to the 404.
    if (read.m_code == StoreCode::NotFound) {
        return Page(session, 404, CONSOLE_VIEWERS_PATH, "观众", body, "没有这个观众。", true);
    }
    std::int64_t balance = 0;
    std::vector<CGrantRecord> grants;
    std::vector<CDeviceRecord> devices;
    std::vector<CLedgerEntry> entries;
    // From here each read runs only if the ones before it succeeded, so read ends as the first
    // failure and one test after the last is enough.
    if (read.Ok()) {
        read = shop.Balance(name, balance);
    }
    if (read.Ok()) {
        read = m_store.Admin()->ListViewerGrants(name, grants);
    }
    if (read.Ok()) {
        read = shop.ListDevices(name, devices);
    }
    if (read.Ok()) {
        read = shop.ListLedger(name, 0, kForever, entries);
    }
    if (!read.Ok()) {
        Log("viewer: " + Describe(read));
        return ErrorPage(503, kUnavailable);
    }
    // One ticket serves the forms of this page. A double click on the top-up sends it twice and
    // counts once, while the page that answers has a new ticket, so a second top-up can be made
    // from there.
    const std::string ticket = TicketField(Ticket(session));
    const std::int64_t now = Now();
    body += "<h2>" + EscapeHtml(name) + "</h2><p>余额 <b id=\"balance\">" + Yuan(balance) +
            "</b></p>" + ViewerForm(ticket, name, "topup") +
            "<label>充值金额（元） <input class=\"short\" name=\"amount\" required></label> "
            "<label>备注 <input name=\"note\" maxlength=\"200\"></label> "
            "<button type=\"submit\" id=\"topup\">充值</button></form>";
    body += GrantsTable(grants, ticket, name, now);
    body += DevicesTable(devices, ticket, name);
    body += ViewerEntriesTable(entries);
    return Page(session, status, CONSOLE_VIEWERS_PATH, "观众", body, message, refused);
}

CHttpResponse CAdminConsole::CImpl::ViewerList(const CSession& session, const std::string& search,
                                               std::string body, const std::string& message,
                                               bool refused, int status) {
    std::vector<std::string> names;
    // Asks for one name more than is shown: 51 names mean that the list is cut and the note below
    // is due, 50 or fewer that it is whole.
    const CStoreStatus found = m_store.Admin()->FindViewers(search, kViewersShown + 1, names);
    if (!found.Ok()) {
        Log("viewers: " + Describe(found));
        return ErrorPage(503, kUnavailable);
    }
    body += "<table id=\"viewers\"><tr><th>用户名</th></tr>";
    for (std::size_t i = 0; i < names.size() && i < kViewersShown; ++i) {
        // PercentEncode makes the name fit for a query and EscapeHtml then for the attribute; the
        // visible name needs the second alone.
        body += "<tr><td><a href=\"" + std::string(CONSOLE_VIEWERS_PATH) +
                "?name=" + EscapeHtml(PercentEncode(names[i])) + "\">" + EscapeHtml(names[i]) +
                "</a></td></tr>";
    }
    if (names.empty()) {
        body += "<tr><td>没有找到观众。</td></tr>";
    }
    body += "</table>";
    if (names.size() > kViewersShown) {
        body += "<p>只显示前 " + std::to_string(kViewersShown) + " 个，请缩小查找范围。</p>";
    }
    body += "<h2>添加观众</h2><form method=\"post\" action=\"" + std::string(CONSOLE_VIEWERS_PATH) +
            "\" id=\"add-viewer\">" + TicketField(Ticket(session)) +
            "<input type=\"hidden\" name=\"action\" value=\"add\">"
            "<label>用户名 <input name=\"name\" required></label> "
            "<label>密码 <input name=\"password\" type=\"password\" "
            "autocomplete=\"new-password\" required></label> "
            "<button type=\"submit\">添加</button></form>";
    return Page(session, status, CONSOLE_VIEWERS_PATH, "观众", body, message, refused);
}

// Sorts by the forms' hidden action field. ServeForm has checked session and ticket by now, but
// the other fields arrive as typed, and their check is left to each step.
CHttpResponse CAdminConsole::CImpl::ViewerAction(const CSession& session, const CFields& form) {
    const std::string action = Field(form, "action");
    const std::string name = Field(form, "name");
    if (action == "add") {
        return AddViewer(session, name, Field(form, "password"));
    }
    if (action == "topup") {
        return TopUp(session, name, Field(form, "amount"), Field(form, "note"));
    }
    if (action == "refund") {
        return RefundPurchase(session, name, Field(form, "video"));
    }
    if (action == "free") {
        return FreeViewerDevice(session, name, Field(form, "device"));
    }
    if (action == "revoke") {
        return RevokeViewerGrant(session, name, Field(form, "video"));
    }
    return ViewerPage(session, name, "表单无效。", true, 400);
}

CHttpResponse CAdminConsole::CImpl::ViewerPage(const CSession& session, const std::string& name,
                                               const std::string& message, bool refused,
                                               int status) {
    // Goes through Viewers with a query that holds just the name, so that an answer and the page
    // opened by its link are built by the same code. An empty name leads to the list.
    return Viewers(session, CFields{{"name", name}}, message, refused, status);
}

CHttpResponse CAdminConsole::CImpl::Unavailable(const std::string& what,
                                                const CStoreStatus& status) {
    Log(what + ": " + Describe(status));
    return ErrorPage(503, kUnavailable);
}

CHttpResponse CAdminConsole::CImpl::AddViewer(const CSession& session, const std::string& name,
                                              const std::string& password) {
    // A refused viewer is not shown: the page is the list with its form.
    auto refuse = [&](const std::string& message, int status = 200) {
        return Viewers(session, CFields{}, message, true, status);
    };
    // The rules of the registration page apply here too. They expect the password typed twice;
    // this form asks for it once, so the same text stands in for both.
    if (const RegisterMessage check = CheckRegistrationFields(name, password, password);
        check != RegisterMessage::None) {
        return refuse(RegisterMessageText(check));
    }
    CUserRecord user{name, {}};
    if (!HashPassword(password, user.m_passwordHash)) {
        return refuse("密码无法加密保存，未添加观众。", 500);
    }
    // There is no lookup beforehand: AddUser itself reports a taken name, so no gap opens between
    // a check and the insertion.
    const CStoreStatus status = m_store.AddUser(user);
    if (status.m_code == StoreCode::AlreadyExists) {
        return refuse("用户名已被使用。");
    }
    if (!status.Ok()) {
        return Unavailable("add", status);
    }
    AuditChange(session, "viewer.add", name, {});
    return ViewerPage(session, name, "已添加观众 " + name + "。");
}

CHttpResponse CAdminConsole::CImpl::TopUp(const CSession& session, const std::string& name,
                                          const std::string& amount, const std::string& note) {
    const std::int64_t now = Now();
    std::int64_t fen = 0;
    // ParseYuan turns the text into fen, so 10.50 becomes 1050. Zero and negative amounts are
    // refused, as a top-up may raise a balance but not lower it.
    if (!ParseYuan(amount, fen) || fen <= 0) {
        return ViewerPage(session, name, "充值金额无效：请填写大于 0 的金额，如 10 或 10.50。",
                          true);
    }
    // Checked although the form has a maxlength of 200: the browser counts characters and this
    // counts bytes, and a request need not come from the form at all.
    if (!PlainText(note)) {
        return ViewerPage(session, name, "备注最多 200 字节，且不能含换行等控制字符。", true);
    }
    CLedgerEntry entry;
    entry.m_time = now;
    entry.m_user = name;
    entry.m_kind = LEDGER_TOPUP;
    entry.m_amountFen = fen;
    // The ledger entry itself names the administrator; no AuditChange follows for a top-up.
    entry.m_source = "admin:" + session.m_admin;
    entry.m_note = note;
    // The form's ticket is entered once: the same form posted again is
    // the same top-up.
    entry.m_key = "console:" + session.m_nonce;
    const CStoreStatus status = m_store.Shop()->Enter(entry);
    // The key holds the ticket's nonce alone, so a form sent again with another amount lands here
    // too. m_id is then the number of the entry made the first time.
    if (status.m_code == StoreCode::AlreadyExists) {
        return ViewerPage(
            session, name,
            "这张充值表单已经记账（第 " + std::to_string(entry.m_id) + " 条），未重复充值。", true);
    }
    if (status.m_code == StoreCode::NotFound) {
        return ViewerPage(session, name, "没有这个观众。", true, 404);
    }
    // For a top-up this code stands for the upper limit: the new balance would exceed it, and
    // nothing was entered.
    if (status.m_code == StoreCode::InsufficientFunds) {
        return ViewerPage(session, name, "充值后余额将超过上限，未充值。", true);
    }
    if (!status.Ok()) {
        return Unavailable("topup", status);
    }
    return ViewerPage(
        session, name,
        "已为 " + name + " 充值 " + Yuan(fen) + "，余额 " + Yuan(entry.m_balanceAfterFen) + "。");
}

CHttpResponse CAdminConsole::CImpl::RefundPurchase(const CSession& session, const std::string& name,
                                                   const std::string& videoId) {
    CLedgerEntry entry;
    // One call of the store makes the ledger entry and ends the grant, as the success message
    // tells, so no separate revocation follows here. The entry comes back filled, with the amount
    // that was paid back.
    const CStoreStatus status =
        m_store.Shop()->Refund(name, videoId, "admin:" + session.m_admin, "", Now(), entry);
    if (status.m_code == StoreCode::NotFound) {
        return ViewerPage(session, name, "该观众没有购买过这个视频，无法退款。", true);
    }
    // The latest purchase of this video was refunded before, so a form posted twice does not pay
    // back twice.
    if (status.m_code == StoreCode::Used) {
        return ViewerPage(session, name, "该观众最近一次购买这个视频已经退款。", true);
    }
    if (!status.Ok()) {
        return Unavailable("refund", status);
    }
    return ViewerPage(session, name,
                      "已退款 " + Yuan(entry.m_amountFen) + "，并撤销 " + videoId + " 的授权。");
}

CHttpResponse CAdminConsole::CImpl::FreeViewerDevice(const CSession& session,
                                                     const std::string& name,
                                                     const std::string& device) {
    const CStoreStatus status = m_store.Shop()->FreeDevice(name, device, Now(), -1);
    if (status.m_code == StoreCode::NotFound) {
        return ViewerPage(session, name, "该观众没有这个设备。", true);
    }
    if (!status.Ok()) {
        return Unavailable("free", status);
    }
    // The audit entry gets the whole identifier, while the message shows its first 16 characters
    // like the table.
    AuditChange(session, "device.free", name, device);
    return ViewerPage(session, name, "已释放设备 " + device.substr(0, 16) + "。");
}

CHttpResponse CAdminConsole::CImpl::RevokeViewerGrant(const CSession& session,
                                                      const std::string& name,
                                                      const std::string& videoId) {
    // No ledger entry is made here, so the viewer gets no money back; RefundPurchase is the step
    // for that.
    const CStoreStatus status = m_store.RevokeGrant(name, videoId);
    if (status.m_code == StoreCode::NotFound) {
        return ViewerPage(session, name, "该观众没有这个视频的授权。", true);
    }
    if (!status.Ok()) {
        return Unavailable("revoke", status);
    }
    AuditChange(session, "grant.revoke", name, videoId);
    return ViewerPage(session, name, "已撤销 " + videoId + " 的授权。");
}

namespace {

// The row of the i-th video of the catalogue: its fields bound to a form
// to save them, its figures, and a form to delete it.
std::string VideoRow(const CVideoRecord& video, std::size_t i, const CTakings& figures,
                     const std::string& ticket) {
    // The position in the list makes the id unique within the page, whatever characters the video
    // ID holds. It is not used for the answer: the hidden video field says which video is meant.
    const std::string formId = "video-" + std::to_string(i);
    // HTML allows no form around the cells of a row, so the form sits whole in the first cell and
    // the inputs of the other cells name it in their form attribute. An input without bound would
    // not be sent.
    const std::string bound = " form=\"" + formId + "\"";
    return "<tr><td>" + EscapeHtml(video.m_videoId) + "<form id=\"" + formId +
           "\" method=\"post\" action=\"" + CONSOLE_VIDEOS_PATH + "\">" + ticket +
           "<input type=\"hidden\" name=\"action\" value=\"save\">"
           "<input type=\"hidden\" name=\"video\" value=\"" +
           EscapeHtml(video.m_videoId) +
           "\"></form></td>"
           "<td><input name=\"title\" aria-label=\"标题\" value=\"" +
           EscapeHtml(video.m_title) + "\"" + bound +
           "></td><td><input class=\"short\" name=\"price\" aria-label=\"价格\" "
           "value=\"" +
           (video.m_priceFen ? FormatFen(*video.m_priceFen) : std::string()) +
           "\" placeholder=\"不出售\"" + bound +
           "></td><td><input class=\"short\" name=\"days\" aria-label=\"观看天数\" value=\"" +
           (video.m_days ? std::to_string(*video.m_days) : std::string()) +
           "\" placeholder=\"永久\"" + bound +
           "></td><td><input class=\"short\" name=\"devices\" aria-label=\"设备上限\" "
           "value=\"" +
           std::to_string(video.m_deviceLimit) + "\"" + bound + "></td>" +
           NumberCell(std::to_string(figures.m_licences)) +
           NumberCell(std::to_string(figures.m_refunds)) + NumberCell(Yuan(figures.m_fen)) +
           "<td><button type=\"submit\"" + bound +
           ">保存</button> <form class=\"inline\" method=\"post\" action=\"" + CONSOLE_VIDEOS_PATH +
           "\">" + ticket +
           "<input type=\"hidden\" name=\"action\" value=\"delete\">"
           "<input type=\"hidden\" name=\"video\" value=\"" +
           EscapeHtml(video.m_videoId) +
           "\"><button type=\"submit\">删除</button></form></td></tr>";
}

// The form that adds a video to the catalogue, and its note.
std::string AddVideoForm(const std::string& ticket) {
    // The field new sets this form apart from a row's: with it VideoAction refuses an ID that the
    // catalogue already has. The device limit is filled in beforehand because the server accepts
    // no empty one.
    return "<h2>添加视频</h2><form method=\"post\" id=\"add-video\" action=\"" +
           std::string(CONSOLE_VIDEOS_PATH) + "\">" + ticket +
           "<input type=\"hidden\" name=\"action\" value=\"save\">"
           "<input type=\"hidden\" name=\"new\" value=\"1\">"
           "<label>视频 ID <input name=\"video\" required></label> "
           "<label>标题 <input name=\"title\"></label> "
           "<label>价格（元） <input class=\"short\" name=\"price\" "
           "placeholder=\"不出售\"></label> "
           "<label>观看天数 <input class=\"short\" name=\"days\" placeholder=\"永久\"></label> "
           "<label>设备上限 <input class=\"short\" name=\"devices\" value=\"3\"></label> "
           "<button type=\"submit\">添加</button></form>"
           "<p>价格留空：不出售；观看天数留空：永久。</p>";
}

// Reads the fields of a video's form (all but its ID) into video; the
// refusal that says what is wrong, or empty.
std::string ReadVideoFields(const CFields& form, CVideoRecord& video) {
    // Stops at the first wrong field and gives its message. video may be partly filled by then, so
    // the caller must not store it unless the text is empty.
    video.m_title = Field(form, "title");
    if (!PlainText(video.m_title)) {
        return "标题最多 200 字节，且不能含换行等控制字符。";
    }
    // An empty price leaves m_priceFen without a value, which stands for a video that is not for
    // sale.
    if (const std::string price = Field(form, "price"); !price.empty()) {
        std::int64_t fen = 0;
        if (!ParseYuan(price, fen)) {
            return "价格无效：请填写如 10 或 10.50 的金额，或留空表示不出售。";
        }
        video.m_priceFen = fen;
    }
    std::optional<int> days;
    std::optional<int> devices;
    if (!ReadNumber(Field(form, "days"), 1, kDaysMax, days)) {
        return "观看天数须为 1 到 36500 的整数，或留空表示永久。";
    }
    // ReadNumber accepts an empty field, but a video has no unlimited device count, so a missing
    // value is refused as well. The days above may stay empty.
    if (!ReadNumber(Field(form, "devices"), 1, kDevicesMax, devices) || !devices) {
        return "设备上限须为 1 到 1000 的整数。";
    }
    video.m_days = days;
    video.m_deviceLimit = *devices;
    return {};
}

}  // namespace

CHttpResponse CAdminConsole::CImpl::Videos(const CSession& session, const std::string& message,
                                           bool refused, int status) {
    IShopStore& shop = *m_store.Shop();
    std::vector<CVideoRecord> videos;
    std::vector<CVideoTakings> takings;
    CStoreStatus read = shop.ListVideos(videos);
    if (read.Ok()) {
        // Summed by the database: the ledger may be long.
        read = m_store.Admin()->ListVideoTakings(takings);
    }
    if (!read.Ok()) {
        Log("videos: " + Describe(read));
        return ErrorPage(503, kUnavailable);
    }
    std::map<std::string, CTakings> perVideo;
    for (const CVideoTakings& video : takings) {
        perVideo[video.m_videoId] = {video.m_licences, video.m_refunds, video.m_fen};
    }
    // Saving does not use the ticket's nonce, unlike a top-up: the same form posted twice stores
    // the same values again.
    const std::string ticket = TicketField(Ticket(session));
    std::string body =
        "<table id=\"videos\"><tr><th>视频</th><th>标题</th><th>价格（元）</th>"
        "<th>观看天数</th><th>设备上限</th><th class=\"n\">授权</th>"
        "<th class=\"n\">退款</th><th class=\"n\">收入</th><th></th></tr>";
    for (std::size_t i = 0; i < videos.size(); ++i) {
        // perVideo gives zeros for a video without sales. Takings of videos that left the
        // catalogue are in the map but get no row.
        body += VideoRow(videos[i], i, perVideo[videos[i].m_videoId], ticket);
    }
    if (videos.empty()) {
        body += "<tr><td colspan=\"9\">目录中还没有视频。</td></tr>";
    }
    body += "</table>" + AddVideoForm(ticket);
    return Page(session, status, CONSOLE_VIDEOS_PATH, "视频", body, message, refused);
}

CHttpResponse CAdminConsole::CImpl::VideoAction(const CSession& session, const CFields& form) {
    IShopStore& shop = *m_store.Shop();
    const std::string action = Field(form, "action");
    const std::string videoId = Field(form, "video");
    auto refuse = [&](const std::string& message, int status = 200) {
        return Videos(session, message, true, status);
    };
    // Tested before the action is looked at, so saving and deleting both go on with a well-formed
    // ID.
    if (!CheckVideoId(videoId).Ok()) {
        return refuse("视频 ID 无效：须为 1 到 256 字节，不含控制字符。");
    }
    if (action == "delete") {
        return DeleteVideo(session, videoId);
    }
    if (action != "save") {
        return refuse("表单无效。", 400);
    }
    // Starts from an empty record, so a price or a number of days left empty in the form is stored
    // as none and not kept from before.
    CVideoRecord video;
    video.m_videoId = videoId;
    if (const std::string refusal = ReadVideoFields(form, video); !refusal.empty()) {
        return refuse(refusal);
    }
    // The form of a new video never replaces one of the catalogue.
    if (Field(form, "new") == "1") {
        CVideoRecord existing;
        const CStoreStatus found = shop.FindVideo(videoId, existing);
        if (found.Ok()) {
            return refuse("目录中已有这个视频，请在上面的表格中修改。");
        }
        // A lookup that failed for another reason must not count as "not there", or the save could
        // replace a video after all.
        if (found.m_code != StoreCode::NotFound) {
            return Unavailable("video save", found);
        }
    }
    if (const CStoreStatus status = shop.PutVideo(video); !status.Ok()) {
        return Unavailable("video save", status);
    }
    // Records the values as saved, not what changed: title=A price=none days=30 devices=3 for a
    // video that is not for sale.
    AuditChange(
        session, "video.put", videoId,
        "title=" + video.m_title +
            " price=" + (video.m_priceFen ? FormatFen(*video.m_priceFen) : std::string("none")) +
            " days=" + (video.m_days ? std::to_string(*video.m_days) : std::string("forever")) +
            " devices=" + std::to_string(video.m_deviceLimit));
    return Videos(session, "已保存 " + videoId + "。");
}

CHttpResponse CAdminConsole::CImpl::DeleteVideo(const CSession& session,
                                                const std::string& videoId) {
    const CStoreStatus status = m_store.Shop()->DeleteVideo(videoId);
    // Met when the page is older than the deletion, for example in a second tab.
    if (status.m_code == StoreCode::NotFound) {
        return Videos(session, "目录中没有这个视频。", true);
    }
    if (!status.Ok()) {
        return Unavailable("video delete", status);
    }
    AuditChange(session, "video.delete", videoId, {});
    return Videos(session, "已从目录中删除 " + videoId + "。已有的授权和账目不变。");
}

namespace {

// The ledger's filter of the days fromText to toText (YYYY-MM-DD, each
// empty for none) as the first second shown in from and the first one
// after in to; the refusal that says which day is wrong, or empty.
std::string ReadLedgerDays(const std::string& fromText, const std::string& toText,
                           std::int64_t& from, std::int64_t& to) {
    std::string refusal;
    // An empty text leaves the caller's value in place, 0 or kForever. When both days are wrong,
    // the message about the last day replaces that about the first.
    if (!fromText.empty() && !ParseDay(fromText, from)) {
        refusal = "起始日期无效，请按 YYYY-MM-DD 填写。";
    }
    if (!toText.empty()) {
        // ParseDay gives the first second of the day. Without the day added below, the same day in
        // both fields would be an empty range.
        if (ParseDay(toText, to)) {
            to += kDay;  // the last day is shown whole
        } else {
            refusal = "截止日期无效，请按 YYYY-MM-DD 填写。";
        }
    }
    return refusal;
}

// The entries as CSV, with a byte-order mark so that a spreadsheet reads
// the file as UTF-8.
std::string LedgerCsv(const std::vector<CLedgerEntry>& entries) {
    std::string text = "\xEF\xBB\xBF";
    text += "编号,时间,观众,类型,视频,金额（元）,余额（元）,来源,备注\r\n";
    for (const CLedgerEntry& entry : entries) {
        // Names, video IDs, sources and notes go through CsvField, as they may hold commas or
        // quotes. The amounts carry no currency sign, so that a spreadsheet can add them up; the
        // heading names the unit.
        text += std::to_string(entry.m_id) + "," + IsoTime(entry.m_time) + "," +
                CsvField(entry.m_user, true) + "," + entry.m_kind + "," +
                CsvField(entry.m_videoId.value_or(""), true) + "," + FormatFen(entry.m_amountFen) +
                "," + FormatFen(entry.m_balanceAfterFen) + "," + CsvField(entry.m_source, true) +
                "," + CsvField(entry.m_note, true) + "\r\n";
    }
    return text;
}

// The ledger's filter form, showing the values as typed.
std::string LedgerFilterForm(const std::string& user, const std::string& videoId,
                             const std::string& fromText, const std::string& toText) {
    auto input = [](const char* name, const char* label, const std::string& value,
                    const char* placeholder) {
        return std::string("<label>") + label + " <input name=\"" + name + "\" value=\"" +
               EscapeHtml(value) + "\" placeholder=\"" + placeholder + "\"></label> ";
    };
    return "<form method=\"get\" action=\"" + std::string(CONSOLE_LEDGER_PATH) +
           "\" id=\"filter\">" + input("user", "观众", user, "全部") +
           input("video", "视频", videoId, "全部") +
           input("from", "起始日期", fromText, "YYYY-MM-DD") +
           input("to", "截止日期", toText, "YYYY-MM-DD") +
           "<button type=\"submit\">筛选</button></form>";
}

// The totals of the entries, the link to them as CSV (filter: its query),
// and their table.
std::string LedgerTable(const std::vector<CLedgerEntry>& entries, const std::string& filter) {
    // out collects the negative amounts and stays at zero or below, so in + out is the sum of
    // both: +1000 and -300 fen give 1000, -300 and 700. takings goes over the same entries by kind
    // instead of by sign.
    std::int64_t in = 0;
    std::int64_t out = 0;
    CTakings takings;
    for (const CLedgerEntry& entry : entries) {
        (entry.m_amountFen >= 0 ? in : out) += entry.m_amountFen;
        takings.Add(entry);
    }
    // filter arrives percent-encoded; EscapeHtml then takes care of the & between its parts for
    // the attribute.
    std::string body = "<p id=\"totals\">共 " + std::to_string(entries.size()) + " 条；记入 " +
                       Yuan(in) + "，支出 " + Yuan(out) + "，合计 " + Yuan(in + out) + "；售出 " +
                       std::to_string(takings.m_licences) + " 个授权，退款 " +
                       std::to_string(takings.m_refunds) + " 次，收入 " + Yuan(takings.m_fen) +
                       "。</p><p><a id=\"csv\" href=\"" + CONSOLE_CSV_PATH + "?" +
                       EscapeHtml(filter) + "\">下载 CSV</a></p>";
    body +=
        "<table id=\"ledger\"><tr><th>编号</th><th>时间</th><th>观众</th><th>类型</th>"
        "<th>视频</th><th class=\"n\">金额</th><th class=\"n\">余额</th><th>来源</th>"
        "<th>备注</th></tr>";
    for (const CLedgerEntry& entry : entries) {
        body += "<tr>" + NumberCell(std::to_string(entry.m_id)) + Cell(Time(entry.m_time)) +
                Cell(entry.m_user) + Cell(KindText(entry.m_kind)) +
                Cell(entry.m_videoId.value_or("")) + NumberCell(Yuan(entry.m_amountFen)) +
                NumberCell(Yuan(entry.m_balanceAfterFen)) + Cell(entry.m_source) +
                Cell(entry.m_note) + "</tr>";
    }
    return body + "</table>";
}

}  // namespace

// Serves the page and the CSV with one filter. A wrong day reads nothing from the store and ends
// as the page with status 400, also when the CSV was asked for, so the refusal is seen and not
// saved as a file.
CHttpResponse CAdminConsole::CImpl::Ledger(const CSession& session, const CFields& query,
                                           bool csv) {
    IShopStore& shop = *m_store.Shop();
    const std::string user = Field(query, "user");
    const std::string videoId = Field(query, "video");
    const std::string fromText = Field(query, "from");
    const std::string toText = Field(query, "to");
    std::int64_t from = 0;
    std::int64_t to = kForever;
    const std::string refusal = ReadLedgerDays(fromText, toText, from, to);
    std::vector<CLedgerEntry> entries;
    if (refusal.empty()) {
        // The store selects by viewer and time, and the video is sorted out below in memory. Both
        // happen before the totals are made, so these cover the entries shown.
        const CStoreStatus read = shop.ListLedger(user, from, to, entries);
        if (!read.Ok()) {
            Log("ledger: " + Describe(read));
            return ErrorPage(503, kUnavailable);
        }
        if (!videoId.empty()) {
            std::erase_if(entries, [&](const CLedgerEntry& entry) {
                // An entry without a video counts as an empty ID here and drops out as soon as a
                // video is asked for.
                return entry.m_videoId.value_or(std::string()) != videoId;
            });
        }
    }
    if (csv && refusal.empty()) {
        CHttpResponse response;
        SetSecurity(response, RandomToken(16));
        response.SetHeader("Content-Disposition", "attachment; filename=\"ledger.csv\"");
        response.SetContent(LedgerCsv(entries), "text/csv; charset=utf-8");
        return response;
    }
    // Built from the texts as typed, not from the times read out of them, so the CSV link goes
    // through the same parse and selects the same way as the page.
    const std::string filter = "user=" + PercentEncode(user) + "&video=" + PercentEncode(videoId) +
                               "&from=" + PercentEncode(fromText) + "&to=" + PercentEncode(toText);
    std::string body = LedgerFilterForm(user, videoId, fromText, toText);
    if (refusal.empty()) {
        body += LedgerTable(entries, filter);
    }
    // An empty refusal gives 200 without a message. Otherwise its text becomes the page's message,
    // and the filter form still holds the typed values to correct.
    return Page(session, refusal.empty() ? 200 : 400, CONSOLE_LEDGER_PATH, "账目", body, refusal,
                !refusal.empty());
}
