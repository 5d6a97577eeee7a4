#include "ProtectionCheck.h"

#include <algorithm>

#include "AsciiField.h"
#include "AsfGuids.h"
#include "Base64.h"
#include "CodePage.h"

namespace {

// A field's value for a message: quoted, cut after 120 bytes.
std::string Shown(const std::string& value) {
    constexpr std::size_t kShown = 120;
    return "\"" + (value.size() > kShown ? value.substr(0, kShown) + "..." : value) + "\"";
}

CRightsStatus Mismatch(const std::string& what) {
    return {RightsError::FieldMismatch, what};
}

// Checks one ASCII field against the signed text it copies.
CRightsStatus CheckAsciiField(const std::string& field, std::u16string_view signedText,
                              EAsciiField which, unsigned version) {
    const std::string name = AsciiFieldName(which);
    std::string expected;
    if (CRightsStatus status = MakeAsciiField(signedText, which, version, expected);
        status.Failed()) {
        return status;
    }
    if (field == expected) {
        return CRightsStatus::Ok();
    }
    return Mismatch("The Content Encryption Object's " + name + " field reads " + Shown(field) +
                    ", but the signed header's " + name + " gives " + Shown(expected) +
                    " there: the field was changed after signing.");
}

// How many of each protection object the Header Object holds, and their
// sizes together.
struct CObjectCount {
    std::size_t contentEncryption = 0;
    std::size_t extendedContentEncryption = 0;
    std::uint64_t size = 0;
};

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

CRightsStatus ReadProtection(const CAsfHeader& asfHeader, CProtectionFacts& out) {
    out = CProtectionFacts();
    const CObjectCount objects = CountProtectionObjects(asfHeader);
    const std::uint64_t objectsSize = objects.size;
    const auto& contentEncryption = asfHeader.ContentEncryption();
    const auto& extended = asfHeader.ExtendedContentEncryption();
    if (contentEncryption) {
        out.protectionType = contentEncryption->m_protectionType;
        out.keyIdField = contentEncryption->m_keyId;
        out.licenseUrlField = contentEncryption->m_licenseUrl;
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
        return {RightsError::HeaderStructure,
                "A protected file carries one Content Encryption Object and one Extended "
                "Content Encryption Object; this one has " +
                    std::to_string(objects.contentEncryption) + " and " +
                    std::to_string(objects.extendedContentEncryption) + "."};
    }
    if (CRightsStatus status =
            CProtectionRecord::Parse(contentEncryption->m_secretData, out.record);
        status.Failed()) {
        return status;
    }
    if (CRightsStatus status = CProtectedHeader::ParseObjectData(extended->m_data, out.header);
        status.Failed()) {
        return status;
    }
    const CProtectedHeader& header = out.header;
    const unsigned version = header.Version();
    if (out.record.version != version) {
        return Mismatch("The protection record is of version " +
                        std::to_string(out.record.version) + ", the signed header of version " +
                        std::to_string(version) + ": one of them was changed.");
    }
    if (out.protectionType != "DRM") {
        return Mismatch("The Content Encryption Object's protection type field reads " +
                        Shown(out.protectionType) + " instead of \"DRM\".");
    }
    if (CRightsStatus status =
            CheckAsciiField(out.keyIdField, header.KeyId(), EAsciiField::KeyId, version);
        status.Failed()) {
        return status;
    }
    if (CRightsStatus status = CheckAsciiField(out.licenseUrlField, header.LicenseUrl(),
                                               EAsciiField::LicenseUrl, version);
        status.Failed()) {
        return status;
    }
    out.nonce = out.record.nonce;
    out.originalFileSize = out.record.originalFileSize;
    if (version < 2) {
        return CRightsStatus::Ok();
    }

    if (out.record.nonce != header.Nonce()) {
        return Mismatch("The protection record's nonce " + HexText(out.record.nonce) +
                        " is not the nonce " + HexText(header.Nonce()) +
                        " that the header signs: the record was changed.");
    }
    out.nonceSigned = true;
    const CAsfFileProperties& properties = asfHeader.FileProperties();
    std::uint64_t original = properties.m_fileSize;
    if (!properties.IsBroadcast()) {
        if (properties.m_fileSize < objectsSize) {
            return Mismatch("The File Properties Object's File Size (" +
                            std::to_string(properties.m_fileSize) +
                            " bytes) is smaller than the two protection objects (" +
                            std::to_string(objectsSize) + " bytes) it must count.");
        }
        original = properties.m_fileSize - objectsSize;
    }
    if (out.record.originalFileSize != original) {
        return Mismatch(
            "The protection record's original size (" +
            std::to_string(out.record.originalFileSize) + " bytes) disagrees with the File Size " +
            (properties.IsBroadcast()
                 ? "of this broadcast file (" + std::to_string(original) + " bytes)."
                 : "of the File Properties Object (" + std::to_string(properties.m_fileSize) +
                       " bytes) less the two protection objects (" + std::to_string(objectsSize) +
                       " bytes), " + std::to_string(original) +
                       " bytes: one of them was changed."));
    }
    out.originalSizeFromFileSize = true;
    return CRightsStatus::Ok();
}
