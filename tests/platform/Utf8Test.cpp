// The one UTF-8 check: every code point's own encoding reads back as that
// code point, and nothing else is taken (overlong forms, surrogates, values
// above U+10FFFF, cut sequences, stray continuation bytes).

#include <gtest/gtest.h>

#include <string>

#include "platform/text/CodePage.h"

namespace {

// The UTF-8 of a code point, written out by the rule of the encoding.
std::string Encode(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

}  // namespace

TEST(Utf8, EveryCodePointReadsBackAndNoSurrogateIsTaken) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const std::string text = "a" + Encode(c) + "z";
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        ASSERT_EQ(IsUtf8(text), !surrogate) << std::hex << static_cast<unsigned>(c);
        std::size_t pos = 1;
        char32_t read = 0xFFFFFFFF;
        ASSERT_EQ(NextUtf8CodePoint(text, pos, read), !surrogate);
        if (surrogate) {
            EXPECT_EQ(pos, 1u);
            EXPECT_EQ(read, 0xFFFFFFFF);
        } else {
            EXPECT_EQ(read, c);
            EXPECT_EQ(pos, text.size() - 1);
        }
    }
}

TEST(Utf8, EveryTwoByteTextIsJudgedByTheRule) {
    for (int lead = 0; lead < 256; ++lead) {
        for (int next = 0; next < 256; ++next) {
            const std::string text{static_cast<char>(lead), static_cast<char>(next)};
            const bool pair = lead >= 0xC2 && lead <= 0xDF && next >= 0x80 && next <= 0xBF;
            const bool twoAscii = lead < 0x80 && next < 0x80;
            ASSERT_EQ(IsUtf8(text), pair || twoAscii) << lead << " " << next;
        }
    }
}

TEST(Utf8, RefusesWhatIsNoWholeWellFormedSequence) {
    const struct {
        const char* m_text;
        bool m_utf8;
    } cases[] = {
        {"", true},
        {"视频 video", true},
        {"\xF0\x9F\x8E\xAC", true},   // U+1F3AC
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xF4\x90\x80\x80", false},  // U+110000
        {"\xC0\xAF", false},          // an overlong '/'
        {"\xE0\x80\xAF", false},      // the same in three bytes
        {"\xF0\x80\x80\xAF", false},  // and in four
        {"\xED\xA0\x80", false},      // U+D800
        {"\x80", false},              // a stray continuation byte
        {"\xE8\xA7", false},          // cut short
        {"\xE8\xA7"
         "a",
         false},                          // cut by an ASCII byte
        {"\xF8\x88\x80\x80\x80", false},  // five bytes
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsUtf8(c.m_text), c.m_utf8) << c.m_text;
    }
}
