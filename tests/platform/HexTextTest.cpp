// Hexadecimal as every layer writes and reads it: two digits a byte in
// either case, and the value of one digit, narrow or UTF-16.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/text/MessageText.h"

static_assert(HexDigitValue('f') == 15 && HexDigitValue(u'A') == 10 && HexDigitValue('g') == -1);

TEST(HexText, WritesTwoDigitsAByteInTheCaseAsked) {
    const std::vector<std::uint8_t> bytes{0x00, 0x0f, 0xa5, 0xff, 0x10};
    EXPECT_EQ(HexText(bytes), "000fa5ff10");
    EXPECT_EQ(HexText({}), "");
    std::string upper = "%";
    AppendHexByte(upper, 0xab, EHexCase::Upper);
    AppendHexByte(upper, 0x09, EHexCase::Lower);
    EXPECT_EQ(upper, "%AB09");
    for (int b = 0; b < 256; ++b) {
        for (const EHexCase letters : {EHexCase::Lower, EHexCase::Upper}) {
            std::string text;
            AppendHexByte(text, static_cast<std::uint8_t>(b), letters);
            ASSERT_EQ(text.size(), 2u);
            EXPECT_EQ(HexDigitValue(text[0]) * 16 + HexDigitValue(text[1]), b) << text;
            const char* other = letters == EHexCase::Lower ? "ABCDEF" : "abcdef";
            EXPECT_EQ(text.find_first_of(other), std::string::npos) << text;
        }
    }
}

TEST(HexText, ADigitIsOnlyAnAsciiDigitOrLetterAToF) {
    const char* const digits = "0123456789abcdef";
    for (int c = 0; c < 256; ++c) {
        const char narrow = static_cast<char>(c);
        const char* lower = c == 0 ? nullptr : std::strchr(digits, std::tolower(c));
        const int expected = lower && c < 0x80 ? static_cast<int>(lower - digits) : -1;
        EXPECT_EQ(HexDigitValue(narrow), expected) << c;
        EXPECT_EQ(HexDigitValue(static_cast<char16_t>(c)), expected) << c;
    }
    // A UTF-16 unit whose low byte is a digit is no digit: U+0130, U+FF41
    // (fullwidth a), U+0661 (Arabic-Indic one).
    for (const char16_t unit : {u'\u0130', u'\uFF41', u'\u0661', u'\u0141'}) {
        EXPECT_EQ(HexDigitValue(unit), -1) << static_cast<int>(unit);
    }
}
