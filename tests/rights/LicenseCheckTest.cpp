/*
 * Checks that the seed, the public key and a file's header are enough to rebuild the content key.
 * SetUp plays the protection job: it derives the key, fills and signs a header and encodes its
 * text as object data. Both tests parse that data and pass the header to CheckHeaderForLicense.
 * One then decrypts a payload with the resulting key; the other expects a particular error code
 * and an unset key for each wrong input.
 */
#include "LicenseCheck.h"

#include <gtest/gtest.h>

#include "CodePage.h"
#include "HeaderBuilder.h"
#include "PayloadCipher.h"

namespace {

// What a protection job does with the rights core, and what a licence
// server does with the file's header afterwards.
class LicenseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CKeySeed::Generate(m_seed).Succeeded());
        ASSERT_TRUE(CSigningKey::Generate(m_signingKey).Succeeded());
        CContentKey key;
        ASSERT_TRUE(CContentKey::Derive(m_seed, std::u16string_view(m_id), key).Succeeded());
        m_keyText = WidenAscii(key.ToBase64());

        // The key was derived from m_id, so the header must name the same ID: the check also
        // succeeds with an empty ID argument, and then only the header can supply it.
        CHeaderBuilder builder;
        ASSERT_TRUE(builder.SetContentId(m_id).Succeeded());
        ASSERT_TRUE(builder.SetKeyId(m_id).Succeeded());
        ASSERT_TRUE(
            builder
                .SetLicenseUrl(u"http://l.example/drm/drm.aspx?id=" + m_id + u"&dlgx=502&dlgy=370")
                .Succeeded());
        ASSERT_TRUE(builder.SetAttribute(u"Copyright", u"Kestrune软件").Succeeded());
        ASSERT_TRUE(builder.TakeContentKey(std::u16string_view(m_keyText)).Succeeded());
        // The view looks into a temporary string, which lives until the whole expression has been
        // evaluated and so outlasts the Sign call.
        ASSERT_TRUE(
            builder.Sign(std::u16string_view(WidenAscii(m_signingKey.ToBase64()))).Succeeded());
        std::u16string text;
        ASSERT_TRUE(builder.GetHeaderText(text).Succeeded());
        m_objectData = EncodeHeaderObjectData(text);
    }

    std::u16string m_id = u"视频-2024&1";
    CKeySeed m_seed;
    CSigningKey m_signingKey;
    std::u16string m_keyText;
    std::vector<std::uint8_t> m_objectData;
};

}  // namespace

TEST_F(LicenseFixture, TheServerDerivesTheKeyThatDecryptsThePayloads) {
    // The job's key is read from the base64 text, the server's is derived from the seed and the
    // ID. Equal bytes show that the two routes meet.
    CContentKey jobKey;
    ASSERT_TRUE(CContentKey::FromBase64(std::u16string_view(m_keyText), jobKey).Succeeded());
    CPayloadCipher::CNonce nonce{};
    ASSERT_TRUE(CPayloadCipher::GenerateNonce(nonce).Succeeded());
    std::vector<std::uint8_t> payload(3000, 0x42);
    CPayloadCipher job(jobKey, nonce);
    ASSERT_TRUE(job.Apply(2, 10, 0, payload.data(), payload.size()).Succeeded());

    CProtectedHeader header;
    ASSERT_TRUE(CProtectedHeader::ParseObjectData(m_objectData, header).Succeeded());
    CContentKey serverKey;
    const CRightsStatus status =
        CheckHeaderForLicense(header, m_signingKey.PublicKey(), m_seed, m_id, serverKey);
    ASSERT_TRUE(status.Succeeded()) << status.Message();
    EXPECT_EQ(serverKey.Bytes(), jobKey.Bytes());

    CPayloadCipher player(serverKey, nonce);
    ASSERT_TRUE(player.Apply(2, 10, 0, payload.data(), payload.size()).Succeeded());
    EXPECT_EQ(payload, std::vector<std::uint8_t>(3000, 0x42));

    // The content ID is optional for the check.
    EXPECT_TRUE(CheckHeaderForLicense(header, m_signingKey.PublicKey(), m_seed, u"", serverKey)
                    .Succeeded());
}

TEST_F(LicenseFixture, TheServerRefusesEverythingElse) {
    CProtectedHeader header;
    ASSERT_TRUE(CProtectedHeader::ParseObjectData(m_objectData, header).Succeeded());
    CKeySeed otherSeed;
    ASSERT_TRUE(CKeySeed::Generate(otherSeed).Succeeded());
    CSigningKey otherKey;
    ASSERT_TRUE(CSigningKey::Generate(otherKey).Succeeded());
    // The seeds are held by reference, so they have to outlive the table. The rows spoil the
    // public key, the seed and the ID in turn, and each has its own error code.
    const struct {
        const CPublicKey& publicKey;
        const CKeySeed& seed;
        std::u16string id;
        RightsError code;
    } cases[] = {
        {otherKey.PublicKey(), m_seed, m_id, RightsError::SignatureKeyMismatch},
        {m_signingKey.PublicKey(), otherSeed, m_id, RightsError::ChecksumMismatch},
        {m_signingKey.PublicKey(), m_seed, u"视频-2024", RightsError::HeaderIdMismatch},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so the IsSet check concerns that row's call and not an earlier
        // one.
        CContentKey key = CContentKey::FromBytes({});
        EXPECT_EQ(CheckHeaderForLicense(header, c.publicKey, c.seed, c.id, key).Code(), c.code);
        EXPECT_FALSE(key.IsSet());
    }
}
