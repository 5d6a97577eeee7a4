/*
 * Makes key pairs, a content key, a signed header and a certificate once in the constructor, then
 * issues licence tokens against them. The publisher's key signs the header and the server's key
 * signs each token; the certificate ties the two together. Tokens reuse the stored content key and
 * content ID, so Ok() should be checked before Licence() is called.
 */
#include "tests/support/LicenceMaker.h"

#include "licence/LicenceWire.h"
#include "platform/text/CodePage.h"
#include "rights/HeaderBuilder.h"

CLicenceMaker::CLicenceMaker(const std::string& contentId, const std::string& licenceUrl)
    : m_contentId(contentId) {
    std::array<std::uint8_t, CContentKey::kSize> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Kept to the low byte: i = 1 gives 56, and i = 6 gives 301, stored as 45.
        bytes[i] = static_cast<std::uint8_t>(0x31 * i + 7);
    }
    m_contentKey = CContentKey::FromBytes(bytes);
    const std::u16string id = AnsiToUtf16(contentId, CP_UTF8);
    CHeaderBuilder builder;
    // The && chain stops at the first failure, and its order matters: the header text is taken
    // after signing, then parsed back.
    m_ok =
        SUCCEEDED(CSigningKey::Generate(m_publisher)) &&
        SUCCEEDED(CSigningKey::Generate(m_server)) && SUCCEEDED(builder.SetContentId(id)) &&
        SUCCEEDED(builder.SetKeyId(id)) &&
        SUCCEEDED(builder.SetLicenceUrl(AnsiToUtf16(licenceUrl, CP_UTF8))) &&
        SUCCEEDED(builder.TakeContentKey(m_contentKey)) && SUCCEEDED(builder.Sign(m_publisher)) &&
        SUCCEEDED(builder.GetHeaderText(m_headerText)) &&
        SUCCEEDED(CProtectedHeader::Parse(m_headerText, m_header)) &&
        MakeLicenceKeyCertificate(m_publisher, m_server.PublicKey(), 0, 4000000000LL, m_certificate)
            .Ok();
}

std::string CLicenceMaker::Licence(const CDeviceKey& device, std::int64_t notBefore,
                                   std::int64_t expiry, const std::string& contentId) const {
    CLicenceBody body;
    body.m_licenceId = "00112233445566778899aabbccddeeff";
    body.m_user = "alice";
    // Only the content ID can be overridden; the key ID below stays the header's, so the two can
    // differ.
    body.m_contentId = contentId.empty() ? m_contentId : contentId;
    body.m_keyId = m_contentId;
    body.m_device = device.Fingerprint();
    body.m_publisher = PublisherFingerprint(m_publisher.PublicKey());
    body.m_notBefore = notBefore;
    body.m_expiry = expiry;
    std::string token;
    // Wrapping fills m_key using the licence and key IDs set above, so it must come before the
    // payload text is built.
    if (!WrapContentKey(m_contentKey, device.Public(), body.m_licenceId, body.m_keyId, body.m_key)
             .Ok() ||
        !MakeSignedToken(kLicenceContext, LicencePayloadText(body), m_server, token).Ok()) {
        return {};
    }
    return token;
}
