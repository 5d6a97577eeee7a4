/*
 * Takes an opened protected file to a playable source, an error or a cancellation. Open refuses a
 * header that does not hold and settles whether the publisher is trusted, Fetch finds or obtains a
 * licence, and Play turns that licence into the source. The publisher key named by the header is
 * handed to each licence check and to the opening of the source. The file passes by reference
 * until Play moves it away, so whatever needs its header has to happen before Play.
 */
#include "player/LicenceFlow.h"

#include <vector>

#include "licence/DeviceKeyFile.h"
#include "licence/DeviceLicenceStore.h"
#include "licence/LicenceVerifier.h"
#include "licence/LicenceWire.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "playback/ProtectedFileSource.h"
#include "player/PlayerTrace.h"
#include "player/TrustedPublishers.h"

namespace {

CPlayerMedia Failure(std::string message) {
    CPlayerMedia media;
    media.isProtected = true;
    media.error = std::move(message);
    return media;
}

// Leaves error empty, which is how a viewer's no differs from a failure.
CPlayerMedia Cancelled() {
    CPlayerMedia media;
    media.isProtected = true;
    media.cancelled = true;
    return media;
}

std::string Utf8(const std::u16string& text) {
    return Utf16ToAnsi(text, CP_UTF8);
}

}  // namespace

CLicenceFlow::CLicenceFlow(ILicenceFlowSeams& seams, QString settingsFile, std::string dataFolder)
    : m_seams(seams),
      m_settingsFile(std::move(settingsFile)),
      m_dataFolder(std::move(dataFolder)) {}

// A key already held is kept, so calls after the first success do not go to the data folder again.
CStatus CLicenceFlow::PrepareDevice() {
    if (m_device.IsSet()) {
        return {};
    }
    if (m_dataFolder.empty()) {
        return Fail(
            Tr("The player has no data folder for its device key: neither XDG_DATA_HOME nor "
               "HOME names an absolute folder."));
    }
    return LoadOrMakeDeviceKey(m_dataFolder, m_device);
}

CPlayerMedia CLicenceFlow::Open(CMediaFile file) {
    const std::string& path = file.m_path;
    // 1. The header, checked whole before anything it says is used.
    if (!file.m_headerRead) {
        return Failure(
            TrFormat("The protected file {1} cannot be played: {2}", {path, file.m_headerFailure}));
    }
    // Checked before the viewer is asked anything, since step 5 sends the whole Header Object. A
    // size equal to the limit still passes.
    if (file.m_header.Bytes().size() > kMaxRequestHeaderObject) {
        return Failure(TrFormat(
            "The protected file {1} cannot be played: {2}",
            {path, TrFormat("File '{1}': its Header Object is larger than a licence request "
                            "takes ({2} bytes).",
                            {path, std::to_string(kMaxRequestHeaderObject)})}));
    }
    if (!file.m_protectionChecked.Ok()) {
        return Failure(
            TrFormat("The protection of {1} does not verify, so the file is not opened "
                     "and no licence is asked for: {2}",
                     {path, file.m_protectionChecked.m_detail}));
    }
    // The signature was checked with this same key, which shows the header is undamaged but not
    // who made it; that is why the trust question follows. The key is held in Open's own frame
    // because Fetch and Play take it by reference and Play moves the file away.
    const CPublicKey publisher = file.m_protection.header.NamedPublicKey();

    // 2. The publisher.
    if (!IsTrustedPublisher(m_settingsFile, publisher)) {
        const std::string fingerprint = PublisherFingerprint(publisher);
        PlayerTrace("trust question " + fingerprint);
        switch (m_seams.AskTrust(path, fingerprint)) {
            case ILicenceFlowSeams::ETrust::Cancel:
                return Cancelled();
            // Nothing is saved, so the same publisher is asked about again at the next opening.
            case ILicenceFlowSeams::ETrust::Once:
                break;
            case ILicenceFlowSeams::ETrust::Always: {
                if (const CStatus trusted = TrustPublisher(m_settingsFile, publisher);
                    !trusted.Ok()) {
                    // The viewer trusts it for this file at least.
                    CPlayerMedia media = Fetch(file, publisher);
                    // A warning goes only with a file that plays; otherwise the error from Fetch
                    // stands alone. Fetch may have set a warning of its own, which is kept on a
                    // second line.
                    if (media.source) {
                        const std::string trust = TrFormat(
                            "{1} The publisher is trusted for this file only.", {trusted.m_detail});
                        media.warning =
                            media.warning.empty() ? trust : trust + "\n" + media.warning;
                    }
                    return media;
                }
                break;
            }
        }
    }
    return Fetch(file, publisher);
}

CPlayerMedia CLicenceFlow::Fetch(CMediaFile& file, const CPublicKey& publisher) {
    // The file goes to its source at the end; what is said names it still.
    const std::string path = file.m_path;
    const CProtectedHeader& header = file.m_protection.header;
    const std::vector<std::uint8_t>& headerObject = file.m_header.Bytes();
    // 3. The device.
    if (const CStatus device = PrepareDevice(); !device.Ok()) {
        return Failure(
            TrFormat("The protected file {1} cannot be played: {2}", {path, device.m_detail}));
    }
    // Built only once PrepareDevice has succeeded, because the store works with the device key.
    CDeviceLicenceStore store(m_dataFolder, m_device);

    // 4. A licence stored on this device.
    const CStoredLicence stored = store.Find(publisher, header, m_seams.Now());
    // Any other outcome goes on to the licence page instead of failing here.
    if (stored.m_outcome == EStoredLicence::Valid) {
        PlayerTrace("licence found");
        return Play(file, stored.m_licence, publisher);
    }

    // 5. The licence page, only on the web.
    const std::string pageText = Utf8(header.LicenceUrl());
    const QUrl page(QString::fromStdString(pageText));
    if (pageText.empty()) {
        return Failure(
            TrFormat("The protected file {1} names no licence page, so no licence can "
                     "be had for it.",
                     {path}));
    }
    // Tested before the window opens, so an address in the file with another scheme, such as a
    // local file, is never loaded. An empty address has had its own message above.
    if (!page.isValid() ||
        (page.scheme() != QLatin1String("http") && page.scheme() != QLatin1String("https")) ||
        page.host().isEmpty()) {
        return Failure(
            TrFormat("The protected file {1} names the licence page {2}, which is not "
                     "a web address, so it is not opened.",
                     {path, pageText}));
    }
    PlayerTrace("licence window");
    // The page is told which device asks (its key's fingerprint, which the
    // licence request sends as well), so that a viewer whose devices are
    // all taken can free one there. The file's own query is kept as it is
    // written.
    QUrl shown = page;
    // The query is taken encoded and set back in strict mode, so its percent escapes are not
    // reinterpreted. A query of id=7 becomes id=7&device= and the fingerprint; an empty one gets
    // no leading &.
    const QString query = page.query(QUrl::FullyEncoded);
    shown.setQuery((query.isEmpty() ? QString() : query + QLatin1Char('&')) +
                       QStringLiteral("device=") + QString::fromStdString(m_device.Fingerprint()),
                   QUrl::StrictMode);
    std::string code, handedOverId;
    if (!m_seams.ShowLicencePage(shown, code, handedOverId)) {
        return Cancelled();
    }
    const std::string contentId = Utf8(header.ContentId());
    // A code for another video stops here, before it is sent to the server.
    if (handedOverId != contentId) {
        return Failure(
            TrFormat("The licence page handed over a code for the video {1}, but {2} "
                     "is the video {3}. No licence was asked for.",
                     {handedOverId, path, contentId}));
    }
    const CLicenceAnswer answer = m_seams.Request(page, code, headerObject, contentId, m_device);
    if (!answer.m_granted) {
        return Failure(answer.m_message);
    }
    CVerifiedLicence verified;
    // The clock is read again, since the viewer may have spent minutes on the page after the
    // search of the store.
    const std::int64_t now = store.SeeTime(m_seams.Now());
    std::int64_t checkedAt = now;
    CLicenceStatus status = VerifyLicence(answer.m_licence, answer.m_certificate, publisher, header,
                                          m_device, now, verified);
    // A server whose clock is a little ahead issues a licence that is not
    // valid yet here: its signed issue time is then taken as the time, and
    // kept as the last seen one.
    if (status.m_code == ELicenceCode::NotYetValid) {
        std::string payload;
        std::vector<std::uint8_t> signature;
        CLicenceBody body;
        // The payload read here only supplies a time to try. With now at 1000, a beginning of 1450
        // is 450 seconds ahead and is tried; 1600 is the last one taken, and 1601 leaves the
        // status at NotYetValid.
        if (SplitSignedToken(answer.m_licence, payload, signature).Ok() &&
            ParseLicencePayload(payload, body).Ok() && body.m_notBefore > now &&
            body.m_notBefore - now <= kLicenceClockSkew) {
            // The whole check is run again at the later time, signature included, so nothing from
            // the payload parsed above is relied on by itself.
            status = VerifyLicence(answer.m_licence, answer.m_certificate, publisher, header,
                                   m_device, body.m_notBefore, verified);
            // The last seen time moves forward only for a licence that verified; otherwise a
            // beginning nobody vouched for could shift the time later checks use.
            if (status.Ok()) {
                checkedAt = store.SeeTime(body.m_notBefore);
            }
        }
    }
    if (!status.Ok()) {
        return Failure(TrFormat("The licence that {1} sent for {2} does not hold: {3}",
                                {page.host().toStdString(), path, status.m_detail}));
    }
    // This has to come before Play, because header refers into the file that Play moves away. A
    // failed save does not stop playback; it becomes a warning below.
    const CStatus saved =
        store.Save(publisher, header, answer.m_licence, answer.m_certificate, checkedAt);
    if (saved.Ok()) {
        PlayerTrace("licence stored");
    }
    CPlayerMedia media = Play(file, verified, publisher);
    if (!saved.Ok() && media.source) {
        media.warning = TrFormat(
            "{1} The file plays now; its licence is asked for again next time.", {saved.m_detail});
    }
    return media;
}

// Uses the file up: its descriptor and header go to the source, and the caller's file must not be
// read afterwards, whether or not opening succeeds.
CPlayerMedia CLicenceFlow::Play(CMediaFile& file, const CVerifiedLicence& licence,
                                const CPublicKey& publisher) {
    CPlayerMedia media;
    media.isProtected = true;
    // Filled in before the source is opened, so a result that carries an error still has the
    // licence's details.
    media.licence = CMediaLicence{licence.m_licence.m_contentId, licence.m_licence.m_publisher,
                                  licence.m_licence.m_user, licence.m_licence.m_expiry};
    std::unique_ptr<IMediaSource> source;
    if (CStatus opened =
            OpenProtectedSource(std::move(file), licence.m_contentKey, publisher, source);
        !opened.Ok()) {
        media.error = std::move(opened.m_detail);
        return media;
    }
    media.source = std::move(source);
    return media;
}
