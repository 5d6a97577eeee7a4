/*
 * Hands each call of the header object on to the builder it owns and returns the builder's status
 * unchanged. Clearing the error detail first keeps the words of an earlier refusal from being
 * appended to a new one. Parts go in first, then the signature, and only then can the text be
 * taken out.
 */
#include "rights/RightsHeader.h"

#include <string>
#include <string_view>

#include "platform/com/MessageTable.h"
#include "rights/RightsErrors.h"
#include "rights/SigningKey.h"

namespace {

// The view borrows the BSTR's characters, so it must not outlive the call. A null BSTR has length
// 0 and becomes an empty view.
std::u16string_view View(BSTR text) {
    return {text, SysStringLen(text)};
}

}  // namespace

HRESULT CRightsHeader::put_ContentID(BSTR contentId) {
    ClearErrorDetail();
    return m_builder.SetContentId(View(contentId));
}

HRESULT CRightsHeader::put_KeyID(BSTR keyId) {
    ClearErrorDetail();
    return m_builder.SetKeyId(View(keyId));
}

HRESULT CRightsHeader::put_LicenceAcqURL(BSTR url) {
    ClearErrorDetail();
    return m_builder.SetLicenceUrl(View(url));
}

HRESULT CRightsHeader::put_Attribute(BSTR name, BSTR value) {
    ClearErrorDetail();
    return m_builder.SetAttribute(View(name), View(value));
}

HRESULT CRightsHeader::SetContentKey(BSTR contentKey) {
    ClearErrorDetail();
    return m_builder.TakeContentKey(View(contentKey));
}

HRESULT CRightsHeader::Sign(BSTR signingKey) {
    ClearErrorDetail();
    // The parsed key lives only for this call; its destructor wipes the secret bytes on both
    // returns.
    CSigningKey key;
    if (HRESULT hr = CSigningKey::Parse(View(signingKey), key); FAILED(hr)) {
        return hr;
    }
    return m_builder.Sign(key);
}

HRESULT CRightsHeader::get_Header(BSTR* header) {
    ClearErrorDetail();
    if (header == nullptr) {
        return E_POINTER;
    }
    *header = nullptr;
    // The caller's pointer is already null here, so a refusal never leaves it holding a stale
    // value.
    std::u16string text;
    if (HRESULT hr = m_builder.GetHeaderText(text); FAILED(hr)) {
        return hr;
    }
    *header = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *header != nullptr ? S_OK : E_OUTOFMEMORY;
}
