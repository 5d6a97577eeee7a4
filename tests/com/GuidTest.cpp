/*
 * Checks the conversion between GUIDs and their braced text, both at compile time and at run time.
 * ParseGuid yields an empty optional for a malformed text, whereas the COM-style functions report
 * through a status or a character count. Most tests start from a text, parse it and compare
 * fields, bytes or the text written back. The constant kHeader is the shared sample value, and its
 * static_asserts stop the build if compile-time parsing breaks.
 */
#include "platform/com/Guid.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace {

constexpr GUID kHeader = "{0B4ECB7A-5F65-4C65-B509-F0BAA2043BC9}"_guid;
// The fourth group and the fifth together fill Data4 in reading order: B5 09, then F0 to C9.
static_assert(kHeader ==
              GUID{0x0B4ECB7A, 0x5F65, 0x4C65, {0xB5, 0x09, 0xF0, 0xBA, 0xA2, 0x04, 0x3B, 0xC9}});
static_assert(ParseGuid("{0b4ecb7a-5f65-4c65-b509-f0baa2043bc9}") == kHeader);
static_assert(!ParseGuid("0B4ECB7A-5F65-4C65-B509-F0BAA2043BC9").has_value());

TEST(Guid, FormatAndParseRoundTrip) {
    const char* texts[] = {
        "{44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45}", "{0B4ECB7A-5F65-4C65-B509-F0BAA2043BC9}",
        "{5B888AAC-5761-4201-959E-62B9EA9406C4}", "{00000000-0000-0000-C000-000000000046}",
        "{00000000-0000-0000-0000-000000000000}", "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
    };
    for (const char* text : texts) {
        const std::optional<GUID> guid = ParseGuid(text);
        ASSERT_TRUE(guid.has_value()) << text;
        EXPECT_EQ(GuidToString(*guid), text);
        const std::u16string wide = GuidToU16String(*guid);
        // The wide text goes back through the parser, so both character widths must agree on the
        // same value.
        EXPECT_EQ(ParseGuid(wide), guid) << text;
    }
}

TEST(Guid, FieldsComeFromTheirGroups) {
    // The digits run in sequence, so a swapped group or byte would show up as a wrong value in a
    // field.
    const GUID guid = *ParseGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(guid.Data1, 0x01234567u);
    EXPECT_EQ(guid.Data2, 0x89AB);
    EXPECT_EQ(guid.Data3, 0xCDEF);
    const std::uint8_t data4[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(guid.Data4[i], data4[i]) << i;
    }
}

TEST(Guid, LowerCaseIsReadAndWrittenUpper) {
    EXPECT_EQ(GuidToString(*ParseGuid("{5b888aac-5761-4201-959e-62b9ea9406c4}")),
              "{5B888AAC-5761-4201-959E-62B9EA9406C4}");
}

TEST(Guid, MalformedTextsAreRefused) {
    // Several of these keep the full 38 characters, such as the one with the misplaced hyphen, so
    // a length check alone would not refuse them.
    const char* texts[] = {
        "",
        "{}",
        "44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45",     // no braces
        "(44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45)",   // wrong brackets
        "{44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB4}",    // one digit short
        "{44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB451}",  // one digit too many
        "{44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45} ",  // trailing space
        "{44B557F6BCB6-4BAE-9CA9-EC81D6DAAB45-}",   // hyphen out of place
        "{44B557F6-BCB6-4BAE-9CA9EEC81D6DAAB45}",   // hyphen missing
        "{44B557G6-BCB6-4BAE-9CA9-EC81D6DAAB45}",   // not a hex digit
        "{44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB4 }",   // space for a digit
        "{+4B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45}",   // sign for a digit
    };
    for (const char* text : texts) {
        EXPECT_FALSE(ParseGuid(text).has_value()) << '"' << text << '"';
    }
}

TEST(Guid, ClsidFromStringReportsBadForms) {
    CLSID clsid = kHeader;
    EXPECT_EQ(CLSIDFromString(u"{44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45}", &clsid), S_OK);
    EXPECT_EQ(clsid, "{44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45}"_guid);
    EXPECT_EQ(CLSIDFromString(u"Pravoly.Test.Keys", &clsid), CO_E_CLASSSTRING);
    // The earlier success left a non-null value here, so this shows that a refused text clears the
    // output.
    EXPECT_EQ(clsid, GUID_NULL);
    // A null text has a status of its own, distinct from that of a malformed one.
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), E_INVALIDARG);
}

TEST(Guid, StringFromGuid2NeedsRoomForTheNul) {
    // The braced text has 38 characters and the NUL makes 39. The returned count includes the NUL,
    // and 0 means the buffer was too small.
    OLECHAR buffer[39];
    EXPECT_EQ(StringFromGUID2(kHeader, buffer, 38), 0);
    // Must stop the test on failure, because the next line reads the buffer up to its NUL.
    ASSERT_EQ(StringFromGUID2(kHeader, buffer, 39), 39);
    EXPECT_EQ(std::u16string(buffer), u"{0B4ECB7A-5F65-4C65-B509-F0BAA2043BC9}");
}

TEST(Guid, EqualityAndHashingSeeEveryByte) {
    std::unordered_set<GUID> set;
    set.insert(kHeader);
    // Flipping the low bit of each of the 16 bytes in turn gives 16 values that differ from
    // kHeader and from each other; with kHeader the set holds 17. An equality that skipped a byte
    // would merge two of them.
    for (int byte = 0; byte < 16; ++byte) {
        GUID changed = kHeader;
        auto* bytes = reinterpret_cast<std::uint8_t*>(&changed);
        bytes[byte] ^= 0x01;
        EXPECT_FALSE(changed == kHeader) << byte;
        set.insert(changed);
    }
    EXPECT_EQ(set.size(), 17u);
    // An equal GUID parsed from lower-case text must hash alike, or the lookup would miss it.
    EXPECT_EQ(set.count(*ParseGuid("{0b4ecb7a-5f65-4c65-b509-f0baa2043bc9}")), 1u);
}

}  // namespace
