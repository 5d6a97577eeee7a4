#include "rights/RightsHeader.h"

#include <string>
#include <string_view>

#include "platform/com/MessageTable.h"
#include "rights/RightsErrors.h"
#include "rights/SigningKey.h"

namespace {

std::u16string_view View(BSTR text) {
    return {text, SysStringLen(text)};
}

}  // namespace

HRESULT CRightsHeader::put_ContentID(BSTR contentId) {
    ClearErrorDetail();
    return RightsFail(m_builder.SetContentId(View(contentId)), RIGHTS_E_CONTENT_ID_INVALID);
}

HRESULT CRightsHeader::put_KeyID(BSTR keyId) {
    ClearErrorDetail();
    return RightsFail(m_builder.SetKeyId(View(keyId)), RIGHTS_E_CONTENT_ID_INVALID);
}

HRESULT CRightsHeader::put_LicenseAcqURL(BSTR url) {
    ClearErrorDetail();
    return RightsFail(m_builder.SetLicenseUrl(View(url)), RIGHTS_E_URL_INVALID);
}

HRESULT CRightsHeader::put_Attribute(BSTR name, BSTR value) {
    ClearErrorDetail();
    return RightsFail(m_builder.SetAttribute(View(name), View(value)), RIGHTS_E_ATTRIBUTE_INVALID);
}

HRESULT CRightsHeader::SetContentKey(BSTR contentKey) {
    ClearErrorDetail();
    return RightsFail(m_builder.TakeContentKey(View(contentKey)));
}

HRESULT CRightsHeader::Sign(BSTR signingKey) {
    ClearErrorDetail();
    CSigningKey key;
    if (CRightsStatus status = CSigningKey::Parse(View(signingKey), key); status.Failed()) {
        return RightsFail(status);
    }
    return RightsFail(m_builder.Sign(key));
}

HRESULT CRightsHeader::get_Header(BSTR* header) {
    ClearErrorDetail();
    if (header == nullptr) {
        return E_POINTER;
    }
    *header = nullptr;
    std::u16string text;
    if (CRightsStatus status = m_builder.GetHeaderText(text); status.Failed()) {
        return RightsFail(status);
    }
    *header = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *header != nullptr ? S_OK : E_OUTOFMEMORY;
}
