#pragma once
// The licence request: the hand-over code, the protected file's Header
// Object, the video ID and this device's public key, posted as JSON to the
// licence server at the licence page's origin (POST /license). The answer
// is the licence and its certificate, or the server's refusal with its
// message in Chinese. Nothing of the request or the answer is logged.

#include <QUrl>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>

class CDeviceKey;

// What the server answered.
struct CLicenceAnswer {
    bool m_granted = false;
    std::string m_licence;      // the licence token, when granted
    std::string m_certificate;  // the certificate token, when granted
    // When not granted: the server's error code ("code_used", ...; empty
    // when the server did not answer with a refusal) and the message to
    // show (UTF-8, Chinese): the server's own, or ours naming the server.
    std::string m_error;
    std::string m_message;
    int m_status = 0;  // the HTTP status, 0 when there was none
};

// The address of the licence request for a licence page: the page's
// scheme, host and port, path /license.
[[nodiscard]] QUrl LicenceRequestUrl(const QUrl& pageUrl);

// Posts the licence request to the server of pageUrl and waits for its
// answer (the event loop runs meanwhile), at most timeout.
[[nodiscard]] CLicenceAnswer RequestLicence(
    const QUrl& pageUrl, const std::string& code, std::span<const std::uint8_t> headerObject,
    const std::string& videoId, const CDeviceKey& device,
    std::chrono::milliseconds timeout = std::chrono::seconds(20));
