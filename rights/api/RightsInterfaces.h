#pragma once
// The interfaces of the three rights-management objects, as their users see
// them: the keys object derives a content key, the header object builds and
// signs the protected file's header, and the protect object writes the
// protected copy. The objects are created by ProgID through the object layer;
// every method returns a status, and a text it hands out is an automation
// string that the caller frees. The protect object may offer a second,
// optional interface, IRightsProtectObserved, for progress, cancelling and
// the name its messages give the input; its users ask for it with
// QueryInterface and do without it when it is missing.

#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"
#include "rights/api/ProtectObserver.h"

// ProgIDs under which the objects are registered.
inline constexpr char16_t PROGID_RIGHTS_KEYS[] = u"Wmrmobjs.WMRMKeys";
inline constexpr char16_t PROGID_RIGHTS_HEADER[] = u"Wmrmobjs.WMRMHeader";
inline constexpr char16_t PROGID_RIGHTS_PROTECT[] = u"Wmrmobjs.WMRMProtect";

// Derives the content key of one key ID from the key seed.
struct IRightsKeys : IUnknown {
    static constexpr IID Uuid() { return "{44B557F6-BCB6-4BAE-9CA9-EC81D6DAAB45}"_guid; }

    // The key ID the content key belongs to.
    virtual HRESULT put_KeyID(BSTR keyId) = 0;
    // The secret seed: 40 letters and digits.
    virtual HRESULT put_Seed(BSTR seed) = 0;
    // The content key for the key ID, as base64 text.
    virtual HRESULT get_ContentKey(BSTR* contentKey) = 0;
};

// Builds the protected file's header and signs it.
struct IRightsHeader : IUnknown {
    static constexpr IID Uuid() { return "{0B4ECB7A-5F65-4C65-B509-F0BAA2043BC9}"_guid; }

    // The publisher's identifier of the content.
    virtual HRESULT put_ContentID(BSTR contentId) = 0;
    // The key ID under which a licence server derives the content key.
    virtual HRESULT put_KeyID(BSTR keyId) = 0;
    // Where a player obtains a licence.
    virtual HRESULT put_LicenceAcqURL(BSTR url) = 0;
    // Sets the attribute of that name; setting a name again replaces its value.
    virtual HRESULT put_Attribute(BSTR name, BSTR value) = 0;
    // Takes the content key, so the header can carry its checksum.
    virtual HRESULT SetContentKey(BSTR contentKey) = 0;
    // Signs the header with the private signing key (44 base64 characters,
    // or 28 for a key of the first version).
    virtual HRESULT Sign(BSTR signingKey) = 0;
    // The signed header text; fails before the header is signed.
    virtual HRESULT get_Header(BSTR* header) = 0;
};

// Writes the protected copy of one media file.
struct IRightsProtect : IUnknown {
    static constexpr IID Uuid() { return "{5B888AAC-5761-4201-959E-62B9EA9406C4}"_guid; }

    // The signed header text, as the header object gave it.
    virtual HRESULT put_Header(BSTR header) = 0;
    // The content key, as base64 text.
    virtual HRESULT put_Key(BSTR contentKey) = 0;
    // The key ID of the content key.
    virtual HRESULT put_KeyID(BSTR keyId) = 0;
    // The media file to protect; it is only ever read.
    virtual HRESULT put_InputFile(BSTR path) = 0;
    // Writes the protected copy at outputPath; S_OK once it is complete on
    // disk. Nothing is left at outputPath when it fails.
    virtual HRESULT ProtectFile(BSTR outputPath) = 0;
};

// The protect object's optional second interface: who watches its next
// protections and how its messages name the input file.
struct IRightsProtectObserved : IUnknown {
    static constexpr IID Uuid() { return "{C3E1F0A6-2B7D-4C58-9E14-7A0D5B6F8E23}"_guid; }

    // observer (null: no one) is told of the progress of every later
    // ProtectFile and may cancel it; it must outlive those calls. The
    // messages of a failure name the input file displayName (an empty text:
    // its path as put_InputFile gave it), for an input opened through a path
    // its user does not know, such as a descriptor's.
    virtual HRESULT SetObserver(const CProtectObserver* observer, BSTR displayName) = 0;
};
