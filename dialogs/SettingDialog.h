#pragma once
// The settings dialog: the licence page URL and the size of the window in
// which a player shows that page. It shows what conf.ini holds when it opens
// and, on "应用设置", checks the fields and writes them back; Esc or the
// close box leaves conf.ini as it is. The rules the fields obey are those of
// LicenceSettings.h, which the jobs apply to what is stored.

#include "config/LicenceSettings.h"
#include "platform/ui/Dialog.h"
#include "res/resource.h"

class CSettingDialog : public CDialog {
    DECLARE_DYNAMIC(CSettingDialog)

public:
    // The dialog on template 131, owned by pParent (nullptr: the window the
    // user works in).
    explicit CSettingDialog(CWnd* pParent = nullptr);
    ~CSettingDialog() override;

    // The licence window width and height, exchanged with edits 1010 and 1009.
    int m_nWidth = 0;
    int m_nHeight = 0;

protected:
    // Width, then height, each a decimal integer from 0 to 2000; an empty
    // field reads as 0 (the default size). The first field at fault shows
    // its message and takes the focus with its text selected.
    void DoDataExchange(CDataExchange* pDX) override;

    // Fills the three edits from conf.ini; TRUE, so "应用设置" takes the focus.
    BOOL OnInitDialog() override;

    // Checks the sizes and the URL and only then writes Width, Height and the
    // licence page URL and closes with IDOK. A field at fault is reported and
    // nothing is written; the dialog stays open.
    void OnBnClickedOk();

    DECLARE_MESSAGE_MAP()
};
