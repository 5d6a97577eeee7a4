#include "shell/MainDialog.h"

#include <string>

#include "config/ConfigLocation.h"
#include "config/IniFile.h"
#include "dialogs/FolderDialog.h"
#include "dialogs/SettingDialog.h"
#include "dialogs/SingleFileDialog.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PaintDC.h"
#include "platform/ui/WinApp.h"
#include "res/Resources.h"
#include "shell/AboutDialog.h"

CMainDialog::CMainDialog(CWnd* pParent)
    : CDialog(IDD_MAIN_DIALOG, pParent), m_hIcon(LoadIconResource(IDR_MAINFRAME)) {}

CMainDialog::~CMainDialog() = default;

BEGIN_MESSAGE_MAP(CMainDialog, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_BTN_SINGLEFILE, &CMainDialog::OnBnClickedSingleFile)
ON_BN_CLICKED(IDC_BTN_BATCH, &CMainDialog::OnBnClickedBatch)
ON_BN_CLICKED(IDC_BTN_SETTING, &CMainDialog::OnBnClickedSettings)
END_MESSAGE_MAP()

int CenteredIconOrigin(int clientExtent, int iconExtent) {
    return (clientExtent - iconExtent + 1) / 2;
}

BOOL CMainDialog::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        const char* about = FindResourceString(IDS_ABOUTBOX);
        const std::string strAboutMenu = about ? Utf8ToAnsi(about) : std::string();
        if (!strAboutMenu.empty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu.c_str());
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    // conf.ini beside the executable, or in the user's configuration folder
    // when the executable's folder cannot take it (ConfigLocation.h).
    UseConfigLocation(g_iniFile, LocateConfigFile(GetExeDir()));
    // A settings file that is there but cannot be used is said once; the
    // defaults apply and the file stays as it is (the store never replaces
    // what it could not read). A missing file is an ordinary first start.
    if (const CIniStatus settings = g_iniFile.Read(); SettingsFileRefused(settings)) {
        const std::string text = TrFormat(
            "The settings cannot be used: {1}. The program starts with its default settings "
            "and leaves the file as it is.",
            {settings.m_detail});
        AfxMessageBox(Utf8ToAnsi(text).c_str(), MB_OK | MB_ICONWARNING);
    }

    return TRUE;
}

void CMainDialog::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDialog dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CMainDialog::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    CRect rect;
    GetClientRect(&rect);
    const int x = CenteredIconOrigin(rect.Width(), cxIcon);
    const int y = CenteredIconOrigin(rect.Height(), cyIcon);
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CMainDialog::OnQueryDragIcon() {
    return m_hIcon;
}

// Each working dialog is a fresh local object without a parent, shown
// modally; its result is not looked at.

void CMainDialog::OnBnClickedSingleFile() {
    CSingleFileDialog dlg;
    dlg.DoModal();
}

void CMainDialog::OnBnClickedBatch() {
    CFolderDialog dlg;
    dlg.DoModal();
}

void CMainDialog::OnBnClickedSettings() {
    CSettingDialog dlg;
    dlg.DoModal();
}
