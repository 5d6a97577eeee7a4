#pragma once
// A modal dialog built from a dialog template (res/). DoModal builds the
// window and its controls, calls OnInitDialog, runs the modal loop and
// destroys the window again; the object itself lives on, so a dialog is
// usually a local object of its opener.
//
// Control identifiers are the template's. IDOK and IDCANCEL reach OnOK and
// OnCancel through CDialog's own message map, so a derived class's
// ON_BN_CLICKED(IDOK, ...) entry takes them instead. Esc, the close box, the
// system menu's "关闭" (SC_CLOSE) and WM_CLOSE all come to IDCANCEL; Enter
// clicks the default push button (the focused push button when one has the
// focus).
//
// Each control's widget is named "IDC_<id>" ("IDC_1000"); labels, group boxes
// and icons, which have no identifier, are named "IDC_STATIC_<n>" with n
// their 0-based position in the template.

#include "platform/ui/Wnd.h"
#include "platform/uicore/DialogUnits.h"
#include "res/DialogTemplate.h"

class CDialogWidget;

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)

public:
    // A dialog on template nIDTemplate, owned by pParentWnd (nullptr: the
    // application's main window, when there is one open).
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    // A dialog whose template InitModalIndirect gives.
    CDialog();
    ~CDialog() override;

    // Uses pTemplate (which must outlive the dialog) in place of a template
    // resource; FALSE for nullptr.
    BOOL InitModalIndirect(const DialogTemplate* pTemplate, CWnd* pParentWnd = nullptr);

    // Builds the window, runs the modal loop and destroys the window. Returns
    // the value given to EndDialog, or -1 when the template cannot be found
    // or the dialog is already open.
    virtual INT_PTR DoModal();

    // Ends the modal loop with nResult as DoModal's result. May be called
    // from OnInitDialog, which ends the dialog before it is shown.
    void EndDialog(int nResult);

    // Called when the window and its controls exist, before the dialog is
    // shown. The base exchanges the members into the controls
    // (UpdateData(FALSE)) and returns TRUE. TRUE gives the focus to the first
    // tab stop; FALSE leaves it where the override put it.
    virtual BOOL OnInitDialog();

    // The template in use, nullptr when there is none.
    const DialogTemplate* GetTemplate() const;

    // The base units with which the open dialog converts dialog units.
    const CDialogBaseUnits& GetDialogBaseUnits() const { return m_baseUnits; }

    // Converts a rectangle from dialog units to pixels.
    void MapDialogRect(LPRECT lpRect) const;

protected:
    // IDOK: UpdateData(TRUE), then EndDialog(IDOK) when it passed.
    virtual void OnOK();
    // IDCANCEL: EndDialog(IDCANCEL).
    virtual void OnCancel();

    // Also WM_CLOSE: a dialog closes as if IDCANCEL were clicked.
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    DECLARE_MESSAGE_MAP()

private:
    friend class CDialogWidget;
    friend class CDialogBuilder;

    QWidget* OwnerWidget() const;
    void FocusFirstTabStop();

    UINT m_nIDTemplate = 0;
    const DialogTemplate* m_lpDialogTemplate = nullptr;
    CWnd* m_pParentWnd = nullptr;
    CDialogBaseUnits m_baseUnits{0, 0};
    int m_nModalResult = -1;
    bool m_bEnded = false;
};
