#pragma once
// The one check every reader of a protected file makes before it trusts
// anything the file says: inspection, licence checks, decryption, the
// player and the licence server all call ReadProtection on the file's
// Header Object. It reads the protection record and the signed header and
// checks every copy outside the signature against what is signed:
//
//   - the record's version is the header's version;
//   - the Content Encryption Object's protection type is "DRM", and its
//     key ID and licence URL fields are the header's KID and LAURL in the
//     ASCII form of that version;
//   - version 2: the record's nonce is the header's signed NONCE, and the
//     record's original size is the container's File Size less the two
//     protection objects (for a broadcast, File Size as it is).
//
// The signature itself is checked with the publisher's key, which only the
// caller knows: CProtectedHeader::Verify on the header read here.

#include <cstdint>
#include <string>

#include "asf/AsfHeader.h"
#include "rights/PayloadCipher.h"
#include "rights/ProtectedHeader.h"
#include "rights/ProtectionRecord.h"
#include "rights/RightsErrors.h"

// What a protected file's header objects say, once checked.
struct CProtectionFacts {
    // The Extended Content Encryption Object's header text, without a
    // byte-order mark, and the header read from it.
    std::u16string headerText;
    CProtectedHeader header;
    // The Content Encryption Object's fields and protection record.
    std::string protectionType, keyIdField, licenceUrlField;
    CProtectionRecord record;
    // The payload nonce to decrypt with and the File Size of the original.
    CPayloadCipher::CNonce nonce{};
    std::uint64_t originalFileSize = 0;
    // Version 2 signs the nonce and takes the original size from the
    // container's File Size; version 1 has both from the record alone.
    bool nonceSigned = false;
    bool originalSizeFromFileSize = false;
};

// Reads and checks the protection of a parsed Header Object. Fails with
// RIGHTS_E_HEADER_INVALID when the file does not carry exactly one of each of
// our two objects, with the reader's status for a record or header that
// cannot be read (RIGHTS_E_RECORD_INVALID, RIGHTS_E_HEADER_INVALID), and with
// RIGHTS_E_FIELD_MISMATCH, naming the field, for a copy that disagrees with
// the signed header. out is filled as far as it got.
[[nodiscard]] HRESULT ReadProtection(const CAsfHeader& header, CProtectionFacts& out);
