/*
 * Provokes failures across the rights core with known secrets in play and checks that no message
 * holds five consecutive characters of a listed secret. The test first collects outcomes through a
 * lambda that also insists that each call failed: malformed seeds and keys, bad IDs, wrong
 * signatures, wrong checksums and cipher arguments out of range. It then writes the secrets out as
 * text, base64 and hex, cuts them into fragments and searches each detail for each fragment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "rights/HeaderBuilder.h"
#include "rights/LicenceCheck.h"
#include "rights/PayloadCipher.h"
#include "tests/rights/RightsRefusal.h"
#include "tests/rights/RightsTestSupport.h"

using rights_test::CRightsOutcome;
using rights_test::Outcome;

namespace {

// Secrets made so that no five characters of them read like words of a
// message.
const std::string kSeed = "Qz7Wx3Lm9Pv2Rt8Ks4Hn6Jd1Fb5Gc0Ye7Uq3Xo9V";

// Fixed instead of random, so each run tests the same key. The cast keeps the low byte: i = 1
// gives 0x9B ^ 0x25 = 0xBE, and i = 7 gives 0x9B ^ 0x103 = 0x198, kept as 0x98.
std::array<std::uint8_t, kScalarSize> SigningScalar() {
    std::array<std::uint8_t, kScalarSize> scalar{};
    for (std::size_t i = 0; i < scalar.size(); ++i) {
        scalar[i] = static_cast<std::uint8_t>(0x9B ^ (i * 37));
    }
    return scalar;
}

std::string Upper(std::string text) {
    // toupper is undefined for negative values other than EOF, so the lambda takes each character
    // as unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Every run of `length` characters of each secret form.
std::vector<std::string> Fragments(const std::vector<std::string>& forms, std::size_t length) {
    std::vector<std::string> fragments;
    for (const std::string& form : forms) {
        // Adding on the left, instead of subtracting from size(), keeps a form shorter than length
        // from wrapping around; it simply yields no fragment. A form of 40 characters cut at
        // length 5 yields 36.
        for (std::size_t i = 0; i + length <= form.size(); ++i) {
            fragments.push_back(form.substr(i, length));
        }
    }
    return fragments;
}

}  // namespace

TEST(SecretMessages, NoErrorMessageCarriesAnyPartOfASecret) {
    CKeySeed seed;
    ASSERT_TRUE(SUCCEEDED(CKeySeed::Parse(std::string_view(kSeed), seed)));
    CSigningKey signingKey;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::FromScalar(SigningScalar(), signingKey)));
    const std::string signingText = signingKey.ToBase64();
    CContentKey contentKey;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(seed, std::string_view("V1"), contentKey)));
    const std::string keyText = contentKey.ToBase64();
    const std::array<std::uint8_t, 20> scalar = SigningScalar();

    std::vector<CRightsOutcome> failures;
    // Takes the detail as soon as the call has returned, before the next call can leave its own.
    auto add = [&failures](HRESULT status) {
        EXPECT_TRUE(FAILED(status));
        failures.push_back(Outcome(status));
    };

    // Seeds: every way of getting one wrong, in both text forms.
    const std::string badSeeds[] = {kSeed.substr(0, 39),
                                    kSeed + "Z",
                                    kSeed.substr(0, 5) + "#" + kSeed.substr(6),
                                    kSeed.substr(0, 39) + "\xc3\xa9",
                                    "",
                                    kSeed + kSeed};
    for (const std::string& text : badSeeds) {
        CKeySeed s;
        add(CKeySeed::Parse(std::string_view(text), s));
        add(CKeySeed::Parse(std::u16string_view(WidenAscii(text)), s));
    }
    // Signing keys.
    const std::string badKeys[] = {signingText.substr(0, 27),
                                   signingText + "A",
                                   signingText.substr(0, 6) + "*" + signingText.substr(7),
                                   signingText.substr(0, 27) + "A",
                                   signingText.substr(0, 26) + "B=",
                                   signingText.substr(0, 10) + "=" + signingText.substr(11),
                                   "AAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                                   signingText + signingText};
    // A 20-byte scalar takes 28 base64 characters, the last of them '='. Putting A in place of the
    // '=' makes 21 bytes, and B before the '=' sets a bit that 20 bytes leave unused, so both
    // texts have the right length and must still be refused.
    for (const std::string& text : badKeys) {
        CSigningKey k;
        add(CSigningKey::Parse(std::string_view(text), k));
        add(CSigningKey::Parse(std::u16string_view(WidenAscii(text)), k));
        // The builder gets all it needs except a signature, so that the key text is what makes
        // Sign fail. GetHeaderText then has to fail too, because the header is still unsigned.
        CHeaderBuilder builder;
        ASSERT_TRUE(SUCCEEDED(builder.SetContentId(u"V1")));
        ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(u"V1")));
        ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(contentKey)));
        add(builder.Sign(std::u16string_view(WidenAscii(text))));
        std::u16string headerText;
        add(builder.GetHeaderText(headerText));
    }
    // Content keys.
    const std::string badContentKeys[] = {
        keyText.substr(0, 23), keyText + "=",
        keyText.substr(0, 21) + "B==", keyText.substr(0, 22) + "A=", keyText + keyText};
    // The slices fit 24 characters ending in "==", the base64 form of 16 bytes. With "B==" unused
    // bits are set, and with "A=" the text decodes to 17 bytes.
    for (const std::string& text : badContentKeys) {
        CContentKey k;
        add(CContentKey::FromBase64(std::string_view(text), k));
        CHeaderBuilder builder;
        add(builder.TakeContentKey(std::u16string_view(WidenAscii(text))));
    }
    // Derivation, signing and checking with the real secrets.
    CContentKey derived;
    add(CContentKey::Derive(seed, std::u16string_view(u""), derived));
    add(CContentKey::Derive(seed, std::u16string_view(u"a\xD800"), derived));
    add(CContentKey::Derive(seed, std::u16string_view(std::u16string(300, u'x')), derived));
    CHeaderBuilder incomplete;
    add(incomplete.Sign(signingKey));

    CHeaderBuilder builder;
    ASSERT_TRUE(SUCCEEDED(builder.SetContentId(u"V1")));
    ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(u"V1")));
    ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(contentKey)));
    ASSERT_TRUE(SUCCEEDED(builder.Sign(signingKey)));
    std::u16string text;
    ASSERT_TRUE(SUCCEEDED(builder.GetHeaderText(text)));
    CProtectedHeader header;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(text, header)));
    CSigningKey other;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::Generate(other)));
    add(header.Verify(other.PublicKey()));
    std::u16string tampered = text;
    // Turns the first V1 into W1. The text must still parse, so that the change shows only in
    // Verify.
    tampered[tampered.find(u"V1")] = u'W';
    CProtectedHeader tamperedHeader;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(tampered, tamperedHeader)));
    add(tamperedHeader.Verify(signingKey.PublicKey()));
    CKeySeed otherSeed;
    ASSERT_TRUE(SUCCEEDED(CKeySeed::Generate(otherSeed)));
    CContentKey wrong;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(otherSeed, std::string_view("V1"), wrong)));
    add(header.VerifyKeyChecksum(wrong));
    CContentKey serverKey;
    add(CheckHeaderForLicence(header, signingKey.PublicKey(), otherSeed, u"V1", serverKey));
    add(CheckHeaderForLicence(header, signingKey.PublicKey(), seed, u"V2", serverKey));
    add(CheckHeaderForLicence(header, other.PublicKey(), seed, u"V1", serverKey));
    CPayloadCipher cipher(contentKey, CPayloadCipher::CNonce{});
    std::uint8_t byte = 0;
    add(cipher.Apply(0, 0, 0, &byte, 1));
    add(cipher.Apply(1, 1u << 29, 0, &byte, 1));
    // The shift is done on a 64-bit value, since 1 << 32 is undefined for a 32-bit int.
    add(cipher.Apply(1, 0, std::uint64_t(1) << 32, &byte, 1));

    // Hex writes lower-case digits, so upper-case copies are added for the scalar and the content
    // key. The second seed and the key derived from it are listed too, because failing calls above
    // received them.
    const std::vector<std::string> forms = {
        kSeed,
        signingText,
        rights_test::Hex(scalar),
        Upper(rights_test::Hex(scalar)),
        keyText,
        rights_test::Hex(contentKey.Bytes()),
        Upper(rights_test::Hex(contentKey.Bytes())),
        std::string(otherSeed.Text()),
        wrong.ToBase64(),
        rights_test::Hex(wrong.Bytes()),
    };
    const std::vector<std::string> fragments = Fragments(forms, 5);
    // The calls above add 67 outcomes: 12 from seeds, 32 from signing keys, 10 from content keys
    // and 13 from the rest. The bound catches a list that has shrunk, whose search would prove
    // little.
    ASSERT_GT(failures.size(), 60u);
    for (const CRightsOutcome& status : failures) {
        // An empty detail would pass the search below without testing anything.
        ASSERT_FALSE(status.m_detail.empty());
        for (const std::string& fragment : fragments) {
            EXPECT_EQ(status.m_detail.find(fragment), std::string::npos)
                << "\"" << fragment << "\" found in: " << status.m_detail;
        }
    }
}
