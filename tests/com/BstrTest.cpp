/*
 * Checks the BSTR functions, the conversions between narrow text and BSTR, and the owning class
 * CComBSTR. The first tests read the length prefix straight from memory, and later ones build on
 * that layout to check conversions in both directions. Output variables often start with a stale
 * or non-null value, so that a call which fails to reset them is noticed. Raw BSTRs are freed by
 * hand, while those held by a CComBSTR are freed by their owner.
 */
#include "platform/com/Bstr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace {

// The 4-byte prefix in front of the characters.
std::uint32_t Prefix(BSTR bstr) {
    std::uint32_t prefix;
    // memcpy reads the four bytes without assuming anything about alignment or aliasing.
    std::memcpy(&prefix, reinterpret_cast<const char*>(bstr) - 4, 4);
    return prefix;
}

TEST(Bstr, PrefixHoldsTheByteLengthAndNulsAreKept) {
    // The array holds six units: the five that are passed and the literal's own terminator. Five
    // units of two bytes give the prefix of 10.
    const char16_t text[] = u"ab\0c\0";  // five characters, two of them NUL
    BSTR bstr = SysAllocStringLen(text, 5);
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(Prefix(bstr), 10u);
    EXPECT_EQ(SysStringLen(bstr), 5u);
    EXPECT_EQ(SysStringByteLen(bstr), 10u);
    EXPECT_EQ(std::u16string(bstr, 5), std::u16string(text, 5));
    // Index 5 lies just past the counted characters: the terminator is there but is not part of
    // the length.
    EXPECT_EQ(bstr[5], u'\0');
    // Read as a C string, it ends at the first NUL.
    EXPECT_EQ(std::u16string(bstr), u"ab");
    SysFreeString(bstr);
}

TEST(Bstr, AllocStringStopsAtTheNul) {
    BSTR bstr = SysAllocString(u"Kestrune软件");
    ASSERT_NE(bstr, nullptr);
    // Eight Latin letters and two Chinese characters make 10 UTF-16 units, hence 20 bytes in the
    // prefix.
    EXPECT_EQ(SysStringLen(bstr), 10u);
    EXPECT_EQ(Prefix(bstr), 20u);
    EXPECT_EQ(std::u16string(bstr), u"Kestrune软件");
    SysFreeString(bstr);
}

// A null BSTR and an empty one are different things: null input gives null, while empty text gives
// an allocated string of length 0 that must be freed. In the last check 0x80000000 characters
// would take 2^32 bytes, one more than a 32-bit prefix can express.
TEST(Bstr, NullAndEmpty) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Prefix(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    SysFreeString(empty);

    // A null source with a length gives that many zero characters. Four are compared: the three
    // counted ones and the terminator.
    BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(std::u16string(zeros, 4), std::u16string(4, u'\0'));
    SysFreeString(zeros);

    // A length whose byte count does not fit the prefix is refused.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

// One text in both forms. The narrow side is a std::string, so its length can include a NUL.
struct Conversion {
    const char* name;
    UINT codePage;
    std::string narrow;
    std::u16string wide;
};

void PrintTo(const Conversion& conversion, std::ostream* os) {
    *os << conversion.name;
}

class NarrowToBstr : public ::testing::TestWithParam<Conversion> {};

TEST_P(NarrowToBstr, RoundTrips) {
    const Conversion& c = GetParam();
    CComBSTR bstr;
    ASSERT_EQ(bstr.AssignAnsi(c.narrow, c.codePage), S_OK);
    ASSERT_FALSE(bstr.IsNull()) << "an empty text is an empty string, not null";
    EXPECT_EQ(bstr.View(), c.wide);
    // The prefix counts bytes, two for each UTF-16 unit, whatever the narrow code page was.
    EXPECT_EQ(Prefix(bstr), 2 * c.wide.size());
    std::string back = "stale";
    ASSERT_EQ(bstr.ToAnsi(&back, c.codePage), S_OK);
    EXPECT_EQ(back, c.narrow);
}

// A GBK character can have a second byte equal to an ASCII backslash, which must not be split off.
// In EmbeddedNul five bytes become three units, two bytes for each Chinese character and one for
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Bstr, NarrowToBstr,
    ::testing::Values(Conversion{"Utf8Chinese", CP_UTF8, "Kestrune软件", u"Kestrune软件"},
                      Conversion{"GbkChinese", CP_GBK, "Kestrune\xC8\xED\xBC\xFE", u"Kestrune软件"},
                      Conversion{"GbkTrailByteIsBackslash", CP_GBK, "\xD5\x5C", u"誠"},
                      Conversion{"Empty", CP_UTF8, "", u""},
                      Conversion{"EmbeddedNul", CP_GBK, std::string("\xD6\xD0\0\xCE\xC4", 5),
                                 std::u16string(u"中\0文", 3)}),
    [](const ::testing::TestParamInfo<Conversion>& info) { return info.param.name; });

TEST(Bstr, AnsiCodePageIsTheDefault) {
    const UINT previous = SetAnsiCodePage(CP_GBK);
    CComBSTR bstr;
    const HRESULT hr = bstr.AssignAnsi("\xD6\xD0\xCE\xC4");
    std::string back;
    const HRESULT backHr = bstr.ToAnsi(&back);
    // The former code page goes back before the first ASSERT, because a failed ASSERT leaves the
    // test and would let the changed default reach later tests.
    SetAnsiCodePage(previous);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(bstr.View(), u"中文");
    ASSERT_EQ(backHr, S_OK);
    EXPECT_EQ(back, "\xD6\xD0\xCE\xC4");
}

TEST(Bstr, RefusedConversionsGiveTheWin32Status) {
    const HRESULT noTranslation = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
    // The Win32 code 1113 is 0x459, and HRESULT_FROM_WIN32 puts it under 0x80070000.
    EXPECT_EQ(static_cast<std::uint32_t>(noTranslation), 0x80070459u);

    // A non-null start value shows that a failed conversion sets the result to null.
    BSTR bstr = reinterpret_cast<BSTR>(&bstr);
    EXPECT_EQ(AnsiToBstr("ok\xFF", &bstr, CP_UTF8), noTranslation);
    EXPECT_EQ(bstr, nullptr);
    EXPECT_EQ(AnsiToBstr("\x81", &bstr, CP_GBK), noTranslation);  // lead byte cut off
    EXPECT_EQ(bstr, nullptr);
    EXPECT_EQ(AnsiToBstr("text", &bstr, 12345), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));

    std::string out = "stale";
    CComBSTR chinese;
    ASSERT_EQ(chinese.Assign(u"软件"), S_OK);
    EXPECT_EQ(chinese.ToAnsi(&out, 1252), noTranslation);  // Western code page lacks them
    EXPECT_EQ(out, "");
    CComBSTR lone;
    // Assign takes an unpaired surrogate without complaint; only the conversion to UTF-8 refuses
    // it.
    ASSERT_EQ(lone.Assign(std::u16string(1, char16_t{0xD800})), S_OK);
    EXPECT_EQ(lone.ToAnsi(&out, CP_UTF8), noTranslation);
}

// A null BSTR is not an error here, but the output must still be cleared.
TEST(Bstr, NullBstrReadsAsEmptyText) {
    std::string out = "stale";
    EXPECT_EQ(BstrToAnsi(nullptr, &out), S_OK);
    EXPECT_EQ(out, "");
}

TEST(Bstr, FailedAllocationIsOutOfMemory) {
    CComBSTR first;
    CComBSTR second;
    {
        // With the argument 1 one allocation succeeds and the later ones fail until the scope
        // ends. The first assignment uses that one up, so the three calls after it run out of
        // memory.
        CSysAllocFailure failure(1);
        EXPECT_EQ(first.AssignAnsi("one", CP_UTF8), S_OK);
        EXPECT_EQ(second.AssignAnsi("two", CP_UTF8), E_OUTOFMEMORY);
        EXPECT_TRUE(second.IsNull());
        BSTR copy = reinterpret_cast<BSTR>(&copy);
        EXPECT_EQ(first.CopyTo(&copy), E_OUTOFMEMORY);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(second.Assign(u"x"), E_OUTOFMEMORY);
    }
    // The same call works again once the failure object is gone.
    EXPECT_EQ(second.AssignAnsi("two", CP_UTF8), S_OK);
    EXPECT_EQ(second.View(), u"two");
}

TEST(Bstr, OwnerHandsOverAndTakesBack) {
    CComBSTR owner;
    ASSERT_EQ(owner.Assign(u"header"), S_OK);
    BSTR copy = nullptr;
    ASSERT_EQ(owner.CopyTo(&copy), S_OK);
    // The copy must be a separate allocation, since the two strings are freed independently.
    EXPECT_NE(copy, owner.Get());
    EXPECT_EQ(std::u16string(copy), u"header");

    CComBSTR moved = std::move(owner);
    EXPECT_TRUE(owner.IsNull());
    EXPECT_EQ(moved.View(), u"header");

    // An out-parameter slot frees what was held before it is filled.
    BSTR* slot = &moved;
    // Taking the address released the moved string and left the slot null. Writing copy into it
    // passes ownership on, so copy needs no SysFreeString of its own.
    EXPECT_EQ(*slot, nullptr);
    *slot = copy;
    EXPECT_EQ(moved.View(), u"header");
    // Detach gives up the pointer without freeing it, and Attach makes owner responsible for it.
    // The length of 6 shows that the string survived both steps.
    BSTR detached = moved.Detach();
    EXPECT_TRUE(moved.IsNull());
    owner.Attach(detached);
    EXPECT_EQ(owner.Length(), 6u);
}

}  // namespace
