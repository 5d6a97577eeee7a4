/*
 * Puts the licence flow's questions to the viewer and passes its requests on. AskTrust and
 * ShowLicencePage each run a window and return once it has an outcome, while Request hands its
 * arguments straight to RequestLicence and Now reads the clock. The parent widget is the only
 * state kept, so a call depends on no earlier one.
 */
#include "player/PlayerSeams.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <ctime>

#include "platform/text/Translate.h"
#include "player/LicenceWindow.h"

ILicenceFlowSeams::ETrust CPlayerSeams::AskTrust(const std::string& path,
                                                 const std::string& fingerprint) {
    // The guarded pointer reads as null once the parent is destroyed; the box then simply has no
    // parent.
    QMessageBox box(m_parent);
    box.setObjectName(QStringLiteral("trustPublisher"));
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QString::fromUtf8(Tr("Pravoly Player")));
    box.setText(QString::fromStdString(
        TrFormat("{1} comes from a publisher this player does not know yet.",
                 {QFileInfo(QString::fromStdString(path)).fileName().toStdString()})));
    box.setInformativeText(QString::fromStdString(
        TrFormat("The publisher's key has the fingerprint\n{1}\nTrust this publisher only if the "
                 "fingerprint is the one the publisher gave you.",
                 {fingerprint})));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPushButton* once = box.addButton(QString::fromUtf8(Tr("Trust once")), QMessageBox::AcceptRole);
    once->setObjectName(QStringLiteral("trustOnce"));
    QPushButton* always =
        box.addButton(QString::fromUtf8(Tr("Always trust")), QMessageBox::AcceptRole);
    always->setObjectName(QStringLiteral("trustAlways"));
    QPushButton* cancel = box.addButton(QString::fromUtf8(Tr("Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Cancel is the default as well as the escape button, so pressing Enter without choosing
    // trusts nobody.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // Both trust buttons have the accept role, so only the clicked button itself tells them apart.
    if (box.clickedButton() == once) {
        return ETrust::Once;
    }
    if (box.clickedButton() == always) {
        return ETrust::Always;
    }
    return ETrust::Cancel;
}

bool CPlayerSeams::ShowLicencePage(const QUrl& page, std::string& code, std::string& videoId) {
    // A top-level window of its own: without a window manager only a real
    // top-level window takes the keyboard.
    CLicenceWindow window(page);
    // On any other outcome code and videoId keep what the caller had in them.
    if (window.Run() != CLicenceWindow::EOutcome::HandedOver) {
        return false;
    }
    code = window.Code();
    videoId = window.HandedOverId();
    return true;
}

CLicenceAnswer CPlayerSeams::Request(const QUrl& page, const std::string& code,
                                     std::span<const std::uint8_t> headerObject,
                                     const std::string& videoId, const CDeviceKey& device) {
    return RequestLicence(page, code, headerObject, videoId, device);
}

std::int64_t CPlayerSeams::Now() {
    // Whole seconds since the start of 1970, in UTC.
    return static_cast<std::int64_t>(std::time(nullptr));
}
