#pragma once
// The web console's pages as text, in Simplified Chinese: the frame with
// its navigation (概览, 观众, 视频, 账目) and the logout button, the login
// form, the plot of the last 30 days as SVG, and the ledger as CSV. The
// pages carry no script at all; their one style sheet is allowed by a
// nonce. Every text from the database or a request is escaped
// (EscapeHtml) before it meets a page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where the console lives on the server, and its pages.
inline constexpr char CONSOLE_PREFIX[] = "/admin/";
inline constexpr char CONSOLE_LOGIN_PATH[] = "/admin/login";
inline constexpr char CONSOLE_LOGOUT_PATH[] = "/admin/logout";
inline constexpr char CONSOLE_VIEWERS_PATH[] = "/admin/viewers";
inline constexpr char CONSOLE_VIDEOS_PATH[] = "/admin/videos";
inline constexpr char CONSOLE_LEDGER_PATH[] = "/admin/ledger";
inline constexpr char CONSOLE_CSV_PATH[] = "/admin/ledger.csv";

// What every page of a logged-in administrator carries.
struct CConsoleFrame {
    std::string m_admin;     // shown beside 退出
    std::string m_ticket;    // the form ticket of the session, in every form
    std::string m_nonce;     // allows the page's style sheet
    std::string m_section;   // the path of the section shown, marked in the navigation
    std::string m_message;   // a line above the page: what was done, or why not
    bool m_refused = false;  // the message says why something was not done
};

// A page of the console: the frame around body, titled title.
[[nodiscard]] std::string RenderConsolePage(const CConsoleFrame& frame, const std::string& title,
                                            const std::string& body);
// The login form, with the form's token (also set as its cookie) and a
// message above it (empty: none).
[[nodiscard]] std::string RenderConsoleLogin(const std::string& formToken, const std::string& nonce,
                                             const std::string& message);
// A short page without the frame: a refusal before any login (a database
// away, an address unknown).
[[nodiscard]] std::string RenderConsoleError(const std::string& message, const std::string& nonce);
// The hidden field of the session's form ticket.
[[nodiscard]] std::string TicketField(const std::string& ticket);

// The Content-Security-Policy of a console page: no script, the nonce's
// style only, forms back to this server.
[[nodiscard]] std::string ConsoleSecurityPolicy(const std::string& nonce);

// One day of the overview's plot.
struct CDayFigures {
    std::int64_t m_day = 0;         // its first second (UTC)
    std::int64_t m_licences = 0;    // purchases entered that day
    std::int64_t m_takingsFen = 0;  // purchases less refunds
};

// The plot of days, oldest first: the licences and the takings of each day
// as two lines of points (one circle a day in each, with the day's figure
// as its title), each scaled to its own maximum, the licences' axis on the
// left and the takings' on the right.
[[nodiscard]] std::string RenderDayPlot(const std::vector<CDayFigures>& days);

// A field of a CSV line (RFC 4180): quoted when it holds a comma, a quote
// or a line break, quotes doubled. A text field (asText) that a spreadsheet
// would take for a formula (its first character one of = + - @, a tab or a
// carriage return) is written after an apostrophe.
[[nodiscard]] std::string CsvField(std::string_view text, bool asText);

// Reads a day typed as YYYY-MM-DD (UTC) into its first second; false for
// any other text or a day before 1970 or after 9999.
[[nodiscard]] bool ParseDay(std::string_view text, std::int64_t& seconds);
// The day of a time, YYYY-MM-DD (UTC).
[[nodiscard]] std::string DayText(std::int64_t seconds);
