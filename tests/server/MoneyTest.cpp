// Amounts of money: yuan as people type them, fen as the server keeps them.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "server/Money.h"

TEST(Money, YuanAreReadIntoWholeFenOrRefused) {
    struct CCase {
        std::string m_text;
        bool m_accepted;
        std::int64_t m_fen;
    };
    const CCase cases[] = {
        {"3", true, 300},
        {"3.5", true, 350},
        {"3.50", true, 350},
        {"3.05", true, 305},
        {"0.01", true, 1},
        {"0.1", true, 10},
        {"0", true, 0},
        {"0.00", true, 0},
        {"10", true, 1000},
        {"12.5", true, 1250},
        {"99999999.99", true, MONEY_AMOUNT_MAX_FEN},
        {"99999999", true, 9'999'999'900},
        // A third decimal, a sign, an exponent, blanks, a point alone on one
        // side, a comma, empty text.
        {"3.505", false, 0},
        {"3.500", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {"-0", false, 0},
        {"1e3", false, 0},
        {"1E3", false, 0},
        {" 3", false, 0},
        {"3 ", false, 0},
        {"3\t", false, 0},
        {"3.", false, 0},
        {".5", false, 0},
        {".", false, 0},
        {"", false, 0},
        {"1,5", false, 0},
        {"1,000", false, 0},
        {"3.5.0", false, 0},
        {"3..5", false, 0},
        {"0x10", false, 0},
        {"3a", false, 0},
        {"3.a", false, 0},
        {std::string("3\0", 2), false, 0},
        // Full-width digits (U+FF13) and the full-width point (U+FF0E).
        {"\xef\xbc\x93", false, 0},
        {"3\xef\xbc\x8e"
         "5",
         false, 0},
        // Leading zeros: one amount, one spelling.
        {"007", false, 0},
        {"00", false, 0},
        {"00.5", false, 0},
        {"01.00", false, 0},
        // Over the largest amount, and far over it: no overflow.
        {"100000000", false, 0},
        {"100000000.00", false, 0},
        {"999999999.99", false, 0},
        {"9223372036854775807", false, 0},
        {"92233720368547758.07", false, 0},
        {std::string(40, '9'), false, 0},
        {std::string(40, '9') + ".99", false, 0},
        {"1" + std::string(39, '0'), false, 0},
    };
    for (const CCase& c : cases) {
        std::int64_t fen = -42;
        EXPECT_EQ(ParseYuan(c.m_text, fen), c.m_accepted) << "'" << c.m_text << "'";
        EXPECT_EQ(fen, c.m_accepted ? c.m_fen : -42) << "'" << c.m_text << "'";
    }
}

TEST(Money, EveryShortTextIsReadAsTheRuleSays) {
    // Every text of up to six characters over digits, the point and the
    // characters people mistype, against the rule written as a pattern.
    const std::regex rule("(0|[1-9][0-9]*)(\\.([0-9]{1,2}))?");
    const std::string alphabet = "0159.-e ,";
    std::vector<std::string> texts = {""};
    std::size_t checked = 0;
    for (std::size_t length = 0; length <= 6; ++length) {
        std::vector<std::string> longer;
        for (const std::string& text : texts) {
            std::smatch match;
            const bool valid = std::regex_match(text, match, rule);
            std::int64_t fen = -1;
            ASSERT_EQ(ParseYuan(text, fen), valid) << "'" << text << "'";
            if (valid) {
                std::string decimals = match[3].str();
                decimals.resize(2, '0');
                EXPECT_EQ(fen, std::stoll(match[1].str()) * 100 + std::stoll(decimals)) << text;
            }
            ++checked;
            if (length < 6) {
                for (const char c : alphabet) {
                    longer.push_back(text + c);
                }
            }
        }
        texts = std::move(longer);
    }
    EXPECT_GT(checked, 500'000U);
}

TEST(Money, ARefusedAmountIsNamedWithTheRule) {
    const std::string message = YuanError("3.505");
    EXPECT_NE(message.find("'3.505'"), std::string::npos) << message;
    EXPECT_NE(message.find("99999999.99"), std::string::npos) << message;
    EXPECT_NE(message.find("two decimals"), std::string::npos) << message;
}

TEST(Money, TenthsOfYuanAddUpExactly) {
    std::int64_t a = 0;
    std::int64_t b = 0;
    ASSERT_TRUE(ParseYuan("0.1", a));
    ASSERT_TRUE(ParseYuan("0.2", b));
    EXPECT_EQ(a + b, 30);
    EXPECT_EQ(FormatFen(a + b), "0.30");
    // Ten times one fen is one jiao, a thousand times 0.1 yuan one hundred.
    std::int64_t fen = 0;
    std::int64_t sum = 0;
    ASSERT_TRUE(ParseYuan("0.01", fen));
    for (int i = 0; i < 10; ++i) {
        sum += fen;
    }
    EXPECT_EQ(sum, 10);
    sum = 0;
    for (int i = 0; i < 1000; ++i) {
        sum += a;
    }
    EXPECT_EQ(FormatFen(sum), "100.00");
    // The largest amount comes back as it was typed.
    ASSERT_TRUE(ParseYuan("99999999.99", fen));
    EXPECT_EQ(FormatFen(fen), "99999999.99");
}

TEST(Money, FenAreWrittenAsYuanWithTwoDecimals) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0.00"},
        {1, "0.01"},
        {5, "0.05"},
        {10, "0.10"},
        {99, "0.99"},
        {100, "1.00"},
        {1250, "12.50"},
        {-1, "-0.01"},
        {-300, "-3.00"},
        {-1250, "-12.50"},
        {MONEY_AMOUNT_MAX_FEN, "99999999.99"},
        {-MONEY_AMOUNT_MAX_FEN, "-99999999.99"},
        {kMax, "92233720368547758.07"},
        {kMin, "-92233720368547758.08"},
        {kMin + 1, "-92233720368547758.07"},
    };
    for (const auto& [fen, text] : cases) {
        EXPECT_EQ(FormatFen(fen), text) << fen;
    }
    // Every amount written and read back is the same amount.
    for (std::int64_t fen = 0; fen <= 100'000; fen += 7) {
        std::int64_t read = -1;
        ASSERT_TRUE(ParseYuan(FormatFen(fen), read)) << fen;
        EXPECT_EQ(read, fen);
    }
}
