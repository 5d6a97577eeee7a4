#pragma once
// What the dialog tests share: a fixture with a temporary folder whose
// conf.ini the store uses, recorded message boxes and answered pickers, a
// way to run a dialog with an action inside its modal loop, and stand-in
// rights objects registered under the three ProgIDs that record what the
// protection routine hands them.

#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dialog.h"
#include "HResult.h"
#include "ModalDriver.h"
#include "RecordingUiServices.h"

class CScopedClassRegistration;
class QWidget;

// What one protection run handed to the rights objects.
struct CHandOver {
    std::string input;   // the protect object's input file
    std::string output;  // where it was asked to write
    std::string url;     // the header's licence-acquisition URL
    std::string id;      // the header's content ID
    std::string keyId;   // the keys object's key ID
};

// Stand-in rights objects, registered while the object lives. Each run is
// recorded; ProtectFile answers with finalStatus.
class CStandInRights {
public:
    CStandInRights();
    ~CStandInRights();

    CStandInRights(const CStandInRights&) = delete;
    CStandInRights& operator=(const CStandInRights&) = delete;

    // The runs so far, one entry per ProtectFile call.
    const std::vector<CHandOver>& Runs() const;
    // How many objects were created.
    int Created() const;
    // What ProtectFile returns (a failure is reported by the routine).
    void SetFinalStatus(HRESULT hr);

private:
    std::vector<std::unique_ptr<CScopedClassRegistration>> m_registrations;
};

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

    std::filesystem::path m_dir;
    CRecordingUiServices m_ui;
};

// The QLineEdit or button text of control id in window, as UTF-8.
std::string ControlText(QWidget* window, int id);
// Replaces the text of edit id, as typing it would (text in UTF-8).
void TypeText(QWidget* window, int id, const std::string& utf8);
// Clicks button id.
void ClickButton(QWidget* window, int id);
