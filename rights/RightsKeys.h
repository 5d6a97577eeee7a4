#pragma once
// CRightsKeys: the keys object, registered under PROGID_RIGHTS_KEYS. It is
// given a key ID and the key seed and derives the content key of that key
// ID (HKDF-SHA256, see ContentKey.h), which it hands out as base64 text.
// Each method clears the thread's error detail first and, when it refuses,
// sets the detail for its status (RightsErrors.h). An object is used by one
// thread at a time.

#include <string>

#include "platform/com/ComObject.h"
#include "rights/KeySeed.h"
#include "rights/api/RightsInterfaces.h"

class CRightsKeys : public CComObjectBase<IRightsKeys> {
public:
    // Takes the key ID: 1..256 characters of valid UTF-16
    // (RIGHTS_E_CONTENT_ID_INVALID otherwise).
    HRESULT put_KeyID(BSTR keyId) override;
    // Takes the key seed: exactly 40 letters and digits
    // (RIGHTS_E_SEED_INVALID otherwise; the object keeps its earlier seed).
    HRESULT put_Seed(BSTR seed) override;
    // The content key of the key ID as a new BSTR of 24 base64 characters;
    // fails while the key ID or the seed is missing.
    HRESULT get_ContentKey(BSTR* contentKey) override;

private:
    std::u16string m_keyId;
    bool m_hasKeyId = false;
    CKeySeed m_seed;
};
