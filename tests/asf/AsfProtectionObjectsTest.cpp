// Builders and readers of the protection header objects: layout, round
// trips, and readers that never trust a length field.

#include <gtest/gtest.h>

#include <functional>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "asf/AsfProtectionObjects.h"

namespace {
CAsfContentEncryption SampleContentEncryption() {
    CAsfContentEncryption ce;
    ce.m_secretData = {1, 2, 3};
    ce.m_protectionType = "DRM";
    ce.m_keyId = "KID";
    ce.m_licenceUrl = "http://a/b";
    return ce;
}

TEST(AsfContentEncryption, LayoutHasDwordLengthsCountingTheNul) {
    std::vector<std::uint8_t> object;
    ASSERT_TRUE(SampleContentEncryption().Build(object).Ok());
    const std::vector<std::uint8_t> body = {3,   0,   0,   0,   1,   2,   3,       // secret
                                            4,   0,   0,   0,   'D', 'R', 'M', 0,  // type
                                            4,   0,   0,   0,   'K', 'I', 'D', 0,  // key ID
                                            11,  0,   0,   0,   'h', 't', 't', 'p',
                                            ':', '/', '/', 'a', '/', 'b', 0};
    ASSERT_EQ(object.size(), 24 + body.size());
    EXPECT_EQ(CAsfGuid::Read(object.data()), AsfGuids::kContentEncryption);
    EXPECT_EQ(AsfLoad64(object.data() + 16), object.size());
    EXPECT_EQ(std::vector<std::uint8_t>(object.begin() + 24, object.end()), body);
}

TEST(AsfContentEncryption, RoundTripsAndEveryFieldCounts) {
    const CAsfContentEncryption base = SampleContentEncryption();
    std::vector<std::uint8_t> baseBytes;
    ASSERT_TRUE(base.Build(baseBytes).Ok());
    CAsfContentEncryption parsed;
    ASSERT_TRUE(CAsfContentEncryption::Parse(baseBytes.data(), baseBytes.size(), parsed).Ok());
    EXPECT_EQ(parsed, base);

    const std::function<void(CAsfContentEncryption&)> changes[] = {
        [](CAsfContentEncryption& c) { c.m_secretData.push_back(4); },
        [](CAsfContentEncryption& c) { c.m_secretData.clear(); },
        [](CAsfContentEncryption& c) { c.m_protectionType = "DRX"; },
        [](CAsfContentEncryption& c) { c.m_keyId = "KIE"; },
        [](CAsfContentEncryption& c) { c.m_licenceUrl += "?id=1"; },
        [](CAsfContentEncryption& c) { c.m_licenceUrl.clear(); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        CAsfContentEncryption changed = base;
        changes[i](changed);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(changed.Build(bytes).Ok()) << i;
        EXPECT_NE(bytes, baseBytes) << i;
        CAsfContentEncryption back;
        ASSERT_TRUE(CAsfContentEncryption::Parse(bytes.data(), bytes.size(), back).Ok()) << i;
        EXPECT_EQ(back, changed) << i;
        EXPECT_FALSE(back == base) << i;
    }
}

TEST(AsfContentEncryption, TextWithNulIsRefused) {
    CAsfContentEncryption ce = SampleContentEncryption();
    ce.m_keyId = std::string("a\0b", 3);
    std::vector<std::uint8_t> bytes;
    const CAsfStatus status = ce.Build(bytes);
    EXPECT_EQ(status.m_code, EAsfCode::InvalidArgument);
    EXPECT_NE(status.m_detail.find("key ID"), std::string::npos) << status.m_detail;
    EXPECT_TRUE(bytes.empty());
}

TEST(AsfExtendedContentEncryption, RoundTripsAndDataCounts) {
    CAsfExtendedContentEncryption ece;
    ece.m_data = {'<', 'x', '/', '>', 0, 0xFF};
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ece.Build(bytes).Ok());
    EXPECT_EQ(bytes.size(), 24u + 4 + 6);
    EXPECT_EQ(AsfLoad32(bytes.data() + 24), 6u);
    CAsfExtendedContentEncryption back;
    ASSERT_TRUE(CAsfExtendedContentEncryption::Parse(bytes.data(), bytes.size(), back).Ok());
    EXPECT_EQ(back, ece);
    ece.m_data[5] = 0xFE;
    std::vector<std::uint8_t> changed;
    ASSERT_TRUE(ece.Build(changed).Ok());
    EXPECT_NE(changed, bytes);
}

TEST(AsfDigitalSignature, RoundTrips) {
    CAsfDigitalSignature ds;
    ds.m_data = {9, 8, 7};
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ds.Build(bytes).Ok());
    CAsfDigitalSignature back;
    ASSERT_TRUE(CAsfDigitalSignature::Parse(bytes.data(), bytes.size(), back).Ok());
    EXPECT_EQ(back, ds);
    EXPECT_EQ(back.m_signatureType, 2u);
}

// Every shortened copy (object size field adjusted to match) and every
// length field set to a lie must fail as Corrupt without reading past the
// object.
TEST(AsfProtectionObjects, ReadersRejectShortObjectsAndLyingLengths) {
    std::vector<std::uint8_t> ce;
    ASSERT_TRUE(SampleContentEncryption().Build(ce).Ok());
    for (std::size_t size = 24; size < ce.size(); ++size) {
        std::vector<std::uint8_t> cut(ce.begin(), ce.begin() + static_cast<std::ptrdiff_t>(size));
        AsfStore64(cut.data() + 16, size);
        CAsfContentEncryption out;
        const CAsfStatus status = CAsfContentEncryption::Parse(cut.data(), cut.size(), out);
        EXPECT_EQ(status.m_code, EAsfCode::Corrupt) << size;
        EXPECT_NE(status.m_detail.find("Content Encryption Object"), std::string::npos);
    }
    for (std::size_t lengthAt : {24u, 31u, 39u, 47u}) {
        std::vector<std::uint8_t> lying = ce;
        AsfStore32(lying.data() + lengthAt, 0xFFFFFFF0u);
        CAsfContentEncryption out;
        EXPECT_EQ(CAsfContentEncryption::Parse(lying.data(), lying.size(), out).m_code,
                  EAsfCode::Corrupt)
            << lengthAt;
    }
    std::vector<std::uint8_t> wrongGuid = ce;
    wrongGuid[0] ^= 1;
    CAsfContentEncryption out;
    EXPECT_EQ(CAsfContentEncryption::Parse(wrongGuid.data(), wrongGuid.size(), out).m_code,
              EAsfCode::Corrupt);

    CAsfExtendedContentEncryption ece;
    ece.m_data = {1, 2, 3, 4};
    std::vector<std::uint8_t> eceBytes;
    ASSERT_TRUE(ece.Build(eceBytes).Ok());
    AsfStore32(eceBytes.data() + 24, 5);
    EXPECT_EQ(CAsfExtendedContentEncryption::Parse(eceBytes.data(), eceBytes.size(), ece).m_code,
              EAsfCode::Corrupt);
}
}  // namespace
