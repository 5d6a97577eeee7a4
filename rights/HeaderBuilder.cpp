/*
 * Assembles the signed header text from parts that the setters have checked and stored. A
 * non-empty m_text is the only mark of a signed header, so each successful change clears it and
 * Sign fills it as its last act. Sign builds the data element as a string of its own, signs that
 * string's bytes and then places the same string, unchanged, inside the root element beside the
 * signature.
 */
#include "rights/HeaderBuilder.h"

#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/HeaderFormat.h"
#include "rights/XmlText.h"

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

// Only the text is escaped; the name goes in as it is, so it must be a valid element name, such as
// the HeaderFormat constants. Empty text still gives both tags, as in <LAURL></LAURL>.
void AppendElement(std::u16string& out, std::u16string_view name, std::u16string_view text) {
    AppendStart(out, name);
    AppendXmlEscaped(out, text);
    AppendEnd(out, name);
}

// Starts with a space so that it can follow the element name directly. The caller writes the
// opening bracket before it and the closing one after it.
void AppendAttribute(std::u16string& out, std::u16string_view name, std::u16string_view value) {
    out += u' ';
    out += name;
    out += u"=\"";
    AppendXmlEscaped(out, value);
    out += u'"';
}

HRESULT Incomplete(std::string_view what) {
    return RightsFail(RIGHTS_E_HEADER_INCOMPLETE,
                      TrFormat("The header cannot be signed yet: it has no {1}.", {what}));
}

}  // namespace

HRESULT CHeaderBuilder::SetContentId(std::u16string_view contentId) {
    HRESULT status = CheckHeaderText(contentId, Tr("content ID"), kMaxIdCharacters, false,
                                     RIGHTS_E_CONTENT_ID_INVALID);
    if (SUCCEEDED(status)) {
        m_contentId = contentId;
        // Clearing the text makes IsSigned false and forces a new Sign. A refused value skips
        // this, so a header signed earlier keeps both its part and its text.
        m_text.clear();
    }
    return status;
}

HRESULT CHeaderBuilder::SetKeyId(std::u16string_view keyId) {
    // A bad key ID gives the same status code as a bad content ID; only the name passed here tells
    // the two apart in the message.
    HRESULT status =
        CheckHeaderText(keyId, Tr("key ID"), kMaxIdCharacters, false, RIGHTS_E_CONTENT_ID_INVALID);
    if (SUCCEEDED(status)) {
        m_keyId = keyId;
        m_text.clear();
    }
    return status;
}

HRESULT CHeaderBuilder::SetLicenceUrl(std::u16string_view url) {
    HRESULT status =
        CheckHeaderText(url, Tr("licence URL"), kMaxUrlCharacters, true, RIGHTS_E_URL_INVALID);
    if (SUCCEEDED(status)) {
        m_licenceUrl = url;
        m_text.clear();
    }
    return status;
}

HRESULT CHeaderBuilder::SetAttribute(std::u16string_view name, std::u16string_view value) {
    HRESULT status = CheckHeaderText(name, Tr("attribute name"), kMaxAttributeNameCharacters, false,
                                     RIGHTS_E_ATTRIBUTE_INVALID);
    if (FAILED(status)) {
        return status;
    }
    // Name and value are both checked before the list is touched, so a bad value cannot leave a
    // new name behind.
    status = CheckHeaderText(value, Tr("attribute value"), kMaxAttributeValueCharacters, true,
                             RIGHTS_E_ATTRIBUTE_INVALID);
    if (FAILED(status)) {
        return status;
    }
    // The search comes before the limit check, so a value can still be replaced when all 16 places
    // are taken.
    for (auto& attribute : m_attributes) {
        if (attribute.first == name) {
            attribute.second = value;
            m_text.clear();
            return S_OK;
        }
    }
    if (m_attributes.size() >= kMaxAttributes) {
        return RightsFail(
            RIGHTS_E_ATTRIBUTE_INVALID,
            TrFormat("A header carries at most {1} attributes.", {std::to_string(kMaxAttributes)}));
    }
    m_attributes.emplace_back(name, value);
    m_text.clear();
    return S_OK;
}

HRESULT CHeaderBuilder::TakeContentKey(std::u16string_view base64) {
    CContentKey key;
    // Decoding goes into a local key, so text that is refused leaves the key taken earlier in
    // place.
    HRESULT status = CContentKey::FromBase64(base64, key);
    if (SUCCEEDED(status)) {
        m_contentKey = key;
        m_text.clear();
    }
    return status;
}

HRESULT CHeaderBuilder::TakeContentKey(const CContentKey& key) {
    // An unset key is refused, so this call cannot be used to take a key away again.
    if (!key.IsSet()) {
        return RightsFail(RIGHTS_E_CONTENT_KEY_INVALID, Tr("No content key has been given."));
    }
    m_contentKey = key;
    m_text.clear();
    return S_OK;
}

HRESULT CHeaderBuilder::SetVersion(unsigned version) {
    if (version != 1 && version != 2) {
        return RightsFail(
            RIGHTS_E_HEADER_INVALID,
            TrFormat("A header is of version 1 or 2, not {1}.", {std::to_string(version)}));
    }
    // The version is not compared with a key here, because the key is known only in Sign. Setting
    // the same version again also discards the signed text.
    m_version = version;
    m_text.clear();
    return S_OK;
}

HRESULT CHeaderBuilder::Sign(const CSigningKey& signingKey) {
    // Cleared before any check, so every failure below leaves the builder unsigned. The licence
    // URL and the attributes are not checked for presence, as both may be empty.
    m_text.clear();
    if (m_contentId.empty()) {
        return Incomplete(Tr("content ID"));
    }
    if (m_keyId.empty()) {
        return Incomplete(Tr("key ID"));
    }
    if (!m_contentKey.IsSet()) {
        return Incomplete(Tr("content key"));
    }
    if (!signingKey.IsSet()) {
        return RightsFail(RIGHTS_E_HEADER_INCOMPLETE, Tr("No header signing key has been given."));
    }
    // Version 2 passes with either kind of key, while version 1 has only one permitted algorithm.
    if (m_version == 1 && signingKey.Scheme() != ESignatureScheme::Secp160r1) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          Tr("A header of version 1 can only be signed with a secp160r1 key."));
    }
    // Version 1 draws nothing and writes no nonce element, so Nonce() gives zeros after such a
    // Sign.
    CPayloadCipher::CNonce nonce{};
    if (m_version >= 2) {
        if (HRESULT drawn = CPayloadCipher::GenerateNonce(nonce); FAILED(drawn)) {
            return drawn;
        }
    }
    // The checksum goes into the header so that a reader can test a derived content key against it
    // without holding the original key.
    std::array<std::uint8_t, CContentKey::kChecksumSize> checksum{};
    HRESULT status = m_contentKey.Checksum(checksum);
    if (FAILED(status)) {
        return status;
    }

    // These exact characters are what gets signed. The order of the elements, the escaping and the
    // absence of white space all enter the signature, so a change to any of them changes the
    // signed bytes.
    std::u16string data;
    AppendStart(data, kData);
    AppendElement(data, kContentId, m_contentId);
    AppendElement(data, kKeyId, m_keyId);
    AppendElement(data, kLicenceUrl, m_licenceUrl);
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
    // The nonce is written before the data element is closed, so the signature covers it.
    if (m_version >= 2) {
        AppendElement(data, kNonce, WidenAscii(Base64Encode(nonce)));
    }
    AppendEnd(data, kData);

    std::vector<std::uint8_t> signature;
    status = signingKey.Sign(Utf16LeBytes(data), signature);
    if (FAILED(status)) {
        return status;
    }

    // The signature has to exist before its element can be written, so the wrapper is put together
    // only now. The data string must go in untouched, since formatting or escaping it again would
    // no longer match the signed bytes.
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
    // The part limits allow 2 * 256 + 4096 + 16 * (64 + 1024) = 22,016 code points, but escapes,
    // surrogate pairs and tags add units, so the finished text is measured against 262,144.
    if (text.size() > kMaxHeaderUnits) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          TrFormat("The header would be longer than {1} UTF-16 code units.",
                                   {std::to_string(kMaxHeaderUnits)}));
    }
    // Text and nonce are stored together and only on success, so the nonce always belongs to the
    // last text completed.
    m_text = std::move(text);
    m_nonce = nonce;
    return S_OK;
}

HRESULT CHeaderBuilder::Sign(std::u16string_view signingKeyText) {
    // Cleared here as well, because a key text that fails to parse never reaches the other Sign.
    m_text.clear();
    CSigningKey key;
    HRESULT status = CSigningKey::Parse(signingKeyText, key);
    if (FAILED(status)) {
        return status;
    }
    return Sign(key);
}

HRESULT CHeaderBuilder::GetHeaderText(std::u16string& text) const {
    text.clear();
    if (m_text.empty()) {
        return RightsFail(RIGHTS_E_HEADER_NOT_SIGNED,
                          Tr("The header has no text yet: it must be signed first, and again "
                             "after any change."));
    }
    text = m_text;
    return S_OK;
}

// An attribute may be set to an empty value, so the result, not the emptiness of value, tells
// whether it exists.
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
