#pragma once
// The licence flow's seams as the player has them: the question about an
// unknown publisher in a message box of its own (trust once, always
// trust, cancel), the licence page in the licence window, the request to
// the page's server, the system clock. Tests derive from it to replace a
// part.

#include <QPointer>
#include <QWidget>

#include "player/LicenceFlow.h"

class CPlayerSeams : public ILicenceFlowSeams {
public:
    // The windows are shown over parent.
    explicit CPlayerSeams(QWidget* parent = nullptr) : m_parent(parent) {}

    // The question's box is named "trustPublisher", its buttons
    // "trustOnce", "trustAlways" and "cancel"; Esc and the close button
    // cancel.
    [[nodiscard]] ETrust AskTrust(const std::string& path, const std::string& fingerprint) override;
    // The licence window (CLicenceWindow), modal.
    [[nodiscard]] bool ShowLicencePage(const QUrl& page, std::string& code,
                                       std::string& videoId) override;
    [[nodiscard]] CLicenceAnswer Request(const QUrl& page, const std::string& code,
                                         std::span<const std::uint8_t> headerObject,
                                         const std::string& videoId,
                                         const CDeviceKey& device) override;
    [[nodiscard]] std::int64_t Now() override;

private:
    QPointer<QWidget> m_parent;
};
