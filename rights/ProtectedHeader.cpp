#include "ProtectedHeader.h"

#include <openssl/crypto.h>

#include "Base64.h"
#include "CodePage.h"
#include "HeaderFormat.h"
#include "XmlReader.h"

using namespace HeaderFormat;

// Walks the header's fixed structure over the reader's tokens. The depth is
// that of the structure (four elements), so hostile nesting is refused at
// the first element out of place.
class CHeaderParser {
public:
    CHeaderParser(std::u16string_view text, CProtectedHeader& out)
        : m_text(text), m_reader(text), m_out(out) {}

    CRightsStatus Run();

private:
    CRightsStatus Structure(const std::string& what) {
        return {RightsError::HeaderStructure, "The header's structure is not ours: " + what + "."};
    }
    static std::string Tag(std::u16string_view name) {
        std::string narrow;
        DWORD error = 0;
        (void)Utf16ToMultiByte(CP_UTF8, name, narrow, error);
        return "<" + narrow + ">";
    }

    CRightsStatus NextElementToken(std::u16string_view parent, CXmlToken& token);
    CRightsStatus ExpectStart(std::u16string_view parent, std::u16string_view name,
                              CXmlToken& token);
    CRightsStatus ExpectEnd(std::u16string_view name, CXmlToken& token);
    CRightsStatus ReadTextElement(std::u16string_view parent, std::u16string_view name,
                                  std::u16string& value);
    CRightsStatus ReadContent(std::u16string_view name, std::u16string& value);
    CRightsStatus CheckValue(std::u16string_view value, const std::string& what,
                             std::size_t maxCharacters, bool allowEmpty);
    CRightsStatus ReadAttributes();
    CRightsStatus ReadSignature();

    std::u16string_view m_text;
    CXmlReader m_reader;
    CProtectedHeader& m_out;
};

CRightsStatus CHeaderParser::NextElementToken(std::u16string_view parent, CXmlToken& token) {
    for (;;) {
        CRightsStatus status = m_reader.Next(token);
        if (status.Failed()) {
            return status;
        }
        if (token.kind != XmlTokenKind::Text) {
            return CRightsStatus::Ok();
        }
        if (!token.onlyRawSpace) {
            return Structure(parent.empty() ? "text outside the root element"
                                            : "text directly inside " + Tag(parent));
        }
    }
}

CRightsStatus CHeaderParser::ExpectStart(std::u16string_view parent, std::u16string_view name,
                                         CXmlToken& token) {
    CRightsStatus status = NextElementToken(parent, token);
    if (status.Failed()) {
        return status;
    }
    switch (token.kind) {
        case XmlTokenKind::StartTag:
            if (token.name != name) {
                return Structure(Tag(token.name) + " found where " + Tag(name) + " belongs");
            }
            return CRightsStatus::Ok();
        case XmlTokenKind::EndTag:
            return Structure(Tag(parent) + " ends before " + Tag(name));
        default:
            return Structure("the text ends before " + Tag(name));
    }
}

CRightsStatus CHeaderParser::ExpectEnd(std::u16string_view name, CXmlToken& token) {
    CRightsStatus status = NextElementToken(name, token);
    if (status.Failed()) {
        return status;
    }
    if (token.kind == XmlTokenKind::EndTag && token.name == name) {
        return CRightsStatus::Ok();
    }
    if (token.kind == XmlTokenKind::StartTag) {
        return Structure(Tag(token.name) + " found where " + Tag(name) + " should end");
    }
    if (token.kind == XmlTokenKind::EndTag) {
        // A mismatched end tag is a fault of the XML itself.
        return {RightsError::HeaderMalformed,
                "The header is not well-formed XML at position " + std::to_string(token.begin) +
                    ": " + Tag(name) + " is closed by the end tag of " + Tag(token.name) + "."};
    }
    return {RightsError::HeaderMalformed,
            "The header is not well-formed XML: the text ends before " + Tag(name) + " is closed."};
}

CRightsStatus CHeaderParser::ReadContent(std::u16string_view name, std::u16string& value) {
    value.clear();
    CXmlToken token;
    CRightsStatus status = m_reader.Next(token);
    if (status.Failed()) {
        return status;
    }
    if (token.kind == XmlTokenKind::Text) {
        value = std::move(token.text);
        status = m_reader.Next(token);
        if (status.Failed()) {
            return status;
        }
    }
    if (token.kind == XmlTokenKind::EndTag && token.name == name) {
        return CRightsStatus::Ok();
    }
    if (token.kind == XmlTokenKind::StartTag) {
        return Structure(Tag(token.name) + " inside " + Tag(name) + ", which holds only text");
    }
    if (token.kind == XmlTokenKind::EndTag) {
        return {RightsError::HeaderMalformed,
                "The header is not well-formed XML at position " + std::to_string(token.begin) +
                    ": " + Tag(name) + " is closed by the end tag of " + Tag(token.name) + "."};
    }
    return {RightsError::HeaderMalformed,
            "The header is not well-formed XML: the text ends before " + Tag(name) + " is closed."};
}

CRightsStatus CHeaderParser::ReadTextElement(std::u16string_view parent, std::u16string_view name,
                                             std::u16string& value) {
    CXmlToken token;
    CRightsStatus status = ExpectStart(parent, name, token);
    if (status.Failed()) {
        return status;
    }
    if (!token.attributes.empty()) {
        return Structure(Tag(name) + " carries an attribute it does not have");
    }
    return ReadContent(name, value);
}

CRightsStatus CHeaderParser::CheckValue(std::u16string_view value, const std::string& what,
                                        std::size_t maxCharacters, bool allowEmpty) {
    if (value.empty() && !allowEmpty) {
        return Structure("the " + what + " is empty");
    }
    const std::size_t characters = CountCharacters(value);
    if (characters > maxCharacters) {
        return Structure("the " + what + " has " + std::to_string(characters) +
                         " characters, more than the " + std::to_string(maxCharacters) +
                         " a header takes");
    }
    return CRightsStatus::Ok();
}

CRightsStatus CHeaderParser::ReadAttributes() {
    CXmlToken token;
    CRightsStatus status = ExpectStart(kData, kAttributes, token);
    if (status.Failed()) {
        return status;
    }
    if (!token.attributes.empty()) {
        return Structure(Tag(kAttributes) + " carries an attribute it does not have");
    }
    for (;;) {
        status = NextElementToken(kAttributes, token);
        if (status.Failed()) {
            return status;
        }
        if (token.kind == XmlTokenKind::EndTag && token.name == kAttributes) {
            return CRightsStatus::Ok();
        }
        if (token.kind != XmlTokenKind::StartTag || token.name != kAttribute) {
            if (token.kind == XmlTokenKind::StartTag) {
                return Structure(Tag(token.name) + " found inside " + Tag(kAttributes));
            }
            return {RightsError::HeaderMalformed,
                    "The header is not well-formed XML: " + Tag(kAttributes) + " is not closed."};
        }
        if (token.attributes.size() != 1 || token.attributes[0].name != kAttributeName) {
            return Structure(Tag(kAttribute) + " must carry exactly one attribute, \"name\"");
        }
        if (m_out.m_attributes.size() >= kMaxAttributes) {
            return Structure("more than " + std::to_string(kMaxAttributes) + " attributes");
        }
        CHeaderAttribute attribute;
        attribute.name = std::move(token.attributes[0].value);
        status = CheckValue(attribute.name, "attribute name", kMaxAttributeNameCharacters, false);
        if (status.Failed()) {
            return status;
        }
        for (const CHeaderAttribute& other : m_out.m_attributes) {
            if (other.name == attribute.name) {
                return Structure("an attribute name appears twice");
            }
        }
        status = ReadContent(kAttribute, attribute.value);
        if (status.Failed()) {
            return status;
        }
        status = CheckValue(attribute.value, "attribute value", kMaxAttributeValueCharacters, true);
        if (status.Failed()) {
            return status;
        }
        m_out.m_attributes.push_back(std::move(attribute));
    }
}

CRightsStatus CHeaderParser::ReadSignature() {
    CXmlToken token;
    CRightsStatus status = ExpectStart(kRoot, kSignature, token);
    if (status.Failed()) {
        return status;
    }
    const std::u16string* algorithm = nullptr;
    const std::u16string* publicKey = nullptr;
    for (const CXmlAttribute& attribute : token.attributes) {
        if (attribute.name == kAlgorithmAttribute) {
            algorithm = &attribute.value;
        } else if (attribute.name == kPublicKeyAttribute) {
            publicKey = &attribute.value;
        } else {
            return Structure(Tag(kSignature) + " carries an attribute it does not have");
        }
    }
    if (!algorithm || !publicKey) {
        return Structure(Tag(kSignature) + " lacks its \"algorithm\" or \"publickey\" attribute");
    }
    ESignatureScheme scheme = ESignatureScheme::Secp160r1;
    if (!SignatureSchemeFromName(*algorithm, scheme)) {
        return {RightsError::HeaderUnsupported,
                "The header is signed with an algorithm this program does not know; it knows "
                "Ed25519 and ECDSA-SHA256-secp160r1."};
    }
    if (m_out.m_version == 1 && scheme != ESignatureScheme::Secp160r1) {
        return Structure("a header of version 1 is signed with ECDSA-SHA256-secp160r1, not " +
                         std::string(SignatureSchemeText(scheme)));
    }
    status = CPublicKey::Parse(std::u16string_view(*publicKey), m_out.m_publicKey);
    if (status.Failed()) {
        return Structure("the signature's public key is not valid");
    }
    if (m_out.m_publicKey.Scheme() != scheme) {
        return Structure("the signature's public key is not a key of its algorithm, " +
                         std::string(SignatureSchemeText(scheme)));
    }
    std::u16string value;
    status = ReadContent(kSignature, value);
    if (status.Failed()) {
        return status;
    }
    const std::size_t size =
        scheme == ESignatureScheme::Ed25519 ? kEd25519SignatureSize : kSignatureSize;
    std::vector<std::uint8_t> bytes;
    if (!Base64Decode(std::u16string_view(value), bytes).Ok() || bytes.size() != size) {
        return Structure("the signature is not base64 of " + std::to_string(size) + " bytes");
    }
    if (m_out.m_version >= 2 && scheme == ESignatureScheme::Secp160r1 &&
        IsHighS(std::span<const std::uint8_t>(bytes).subspan(kSignatureValueSize))) {
        return {RightsError::SignatureInvalid,
                "The header's signature has its s value in the upper half (above n/2): that is "
                "the second form of a signature, which headers of version 2 do not take."};
    }
    m_out.m_signature = std::move(bytes);
    return CRightsStatus::Ok();
}

CRightsStatus CHeaderParser::Run() {
    CXmlToken token;
    CRightsStatus status = ExpectStart({}, kRoot, token);
    if (status.Failed()) {
        return status;
    }
    const std::u16string* version = nullptr;
    for (const CXmlAttribute& attribute : token.attributes) {
        if (attribute.name != kVersionAttribute) {
            return Structure(Tag(kRoot) + " carries an attribute it does not have");
        }
        version = &attribute.value;
    }
    if (!version) {
        return Structure(Tag(kRoot) + " lacks its \"version\" attribute");
    }
    if (*version == kVersion1) {
        m_out.m_version = 1;
    } else if (*version == kVersion2) {
        m_out.m_version = 2;
    } else {
        return {RightsError::HeaderUnsupported,
                "The header is of a version this program does not read; it reads versions 1 "
                "and 2."};
    }

    status = ExpectStart(kRoot, kData, token);
    if (status.Failed()) {
        return status;
    }
    if (!token.attributes.empty()) {
        return Structure(Tag(kData) + " carries an attribute it does not have");
    }
    // The signed bytes run from the first "<DATA>" to the first "</DATA>"
    // after it, in code units; so both tags must be written exactly so.
    if (m_text.substr(token.begin, token.end - token.begin) != u"<DATA>") {
        return Structure(
            "the start tag of <DATA> holds white space; it must read exactly "
            "\"<DATA>\", where the signed bytes begin");
    }
    const std::size_t dataBegin = token.begin;
    status = ReadTextElement(kData, kContentId, m_out.m_contentId);
    if (status.Succeeded()) {
        status = CheckValue(m_out.m_contentId, "content ID", kMaxIdCharacters, false);
    }
    if (status.Succeeded()) {
        status = ReadTextElement(kData, kKeyId, m_out.m_keyId);
    }
    if (status.Succeeded()) {
        status = CheckValue(m_out.m_keyId, "key ID", kMaxIdCharacters, false);
    }
    if (status.Succeeded()) {
        status = ReadTextElement(kData, kLicenseUrl, m_out.m_licenseUrl);
    }
    if (status.Succeeded()) {
        status = CheckValue(m_out.m_licenseUrl, "licence URL", kMaxUrlCharacters, true);
    }
    if (status.Succeeded()) {
        status = ReadAttributes();
    }
    std::u16string checksum;
    if (status.Succeeded()) {
        status = ReadTextElement(kData, kChecksum, checksum);
    }
    if (status.Failed()) {
        return status;
    }
    std::vector<std::uint8_t> bytes;
    if (!Base64Decode(std::u16string_view(checksum), bytes).Ok() ||
        bytes.size() != CContentKey::kChecksumSize) {
        return Structure("the key checksum is not base64 of 8 bytes");
    }
    std::copy(bytes.begin(), bytes.end(), m_out.m_checksum.begin());
    if (m_out.m_version >= 2) {
        std::u16string nonce;
        status = ReadTextElement(kData, kNonce, nonce);
        if (status.Failed()) {
            return status;
        }
        if (!Base64Decode(std::u16string_view(nonce), bytes).Ok() ||
            bytes.size() != CPayloadCipher::kNonceSize) {
            return Structure("the nonce is not base64 of 8 bytes");
        }
        std::copy(bytes.begin(), bytes.end(), m_out.m_nonce.begin());
    }
    status = ExpectEnd(kData, token);
    if (status.Failed()) {
        if (m_out.m_version == 1 && token.kind == XmlTokenKind::StartTag && token.name == kNonce) {
            return Structure("a header of version 1 holds a <NONCE>, which only version 2 has");
        }
        return status;
    }
    if (m_text.substr(token.begin, token.end - token.begin) != u"</DATA>") {
        return Structure(
            "the end tag of <DATA> holds white space; it must read exactly "
            "\"</DATA>\", where the signed bytes end");
    }
    m_out.m_signedBytes = Utf16LeBytes(m_text.substr(dataBegin, token.end - dataBegin));

    status = ReadSignature();
    if (status.Failed()) {
        return status;
    }
    status = ExpectEnd(kRoot, token);
    if (status.Failed()) {
        return status;
    }
    status = NextElementToken({}, token);
    if (status.Failed()) {
        return status;
    }
    if (token.kind != XmlTokenKind::End) {
        return Structure("something follows the root element");
    }
    return CRightsStatus::Ok();
}

CRightsStatus CProtectedHeader::Parse(std::u16string_view text, CProtectedHeader& out) {
    out = CProtectedHeader();
    if (!text.empty() && text[0] == u'\uFEFF') {
        text.remove_prefix(1);
    }
    if (text.size() > kMaxHeaderUnits) {
        return {RightsError::HeaderMalformed,
                "The header is longer than " + std::to_string(kMaxHeaderUnits) +
                    " UTF-16 code units, more than any header can be; it was not read."};
    }
    if (text.empty()) {
        return {RightsError::HeaderMalformed, "The header text is empty."};
    }
    CProtectedHeader header;
    CHeaderParser parser(text, header);
    CRightsStatus status = parser.Run();
    if (status.Failed()) {
        return status;
    }
    out = std::move(header);
    return CRightsStatus::Ok();
}

CRightsStatus CProtectedHeader::ParseObjectData(std::span<const std::uint8_t> data,
                                                CProtectedHeader& out) {
    out = CProtectedHeader();
    if (data.size() % 2 != 0) {
        return {RightsError::HeaderMalformed, "The header data has an odd number of bytes (" +
                                                  std::to_string(data.size()) +
                                                  "), so it is not UTF-16."};
    }
    if (data.size() / 2 > kMaxHeaderUnits + 1) {
        return {RightsError::HeaderMalformed,
                "The header is longer than " + std::to_string(kMaxHeaderUnits) +
                    " UTF-16 code units, more than any header can be; it was not read."};
    }
    std::u16string text(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return Parse(text, out);
}

const std::u16string* CProtectedHeader::FindAttribute(std::u16string_view name) const {
    for (const CHeaderAttribute& attribute : m_attributes) {
        if (attribute.name == name) {
            return &attribute.value;
        }
    }
    return nullptr;
}

CRightsStatus CProtectedHeader::Verify(const CPublicKey& trusted) const {
    if (!trusted.IsSet()) {
        return {RightsError::PublicKeyInvalid, "No public key has been given to check with."};
    }
    if (m_signedBytes.empty()) {
        return {RightsError::SignatureInvalid, "There is no header to check."};
    }
    if (trusted.Scheme() != m_publicKey.Scheme()) {
        return {RightsError::SignatureKeyMismatch,
                std::string("The header is signed with ") + SignatureSchemeText(Scheme()) +
                    ", but the key it is checked with is " + SignatureKeyKind(trusted.Scheme()) +
                    ", so it was not signed with this publisher's key."};
    }
    if (!(trusted == m_publicKey)) {
        return {RightsError::SignatureKeyMismatch,
                "The header names another signing key than the one it is checked with, so it "
                "was not signed by this publisher."};
    }
    return trusted.Verify(m_signedBytes, m_signature, m_version >= 2);
}

CRightsStatus CProtectedHeader::VerifyKeyChecksum(const CContentKey& key) const {
    std::array<std::uint8_t, CContentKey::kChecksumSize> checksum{};
    CRightsStatus status = key.Checksum(checksum);
    if (status.Failed()) {
        return status;
    }
    if (CRYPTO_memcmp(checksum.data(), m_checksum.data(), checksum.size()) != 0) {
        return {RightsError::ChecksumMismatch,
                "The content key does not match the header's key checksum: it was derived from "
                "another key seed or another key ID."};
    }
    return CRightsStatus::Ok();
}

std::vector<std::uint8_t> EncodeHeaderObjectData(std::u16string_view headerText) {
    std::vector<std::uint8_t> data{0xFF, 0xFE};
    const std::vector<std::uint8_t> text = Utf16LeBytes(headerText);
    data.insert(data.end(), text.begin(), text.end());
    return data;
}
