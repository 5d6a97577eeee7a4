#include "rights/Base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xfb\xff\xfe", "+//+"}};
    for (const auto& c : cases) {
        const std::string_view bytes(c.bytes);
        const std::span<const std::uint8_t> span(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(Base64Encode(span), c.text);
        std::vector<std::uint8_t> decoded;
        ASSERT_TRUE(Base64Decode(std::string_view(c.text), decoded).Ok()) << c.text;
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
        std::u16string wide(c.text, c.text + std::strlen(c.text));
        ASSERT_TRUE(Base64Decode(std::u16string_view(wide), decoded).Ok()) << c.text;
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
    }
}

TEST(Base64, AgreesWithOpensslOnRandomBytes) {
    for (std::size_t n = 0; n < 70; ++n) {
        std::vector<std::uint8_t> bytes(n);
        ASSERT_EQ(RAND_bytes(bytes.data(), static_cast<int>(n)), 1);
        std::vector<unsigned char> reference(Base64Length(n) + 1);
        EVP_EncodeBlock(reference.data(), bytes.data(), static_cast<int>(n));
        const std::string text = Base64Encode(bytes);
        EXPECT_EQ(text, std::string(reinterpret_cast<char*>(reference.data())));
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(Base64Decode(std::string_view(text), back).Ok());
        EXPECT_EQ(back, bytes);
    }
}

TEST(Base64, RefusesEveryTextThatIsNotCanonical) {
    const struct {
        const char* text;
        Base64Fault fault;
        std::size_t position;
    } cases[] = {
        {"Zg=", Base64Fault::Length, 3},
        {"Zm9vY", Base64Fault::Length, 5},
        {"Zm9v\n", Base64Fault::Length, 5},
        {"Zm 9", Base64Fault::Character, 2},
        {"Zm-v", Base64Fault::Character, 2},
        {"Zm_v", Base64Fault::Character, 2},
        {"Z===", Base64Fault::Padding, 1},
        {"Zg=a", Base64Fault::Padding, 2},
        {"=Zm9", Base64Fault::Padding, 0},
        {"Zh==", Base64Fault::Trailing, 1},
        {"Zm9=", Base64Fault::Trailing, 2},
        {"====", Base64Fault::Padding, 1},
        {"Zm9v\xc3\xa9==", Base64Fault::Character, 4},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out{1, 2, 3};
        const Base64Result result = Base64Decode(std::string_view(c.text), out);
        EXPECT_EQ(result.fault, c.fault) << c.text;
        if (c.fault == Base64Fault::Character || c.fault == Base64Fault::Padding) {
            EXPECT_EQ(result.position, c.position) << c.text;
        }
        EXPECT_TRUE(out.empty()) << c.text;
    }
    // A UTF-16 unit whose low byte is a base64 digit is not that digit.
    std::vector<std::uint8_t> out;
    EXPECT_EQ(Base64Decode(std::u16string_view(u"Zm9\u0176"), out).fault, Base64Fault::Character);
}
