// The licence request and the player's check of a licence.

#include "licence/LicenceVerifier.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "asf/AsfHeader.h"
#include "asf/AsfIo.h"
#include "asf/AsfRewriter.h"
#include "platform/fs/Fd.h"
#include "platform/json/JsonWriter.h"
#include "platform/text/Base64.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/ContainerStatus.h"

// Carries the player's half of a licence exchange, from a protected file to a checked content key.
// Header Object bytes are read from the file and go as base64url into the request's JSON; the
// protection check parses such bytes from memory and so needs no file. VerifyLicence then follows
// a chain: the publisher's key proves the file's header and the certificate, the certified key
// proves the licence, and the licence's claims are compared with header, device and time before
// its key is unwrapped. The functions share no state, and results travel through out-parameters
// that are reset first.
HRESULT ReadHeaderObjectOfFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    CFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen()) {
        return RightsFail(errno == ENOENT ? RIGHTS_E_INPUT_MISSING : RIGHTS_E_INPUT_UNREADABLE,
                          TrFormat("File '{1}': {2}.", {path, SystemErrorText(errno)}));
    }
    CAsfFdSource source(file.Get());
    CAsfHeader header;
    if (const CAsfStatus status = CAsfRewriter::ReadHeader(source, header); !status.Ok()) {
        return ContainerFail(status, TrFormat("File '{1}': {2}", {path, status.m_detail}));
    }
    // The limit is inclusive: 524288 bytes pass and 524289 are refused. The copy into bytes comes
    // after this test, so a refused file leaves bytes empty.
    if (header.Bytes().size() > kMaxRequestHeaderObject) {
        return RightsFail(RIGHTS_E_UNSUPPORTED,
                          TrFormat("File '{1}': its Header Object is larger than a licence "
                                   "request takes ({2} bytes).",
                                   {path, std::to_string(kMaxRequestHeaderObject)}));
    }
    bytes = header.Bytes();
    return S_OK;
}

HRESULT ReadProtectionOfHeaderObject(std::span<const std::uint8_t> bytes, CProtectionFacts& facts) {
    facts = CProtectionFacts();
    CAsfHeader header;
    if (const CAsfStatus status = header.Parse(bytes.data(), bytes.size()); !status.Ok()) {
        return ContainerFail(status, TrFormat("The Header Object: {1}", {status.m_detail}));
    }
    // Refuses when both objects are absent; a header with just one of them goes on to
    // ReadProtection, which judges it.
    if (!header.ContentEncryption() && !header.ExtendedContentEncryption()) {
        return RightsFail(RIGHTS_E_NOT_PROTECTED,
                          Tr("The Header Object holds no protection of this format."));
    }
    return ReadProtection(header, facts);
}

std::string LicenceRequestText(const std::string& code, std::span<const std::uint8_t> headerObject,
                               const std::string& videoId, const CDeviceKey& device,
                               const std::string& lang) {
    nlohmann::ordered_json json;
    json["code"] = code;
    // The binary header must become text to fit a JSON string, and grows by a third: the largest
    // one, 524288 bytes, takes 699051 characters.
    json["header"] = Base64UrlEncode(headerObject);
    json["videoId"] = videoId;
    json["deviceKey"] = device.PublicText();
    if (!lang.empty()) {
        json["lang"] = lang;
    }
    return JsonText(json);
}

CLicenceStatus VerifyLicence(std::string_view licenceToken, std::string_view certificateToken,
                             const CPublicKey& publisherKey, const CProtectedHeader& header,
                             const CDeviceKey& device, std::int64_t now, CVerifiedLicence& out) {
    out = CVerifiedLicence();
    if (const HRESULT status = header.Verify(publisherKey); FAILED(status)) {
        return LicenceFail(
            ELicenceCode::WrongPublisher,
            TrFormat("The file's header is not the publisher's: {1}", {TakeRightsDetail(status)}));
    }
    CCertificateBody certificate;
    // The certificate comes before the licence because it supplies the key that the licence's
    // signature is checked with.
    if (CLicenceStatus status =
            VerifyLicenceKeyCertificate(certificateToken, publisherKey, now, certificate);
        !status.Ok()) {
        return status;
    }
    std::string payload;
    std::vector<std::uint8_t> signature;
    if (CLicenceStatus status = SplitSignedToken(licenceToken, payload, signature); !status.Ok()) {
        // Replaces the splitter's general wording, so the user can tell a bad licence from a bad
        // certificate; the code stays Malformed.
        status.m_detail = Tr("The licence is not a signed token.");
        return status;
    }
    CPublicKey licenceKey;
    if (const HRESULT status = CPublicKey::FromEncoded(certificate.m_licenceKey, licenceKey);
        FAILED(status)) {
        return LicenceFail(ELicenceCode::Malformed, TakeRightsDetail(status));
    }
    // The signature is checked over the payload as received, before its JSON is parsed. The
    // licence context keeps a signature made for a certificate from passing here.
    if (const HRESULT status =
            licenceKey.Verify(SignedTokenBytes(kLicenceContext, payload), signature);
        FAILED(status)) {
        (void)TakeRightsDetail(status);
        return LicenceFail(ELicenceCode::BadSignature,
                           Tr("The licence's signature does not verify with the certified "
                              "licence key."));
    }
    CLicenceBody licence;
    if (CLicenceStatus status = ParseLicencePayload(payload, licence); !status.Ok()) {
        return status;
    }
    // The certificate's fingerprint was already matched to publisherKey, so equality here ties the
    // licence to that key as well.
    if (licence.m_publisher != certificate.m_publisher) {
        return LicenceFail(ELicenceCode::WrongPublisher,
                           Tr("The licence names another publisher than its certificate."));
    }
    if (licence.m_device != device.Fingerprint()) {
        return LicenceFail(ELicenceCode::WrongDevice, Tr("The licence is for another device."));
    }
    // The header gives its IDs in UTF-16 and the licence in UTF-8, so the header's are converted
    // first; the match is then exact, case included.
    if (licence.m_contentId != Utf16ToAnsi(header.ContentId(), CP_UTF8) ||
        licence.m_keyId != Utf16ToAnsi(header.KeyId(), CP_UTF8)) {
        return LicenceFail(ELicenceCode::WrongContent,
                           Tr("The licence is for another content ID or key ID than the "
                              "file's."));
    }
    // With notBefore 100 and expiry 200, now passes from 100 to 199. A negative now skips the
    // certificate's time checks but fails here, since a parsed notBefore is at least 0.
    if (now < licence.m_notBefore) {
        return LicenceFail(ELicenceCode::NotYetValid, Tr("The licence is not valid yet."));
    }
    if (now >= licence.m_expiry) {
        return LicenceFail(ELicenceCode::Expired, Tr("The licence has expired."));
    }
    CContentKey key;
    if (CLicenceStatus status =
            UnwrapContentKey(licence.m_key, device, licence.m_licenceId, licence.m_keyId, key);
        !status.Ok()) {
        return status;
    }
    // Ties the unwrapped key to this file: a key can open correctly for the device and still not
    // be the one the header's checksum was made from.
    if (const HRESULT status = header.VerifyKeyChecksum(key); FAILED(status)) {
        (void)TakeRightsDetail(status);
        return LicenceFail(ELicenceCode::KeyMismatch,
                           Tr("The licence's key does not match the file's key checksum."));
    }
    // Filled after the last check, so an earlier return leaves out in its default state. licence
    // is moved from and must not be read below this line.
    out.m_licence = std::move(licence);
    out.m_certificate = certificate;
    out.m_contentKey = key;
    return {};
}
