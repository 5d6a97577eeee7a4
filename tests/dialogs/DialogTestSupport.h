#pragma once
// What the dialog tests share: a fixture with a temporary folder whose
// conf.ini the store uses, recorded message boxes and answered pickers, a
// way to run a dialog with an action inside its modal loop; the stand-in
// rights objects come from the test support library.

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/com/HResult.h"
#include "platform/ui/Dialog.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/support/StandInRights.h"
#include "tests/support/TestFiles.h"

class QWidget;

// A dialog test: a fresh temporary folder, the store pointed at conf.ini in
// it (which does not exist yet) with nothing left from earlier tests, and
// the recording UI services.
class DialogTest : public QtWidgetTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the dialog modally with body inside its modal loop; a dialog that
    // body leaves open is then cancelled. Returns DoModal's result.
    INT_PTR Run(CDialog& dlg, const std::function<void(QWidget*)>& body);

    // conf.ini of the temporary folder.
    std::filesystem::path ConfigPath() const { return m_dir / "conf.ini"; }
    void WriteConfig(const std::string& bytes) const;
    // The file's bytes; "<missing>" when there is none.
    static std::string ReadBytes(const std::filesystem::path& path);

    std::unique_ptr<CTempFolder> m_folder;
    std::filesystem::path m_dir;  // its path
    CRecordingUiServices m_ui;
};

// The QLineEdit or button text of control id in window, as UTF-8.
std::string ControlText(QWidget* window, int id);
// Replaces the text of edit id, as typing it would (text in UTF-8).
void TypeText(QWidget* window, int id, const std::string& utf8);
// Clicks button id.
void ClickButton(QWidget* window, int id);
