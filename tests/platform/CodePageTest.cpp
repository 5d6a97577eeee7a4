// Code pages: naming, lead bytes, stepping by whole characters, conversions.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/CodePage.h"

namespace {

// Restores the process's ANSI code page when a test that overrides it ends.
class ScopedAnsiCodePage {
public:
    explicit ScopedAnsiCodePage(UINT codePage) : m_before(SetAnsiCodePage(codePage)) {}
    // CP_ACP brings back the locale's code page, not an override that was in force before, so
    // these objects should not be nested. The setting belongs to the whole process.
    ~ScopedAnsiCodePage() { SetAnsiCodePage(CP_ACP); }

private:
    UINT m_before;
};

TEST(CodePageNames, CodeSetsMapToCodePages) {
    struct Case {
        const char* codeSet;
        UINT codePage;
    };
    // Spelling variants lead to the same page, and plain ASCII counts as UTF-8, of which it is a
    // subset. An empty or unknown name also falls back to UTF-8, as does a "CP" name whose number
    // is no usable page: "CP1251" is taken at its word, "CP0" and "CP99999" are not.
    const Case cases[] = {
        {"UTF-8", CP_UTF8},    {"utf8", CP_UTF8},      {"ANSI_X3.4-1968", CP_UTF8},
        {"ASCII", CP_UTF8},    {"", CP_UTF8},          {"no-such-set", CP_UTF8},
        {"GBK", 936},          {"GB2312", 936},        {"CP936", 936},
        {"GB18030", 54936},    {"BIG5", 950},          {"BIG5-HKSCS", 950},
        {"EUC-KR", 949},       {"SHIFT_JIS", 932},     {"EUC-JP", 20932},
        {"ISO-8859-1", 28591}, {"ISO-8859-15", 28605}, {"KOI8-R", 20866},
        {"CP1251", 1251},      {"CP0", CP_UTF8},       {"CP99999", CP_UTF8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CodePageFromCodeSet(c.codeSet), c.codePage) << c.codeSet;
    }
}

// Most names are "CP" and the number, but some pages need a name of their own, such as 54936 and
// 28591. An empty name means that the page cannot be used for narrow text.
TEST(CodePageNames, CodePagesHaveIconvNames) {
    EXPECT_EQ(CodePageCharset(CP_UTF8), "UTF-8");
    EXPECT_EQ(CodePageCharset(936), "CP936");
    EXPECT_EQ(CodePageCharset(54936), "GB18030");
    EXPECT_EQ(CodePageCharset(950), "CP950");
    EXPECT_EQ(CodePageCharset(1252), "CP1252");
    EXPECT_EQ(CodePageCharset(28591), "ISO-8859-1");
    EXPECT_EQ(CodePageCharset(1200), "");  // UTF-16 is not narrow text
    for (UINT valid : {65001u, 936u, 54936u, 950u, 949u, 932u, 20932u, 1252u, 874u, 28605u}) {
        EXPECT_TRUE(IsValidCodePage(valid)) << valid;
    }
    // 1200 and 1201 are the two byte orders of UTF-16 and 65000 is UTF-7; these are refused along
    // with a number that names no page.
    for (UINT invalid : {1200u, 1201u, 12345u, 65000u}) {
        EXPECT_FALSE(IsValidCodePage(invalid)) << invalid;
    }
}

TEST(CodePageNames, AnsiCodePageIsNeverZeroAndCanBeOverridden) {
    // GetACP must give an actual page. CP_ACP is the placeholder for "the current one", and
    // returning it would leave callers with nothing to look up.
    UINT locale = GetACP();
    EXPECT_NE(locale, CP_ACP);
    {
        ScopedAnsiCodePage gbk(936);
        EXPECT_EQ(GetACP(), 936u);
        // CP_ACP as an argument follows the override: 0x81 is a lead byte in 936. The conversion
        // after it leaves the page out and must follow the override too.
        EXPECT_TRUE(IsDBCSLeadByteEx(CP_ACP, 0x81));
        EXPECT_EQ(AnsiToUtf16("\x81\x5C"), u"乗");
    }
    // The inner scope has ended, so the locale's page is back.
    EXPECT_EQ(GetACP(), locale);
}

TEST(LeadBytes, FollowEachCodePage) {
    struct Case {
        UINT codePage;
        BYTE byte;
        BOOL lead;
    };
    // For 936 the cases sit on both edges: 0x81 and 0xFE lead, 0x80 and 0xFF do not. 932 has two
    // ranges with the half-width katakana between them, so 0x9F and 0xE0 lead but 0xA1 does not.
    // In UTF-8 the answer is FALSE even for 0xE4, which opens a three-byte sequence, so this
    // function cannot be used to step through UTF-8.
    const Case cases[] = {
        {936, 0x81, TRUE},   {936, 0xFE, TRUE},    {936, 0x80, FALSE},  {936, 0xFF, FALSE},
        {936, 'A', FALSE},   {936, 0x5C, FALSE},   {54936, 0x81, TRUE}, {950, 0xA4, TRUE},
        {949, 0xB0, TRUE},   {932, 0x81, TRUE},    {932, 0x9F, TRUE},   {932, 0xA1, FALSE},
        {932, 0xE0, TRUE},   {932, 0xFD, FALSE},   {20932, 0x8E, TRUE}, {65001, 0xE4, FALSE},
        {1252, 0x81, FALSE}, {28591, 0xE9, FALSE},
    };
    for (const Case& c : cases) {
        // The cast prints the byte as a number; a BYTE would be streamed as a character.
        EXPECT_EQ(IsDBCSLeadByteEx(c.codePage, c.byte), c.lead)
            << c.codePage << " " << static_cast<int>(c.byte);
    }
}

// Each text is cut into the characters listed; CharNextExA and CharLengthAt
// must agree on every step.
struct StepCase {
    UINT codePage;
    std::string text;
    // Bytes per character in order, adding up to the size of the text: 1 + 2 + 1 + 2 = 6 for the
    // first case.
    std::vector<std::size_t> lengths;
};

TEST(CharacterSteps, WholeCharactersInEveryCodePage) {
    // Some literals are split because a following 'a' or 'b' would be read as part of the hex
    // escape. Broken text has its own rules: a cut GB18030 sequence such as 81 30 falls apart into
    // single bytes, a cut UTF-8 sequence such as E4 B9 is one step of two, and each byte of an
    // overlong form or an encoded surrogate is a step of its own.
    const StepCase cases[] = {
        // 乗 (81 5C) and 俓 (82 5C): the trail byte has the code of '\'.
        {936,
         "a\x81\x5C"
         "b\x82\x5C",
         {1, 2, 1, 2}},
        {936, "\xB1\xED", {2}},             // 表
        {936, "\x81\x5B\x81\x5D", {2, 2}},  // 乕 乚: trails '[' and ']'
        {936, "\x81\x2F", {1, 1}},          // '/' is no GBK trail byte
        {936, "\x80\xFF", {1, 1}},          // the euro sign, and a stray byte
        {54936,
         "\x94\x39\xFC\x36"
         "a",
         {4, 1}},  // U+1F600 as four bytes
        {54936,
         "\x81\x30"
         "a",
         {1, 1, 1}},  // a four-byte sequence cut short
        {54936, "\x81\x5C", {2}},
        {950, "\xA5\x5C", {2}},                // 功 in Big5
        {949, "\xB0\xA1\x81\x5C", {2, 1, 1}},  // 가, then 81 not followed by a UHC trail
        {932, "\x95\x5C\xB1", {2, 1}},         // 表 in Shift-JIS, a half-width katakana
        {20932, "\x8F\xA1\xA1\x8E\xB1", {3, 2}},
        {65001,
         "\xE4\xB9\x97"
         "a",
         {3, 1}},  // 乗 in UTF-8
        {65001, "\xF0\x9F\x98\x80", {4}},
        {65001,
         "\xE4\xB9"
         "a",
         {2, 1}},                                          // a sequence cut short
        {65001, "\xC0\x80\xED\xA0\x80", {1, 1, 1, 1, 1}},  // overlong form, surrogate
        {1252, "\xE9\x81", {1, 1}},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "code page " << c.codePage << " case " << ::testing::PrintToString(c.text));
        std::vector<std::size_t> bounded;
        // The loop ends because CharLengthAt gives at least 1 at every position, even on a stray
        // byte.
        for (std::size_t pos = 0; pos < c.text.size();) {
            std::size_t length = CharLengthAt(c.codePage, c.text, pos);
            bounded.push_back(length);
            pos += length;
        }
        EXPECT_EQ(bounded, c.lengths);
        std::vector<std::size_t> stepped;
        // This walk has no length and stops at the NUL, so no case text may contain one.
        for (const char* p = c.text.c_str(); *p != '\0';) {
            const char* next = CharNextExA(c.codePage, p);
            stepped.push_back(static_cast<std::size_t>(next - p));
            p = next;
        }
        EXPECT_EQ(stepped, c.lengths);
    }
}

TEST(CharacterSteps, NeverStepOverTheTerminatingNul) {
    const char leadThenNul[] = "\x81";  // a lead byte right before the NUL
    // Taking the NUL as the trail byte would carry a caller's loop past the end of the string. The
    // step is one byte, and from the NUL itself there is no step at all, as the next line checks.
    EXPECT_EQ(CharNextExA(936, leadThenNul), leadThenNul + 1);
    EXPECT_EQ(CharNextExA(936, leadThenNul + 1), leadThenNul + 1);
    const char cutUtf8[] = "\xE4\xB9";
    // The two bytes left of a three-byte character are passed together, and the step ends exactly
    // on the NUL.
    EXPECT_EQ(CharNextExA(CP_UTF8, cutUtf8), cutUtf8 + 2);
    const char cutGb18030[] = "\x81\x30\x81";
    // Three bytes of a four-byte character: the first is stepped over alone, as 81 30 is no
    // character without the rest.
    EXPECT_EQ(CharNextExA(54936, cutGb18030), cutGb18030 + 1);
    const char empty[] = "";
    EXPECT_EQ(CharNextExA(936, empty), empty);
    // A null pointer comes back unchanged.
    EXPECT_EQ(CharNextExA(936, nullptr), nullptr);
    // Bounded by the view, a lead byte at its end is a character of its own
    // even where the storage goes on.
    std::string_view cut("\x81\x5C", 1);
    EXPECT_EQ(CharLengthAt(936, cut, 0), 1u);
    EXPECT_EQ(CharLengthAt(936, cut, 1), 1u);  // at the end: a step, nothing read
}

// One text in its three forms.
struct RoundTrip {
    UINT codePage;
    std::u16string utf16;
    std::string narrow;
    std::string utf8;
};

TEST(Conversion, RoundTripsBetweenUtf16NarrowAndUtf8) {
    // The texts differ in length between their forms, so a mix-up of units and bytes would show:
    // the emoji is two UTF-16 units but four bytes in both GB18030 and UTF-8. The empty text must
    // succeed as well.
    const RoundTrip cases[] = {
        {936, u"clip.wmv", "clip.wmv", "clip.wmv"},
        {936, u"乗俓表", "\x81\x5C\x82\x5C\xB1\xED", "\xE4\xB9\x97\xE4\xBF\x93\xE8\xA1\xA8"},
        {936, u"D:\\视频\\片段.wmv", "D:\\\xCA\xD3\xC6\xB5\\\xC6\xAC\xB6\xCE.wmv",
         "D:\\\xE8\xA7\x86\xE9\xA2\x91\\\xE7\x89\x87\xE6\xAE\xB5.wmv"},
        {936, u"Kestrune软件", "Kestrune\xC8\xED\xBC\xFE", "Kestrune\xE8\xBD\xAF\xE4\xBB\xB6"},
        {936, u"€", "\x80", "\xE2\x82\xAC"},
        {54936, u"😀乗", "\x94\x39\xFC\x36\x81\x5C", "\xF0\x9F\x98\x80\xE4\xB9\x97"},
        {65001, u"设置😀", "\xE8\xAE\xBE\xE7\xBD\xAE\xF0\x9F\x98\x80",
         "\xE8\xAE\xBE\xE7\xBD\xAE\xF0\x9F\x98\x80"},
        {1252, u"café", "caf\xE9", "caf\xC3\xA9"},
        {936, u"", "", ""},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "code page " << c.codePage << " " << ::testing::PrintToString(c.utf8));
        // These forms replace what they cannot convert; no case here may need that, as the exact
        // text is expected in both directions.
        EXPECT_EQ(Utf16ToAnsi(c.utf16, c.codePage), c.narrow);
        EXPECT_EQ(AnsiToUtf16(c.narrow, c.codePage), c.utf16);
        EXPECT_EQ(AnsiToUtf8(c.narrow, c.codePage), c.utf8);
        EXPECT_EQ(Utf8ToAnsi(c.utf8, c.codePage), c.narrow);

        std::u16string wide;
        std::string narrow;
        // Starts at a value that is no result, so that the zero checked below must have been
        // written by the call. It is set again before the second conversion for the same reason.
        DWORD error = 12345;
        EXPECT_TRUE(MultiByteToUtf16(c.codePage, c.narrow, wide, error));
        EXPECT_EQ(wide, c.utf16);
        EXPECT_EQ(error, 0u);
        error = 12345;
        EXPECT_TRUE(Utf16ToMultiByte(c.codePage, c.utf16, narrow, error));
        EXPECT_EQ(narrow, c.narrow);
        EXPECT_EQ(error, 0u);
    }
}

TEST(Conversion, CheckedFormsReportWhatFails) {
    struct NarrowCase {
        UINT codePage;
        std::string text;
        DWORD error;
    };
    // Three kinds of failure share one status: bytes that cannot occur, characters cut short, and
    // well-formed pairs without a character. The UTF-8 cases cover the forms a strict decoder must
    // refuse: E0 80 AF spells U+002F in too many bytes, and F4 90 80 80 would be U+110000, one
    // past the last code point. A page that cannot be used is a wrong parameter, even though the
    // text is plain "a".
    const NarrowCase narrowCases[] = {
        {936, "a\xFF", ERROR_NO_UNICODE_TRANSLATION},           // no such byte in GBK
        {936, "a\x81", ERROR_NO_UNICODE_TRANSLATION},           // a lead byte without its trail
        {936, "\xA2\xE3", ERROR_NO_UNICODE_TRANSLATION},        // well formed but unassigned
        {65001, "\xC0\x80", ERROR_NO_UNICODE_TRANSLATION},      // overlong NUL
        {65001, "\xED\xA0\x80", ERROR_NO_UNICODE_TRANSLATION},  // an encoded surrogate
        {65001, "\xE4\xB9", ERROR_NO_UNICODE_TRANSLATION},
        {65001, "\xE0\x80\xAF", ERROR_NO_UNICODE_TRANSLATION},      // overlong in three bytes
        {65001, "\xF0\x80\x80\xAF", ERROR_NO_UNICODE_TRANSLATION},  // overlong in four bytes
        {65001, "\xF4\x90\x80\x80", ERROR_NO_UNICODE_TRANSLATION},  // beyond U+10FFFF
        {12345, "a", ERROR_INVALID_PARAMETER},
        {1200, "a", ERROR_INVALID_PARAMETER},
    };
    for (const NarrowCase& c : narrowCases) {
        // The old content shows that a failed conversion empties the output instead of leaving
        // stale or partial text: "a" before the bad byte must not remain either.
        std::u16string out = u"stale";
        DWORD error = 0;
        EXPECT_FALSE(MultiByteToUtf16(c.codePage, c.text, out, error))
            << c.codePage << " " << ::testing::PrintToString(c.text);
        EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.text);
        EXPECT_TRUE(out.empty());
    }

    struct WideCase {
        UINT codePage;
        std::u16string text;
        DWORD error;
    };
    const WideCase wideCases[] = {
        {936, u"a😀", ERROR_NO_UNICODE_TRANSLATION},  // GBK has no emoji
        {936, std::u16string(1, u'\xD800') + u"a", ERROR_NO_UNICODE_TRANSLATION},
        {65001, std::u16string(1, u'\xDC00'), ERROR_NO_UNICODE_TRANSLATION},
        {65001, u"a" + std::u16string(1, u'\xD83D'), ERROR_NO_UNICODE_TRANSLATION},
        {1252, u"乗", ERROR_NO_UNICODE_TRANSLATION},
        {12345, u"a", ERROR_INVALID_PARAMETER},
    };
    for (const WideCase& c : wideCases) {
        std::string out = "stale";
        DWORD error = 0;
        EXPECT_FALSE(Utf16ToMultiByte(c.codePage, c.text, out, error)) << c.codePage;
        EXPECT_EQ(error, c.error) << c.codePage;
        EXPECT_TRUE(out.empty());
    }
}

TEST(Conversion, UncheckedFormsReplaceEachBadCharacter) {
    const std::u16string lone(1, u'\xD800');
    // Going to UTF-16, each bad character becomes U+FFFD and the good text around it stays.
    EXPECT_EQ(AnsiToUtf16("a\xFF"
                          "b",
                          936),
              u"a\uFFFDb");
    EXPECT_EQ(AnsiToUtf16("a\xA2\xE3"
                          "b",
                          936),
              u"a\uFFFDb");  // one replacement for the pair
    EXPECT_EQ(AnsiToUtf16("a\x81", 936), u"a\uFFFD");
    // The two bytes of the cut sequence give one replacement, and the 'a' that broke it off is
    // kept.
    EXPECT_EQ(AnsiToUtf16("\xE4\xB9"
                          "a\xE4\xB9\x97",
                          CP_UTF8),
              u"\uFFFDa乗");
    EXPECT_EQ(Utf16ToAnsi(u"a😀b乗", 936), "a?b\x81\x5C");  // the pair is one character
    EXPECT_EQ(Utf16ToAnsi(u"a" + lone + u"b", 936), "a?b");
    // Going to narrow text the replacement is '?', even for UTF-8, which could have carried
    // U+FFFD.
    EXPECT_EQ(Utf16ToAnsi(u"a" + lone, CP_UTF8), "a?");
    // Here the three bytes EF BF BD are U+FFFD in UTF-8, so a target of UTF-8 made from narrow
    // text does get the real replacement character.
    EXPECT_EQ(AnsiToUtf8("a\xFF", 936), "a\xEF\xBF\xBD");
    // Two different causes end in the same '?': a UTF-8 sequence cut short and an emoji that GBK
    // does not have.
    EXPECT_EQ(Utf8ToAnsi("a\xE4\xB9"
                         "b\xF0\x9F\x98\x80",
                         936),
              "a?b?");
    // With an unusable code page nothing can be converted, so the result is empty rather than a
    // row of replacements. Callers that must tell this from an empty text need the checked forms.
    EXPECT_EQ(AnsiToUtf16("abc", 12345), u"");
    EXPECT_EQ(Utf16ToAnsi(u"abc", 12345), "");
}

TEST(Conversion, Utf8CodePageLeavesUtf8TextAsItIs) {
    // When both sides are UTF-8 the bytes pass through unchecked, unlike the conversion to UTF-16,
    // which would replace the bad ones. A caller must not take the result for valid UTF-8.
    const std::string bytes = "ok\xFF\xE4\xB9";  // even bytes that are not UTF-8
    EXPECT_EQ(AnsiToUtf8(bytes, CP_UTF8), bytes);
    EXPECT_EQ(Utf8ToAnsi(bytes, CP_UTF8), bytes);
    // The same must hold when the page is left out and comes from the process.
    ScopedAnsiCodePage utf8(CP_UTF8);
    EXPECT_EQ(AnsiToUtf8(bytes), bytes);
    EXPECT_EQ(Utf8ToAnsi(bytes), bytes);
}

TEST(Conversion, LongTextsConvertWhole) {
    std::string narrow;
    std::u16string wide;
    // Each round adds three GBK bytes, or two UTF-16 units. The odd length shifts the double-byte
    // character against any buffer of even size, so a conversion done in pieces would have to cope
    // with one cut in half.
    for (int i = 0; i < 200000; ++i) {
        narrow +=
            "\x81\x5C"
            "a";
        wide += u"乗a";
    }
    EXPECT_EQ(AnsiToUtf16(narrow, 936), wide);
    EXPECT_EQ(Utf16ToAnsi(wide, 936), narrow);
    // 乗 takes three bytes in UTF-8 and 'a' one, so four per round.
    EXPECT_EQ(AnsiToUtf8(narrow, 936).size(), 200000u * 4);
}

TEST(Conversion, ManyThreadsConvertAtOnce) {
    std::vector<std::thread> threads;
    // One counter per thread, each written by its own thread, so they need no lock. They are
    // compared after the threads have been joined.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            // Neighbouring threads use different code pages, so state shared between conversions
            // would give wrong text. The two Chinese characters have the same bytes in both pages,
            // which lets one expected string serve all threads.
            UINT codePage = t % 2 ? 936 : 54936;
            for (int i = 0; i < 300; ++i) {
                // The last letter differs per thread, 'a' to 'h', so text that strayed in from
                // another thread is noticed.
                std::u16string wide = u"视频" + std::u16string(1, static_cast<char16_t>(u'a' + t));
                std::string narrow = Utf16ToAnsi(wide, codePage);
                // The bad byte is converted in every round, so that anything a failed conversion
                // left behind would spoil the next round.
                if (narrow != std::string("\xCA\xD3\xC6\xB5") + static_cast<char>('a' + t) ||
                    AnsiToUtf16(narrow, codePage) != wide ||
                    AnsiToUtf16("\xFF", codePage) != u"\uFFFD") {
                    ++failures[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
