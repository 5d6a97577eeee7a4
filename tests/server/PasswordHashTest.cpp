// Password hashes: scrypt with its parameters in the stored text.

#include <gtest/gtest.h>

#include <string>

#include "platform/text/Base64.h"
#include "server/PasswordHash.h"

namespace {

// A cheap cost keeps the tests fast; the parameters travel in the hash.
constexpr CScryptCost kCheap{1024, 8, 1};

TEST(PasswordHash, MatchesOnlyItsPasswordAndCarriesItsCost) {
    std::string hash;
    ASSERT_TRUE(HashPassword("correct horse 密码", hash, kCheap));
    EXPECT_EQ(hash.rfind("scrypt$1024$8$1$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("correct"), std::string::npos);
    EXPECT_TRUE(VerifyPassword("correct horse 密码", hash));
    EXPECT_FALSE(VerifyPassword("correct horse 密", hash));
    EXPECT_FALSE(VerifyPassword("", hash));

    // A fresh salt each time: the same password hashes differently.
    std::string again;
    ASSERT_TRUE(HashPassword("correct horse 密码", again, kCheap));
    EXPECT_NE(hash, again);
    EXPECT_TRUE(VerifyPassword("correct horse 密码", again));
}

TEST(PasswordHash, TheDefaultCostIsMemoryHard) {
    std::string hash;
    ASSERT_TRUE(HashPassword("pw", hash));
    EXPECT_EQ(hash.rfind("scrypt$32768$8$1$", 0), 0u) << hash;
    EXPECT_TRUE(VerifyPassword("pw", hash));
}

TEST(PasswordHash, MalformedOrTooCostlyHashesMatchNothing) {
    std::string good;
    ASSERT_TRUE(HashPassword("pw", good, kCheap));
    const std::string tail = good.substr(std::string("scrypt$1024$8$1$").size());
    const std::string cases[] = {
        "",
        "pw",
        "bcrypt$1024$8$1$" + tail,
        "scrypt$1000$8$1$" + tail,     // N not a power of two
        "scrypt$2097152$8$1$" + tail,  // N above 2^20
        "scrypt$1024$64$2$" + tail,    // r * p above 64
        "scrypt$1024$0$1$" + tail,
        "scrypt$1024$8$$" + tail,
        "scrypt$1024$8$1$" + tail + "$extra",
        "scrypt$1024$8$1$!!!!$" + tail.substr(tail.find('$') + 1),
        "scrypt$1024$8$1$" + tail.substr(0, tail.find('$')),  // no hash
    };
    for (const std::string& hash : cases) {
        EXPECT_FALSE(VerifyPassword("pw", hash)) << hash;
    }
    EXPECT_TRUE(VerifyPassword("pw", good));
}

TEST(PasswordHash, Base64RoundTripsAndRefusesOtherText) {
    const unsigned char bytes[] = {0, 1, 2, 250, 251};
    for (std::size_t size = 0; size <= sizeof bytes; ++size) {
        std::string decoded;
        ASSERT_TRUE(Base64DecodeLenient(Base64Encode({bytes, size}), decoded)) << size;
        EXPECT_EQ(decoded, std::string(reinterpret_cast<const char*>(bytes), size));
    }
    std::string ignored;
    EXPECT_FALSE(Base64DecodeLenient("abc", ignored));
    EXPECT_FALSE(Base64DecodeLenient("ab c", ignored));
}

}  // namespace
