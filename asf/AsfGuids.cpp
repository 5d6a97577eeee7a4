/*
 * Turns identifiers into words for messages. AsfGuidName searches a constant table and returns its
 * string, and AsfGuidDescription builds on it, falling back to the identifier's text form so that
 * a message can name an unknown object too.
 */
#include "asf/AsfGuids.h"

#include "platform/text/Translate.h"

namespace {
// Points at the constants in AsfGuids instead of copying them; they have static storage, so the
// pointers stay valid.
struct CNamedGuid {
    const CAsfGuid* m_guid;
    const char* m_name;
};

// An identifier without an entry here, such as kHeaderExtensionReserved, gets nullptr from
// AsfGuidName.
constexpr CNamedGuid kNames[] = {
    {&AsfGuids::kHeader, "Header Object"},
    {&AsfGuids::kData, "Data Object"},
    {&AsfGuids::kSimpleIndex, "Simple Index Object"},
    {&AsfGuids::kMediaObjectIndex, "Media Object Index Object"},
    {&AsfGuids::kTimecodeIndex, "Timecode Index Object"},
    {&AsfGuids::kIndex, "Index Object"},
    {&AsfGuids::kFileProperties, "File Properties Object"},
    {&AsfGuids::kStreamProperties, "Stream Properties Object"},
    {&AsfGuids::kHeaderExtension, "Header Extension Object"},
    {&AsfGuids::kContentEncryption, "Content Encryption Object"},
    {&AsfGuids::kExtendedContentEncryption, "Extended Content Encryption Object"},
    {&AsfGuids::kDigitalSignature, "Digital Signature Object"},
    {&AsfGuids::kPadding, "Padding Object"},
    {&AsfGuids::kExtendedStreamProperties, "Extended Stream Properties Object"},
    {&AsfGuids::kAdvancedContentEncryption, "Advanced Content Encryption Object"},
    {&AsfGuids::kIndexParameters, "Index Parameters Object"},
    {&AsfGuids::kAudioMedia, "Audio Media"},
    {&AsfGuids::kVideoMedia, "Video Media"},
    {&AsfGuids::kNoErrorCorrection, "No Error Correction"},
    {&AsfGuids::kAudioSpread, "Audio Spread"},
};
}  // namespace

const char* AsfGuidName(const CAsfGuid& guid) {
    for (const CNamedGuid& entry : kNames) {
        if (*entry.m_guid == guid) {
            return entry.m_name;
        }
    }
    return nullptr;
}

std::string AsfGuidDescription(const CAsfGuid& guid) {
    const char* name = AsfGuidName(guid);
    // A table name is returned as it stands; only the fallback wording goes through TrFormat.
    return name != nullptr ? std::string(name) : TrFormat("object {1}", {guid.ToString()});
}
