/*
 * Checks how a 16-byte content key is derived from a seed and a key ID, then how it is written as
 * base64 and reduced to a checksum. The expected keys come from outside the class: constants
 * computed beforehand, and a live run of the openssl tool where it is installed. Refusals are
 * checked by their code and by the key object, which must stay unset.
 */
#include "rights/ContentKey.h"

#include <gtest/gtest.h>

#include "platform/text/CodePage.h"
#include "tests/rights/RightsRefusal.h"
#include "tests/rights/RightsTestSupport.h"

using rights_test::CRefusal;
using rights_test::CRightsOutcome;
using rights_test::Hex;
using rights_test::kContentKeyInvalid;
using rights_test::kKeyIdInvalid;
using rights_test::Outcome;
using rights_test::Refuses;

namespace {

// The constants in the known-answer and base64 tests were computed from this text, so changing one
// character of it makes them wrong. The live comparison would still hold, since it passes the seed
// to the tool.
const char kSeedText[] = "Abcdefghij0123456789KLMNOPQRSTuvwxyz9876";

CKeySeed TestSeed(const char* text = kSeedText) {
    CKeySeed seed;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns the seed.
    EXPECT_TRUE(SUCCEEDED(CKeySeed::Parse(std::string_view(text), seed)));
    return seed;
}

// The key as the openssl tool derives it: HKDF-SHA256, the seed as key, our
// salt, the UTF-8 key ID as info.
std::string ReferenceKey(std::string_view seed, std::string_view keyIdUtf8) {
    // Seed, salt and ID go onto the command line as hex, so spaces, & and non-ASCII bytes in an ID
    // need no quoting: "1" becomes 31.
    std::string output;
    EXPECT_TRUE(rights_test::RunOpenssl("kdf -keylen 16 -kdfopt digest:SHA256 -kdfopt hexkey:" +
                                            Hex(seed) + " -kdfopt hexsalt:" + Hex(kContentKeySalt) +
                                            " -kdfopt hexinfo:" + Hex(keyIdUtf8) + " HKDF",
                                        output));
    return Hex(rights_test::FromHex(output));
}

}  // namespace

TEST(ContentKey, MatchesKnownAnswersFromTheOpensslTool) {
    // Computed once with `openssl kdf -keylen 16 -kdfopt digest:SHA256 ... HKDF`.
    const struct {
        const char* keyId;
        const char* key;
    } cases[] = {
        {"V12345", "fe8f8a8239d33c7eb90589cf5a0a9e4c"},
        {"\xe8\xa7\x86\xe9\xa2\x91-001", "5c5c394e266667d7e5160d4e5a3d2424"},  // 视频-001
        {"a&b=c d", "e2ef03d8e44871ec4889f4e181193992"},
    };
    const CKeySeed seed = TestSeed();
    for (const auto& c : cases) {
        CContentKey key;
        ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(seed, std::string_view(c.keyId), key)));
        EXPECT_EQ(Hex(key.Bytes()), c.key) << c.keyId;
        // The same ID as UTF-16 must give the same key. The second case is 10 bytes in UTF-8 but
        // 12 in UTF-16, so deriving from the wide units directly would fail here.
        std::u16string wide;
        DWORD error = 0;
        ASSERT_TRUE(MultiByteToUtf16(CP_UTF8, c.keyId, wide, error));
        CContentKey fromWide;
        ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(seed, std::u16string_view(wide), fromWide)));
        EXPECT_EQ(fromWide.Bytes(), key.Bytes()) << c.keyId;
    }
}

TEST(ContentKey, AgreesWithTheOpensslToolLive) {
    SKIP_WITHOUT_OPENSSL_CLI();
    // Both long IDs have 256 characters, the most that is accepted. The second takes 512 UTF-16
    // units and 1024 bytes, so a limit counted in units or bytes would refuse it.
    const std::string longId(256, 'z');
    const std::string longChinese = [] {
        std::string s;
        for (int i = 0; i < 256; ++i) {
            s += "\xf0\x9f\x98\x80";  // U+1F600, four bytes: 1024 bytes of info
        }
        return s;
    }();
    const char* seeds[] = {kSeedText, "0000000000000000000000000000000000000000"};
    const std::string ids[] = {"1", "video 2024/07?x=1&y=2", "Kestrune\xe8\xbd\xaf\xe4\xbb\xb6",
                               longId, longChinese};
    for (const char* seedText : seeds) {
        const CKeySeed seed = TestSeed(seedText);
        for (const std::string& id : ids) {
            CContentKey key;
            ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(seed, std::string_view(id), key)))
                << id.size();
            EXPECT_EQ(Hex(key.Bytes()), ReferenceKey(seedText, id)) << id.size();
        }
    }
}

TEST(ContentKey, DifferentSeedsAndIdsGiveDifferentKeys) {
    CContentKey a, b, c;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(TestSeed(), std::string_view("V1"), a)));
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(TestSeed(), std::string_view("V2"), b)));
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(TestSeed("Bbcdefghij0123456789KLMNOPQRSTuvwxyz9876"),
                                              std::string_view("V1"), c)));
    EXPECT_NE(a.Bytes(), b.Bytes());
    EXPECT_NE(a.Bytes(), c.Bytes());
}

TEST(ContentKey, RefusesKeyIdsItCannotDeriveFrom) {
    const CKeySeed seed = TestSeed();
    const std::u16string tooLong(257, u'k');
    // A high surrogate with no low one after it has no UTF-8 form, so there is nothing to derive
    // from.
    const std::u16string lone = u"abc\xD800";
    const struct {
        std::u16string keyId;
        CRefusal code;
    } cases[] = {{u"", kKeyIdInvalid}, {tooLong, kKeyIdInvalid}, {lone, kKeyIdInvalid}};
    for (const auto& c : cases) {
        CContentKey key;
        const CRightsOutcome status =
            Outcome(CContentKey::Derive(seed, std::u16string_view(c.keyId), key));
        EXPECT_TRUE(Refuses(status, c.code));
        EXPECT_FALSE(status.m_detail.empty());
        EXPECT_FALSE(key.IsSet());
    }
    CContentKey key;
    // 256 characters are still accepted, one fewer than the refused 257, although they take 768
    // bytes in UTF-8.
    EXPECT_TRUE(SUCCEEDED(
        CContentKey::Derive(seed, std::u16string_view(std::u16string(256, u'\u89c6')), key)));
    EXPECT_TRUE(FAILED(CContentKey::Derive(CKeySeed(), std::string_view("V1"), key)));
}

TEST(ContentKey, TravelsAsTwentyFourCharactersOfBase64) {
    CContentKey key;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(TestSeed(), std::string_view("V12345"), key)));
    const std::string text = key.ToBase64();
    // The known answer for V12345 in base64: 15 of the 16 bytes fill 20 characters, and the last,
    // 4c, gives TA and two padding signs.
    EXPECT_EQ(text, "/o+KgjnTPH65BYnPWgqeTA==");
    CContentKey back;
    ASSERT_TRUE(SUCCEEDED(CContentKey::FromBase64(std::string_view(text), back)));
    EXPECT_EQ(back.Bytes(), key.Bytes());
    ASSERT_TRUE(SUCCEEDED(CContentKey::FromBase64(std::u16string_view(WidenAscii(text)), back)));
    EXPECT_EQ(back.Bytes(), key.Bytes());

    // In the entry with stray bits, TB decodes to 4c just as TA does but leaves 0001 in the four
    // unused bits, so accepting it would give one key two spellings. The last entry keeps the
    // length of 24, with a line feed in place of a padding sign.
    const std::string bad[] = {"",
                               text.substr(0, 23),
                               text + "=",
                               "/o+KgjnTPH65BYnPWgqeTB==",  // stray bits
                               "/o+KgjnTPH65BYnPWgqeTAA=",  // 17 bytes
                               "/o+KgjnTPH65BYnPWgqe.A==",
                               "/o+KgjnTPH65BYnPWgqeTA\n="};
    for (const std::string& t : bad) {
        CContentKey k;
        EXPECT_TRUE(Refuses(CContentKey::FromBase64(std::string_view(t), k), kContentKeyInvalid))
            << t;
        EXPECT_FALSE(k.IsSet());
    }
}

TEST(ContentKey, ChecksumIsTheFirstEightBytesOfTheHmac) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    // From `openssl mac -digest SHA256 -macopt hexkey:000102...0f HMAC` over
    // "Pravoly key checksum v1".
    std::array<std::uint8_t, 8> checksum{};
    ASSERT_TRUE(SUCCEEDED(CContentKey::FromBytes(bytes).Checksum(checksum)));
    EXPECT_EQ(Hex(checksum), "744cca926b69e093");
    // One changed bit in the last byte, 0f to 0e, must show in the checksum.
    bytes[15] ^= 1;
    std::array<std::uint8_t, 8> other{};
    ASSERT_TRUE(SUCCEEDED(CContentKey::FromBytes(bytes).Checksum(other)));
    EXPECT_NE(other, checksum);
    EXPECT_TRUE(FAILED(CContentKey().Checksum(other)));
}
