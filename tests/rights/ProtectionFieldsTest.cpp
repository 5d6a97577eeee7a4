/*
 * Pins down two exact formats: the 24-byte protection record and the ASCII form of header texts.
 * The record tests encode and parse both versions, then damage a good record in one way at a time
 * and compare the full error detail. The field test runs a table of texts through MakeAsciiField
 * for versions 1 and 2, as KeyId and as LicenceUrl, and ends with a text that cannot be encoded.
 */
#include <gtest/gtest.h>

#include "rights/AsciiField.h"
#include "rights/ProtectionRecord.h"
#include "tests/rights/RightsRefusal.h"
#include "tests/rights/RightsTestSupport.h"

using rights_test::CRightsOutcome;
using rights_test::FromHex;
using rights_test::Hex;
using rights_test::kRecordInvalid;
using rights_test::Outcome;
using rights_test::Refuses;
using rights_test::TextInvalid;

TEST(ProtectionRecord, WritesTheDocumentedBytesOfBothVersionsAndReadsThemBack) {
    for (const std::uint16_t version : {std::uint16_t{2}, std::uint16_t{1}}) {
        CProtectionRecord record;
        record.version = version;
        record.nonce = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        record.originalFileSize = 0x0000000123456789ull;
        const std::vector<std::uint8_t> bytes = record.Encode();
        // The layout is four bytes spelling PRV1, a two-byte version, two zero bytes, the eight
        // nonce bytes as they stand and an eight-byte size. Numbers are little-endian: version 2
        // becomes 0200 and the size 0x123456789 becomes 8967452301000000.
        EXPECT_EQ(Hex(bytes), std::string("50525631") + (version == 2 ? "0200" : "0100") +
                                  "0000"
                                  "1122334455667788"
                                  "8967452301000000");
        CProtectionRecord back;
        ASSERT_TRUE(SUCCEEDED(CProtectionRecord::Parse(bytes, back)));
        EXPECT_EQ(back.version, version);
        EXPECT_EQ(back.nonce, record.nonce);
        EXPECT_EQ(back.originalFileSize, record.originalFileSize);
    }
}

TEST(ProtectionRecord, RefusesRecordsItDidNotWrite) {
    const std::string good =
        "50525631"
        "0100"
        "0000"
        "1122334455667788"
        "8967452301000000";
    // Offsets count hex digits, two for each byte: substr(0, 46) leaves 23 bytes, substr(12)
    // resumes after the version and substr(16) after the reserved field.
    const struct {
        std::string hex;
        const char* why;
    } cases[] = {
        {"", "it has 0 bytes instead of 24"},
        {good.substr(0, 46), "it has 23 bytes instead of 24"},
        {good + "00", "it has 25 bytes instead of 24"},
        {"50525632" + good.substr(8), "it does not begin with \"PRV1\""},
        {"50525631"
         "0300" +
             good.substr(12),
         "it is of version 3; this program reads 1 and 2"},
        {"50525631"
         "0100"
         "0100" +
             good.substr(16),
         "its reserved field is not zero"},
    };
    for (const auto& c : cases) {
        CProtectionRecord record;
        // A value other than zero goes in, so the zero expected at the end shows that a refused
        // parse resets the record.
        record.originalFileSize = 5;
        const CRightsOutcome status = Outcome(CProtectionRecord::Parse(FromHex(c.hex), record));
        EXPECT_TRUE(Refuses(status, kRecordInvalid)) << c.hex;
        EXPECT_EQ(status.m_detail,
                  std::string("The file's protection record is not one this program wrote: ") +
                      c.why + ".");
        EXPECT_EQ(record.originalFileSize, 0u);
    }
}

TEST(AsciiField, KeepsPrintableAsciiAndPercentEncodesTheRestAndVersion2EncodesPercent) {
    // Characters outside ASCII are escaped byte by byte from their UTF-8 form, so 视 gives
    // %E8%A7%86. The emoji is a surrogate pair in UTF-16 and has to be joined into one code point
    // first, which gives four bytes. A space is escaped as well.
    const struct {
        std::u16string text;
        const char* version2;
        const char* version1;
    } cases[] = {
        {u"V12345", "V12345", "V12345"},
        {u"http://l.example/drm.aspx?id=V1&dlgx=502&dlgy=370",
         "http://l.example/drm.aspx?id=V1&dlgx=502&dlgy=370",
         "http://l.example/drm.aspx?id=V1&dlgx=502&dlgy=370"},
        {u"http://l/?id=视频", "http://l/?id=%E8%A7%86%E9%A2%91",
         "http://l/?id=%E8%A7%86%E9%A2%91"},
        {u"a b\tc", "a%20b%09c", "a%20b%09c"},
        // Version 1 gave these two IDs the same field; version 2 tells them apart.
        {u"a b", "a%20b", "a%20b"},
        {u"a%20b", "a%2520b", "a%20b"},
        {u"100%", "100%25", "100%"},
        {u"😀", "%F0%9F%98%80", "%F0%9F%98%80"},
        {u"\x7F\x01", "%7F%01", "%7F%01"},
        {u"", "", ""},
    };
    for (const auto& c : cases) {
        // Reused for all calls of the row, so each call has to replace the old text and not append
        // to it.
        std::string field;
        ASSERT_TRUE(SUCCEEDED(
            MakeAsciiField(c.text, EAsciiField::KeyId, 2, field, RIGHTS_E_HEADER_INVALID)));
        EXPECT_EQ(field, c.version2);
        ASSERT_TRUE(SUCCEEDED(
            MakeAsciiField(c.text, EAsciiField::KeyId, 1, field, RIGHTS_E_HEADER_INVALID)));
        EXPECT_EQ(field, c.version1);
        // The licence URL field keeps '%' in both versions, so the URI form's
        // escapes still lead to the page.
        for (const unsigned version : {1u, 2u}) {
            ASSERT_TRUE(SUCCEEDED(MakeAsciiField(c.text, EAsciiField::LicenceUrl, version, field,
                                                 RIGHTS_E_URL_INVALID)));
            EXPECT_EQ(field, c.version1) << "version " << version;
        }
    }
    std::string field = "x";
    // A text refused takes the status its caller gives such a text.
    EXPECT_TRUE(
        Refuses(MakeAsciiField(u"a\xD800", EAsciiField::KeyId, 2, field, RIGHTS_E_HEADER_INVALID),
                TextInvalid(RIGHTS_E_HEADER_INVALID)));
    // \xD800 is half of a surrogate pair and has no UTF-8 form. The field is filled again here, so
    // finding it empty at the end shows that the refused call cleared it.
    field = "x";
    EXPECT_TRUE(
        Refuses(MakeAsciiField(u"a\xD800", EAsciiField::LicenceUrl, 2, field, RIGHTS_E_URL_INVALID),
                TextInvalid(RIGHTS_E_URL_INVALID)));
    EXPECT_TRUE(field.empty());
}
