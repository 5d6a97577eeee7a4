#pragma once
// The main window: four buttons, three of which open the working dialogs and
// one closes the program; its system menu carries the About item.

#include "platform/ui/Dialog.h"
#include "res/resource.h"

class CMainDialog : public CDialog {
public:
    // The dialog on template 102, with the application icon loaded.
    explicit CMainDialog(CWnd* pParent = nullptr);
    ~CMainDialog() override;

    // Appends the About item to the system menu, sets the icons, and points
    // the configuration store at conf.ini (beside the executable, or in the
    // user's configuration folder where that folder cannot take it) and
    // loads it.
    BOOL OnInitDialog() override;

protected:
    // 0x10 (whatever the low four bits) opens the About box; anything else
    // gets the default processing.
    void OnSysCommand(UINT nID, LPARAM lParam);
    // Draws the icon centred in the client area while minimised.
    void OnPaint();
    // The icon shown while the minimised window is dragged.
    HCURSOR OnQueryDragIcon();
    void OnBnClickedSingleFile();
    void OnBnClickedBatch();
    void OnBnClickedSettings();

    HICON m_hIcon;

    DECLARE_MESSAGE_MAP()
};

// Where an icon of iconExtent pixels starts when centred in clientExtent:
// (clientExtent - iconExtent + 1) / 2, truncating toward zero.
int CenteredIconOrigin(int clientExtent, int iconExtent);
