#pragma once
// CRightsHeader: the header object, registered under PROGID_RIGHTS_HEADER.
// It collects the header's parts (content ID, key ID, licence URL,
// attributes, the content key for the key checksum), signs the header with
// the publisher's signing key and hands out the signed text (see
// HeaderBuilder.h and docs/protected-format.md). Each method clears the
// thread's error detail first and, when it refuses, sets the detail for its
// status (RightsErrors.h); a refused part leaves the part as it was. An
// object is used by one thread at a time.

#include "platform/com/ComObject.h"
#include "rights/HeaderBuilder.h"
#include "rights/api/RightsInterfaces.h"

class CRightsHeader : public CComObjectBase<IRightsHeader> {
public:
    // 1..256 characters a header can carry (RIGHTS_E_CONTENT_ID_INVALID).
    HRESULT put_ContentID(BSTR contentId) override;
    // 1..256 characters a header can carry (RIGHTS_E_CONTENT_ID_INVALID).
    HRESULT put_KeyID(BSTR keyId) override;
    // 0..4096 characters a header can carry (RIGHTS_E_URL_INVALID).
    HRESULT put_LicenceAcqURL(BSTR url) override;
    // A name of 1..64 and a value of 0..1024 characters, at most 16
    // attributes (RIGHTS_E_ATTRIBUTE_INVALID).
    HRESULT put_Attribute(BSTR name, BSTR value) override;
    // The content key as 24 base64 characters (RIGHTS_E_CONTENT_KEY_INVALID).
    HRESULT SetContentKey(BSTR contentKey) override;
    // Signs with the signing key given as 44 base64 characters (Ed25519) or
    // 28 (secp160r1, the first version's kind)
    // (RIGHTS_E_SIGNING_KEY_FORM, RIGHTS_E_SIGNING_KEY_RANGE); needs the
    // content ID, key ID and content key (RIGHTS_E_HEADER_INCOMPLETE).
    HRESULT Sign(BSTR signingKey) override;
    // The signed header text as a new BSTR (RIGHTS_E_HEADER_NOT_SIGNED before
    // Sign, and after any part has changed since).
    HRESULT get_Header(BSTR* header) override;

private:
    CHeaderBuilder m_builder;
};
