// The licence library without a server: base64url takes only canonical
// text, a wrapped key opens only on its device and for its licence ID and
// key ID, and a certificate holds only for the publisher that signed it and
// only in its time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "licence/DeviceKeyWrap.h"
#include "licence/LicenceWire.h"
#include "platform/text/Base64.h"
#include "rights/ContentKey.h"
#include "rights/SigningKey.h"
#include "tests/support/TestFiles.h"

namespace {

TEST(LicenceWire, Base64UrlTakesOnlyCanonicalText) {
    const std::vector<std::uint8_t> bytes{0xfb, 0xff, 0x01};
    EXPECT_EQ(Base64UrlEncode(bytes), "-_8B");
    EXPECT_EQ(Base64UrlEncode(std::vector<std::uint8_t>{0xfb}), "-w");
    const struct {
        const char* m_text;
        bool m_ok;
        std::size_t m_size;
    } cases[] = {
        {"-_8B", true, 3},  {"-w", true, 1},    {"", true, 0},
        {"-w==", false, 0}, {"+/8B", false, 0}, {"-x", false, 0},
        {"-_8", true, 2},   {"A", false, 0},    {"-_8B ", false, 0},
    };
    for (const auto& one : cases) {
        std::vector<std::uint8_t> out;
        EXPECT_EQ(Base64UrlDecode(one.m_text, out), one.m_ok) << one.m_text;
        EXPECT_EQ(out.size(), one.m_size) << one.m_text;
    }
}

class LicenceKeyWrap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CDeviceKey::Generate(m_device).Ok());
        std::array<std::uint8_t, CContentKey::kSize> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
        }
        m_key = CContentKey::FromBytes(bytes);
        ASSERT_TRUE(WrapContentKey(m_key, m_device.Public(), m_id, "V1", m_wrapped).Ok());
    }

    CDeviceKey m_device;
    CContentKey m_key;
    CWrappedKey m_wrapped;
    const std::string m_id = "00112233445566778899aabbccddeeff";
};

TEST_F(LicenceKeyWrap, OpensOnlyOnItsDeviceForItsLicenceAndKeyId) {
    CContentKey opened;
    ASSERT_TRUE(UnwrapContentKey(m_wrapped, m_device, m_id, "V1", opened).Ok());
    EXPECT_EQ(opened.Bytes(), m_key.Bytes());
    // The same device key from its private bytes opens it too.
    CDeviceKey again;
    ASSERT_TRUE(CDeviceKey::FromPrivate(m_device.Private(), again).Ok());
    EXPECT_EQ(again.Public(), m_device.Public());
    EXPECT_TRUE(UnwrapContentKey(m_wrapped, again, m_id, "V1", opened).Ok());

    CDeviceKey other;
    ASSERT_TRUE(CDeviceKey::Generate(other).Ok());
    EXPECT_EQ(UnwrapContentKey(m_wrapped, other, m_id, "V1", opened).m_code,
              ELicenceCode::BadSignature);
    EXPECT_FALSE(opened.IsSet());
    EXPECT_EQ(
        UnwrapContentKey(m_wrapped, m_device, "00112233445566778899aabbccddeefe", "V1", opened)
            .m_code,
        ELicenceCode::BadSignature);
    EXPECT_EQ(UnwrapContentKey(m_wrapped, m_device, m_id, "V2", opened).m_code,
              ELicenceCode::BadSignature);
    // Every byte of the wrap is bound: a changed one does not open.
    for (std::size_t i = 0; i < 32 + 12 + 32; ++i) {
        CWrappedKey changed = m_wrapped;
        std::uint8_t* byte = i < 32   ? &changed.m_ephemeralKey[i]
                             : i < 44 ? &changed.m_iv[i - 32]
                                      : &changed.m_ciphertext[i - 44];
        *byte ^= 0x80;
        EXPECT_FALSE(UnwrapContentKey(changed, m_device, m_id, "V1", opened).Ok()) << i;
    }
    CWrappedKey otherAlgorithm = m_wrapped;
    otherAlgorithm.m_algorithm = "RSA-OAEP";
    EXPECT_EQ(UnwrapContentKey(otherAlgorithm, m_device, m_id, "V1", opened).m_code,
              ELicenceCode::Malformed);
}

TEST_F(LicenceKeyWrap, ADeviceKeyOfSmallOrderIsRefused) {
    // The zero point (and the other small-order points) give an all-zero
    // shared secret, which would let anyone open the wrap.
    CWrappedKey wrapped;
    EXPECT_EQ(WrapContentKey(m_key, {}, m_id, "V1", wrapped).m_code, ELicenceCode::Malformed);
}

TEST(LicenceCertificate, HoldsForItsPublisherOnlyAndOnlyInItsTime) {
    CSigningKey publisher, other, legacy, server;
    ASSERT_EQ(CSigningKey::Generate(publisher), S_OK);
    ASSERT_EQ(CSigningKey::Generate(other), S_OK);
    ASSERT_EQ(CSigningKey::GenerateLegacy(legacy), S_OK);
    ASSERT_EQ(CSigningKey::Generate(server), S_OK);
    std::string token;
    ASSERT_TRUE(MakeLicenceKeyCertificate(publisher, server.PublicKey(), 1000, 2000, token).Ok());
    CCertificateBody body;
    ASSERT_TRUE(VerifyLicenceKeyCertificate(token, publisher.PublicKey(), 1000, body).Ok());
    EXPECT_EQ(body.m_publisher, PublisherFingerprint(publisher.PublicKey()));
    EXPECT_TRUE(std::equal(body.m_licenceKey.begin(), body.m_licenceKey.end(),
                           server.PublicKey().Encoded().begin()));
    const struct {
        const CPublicKey* m_key;
        std::int64_t m_now;
        ELicenceCode m_code;
    } cases[] = {
        {&publisher.PublicKey(), 1999, ELicenceCode::Ok},
        {&publisher.PublicKey(), 999, ELicenceCode::NotYetValid},
        {&publisher.PublicKey(), 2000, ELicenceCode::Expired},
        {&other.PublicKey(), 1500, ELicenceCode::BadSignature},
        {&legacy.PublicKey(), 1500, ELicenceCode::BadSignature},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(VerifyLicenceKeyCertificate(token, *one.m_key, one.m_now, body).m_code,
                  one.m_code)
            << one.m_now;
    }
    // A publisher with a first-version key certifies as well; the server's
    // key itself must be Ed25519.
    ASSERT_TRUE(MakeLicenceKeyCertificate(legacy, server.PublicKey(), 1000, 2000, token).Ok());
    EXPECT_TRUE(VerifyLicenceKeyCertificate(token, legacy.PublicKey(), 1500, body).Ok());
    EXPECT_EQ(MakeLicenceKeyCertificate(publisher, legacy.PublicKey(), 1000, 2000, token).m_code,
              ELicenceCode::Malformed);
    // Not a token at all.
    for (const char* text : {"", ".", "abc", "abc.", ".abc", "a+b.c"}) {
        EXPECT_EQ(VerifyLicenceKeyCertificate(text, publisher.PublicKey(), 1500, body).m_code,
                  ELicenceCode::Malformed)
            << text;
    }
}

// docs/licence-protocol.md, section 7: of a member given twice in a
// payload the last occurrence counts, at every level. The payload of the
// document's worked example (section 10), with members given twice.
TEST(LicenceWire, OfAMemberGivenTwiceTheLastCounts) {
    const std::string doc = ReadFileText(PRAVOLY_PROTOCOL_DOC);
    const std::string start = "    {\"version\":1,\"licenseId\":";
    const std::size_t at = doc.find(start, doc.find("The answer's `license`:"));
    ASSERT_NE(at, std::string::npos) << PRAVOLY_PROTOCOL_DOC;
    const std::string payload = doc.substr(at + 4, doc.find('\n', at) - at - 4);
    CLicenceBody example;
    ASSERT_TRUE(ParseLicencePayload(payload, example).Ok()) << payload;
    ASSERT_EQ(payload.substr(payload.size() - 2), "}}");

    const auto with = [&payload](const std::string& from, const std::string& to) {
        std::string text = payload;
        const std::size_t found = text.find(from);
        EXPECT_NE(found, std::string::npos) << from;
        return found == std::string::npos ? text : text.replace(found, from.size(), to);
    };
    CLicenceBody body;
    // A later expiry after the whole payload: it counts.
    ASSERT_TRUE(
        ParseLicencePayload(payload.substr(0, payload.size() - 1) + ",\"expiry\":1900000000}", body)
            .Ok());
    EXPECT_EQ(body.m_expiry, 1900000000);
    EXPECT_EQ(body.m_user, example.m_user);
    // An earlier one before the real one: the real one counts.
    ASSERT_TRUE(
        ParseLicencePayload(with("{\"version\":1,", "{\"version\":1,\"user\":\"mallory\","), body)
            .Ok());
    EXPECT_EQ(body.m_user, example.m_user);
    // Inside key as well; a last occurrence of the wrong form refuses it.
    ASSERT_TRUE(
        ParseLicencePayload(with("\"key\":{", "\"key\":{\"iv\":\"AAAAAAAAAAAAAAAA\","), body).Ok());
    EXPECT_EQ(body.m_key.m_iv, example.m_key.m_iv);
    EXPECT_FALSE(
        ParseLicencePayload(payload.substr(0, payload.size() - 1) + ",\"device\":\"x\"}", body)
            .Ok());
}

}  // namespace
