/*
 * Checks the two kinds of signing key, Ed25519 and secp160r1, against fixed vectors, against each
 * other and against the openssl command-line tool. A key comes from text, from a scalar or from
 * generation; its public half is then compared, its signatures are verified, and altered input
 * must be refused with a given code. The helpers at the top turn raw scalars, points and r, s
 * pairs into the DER the tool reads, and back. The tests share only constant data, so their order
 * does not matter. The last one compares the curve's parameters with those written in the format
 * document.
 */
#include "rights/SigningKey.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <set>

#include "platform/text/Base64.h"
#include "rights/EcCurve.h"
#include "tests/rights/RightsRefusal.h"
#include "tests/rights/RightsTestSupport.h"

using rights_test::CRefusal;
using rights_test::CRightsOutcome;
using rights_test::FromHex;
using rights_test::Hex;
using rights_test::kPublicKeyInvalid;
using rights_test::kSignatureInvalid;
using rights_test::kSigningKeyEncoding;
using rights_test::kSigningKeyLength;
using rights_test::kSigningKeyRange;
using rights_test::kSigningKeySize;
using rights_test::Outcome;
using rights_test::Refuses;

namespace {

// A fixed test scalar: bytes 01..14.
std::array<std::uint8_t, kScalarSize> TestScalar() {
    // Twenty bytes with a non-zero value stay below the group order, which needs 21 bytes, so this
    // is a valid secp160r1 private key.
    std::array<std::uint8_t, kScalarSize> scalar{};
    for (std::size_t i = 0; i < scalar.size(); ++i) {
        scalar[i] = static_cast<std::uint8_t>(i + 1);
    }
    return scalar;
}

// SEC1 ECPrivateKey DER of a secp160r1 scalar, for the openssl tool.
std::vector<std::uint8_t> PrivateKeyDer(std::span<const std::uint8_t> scalar) {
    // The length bytes are written out for a 20-byte scalar: 0x22 is 34, made of 3 bytes for the
    // version, 2 + 20 for the key and 9 for the curve. A scalar of another size would need other
    // lengths.
    std::vector<std::uint8_t> der = FromHex(
        "3022020101"
        "0414");
    der.insert(der.end(), scalar.begin(), scalar.end());
    // The curve's object identifier follows the key in a tagged field; without it the tool could
    // not tell which group the scalar belongs to.
    const std::vector<std::uint8_t> curve = FromHex(
        "a007"
        "06052b81040008");
    der.insert(der.end(), curve.begin(), curve.end());
    return der;
}

// SubjectPublicKeyInfo DER of a compressed secp160r1 point.
std::vector<std::uint8_t> PublicKeyDer(std::span<const std::uint8_t> point) {
    // Lengths are fixed for a 21-byte point. The bit string holds 0x16 = 22 bytes, the leading 00
    // (no unused bits) and the point; the whole is 0x2a = 42, that is 18 for the algorithm and 24
    // for the bit string.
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
    // Each half is 21 bytes because the order has 161 bits. ECDSA_SIG_set0 takes over both
    // numbers, so freeing sig frees them too and they must not be freed here.
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 21, nullptr), BN_bin2bn(rs.data() + 21, 21, nullptr));
    unsigned char* der = nullptr;
    // With der null, the library allocates the buffer itself and returns its length; it has to go
    // back through OPENSSL_free once copied.
    const int n = i2d_ECDSA_SIG(sig, &der);
    std::vector<std::uint8_t> out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// DER integers vary in length, so each is padded on the left to 21 bytes to restore the fixed
// 42-byte form. Input that does not decode gives 42 zero bytes, which Verify refuses, so a bad
// file still fails the calling test.
std::vector<std::uint8_t> SignatureFromDer(const std::vector<std::uint8_t>& der) {
    // d2i_ECDSA_SIG moves the pointer it is given past what it read, hence a copy and not
    // der.data() itself.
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

// The span only borrows the string's bytes. A temporary such as kData + "." is fine inside one
// expression, but its span must not be kept beyond it.
std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(SigningKey, ReadsTheTextFormAndDerivesThePublicKeyAsOpensslDoes) {
    SKIP_WITHOUT_OPENSSL_CLI();
    const auto scalar = TestScalar();
    const std::string text = Base64Encode(scalar);
    // 20 bytes are six groups of three and two bytes over: seven groups of four characters, 28 in
    // all, the last being '='.
    ASSERT_EQ(text.size(), 28u);
    CSigningKey key;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::Parse(std::string_view(text), key)));
    EXPECT_EQ(key.ToBase64(), text);
    rights_test::CTempDir dir;
    const std::string der = dir.File("key.der", PrivateKeyDer(scalar));
    std::string unused;
    ASSERT_TRUE(rights_test::RunOpenssl("ec -inform DER -in " + der +
                                            " -pubout -outform DER -conv_form compressed -out " +
                                            dir.Path("pub.der"),
                                        unused));
    const std::vector<std::uint8_t> spki = ReadFileBytes(dir.Path("pub.der"));
    // Stops the test before the subtraction below could wrap round on a short file.
    ASSERT_GE(spki.size(), 21u);
    // The point is the last element of the DER, so its final 21 bytes are the compressed form: one
    // tag byte and the 20 bytes of x.
    EXPECT_EQ(Hex(key.PublicKey().Encoded()),
              Hex(std::span<const std::uint8_t>(spki).subspan(spki.size() - 21)));
    EXPECT_EQ(key.PublicKey().ToBase64().size(), 28u);
}

// The text's length is judged first, and it also picks the kind of key: 28 characters for
// secp160r1, 44 for Ed25519. Only then come the base64 digits, the decoded size and the value.
// Each case breaks one of these steps, and messages count characters from 1, so the '-' put at
// index 5 is reported as character 6.
TEST(SigningKey, RefusesMalformedKeysWithPlainMessages) {
    // Ends in "ExQ=". Cutting that to "Ex==" leaves the low four bits of 'x' (49, binary 110001)
    // non-zero, "ExB=" leaves the low two bits of 'B' set, and "ExQA" decodes to a 21st byte.
    const std::string good = Base64Encode(TestScalar());
    // A null message means that only the refusal code is compared.
    const struct {
        std::string text;
        CRefusal code;
        const char* message;
    } cases[] = {
        {good.substr(0, 27), kSigningKeyLength,
         "The header signing key must be 44 characters of standard base64 (an Ed25519 key) or 28 "
         "(a secp160r1 key of the first version); the configured value has 27 characters."},
        {good + "A", kSigningKeyLength, nullptr},
        {"", kSigningKeyLength, nullptr},
        {good.substr(0, 5) + "-" + good.substr(6), kSigningKeyEncoding,
         "The header signing key must be 28 characters of standard base64; character 6 of the "
         "configured value is not a base64 digit (A-Z, a-z, 0-9, + or /)."},
        {good.substr(0, 26) + "==", kSigningKeyEncoding, nullptr},  // stray bits
        {good.substr(0, 27) + "A", kSigningKeySize,
         "The header signing key must be 28 characters of standard base64 that decode to 20 "
         "bytes; the configured value decodes to 21 bytes (it must end in one '=')."},
        {"AAAAAAAAAAAAAAAAAAAAAAAAAAA=", kSigningKeyRange,
         "The header signing key is not a valid private key: its value is zero."},
        {good.substr(0, 10) + "=" + good.substr(11), kSigningKeyEncoding, nullptr},
        {good.substr(0, 26) + "B=", kSigningKeyEncoding, nullptr},  // non-zero pad bits
        {std::string(44, 'A'), kSigningKeySize,
         "The header signing key must be 44 characters of standard base64 that decode to 32 "
         "bytes; the configured value decodes to 33 bytes (it must end in one '=')."},
        {std::string(42, 'A') + "B=", kSigningKeyEncoding, nullptr},
        {std::string(43, 'A'), kSigningKeyLength, nullptr},
    };
    for (const auto& c : cases) {
        CSigningKey key;
        const CRightsOutcome status = Outcome(CSigningKey::Parse(std::string_view(c.text), key));
        EXPECT_TRUE(Refuses(status, c.code)) << c.text;
        if (c.message) {
            EXPECT_EQ(status.m_detail, c.message);
        }
        // A refused parse must leave neither half of the key set, so a caller that overlooks the
        // status holds no usable key.
        EXPECT_FALSE(key.IsSet());
        EXPECT_FALSE(key.PublicKey().IsSet());
    }
}

TEST(SigningKey, SignaturesVerifyBothWaysWithTheOpensslTool) {
    SKIP_WITHOUT_OPENSSL_CLI();
    CSigningKey key;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::FromScalar(TestScalar(), key)));
    rights_test::CTempDir dir;
    const std::string data = dir.File("data.bin", Bytes(kData));
    // The tool gets a public key file built by hand from Encoded(), so this also checks that the
    // encoding is a point it can read.
    const std::string pub = dir.File("pub.der", PublicKeyDer(key.PublicKey().Encoded()));
    std::string output;
    for (int round = 0; round < 4; ++round) {
        std::vector<std::uint8_t> signature;
        ASSERT_TRUE(SUCCEEDED(key.Sign(Bytes(kData), signature)));
        // The third argument asks for the strict check, which refuses an s in the upper half; our
        // own signatures have to pass it.
        EXPECT_TRUE(SUCCEEDED(key.PublicKey().Verify(Bytes(kData), signature, true)));
        const std::string sig = dir.File("sig.der", SignatureToDer(signature));
        // That the tool accepts the signature with -sha256 shows that Sign hashes the data with
        // SHA-256 for this curve.
        EXPECT_TRUE(rights_test::RunOpenssl(
            "dgst -sha256 -verify " + pub + " -keyform DER -signature " + sig + " " + data,
            output));
        EXPECT_NE(output.find("Verified OK"), std::string::npos) << output;
    }
    const std::string priv = dir.File("key.der", PrivateKeyDer(TestScalar()));
    ASSERT_TRUE(rights_test::RunOpenssl(
        "dgst -sha256 -sign " + priv + " -keyform DER -out " + dir.Path("theirs.der") + " " + data,
        output));
    const std::vector<std::uint8_t> rs = SignatureFromDer(ReadFileBytes(dir.Path("theirs.der")));
    // Verified without the strict flag: openssl does not reduce s to the lower half, so a strict
    // check would refuse some of its valid signatures.
    EXPECT_TRUE(SUCCEEDED(key.PublicKey().Verify(Bytes(kData), rs)));
}

TEST(SigningKey, ASignatureFailsForOtherDataOtherKeysAndForgedValues) {
    CSigningKey key;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::FromScalar(TestScalar(), key)));
    CSigningKey other;
    // Generate gives an Ed25519 key, so below a secp160r1 signature meets a public key of the
    // other kind.
    ASSERT_TRUE(SUCCEEDED(CSigningKey::Generate(other)));
    std::vector<std::uint8_t> signature;
    ASSERT_TRUE(SUCCEEDED(key.Sign(Bytes(kData), signature)));
    EXPECT_TRUE(Refuses(key.PublicKey().Verify(Bytes(kData + "."), signature), kSignatureInvalid));
    EXPECT_TRUE(Refuses(other.PublicKey().Verify(Bytes(kData), signature), kSignatureInvalid));
    // In turn: r and s both zero, both above the order, and a signature one byte short at 41.
    // Valid values of r and s run from 1 to n - 1.
    std::vector<std::vector<std::uint8_t>> forged = {
        std::vector<std::uint8_t>(42, 0x00),
        std::vector<std::uint8_t>(42, 0xFF),
        std::vector<std::uint8_t>(signature.begin(), signature.end() - 1),
        // s replaced by n, which is out of range.
        [&] {
            // Keeps the genuine r, so that s alone is the reason for the refusal.
            std::vector<std::uint8_t> v(signature.begin(), signature.begin() + 21);
            const auto n = FromHex("0100000000000000000001F4C8F927AED3CA752257");
            v.insert(v.end(), n.begin(), n.end());
            return v;
        }(),
    };
    for (const auto& sig : forged) {
        EXPECT_TRUE(Refuses(key.PublicKey().Verify(Bytes(kData), sig), kSignatureInvalid))
            << Hex(sig);
    }
}

// Odd rounds make secp160r1 keys and even rounds Ed25519 keys, ten of each. All texts go into one
// set, so a repeated key would leave it with fewer than 20 entries.
TEST(SigningKey, GeneratesValidDistinctKeysOfBothKindsThatRoundTripThroughText) {
    std::set<std::string> texts;
    for (int i = 0; i < 20; ++i) {
        const bool legacy = i % 2 == 1;
        CSigningKey key;
        ASSERT_TRUE(
            SUCCEEDED((legacy ? CSigningKey::GenerateLegacy(key) : CSigningKey::Generate(key))));
        const std::string text = key.ToBase64();
        EXPECT_EQ(text.size(), legacy ? 28u : 44u);
        // Public and private texts have equal lengths although the bytes differ for secp160r1: a
        // 21-byte point fills 28 characters exactly, a 20-byte scalar needs one '='. For Ed25519
        // both are 32 bytes and 44 characters.
        EXPECT_EQ(key.PublicKey().ToBase64().size(), legacy ? 28u : 44u);
        CSigningKey again;
        ASSERT_TRUE(SUCCEEDED(CSigningKey::Parse(std::string_view(text), again))) << i;
        EXPECT_EQ(again.Scheme(), legacy ? ESignatureScheme::Secp160r1 : ESignatureScheme::Ed25519);
        // Parsing sees only the private text, so equality here shows that the public key is
        // derived again from it.
        EXPECT_EQ(again.PublicKey(), key.PublicKey());
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 20u);
}

TEST(SigningKey, Ed25519SignsAsTheStandardSaysAndNeverVerifiesForTheOtherKind) {
    // The first test vector of RFC 8032 (section 7.1): the empty message.
    const std::vector<std::uint8_t> secret =
        FromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    CSigningKey key;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::Parse(std::string_view(Base64Encode(secret)), key)));
    EXPECT_EQ(key.Scheme(), ESignatureScheme::Ed25519);
    EXPECT_EQ(Hex(key.PublicKey().Encoded()),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    std::vector<std::uint8_t> signature;
    // The empty braces make an empty span: a message of no bytes is valid input for Sign and
    // Verify.
    ASSERT_TRUE(SUCCEEDED(key.Sign({}, signature)));
    EXPECT_EQ(Hex(signature),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
              "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    EXPECT_TRUE(SUCCEEDED(key.PublicKey().Verify({}, signature)));

    // The public key read back from its text is the same key.
    CPublicKey publicKey;
    ASSERT_TRUE(SUCCEEDED(CPublicKey::Parse(key.PublicKey().ToBase64(), publicKey)));
    EXPECT_EQ(publicKey.Scheme(), ESignatureScheme::Ed25519);
    EXPECT_EQ(publicKey, key.PublicKey());

    // A changed byte, a changed message, S + L (the second form the
    // library refuses) and a key of the other kind all fail.
    std::vector<std::uint8_t> flipped = signature;
    // Byte 10 lies in R, the first 32 bytes of the signature; S, the second half, is changed
    // separately below.
    flipped[10] ^= 1;
    EXPECT_TRUE(Refuses(key.PublicKey().Verify({}, flipped), kSignatureInvalid));
    EXPECT_TRUE(Refuses(key.PublicKey().Verify(Bytes(kData), signature), kSignatureInvalid));
    // S + L is the same number as S modulo L, so the curve equation alone would still hold. Only a
    // check that S is below L can refuse this value.
    std::vector<std::uint8_t> plusL = signature;
    const std::vector<std::uint8_t> order =  // L, little-endian
        FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    // Adds L to S byte by byte from the low end. The first step is 0x5f + 0xed = 0x14c: 0x4c is
    // stored and 1 carried. S is below L and L below 2^253, so the sum fits in 32 bytes and no
    // carry is left over.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = plusL[32 + i] + order[i] + carry;
        plusL[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    EXPECT_TRUE(Refuses(key.PublicKey().Verify({}, plusL), kSignatureInvalid));
    CSigningKey legacy;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::FromScalar(TestScalar(), legacy)));
    std::vector<std::uint8_t> legacySignature;
    ASSERT_TRUE(SUCCEEDED(legacy.Sign({}, legacySignature)));
    // The kinds also differ in signature size, 42 bytes against 64, and each public key must
    // refuse the other's with the ordinary code.
    EXPECT_TRUE(Refuses(key.PublicKey().Verify({}, legacySignature), kSignatureInvalid));
    EXPECT_TRUE(Refuses(legacy.PublicKey().Verify({}, signature), kSignatureInvalid));
    EXPECT_FALSE(key.PublicKey() == legacy.PublicKey());
}

TEST(SigningKey, Ed25519SignaturesVerifyBothWaysWithTheOpensslTool) {
    SKIP_WITHOUT_OPENSSL_CLI();
    CSigningKey key;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::Generate(key)));
    std::vector<std::uint8_t> secret;
    // The text form is plain base64 of the 32 secret bytes, which is what the tool's key file
    // needs.
    ASSERT_TRUE(Base64Decode(std::string_view(key.ToBase64()), secret).Ok());
    rights_test::CTempDir dir;
    // The prefix announces 0x2e = 46 bytes: version 3, algorithm 7, and 36 for an octet string
    // that wraps a second one holding the 32-byte secret. It fits no other key size.
    std::vector<std::uint8_t> pkcs8 = FromHex("302e020100300506032b657004220420");
    pkcs8.insert(pkcs8.end(), secret.begin(), secret.end());
    std::vector<std::uint8_t> spki = FromHex("302a300506032b6570032100");
    // Begin and end come from two separate calls, so both must refer to one stored container; if
    // copies were returned, the iterators would belong to different vectors.
    spki.insert(spki.end(), key.PublicKey().Encoded().begin(), key.PublicKey().Encoded().end());
    const std::string priv = dir.File("key.der", pkcs8);
    const std::string pub = dir.File("pub.der", spki);
    const std::string data = dir.File("data.bin", Bytes(kData));
    std::vector<std::uint8_t> signature;
    ASSERT_TRUE(SUCCEEDED(key.Sign(Bytes(kData), signature)));
    // Ed25519 signatures are written raw, with no DER around them, unlike those of secp160r1.
    const std::string sig = dir.File("sig.bin", signature);
    std::string output;
    // -rawin hands the tool the message itself and not a digest, as Ed25519 hashes the message
    // internally.
    EXPECT_TRUE(rights_test::RunOpenssl("pkeyutl -verify -pubin -inkey " + pub +
                                            " -keyform DER -rawin -in " + data + " -sigfile " + sig,
                                        output));
    EXPECT_NE(output.find("Signature Verified Successfully"), std::string::npos) << output;
    ASSERT_TRUE(rights_test::RunOpenssl("pkeyutl -sign -inkey " + priv +
                                            " -keyform DER -rawin -in " + data + " -out " +
                                            dir.Path("theirs.bin"),
                                        output));
    // Ed25519 is deterministic: the tool's signature is ours.
    EXPECT_EQ(Hex(ReadFileBytes(dir.Path("theirs.bin"))), Hex(signature));
}

// If (r, s) is valid then (r, n - s) is too, which would give one message two accepted signatures.
// Sign therefore returns the smaller s, and Verify refuses the larger one when its third argument
// is true. With a toy order of 11, s = 4 is low and its twin 7 is high.
TEST(SigningKey, Secp160r1SignsWithTheLowerSAndVersion2ReadersRefuseTheHigher) {
    CSigningKey key;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::FromScalar(TestScalar(), key)));
    const auto n = FromHex("0100000000000000000001F4C8F927AED3CA752257");
    for (int round = 0; round < 16; ++round) {
        std::vector<std::uint8_t> signature;
        ASSERT_TRUE(SUCCEEDED(key.Sign(Bytes(kData), signature)));
        ASSERT_EQ(signature.size(), kSignatureSize);
        // The subspan skips the 21 bytes of r; IsHighS looks at s alone.
        EXPECT_FALSE(IsHighS(std::span<const std::uint8_t>(signature).subspan(21))) << round;

        // (r, n - s): the other form of the same signature.
        BIGNUM* order = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
        BIGNUM* s = BN_bin2bn(signature.data() + 21, 21, nullptr);
        // BN_sub allows its result to be one of its operands, so s is replaced in place by n - s.
        BN_sub(s, order, s);
        std::vector<std::uint8_t> high = signature;
        BN_bn2binpad(s, high.data() + 21, 21);
        BN_free(s);
        BN_free(order);
        EXPECT_TRUE(IsHighS(std::span<const std::uint8_t>(high).subspan(21)));
        // Without the flag the upper form still verifies, which proves that the arithmetic above
        // gave a genuine signature and that the next refusal is due to the half alone.
        EXPECT_TRUE(SUCCEEDED(key.PublicKey().Verify(Bytes(kData), high)));
        const CRightsOutcome refused = Outcome(key.PublicKey().Verify(Bytes(kData), high, true));
        EXPECT_TRUE(Refuses(refused, kSignatureInvalid));
        EXPECT_NE(refused.m_detail.find("upper half"), std::string::npos) << refused.m_detail;
    }
}

TEST(PublicKey, ReadsBothPointFormsAndRefusesWhatIsNotAPoint) {
    CSigningKey key;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::FromScalar(TestScalar(), key)));
    const std::vector<std::uint8_t>& compressed = key.PublicKey().Encoded();
    ASSERT_EQ(compressed.size(), 21u);

    // The uncompressed form of the same point, computed here by the library.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_secp160r1);
    EC_POINT* point = EC_POINT_new(group);
    ASSERT_EQ(EC_POINT_oct2point(group, point, compressed.data(), compressed.size(), nullptr), 1);
    // One tag byte, then x and y at 20 bytes each.
    std::vector<std::uint8_t> uncompressed(41);
    EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, uncompressed.data(), 41,
                       nullptr);
    EC_POINT_free(point);
    EC_GROUP_free(group);

    CPublicKey a, b;
    ASSERT_TRUE(SUCCEEDED(CPublicKey::Parse(std::string_view(Base64Encode(compressed)), a)));
    ASSERT_TRUE(SUCCEEDED(CPublicKey::Parse(std::string_view(Base64Encode(uncompressed)), b)));
    EXPECT_EQ(a, key.PublicKey());
    EXPECT_EQ(b, key.PublicKey());
    // A key read from the long form is stored in the short one, so equal points have equal
    // encodings whichever form they came in.
    EXPECT_EQ(b.Encoded(), compressed);

    // Besides empty, too short and off-curve input, two cases pair a tag with the other form's
    // length: 04 on 21 bytes and 02 on 41. In the last one x is 2^160 - 1, above the field prime
    // 2^160 - 2^31 - 1.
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
        EXPECT_TRUE(Refuses(CPublicKey::FromEncoded(encoded, key2), kPublicKeyInvalid))
            << Hex(encoded);
        EXPECT_FALSE(key2.IsSet());
    }
    CPublicKey notBase64;
    EXPECT_TRUE(
        Refuses(CPublicKey::Parse(std::string_view("not base64!"), notBase64), kPublicKeyInvalid));
}

// A key given on a command line or copied from a conf.ini line keeps its
// line end or blanks: they are no part of it. Any other stray character is
// named where it stands.
TEST(PublicKey, TakesAKeyWithItsLineEndAndNamesAStrayCharacter) {
    CSigningKey signer;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::Generate(signer)));
    const std::string text = signer.PublicKey().ToBase64();
    for (const std::string& given : {text + "\r", text + "\r\n", " " + text + "\t"}) {
        CPublicKey key;
        EXPECT_TRUE(SUCCEEDED(CPublicKey::Parse(std::string_view(given), key))) << given;
        EXPECT_TRUE(key == signer.PublicKey());
        CPublicKey wide;
        // Widening each char by itself is correct here because base64 text and the added blanks
        // are all ASCII.
        const std::u16string wideText(given.begin(), given.end());
        EXPECT_TRUE(SUCCEEDED(CPublicKey::Parse(std::u16string_view(wideText), wide)));
    }
    // Only the ends are trimmed: the '\r' put at index 10 is refused as character 11, just as '#'
    // is. Ten characters are two groups of four and two over.
    const struct {
        std::string m_text;
        const char* m_said;
    } refused[] = {
        {text.substr(0, 10) + "#" + text.substr(11), "character 11 is not a base64 digit"},
        {text.substr(0, 10) + "\r" + text.substr(11), "character 11 is not a base64 digit"},
        {"=" + text.substr(1), "'=' at character 1"},
        {text.substr(0, 10), "its 10 characters are not a multiple of 4"},
    };
    for (const auto& c : refused) {
        CPublicKey key;
        const HRESULT status = CPublicKey::Parse(std::string_view(c.m_text), key);
        EXPECT_TRUE(FAILED(status));
        const std::string detail = TakeRightsDetail(status);
        EXPECT_NE(detail.find(c.m_said), std::string::npos) << detail;
        EXPECT_FALSE(key.IsSet());
    }
}

// The domain parameters docs/protected-format.md, section 1, gives for
// secp160r1 are those of the group the code signs and verifies with.
TEST(SigningKey, TheDocumentsCurveParametersAreTheCodes) {
    // Line breaks are kept, since the last check looks for a phrase that runs over a line end;
    // wrapping that paragraph differently in the document fails the test.
    const std::string doc = ReadFileText(PRAVOLY_FORMAT_DOC);
    ASSERT_FALSE(doc.empty()) << PRAVOLY_FORMAT_DOC;
    // Reads one parameter from the document's table. A name without exactly one row of two cells,
    // or a value that is not hex, is reported here. ASSERT cannot be used in a lambda that returns
    // a value, so a missing row gives a null pointer and the caller stops on it.
    const auto documented = [&doc](const std::string& parameter) {
        const std::vector<std::vector<std::string>> rows = DocumentTableRows(doc, parameter);
        EXPECT_EQ(rows.size(), 1u) << parameter;
        BIGNUM* value = nullptr;
        if (rows.size() == 1 && rows[0].size() == 2) {
            // BN_hex2bn allocates the number because value is null, and returns how many digits it
            // read, 0 on failure. The pointer returned below then owns it.
            EXPECT_GT(BN_hex2bn(&value, CodeSpan(rows[0][1]).c_str()), 0) << parameter;
        }
        return CBignumPtr(value);
    };
    CEcGroupPtr group = NewCurveGroup();
    ASSERT_TRUE(group);
    CBnCtxPtr context(BN_CTX_new());
    CBignumPtr p(BN_new()), a(BN_new()), b(BN_new()), x(BN_new()), y(BN_new());
    ASSERT_EQ(EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), context.get()), 1);
    ASSERT_EQ(EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()),
                                              x.get(), y.get(), context.get()),
              1);
    // The order and cofactor point into the group, and the others into the local numbers, so all
    // of these must outlive the loop.
    const struct {
        const char* m_parameter;
        const BIGNUM* m_value;
    } parameters[] = {
        {"*p*", p.get()},
        {"*a*", a.get()},
        {"*b*", b.get()},
        {"*G*x", x.get()},
        {"*G*y", y.get()},
        {"*n*", EC_GROUP_get0_order(group.get())},
        {"cofactor *h*", EC_GROUP_get0_cofactor(group.get())},
    };
    for (const auto& parameter : parameters) {
        const CBignumPtr value = documented(parameter.m_parameter);
        ASSERT_TRUE(value) << parameter.m_parameter;
        EXPECT_EQ(BN_cmp(value.get(), parameter.m_value), 0) << parameter.m_parameter;
    }
    // The order's text in the paragraph above the table, too.
    EXPECT_NE(doc.find("order *n* is\n`0100000000000000000001F4C8F927AED3CA752257`"),
              std::string::npos);
}
