// CAsfGuid's on-disk and text forms, and the shared identifier table.

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "asf/AsfGuids.h"

namespace {
// Checks that a CAsfGuid survives conversion between its 16 stored bytes and its text, that bad
// text gives no value, and that the name table tells its identifiers apart. The first three text
// groups are stored with their bytes reversed, so 75B22630 becomes 30 26 B2 75, while the last
// eight bytes keep their order. The tests share no state and can run in any order.
TEST(AsfGuid, HeaderIdentifierHasTheDocumentedOnDiskBytes) {
    const std::uint8_t expected[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                       0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    std::uint8_t bytes[16] = {};
    AsfGuids::kHeader.Write(bytes);
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
    EXPECT_EQ(CAsfGuid::Read(expected), AsfGuids::kHeader);
    EXPECT_EQ(AsfGuids::kHeader.ToString(), "75B22630-668E-11CF-A6D9-00AA0062CE6C");
}

TEST(AsfGuid, TextFormRoundTripsWithAndWithoutBraces) {
    // The identifier's text mixes letters and digits, so the braced lower-case form below also
    // shows that case does not matter to the comparison.
    const CAsfGuid guid = AsfGuids::kExtendedContentEncryption;
    EXPECT_EQ(CAsfGuid::FromString(guid.ToString()), guid);
    EXPECT_EQ(CAsfGuid::FromString("{298ae614-2622-4c17-b935-dae07ee9289c}"), guid);
    std::uint8_t bytes[16];
    guid.Write(bytes);
    EXPECT_EQ(CAsfGuid::Read(bytes), guid);
}

TEST(AsfGuid, MalformedTextIsRejected) {
    // In turn: no text, one digit short, one digit too many, a plus sign where a dash belongs, a
    // non-hex letter, an opening brace without its partner, and a first dash moved one place
    // right. The last keeps the right length, so checking length alone would let it through.
    for (const char* text :
         {"", "298AE614-2622-4C17-B935-DAE07EE9289", "298AE614-2622-4C17-B935-DAE07EE9289CC",
          "298AE614+2622-4C17-B935-DAE07EE9289C", "298AE614-2622-4C17-B935-DAE07EE9289G",
          "{298AE614-2622-4C17-B935-DAE07EE9289C", "298AE6142-622-4C17-B935-DAE07EE9289C"}) {
        EXPECT_FALSE(CAsfGuid::FromString(text).has_value()) << text;
    }
}

TEST(AsfGuid, TableNamesEveryIdentifierOnceAndDescribesUnknownOnes) {
    const CAsfGuid all[] = {AsfGuids::kHeader,
                            AsfGuids::kData,
                            AsfGuids::kSimpleIndex,
                            AsfGuids::kIndex,
                            AsfGuids::kFileProperties,
                            AsfGuids::kStreamProperties,
                            AsfGuids::kHeaderExtension,
                            AsfGuids::kContentEncryption,
                            AsfGuids::kExtendedContentEncryption,
                            AsfGuids::kDigitalSignature,
                            AsfGuids::kPadding,
                            AsfGuids::kExtendedStreamProperties,
                            AsfGuids::kAdvancedContentEncryption,
                            AsfGuids::kIndexParameters,
                            AsfGuids::kAudioMedia,
                            AsfGuids::kVideoMedia,
                            AsfGuids::kNoErrorCorrection,
                            AsfGuids::kAudioSpread};
    // A set drops duplicates, so a copied identifier or a repeated name makes its set smaller than
    // the array of 18.
    std::set<std::string> texts;
    std::set<std::string> names;
    for (const CAsfGuid& guid : all) {
        // This must stop the test on null, because the name is turned into a std::string two lines
        // further on.
        ASSERT_NE(AsfGuidName(guid), nullptr) << guid.ToString();
        texts.insert(guid.ToString());
        names.insert(AsfGuidName(guid));
    }
    EXPECT_EQ(texts.size(), std::size(all));
    EXPECT_EQ(names.size(), std::size(all));
    EXPECT_STREQ(AsfGuidName(AsfGuids::kStreamProperties), "Stream Properties Object");
    // An identifier outside the table has a null name, so callers that need printable text use the
    // description, which falls back to the identifier itself.
    const CAsfGuid unknown = AsfGuidLiteral("00000000-1111-2222-3333-444455556666");
    EXPECT_EQ(AsfGuidName(unknown), nullptr);
    EXPECT_EQ(AsfGuidDescription(unknown), "object 00000000-1111-2222-3333-444455556666");
}
}  // namespace
