// The one base64 codec: the standard and URL-safe alphabets with their
// strict readings, checked against OpenSSL's encoder, and the licence
// server's lenient reading, checked against the OpenSSL decoder it has
// always matched.

#include "platform/text/Base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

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
        EBase64Code fault;
        std::size_t position;
    } cases[] = {
        {"Zg=", EBase64Code::Length, 3},
        {"Zm9vY", EBase64Code::Length, 5},
        {"Zm9v\n", EBase64Code::Length, 5},
        {"Zm 9", EBase64Code::Character, 2},
        {"Zm-v", EBase64Code::Character, 2},
        {"Zm_v", EBase64Code::Character, 2},
        {"Z===", EBase64Code::Padding, 1},
        {"Zg=a", EBase64Code::Padding, 2},
        {"=Zm9", EBase64Code::Padding, 0},
        {"Zh==", EBase64Code::Trailing, 1},
        {"Zm9=", EBase64Code::Trailing, 2},
        {"====", EBase64Code::Padding, 1},
        {"Zm9v\xc3\xa9==", EBase64Code::Character, 4},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out{1, 2, 3};
        const CBase64Status result = Base64Decode(std::string_view(c.text), out);
        EXPECT_EQ(result.m_code, c.fault) << c.text;
        if (c.fault == EBase64Code::Character || c.fault == EBase64Code::Padding) {
            EXPECT_EQ(result.m_position, c.position) << c.text;
        }
        EXPECT_TRUE(out.empty()) << c.text;
    }
    // A UTF-16 unit whose low byte is a base64 digit is not that digit.
    std::vector<std::uint8_t> out;
    EXPECT_EQ(Base64Decode(std::u16string_view(u"Zm9\u0176"), out).m_code, EBase64Code::Character);
}

TEST(Base64, TheUrlAlphabetTakesOnlyCanonicalTextWithoutPadding) {
    EXPECT_EQ(Base64UrlEncode(std::vector<std::uint8_t>{0xfb, 0xff, 0xfe}), "-__-");
    EXPECT_EQ(Base64UrlEncode(std::vector<std::uint8_t>{0xfb, 0xf0}), "-_A");
    const struct {
        const char* text;
        std::optional<std::vector<std::uint8_t>> bytes;  // none: refused
    } cases[] = {
        {"", std::vector<std::uint8_t>{}},
        {"-__-", std::vector<std::uint8_t>{0xfb, 0xff, 0xfe}},
        {"-_A", std::vector<std::uint8_t>{0xfb, 0xf0}},
        {"Zg", std::vector<std::uint8_t>{'f'}},
        {"Zm9vYmFy", std::vector<std::uint8_t>{'f', 'o', 'o', 'b', 'a', 'r'}},
        {"Zg==", std::nullopt},   // padding
        {"Zg=", std::nullopt},    // padding
        {"+/8B", std::nullopt},   // the standard alphabet
        {"Zh", std::nullopt},     // bits beyond the byte
        {"Zm9vY", std::nullopt},  // one digit over a group
        {"Zm 9", std::nullopt},   // a blank
        {"Zm9v\n", std::nullopt},
        {"Zm9\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out{9, 9};
        EXPECT_EQ(Base64UrlDecode(c.text, out), c.bytes.has_value()) << c.text;
        EXPECT_EQ(out, c.bytes.value_or(std::vector<std::uint8_t>{})) << c.text;
    }
    for (std::size_t n = 0; n < 40; ++n) {
        std::vector<std::uint8_t> bytes(n);
        ASSERT_EQ(RAND_bytes(bytes.data(), static_cast<int>(n)), 1);
        const std::string text = Base64UrlEncode(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        std::vector<std::uint8_t> back;
        ASSERT_TRUE(Base64UrlDecode(text, back)) << text;
        EXPECT_EQ(back, bytes);
    }
}

// What the licence server's reading made of a text before it had a decoder
// of its own: the characters checked, OpenSSL's block decoder, and a byte
// taken off for each '=' at the end.
std::optional<std::string> OpensslReading(const std::string& text) {
    if (text.size() % 4 != 0 ||
        text.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
            std::string::npos) {
        return std::nullopt;
    }
    std::string decoded(3 * text.size() / 4, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) {
        return std::nullopt;
    }
    std::size_t size = static_cast<std::size_t>(written);
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '=' && size > 0; --i) {
        --size;
    }
    decoded.resize(size);
    return decoded;
}

TEST(Base64, TheLenientReadingTakesWhatTheStrictOneRefuses) {
    const struct {
        const char* text;
        std::optional<std::string> bytes;  // none: refused
    } cases[] = {
        {"", std::string()},
        {"Zm9vYmFy", std::string("foobar")},
        {"Zg==", std::string("f")},
        {"Zh==", std::string("f")},                // bits beyond the byte, dropped
        {"Zm9=", std::string("fo")},               // the same in the second byte
        {"Z===", std::string()},                   // three '=': one digit, no byte
        {"====", std::string()},                   // nothing but '='
        {"Zg=a", std::string("f\0\x1a", 3)},       // a '=' inside counts as a zero digit
        {"=Zm9", std::string("\x01\x99\xbd", 3)},  // also at the front
        {"Zm9vZg=====", std::nullopt},             // the length is still checked
        {"Zg=", std::nullopt},
        {"Zm 9", std::nullopt},  // a blank
        {"Zm-v", std::nullopt},  // the URL alphabet
        {"Zm9v\n\n\n\n", std::nullopt},
        {"Zm9v\xc3\xa9==", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string bytes = "untouched";
        EXPECT_EQ(Base64DecodeLenient(c.text, bytes), c.bytes.has_value()) << c.text;
        EXPECT_EQ(bytes, c.bytes.value_or("untouched")) << c.text;
        EXPECT_EQ(OpensslReading(c.text), c.bytes) << c.text;
    }
    // Every text of four characters, and of eight, over the characters where
    // the readings could differ: digits at both ends of the alphabet, a digit
    // with low bits set, and '='.
    const std::string alphabet = "A/h=";
    for (const std::size_t length : {std::size_t{4}, std::size_t{8}}) {
        std::size_t count = 1;
        for (std::size_t k = 0; k < length; ++k) {
            count *= alphabet.size();
        }
        for (std::size_t n = 0; n < count; ++n) {
            std::string text;
            for (std::size_t k = 0, rest = n; k < length; ++k, rest /= alphabet.size()) {
                text += alphabet[rest % alphabet.size()];
            }
            std::string bytes;
            const bool taken = Base64DecodeLenient(text, bytes);
            const std::optional<std::string> reference = OpensslReading(text);
            ASSERT_EQ(taken, reference.has_value()) << text;
            EXPECT_EQ(bytes, reference.value_or("")) << text;
        }
    }
}
