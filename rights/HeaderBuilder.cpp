#include "HeaderBuilder.h"

#include "Base64.h"
#include "CodePage.h"
#include "HeaderFormat.h"
#include "XmlText.h"

using namespace HeaderFormat;

namespace {

void AppendStart(std::u16string& out, std::u16string_view name) {
    out += u'<';
    out += name;
    out += u'>';
}

void AppendEnd(std::u16string& out, std::u16string_view name) {
    out += u"</";
    out += name;
    out += u'>';
}

void AppendElement(std::u16string& out, std::u16string_view name, std::u16string_view text) {
    AppendStart(out, name);
    AppendXmlEscaped(out, text);
    AppendEnd(out, name);
}

void AppendAttribute(std::u16string& out, std::u16string_view name, std::u16string_view value) {
    out += u' ';
    out += name;
    out += u"=\"";
    AppendXmlEscaped(out, value);
    out += u'"';
}

CRightsStatus Incomplete(const char* what) {
    return {RightsError::HeaderIncomplete,
            std::string("The header cannot be signed yet: it has no ") + what + "."};
}

}  // namespace

CRightsStatus CHeaderBuilder::SetContentId(std::u16string_view contentId) {
    CRightsStatus status = CheckHeaderText(contentId, "content ID", kMaxIdCharacters, false);
    if (status.Succeeded()) {
        m_contentId = contentId;
        m_text.clear();
    }
    return status;
}

CRightsStatus CHeaderBuilder::SetKeyId(std::u16string_view keyId) {
    CRightsStatus status = CheckHeaderText(keyId, "key ID", kMaxIdCharacters, false);
    if (status.Succeeded()) {
        m_keyId = keyId;
        m_text.clear();
    }
    return status;
}

CRightsStatus CHeaderBuilder::SetLicenseUrl(std::u16string_view url) {
    CRightsStatus status = CheckHeaderText(url, "licence URL", kMaxUrlCharacters, true);
    if (status.Succeeded()) {
        m_licenseUrl = url;
        m_text.clear();
    }
    return status;
}

CRightsStatus CHeaderBuilder::SetAttribute(std::u16string_view name, std::u16string_view value) {
    CRightsStatus status =
        CheckHeaderText(name, "attribute name", kMaxAttributeNameCharacters, false);
    if (status.Failed()) {
        return status;
    }
    status = CheckHeaderText(value, "attribute value", kMaxAttributeValueCharacters, true);
    if (status.Failed()) {
        return status;
    }
    for (auto& attribute : m_attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            m_text.clear();
            return CRightsStatus::Ok();
        }
    }
    if (m_attributes.size() >= kMaxAttributes) {
        return {RightsError::TextTooLong,
                "A header carries at most " + std::to_string(kMaxAttributes) + " attributes."};
    }
    m_attributes.emplace_back(name, value);
    m_text.clear();
    return CRightsStatus::Ok();
}

CRightsStatus CHeaderBuilder::TakeContentKey(std::u16string_view base64) {
    CContentKey key;
    CRightsStatus status = CContentKey::FromBase64(base64, key);
    if (status.Succeeded()) {
        m_contentKey = key;
        m_text.clear();
    }
    return status;
}

CRightsStatus CHeaderBuilder::TakeContentKey(const CContentKey& key) {
    if (!key.IsSet()) {
        return {RightsError::ContentKeyInvalid, "No content key has been given."};
    }
    m_contentKey = key;
    m_text.clear();
    return CRightsStatus::Ok();
}

CRightsStatus CHeaderBuilder::SetVersion(unsigned version) {
    if (version != 1 && version != 2) {
        return {RightsError::HeaderUnsupported,
                "A header is of version 1 or 2, not " + std::to_string(version) + "."};
    }
    m_version = version;
    m_text.clear();
    return CRightsStatus::Ok();
}

CRightsStatus CHeaderBuilder::Sign(const CSigningKey& signingKey) {
    m_text.clear();
    if (m_contentId.empty()) {
        return Incomplete("content ID");
    }
    if (m_keyId.empty()) {
        return Incomplete("key ID");
    }
    if (!m_contentKey.IsSet()) {
        return Incomplete("content key");
    }
    if (!signingKey.IsSet()) {
        return {RightsError::HeaderIncomplete, "No header signing key has been given."};
    }
    if (m_version == 1 && signingKey.Scheme() != ESignatureScheme::Secp160r1) {
        return {RightsError::HeaderUnsupported,
                "A header of version 1 can only be signed with a secp160r1 key."};
    }
    CPayloadCipher::CNonce nonce{};
    if (m_version >= 2) {
        if (CRightsStatus drawn = CPayloadCipher::GenerateNonce(nonce); drawn.Failed()) {
            return drawn;
        }
    }
    std::array<std::uint8_t, CContentKey::kChecksumSize> checksum{};
    CRightsStatus status = m_contentKey.Checksum(checksum);
    if (status.Failed()) {
        return status;
    }

    std::u16string data;
    AppendStart(data, kData);
    AppendElement(data, kContentId, m_contentId);
    AppendElement(data, kKeyId, m_keyId);
    AppendElement(data, kLicenseUrl, m_licenseUrl);
    AppendStart(data, kAttributes);
    for (const auto& [name, value] : m_attributes) {
        data += u'<';
        data += kAttribute;
        AppendAttribute(data, kAttributeName, name);
        data += u'>';
        AppendXmlEscaped(data, value);
        AppendEnd(data, kAttribute);
    }
    AppendEnd(data, kAttributes);
    AppendElement(data, kChecksum, WidenAscii(Base64Encode(checksum)));
    if (m_version >= 2) {
        AppendElement(data, kNonce, WidenAscii(Base64Encode(nonce)));
    }
    AppendEnd(data, kData);

    std::vector<std::uint8_t> signature;
    status = signingKey.Sign(Utf16LeBytes(data), signature);
    if (status.Failed()) {
        return status;
    }

    std::u16string text;
    text += u'<';
    text += kRoot;
    AppendAttribute(text, kVersionAttribute, m_version == 1 ? kVersion1 : kVersion2);
    text += u'>';
    text += data;
    text += u'<';
    text += kSignature;
    AppendAttribute(text, kAlgorithmAttribute, SignatureAlgorithmName(signingKey.Scheme()));
    AppendAttribute(text, kPublicKeyAttribute, WidenAscii(signingKey.PublicKey().ToBase64()));
    text += u'>';
    text += WidenAscii(Base64Encode(signature));
    AppendEnd(text, kSignature);
    AppendEnd(text, kRoot);
    if (text.size() > kMaxHeaderUnits) {
        return {RightsError::TextTooLong, "The header would be longer than " +
                                              std::to_string(kMaxHeaderUnits) +
                                              " UTF-16 code units."};
    }
    m_text = std::move(text);
    m_nonce = nonce;
    return CRightsStatus::Ok();
}

CRightsStatus CHeaderBuilder::Sign(std::u16string_view signingKeyText) {
    m_text.clear();
    CSigningKey key;
    CRightsStatus status = CSigningKey::Parse(signingKeyText, key);
    if (status.Failed()) {
        return status;
    }
    return Sign(key);
}

CRightsStatus CHeaderBuilder::GetHeaderText(std::u16string& text) const {
    text.clear();
    if (m_text.empty()) {
        return {RightsError::HeaderNotSigned,
                "The header has no text yet: it must be signed first, and again after any "
                "change."};
    }
    text = m_text;
    return CRightsStatus::Ok();
}

bool CHeaderBuilder::GetAttribute(std::u16string_view name, std::u16string& value) const {
    for (const auto& attribute : m_attributes) {
        if (attribute.first == name) {
            value = attribute.second;
            return true;
        }
    }
    value.clear();
    return false;
}
