#include "rights/ProtectedHeader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include <openssl/bn.h>

#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "rights/HeaderBuilder.h"
#include "rights/HeaderFormat.h"
#include "tests/rights/RightsRefusal.h"
#include "tests/rights/RightsTestSupport.h"

using rights_test::CRefusal;
using rights_test::CRightsOutcome;
using rights_test::kHeaderMalformed;
using rights_test::kHeaderStructure;
using rights_test::kHeaderUnsupported;
using rights_test::kSignatureInvalid;
using rights_test::Outcome;
using rights_test::Refuses;

namespace {

class HeaderReaderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<std::uint8_t, kEd25519KeySize> secret{};
        secret[31] = 7;
        ASSERT_TRUE(SUCCEEDED(CSigningKey::FromEd25519(secret, m_signingKey)));
        std::array<std::uint8_t, kScalarSize> scalar{};
        scalar[19] = 7;
        ASSERT_TRUE(SUCCEEDED(CSigningKey::FromScalar(scalar, m_legacyKey)));
        m_valid = Build(2, m_signingKey);
        m_validV1 = Build(1, m_legacyKey);
    }

    std::u16string Build(unsigned version, const CSigningKey& signingKey) {
        std::array<std::uint8_t, 16> key{};
        key.fill(0x5A);
        CHeaderBuilder builder;
        EXPECT_TRUE(SUCCEEDED(builder.SetVersion(version)));
        EXPECT_TRUE(SUCCEEDED(builder.SetContentId(u"V1")));
        EXPECT_TRUE(SUCCEEDED(builder.SetKeyId(u"K1")));
        EXPECT_TRUE(SUCCEEDED(builder.SetLicenceUrl(u"http://l/?id=V1&dlgx=1")));
        EXPECT_TRUE(SUCCEEDED(builder.SetAttribute(u"Copyright", u"Kestrune软件")));
        EXPECT_TRUE(SUCCEEDED(builder.TakeContentKey(CContentKey::FromBytes(key))));
        EXPECT_TRUE(SUCCEEDED(builder.Sign(signingKey)));
        std::u16string text;
        EXPECT_TRUE(SUCCEEDED(builder.GetHeaderText(text)));
        return text;
    }

    // The valid text (of version 2, or the one given) with the first
    // occurrence of from replaced by to.
    std::u16string With(std::u16string_view from, std::u16string_view to) const {
        return With(m_valid, from, to);
    }
    static std::u16string With(std::u16string text, std::u16string_view from,
                               std::u16string_view to) {
        // A pattern that is not found fails the test and leaves the text unedited; without the
        // check, a case that expects success would pass on the untouched header.
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::u16string::npos);
        if (at != std::u16string::npos) {
            text.replace(at, from.size(), to);
        }
        return text;
    }

    CSigningKey m_signingKey;  // Ed25519
    CSigningKey m_legacyKey;   // secp160r1
    std::u16string m_valid;    // version 2, Ed25519
    std::u16string m_validV1;  // version 1, secp160r1
};

// The text between the first "<NONCE>" and the following "</NONCE>", tags
// included.
std::u16string NonceElement(const std::u16string& text) {
    // The text must hold a nonce: otherwise begin is npos and substr throws. The 8 is the length
    // of the end tag, so the cut runs through its last character.
    const std::size_t begin = text.find(u"<NONCE>");
    const std::size_t end = text.find(u"</NONCE>", begin);
    return text.substr(begin, end + 8 - begin);
}

std::u16string Repeat(std::u16string_view unit, std::size_t n) {
    std::u16string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += unit;
    }
    return text;
}

}  // namespace

TEST_F(HeaderReaderFixture, RefusesHostileAndMalformedTexts) {
    const CRefusal M = kHeaderMalformed;
    const CRefusal S = kHeaderStructure;
    const CRefusal U = kHeaderUnsupported;
    const std::u16string root = u"<PRAVOLYHEADER version=\"2\">";
    const struct {
        const char* what;
        std::u16string text;
        CRefusal code;
    } cases[] = {
        {"empty", u"", M},
        {"only spaces", u"  \r\n", S},
        {"XML declaration", u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + m_valid, M},
        {"doctype with entities",
         u"<!DOCTYPE h [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>" + m_valid, M},
        {"comment", With(u"<CID>", u"<!-- x --><CID>"), M},
        {"CDATA", With(u"<CID>V1", u"<CID><![CDATA[V1]]>"), M},
        {"processing instruction", With(u"<KID>", u"<?pi x?><KID>"), M},
        {"external entity", With(u"V1<", u"&ext;<"), M},
        {"bare ampersand", With(u"V1<", u"V&1<"), M},
        {"unterminated reference", With(u"V1<", u"&amp<"), M},
        {"reference to NUL", With(u"V1<", u"&#0;<"), M},
        {"reference to a control", With(u"V1<", u"&#x1B;<"), M},
        {"reference to a surrogate", With(u"V1<", u"&#xD800;<"), M},
        {"reference beyond Unicode", With(u"V1<", u"&#x110000;<"), M},
        {"reference too long", With(u"V1<", u"&#000000000065;<"), M},
        {"reference without digits", With(u"V1<", u"&#x;<"), M},
        {"reference with a letter", With(u"V1<", u"&#6a;<"), M},
        {"raw control", With(u"V1<", u"V\x01<"), M},
        {"raw NUL", With(u"V1<", std::u16string(u"V\0<", 3)), M},
        {"raw U+FFFF", With(u"V1<", u"\uFFFF<"), M},
        {"lone surrogate", With(u"V1<", u"\xD800<"), M},
        {"]]> in text", With(u"V1<", u"]]><"), M},
        {"< in an attribute", With(u"name=\"Copyright\"", u"name=\"a<b\""), M},
        {"unquoted attribute", With(u"version=\"2\"", u"version=2"), M},
        {"attribute twice", With(u"version=\"2\"", u"version=\"2\" version=\"2\""), M},
        {"attributes run together", With(u"algorithm=\"Ed25519\" ", u"algorithm=\"Ed25519\""), M},
        {"mismatched end tag", With(u"V1</CID>", u"V1</KID>"), M},
        {"unclosed root", m_valid.substr(0, m_valid.size() - 16), M},
        {"name too long", With(u"<CID>", u"<" + Repeat(u"C", 40) + u">"), M},
        {"unknown element", With(u"<CHECKSUM>", u"<EXTRA>x</EXTRA><CHECKSUM>"), S},
        {"unknown empty element", With(u"<CHECKSUM>", u"<EXTRA/><CHECKSUM>"), S},
        {"missing key ID", With(u"<KID>K1</KID>", u""), S},
        {"wrong order", With(u"<CID>V1</CID><KID>K1</KID>", u"<KID>K1</KID><CID>V1</CID>"), S},
        {"element inside a text", With(u"<CID>V1</CID>", u"<CID><B>V1</B></CID>"), S},
        {"text between elements", With(u"<KID>", u"stray<KID>"), S},
        {"attribute on DATA", With(u"<DATA>", u"<DATA id=\"1\">"), S},
        {"attribute on CID", With(u"<CID>", u"<CID x=\"1\">"), S},
        {"unknown root", With(u"PRAVOLYHEADER version", u"OTHERHEADER version"), S},
        {"non-ASCII element name", With(u"<CID>V1</CID>", u"<编号>V1</编号>"), S},
        {"version 3", With(u"version=\"2\"", u"version=\"3\""), U},
        {"no version", With(u" version=\"2\"", u""), S},
        {"other algorithm", With(u"Ed25519", u"RSA-SHA1"), U},
        {"algorithm of the other kind", With(u"Ed25519", u"ECDSA-SHA256-secp160r1"), S},
        {"Ed25519 in version 1", With(m_validV1, u"ECDSA-SHA256-secp160r1", u"Ed25519"), S},
        {"space in the DATA start tag", With(u"<DATA>", u"<DATA >"), S},
        {"space in the DATA end tag", With(u"</DATA>", u"</DATA >"), S},
        {"no nonce in version 2", With(NonceElement(m_valid), u""), S},
        {"nonce of the wrong size", With(u"<NONCE>", u"<NONCE>AAAA"), S},
        {"nonce in version 1 (a downgrade)", With(u"version=\"2\"", u"version=\"1\""), S},
        {"no nonce in version 2 (an upgrade)", With(m_validV1, u"version=\"1\"", u"version=\"2\""),
         S},
        {"no public key", With(u" publickey=", u" other="), S},
        {"public key not a point", With(u"publickey=\"", u"publickey=\"AAAA"), S},
        {"empty content ID", With(u"<CID>V1</CID>", u"<CID></CID>"), S},
        {"content ID too long", With(u"<CID>V1</CID>", u"<CID>" + Repeat(u"v", 257) + u"</CID>"),
         S},
        {"attribute without name", With(u"name=\"Copyright\"", u"title=\"Copyright\""), S},
        {"attribute with two names", With(u"name=\"Copyright\"", u"name=\"Copyright\" lang=\"zh\""),
         S},
        // The limit of 16 counts ATTRIBUTE elements; more than 16 XML
        // attributes on one tag are refused by the XML reading itself.
        {"seventeen XML attributes on one tag",
         With(u"name=\"Copyright\"",
              [] {
                  std::u16string more = u"name=\"Copyright\"";
                  for (int i = 0; i < 16; ++i) {
                      more += u" a" + WidenAscii(std::to_string(i)) + u"=\"\"";
                  }
                  return more;
              }()),
         M},
        {"attribute name twice",
         With(u"</ATTRIBUTES>", u"<ATTRIBUTE name=\"Copyright\">x</ATTRIBUTE></ATTRIBUTES>"), S},
        {"too many attributes",
         With(u"</ATTRIBUTES>",
              [] {
                  std::u16string more;
                  for (int i = 0; i < 16; ++i) {
                      more += u"<ATTRIBUTE name=\"a" + WidenAscii(std::to_string(i)) +
                              u"\"></ATTRIBUTE>";
                  }
                  return more + u"</ATTRIBUTES>";
              }()),
         S},
        {"checksum not base64", With(u"<CHECKSUM>", u"<CHECKSUM>!"), S},
        {"signature of the wrong size", With(u"</SIGNATURE>", u"AAAA</SIGNATURE>"), S},
        {"second root", m_valid + m_valid, S},
        {"text after the root", m_valid + u"x", S},
        {"nested data", root + Repeat(u"<DATA>", 40000), S},
        {"deep nesting", root + u"<DATA><CID>" + Repeat(u"<A>", 80000), S},
        {"too long", u"<" + std::u16string(HeaderFormat::kMaxHeaderUnits, u'A'), M},
    };
    for (const auto& c : cases) {
        CProtectedHeader header;
        const auto start = std::chrono::steady_clock::now();
        const CRightsOutcome status = Outcome(CProtectedHeader::Parse(c.text, header));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(Refuses(status, c.code)) << c.what << ": " << status.m_detail;
        EXPECT_FALSE(status.m_detail.empty()) << c.what;
        EXPECT_TRUE(header.ContentId().empty()) << c.what;
        EXPECT_LT(elapsed, std::chrono::seconds(1)) << c.what;
    }
}

TEST_F(HeaderReaderFixture, NamesWhatIsWrongInItsMessages) {
    const struct {
        std::u16string text;
        // The messages are compared whole, so a change of wording has to be made here too.
        // Position 38 counts UTF-16 units from zero: 27 for the root's start tag, 6 for <DATA> and
        // 5 for <CID> come before the &. When <KID> is missing, the reader names the element it
        // met in its place.
        const char* message;
    } cases[] = {
        {With(u"<KID>K1</KID>", u""),
         "The header's structure is not ours: <LAURL> found where <KID> belongs."},
        {With(u"V1<", u"&ext;<"),
         "The header is not well-formed XML at position 38: an entity other than the five "
         "predefined ones."},
        {With(u"version=\"2\"", u"version=\"3\""),
         "The header is of a version this program does not read; it reads versions 1 and 2."},
        {With(u"version=\"2\"", u"version=\"1\""),
         "The header's structure is not ours: a header of version 1 holds a <NONCE>, which only "
         "version 2 has."},
        {With(m_validV1, u"version=\"1\"", u"version=\"2\""),
         "The header's structure is not ours: <DATA> ends before <NONCE>."},
        {With(u"</DATA>", u"</DATA >"),
         "The header's structure is not ours: the end tag of <DATA> holds white space; it must "
         "read exactly \"</DATA>\", where the signed bytes end."},
    };
    for (const auto& c : cases) {
        CProtectedHeader header;
        EXPECT_EQ(Outcome(CProtectedHeader::Parse(c.text, header)).m_detail, c.message);
    }
}

TEST_F(HeaderReaderFixture, NoPrefixOfAHeaderIsAHeader) {
    for (std::size_t n = 0; n < m_valid.size(); ++n) {
        CProtectedHeader header;
        EXPECT_TRUE(
            FAILED(CProtectedHeader::Parse(std::u16string_view(m_valid).substr(0, n), header)))
            << n;
    }
}

TEST_F(HeaderReaderFixture, ReadsTheForgivingFormsOfXmlTheSameWay) {
    // White space outside <DATA>, a byte-order mark, single quotes and
    // spaces inside tags change nothing that is signed.
    const std::u16string outside[] = {
        u"\uFEFF" + m_valid,
        u"\r\n " + m_valid + u"\n",
        With(u"<DATA>", u"\n  <DATA>"),
        With(u"</DATA>", u"</DATA>\n"),
        With(u"version=\"2\">", u"version = '2' >"),
        With(u"</SIGNATURE>", u"</SIGNATURE  >"),
    };
    for (const std::u16string& text : outside) {
        CProtectedHeader header;
        const CRightsOutcome status = Outcome(CProtectedHeader::Parse(text, header));
        ASSERT_TRUE(SUCCEEDED(status.m_status)) << status.m_detail;
        EXPECT_TRUE(SUCCEEDED(header.Verify(m_signingKey.PublicKey())));
        EXPECT_TRUE(header.LicenceUrl() == u"http://l/?id=V1&dlgx=1");
    }
    // The same forms inside <DATA> read, but are no longer what was signed.
    const std::u16string inside[] = {
        With(u"<KID>", u"\n<KID>"),
        With(u"<ATTRIBUTES>", u"<ATTRIBUTES >"),
        With(u"<LAURL>http://l/?id=V1&amp;dlgx=1</LAURL>", u"<LAURL/>"),
        With(u"name=\"Copyright\"", u"name='Copyright'"),
        With(u"V1</CID>", u"&#86;1</CID>"),
    };
    for (const std::u16string& text : inside) {
        CProtectedHeader header;
        const CRightsOutcome status = Outcome(CProtectedHeader::Parse(text, header));
        ASSERT_TRUE(SUCCEEDED(status.m_status)) << status.m_detail;
        EXPECT_TRUE(Refuses(header.Verify(m_signingKey.PublicKey()), kSignatureInvalid));
    }
}

TEST_F(HeaderReaderFixture, TheByteOrderMarkDoesNotCountTowardTheLengthLimit) {
    // Pad the valid header with white space after the root to the limit.
    const std::u16string full =
        m_valid + std::u16string(HeaderFormat::kMaxHeaderUnits - m_valid.size(), u' ');
    ASSERT_EQ(full.size(), HeaderFormat::kMaxHeaderUnits);
    CProtectedHeader header;
    EXPECT_TRUE(SUCCEEDED(CProtectedHeader::Parse(full, header)));
    // The mark comes on top of a text that already fills the limit, so a reader that counted it
    // would refuse this. The same holds for the object data, which begins with the mark as the
    // bytes FF FE.
    EXPECT_TRUE(SUCCEEDED(CProtectedHeader::Parse(u"\uFEFF" + full, header)));
    EXPECT_TRUE(SUCCEEDED(CProtectedHeader::ParseObjectData(EncodeHeaderObjectData(full), header)));
    EXPECT_TRUE(Refuses(CProtectedHeader::Parse(full + u" ", header), kHeaderMalformed));
    EXPECT_TRUE(
        Refuses(CProtectedHeader::Parse(u"\uFEFF" + full + u" ", header), kHeaderMalformed));
    EXPECT_TRUE(
        Refuses(CProtectedHeader::ParseObjectData(EncodeHeaderObjectData(full + u" "), header),
                kHeaderMalformed));
}

TEST_F(HeaderReaderFixture, Version2RefusesTheHighSThatVersion1Accepts) {
    // The order n of the secp160r1 group, in 21 bytes. If (r, s) is a valid ECDSA signature, so is
    // (r, n - s), and as n is odd, one of the two values of s lies in its upper half: with a small
    // n of 23, s = 5 pairs with 18.
    const auto n = rights_test::FromHex("0100000000000000000001F4C8F927AED3CA752257");
    // The same header with s replaced by n - s, the other form of its signature.
    const auto highForm = [&n](const std::u16string& text) {
        const std::size_t open = text.find(u'>', text.find(u"<SIGNATURE")) + 1;
        const std::size_t close = text.find(u"</SIGNATURE>");
        std::vector<std::uint8_t> rs;
        EXPECT_TRUE(Base64Decode(std::u16string_view(text).substr(open, close - open), rs).Ok());
        BIGNUM* order = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
        BIGNUM* s = BN_bin2bn(rs.data() + 21, 21, nullptr);
        // BN_sub allows its result to be one of its operands. Padding to 21 bytes then keeps the
        // leading zeros of a small s, so r and s stay in place and the base64 keeps its length of
        // 56.
        BN_sub(s, order, s);
        BN_bn2binpad(s, rs.data() + 21, 21);
        BN_free(s);
        BN_free(order);
        std::u16string high = text;
        high.replace(open, close - open, WidenAscii(Base64Encode(rs)));
        return high;
    };
    const std::u16string v2 = Build(2, m_legacyKey);
    CProtectedHeader header;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(v2, header)));
    EXPECT_EQ(header.Scheme(), ESignatureScheme::Secp160r1);
    EXPECT_TRUE(SUCCEEDED(header.Verify(m_legacyKey.PublicKey())));
    // Parse itself refuses the high form in version 2, before Verify is called. The parse of v2
    // above succeeded, so its s was in the lower half and n - s is sure to be in the upper.
    const CRightsOutcome refused = Outcome(CProtectedHeader::Parse(highForm(v2), header));
    EXPECT_TRUE(Refuses(refused, kSignatureInvalid));
    EXPECT_NE(refused.m_detail.find("upper half"), std::string::npos) << refused.m_detail;

    // Version 1 takes both forms: whichever half the signer's s fell in, this text and the
    // original below cover the two.
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(highForm(m_validV1), header)));
    EXPECT_TRUE(SUCCEEDED(header.Verify(m_legacyKey.PublicKey())));
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(m_validV1, header)));
    EXPECT_TRUE(SUCCEEDED(header.Verify(m_legacyKey.PublicKey())));
}

TEST_F(HeaderReaderFixture, ReadsLineEndsAndAttributeSpacesAsXmlDoes) {
    CProtectedHeader header;
    ASSERT_TRUE(
        SUCCEEDED(CProtectedHeader::Parse(With(u"V1</CID>", u"a\r\nb\rc\nd\te</CID>"), header)));
    // CR LF becomes one line feed and a lone CR another, while the tab stays.
    EXPECT_TRUE(header.ContentId() == u"a\nb\nc\nd\te");
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(
        With(u"name=\"Copyright\"", u"name=\"a\r\nb\tc\nd&#10;e\""), header)));
    // In an attribute value, raw line ends and tabs become spaces, and CR LF gives one space, not
    // two. The line feed written as &#10; survives, which is why a writer has to escape these
    // characters to get them back.
    EXPECT_TRUE(header.Attributes()[0].name == u"a b c d\ne");
}

TEST_F(HeaderReaderFixture, SurvivesRandomDamage) {
    // The fixed seed repeats the same sequence of edits, though on a header whose nonce and
    // signature are new in each run.
    std::mt19937 random(20240611);
    const char16_t pieces[] = {u'<', u'>', u'/', u'&',   u';',   u'#', u'"', u'\'', u'=',
                               u' ', u'x', u'A', 0xD800, 0xDC00, 0,    u']', u'!',  u'?'};
    std::size_t accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::u16string text = m_valid;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // May equal the size, which insert takes as appending; erase and overwrite need the
            // check for an existing unit. Erasing past the end stops at the end.
            const std::size_t at = random() % (text.size() + 1);
            const char16_t piece = pieces[random() % std::size(pieces)];
            switch (random() % 3) {
                case 0:
                    text.insert(at, 1, piece);
                    break;
                case 1:
                    if (at < text.size()) {
                        text.erase(at, 1 + random() % 8);
                    }
                    break;
                default:
                    if (at < text.size()) {
                        text[at] = piece;
                    }
            }
        }
        CProtectedHeader header;
        if (SUCCEEDED(CProtectedHeader::Parse(text, header))) {
            ++accepted;
            EXPECT_LE(CountCharacters(header.ContentId()), HeaderFormat::kMaxIdCharacters);
            // Edits can cancel out or put back the same unit, so the text may be unchanged and is
            // then left aside.
            if (text != m_valid && SUCCEEDED(header.Verify(m_signingKey.PublicKey()))) {
                // Only changes outside <DATA> can keep a valid signature.
                CProtectedHeader original;
                ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(m_valid, original)));
                EXPECT_EQ(header.SignedBytes(), original.SignedBytes());
            }
        }
    }
    // Guards against a reader that lets every damaged text through.
    EXPECT_LT(accepted, 3000u);
}
