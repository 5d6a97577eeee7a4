/*
 * Lets the user edit the licence page URL and the licence window size kept in conf.ini.
 * OnInitDialog puts the stored values straight into the edits; on OK, UpdateData runs
 * DoDataExchange, which reads and range-checks the two sizes into the members. The URL has no
 * member: OnBnClickedOk reads it itself and has IsLicensePageUrl judge it. The store is written
 * after both checks have passed, so a refusal at either one leaves conf.ini alone.
 */
#include "SettingDialog.h"

#include <string>

#include "CodePage.h"
#include "ConfigKeys.h"
#include "DataExchange.h"
#include "IniFile.h"
#include "UiServices.h"

namespace {

// Must not rise above LICENSE_SIZE_UNSET: an emptied field takes that value and then goes through
// the same range check.
constexpr int kMinSize = 0;
constexpr int kMaxSize = 2000;

constexpr char kBadLicenseUrl[] = "请输入以 http:// 或 https:// 开头的发放证书网址";

// Takes any char value, including the negative bytes of double-byte text, for which std::isspace
// is undefined, and does not depend on the locale.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Blanks are below 0x40, so they are never part of a double-byte character
// and trimming bytes at either end cannot cut one.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    // The result points into the caller's text and must not outlive it. OnBnClickedOk copies it
    // into a std::string in the same statement that creates the temporary text.
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool IsDigits(std::string_view text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A size field: as the integer exchange reads it, except that an empty
// field is the default size, 0, as the note beside the fields promises.
void DDX_SizeText(CDataExchange* pDX, int nIDC, int& value) {
    // A refused field does not leave DoDataExchange by itself, so after the first failure the
    // later exchanges have to step aside here.
    if (pDX->Failed()) {
        return;
    }
    if (pDX->m_bSaveAndValidate && pDX->m_pDlgWnd->GetDlgItemText(nIDC).empty()) {
        // DDX_Text is skipped on this path, so the edit has to be named here for the range check
        // that follows.
        pDX->PrepareEditCtrl(nIDC);
        value = LICENSE_SIZE_UNSET;
        return;
    }
    DDX_Text(pDX, nIDC, value);
}

}  // namespace

bool IsLicensePageUrl(std::string_view url) {
    url = Trim(url);
    for (const char c : url) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    std::string_view rest;
    if (StartsWithNoCase(url, "http://")) {
        rest = url.substr(7);
    } else if (StartsWithNoCase(url, "https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // User information is cut off before the search for a port, since its own colon would be taken
    // for the port's: "u:p@host:8080" becomes "host:8080".
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 address holds colons of its own, so the port is looked for after the
    // bracket. In "[::1]:8080" close is 4, host is "::1" and port is "8080".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            port = after.substr(1);
        }
    } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        // Splits at the first colon, so a second one falls into the port and IsDigits refuses it:
        // "a:b:1" gives port "b:1".
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    return !host.empty() && IsDigits(port);
}

IMPLEMENT_DYNAMIC(CSettingDialog, CDialog)

CSettingDialog::CSettingDialog(CWnd* pParent) : CDialog(IDD_SETTING_DIALOG, pParent) {}

CSettingDialog::~CSettingDialog() = default;

BEGIN_MESSAGE_MAP(CSettingDialog, CDialog)
ON_BN_CLICKED(IDOK, &CSettingDialog::OnBnClickedOk)
END_MESSAGE_MAP()

void CSettingDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_SizeText(pDX, IDC_EDIT_WIDTH, m_nWidth);
    // Each range check follows its own exchange directly, because a refusal goes to the edit
    // prepared last.
    DDV_MinMaxInt(pDX, m_nWidth, kMinSize, kMaxSize);
    DDX_SizeText(pDX, IDC_EDIT_HEIGHT, m_nHeight);
    DDV_MinMaxInt(pDX, m_nHeight, kMinSize, kMaxSize);
}

BOOL CSettingDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    const std::string strUrl =
        g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_LICENSE_URL, DEFAULT_LICENSE_URL);
    SetDlgItemText(IDC_EDIT_LICENSEURL, strUrl.c_str());
    SetDlgItemInt(IDC_EDIT_WIDTH,
                  g_iniFile.GetInt(CONFIG_SECTION, CONFIG_KEY_WIDTH, LICENSE_SIZE_UNSET));
    SetDlgItemInt(IDC_EDIT_HEIGHT,
                  g_iniFile.GetInt(CONFIG_SECTION, CONFIG_KEY_HEIGHT, LICENSE_SIZE_UNSET));
    return TRUE;
}

void CSettingDialog::OnBnClickedOk() {
    // A size at fault has already been reported by the exchange, so there is nothing to add here.
    if (!UpdateData(TRUE)) {
        return;
    }
    // Checked before anything is written, so a refused URL leaves every
    // setting as it was.
    const std::string strUrl(Trim(GetDlgItemText(IDC_EDIT_LICENSEURL)));
    if (!IsLicensePageUrl(strUrl)) {
        MessageBox(Utf8ToAnsi(kBadLicenseUrl).c_str(), nullptr, MB_ICONEXCLAMATION);
        // This check runs outside UpdateData, so it needs an exchange object of its own to send
        // the user back to the URL edit.
        CDataExchange dx(this, TRUE);
        dx.PrepareEditCtrl(IDC_EDIT_LICENSEURL);
        dx.Fail();
        return;
    }

    // The sizes come from the members UpdateData has just filled; all three values are set before
    // the single Save.
    g_iniFile.SetInt(CONFIG_SECTION, CONFIG_KEY_WIDTH, m_nWidth);
    g_iniFile.SetInt(CONFIG_SECTION, CONFIG_KEY_HEIGHT, m_nHeight);
    g_iniFile.SetString(CONFIG_SECTION, CONFIG_KEY_LICENSE_URL, strUrl.c_str());
    g_iniFile.Save();
    EndDialog(IDOK);
}
