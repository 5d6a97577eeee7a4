// The web console's HTML, its plot and its CSV fields.

#include "server/AdminConsolePage.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "server/LicencePage.h"
#include "server/Money.h"
#include "server/ServerText.h"

namespace {

// The console is read on a desktop screen: a column of readable width,
// tables that scroll sideways on a narrow window.
constexpr char kStyle[] =
    "body{margin:0;font:15px/1.5 sans-serif;color:#222;background:#f6f6f4}"
    "header{display:flex;flex-wrap:wrap;align-items:center;gap:0.3em 1.2em;padding:0.5em 1.5em;"
    "background:#263238;color:#fff}"
    "header a{color:#cfd8dc;text-decoration:none;padding:0.2em 0.4em}"
    "header a.current{color:#fff;border-bottom:2px solid #fff}"
    "header .who{margin-left:auto}header form{display:inline}"
    "main{max-width:1100px;margin:0 auto;padding:1em 1.5em}"
    "h1{font-size:1.4em;margin:0.3em 0 0.6em}h2{font-size:1.15em;margin:1.2em 0 0.4em}"
    "table{border-collapse:collapse;background:#fff;margin:0.3em 0 1em;display:block;"
    "overflow-x:auto}"
    "th,td{border:1px solid #ddd;padding:0.25em 0.6em;text-align:left;vertical-align:top;"
    "overflow-wrap:anywhere}"
    "td.n,th.n{text-align:right;white-space:nowrap}"
    "form.inline{display:inline}"
    "input,select,button{font:inherit;padding:0.15em 0.4em}"
    "input.short{width:7em}"
    "fieldset{border:1px solid #ccc;background:#fff;margin:0.5em 0 1em}"
    "#message{padding:0.4em 0.8em;background:#e8f5e9;border:1px solid #a5d6a7}"
    "#message.refused{background:#fdecea;border-color:#f5a9a3;color:#8a1c12}"
    ".figures{display:flex;flex-wrap:wrap;gap:1em}"
    ".figure{background:#fff;border:1px solid #ddd;padding:0.5em 1em;min-width:12em}"
    ".figure b{display:block;font-size:1.3em}"
    "svg{background:#fff;border:1px solid #ddd;max-width:100%;height:auto}"
    ".login{max-width:22em;margin:4em auto;background:#fff;border:1px solid #ddd;"
    "padding:1em 1.5em}"
    ".login label{display:block;margin-top:0.5em}.login input{width:100%;box-sizing:border-box}"
    ".login button{margin-top:1em}";

// Builds everything up to the closing head tag, so each caller starts its own string with the body
// tag. The title is escaped here and must be passed in plain. The nonce has to be the one given to
// ConsoleSecurityPolicy for the same response, or the browser drops the style block and the page
// shows unstyled.
std::string Head(const std::string& nonce, const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\">"
           "<meta name=\"referrer\" content=\"no-referrer\"><title>" +
           EscapeHtml(title) + " - 管理控制台</title><style nonce=\"" + EscapeHtml(nonce) + "\">" +
           kStyle + "</style></head>";
}

// An empty message gives no paragraph at all, so the callers pass theirs on without testing it.
// The text is escaped here; refused only adds the class that turns the box red.
std::string Message(const std::string& message, bool refused) {
    if (message.empty()) {
        return {};
    }
    return std::string("<p id=\"message\"") + (refused ? " class=\"refused\"" : "") +
           " role=\"status\">" + EscapeHtml(message) + "</p>";
}

// A number for an SVG coordinate: one decimal, never a locale's comma.
std::string Coordinate(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

// With default-src 'none' neither scripts nor outside files load, so the pages must work with
// plain links and forms. The nonce goes in unescaped and must hold no quote, space or semicolon.
// Style attributes are refused as well, while the plot's fill and stroke attributes still work,
// being no inline styles.
std::string ConsoleSecurityPolicy(const std::string& nonce) {
    return "default-src 'none'; style-src 'nonce-" + nonce +
           "'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";
}

// The page frame puts this field only into its own logout form; each form in a page's body has to
// include it itself.
std::string TicketField(const std::string& ticket) {
    return "<input type=\"hidden\" name=\"ticket\" value=\"" + EscapeHtml(ticket) + "\">";
}

// The title, the administrator's name and the message are escaped here, but body is inserted as it
// stands: whoever builds it must have escaped every value in it.
std::string RenderConsolePage(const CConsoleFrame& frame, const std::string& title,
                              const std::string& body) {
    struct CSection {
        const char* m_path;
        const char* m_name;
    };
    static constexpr CSection kSections[] = {
        {CONSOLE_PREFIX, "概览"},
        {CONSOLE_VIEWERS_PATH, "观众"},
        {CONSOLE_VIDEOS_PATH, "视频"},
        {CONSOLE_LEDGER_PATH, "账目"},
    };
    std::string html = Head(frame.m_nonce, title) + "<body><header><nav>";
    for (const CSection& section : kSections) {
        // A link is marked as current when its path equals the frame's m_section; a section that
        // matches none of the four leaves them all unmarked.
        html +=
            std::string("<a href=\"") + section.m_path + "\"" +
            (frame.m_section == section.m_path ? " class=\"current\" aria-current=\"page\"" : "") +
            ">" + section.m_name + "</a>";
    }
    // Logging out is a posted form with a ticket, not a link, because it changes the session and
    // so follows the rule for every other change.
    html += "</nav><span class=\"who\">管理员 " + EscapeHtml(frame.m_admin) +
            "</span><form method=\"post\" action=\"" + CONSOLE_LOGOUT_PATH + "\">" +
            TicketField(frame.m_ticket) +
            "<button type=\"submit\" id=\"logout\">退出</button></form></header><main><h1>" +
            EscapeHtml(title) + "</h1>" + Message(frame.m_message, frame.m_refused) + body +
            "</main></body></html>\n";
    return html;
}

// Before login there is no session to bind a ticket to, so the form carries form_token instead. A
// message here is shown as refused; the empty one of a first visit shows nothing.
std::string RenderConsoleLogin(const std::string& formToken, const std::string& nonce,
                               const std::string& message) {
    return Head(nonce, "登录") + "<body><main><form class=\"login\" method=\"post\" action=\"" +
           CONSOLE_LOGIN_PATH + "\"><h1>管理员登录</h1>" + Message(message, true) +
           "<input type=\"hidden\" name=\"form_token\" value=\"" + EscapeHtml(formToken) +
           "\"><label for=\"user\">用户名</label>"
           "<input id=\"user\" name=\"user\" autocomplete=\"username\" autofocus required>"
           "<label for=\"password\">密码</label>"
           "<input id=\"password\" name=\"password\" type=\"password\" "
           "autocomplete=\"current-password\" required>"
           "<button type=\"submit\">登录</button></form></main></body></html>\n";
}

// Needs no frame, hence no administrator or ticket, so it can answer a request that has no
// session. The message is escaped by Message.
std::string RenderConsoleError(const std::string& message, const std::string& nonce) {
    return Head(nonce, "错误") + "<body><main>" + Message(message, true) + "<p><a href=\"" +
           CONSOLE_PREFIX + "\">返回管理控制台</a></p></main></body></html>\n";
}

namespace {

// The plot's size and margins, in pixels.
constexpr double kPlotWidth = 760;
constexpr double kPlotHeight = 260;
constexpr double kPlotLeft = 56;
constexpr double kPlotRight = 80;
constexpr double kPlotTop = 24;
constexpr double kPlotBottom = 36;
// The area left for the lines is 624 wide and 200 high; the labels are drawn in the margins around
// it.
constexpr double kPlotInnerWidth = kPlotWidth - kPlotLeft - kPlotRight;
constexpr double kPlotInnerHeight = kPlotHeight - kPlotTop - kPlotBottom;

// Where the plot puts a day's figures: the licences from 0 to the most of
// a day (at least 1), the takings from the least (at most 0) to the most
// (at least 100 fen).
struct CPlotScale {
    // Widens the starting values of the members below to cover the days given. Licences of 0, 4
    // and 2 with takings of 0, 5000 and -1200 fen give a top of 4 licences and a takings range
    // from -1200 to 5000.
    explicit CPlotScale(const std::vector<CDayFigures>& days) {
        for (const CDayFigures& day : days) {
            m_maxLicences = std::max(m_maxLicences, day.m_licences);
            m_minTakings = std::min(m_minTakings, day.m_takingsFen);
            m_maxTakings = std::max(m_maxTakings, day.m_takingsFen);
        }
        // n days have n - 1 gaps between them: 30 days give 624 / 29, about 21.5 a step. The test
        // keeps a single day from dividing by zero and an empty list from wrapping size() - 1
        // round; a single day then sits on the left edge.
        m_step = days.size() > 1 ? kPlotInnerWidth / static_cast<double>(days.size() - 1) : 0;
    }
    [[nodiscard]] double X(std::size_t i) const {
        return kPlotLeft + m_step * static_cast<double>(i);
    }
    // SVG's y grows downwards, so the share is taken from 1: the most licences land at 24 and none
    // at 224. With a most of 4, one licence lies at 24 + 200 * 0.75 = 174.
    [[nodiscard]] double YLicences(std::int64_t n) const {
        return kPlotTop + kPlotInnerHeight *
                              (1.0 - static_cast<double>(n) / static_cast<double>(m_maxLicences));
    }
    // The least takings, not zero, lie at the bottom. With a range from -1200 to 5000 fen, zero is
    // drawn at about 185.3, above the zero of the licences at 224.
    [[nodiscard]] double YTakings(std::int64_t fen) const {
        return kPlotTop +
               kPlotInnerHeight * (1.0 - static_cast<double>(fen - m_minTakings) /
                                             static_cast<double>(m_maxTakings - m_minTakings));
    }

    // These starting values also keep the divisors above from being zero when no day has a licence
    // or takings.
    std::int64_t m_maxLicences = 1;
    std::int64_t m_minTakings = 0;
    std::int64_t m_maxTakings = 100;
    double m_step = 0;
};

// Only the text is escaped; anchor and colour go in raw and are meant for literals. y is the
// baseline of the text, not its middle.
std::string PlotLabel(double x, double y, const std::string& text, const char* anchor,
                      const char* colour) {
    return "<text x=\"" + Coordinate(x) + "\" y=\"" + Coordinate(y) +
           "\" font-size=\"12\" text-anchor=\"" + anchor + "\" fill=\"" + colour + "\">" +
           EscapeHtml(text) + "</text>";
}

// The plot's frame, the extremes of its axes, their names and the first
// and last day.
std::string PlotFrame(const CPlotScale& scale, const std::vector<CDayFigures>& days) {
    std::string svg = "<rect x=\"" + Coordinate(kPlotLeft) + "\" y=\"" + Coordinate(kPlotTop) +
                      "\" width=\"" + Coordinate(kPlotInnerWidth) + "\" height=\"" +
                      Coordinate(kPlotInnerHeight) + "\" fill=\"none\" stroke=\"#ccc\"/>";
    // The 4 added here and at the top lowers the baseline, so that the 12 pixel text sits roughly
    // level with the frame's edge.
    const double bottom = kPlotTop + kPlotInnerHeight + 4;
    const double right = kPlotWidth - kPlotRight;
    svg += PlotLabel(kPlotLeft - 6, kPlotTop + 4, std::to_string(scale.m_maxLicences), "end",
                     "#1565c0");
    svg += PlotLabel(kPlotLeft - 6, bottom, "0", "end", "#1565c0");
    svg +=
        PlotLabel(right + 6, kPlotTop + 4, "¥" + FormatFen(scale.m_maxTakings), "start", "#2e7d32");
    svg += PlotLabel(right + 6, bottom, "¥" + FormatFen(scale.m_minTakings), "start", "#2e7d32");
    svg += PlotLabel(kPlotLeft, kPlotTop - 8, "授权数", "start", "#1565c0");
    svg += PlotLabel(right, kPlotTop - 8, "收入（元）", "end", "#2e7d32");
    // front() and back() on an empty vector would be undefined, so an empty list gets a frame
    // without dates.
    if (!days.empty()) {
        svg += PlotLabel(kPlotLeft, kPlotHeight - 12, DayText(days.front().m_day), "start", "#555");
        svg += PlotLabel(kPlotLeft + kPlotInnerWidth, kPlotHeight - 12, DayText(days.back().m_day),
                         "end", "#555");
    }
    return svg;
}

// One line of the plot: the licences or (takings) the takings of each day,
// a point a day with its figure as its title.
std::string PlotSeries(const CPlotScale& scale, const std::vector<CDayFigures>& days,
                       const char* cssClass, const char* colour, bool takings) {
    std::string points;
    std::string circles;
    // A day is placed by its index, not by its date. The list must therefore hold an entry for
    // every day, in order, or the days around a gap would be drawn as neighbours.
    for (std::size_t i = 0; i < days.size(); ++i) {
        const CDayFigures& day = days[i];
        const double px = scale.X(i);
        const double py =
            takings ? scale.YTakings(day.m_takingsFen) : scale.YLicences(day.m_licences);
        // Collects the points in SVG's form, a space between pairs, such as "56.0,224.0
        // 77.5,174.0".
        points += (i ? " " : "") + Coordinate(px) + "," + Coordinate(py);
        const std::string figure = takings ? "收入 ¥" + FormatFen(day.m_takingsFen)
                                           : "授权 " + std::to_string(day.m_licences);
        circles += std::string("<circle class=\"") + cssClass + "\" cx=\"" + Coordinate(px) +
                   "\" cy=\"" + Coordinate(py) + "\" r=\"3\" fill=\"" + colour + "\"><title>" +
                   DayText(day.m_day) + " " + EscapeHtml(figure) + "</title></circle>";
    }
    // The circles follow the line so that they are painted over it and the pointer reaches their
    // titles. With a single day the line has no length and the circle alone shows the figure.
    return std::string("<polyline class=\"") + cssClass + "\" points=\"" + points +
           "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>" + circles;
}

}  // namespace

std::string RenderDayPlot(const std::vector<CDayFigures>& days) {
    // Both series and the frame share this one scale, so the labels at the axes fit the lines
    // drawn.
    const CPlotScale scale(days);
    const std::string w = Coordinate(kPlotWidth);
    const std::string h = Coordinate(kPlotHeight);
    std::string svg = "<svg id=\"plot\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w +
                      "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h +
                      "\" role=\"img\" aria-label=\"近30天每日授权数与收入\">";
    svg += PlotFrame(scale, days);
    svg += PlotSeries(scale, days, "licences", "#1565c0", false);
    svg += PlotSeries(scale, days, "takings", "#2e7d32", true);
    svg += "</svg>";
    return svg;
}

// With asText a leading character that a spreadsheet could take for the start of a formula gets an
// apostrophe before it. Amounts should be passed without asText, or a negative one would turn into
// text.
std::string CsvField(std::string_view text, bool asText) {
    std::string field;
    if (asText && !text.empty() &&
        (text.front() == '=' || text.front() == '+' || text.front() == '-' || text.front() == '@' ||
         text.front() == '\t' || text.front() == '\r')) {
        field = "'";
    }
    field.append(text);
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        return field;
    }
    // Quoting comes after the apostrophe, which so ends up inside the quotes, and each inner quote
    // is doubled: =A1,"x" as text becomes "'=A1,""x""".
    std::string quoted = "\"";
    for (const char c : field) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

// Accepts just YYYY-MM-DD from 1970 on and gives the day's first second in UTC. On failure seconds
// is left untouched. The length is tested first, which makes the indexing that follows valid.
bool ParseDay(std::string_view text, std::int64_t& seconds) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    // The digits are checked beforehand because from_chars takes a minus sign: "2024--1-05" would
    // otherwise give a month of -1.
    auto number = [&](std::size_t at, std::size_t length, int& value) {
        const char* begin = text.data() + at;
        const char* end = begin + length;
        if (!std::all_of(begin, end, [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        return std::from_chars(begin, end, value).ptr == end;
    };
    int year = 0;
    int month = 0;
    int day = 0;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day) || year < 1970 ||
        month < 1 || month > 12 || day < 1) {
        return false;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month was checked above, so the index is in range. 2024-02-29 passes, while 2023-02-29
    // and 2100-02-29 are refused.
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return false;
    }
    // Days since the epoch of a civil date (the proleptic Gregorian
    // calendar), counted in eras of 400 years from March.
    const int y = year - (month <= 2 ? 1 : 0);
    // January and February count to the year before, which puts a leap day at the very end of the
    // counted year, where it shifts no other month.
    const int era = y / 400;
    const int yearOfEra = y - era * 400;
    const int monthFromMarch = month > 2 ? month - 3 : month + 9;
    // March to July have 153 days, a pattern of 31 and 30 that repeats from August. The rounded
    // division gives the days before a month: 0 for March, 31 for April, 61 for May.
    const int dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 is the count this formula reaches for 1970-01-01, which
    // so becomes day 0. For 2024-02-29 the era is 5 and dayOfEra 8765: 730485 + 8765 - 719468 =
    // 19782.
    const std::int64_t daysSinceEpoch = std::int64_t{era} * 146097 + dayOfEra - 719468;
    seconds = daysSinceEpoch * 86400;
    return true;
}

// Relies on IsoTime starting with the ten characters of the date. PlotSeries puts the result into
// its markup unescaped, so it must stay digits and dashes.
std::string DayText(std::int64_t seconds) {
    return IsoTime(seconds).substr(0, 10);
}
