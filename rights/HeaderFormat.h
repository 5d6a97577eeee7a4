#pragma once
// The vocabulary and the limits of the header's XML, shared by the builder
// and the reader so that everything built can be read back:
//
//   <PRAVOLYHEADER version="2">
//     <DATA>
//       <CID>content ID</CID><KID>key ID</KID><LAURL>licence URL</LAURL>
//       <ATTRIBUTES><ATTRIBUTE name="...">value</ATTRIBUTE>...</ATTRIBUTES>
//       <CHECKSUM>base64 of 8 bytes</CHECKSUM>
//       <NONCE>base64 of the 8-byte payload nonce</NONCE>
//     </DATA>
//     <SIGNATURE algorithm="Ed25519" publickey="base64 key">base64 signature</SIGNATURE>
//   </PRAVOLYHEADER>
//
// (written without the line breaks and indentation shown here). Headers of
// version 1 have no NONCE and are signed with ECDSA-SHA256-secp160r1 only.

#include <cstddef>
#include <string_view>

namespace HeaderFormat {

inline constexpr std::u16string_view kRoot = u"PRAVOLYHEADER";
inline constexpr std::u16string_view kVersionAttribute = u"version";
inline constexpr std::u16string_view kVersion1 = u"1";
inline constexpr std::u16string_view kVersion2 = u"2";
inline constexpr std::u16string_view kData = u"DATA";
inline constexpr std::u16string_view kContentId = u"CID";
inline constexpr std::u16string_view kKeyId = u"KID";
inline constexpr std::u16string_view kLicenceUrl = u"LAURL";
inline constexpr std::u16string_view kAttributes = u"ATTRIBUTES";
inline constexpr std::u16string_view kAttribute = u"ATTRIBUTE";
inline constexpr std::u16string_view kAttributeName = u"name";
inline constexpr std::u16string_view kChecksum = u"CHECKSUM";
inline constexpr std::u16string_view kNonce = u"NONCE";
inline constexpr std::u16string_view kSignature = u"SIGNATURE";
inline constexpr std::u16string_view kAlgorithmAttribute = u"algorithm";
inline constexpr std::u16string_view kPublicKeyAttribute = u"publickey";

// Limits, in characters (code points) of the unescaped text.
inline constexpr std::size_t kMaxIdCharacters = 256;
inline constexpr std::size_t kMaxUrlCharacters = 4096;
inline constexpr std::size_t kMaxAttributeNameCharacters = 64;
inline constexpr std::size_t kMaxAttributeValueCharacters = 1024;
inline constexpr std::size_t kMaxAttributes = 16;
// The longest header text, in UTF-16 code units, not counting a leading
// byte-order mark. A header within the limits above is always shorter; the
// reader refuses anything longer unread.
inline constexpr std::size_t kMaxHeaderUnits = 256 * 1024;

}  // namespace HeaderFormat
