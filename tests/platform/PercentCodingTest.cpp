// Percent-encoding of query values and its decoding, for forms, queries and
// request paths.

#include <gtest/gtest.h>

#include "platform/text/MessageText.h"

TEST(PercentCoding, DecodingUndoesEncodingForEveryByte) {
    std::string bytes;
    // The loop variable is an int because an 8-bit counter would wrap at 255 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    std::string decoded;
    // With true, a bare '+' reads as a blank, so the bytes come back only if the encoder escapes
    // '+' itself.
    ASSERT_TRUE(PercentDecode(PercentEncode(bytes), true, decoded));
    EXPECT_EQ(decoded, bytes);
}

TEST(PercentCoding, DecodesFormsAndPathsAndRefusesStrayPercents) {
    const struct {
        const char* m_text;
        bool m_plusIsBlank;
        bool m_ok;
        const char* m_decoded;
    } cases[] = {
        {"a+b%2Bc", true, true, "a b+c"},
        {"/a+b%2fc", false, true, "/a+b/c"},
        {"%E8%A7%86%e9%a2%91", true, true, "视频"},
        {"", true, true, ""},
        {"100%", true, false, ""},
        {"%4", true, false, ""},
        {"%zz", false, false, ""},
        {"%%41", true, false, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(PercentDecode(c.m_text, c.m_plusIsBlank, out), c.m_ok) << c.m_text;
        // After a refusal the output is left unchecked, so the empty m_decoded in those rows
        // promises nothing about it.
        if (c.m_ok) {
            EXPECT_EQ(out, c.m_decoded) << c.m_text;
        }
    }
}

TEST(PercentCoding, TheLenientReadingKeepsWhatBeginsNoEscape) {
    const struct {
        const char* m_text;
        const char* m_decoded;
    } cases[] = {
        {"", ""},         {"p%41ss", "pAss"}, {"ab%41", "abA"}, {"%e8%A7%86", "视"},
        {"a+b", "a+b"},  // '+' is no blank here
        {"100%", "100%"}, {"%4", "%4"},       {"%zz", "%zz"},   {"p%zzss", "p%zzss"},
        {"%%41", "%A"},   {"%4%41", "%4A"},
    };
    // A percent that begins no escape is kept and reading resumes right after it: in "%4%41" the
    // "%4" stays, then "%41" gives 'A'.
    for (const auto& c : cases) {
        EXPECT_EQ(PercentDecodeLenient(c.m_text), c.m_decoded) << c.m_text;
    }
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    // This reading leaves '+' alone, so a blank must have been encoded as %20, not '+'.
    EXPECT_EQ(PercentDecodeLenient(PercentEncode(bytes)), bytes);
}

TEST(PercentCoding, AnEscapeIsAPercentAndTwoUpperCaseDigits) {
    // Starting from "a" shows that escapes are appended and earlier text is kept.
    std::string out = "a";
    for (const std::uint8_t byte : {0x00, 0x0a, 0x25, 0x7f, 0xab, 0xff}) {
        AppendPercentEscape(out, byte);
    }
    EXPECT_EQ(out, "a%00%0A%25%7F%AB%FF");
    EXPECT_EQ(PercentEncode("a b%\xe8\xa7\x86~"), "a%20b%25%E8%A7%86~");
}
