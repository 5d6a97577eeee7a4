/*
 * Runs a modal dialog from template to result. DoModal finds the template, has CDialogBuilder make
 * the window, calls OnInitDialog and enters Qt's loop. OK and Cancel come back as commands through
 * the message map and reach EndDialog, which stores the result and stops the loop. The window
 * lasts no longer than DoModal, while the object and its members outlive it.
 */
#include "platform/ui/Dialog.h"

#include <QApplication>
#include <QWidget>

#include "platform/ui/DialogBuilder.h"
#include "platform/ui/DialogWidget.h"
#include "platform/ui/GuardedCall.h"
#include "platform/ui/WinApp.h"
#include "res/Resources.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::CDialog() = default;

CDialog::~CDialog() {
    delete Detach();
}

BOOL CDialog::InitModalIndirect(const DialogTemplate* pTemplate, CWnd* pParentWnd) {
    if (pTemplate == nullptr) {
        return FALSE;
    }
    m_lpDialogTemplate = pTemplate;
    m_pParentWnd = pParentWnd;
    return TRUE;
}

const DialogTemplate* CDialog::GetTemplate() const {
    if (m_lpDialogTemplate != nullptr) {
        return m_lpDialogTemplate;
    }
    return FindDialogTemplate(static_cast<int>(m_nIDTemplate));
}

// A parent that was given decides alone: if it has no window, the choices below are not tried.
QWidget* CDialog::OwnerWidget() const {
    if (m_pParentWnd != nullptr) {
        return m_pParentWnd->GetSafeHwnd();
    }
    // A dialog without a parent is owned by the window the user works in:
    // the innermost open modal dialog, or else the main window.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    CWnd* pMainWnd = AfxGetMainWnd();
    return pMainWnd != this && pMainWnd != nullptr ? pMainWnd->GetSafeHwnd() : nullptr;
}

INT_PTR CDialog::DoModal() {
    const DialogTemplate* pTemplate = GetTemplate();
    if (pTemplate == nullptr || m_hWnd != nullptr) {
        return -1;
    }
    CDialogBuilder builder(*this, *pTemplate);
    auto* widget = static_cast<CDialogWidget*>(builder.Build(OwnerWidget()));

    // Reset for each run, and before OnInitDialog, which may call EndDialog. The result stays -1
    // if the loop stops without EndDialog.
    m_nModalResult = -1;
    m_bEnded = false;
    BOOL bSetFocus = TRUE;
    if (!AfxGuardedCall([&] { bSetFocus = OnInitDialog(); })) {
        EndDialog(-1);
    }
    // exec would show the dialog and start a loop even after done, so this flag is what makes an
    // EndDialog from OnInitDialog count.
    if (!m_bEnded) {
        if (bSetFocus) {
            FocusFirstTabStop();
        }
        widget->exec();
    }

    const INT_PTR nResult = m_nModalResult;
    delete Detach();
    return nResult;
}

void CDialog::EndDialog(int nResult) {
    // The window is not deleted here, since the call can come from inside a button's click
    // handler; DoModal deletes it once exec has returned.
    m_nModalResult = nResult;
    m_bEnded = true;
    if (auto* widget = static_cast<QDialog*>(m_hWnd)) {
        widget->done(nResult);
    }
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        return SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

void CDialog::MapDialogRect(LPRECT lpRect) const {
    if (lpRect == nullptr) {
        return;
    }
    // m_baseUnits is {0, 0} until CDialogBuilder::Build fills it in, so this is of use from
    // OnInitDialog onwards.
    lpRect->left = DialogUnitsToPixelsX(lpRect->left, m_baseUnits);
    lpRect->right = DialogUnitsToPixelsX(lpRect->right, m_baseUnits);
    lpRect->top = DialogUnitsToPixelsY(lpRect->top, m_baseUnits);
    lpRect->bottom = DialogUnitsToPixelsY(lpRect->bottom, m_baseUnits);
}

void CDialog::FocusFirstTabStop() {
    // The controls are in template order. Visibility is read from the style because the window is
    // not shown yet, and isVisible would be false for each control. The enabled state is the
    // widget's current one, so a control whose widget OnInitDialog disabled is passed over.
    for (const auto& pControl : m_controls) {
        QWidget* widget = pControl->GetSafeHwnd();
        if ((pControl->GetStyle() & WS_TABSTOP) && (pControl->GetStyle() & WS_VISIBLE) &&
            widget->isEnabled()) {
            // As the dialog manager does, an edit that gets the first focus
            // has its text selected.
            widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}
