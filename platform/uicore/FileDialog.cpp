/*
 * Packs the constructor's arguments into a request and passes it to the installed UI services when
 * DoModal runs.
 */
#include "platform/uicore/FileDialog.h"

CFileDialog::CFileDialog(BOOL /*bOpenFileDialog*/, const char* lpszDefExt, const char* lpszFileName,
                         DWORD dwFlags, const char* lpszFilter, CWnd* pParentWnd)
    : m_request{lpszDefExt ? lpszDefExt : "", lpszFileName ? lpszFileName : "",
                dwFlags | OFN_EXPLORER, lpszFilter ? lpszFilter : ""},
      m_pParentWnd(pParentWnd) {}

INT_PTR CFileDialog::DoModal() {
    const std::optional<std::string> path = AfxGetOpenFileName(m_pParentWnd, m_request);
    if (!path) {
        // A cancelled run leaves the path of an earlier successful one.
        return IDCANCEL;
    }
    m_strPathName = *path;
    return IDOK;
}
