#include "asf/AsfProtectionObjects.h"

#include <limits>

#include "asf/AsfBytes.h"
#include "asf/AsfGuids.h"
#include "platform/text/Translate.h"

namespace {
// Sixteen bytes of identifier and a 64-bit size, which OpenBody loads from offset 16.
constexpr std::size_t kObjectHead = 24;

CAsfStatus CheckFits(std::size_t size, const char* object, const char* field) {
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return CAsfStatus{EAsfCode::InvalidArgument,
                          TrFormat("{1}, {2}: {3} bytes do not fit a DWORD length",
                                   {object, field, std::to_string(size)})};
    }
    return {};
}

CAsfStatus PutText(CAsfByteWriter& writer, const std::string& text, const char* object,
                   const char* field) {
    if (text.find('\0') != std::string::npos) {
        return CAsfStatus{EAsfCode::InvalidArgument,
                          TrFormat("{1}, {2}: the text holds a NUL byte", {object, field})};
    }
    PRAVOLY_RETURN_IF_FAILED(CheckFits(text.size() + 1, object, field));
    writer.PutU32(static_cast<std::uint32_t>(text.size() + 1));
    writer.PutBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    writer.PutU8(0);
    return {};
}

CAsfStatus ReadBlock(CAsfByteReader& reader, std::vector<std::uint8_t>& out,
                     const char* lengthField, const char* dataField) {
    std::uint32_t length = 0;
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(length, lengthField));
    return reader.ReadBytes(length, out, dataField);
}

CAsfStatus ReadText(CAsfByteReader& reader, std::string& out, const char* lengthField,
                    const char* dataField) {
    std::vector<std::uint8_t> bytes;
    PRAVOLY_RETURN_IF_FAILED(ReadBlock(reader, bytes, lengthField, dataField));
    if (!bytes.empty() && bytes.back() == 0) {
        bytes.pop_back();
    }
    out.assign(bytes.begin(), bytes.end());
    return {};
}

// A reader over the body of an object whose identifier must be `guid`.
CAsfStatus OpenBody(const std::uint8_t* object, std::size_t size, const CAsfGuid& guid,
                    const char* name, CAsfByteReader& reader) {
    if (size < kObjectHead || CAsfGuid::Read(object) != guid || AsfLoad64(object + 16) != size) {
        return CAsfStatus{EAsfCode::Corrupt,
                          TrFormat("{1}: not a whole object of this type", {name})};
    }
    reader = CAsfByteReader(object, size, name);
    return reader.Skip(kObjectHead, "object header");
}
}  // namespace

CAsfStatus CAsfContentEncryption::Build(std::vector<std::uint8_t>& out) const {
    static const char* const kName = "Content Encryption Object";
    std::vector<std::uint8_t> object;
    CAsfByteWriter writer(object);
    const std::size_t start = writer.BeginObject(AsfGuids::kContentEncryption);
    PRAVOLY_RETURN_IF_FAILED(CheckFits(m_secretData.size(), kName, "secret data"));
    writer.PutU32(static_cast<std::uint32_t>(m_secretData.size()));
    writer.PutBytes(m_secretData.data(), m_secretData.size());
    PRAVOLY_RETURN_IF_FAILED(PutText(writer, m_protectionType, kName, "protection type"));
    PRAVOLY_RETURN_IF_FAILED(PutText(writer, m_keyId, kName, "key ID"));
    PRAVOLY_RETURN_IF_FAILED(PutText(writer, m_licenceUrl, kName, "license URL"));
    writer.FinishObject(start);
    out.insert(out.end(), object.begin(), object.end());
    return {};
}

CAsfStatus CAsfContentEncryption::Parse(const std::uint8_t* object, std::size_t size,
                                        CAsfContentEncryption& out) {
    CAsfByteReader reader(nullptr, 0, {});
    PRAVOLY_RETURN_IF_FAILED(
        OpenBody(object, size, AsfGuids::kContentEncryption, "Content Encryption Object", reader));
    CAsfContentEncryption parsed;
    PRAVOLY_RETURN_IF_FAILED(
        ReadBlock(reader, parsed.m_secretData, "secret data length", "secret data"));
    PRAVOLY_RETURN_IF_FAILED(
        ReadText(reader, parsed.m_protectionType, "protection type length", "protection type"));
    PRAVOLY_RETURN_IF_FAILED(ReadText(reader, parsed.m_keyId, "key ID length", "key ID"));
    PRAVOLY_RETURN_IF_FAILED(
        ReadText(reader, parsed.m_licenceUrl, "license URL length", "license URL"));
    out = std::move(parsed);
    return {};
}

CAsfStatus CAsfExtendedContentEncryption::Build(std::vector<std::uint8_t>& out) const {
    PRAVOLY_RETURN_IF_FAILED(
        CheckFits(m_data.size(), "Extended Content Encryption Object", "data"));
    CAsfByteWriter writer(out);
    const std::size_t start = writer.BeginObject(AsfGuids::kExtendedContentEncryption);
    writer.PutU32(static_cast<std::uint32_t>(m_data.size()));
    writer.PutBytes(m_data.data(), m_data.size());
    writer.FinishObject(start);
    return {};
}

CAsfStatus CAsfExtendedContentEncryption::Parse(const std::uint8_t* object, std::size_t size,
                                                CAsfExtendedContentEncryption& out) {
    CAsfByteReader reader(nullptr, 0, {});
    PRAVOLY_RETURN_IF_FAILED(OpenBody(object, size, AsfGuids::kExtendedContentEncryption,
                                      "Extended Content Encryption Object", reader));
    return ReadBlock(reader, out.m_data, "data size", "data");
}

CAsfStatus CAsfDigitalSignature::Build(std::vector<std::uint8_t>& out) const {
    PRAVOLY_RETURN_IF_FAILED(
        CheckFits(m_data.size(), "Digital Signature Object", "signature data"));
    CAsfByteWriter writer(out);
    const std::size_t start = writer.BeginObject(AsfGuids::kDigitalSignature);
    writer.PutU32(m_signatureType);
    writer.PutU32(static_cast<std::uint32_t>(m_data.size()));
    writer.PutBytes(m_data.data(), m_data.size());
    writer.FinishObject(start);
    return {};
}

CAsfStatus CAsfDigitalSignature::Parse(const std::uint8_t* object, std::size_t size,
                                       CAsfDigitalSignature& out) {
    CAsfByteReader reader(nullptr, 0, {});
    PRAVOLY_RETURN_IF_FAILED(
        OpenBody(object, size, AsfGuids::kDigitalSignature, "Digital Signature Object", reader));
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(out.m_signatureType, "signature type"));
    return ReadBlock(reader, out.m_data, "signature data length", "signature data");
}

CAsfStatus CAsfAdvancedContentEncryption::Parse(const std::uint8_t* object, std::size_t size,
                                                CAsfAdvancedContentEncryption& out) {
    CAsfByteReader reader(nullptr, 0, {});
    PRAVOLY_RETURN_IF_FAILED(OpenBody(object, size, AsfGuids::kAdvancedContentEncryption,
                                      "Advanced Content Encryption Object", reader));
    CAsfAdvancedContentEncryption parsed;
    parsed.m_body.assign(reader.Current(), reader.Current() + reader.Remaining());
    std::uint16_t records = 0;
    PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(records, "content encryption records count"));
    for (std::uint16_t i = 0; i < records; ++i) {
        CAsfGuid systemId;
        std::uint32_t version = 0;
        std::uint16_t objectRecords = 0;
        PRAVOLY_RETURN_IF_FAILED(reader.ReadGuid(systemId, "system ID"));
        PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(version, "system version"));
        PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(objectRecords, "encrypted object record count"));
        for (std::uint16_t j = 0; j < objectRecords; ++j) {
            std::uint16_t idType = 0;
            std::uint16_t idLength = 0;
            PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(idType, "encrypted object ID type"));
            PRAVOLY_RETURN_IF_FAILED(reader.ReadU16(idLength, "encrypted object ID length"));
            PRAVOLY_RETURN_IF_FAILED(reader.Skip(idLength, "encrypted object ID"));
        }
        std::uint32_t dataSize = 0;
        PRAVOLY_RETURN_IF_FAILED(reader.ReadU32(dataSize, "data size"));
        PRAVOLY_RETURN_IF_FAILED(reader.Skip(dataSize, "data"));
        parsed.m_systemIds.push_back(systemId);
    }
    out = std::move(parsed);
    return {};
}
