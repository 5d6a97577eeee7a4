#include "rights/ProtectionCheck.h"

#include <algorithm>

#include "asf/AsfGuids.h"
#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "rights/AsciiField.h"

namespace {

// A field's value for a message: quoted, cut after 120 bytes.
std::string Shown(const std::string& value) {
    // The limit counts bytes of the value, not the quotes or the dots: a value of 121 bytes shows
    // its first 120 and "...", 125 bytes in all.
    constexpr std::size_t kShown = 120;
    return "\"" + (value.size() > kShown ? value.substr(0, kShown) + "..." : value) + "\"";
}

// Gives every disagreement the same status, so that callers can tell it from an unreadable record
// or header; only the text says which field it was.
HRESULT Mismatch(std::string_view what) {
    return RightsFail(RIGHTS_E_FIELD_MISMATCH, what);
}

// Checks one ASCII field against the signed text it copies.
HRESULT CheckAsciiField(const std::string& field, std::u16string_view signedText, EAsciiField which,
                        unsigned version) {
    // The expected field is built anew from the signed text and compared byte for byte, so even a
    // difference in letter case counts as a change. If it can't be built, that status is returned
    // as it is, not as a mismatch.
    const std::string name = AsciiFieldName(which);
    std::string expected;
    if (HRESULT status =
            MakeAsciiField(signedText, which, version, expected, RIGHTS_E_HEADER_INVALID);
        FAILED(status)) {
        return status;
    }
    if (field == expected) {
        return S_OK;
    }
    return Mismatch(
        TrFormat("The Content Encryption Object's {1} field reads {2}, but the signed "
                 "header's {1} gives {3} there: the field was changed after signing.",
                 {name, Shown(field), Shown(expected)}));
}

// How many of each protection object the Header Object holds, and their
// sizes together.
struct CObjectCount {
    std::size_t contentEncryption = 0;
    std::size_t extendedContentEncryption = 0;
    std::uint64_t size = 0;
};

// Walks the children instead of asking for the parsed objects, because duplicates must show up.
// With two Content Encryption Objects of 100 bytes and one extended object of 900, it gives 2, 1
// and a size of 1100.
CObjectCount CountProtectionObjects(const CAsfHeader& header) {
    CObjectCount count;
    header.VisitChildren([&count](const CAsfObjectEntry& entry) {
        if (entry.m_guid == AsfGuids::kContentEncryption) {
            ++count.contentEncryption;
            count.size += entry.m_size;
        } else if (entry.m_guid == AsfGuids::kExtendedContentEncryption) {
            ++count.extendedContentEncryption;
            count.size += entry.m_size;
        }
    });
    return count;
}

}  // namespace

HRESULT ReadProtection(const CAsfHeader& asfHeader, CProtectionFacts& out) {
    out = CProtectionFacts();
    const CObjectCount objects = CountProtectionObjects(asfHeader);
    const std::uint64_t objectsSize = objects.size;
    const auto& contentEncryption = asfHeader.ContentEncryption();
    const auto& extended = asfHeader.ExtendedContentEncryption();
    if (contentEncryption) {
        out.protectionType = contentEncryption->m_protectionType;
        out.keyIdField = contentEncryption->m_keyId;
        out.licenceUrlField = contentEncryption->m_licenceUrl;
    }
    if (extended) {
        const std::vector<std::uint8_t>& data = extended->m_data;
        out.headerText.resize(data.size() / 2);
        for (std::size_t i = 0; i < out.headerText.size(); ++i) {
            out.headerText[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        }
        if (!out.headerText.empty() && out.headerText.front() == u'\uFEFF') {
            out.headerText.erase(0, 1);
        }
    }
    if (objects.contentEncryption != 1 || objects.extendedContentEncryption != 1) {
        return RightsFail(RIGHTS_E_HEADER_INVALID,
                          TrFormat("A protected file carries one Content Encryption Object and "
                                   "one Extended Content Encryption Object; this one has {1} and "
                                   "{2}.",
                                   {std::to_string(objects.contentEncryption),
                                    std::to_string(objects.extendedContentEncryption)}));
    }
    if (HRESULT status = CProtectionRecord::Parse(contentEncryption->m_secretData, out.record);
        FAILED(status)) {
        return status;
    }
    if (HRESULT status = CProtectedHeader::ParseObjectData(extended->m_data, out.header);
        FAILED(status)) {
        return status;
    }
    const CProtectedHeader& header = out.header;
    const unsigned version = header.Version();
    if (out.record.version != version) {
        return Mismatch(
            TrFormat("The protection record is of version {1}, the signed header of "
                     "version {2}: one of them was changed.",
                     {std::to_string(out.record.version), std::to_string(version)}));
    }
    if (out.protectionType != "DRM") {
        return Mismatch(
            TrFormat("The Content Encryption Object's protection type field reads {1} "
                     "instead of \"DRM\".",
                     {Shown(out.protectionType)}));
    }
    if (HRESULT status =
            CheckAsciiField(out.keyIdField, header.KeyId(), EAsciiField::KeyId, version);
        FAILED(status)) {
        return status;
    }
    if (HRESULT status = CheckAsciiField(out.licenceUrlField, header.LicenceUrl(),
                                         EAsciiField::LicenceUrl, version);
        FAILED(status)) {
        return status;
    }
    out.nonce = out.record.nonce;
    out.originalFileSize = out.record.originalFileSize;
    if (version < 2) {
        return S_OK;
    }

    if (out.record.nonce != header.Nonce()) {
        return Mismatch(
            TrFormat("The protection record's nonce {1} is not the nonce {2} that the "
                     "header signs: the record was changed.",
                     {HexText(out.record.nonce), HexText(header.Nonce())}));
    }
    out.nonceSigned = true;
    const CAsfFileProperties& properties = asfHeader.FileProperties();
    std::uint64_t original = properties.m_fileSize;
    if (!properties.IsBroadcast()) {
        if (properties.m_fileSize < objectsSize) {
            return Mismatch(
                TrFormat("The File Properties Object's File Size ({1} bytes) is "
                         "smaller than the two protection objects ({2} bytes) it "
                         "must count.",
                         {std::to_string(properties.m_fileSize), std::to_string(objectsSize)}));
        }
        original = properties.m_fileSize - objectsSize;
    }
    if (out.record.originalFileSize != original) {
        const std::string recorded = std::to_string(out.record.originalFileSize);
        if (properties.IsBroadcast()) {
            return Mismatch(
                TrFormat("The protection record's original size ({1} bytes) disagrees "
                         "with the File Size of this broadcast file ({2} bytes).",
                         {recorded, std::to_string(original)}));
        }
        return Mismatch(
            TrFormat("The protection record's original size ({1} bytes) disagrees "
                     "with the File Size of the File Properties Object ({2} bytes) "
                     "less the two protection objects ({3} bytes), {4} bytes: one of "
                     "them was changed.",
                     {recorded, std::to_string(properties.m_fileSize), std::to_string(objectsSize),
                      std::to_string(original)}));
    }
    out.originalSizeFromFileSize = true;
    return S_OK;
}
