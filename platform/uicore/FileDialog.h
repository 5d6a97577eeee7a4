#pragma once
// The Open dialog as an object: set up with what to offer, run with DoModal,
// read the chosen path afterwards. Shown through the UI services, so tests
// answer it from their queue.
//
//   CFileDialog dlg(TRUE, "wmv", "*.wmv", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
//                   "WMV File(*.wmv)|*.wmv||", this);
//   if (dlg.DoModal() == IDOK) { SetDlgItemText(IDC_EDIT_INPUTFILE, dlg.GetPathName().c_str()); }

#include <string>

#include "platform/uicore/UiServices.h"

class CFileDialog {
public:
    // bOpenFileDialog must be TRUE: only the Open dialog exists. Texts are
    // ANSI; nullptr counts as empty. OFN_EXPLORER is always implied.
    CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt = nullptr,
                const char* lpszFileName = nullptr, DWORD dwFlags = OFN_HIDEREADONLY,
                const char* lpszFilter = nullptr, CWnd* pParentWnd = nullptr);

    // Shows the dialog over the parent; IDOK when a file was chosen, IDCANCEL
    // otherwise (also when no UI services are installed).
    INT_PTR DoModal();

    // The chosen file's full path; empty before a successful DoModal.
    std::string GetPathName() const { return m_strPathName; }

private:
    COpenFileRequest m_request;
    CWnd* m_pParentWnd;
    std::string m_strPathName;
};
