#include "dialogs/SettingDialog.h"

#include <string>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "config/LicenceSettings.h"
#include "platform/text/CodePage.h"
#include "platform/ui/DataExchange.h"
#include "platform/uicore/UiServices.h"

namespace {

constexpr char kBadLicenceUrl[] = "请输入以 http:// 或 https:// 开头的发放证书网址";

// A size field: as the integer exchange reads it, except that an empty
// field is the default size, 0, as the note beside the fields promises.
void DDX_SizeText(CDataExchange* pDX, int nIDC, int& value) {
    if (pDX->Failed()) {
        return;
    }
    if (pDX->m_bSaveAndValidate && pDX->m_pDlgWnd->GetDlgItemText(nIDC).empty()) {
        pDX->PrepareEditCtrl(nIDC);
        value = LICENCE_SIZE_UNSET;
        return;
    }
    DDX_Text(pDX, nIDC, value);
}

}  // namespace

IMPLEMENT_DYNAMIC(CSettingDialog, CDialog)

CSettingDialog::CSettingDialog(CWnd* pParent) : CDialog(IDD_SETTING_DIALOG, pParent) {}

CSettingDialog::~CSettingDialog() = default;

BEGIN_MESSAGE_MAP(CSettingDialog, CDialog)
ON_BN_CLICKED(IDOK, &CSettingDialog::OnBnClickedOk)
END_MESSAGE_MAP()

void CSettingDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_SizeText(pDX, IDC_EDIT_WIDTH, m_nWidth);
    DDV_MinMaxInt(pDX, m_nWidth, LICENCE_SIZE_MIN, LICENCE_SIZE_MAX);
    DDX_SizeText(pDX, IDC_EDIT_HEIGHT, m_nHeight);
    DDV_MinMaxInt(pDX, m_nHeight, LICENCE_SIZE_MIN, LICENCE_SIZE_MAX);
}

BOOL CSettingDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    const std::string strUrl =
        g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_LICENCE_URL, DEFAULT_LICENCE_URL);
    SetDlgItemText(IDC_EDIT_LICENCEURL, strUrl.c_str());
    SetDlgItemInt(IDC_EDIT_WIDTH,
                  g_iniFile.GetInt(CONFIG_SECTION, CONFIG_KEY_WIDTH, LICENCE_SIZE_UNSET));
    SetDlgItemInt(IDC_EDIT_HEIGHT,
                  g_iniFile.GetInt(CONFIG_SECTION, CONFIG_KEY_HEIGHT, LICENCE_SIZE_UNSET));
    return TRUE;
}

void CSettingDialog::OnBnClickedOk() {
    if (!UpdateData(TRUE)) {
        return;
    }
    // Checked before anything is written, so a refused URL leaves every
    // setting as it was.
    const std::string strUrl(TrimLicencePageUrl(GetDlgItemText(IDC_EDIT_LICENCEURL)));
    if (!IsLicencePageUrl(strUrl)) {
        MessageBox(Utf8ToAnsi(kBadLicenceUrl).c_str(), nullptr, MB_ICONEXCLAMATION);
        CDataExchange dx(this, TRUE);
        dx.PrepareEditCtrl(IDC_EDIT_LICENCEURL);
        dx.Fail();
        return;
    }

    g_iniFile.SetInt(CONFIG_SECTION, CONFIG_KEY_WIDTH, m_nWidth);
    g_iniFile.SetInt(CONFIG_SECTION, CONFIG_KEY_HEIGHT, m_nHeight);
    g_iniFile.SetString(CONFIG_SECTION, CONFIG_KEY_LICENCE_URL, strUrl.c_str());
    g_iniFile.Save();
    EndDialog(IDOK);
}
