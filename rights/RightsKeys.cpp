/*
 * Holds a key ID and a key seed and derives the content key from them each time it is asked for.
 * The setters may come in either order, but both must have succeeded before get_ContentKey. The
 * derived key is not stored, so a new key ID or seed takes effect at the next call.
 */
#include "rights/RightsKeys.h"

#include <openssl/crypto.h>

#include <string_view>

#include "platform/com/MessageTable.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/ContentKey.h"
#include "rights/RightsErrors.h"

namespace {

std::u16string_view View(BSTR text) {
    return {text, SysStringLen(text)};
}

}  // namespace

HRESULT CRightsKeys::put_KeyID(BSTR keyId) {
    ClearErrorDetail();
    const std::u16string_view id = View(keyId);
    if (id.empty()) {
        return RightsFail(RIGHTS_E_CONTENT_ID_INVALID, Tr("The key ID is empty."));
    }
    const std::size_t characters = CountCharacters(id);
    if (characters > kMaxKeyIdCharacters) {
        return RightsFail(
            RIGHTS_E_CONTENT_ID_INVALID,
            TrFormat("The key ID has {1} characters, more than the {2} allowed.",
                     {std::to_string(characters), std::to_string(kMaxKeyIdCharacters)}));
    }
    // The converted text is dropped; only the success of the conversion counts. It runs before the
    // members are set, so a refused key ID leaves the earlier one in place.
    std::string utf8;
    DWORD error = 0;
    if (!Utf16ToMultiByte(CP_UTF8, id, utf8, error)) {
        return RightsFail(RIGHTS_E_CONTENT_ID_INVALID,
                          Tr("The key ID holds a lone surrogate, which is not a character."));
    }
    m_keyId = id;
    m_hasKeyId = true;
    return S_OK;
}

HRESULT CRightsKeys::put_Seed(BSTR seed) {
    ClearErrorDetail();
    // Parsed into a local first, so a failed parse cannot touch the seed already held.
    CKeySeed parsed;
    if (HRESULT hr = CKeySeed::Parse(View(seed), parsed); FAILED(hr)) {
        return hr;
    }
    m_seed = parsed;
    return S_OK;
}

HRESULT CRightsKeys::get_ContentKey(BSTR* contentKey) {
    ClearErrorDetail();
    if (contentKey == nullptr) {
        return E_POINTER;
    }
    *contentKey = nullptr;
    if (!m_hasKeyId) {
        return RightsFail(RIGHTS_E_CONTENT_ID_INVALID, Tr("No key ID has been given."));
    }
    if (!m_seed.IsSet()) {
        return RightsFail(RIGHTS_E_SEED_INVALID, Tr("No key seed has been given."));
    }
    CContentKey key;
    if (HRESULT hr = CContentKey::Derive(m_seed, m_keyId, key); FAILED(hr)) {
        return hr;
    }
    std::string text = key.ToBase64();
    std::u16string wide = WidenAscii(text);
    *contentKey = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    // The narrow and the wide copy both hold the key, so both are wiped, and before the allocation
    // is checked, so running out of memory does not skip it. OPENSSL_cleanse is used because a
    // plain memset before destruction may be optimised away.
    OPENSSL_cleanse(text.data(), text.size());
    // The length is in bytes: 24 characters take 48.
    OPENSSL_cleanse(wide.data(), wide.size() * sizeof(char16_t));
    return *contentKey != nullptr ? S_OK : E_OUTOFMEMORY;
}
