#pragma once
// Licences made in the test, as a licence server would make them, without
// one: a publisher (its signing key), the signed header of one video, the
// server's licence key and the publisher's certificate for it, and licences
// for any device and time.

#include <cstdint>
#include <string>

#include "licence/DeviceKeyWrap.h"
#include "rights/ContentKey.h"
#include "rights/ProtectedHeader.h"
#include "rights/SigningKey.h"

class CLicenceMaker {
public:
    // A new publisher and server key, and the header of contentId (also the
    // key ID) at licenceUrl; Ok() says whether all of it could be made.
    explicit CLicenceMaker(
        const std::string& contentId = "V1",
        const std::string& licenceUrl = "http://127.0.0.1:9/drm/drm.aspx?id=V1&dlgx=400&dlgy=300");

    [[nodiscard]] bool Ok() const { return m_ok; }
    [[nodiscard]] const CSigningKey& Publisher() const { return m_publisher; }
    [[nodiscard]] const CPublicKey& PublisherKey() const { return m_publisher.PublicKey(); }
    [[nodiscard]] const CProtectedHeader& Header() const { return m_header; }
    [[nodiscard]] const std::u16string& HeaderText() const { return m_headerText; }
    [[nodiscard]] const CContentKey& ContentKey() const { return m_contentKey; }
    // The certificate, valid from 0 until a time far ahead.
    [[nodiscard]] const std::string& Certificate() const { return m_certificate; }

    // A licence token for device, valid in [notBefore, expiry); contentId
    // and keyId default to the header's.
    [[nodiscard]] std::string Licence(const CDeviceKey& device, std::int64_t notBefore,
                                      std::int64_t expiry, const std::string& contentId = {}) const;

private:
    bool m_ok = false;
    std::string m_contentId;
    CSigningKey m_publisher;
    CSigningKey m_server;
    CContentKey m_contentKey;
    std::u16string m_headerText;
    CProtectedHeader m_header;
    std::string m_certificate;
};
