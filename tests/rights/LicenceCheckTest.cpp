/*
 * Follows a content key from the protection job to the licence server and back to the payload. The
 * fixture derives the key from a seed and an ID, signs a header for that ID and keeps the header's
 * object data along with the key text. Both tests parse the object data and let
 * CheckHeaderForLicence rebuild the key: the first with inputs that fit, the second with one wrong
 * input at a time.
 */
#include "rights/LicenceCheck.h"

#include <gtest/gtest.h>

#include "platform/text/CodePage.h"
#include "rights/HeaderBuilder.h"
#include "rights/PayloadCipher.h"
#include "tests/rights/RightsRefusal.h"

using rights_test::CRefusal;
using rights_test::CRightsOutcome;
using rights_test::kChecksumMismatch;
using rights_test::kHeaderIdMismatch;
using rights_test::kSignatureKeyMismatch;
using rights_test::Outcome;
using rights_test::Refuses;

namespace {

// What a protection job does with the rights core, and what a licence
// server does with the file's header afterwards.
class LicenceFixture : public ::testing::Test {
protected:
    // Runs before each test on a new fixture, so the tests share no seed or signing key. A failing
    // ASSERT here also keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CKeySeed::Generate(m_seed)));
        ASSERT_TRUE(SUCCEEDED(CSigningKey::Generate(m_signingKey)));
        CContentKey key;
        ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(m_seed, std::u16string_view(m_id), key)));
        m_keyText = WidenAscii(key.ToBase64());

        CHeaderBuilder builder;
        ASSERT_TRUE(SUCCEEDED(builder.SetContentId(m_id)));
        ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(m_id)));
        ASSERT_TRUE(SUCCEEDED(builder.SetLicenceUrl(u"http://l.example/drm/drm.aspx?id=" + m_id +
                                                    u"&dlgx=502&dlgy=370")));
        ASSERT_TRUE(SUCCEEDED(builder.SetAttribute(u"Copyright", u"Kestrune软件")));
        ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(std::u16string_view(m_keyText))));
        ASSERT_TRUE(
            SUCCEEDED(builder.Sign(std::u16string_view(WidenAscii(m_signingKey.ToBase64())))));
        std::u16string text;
        ASSERT_TRUE(SUCCEEDED(builder.GetHeaderText(text)));
        m_objectData = EncodeHeaderObjectData(text);
    }

    // The ID mixes characters outside ASCII with '&', which XML reserves, so it has to survive
    // being encoded into the header and parsed back.
    std::u16string m_id = u"视频-2024&1";
    CKeySeed m_seed;
    CSigningKey m_signingKey;
    std::u16string m_keyText;
    std::vector<std::uint8_t> m_objectData;
};

}  // namespace

TEST_F(LicenceFixture, TheServerDerivesTheKeyThatDecryptsThePayloads) {
    CContentKey jobKey;
    ASSERT_TRUE(SUCCEEDED(CContentKey::FromBase64(std::u16string_view(m_keyText), jobKey)));
    CPayloadCipher::CNonce nonce{};
    ASSERT_TRUE(SUCCEEDED(CPayloadCipher::GenerateNonce(nonce)));
    std::vector<std::uint8_t> payload(3000, 0x42);
    CPayloadCipher job(jobKey, nonce);
    ASSERT_TRUE(SUCCEEDED(job.Apply(2, 10, 0, payload.data(), payload.size())));

    CProtectedHeader header;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::ParseObjectData(m_objectData, header)));
    CContentKey serverKey;
    const CRightsOutcome status =
        Outcome(CheckHeaderForLicence(header, m_signingKey.PublicKey(), m_seed, m_id, serverKey));
    ASSERT_TRUE(SUCCEEDED(status.m_status)) << status.m_detail;
    EXPECT_EQ(serverKey.Bytes(), jobKey.Bytes());

    // A second Apply with the same key, nonce and arguments undoes the first, so the 3000 bytes
    // come back as 0x42 when the server's key equals the job's.
    CPayloadCipher player(serverKey, nonce);
    ASSERT_TRUE(SUCCEEDED(player.Apply(2, 10, 0, payload.data(), payload.size())));
    EXPECT_EQ(payload, std::vector<std::uint8_t>(3000, 0x42));

    // The content ID is optional for the check.
    EXPECT_TRUE(
        SUCCEEDED(CheckHeaderForLicence(header, m_signingKey.PublicKey(), m_seed, u"", serverKey)));
}

TEST_F(LicenceFixture, TheServerRefusesEverythingElse) {
    CProtectedHeader header;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::ParseObjectData(m_objectData, header)));
    CKeySeed otherSeed;
    ASSERT_TRUE(SUCCEEDED(CKeySeed::Generate(otherSeed)));
    CSigningKey otherKey;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::Generate(otherKey)));
    // Each row spoils one input and keeps the other two right, so the refusal can be put down to
    // that input. In the last row the ID lacks the "&1" at its end, while the signature and the
    // seed still fit.
    const struct {
        const CPublicKey& publicKey;
        const CKeySeed& seed;
        std::u16string id;
        CRefusal code;
    } cases[] = {
        {otherKey.PublicKey(), m_seed, m_id, kSignatureKeyMismatch},
        {m_signingKey.PublicKey(), otherSeed, m_id, kChecksumMismatch},
        {m_signingKey.PublicKey(), m_seed, u"视频-2024", kHeaderIdMismatch},
    };
    for (const auto& c : cases) {
        // The key comes from FromBytes instead of being default-constructed, and the refusal has
        // to leave it unset.
        CContentKey key = CContentKey::FromBytes({});
        EXPECT_TRUE(Refuses(CheckHeaderForLicence(header, c.publicKey, c.seed, c.id, key), c.code));
        EXPECT_FALSE(key.IsSet());
    }
}
