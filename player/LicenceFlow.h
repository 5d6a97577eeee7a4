#pragma once
// Opening a protected file: from its header to the source that plays it.
//
//   1. The file's Header Object, read and its protection checked once
//      when the file was opened (OpenMediaFile: ReadProtection, then the
//      signature with the key the header names). A header that does not
//      verify is refused: no licence page is opened.
//   2. A publisher not in the trusted list is shown to the viewer by its
//      key's fingerprint: trust once, always (saved in the settings), or
//      cancel.
//   3. The device key is read (made on the first start).
//   4. A stored licence that holds plays at once.
//   5. Otherwise the licence page the header names opens; the code it
//      hands over (for the header's content ID only) is sent with the
//      Header Object to the page's server, and the licence received is
//      verified, stored and played.
//
// Licences are checked at the store's effective time, max(the clock, the
// last seen time) (CDeviceLicenceStore::SeeTime).
//
// The windows and the network are seams (ILicenceFlowSeams), so tests
// drive the flow with stand-ins; the player's own seams are CPlayerSeams
// (player/PlayerSeams.h).

#include <QString>
#include <QUrl>
#include <cstdint>
#include <span>
#include <string>

#include "licence/DeviceKeyWrap.h"
#include "licence/LicenceVerifier.h"
#include "platform/text/Status.h"
#include "playback/MediaFile.h"
#include "player/LicenceClient.h"
#include "player/PlayerMedia.h"
#include "rights/ContentKey.h"
#include "rights/ProtectedHeader.h"
#include "rights/PublicKey.h"

// How far ahead of the player's time a licence just received may begin
// (the server's clock ahead of ours): it is then taken at its beginning.
inline constexpr std::int64_t kLicenceClockSkew = 600;

class ILicenceFlowSeams {
public:
    virtual ~ILicenceFlowSeams() = default;

    // The viewer's answer about a publisher the player does not know.
    enum class ETrust { Once, Always, Cancel };
    // Asks whether to trust the publisher of path, shown by its key's
    // fingerprint.
    [[nodiscard]] virtual ETrust AskTrust(const std::string& path,
                                          const std::string& fingerprint) = 0;
    // Shows the licence page until it hands over (true, with the code and
    // the video ID it handed over) or the viewer closes it (false).
    [[nodiscard]] virtual bool ShowLicencePage(const QUrl& page, std::string& code,
                                               std::string& videoId) = 0;
    // The licence request to the page's server (RequestLicence).
    [[nodiscard]] virtual CLicenceAnswer Request(const QUrl& page, const std::string& code,
                                                 std::span<const std::uint8_t> headerObject,
                                                 const std::string& videoId,
                                                 const CDeviceKey& device) = 0;
    // The clock: seconds since the epoch.
    [[nodiscard]] virtual std::int64_t Now() = 0;
};

class CLicenceFlow {
public:
    // The flow asks through seams (not owned), keeps trusted publishers in
    // settingsFile and the device key and licences in dataFolder.
    CLicenceFlow(ILicenceFlowSeams& seams, QString settingsFile, std::string dataFolder);

    // Reads the device key, making it on the first start; fails (UTF-8)
    // when its file is refused. Open does it too, when needed.
    [[nodiscard]] CStatus PrepareDevice();

    // Opens the protected file the player has opened (OpenMediaFile): the
    // source to play, a message, or cancelled (the viewer said no: nothing
    // to show). The file is read on through the descriptor it was opened
    // with, its header as it was read then.
    [[nodiscard]] CPlayerMedia Open(CMediaFile file);

private:
    CPlayerMedia Fetch(CMediaFile& file, const CPublicKey& publisher);
    CPlayerMedia Play(CMediaFile& file, const CVerifiedLicence& licence,
                      const CPublicKey& publisher);

    ILicenceFlowSeams& m_seams;
    QString m_settingsFile;
    std::string m_dataFolder;
    CDeviceKey m_device;
};
