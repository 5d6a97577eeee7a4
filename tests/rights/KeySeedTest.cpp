#include "rights/KeySeed.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/text/CodePage.h"

namespace {

const char kSeed[] = "Abcdefghij0123456789KLMNOPQRSTuvwxyz9876";

}  // namespace

TEST(KeySeed, TakesFortyLettersAndDigitsInEitherForm) {
    CKeySeed seed;
    ASSERT_TRUE(CKeySeed::Parse(std::string_view(kSeed), seed).Succeeded());
    EXPECT_TRUE(seed.IsSet());
    EXPECT_EQ(seed.Text(), kSeed);
    CKeySeed wide;
    const std::u16string text(kSeed, kSeed + 40);
    ASSERT_TRUE(CKeySeed::Parse(std::u16string_view(text), wide).Succeeded());
    EXPECT_EQ(wide.Text(), kSeed);
}

TEST(KeySeed, RefusesWithAMessageThatCountsAndLocatesButNeverQuotes) {
    const UINT previous = SetAnsiCodePage(CP_UTF8);
    const std::string good = kSeed;
    const struct {
        std::string text;
        RightsError code;
        const char* message;
    } cases[] = {
        {good.substr(0, 39), RightsError::SeedLength,
         "The key seed must be exactly 40 letters and digits; the configured value has 39 "
         "characters."},
        {good + "X", RightsError::SeedLength,
         "The key seed must be exactly 40 letters and digits; the configured value has 41 "
         "characters."},
        {"", RightsError::SeedLength,
         "The key seed must be exactly 40 letters and digits; the configured value has 0 "
         "characters."},
        {"a", RightsError::SeedLength,
         "The key seed must be exactly 40 letters and digits; the configured value has 1 "
         "character."},
        {good.substr(0, 6) + "-" + good.substr(7), RightsError::SeedCharacter,
         "The key seed must be exactly 40 letters and digits; character 7 of the configured value "
         "is neither a letter (A-Z, a-z) nor a digit."},
        {" " + good.substr(1), RightsError::SeedCharacter, nullptr},
        {good.substr(0, 39) + "=", RightsError::SeedCharacter, nullptr},
        // A two-byte character counts as one: 39 ASCII + "é" is 40 characters.
        {good.substr(0, 39) + "\xc3\xa9", RightsError::SeedCharacter, nullptr},
        {good.substr(0, 38) + "\xc3\xa9", RightsError::SeedLength, nullptr},
    };
    for (const auto& c : cases) {
        CKeySeed seed;
        const CRightsStatus status = CKeySeed::Parse(std::string_view(c.text), seed);
        EXPECT_EQ(status.Code(), c.code) << c.text;
        if (c.message) {
            EXPECT_EQ(status.Message(), c.message);
        }
        EXPECT_FALSE(seed.IsSet());
        EXPECT_EQ(status.HResult(), static_cast<std::int32_t>(0x80070057u));
    }
    CKeySeed seed;
    const std::u16string wide = std::u16string(39, u'a') + u"\u89c6";
    EXPECT_EQ(CKeySeed::Parse(std::u16string_view(wide), seed).Code(), RightsError::SeedCharacter);
    const std::u16string surrogate = std::u16string(39, u'a') + u"\U0001F600";
    EXPECT_EQ(CKeySeed::Parse(std::u16string_view(surrogate), seed).Code(),
              RightsError::SeedCharacter);
    SetAnsiCodePage(previous);
}

TEST(KeySeed, CountsCharactersOfTheAnsiCodePage) {
    const UINT previous = SetAnsiCodePage(CP_GBK);
    // "视" in GBK is two bytes, one character: 39 + 1 = 40 characters.
    const std::string text = std::string(kSeed).substr(0, 39) + "\xca\xd3";
    CKeySeed seed;
    const CRightsStatus status = CKeySeed::Parse(std::string_view(text), seed);
    SetAnsiCodePage(previous);
    EXPECT_EQ(status.Code(), RightsError::SeedCharacter);
    EXPECT_NE(status.Message().find("character 40"), std::string::npos) << status.Message();
}

TEST(KeySeed, GeneratesValidDistinctSeedsOverTheWholeAlphabet) {
    std::set<std::string> seeds;
    std::set<char> characters;
    for (int i = 0; i < 200; ++i) {
        CKeySeed seed;
        ASSERT_TRUE(CKeySeed::Generate(seed).Succeeded());
        CKeySeed again;
        ASSERT_TRUE(CKeySeed::Parse(seed.Text(), again).Succeeded());
        seeds.insert(std::string(seed.Text()));
        characters.insert(seed.Text().begin(), seed.Text().end());
    }
    EXPECT_EQ(seeds.size(), 200u);
    // 8000 draws from 62 characters: every one of them turns up.
    EXPECT_EQ(characters.size(), 62u);
}
