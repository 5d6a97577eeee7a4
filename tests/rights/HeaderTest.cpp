/*
 * Builds protected-content headers, signs them, reads them back and checks that text, signature,
 * checksum and limits hold. The usual path runs from a builder filled with IDs, a licence URL,
 * attributes and a content key, through signing, to header text that CProtectedHeader parses and
 * then verifies against a public key and a content key. The order matters: the builder gives out
 * text only after a successful signing, and later changes to its parts withdraw it. The tests
 * share a fixture that remakes the same fixed keys for each test, so what differs between runs
 * comes from signing itself. Refusals are compared by status and, in places, by their exact
 * message.
 */
#include "rights/HeaderBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "rights/HeaderFormat.h"
#include "rights/ProtectedHeader.h"
#include "tests/rights/RightsRefusal.h"

using rights_test::CRightsOutcome;
using rights_test::kChecksumMismatch;
using rights_test::kContentKeyInvalid;
using rights_test::kHeaderIncomplete;
using rights_test::kHeaderMalformed;
using rights_test::kHeaderNotSigned;
using rights_test::kHeaderUnsupported;
using rights_test::kPublicKeyInvalid;
using rights_test::kSignatureInvalid;
using rights_test::kSignatureKeyMismatch;
using rights_test::kSigningKeyRange;
using rights_test::Outcome;
using rights_test::Refuses;
using rights_test::TextInvalid;
using rights_test::TextTooLong;

namespace {

const char16_t kCopyright[] = u"Copyright";
const char16_t kKestrune[] = u"Kestrune软件";
// The two raw ampersands are deliberate input: a written header must escape them, and parsing must
// give back this exact string.
const char16_t kUrl[] = u"http://license.example.com/drm/drm.aspx?id=V1&dlgx=502&dlgy=370";

// GoogleTest makes a new fixture object for each test, so the keys are set up afresh and one test
// cannot disturb those of another.
class HeaderFixture : public ::testing::Test {
protected:
    // A failed assertion in here keeps the test body from running, so the tests may take all three
    // keys as usable.
    void SetUp() override {
        std::array<std::uint8_t, kEd25519KeySize> secret{};
        for (std::size_t i = 0; i < secret.size(); ++i) {
            // Gives a fixed pattern, 0xA0, 0xA1, 0xA2 and so on, so the signing keys are the same
            // in each run.
            secret[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        ASSERT_TRUE(SUCCEEDED(CSigningKey::FromEd25519(secret, m_signingKey)));
        std::array<std::uint8_t, kScalarSize> scalar{};
        // The older key takes its scalar from the leading bytes of the same pattern. Both kinds of
        // key are thus fixed, and tests can sign one header with either.
        std::copy_n(secret.begin(), scalar.size(), scalar.begin());
        ASSERT_TRUE(SUCCEEDED(CSigningKey::FromScalar(scalar, m_legacyKey)));
        CKeySeed seed;
        ASSERT_TRUE(SUCCEEDED(
            CKeySeed::Parse(std::string_view("Abcdefghij0123456789KLMNOPQRSTuvwxyz9876"), seed)));
        // Derived for the ID V1, which is also the default ID in Fill, so the default header
        // carries the key that belongs to its content.
        ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(seed, std::u16string_view(u"V1"), m_key)));
    }

    // A builder with the parts a protection job gives, in the job's order.
    void Fill(CHeaderBuilder& builder, std::u16string_view id = u"V1",
              std::u16string_view url = kUrl) {
        // An assertion that fails here returns from Fill only, not from the calling test. The test
        // goes on with a half-filled builder, and its later checks fail as well.
        ASSERT_TRUE(SUCCEEDED(builder.SetContentId(id)));
        ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(id)));
        ASSERT_TRUE(SUCCEEDED(builder.SetLicenceUrl(url)));
        ASSERT_TRUE(SUCCEEDED(builder.SetAttribute(kCopyright, kKestrune)));
        // Hands the key over as Base64 text, so tests that use Fill go through the text overload,
        // while others pass the key object. The temporary string lives until the call ends, which
        // is as long as the view needs it.
        ASSERT_TRUE(
            SUCCEEDED(builder.TakeContentKey(std::u16string_view(WidenAscii(m_key.ToBase64())))));
    }

    // Signs with the Ed25519 key, so it suits only builders left at version 2, the version a new
    // builder starts with. Version 1 refuses this key.
    std::u16string SignedText(CHeaderBuilder& builder) { return SignedText(builder, m_signingKey); }

    std::u16string SignedText(CHeaderBuilder& builder, const CSigningKey& key) {
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns a string. If signing fails, the caller gets the failure recorded
        // and an empty text.
        EXPECT_TRUE(SUCCEEDED(builder.Sign(key)));
        std::u16string text;
        EXPECT_TRUE(SUCCEEDED(builder.GetHeaderText(text)));
        return text;
    }

    // Works out the checksum from the key itself rather than from a header, so that it can serve
    // as the expected value. Its 8 bytes become 12 Base64 characters including padding.
    std::u16string ChecksumText() {
        std::array<std::uint8_t, 8> checksum{};
        EXPECT_TRUE(SUCCEEDED(m_key.Checksum(checksum)));
        return WidenAscii(Base64Encode(checksum));
    }

    CSigningKey m_signingKey;  // Ed25519, the kind of new keys
    CSigningKey m_legacyKey;   // secp160r1, the first version's kind
    CContentKey m_key;
};

}  // namespace

TEST_F(HeaderFixture, WritesTheDocumentedXmlOfEachVersionAndScheme) {
    // The lengths follow from Base64, which writes 4 characters for each 3 bytes begun. An Ed25519
    // signature has 64 bytes, giving 22 groups and 88 characters; 56 characters are 14 groups,
    // room for two 21-byte numbers of secp160r1. Version 1 with Ed25519 is absent because signing
    // refuses that pair.
    const struct {
        unsigned version;
        const CSigningKey* key;
        const char16_t* algorithm;
        std::size_t signatureCharacters;
    } cases[] = {
        {2, &m_signingKey, u"Ed25519", 88},
        {2, &m_legacyKey, u"ECDSA-SHA256-secp160r1", 56},
        {1, &m_legacyKey, u"ECDSA-SHA256-secp160r1", 56},
    };
    for (const auto& c : cases) {
        CHeaderBuilder builder;
        Fill(builder);
        ASSERT_TRUE(SUCCEEDED(builder.SetVersion(c.version)));
        // Must come before the expected text is put together: signing draws the nonce, and
        // builder.Nonce() has to be the one that went into this text.
        const std::u16string text = SignedText(builder, *c.key);
        const std::u16string nonce =
            c.version == 2 ? u"<NONCE>" + WidenAscii(Base64Encode(builder.Nonce())) + u"</NONCE>"
                           : u"";
        // The expected element is spelled out by hand, with the URL's ampersands already escaped,
        // so that a change in element order, spelling or escaping shows up here.
        const std::u16string data =
            u"<DATA><CID>V1</CID><KID>V1</KID>"
            u"<LAURL>http://license.example.com/drm/drm.aspx?id=V1&amp;dlgx=502&amp;dlgy=370"
            u"</LAURL>"
            u"<ATTRIBUTES><ATTRIBUTE name=\"Copyright\">Kestrune软件</ATTRIBUTE></ATTRIBUTES>"
            u"<CHECKSUM>" +
            ChecksumText() + u"</CHECKSUM>" + nonce + u"</DATA>";
        const std::u16string head = u"<PRAVOLYHEADER version=\"" +
                                    std::u16string(1, static_cast<char16_t>(u'0' + c.version)) +
                                    u"\">" + data + u"<SIGNATURE algorithm=\"" + c.algorithm +
                                    u"\" publickey=\"" + WidenAscii(c.key->PublicKey().ToBase64()) +
                                    u"\">";
        ASSERT_EQ(text.substr(0, head.size()), head) << c.version;
        const std::u16string tail = u"</SIGNATURE></PRAVOLYHEADER>";
        // The signature's value is not predicted. Fixing the start, the end and the total length
        // leaves exactly the expected number of characters between them.
        ASSERT_EQ(text.size(), head.size() + c.signatureCharacters + tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

        CProtectedHeader header;
        ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(text, header)));
        EXPECT_EQ(header.Version(), c.version);
        EXPECT_EQ(header.Scheme(), c.key->Scheme());
        EXPECT_EQ(header.HasNonce(), c.version == 2);
        if (c.version == 2) {
            EXPECT_EQ(header.Nonce(), builder.Nonce());
        }
        // The signature covers the whole DATA element, its own tags included, as UTF-16LE and in
        // escaped form. The SIGNATURE element and the version attribute lie outside these bytes.
        EXPECT_EQ(header.SignedBytes(), Utf16LeBytes(data));
        EXPECT_TRUE(SUCCEEDED(header.Verify(c.key->PublicKey())));
        EXPECT_TRUE(SUCCEEDED(header.VerifyKeyChecksum(m_key)));
    }
}

TEST_F(HeaderFixture, EachSigningDrawsANewNonceAndVersion1TakesOnlySecp160r1Keys) {
    CHeaderBuilder builder;
    Fill(builder);
    std::set<std::u16string> texts;
    std::set<CPayloadCipher::CNonce> nonces;
    // The same builder is signed again without any change between rounds, so only signing can make
    // the texts differ.
    for (int i = 0; i < 8; ++i) {
        const std::u16string text = SignedText(builder);
        CProtectedHeader header;
        ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(text, header)));
        EXPECT_EQ(header.Nonce(), builder.Nonce());
        texts.insert(text);
        nonces.insert(header.Nonce());
    }
    // Sets drop duplicates, so a size of 8 after 8 insertions means that no text and no nonce came
    // up twice.
    EXPECT_EQ(texts.size(), 8u);
    EXPECT_EQ(nonces.size(), 8u);

    EXPECT_TRUE(Refuses(builder.SetVersion(3), kHeaderUnsupported));
    ASSERT_TRUE(SUCCEEDED(builder.SetVersion(1)));
    // Changing the version drops the existing signature, since the signed data differs between
    // versions: only version 2 carries a nonce.
    EXPECT_FALSE(builder.IsSigned());
    EXPECT_TRUE(Refuses(builder.Sign(m_signingKey), kHeaderUnsupported));
    // The refused attempt just before leaves the builder usable, and the same parts sign once the
    // key fits the version.
    EXPECT_TRUE(SUCCEEDED(builder.Sign(m_legacyKey)));
}

TEST_F(HeaderFixture, TheSignedBytesEndAtTheEndTagInCodeUnitsNotAtABytePattern) {
    // U+3C00 U+2F00 U+4400 U+4100 U+5400 U+4100 U+3E00 U+4E00: in UTF-16LE
    // their bytes hold "</DATA>" of UTF-16LE at an odd offset.
    const std::u16string id = u"\u3C00\u2F00\u4400\u4100\u5400\u4100\u3E00\u4E00";
    // U+3C00 is stored as the bytes 00 3C and U+2F00 as 00 2F, so from offset 1 the bytes read 3C
    // 00 2F 00 and so on, just like the end tag. The last character, U+4E00, is there to supply
    // the final zero byte of the pattern.
    const std::vector<std::uint8_t> idBytes = Utf16LeBytes(id);
    const std::vector<std::uint8_t> endTag = Utf16LeBytes(u"</DATA>");
    const auto inId = std::search(idBytes.begin(), idBytes.end(), endTag.begin(), endTag.end());
    // These two assertions check the test's own input: without a match at an odd offset, the rest
    // would pass without testing anything.
    ASSERT_NE(inId, idBytes.end());
    ASSERT_EQ((inId - idBytes.begin()) % 2, 1);

    CHeaderBuilder builder;
    Fill(builder, id);
    const std::u16string text = SignedText(builder);
    CProtectedHeader header;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(text, header)));
    const std::size_t begin = text.find(u"<DATA>");
    // The 7 is the length of the end tag in code units, which makes the signed range include the
    // tag. This search compares whole units, so it cannot match across two halves of neighbouring
    // characters.
    const std::size_t end = text.find(u"</DATA>", begin) + 7;
    EXPECT_EQ(header.SignedBytes(), Utf16LeBytes(text.substr(begin, end - begin)));
    EXPECT_TRUE(SUCCEEDED(header.Verify(m_signingKey.PublicKey())));
    // A search over bytes would stop inside the content ID.
    const std::vector<std::uint8_t> all = Utf16LeBytes(text);
    // Offsets in units are doubled to get bytes. The byte search has to hit before 2 * (end - 7),
    // where the real end tag starts, which proves that this header does tell the two ways of
    // searching apart.
    const auto byteMatch =
        std::search(all.begin() + 2 * begin, all.end(), endTag.begin(), endTag.end());
    EXPECT_LT(static_cast<std::size_t>(byteMatch - all.begin()), 2 * (end - 7));
}

TEST_F(HeaderFixture, EveryTextComesBackExactly) {
    // The rows cover markup characters, text that already looks escaped and must not be unescaped
    // twice, line ends and tabs, surrounding blanks, empty values, characters beyond the BMP, and
    // a leading U+FEFF that must not be taken for a byte order mark.
    const struct {
        std::u16string id, url, name, value;
    } cases[] = {
        {u"V1", kUrl, kCopyright, kKestrune},
        {u"a&b<c>d\"e'f", u"http://x/?a=1&b=2&amp;c=&lt;", u"n&<>\"'", u"v&<>\"'"},
        {u"视频编号-001", u"http://例子.测试/许可?id=视频", u"版权", u"Kestrune软件 ©"},
        {u" leading and trailing ", u"", u" ", u""},
        {u"tab\there", u"line\nend\r\nand\rcr", u"a\tb", u"x\r\ny\n\tz"},
        {u"]]>", u"<![CDATA[x]]>", u"<!--c-->", u"<?pi?>"},
        {u"emoji 😀 𝄞", u"http://x/😀", u"😀", u"𝄞"},
        {u"&amp;&#38;&#x26;", u"&lt;", u"&gt;", u"&quot;&apos;"},
        {u"\uFEFFbom", u"\uE000\uFFFD", u"\u00A0", u"\u2028\u2029"},
    };
    for (const auto& c : cases) {
        CHeaderBuilder builder;
        ASSERT_TRUE(SUCCEEDED(builder.SetContentId(c.id)));
        // The key ID gets a suffix so that a mix-up between the two IDs would be noticed.
        ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(c.id + u"/k")));
        ASSERT_TRUE(SUCCEEDED(builder.SetLicenceUrl(c.url)));
        ASSERT_TRUE(SUCCEEDED(builder.SetAttribute(c.name, c.value)));
        ASSERT_TRUE(SUCCEEDED(builder.SetAttribute(u"second", c.value + c.name)));
        ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(m_key)));
        const std::u16string text = SignedText(builder);
        // Nothing but our markup in the text: every < > " ' of a value is escaped.
        const auto count = [&text](char16_t c) { return std::count(text.begin(), text.end(), c); };
        // Eleven elements are written, counting two ATTRIBUTE elements and the NONCE of version 2,
        // each with a start and an end tag: 22 of each bracket. The row with an empty URL must
        // reach 22 too, so an empty element also gets both tags.
        EXPECT_EQ(count(u'<'), 22);
        EXPECT_EQ(count(u'>'), 22);
        // Five quoted markup attributes make 10: the version, two attribute names, the algorithm
        // and the public key.
        EXPECT_EQ(count(u'"'), 10);
        EXPECT_EQ(count(u'\''), 0);
        // These characters must be written as character references. An XML reader turns a bare
        // carriage return into a line feed, and bare tabs and line ends in an attribute value into
        // spaces, so the original text would be lost.
        EXPECT_EQ(count(u'\t') + count(u'\n') + count(u'\r'), 0);

        CProtectedHeader header;
        const CRightsOutcome status = Outcome(CProtectedHeader::Parse(text, header));
        ASSERT_TRUE(SUCCEEDED(status.m_status)) << status.m_detail;
        EXPECT_TRUE(header.ContentId() == c.id);
        EXPECT_TRUE(header.KeyId() == c.id + u"/k");
        EXPECT_TRUE(header.LicenceUrl() == c.url);
        ASSERT_EQ(header.Attributes().size(), 2u);
        EXPECT_TRUE(header.Attributes()[0].name == c.name);
        EXPECT_TRUE(header.Attributes()[0].value == c.value);
        ASSERT_NE(header.FindAttribute(u"second"), nullptr);
        EXPECT_TRUE(*header.FindAttribute(u"second") == c.value + c.name);
        EXPECT_TRUE(SUCCEEDED(header.Verify(m_signingKey.PublicKey())));
    }
}

TEST_F(HeaderFixture, RefusesCharactersAHeaderCannotCarry) {
    // The first text needs its explicit length, or the string would end at the zero character. The
    // others hold control characters, the noncharacters U+FFFE and U+FFFF, and surrogates that are
    // alone, in reverse order or cut off at the end.
    const std::u16string bad[] = {std::u16string(u"a\0b", 3),
                                  u"a\x01",
                                  u"\x1F",
                                  u"\x7F\x08",
                                  u"x\uFFFE",
                                  u"\uFFFF",
                                  u"lone \xD800 high",
                                  u"lone \xDC00 low",
                                  u"\xDC00\xD800",
                                  u"end \xD83D"};
    for (const std::u16string& text : bad) {
        CHeaderBuilder builder;
        ASSERT_TRUE(SUCCEEDED(builder.SetContentId(u"kept")));
        // Each text refused with the status of what it is.
        EXPECT_TRUE(Refuses(builder.SetContentId(text), TextInvalid(RIGHTS_E_CONTENT_ID_INVALID)));
        EXPECT_TRUE(Refuses(builder.SetKeyId(text), TextInvalid(RIGHTS_E_CONTENT_ID_INVALID)));
        EXPECT_TRUE(Refuses(builder.SetLicenceUrl(text), TextInvalid(RIGHTS_E_URL_INVALID)));
        EXPECT_TRUE(
            Refuses(builder.SetAttribute(text, u"v"), TextInvalid(RIGHTS_E_ATTRIBUTE_INVALID)));
        EXPECT_TRUE(
            Refuses(builder.SetAttribute(u"n", text), TextInvalid(RIGHTS_E_ATTRIBUTE_INVALID)));
        // A refused call leaves the builder as it was: the earlier ID stays and no attribute is
        // added.
        EXPECT_TRUE(builder.ContentId() == u"kept");
        EXPECT_TRUE(builder.Attributes().empty());
    }
    CHeaderBuilder builder;
    const CRightsOutcome url = Outcome(builder.SetLicenceUrl(u"http://x/?id=\x01"));
    EXPECT_EQ(url.m_status, RIGHTS_E_URL_INVALID);
    // Positions in the message count from 1: the text before the bad character has 13 characters,
    // so it is reported at 14.
    EXPECT_EQ(url.m_detail,
              "The licence URL contains U+0001 at character 14, which a header cannot carry (XML "
              "admits no control characters other than tab, line feed and carriage return, and "
              "not U+FFFE or U+FFFF).");
    // Empty IDs and attribute names are refused, whereas an empty URL or attribute value is
    // accepted.
    EXPECT_TRUE(Refuses(builder.SetContentId(u""), TextInvalid(RIGHTS_E_CONTENT_ID_INVALID)));
    EXPECT_TRUE(Refuses(builder.SetAttribute(u"", u"v"), TextInvalid(RIGHTS_E_ATTRIBUTE_INVALID)));
}

TEST_F(HeaderFixture, KeepsToItsLimitsAndReadsBackAHeaderAtAllOfThem) {
    using namespace HeaderFormat;
    // Each row pairs a limit with the setter it applies to and the status expected beyond it. The
    // lambdas capture nothing, which is what lets them convert to plain function pointers.
    const struct {
        std::size_t limit;
        HRESULT (*set)(CHeaderBuilder&, const std::u16string&);
        HRESULT refusal;
    } fields[] = {
        {kMaxIdCharacters,
         [](CHeaderBuilder& b, const std::u16string& t) { return b.SetContentId(t); },
         RIGHTS_E_CONTENT_ID_INVALID},
        {kMaxIdCharacters, [](CHeaderBuilder& b, const std::u16string& t) { return b.SetKeyId(t); },
         RIGHTS_E_CONTENT_ID_INVALID},
        {kMaxUrlCharacters,
         [](CHeaderBuilder& b, const std::u16string& t) { return b.SetLicenceUrl(t); },
         RIGHTS_E_URL_INVALID},
        {kMaxAttributeNameCharacters,
         [](CHeaderBuilder& b, const std::u16string& t) { return b.SetAttribute(t, u""); },
         RIGHTS_E_ATTRIBUTE_INVALID},
        {kMaxAttributeValueCharacters,
         [](CHeaderBuilder& b, const std::u16string& t) { return b.SetAttribute(u"n", t); },
         RIGHTS_E_ATTRIBUTE_INVALID},
    };
    for (const auto& field : fields) {
        CHeaderBuilder builder;
        // Characters beyond the BMP count once although they take two units.
        std::u16string text;
        for (std::size_t i = 0; i < field.limit; ++i) {
            text += u"😀";
        }
        EXPECT_TRUE(SUCCEEDED(field.set(builder, text))) << field.limit;
        // One more character goes over the limit. For attribute values the name is the same in
        // both calls, so the refusal comes from the length and not from the number of attributes.
        EXPECT_TRUE(Refuses(field.set(builder, text + u"x"), TextTooLong(field.refusal)))
            << field.limit;
    }

    // The worst case for size: every field full of characters that escape to
    // six units.
    CHeaderBuilder builder;
    const std::u16string quotes(kMaxIdCharacters, u'"');
    ASSERT_TRUE(SUCCEEDED(builder.SetContentId(quotes)));
    ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(quotes)));
    ASSERT_TRUE(SUCCEEDED(builder.SetLicenceUrl(std::u16string(kMaxUrlCharacters, u'\''))));
    for (std::size_t i = 0; i < kMaxAttributes; ++i) {
        // Fills the name to exactly its limit: two places are kept for a letter and a closing
        // quote. The letter differs with each round, because a repeated name would replace an
        // attribute instead of adding one.
        std::u16string name(kMaxAttributeNameCharacters - 2, u'&');
        name += static_cast<char16_t>(u'A' + i);
        name += u'"';
        ASSERT_TRUE(SUCCEEDED(
            builder.SetAttribute(name, std::u16string(kMaxAttributeValueCharacters, u'<'))));
    }
    EXPECT_TRUE(Refuses(builder.SetAttribute(u"one too many", u""),
                        TextTooLong(RIGHTS_E_ATTRIBUTE_INVALID)));
    // Replacing still works when the list is full, since it does not raise the count.
    EXPECT_TRUE(SUCCEEDED(builder.SetAttribute(builder.Attributes()[3].first, u"replaced")));
    ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(m_key)));
    const std::u16string text = SignedText(builder);
    EXPECT_LE(text.size(), kMaxHeaderUnits);
    CProtectedHeader header;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(text, header)));
    ASSERT_EQ(header.Attributes().size(), kMaxAttributes);
    EXPECT_TRUE(header.Attributes()[3].value == u"replaced");
    EXPECT_TRUE(SUCCEEDED(header.Verify(m_signingKey.PublicKey())));
}

TEST_F(HeaderFixture, SettingAnAttributeAgainReplacesItInPlace) {
    CHeaderBuilder builder;
    Fill(builder);
    ASSERT_TRUE(SUCCEEDED(builder.SetAttribute(u"Author", u"A")));
    ASSERT_TRUE(SUCCEEDED(builder.SetAttribute(kCopyright, u"new")));
    // Names are compared with case, so this adds a third attribute and leaves the first one alone.
    ASSERT_TRUE(SUCCEEDED(builder.SetAttribute(u"copyright", u"other case")));
    std::u16string value;
    ASSERT_TRUE(builder.GetAttribute(kCopyright, value));
    EXPECT_TRUE(value == u"new");
    EXPECT_FALSE(builder.GetAttribute(u"missing", value));
    CProtectedHeader header;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(SignedText(builder), header)));
    ASSERT_EQ(header.Attributes().size(), 3u);
    // The replaced attribute keeps its place ahead of Author, so the order in the header is that
    // of first setting.
    EXPECT_TRUE(header.Attributes()[0].name == kCopyright);
    EXPECT_TRUE(header.Attributes()[0].value == u"new");
    EXPECT_TRUE(header.Attributes()[1].name == u"Author");
    EXPECT_TRUE(header.Attributes()[2].name == u"copyright");
}

TEST_F(HeaderFixture, GivesTextOnlyWhenSignedAndUpToDate) {
    CHeaderBuilder builder;
    // Starts with content to show that a refused call empties the output string, so a caller
    // cannot go on with an old text.
    std::u16string text = u"stale";
    EXPECT_TRUE(Refuses(builder.GetHeaderText(text), kHeaderNotSigned));
    EXPECT_TRUE(text.empty());

    // Each missing part in turn.
    const char* const missing[] = {"content ID", "key ID", "content key"};
    // The value of skip is also the index into missing, so the order of the three conditions must
    // match the order of that array.
    for (int skip = 0; skip < 3; ++skip) {
        CHeaderBuilder partial;
        if (skip != 0) {
            ASSERT_TRUE(SUCCEEDED(partial.SetContentId(u"V1")));
        }
        if (skip != 1) {
            ASSERT_TRUE(SUCCEEDED(partial.SetKeyId(u"V1")));
        }
        if (skip != 2) {
            ASSERT_TRUE(SUCCEEDED(partial.TakeContentKey(m_key)));
        }
        const CRightsOutcome status = Outcome(partial.Sign(m_signingKey));
        EXPECT_TRUE(Refuses(status, kHeaderIncomplete));
        EXPECT_EQ(status.m_detail,
                  std::string("The header cannot be signed yet: it has no ") + missing[skip] + ".");
        EXPECT_TRUE(Refuses(partial.GetHeaderText(text), kHeaderNotSigned));
    }

    Fill(builder);
    // A refused key text leaves the content key from Fill in place; the signing further down would
    // otherwise fail for want of one.
    EXPECT_TRUE(
        Refuses(builder.TakeContentKey(std::u16string_view(u"not a key")), kContentKeyInvalid));
    EXPECT_TRUE(Refuses(builder.Sign(std::u16string_view(u"AAAAAAAAAAAAAAAAAAAAAAAAAAA=")),
                        kSigningKeyRange));
    EXPECT_TRUE(Refuses(builder.GetHeaderText(text), kHeaderNotSigned));
    ASSERT_TRUE(SUCCEEDED(builder.Sign(std::u16string_view(WidenAscii(m_signingKey.ToBase64())))));
    ASSERT_TRUE(SUCCEEDED(builder.GetHeaderText(text)));
    EXPECT_TRUE(builder.IsSigned());
    ASSERT_TRUE(SUCCEEDED(builder.SetLicenceUrl(u"http://changed/")));
    // Setting a part after signing makes the signature out of date, and the text is withheld until
    // the builder is signed again.
    EXPECT_TRUE(Refuses(builder.GetHeaderText(text), kHeaderNotSigned));
}

TEST_F(HeaderFixture, AnyChangedByteOfTheSignedDataIsCaught) {
    CHeaderBuilder builder;
    Fill(builder, u"视频&V1");
    const std::vector<std::uint8_t> data = EncodeHeaderObjectData(SignedText(builder));
    ASSERT_EQ(data[0], 0xFF);
    ASSERT_EQ(data[1], 0xFE);
    CProtectedHeader original;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::ParseObjectData(data, original)));
    ASSERT_TRUE(SUCCEEDED(original.Verify(m_signingKey.PublicKey())));

    std::size_t caughtBySignature = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Flips the lowest and the highest bit of each byte in turn. In the low byte of a V, 0x01
        // gives W; in the high byte of the digit 1, 0x80 turns U+0031 into U+8031. Both are
        // ordinary characters that XML admits.
        for (std::uint8_t flip : {0x01, 0x80}) {
            std::vector<std::uint8_t> changed = data;
            changed[i] ^= flip;
            CProtectedHeader header;
            // A change that breaks parsing already counts as caught. The byte order mark and the
            // SIGNATURE element are changed as well, not just the signed data.
            if (FAILED(CProtectedHeader::ParseObjectData(changed, header))) {
                continue;
            }
            const CRightsOutcome status = Outcome(header.Verify(m_signingKey.PublicKey()));
            EXPECT_TRUE(FAILED(status.m_status)) << "byte " << i << " ^ " << int(flip);
            caughtBySignature += Refuses(status, kSignatureInvalid) ? 1 : 0;
        }
    }
    // Most changes to the texts leave well-formed XML; the signature alone
    // must catch those.
    EXPECT_GT(caughtBySignature, original.SignedBytes().size() / 2);
}

TEST_F(HeaderFixture, OnlyTheTrustedKeyVerifies) {
    CHeaderBuilder builder;
    Fill(builder);
    const std::u16string text = SignedText(builder);
    CProtectedHeader header;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(text, header)));
    EXPECT_EQ(header.NamedPublicKey(), m_signingKey.PublicKey());

    CSigningKey other;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::Generate(other)));
    // Verify takes the key to check against from its caller, and a header that names another key
    // is refused as a mismatch, a different status from a bad signature.
    EXPECT_TRUE(Refuses(header.Verify(other.PublicKey()), kSignatureKeyMismatch));
    EXPECT_TRUE(Refuses(header.Verify(CPublicKey()), kPublicKeyInvalid));
    // A key of the other kind never verifies, and the message says why.
    const CRightsOutcome otherKind = Outcome(header.Verify(m_legacyKey.PublicKey()));
    EXPECT_TRUE(Refuses(otherKind, kSignatureKeyMismatch));
    EXPECT_EQ(otherKind.m_detail,
              "The header is signed with Ed25519, but the key it is checked with is a secp160r1 "
              "key of the first version, so it was not signed with this publisher's key.");

    // The named key swapped for the other one, signature left: it no longer
    // verifies under the key it names.
    std::u16string swapped = text;
    const std::u16string mine = WidenAscii(m_signingKey.PublicKey().ToBase64());
    // The public key stands outside the signed bytes, so swapping it leaves DATA and the signature
    // as they were and the header still parses.
    swapped.replace(swapped.find(mine), mine.size(), WidenAscii(other.PublicKey().ToBase64()));
    CProtectedHeader forged;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(swapped, forged)));
    EXPECT_TRUE(Refuses(forged.Verify(other.PublicKey()), kSignatureInvalid));
    // The signature itself was made by this key over unchanged data, but the header now names the
    // other one, so the mismatch is reported.
    EXPECT_TRUE(Refuses(forged.Verify(m_signingKey.PublicKey()), kSignatureKeyMismatch));

    // Re-signed by the other key: valid, but not the publisher's.
    ASSERT_TRUE(SUCCEEDED(builder.Sign(other)));
    std::u16string resigned;
    ASSERT_TRUE(SUCCEEDED(builder.GetHeaderText(resigned)));
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(resigned, forged)));
    EXPECT_TRUE(SUCCEEDED(forged.Verify(other.PublicKey())));
    EXPECT_TRUE(Refuses(forged.Verify(m_signingKey.PublicKey()), kSignatureKeyMismatch));
}

TEST_F(HeaderFixture, TheChecksumConfirmsOnlyTheRightKey) {
    CHeaderBuilder builder;
    Fill(builder);
    CProtectedHeader header;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::Parse(SignedText(builder), header)));
    EXPECT_TRUE(SUCCEEDED(header.VerifyKeyChecksum(m_key)));
    std::array<std::uint8_t, 16> bytes = m_key.Bytes();
    // Changes a single bit of the 16-byte key, which is enough for the checksum to differ.
    bytes[0] ^= 0x40;
    EXPECT_TRUE(
        Refuses(header.VerifyKeyChecksum(CContentKey::FromBytes(bytes)), kChecksumMismatch));
    EXPECT_TRUE(FAILED(header.VerifyKeyChecksum(CContentKey())));
}

TEST_F(HeaderFixture, ObjectDataReadsWithOrWithoutItsByteOrderMark) {
    CHeaderBuilder builder;
    Fill(builder);
    const std::u16string text = SignedText(builder);
    const std::vector<std::uint8_t> withMark = EncodeHeaderObjectData(text);
    // Two bytes for the mark, then two for each code unit.
    EXPECT_EQ(withMark.size(), 2 + 2 * text.size());
    const std::vector<std::uint8_t> without(withMark.begin() + 2, withMark.end());
    CProtectedHeader a, b;
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::ParseObjectData(withMark, a)));
    ASSERT_TRUE(SUCCEEDED(CProtectedHeader::ParseObjectData(without, b)));
    EXPECT_EQ(a.SignedBytes(), b.SignedBytes());
    // Cuts off the last byte, leaving half a code unit, which is refused as malformed rather than
    // dropped.
    const std::vector<std::uint8_t> odd(without.begin(), without.end() - 1);
    EXPECT_TRUE(Refuses(CProtectedHeader::ParseObjectData(odd, a), kHeaderMalformed));
}

// The example headers of docs/protected-format.md read, are signed by the
// example keys it names and carry the checksum of its example content key.
TEST_F(HeaderFixture, TheDocumentsExampleHeadersReadAndVerify) {
    std::ifstream doc(PRAVOLY_FORMAT_DOC);
    ASSERT_TRUE(doc.good()) << PRAVOLY_FORMAT_DOC;
    std::array<std::uint8_t, kEd25519KeySize> secret{};
    for (std::size_t i = 0; i < secret.size(); ++i) {
        // Gives the bytes 1, 2, 3 and so on. The secp160r1 key uses the first kScalarSize of them,
        // so both example keys come from one sequence.
        secret[i] = static_cast<std::uint8_t>(i + 1);
    }
    CSigningKey ed25519;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::FromEd25519(secret, ed25519)));
    CSigningKey secp160r1;
    ASSERT_TRUE(SUCCEEDED(CSigningKey::FromScalar(
        std::span<const std::uint8_t, kScalarSize>(secret.data(), kScalarSize), secp160r1)));
    CKeySeed seed;
    ASSERT_TRUE(SUCCEEDED(
        CKeySeed::Parse(std::string_view("Abcdefghij0123456789KLMNOPQRSTuvwxyz9876"), seed)));
    CContentKey key;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(seed, std::u16string_view(u"V12345"), key)));

    std::set<unsigned> versions;
    for (std::string line; std::getline(doc, line);) {
        // Whole headers on one line; the outline of the structure spans many.
        if (line.rfind("    <PRAVOLYHEADER version=", 0) != 0 ||
            line.find("</PRAVOLYHEADER>") == std::string::npos) {
            continue;
        }
        std::u16string text;
        DWORD error = 0;
        // Drops the four blanks of indentation, which are not part of the header, and converts
        // from UTF-8 because Parse takes UTF-16 text.
        ASSERT_TRUE(MultiByteToUtf16(CP_UTF8, line.substr(4), text, error));
        CProtectedHeader header;
        const CRightsOutcome status = Outcome(CProtectedHeader::Parse(text, header));
        ASSERT_TRUE(SUCCEEDED(status.m_status)) << status.m_detail << "\n" << line;
        const CSigningKey& signer = header.Version() == 2 ? ed25519 : secp160r1;
        EXPECT_TRUE(SUCCEEDED(header.Verify(signer.PublicKey()))) << line;
        EXPECT_TRUE(SUCCEEDED(header.VerifyKeyChecksum(key))) << line;
        versions.insert(header.Version());
    }
    // Also catches a document in which no line matched: the loop would then check nothing, and the
    // set would be empty.
    EXPECT_EQ(versions, (std::set<unsigned>{1, 2}));
}
