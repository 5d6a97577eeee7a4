#include "shell/AboutDialog.h"

#include <cstddef>

#include "platform/text/CodePage.h"
#include "res/Resources.h"

namespace {

// The copyright line is the template's third control, a label.
constexpr std::size_t kCopyrightLine = 2;

}  // namespace

CAboutDialog::CAboutDialog() : CDialog(IDD_ABOUTBOX) {}

BEGIN_MESSAGE_MAP(CAboutDialog, CDialog)
END_MESSAGE_MAP()

std::string AboutVersionLine() {
    const VersionInfo& info = GetVersionInfo();
    return std::string("版本 ") + info.fileVersionText + "  " + info.legalCopyright;
}

BOOL CAboutDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    // If the template changes and another control stands here, its text is left alone.
    if (m_controls.size() > kCopyrightLine &&
        m_controls[kCopyrightLine]->GetDlgCtrlID() == IDC_STATIC) {
        m_controls[kCopyrightLine]->SetWindowText(Utf8ToAnsi(AboutVersionLine()).c_str());
    }
    return TRUE;
}
