#include "SigningKey.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <set>

#include "Base64.h"
#include "RightsTestSupport.h"

using rights_test::FromHex;
using rights_test::Hex;

namespace {

// A fixed test scalar: bytes 01..14.
std::array<std::uint8_t, kScalarSize> TestScalar() {
    std::array<std::uint8_t, kScalarSize> scalar{};
    for (std::size_t i = 0; i < scalar.size(); ++i) {
        scalar[i] = static_cast<std::uint8_t>(i + 1);
    }
    return scalar;
}

// SEC1 ECPrivateKey DER of a secp160r1 scalar, for the openssl tool.
std::vector<std::uint8_t> PrivateKeyDer(std::span<const std::uint8_t> scalar) {
    std::vector<std::uint8_t> der = FromHex(
        "3022020101"
        "0414");
    der.insert(der.end(), scalar.begin(), scalar.end());
    const std::vector<std::uint8_t> curve = FromHex(
        "a007"
        "06052b81040008");
    der.insert(der.end(), curve.begin(), curve.end());
    return der;
}

// SubjectPublicKeyInfo DER of a compressed secp160r1 point.
std::vector<std::uint8_t> PublicKeyDer(std::span<const std::uint8_t> point) {
    std::vector<std::uint8_t> der = FromHex(
        "302a"
        "3010"
        "06072a8648ce3d0201"
        "06052b81040008"
        "031600");
    der.insert(der.end(), point.begin(), point.end());
    return der;
}

// r ‖ s to DER, and back, for the openssl tool's signatures.
std::vector<std::uint8_t> SignatureToDer(std::span<const std::uint8_t> rs) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 21, nullptr), BN_bin2bn(rs.data() + 21, 21, nullptr));
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(sig, &der);
    std::vector<std::uint8_t> out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

std::vector<std::uint8_t> SignatureFromDer(const std::vector<std::uint8_t>& der) {
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    std::vector<std::uint8_t> rs(42);
    if (sig) {
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 21);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 21, 21);
        ECDSA_SIG_free(sig);
    }
    return rs;
}

const std::string kData = "the signed bytes of a header";

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(SigningKey, ReadsTheTextFormAndDerivesThePublicKeyAsOpensslDoes) {
    SKIP_WITHOUT_OPENSSL_CLI();
    const auto scalar = TestScalar();
    const std::string text = Base64Encode(scalar);
    ASSERT_EQ(text.size(), 28u);
    CSigningKey key;
    ASSERT_TRUE(CSigningKey::Parse(std::string_view(text), key).Succeeded());
    EXPECT_EQ(key.ToBase64(), text);
    rights_test::CTempDir dir;
    const std::string der = dir.File("key.der", PrivateKeyDer(scalar));
    std::string unused;
    ASSERT_TRUE(rights_test::RunOpenssl("ec -inform DER -in " + der +
                                            " -pubout -outform DER -conv_form compressed -out " +
                                            dir.Path("pub.der"),
                                        unused));
    const std::vector<std::uint8_t> spki = rights_test::ReadFile(dir.Path("pub.der"));
    ASSERT_GE(spki.size(), 21u);
    EXPECT_EQ(Hex(key.PublicKey().Encoded()),
              Hex(std::span<const std::uint8_t>(spki).subspan(spki.size() - 21)));
    EXPECT_EQ(key.PublicKey().ToBase64().size(), 28u);
}

TEST(SigningKey, RefusesMalformedKeysWithPlainMessages) {
    const std::string good = Base64Encode(TestScalar());
    const struct {
        std::string text;
        RightsError code;
        const char* message;
    } cases[] = {
        {good.substr(0, 27), RightsError::SigningKeyLength,
         "The header signing key must be 28 characters of standard base64; the configured value "
         "has 27 characters."},
        {good + "A", RightsError::SigningKeyLength, nullptr},
        {"", RightsError::SigningKeyLength, nullptr},
        {good.substr(0, 5) + "-" + good.substr(6), RightsError::SigningKeyEncoding,
         "The header signing key must be 28 characters of standard base64; character 6 of the "
         "configured value is not a base64 digit (A-Z, a-z, 0-9, + or /)."},
        {good.substr(0, 26) + "==", RightsError::SigningKeyEncoding, nullptr},  // stray bits
        {good.substr(0, 27) + "A", RightsError::SigningKeySize,
         "The header signing key must be 28 characters of standard base64 that decode to 20 "
         "bytes; the configured value decodes to 21 bytes (it must end in one '=')."},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAA=", RightsError::SigningKeyRange,
         "The header signing key is not a valid private key: its value is zero."},
        {good.substr(0, 10) + "=" + good.substr(11), RightsError::SigningKeyEncoding, nullptr},
        {good.substr(0, 26) + "B=", RightsError::SigningKeyEncoding, nullptr},  // non-zero pad bits
    };
    for (const auto& c : cases) {
        CSigningKey key;
        const CRightsStatus status = CSigningKey::Parse(std::string_view(c.text), key);
        EXPECT_EQ(status.Code(), c.code) << c.text;
        if (c.message) {
            EXPECT_EQ(status.Message(), c.message);
        }
        EXPECT_FALSE(key.IsSet());
        EXPECT_FALSE(key.PublicKey().IsSet());
    }
}

TEST(SigningKey, SignaturesVerifyBothWaysWithTheOpensslTool) {
    SKIP_WITHOUT_OPENSSL_CLI();
    CSigningKey key;
    ASSERT_TRUE(CSigningKey::FromScalar(TestScalar(), key).Succeeded());
    rights_test::CTempDir dir;
    const std::string data = dir.File("data.bin", Bytes(kData));
    const std::string pub = dir.File("pub.der", PublicKeyDer(key.PublicKey().Encoded()));
    std::string output;
    for (int round = 0; round < 4; ++round) {
        std::array<std::uint8_t, kSignatureSize> signature{};
        ASSERT_TRUE(key.Sign(Bytes(kData), signature).Succeeded());
        EXPECT_TRUE(key.PublicKey().Verify(Bytes(kData), signature).Succeeded());
        const std::string sig = dir.File("sig.der", SignatureToDer(signature));
        EXPECT_TRUE(rights_test::RunOpenssl(
            "dgst -sha256 -verify " + pub + " -keyform DER -signature " + sig + " " + data,
            output));
        EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;
    }
    const std::string priv = dir.File("key.der", PrivateKeyDer(TestScalar()));
    ASSERT_TRUE(rights_test::RunOpenssl(
        "dgst -sha256 -sign " + priv + " -keyform DER -out " + dir.Path("theirs.der") + " " + data,
        output));
    const std::vector<std::uint8_t> rs =
        SignatureFromDer(rights_test::ReadFile(dir.Path("theirs.der")));
    EXPECT_TRUE(key.PublicKey().Verify(Bytes(kData), rs).Succeeded());
}

TEST(SigningKey, ASignatureFailsForOtherDataOtherKeysAndForgedValues) {
    CSigningKey key;
    ASSERT_TRUE(CSigningKey::FromScalar(TestScalar(), key).Succeeded());
    CSigningKey other;
    ASSERT_TRUE(CSigningKey::Generate(other).Succeeded());
    std::array<std::uint8_t, kSignatureSize> signature{};
    ASSERT_TRUE(key.Sign(Bytes(kData), signature).Succeeded());
    EXPECT_EQ(key.PublicKey().Verify(Bytes(kData + "."), signature).Code(),
              RightsError::SignatureInvalid);
    EXPECT_EQ(other.PublicKey().Verify(Bytes(kData), signature).Code(),
              RightsError::SignatureInvalid);
    std::vector<std::vector<std::uint8_t>> forged = {
        std::vector<std::uint8_t>(42, 0x00),
        std::vector<std::uint8_t>(42, 0xFF),
        std::vector<std::uint8_t>(signature.begin(), signature.end() - 1),
        // s replaced by n, which is out of range.
        [&] {
            std::vector<std::uint8_t> v(signature.begin(), signature.begin() + 21);
            const auto n = FromHex("0100000000000000000001F4C8F927AED3CA752257");
            v.insert(v.end(), n.begin(), n.end());
            return v;
        }(),
    };
    for (const auto& sig : forged) {
        EXPECT_EQ(key.PublicKey().Verify(Bytes(kData), sig).Code(), RightsError::SignatureInvalid)
            << Hex(sig);
    }
}

TEST(SigningKey, GeneratesValidDistinctKeysThatRoundTripThroughText) {
    std::set<std::string> texts;
    for (int i = 0; i < 20; ++i) {
        CSigningKey key;
        ASSERT_TRUE(CSigningKey::Generate(key).Succeeded());
        const std::string text = key.ToBase64();
        CSigningKey again;
        ASSERT_TRUE(CSigningKey::Parse(std::string_view(text), again).Succeeded()) << i;
        EXPECT_EQ(again.PublicKey(), key.PublicKey());
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 20u);
}

TEST(PublicKey, ReadsBothPointFormsAndRefusesWhatIsNotAPoint) {
    CSigningKey key;
    ASSERT_TRUE(CSigningKey::FromScalar(TestScalar(), key).Succeeded());
    const std::vector<std::uint8_t>& compressed = key.PublicKey().Encoded();
    ASSERT_EQ(compressed.size(), 21u);

    // The uncompressed form of the same point, computed here by the library.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp160r1);
    EC_POINT* point = EC_POINT_new(group);
    ASSERT_EQ(EC_POINT_oct2point(group, point, compressed.data(), compressed.size(), nullptr), 1);
    std::vector<std::uint8_t> uncompressed(41);
    EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, uncompressed.data(), 41,
                       nullptr);
    EC_POINT_free(point);
    EC_GROUP_free(group);

    CPublicKey a, b;
    ASSERT_TRUE(CPublicKey::Parse(std::string_view(Base64Encode(compressed)), a).Succeeded());
    ASSERT_TRUE(CPublicKey::Parse(std::string_view(Base64Encode(uncompressed)), b).Succeeded());
    EXPECT_EQ(a, key.PublicKey());
    EXPECT_EQ(b, key.PublicKey());
    EXPECT_EQ(b.Encoded(), compressed);

    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        {0x00},
        std::vector<std::uint8_t>(compressed.begin(), compressed.end() - 1),
        [&] {
            auto v = compressed;
            v[0] = 0x04;
            return v;
        }(),
        [&] {
            auto v = uncompressed;
            v[0] = 0x02;
            return v;
        }(),
        [&] {
            auto v = uncompressed;
            v[40] ^= 1;
            return v;
        }(),  // off the curve
        [] {
            std::vector<std::uint8_t> v(21, 0xFF);
            v[0] = 0x02;
            return v;
        }(),  // x beyond p
    };
    for (const auto& encoded : bad) {
        CPublicKey key2;
        EXPECT_EQ(CPublicKey::FromEncoded(encoded, key2).Code(), RightsError::PublicKeyInvalid)
            << Hex(encoded);
        EXPECT_FALSE(key2.IsSet());
    }
    CPublicKey notBase64;
    EXPECT_EQ(CPublicKey::Parse(std::string_view("not base64!"), notBase64).Code(),
              RightsError::PublicKeyInvalid);
}
