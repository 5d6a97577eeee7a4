// The login form's token: made by the server, checked by the server.

#include <gtest/gtest.h>

#include <set>

#include "platform/text/Base64.h"
#include "server/FormToken.h"
#include "server/PasswordHash.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kSecret = "8m3JzqvJf9W5t1u3bH0xkq2rA7pL4sYcN6eD0gQwVxE=";

}  // namespace

TEST(FormToken, ATokenHoldsForItsCookiesLifetimeUnderItsSecretOnly) {
    const std::string token = IssueFormToken(kSecret, kNow);
    ASSERT_EQ(token.size(), 75U);
    EXPECT_EQ(
        token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_TRUE(CheckFormToken(kSecret, token, kNow));
    EXPECT_TRUE(CheckFormToken(kSecret, token, kNow + FORM_TOKEN_LIFETIME_SECONDS - 1));
    EXPECT_FALSE(CheckFormToken(kSecret, token, kNow + FORM_TOKEN_LIFETIME_SECONDS));
    // Another instance whose clock is a little behind still takes it.
    EXPECT_TRUE(CheckFormToken(kSecret, token, kNow - 60));
    EXPECT_FALSE(CheckFormToken(kSecret, token, kNow - 61));
    EXPECT_FALSE(CheckFormToken("another secret of the same kind, not ours", token, kNow));
    EXPECT_FALSE(CheckFormToken("", token, kNow));
    EXPECT_TRUE(IssueFormToken("", kNow).empty());
    // Each form its own.
    std::set<std::string> tokens;
    for (int i = 0; i < 100; ++i) {
        tokens.insert(IssueFormToken(kSecret, kNow));
    }
    EXPECT_EQ(tokens.size(), 100U);
}

TEST(FormToken, ForgedAndTamperedTokensAreRefused) {
    const std::string token = IssueFormToken(kSecret, kNow);
    // Every character changed in turn: the random part, the time and the
    // mac, and the last digit's unused bits (A and B differ only there when
    // they are the last).
    for (std::size_t i = 0; i < token.size(); ++i) {
        for (const char other : {'A', 'B', '_'}) {
            std::string changed = token;
            if (changed[i] == other) {
                continue;
            }
            changed[i] = other;
            EXPECT_FALSE(CheckFormToken(kSecret, changed, kNow)) << i << " " << other;
        }
    }
    const std::string forged[] = {
        "",
        "x",
        std::string(75, 'A'),
        token.substr(0, 74),
        token + "A",
        token.substr(0, 74) + "=",
        token.substr(0, 40) + "+" + token.substr(41),
    };
    for (const std::string& text : forged) {
        EXPECT_FALSE(CheckFormToken(kSecret, text, kNow)) << text;
    }
    // A token of a time far ahead, made with the right layout but without
    // the secret, and one the secret signed for a time far ahead.
    EXPECT_FALSE(CheckFormToken(kSecret, IssueFormToken(kSecret, kNow + 3600), kNow));
    EXPECT_FALSE(CheckFormToken(kSecret, IssueFormToken(kSecret, -1), kNow));
}

TEST(FormToken, ANewSecretIsRandom) {
    const std::string a = MakeFormTokenSecret();
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(Base64Decode(a, bytes).Ok());
    EXPECT_EQ(bytes.size(), 32U);
    EXPECT_NE(a, MakeFormTokenSecret());
}
