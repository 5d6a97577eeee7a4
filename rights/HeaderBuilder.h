#pragma once
// Builds and signs a header. The setters check and take the parts (content
// ID, key ID, licence URL, attributes, content key); Sign draws the file's
// payload nonce, writes the XML, signs the exact UTF-16LE bytes of its
// <DATA> element and completes the text, which GetHeaderText then gives.
// Each Sign draws a new nonce, so a signed header text is for one file only.
// Changing any part after signing discards the signed text until Sign runs
// again. A setter that fails leaves the part as it was.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rights/ContentKey.h"
#include "rights/PayloadCipher.h"
#include "rights/RightsErrors.h"
#include "rights/SigningKey.h"

class CHeaderBuilder {
public:
    // The content ID: not empty, at most 256 characters
    // (RIGHTS_E_CONTENT_ID_INVALID otherwise).
    [[nodiscard]] HRESULT SetContentId(std::u16string_view contentId);
    // The key ID: not empty, at most 256 characters
    // (RIGHTS_E_CONTENT_ID_INVALID otherwise).
    [[nodiscard]] HRESULT SetKeyId(std::u16string_view keyId);
    // The licence-acquisition URL: at most 4096 characters, may be empty
    // (RIGHTS_E_URL_INVALID otherwise).
    [[nodiscard]] HRESULT SetLicenceUrl(std::u16string_view url);
    // Sets an attribute; setting a name again replaces its value in place.
    // Names are matched exactly; at most 16 attributes
    // (RIGHTS_E_ATTRIBUTE_INVALID otherwise).
    [[nodiscard]] HRESULT SetAttribute(std::u16string_view name, std::u16string_view value);
    // Takes the content key from its base64 text (24 characters, 16 bytes).
    [[nodiscard]] HRESULT TakeContentKey(std::u16string_view base64);
    [[nodiscard]] HRESULT TakeContentKey(const CContentKey& key);

    // The header's version: 2, the default, for every new file. Version 1
    // (no nonce in the signed data, secp160r1 keys only) is kept so that the
    // readers of files of the first version can be tested; nothing else
    // asks for it. Refuses any other value.
    [[nodiscard]] HRESULT SetVersion(unsigned version);
    unsigned Version() const { return m_version; }

    // Signs the header. Needs a content ID, a key ID and the content key.
    [[nodiscard]] HRESULT Sign(const CSigningKey& signingKey);
    // Checks the signing key's text (44 or 28 base64 characters) and signs.
    [[nodiscard]] HRESULT Sign(std::u16string_view signingKeyText);

    // The signed header text; fails with RIGHTS_E_HEADER_NOT_SIGNED before
    // Sign.
    [[nodiscard]] HRESULT GetHeaderText(std::u16string& text) const;
    bool IsSigned() const { return !m_text.empty(); }

    const std::u16string& ContentId() const { return m_contentId; }
    const std::u16string& KeyId() const { return m_keyId; }
    const std::u16string& LicenceUrl() const { return m_licenceUrl; }
    // The attributes in the order they were first set.
    const std::vector<std::pair<std::u16string, std::u16string>>& Attributes() const {
        return m_attributes;
    }
    // The value of an attribute; false when it is not set.
    bool GetAttribute(std::u16string_view name, std::u16string& value) const;
    // The payload nonce the last Sign drew and signed (version 2).
    const CPayloadCipher::CNonce& Nonce() const { return m_nonce; }

private:
    std::u16string m_contentId;
    std::u16string m_keyId;
    std::u16string m_licenceUrl;
    std::vector<std::pair<std::u16string, std::u16string>> m_attributes;
    CContentKey m_contentKey;
    unsigned m_version = 2;
    CPayloadCipher::CNonce m_nonce{};
    std::u16string m_text;
};
