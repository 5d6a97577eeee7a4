/*
 * Exercises the parsing and generation of key seeds: which text is accepted, which refusal code
 * and message other text gets, and whether generated seeds parse again. Narrow text is measured in
 * characters of the ANSI code page, which is shared state, so tests that pass non-ASCII bytes
 * switch it with SetAnsiCodePage and put the previous one back. Generation is checked by feeding
 * its output through the same parser.
 */
#include "rights/KeySeed.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/text/CodePage.h"
#include "tests/rights/RightsRefusal.h"

using rights_test::CRefusal;
using rights_test::CRightsOutcome;
using rights_test::kSeedCharacter;
using rights_test::kSeedLength;
using rights_test::Outcome;
using rights_test::Refuses;

namespace {

// Exactly 40 characters; the cases below cut, extend or alter it to get one fault at a time.
const char kSeed[] = "Abcdefghij0123456789KLMNOPQRSTuvwxyz9876";

}  // namespace

TEST(KeySeed, TakesFortyLettersAndDigitsInEitherForm) {
    CKeySeed seed;
    ASSERT_TRUE(SUCCEEDED(CKeySeed::Parse(std::string_view(kSeed), seed)));
    EXPECT_TRUE(seed.IsSet());
    EXPECT_EQ(seed.Text(), kSeed);
    CKeySeed wide;
    // Stops at kSeed + 40 because the array has a 41st element, the terminating zero, which would
    // make the text too long.
    const std::u16string text(kSeed, kSeed + 40);
    ASSERT_TRUE(SUCCEEDED(CKeySeed::Parse(std::u16string_view(text), wide)));
    EXPECT_EQ(wide.Text(), kSeed);
}

TEST(KeySeed, RefusesWithAMessageThatCountsAndLocatesButNeverQuotes) {
    // UTF-8 makes the bytes c3 a9 one character. EXPECT failures do not leave the test, so the
    // restoring call at the end is still reached.
    const UINT previous = SetAnsiCodePage(CP_UTF8);
    const std::string good = kSeed;
    const struct {
        std::string text;
        CRefusal code;
        const char* message;
    } cases[] = {
        {good.substr(0, 39), kSeedLength,
         "The key seed must be exactly 40 letters and digits; the configured value has 39 "
         "characters."},
        {good + "X", kSeedLength,
         "The key seed must be exactly 40 letters and digits; the configured value has 41 "
         "characters."},
        {"", kSeedLength,
         "The key seed must be exactly 40 letters and digits; the configured value has 0 "
         "characters."},
        {"a", kSeedLength,
         "The key seed must be exactly 40 letters and digits; the configured value has 1 "
         "character."},
        {good.substr(0, 6) + "-" + good.substr(7), kSeedCharacter,
         "The key seed must be exactly 40 letters and digits; character 7 of the configured value "
         "is neither a letter (A-Z, a-z) nor a digit."},
        {" " + good.substr(1), kSeedCharacter, nullptr},
        {good.substr(0, 39) + "=", kSeedCharacter, nullptr},
        // A two-byte character counts as one: 39 ASCII + "é" is 40 characters.
        {good.substr(0, 39) + "\xc3\xa9", kSeedCharacter, nullptr},
        {good.substr(0, 38) + "\xc3\xa9", kSeedLength, nullptr},
    };
    // A null message means that just the code is compared. The last case is 38 + 2 = 40 bytes but
    // 39 characters, so counting bytes would let it past the length check.
    for (const auto& c : cases) {
        CKeySeed seed;
        const CRightsOutcome status = Outcome(CKeySeed::Parse(std::string_view(c.text), seed));
        EXPECT_TRUE(Refuses(status, c.code)) << c.text;
        if (c.message) {
            EXPECT_EQ(status.m_detail, c.message);
        }
        EXPECT_FALSE(seed.IsSet());
    }
    CKeySeed seed;
    const std::u16string wide = std::u16string(39, u'a') + u"\u89c6";
    EXPECT_TRUE(Refuses(CKeySeed::Parse(std::u16string_view(wide), seed), kSeedCharacter));
    // U+1F600 takes two UTF-16 units, giving 41 units but 40 characters. Expecting kSeedCharacter
    // instead of kSeedLength shows that a surrogate pair counts as one.
    const std::u16string surrogate = std::u16string(39, u'a') + u"\U0001F600";
    EXPECT_TRUE(Refuses(CKeySeed::Parse(std::u16string_view(surrogate), seed), kSeedCharacter));
    SetAnsiCodePage(previous);
}

TEST(KeySeed, CountsCharactersOfTheAnsiCodePage) {
    const UINT previous = SetAnsiCodePage(CP_GBK);
    // "视" in GBK is two bytes, one character: 39 + 1 = 40 characters.
    const std::string text = std::string(kSeed).substr(0, 39) + "\xca\xd3";
    CKeySeed seed;
    const CRightsOutcome status = Outcome(CKeySeed::Parse(std::string_view(text), seed));
    // Restored before the expectations, since status already holds the code and the message.
    SetAnsiCodePage(previous);
    EXPECT_TRUE(Refuses(status, kSeedCharacter));
    EXPECT_NE(status.m_detail.find("character 40"), std::string::npos) << status.m_detail;
}

TEST(KeySeed, GeneratesValidDistinctSeedsOverTheWholeAlphabet) {
    std::set<std::string> seeds;
    std::set<char> characters;
    for (int i = 0; i < 200; ++i) {
        CKeySeed seed;
        ASSERT_TRUE(SUCCEEDED(CKeySeed::Generate(seed)));
        CKeySeed again;
        ASSERT_TRUE(SUCCEEDED(CKeySeed::Parse(seed.Text(), again)));
        seeds.insert(std::string(seed.Text()));
        // Both calls to Text() must refer to the same storage, or the two iterators would not form
        // a valid range.
        characters.insert(seed.Text().begin(), seed.Text().end());
    }
    // The set drops duplicates, so one repeated seed would bring the size below 200.
    EXPECT_EQ(seeds.size(), 200u);
    // 8000 draws from 62 characters: every one of them turns up.
    EXPECT_EQ(characters.size(), 62u);
}
