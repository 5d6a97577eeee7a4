#pragma once
// The player's side of a licence: what it sends for one, and the check of
// what comes back. A player trusts one thing, the publisher's public key
// (the key the file's signed header names, or a key it was given); through
// the publisher's certificate it trusts the server's licence signing key,
// and through that the licence, which binds the content key to this device,
// this content and a time. Everything here works offline, without Qt and
// without the server's code.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "licence/DeviceKeyWrap.h"
#include "licence/LicenceStatus.h"
#include "licence/LicenceWire.h"
#include "rights/ContentKey.h"
#include "rights/ProtectedHeader.h"
#include "rights/ProtectionCheck.h"
#include "rights/PublicKey.h"

// The largest Header Object a licence request may carry.
inline constexpr std::size_t kMaxRequestHeaderObject = 512 * 1024;

// Reads the Header Object of the protected file at path, as a licence
// request carries it (the file's first object, whole). Fails with the
// rights statuses of a file that cannot be read or is no ASF file.
[[nodiscard]] HRESULT ReadHeaderObjectOfFile(const std::string& path,
                                             std::vector<std::uint8_t>& bytes);

// Parses Header Object bytes and makes the one check of a protected file
// (ReadProtection) on them: RIGHTS_E_NOT_PROTECTED when the header holds
// neither of our two objects, else ReadProtection's statuses.
[[nodiscard]] HRESULT ReadProtectionOfHeaderObject(std::span<const std::uint8_t> bytes,
                                                   CProtectionFacts& facts);

// The licence request's JSON text (POST /license): the hand-over code, the
// file's Header Object, the video ID and the device's public key; lang
// ("zh" or "en", empty for none) asks for the refusal's language.
[[nodiscard]] std::string LicenceRequestText(const std::string& code,
                                             std::span<const std::uint8_t> headerObject,
                                             const std::string& videoId, const CDeviceKey& device,
                                             const std::string& lang = {});

// A licence that passed every check, with its content key.
struct CVerifiedLicence {
    CLicenceBody m_licence;
    CCertificateBody m_certificate;
    CContentKey m_contentKey;
};

// Checks a licence and its certificate for the file whose signed header is
// header, on this device, at now, in this order: the header verifies with
// publisherKey; the certificate is the publisher's and valid at now; the
// licence is signed by the certified key; it names the publisher, this
// device, the header's content ID and key ID, and now lies in
// [notBefore, expiry); its key opens with the device's key and matches the
// header's key checksum. The first failure is returned; out holds the
// content key only on success.
[[nodiscard]] CLicenceStatus VerifyLicence(std::string_view licenceToken,
                                           std::string_view certificateToken,
                                           const CPublicKey& publisherKey,
                                           const CProtectedHeader& header, const CDeviceKey& device,
                                           std::int64_t now, CVerifiedLicence& out);
