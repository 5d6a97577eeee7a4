// The console's pieces that need neither a store nor a socket: the days
// its forms take, the CSV's fields, and the plot's points.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/AdminConsolePage.h"

namespace {

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(AdminConsolePage, DaysAreReadAsTypedOrRefused) {
    // m_seconds is the day's midnight in UTC and counts only where m_read is true. 1'800'000'000
    // is 08:00 on 2027-01-15, so eight hours come off for that day.
    struct CCase {
        const char* m_text;
        bool m_read;
        std::int64_t m_seconds;
    } const cases[] = {
        {"1970-01-01", true, 0},
        {"2027-01-15", true, 1'800'000'000 - 8 * 3600},
        {"2024-02-29", true, 1'709'164'800},
        {"2000-03-01", true, 951'868'800},
        {"2023-02-29", false, 0},
        {"2027-13-01", false, 0},
        {"2027-00-10", false, 0},
        {"2027-04-31", false, 0},
        {"1969-12-31", false, 0},
        {"2027-1-15", false, 0},
        {"2027/01/15", false, 0},
        {"+027-01-15", false, 0},
        {"", false, 0},
    };
    for (const CCase& c : cases) {
        std::int64_t seconds = -1;
        EXPECT_EQ(ParseDay(c.m_text, seconds), c.m_read) << c.m_text;
        if (c.m_read) {
            EXPECT_EQ(seconds, c.m_seconds) << c.m_text;
            // The way back must give the same text, so the two functions agree on the day and on
            // its zero padding.
            EXPECT_EQ(DayText(seconds), c.m_text);
        }
    }
}

TEST(AdminConsolePage, CsvFieldsAreQuotedAndNeverFormulas) {
    // m_asText marks free text, where a leading =, +, - or @ gets an apostrophe; an amount such as
    // -3.00 passes false and stays a number. The apostrophe comes before the quoting: =a,b becomes
    // '=a,b and then, for its comma, "'=a,b".
    struct CCase {
        const char* m_text;
        bool m_asText;
        const char* m_field;
    } const cases[] = {
        {"plain", true, "plain"},
        {"第一集", true, "第一集"},
        {"a,b", true, "\"a,b\""},
        {"say \"hi\"", true, "\"say \"\"hi\"\"\""},
        {"two\nlines", true, "\"two\nlines\""},
        {"=1+2", true, "'=1+2"},
        {"+1", true, "'+1"},
        {"-1", true, "'-1"},
        {"@SUM(A1)", true, "'@SUM(A1)"},
        {"=a,b", true, "\"'=a,b\""},
        {"-3.00", false, "-3.00"},
        {"", true, ""},
    };
    for (const CCase& c : cases) {
        EXPECT_EQ(CsvField(c.m_text, c.m_asText), c.m_field) << c.m_text;
    }
}

TEST(AdminConsolePage, ThePlotHasAPointADayInEachLine) {
    std::vector<CDayFigures> days(30);
    for (std::size_t i = 0; i < days.size(); ++i) {
        // Midnights in UTC, 86400 seconds apart, the first being 2027-01-15.
        days[i].m_day = 1'799'971'200 + static_cast<std::int64_t>(i) * 86400;
    }
    days[29].m_licences = 4;
    days[29].m_takingsFen = 1400;
    // Takings below zero test the lower edge of the frame and the sign in the label: -350 fen
    // reads ¥-3.50.
    days[3].m_takingsFen = -350;  // a day of refunds only
    const std::string svg = RenderDayPlot(days);
    EXPECT_EQ(Count(svg, "<circle class=\"licences\""), 30u);
    EXPECT_EQ(Count(svg, "<circle class=\"takings\""), 30u);
    EXPECT_EQ(Count(svg, "<polyline"), 2u);
    EXPECT_NE(svg.find("授权 4</title>"), std::string::npos);
    EXPECT_NE(svg.find("收入 ¥14.00</title>"), std::string::npos);
    EXPECT_NE(svg.find("收入 ¥-3.50</title>"), std::string::npos);
    // Every point inside the plot's frame, whatever the figures.
    for (std::size_t at = svg.find(" cy=\""); at != std::string::npos;
         at = svg.find(" cy=\"", at + 1)) {
        // Skips the five characters of the marker; stod then stops at the closing quote.
        const double y = std::stod(svg.substr(at + 5));
        // The vertical range of the frame is 24 to 224, and both lines' points are held to it.
        EXPECT_GE(y, 24.0);
        EXPECT_LE(y, 224.0);
    }
    EXPECT_EQ(svg.find("http://www.w3.org/2000/svg"), svg.find("http"))
        << "no address but the namespace";
}

}  // namespace
