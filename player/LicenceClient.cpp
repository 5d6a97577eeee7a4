/*
 * Posts one licence request as JSON and waits in a local event loop until the reply finishes. The
 * request address is built from the licence page's, and a page that is not http or https is turned
 * away before anything is sent. The reply then ends in one of three ways: no HTTP status, a grant
 * with both tokens, or no grant. The last and the first carry a message to show.
 */
#include "player/LicenceClient.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "licence/LicenceVerifier.h"
#include "platform/text/Translate.h"

namespace {

// The longest answer read: a licence and a certificate are well under this.
constexpr qint64 kMaxAnswer = qint64{256} * 1024;

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

// The page's path, query, fragment and any user name are left behind. A page without a port gives
// -1, which leaves the port unset here too, so the scheme's default applies.
QUrl LicenceRequestUrl(const QUrl& pageUrl) {
    QUrl url;
    url.setScheme(pageUrl.scheme());
    url.setHost(pageUrl.host());
    url.setPort(pageUrl.port());
    url.setPath(QStringLiteral("/license"));
    return url;
}

CLicenceAnswer RequestLicence(const QUrl& pageUrl, const std::string& code,
                              std::span<const std::uint8_t> headerObject,
                              const std::string& videoId, const CDeviceKey& device,
                              std::chrono::milliseconds timeout) {
    const QUrl url = LicenceRequestUrl(pageUrl);
    const std::string server = Utf8(url.toDisplayString());
    CLicenceAnswer answer;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        answer.m_message =
            TrFormat("The licence page {1} is not on a web server, so no licence can be asked for.",
                     {Utf8(pageUrl.toDisplayString())});
        return answer;
    }

    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Accept-Language", "zh-CN");
    // A licence comes from the page's own server only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    const std::string body = LicenceRequestText(code, headerObject, videoId, device, "zh");
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body));
    // post returns at once and finished comes later through the event loop, so connecting after it
    // misses nothing.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();

    answer.m_status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A longer answer is cut at 262144 bytes; JSON cut short does not parse and so ends as no
    // grant below.
    const QByteArray bytes = reply->isOpen() ? reply->read(kMaxAnswer) : QByteArray();
    const QNetworkReply::NetworkError error = reply->error();
    const QString reason = reply->errorString();
    reply->deleteLater();
    // Status 0 means no HTTP answer came. An abort by the transfer timeout is reported as
    // OperationCanceledError. The seconds are rounded up: 1500 ms gives 2499 / 1000 = 2, and 20000
    // ms gives 20.
    if (answer.m_status == 0) {
        answer.m_message =
            error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError
                ? TrFormat("The licence server {1} did not answer within {2} seconds.",
                           {server, std::to_string((timeout.count() + 999) / 1000)})
                : TrFormat("The licence server {1} cannot be reached: {2}", {server, Utf8(reason)});
        return answer;
    }

    // Bytes that are not a JSON object give an empty one, so the isString tests fail and the texts
    // read below come out empty.
    const QJsonObject json = QJsonDocument::fromJson(bytes).object();
    if (answer.m_status == 200 && json.value(QStringLiteral("license")).isString() &&
        json.value(QStringLiteral("certificate")).isString()) {
        answer.m_granted = true;
        answer.m_licence = Utf8(json.value(QStringLiteral("license")).toString());
        answer.m_certificate = Utf8(json.value(QStringLiteral("certificate")).toString());
        return answer;
    }
    answer.m_error = Utf8(json.value(QStringLiteral("error")).toString());
    const QString message = json.value(QStringLiteral("message")).toString();
    // The server's own words are shown only for a status other than 200 with both an error code
    // and a message. A 200 without both tokens gets the text with the status, whatever message it
    // carries.
    answer.m_message = answer.m_status != 200 && !answer.m_error.empty() && !message.isEmpty()
                           ? Utf8(message)
                           : TrFormat("The licence server {1} gave no licence (HTTP status {2}).",
                                      {server, std::to_string(answer.m_status)});
    return answer;
}
