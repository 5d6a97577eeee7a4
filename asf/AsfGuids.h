#pragma once
// The one table of ASF identifiers, shared by the reader, the header editor
// and the object builders.

#include "asf/AsfGuid.h"

namespace AsfGuids {
// Top-level objects.
inline constexpr CAsfGuid kHeader = AsfGuidLiteral("75B22630-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr CAsfGuid kData = AsfGuidLiteral("75B22636-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr CAsfGuid kSimpleIndex = AsfGuidLiteral("33000890-E5B1-11CF-89F4-00A0C90349CB");
inline constexpr CAsfGuid kIndex = AsfGuidLiteral("D6E229D3-35DA-11D1-9034-00A0C90349BE");
inline constexpr CAsfGuid kMediaObjectIndex =
    AsfGuidLiteral("FEB103F8-12AD-4C64-840F-2A1D2F7AD48C");
inline constexpr CAsfGuid kTimecodeIndex = AsfGuidLiteral("3CB73FD0-0C4A-4803-953D-EDF7B6228F0C");

// Children of the Header Object.
inline constexpr CAsfGuid kFileProperties = AsfGuidLiteral("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr CAsfGuid kStreamProperties =
    AsfGuidLiteral("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
inline constexpr CAsfGuid kHeaderExtension = AsfGuidLiteral("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
inline constexpr CAsfGuid kContentEncryption =
    AsfGuidLiteral("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
inline constexpr CAsfGuid kExtendedContentEncryption =
    AsfGuidLiteral("298AE614-2622-4C17-B935-DAE07EE9289C");
inline constexpr CAsfGuid kDigitalSignature =
    AsfGuidLiteral("2211B3FC-BD23-11D2-B4B7-00A0C955FC6E");
inline constexpr CAsfGuid kPadding = AsfGuidLiteral("1806D474-CADF-4509-A4BA-9AABCB96AAE8");

// Children of the Header Extension Object.
inline constexpr CAsfGuid kExtendedStreamProperties =
    AsfGuidLiteral("14E6A5CB-C672-4332-8399-A96952065B5A");
inline constexpr CAsfGuid kAdvancedContentEncryption =
    AsfGuidLiteral("43058533-6981-49E6-9B74-AD12CB86D58C");
inline constexpr CAsfGuid kIndexParameters = AsfGuidLiteral("D6E229DF-35DA-11D1-9034-00A0C90349BE");

// The reserved field of the Header Extension Object.
inline constexpr CAsfGuid kHeaderExtensionReserved =
    AsfGuidLiteral("ABD3D211-A9BA-11CF-8EE6-00C00C205365");

// Stream types and error-correction types of the Stream Properties Object.
inline constexpr CAsfGuid kAudioMedia = AsfGuidLiteral("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr CAsfGuid kVideoMedia = AsfGuidLiteral("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr CAsfGuid kNoErrorCorrection =
    AsfGuidLiteral("20FB5700-5B55-11CF-A8FD-00805F5C442B");
inline constexpr CAsfGuid kAudioSpread = AsfGuidLiteral("BFC3CD50-618F-11CF-8BB2-00AA00B4E220");
}  // namespace AsfGuids

// The object's name as messages use it ("Stream Properties Object"), or
// nullptr for an identifier the table does not hold.
const char* AsfGuidName(const CAsfGuid& guid);

// The name, or the identifier's text form for one the table does not hold.
std::string AsfGuidDescription(const CAsfGuid& guid);
