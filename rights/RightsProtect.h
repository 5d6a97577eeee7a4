#pragma once
// CRightsProtect: the protect object, registered under
// PROGID_RIGHTS_PROTECT. It is given the signed header text, the content
// key, the key ID and the input path, checks that they belong together (the
// key matches the header's key checksum, the key ID is the header's) and
// writes the protected copy with ProtectToFile (ProtectedFile.h), under the
// observer and with the input's name given through IRightsProtectObserved,
// if any. Each method
// clears the thread's error detail first and, when it refuses, sets the
// detail for its status (RightsErrors.h); a refused value leaves the one
// before in place. An object is used by one thread at a time.

#include <string>

#include "platform/com/ComObject.h"
#include "rights/ContentKey.h"
#include "rights/ProtectedHeader.h"
#include "rights/api/RightsInterfaces.h"

class CRightsProtect : public CComObjectBase<IRightsProtect, IRightsProtectObserved> {
public:
    // A signed header whose signature verifies with the key it names
    // (RIGHTS_E_HEADER_INVALID otherwise; RIGHTS_E_KEY_MISMATCH or
    // RIGHTS_E_KEY_ID_MISMATCH when it does not fit the key or key ID given
    // before).
    HRESULT put_Header(BSTR header) override;
    // The content key as 24 base64 characters (RIGHTS_E_CONTENT_KEY_INVALID);
    // RIGHTS_E_KEY_MISMATCH when it does not match the header's checksum.
    HRESULT put_Key(BSTR contentKey) override;
    // The key ID; RIGHTS_E_KEY_ID_MISMATCH when it is not the header's.
    HRESULT put_KeyID(BSTR keyId) override;
    // The input path, converted to narrow text in the ANSI code page.
    HRESULT put_InputFile(BSTR path) override;
    // Writes the protected copy at outputPath: S_OK once it is complete on
    // disk; RIGHTS_E_PROTECT_INCOMPLETE when a value is missing;
    // RIGHTS_E_NONCE_REUSED when a file of this process was already
    // protected under the header's nonce (a header text is for one file);
    // otherwise ProtectToFile's status.
    HRESULT ProtectFile(BSTR outputPath) override;
    // The observer of the next protections and the input's name in their
    // messages, converted to narrow text in the ANSI code page (a name the
    // code page cannot hold is refused with the conversion's status).
    HRESULT SetObserver(const CProtectObserver* observer, BSTR displayName) override;

private:
    HRESULT CheckKeyId() const;
    HRESULT CheckKey() const;

    std::u16string m_headerText;
    CProtectedHeader m_header;
    bool m_hasHeader = false;
    CContentKey m_key;
    std::u16string m_keyId;
    bool m_hasKeyId = false;
    std::string m_inputPath;
    bool m_hasInput = false;
    const CProtectObserver* m_observer = nullptr;
    std::string m_displayName;
};
