#pragma once
// The UI services over Qt: QMessageBox, QFileDialog for the Open dialog and
// the folder browser. The application installs one at start (AfxWinMain).

#include <QString>
#include <QStringList>

#include "platform/uicore/UiServices.h"

class CQtUiServices : public IUiServices {
public:
    // A QMessageBox with the type's icon and buttons, the buttons labelled in
    // Chinese ("确定", "取消", "是(&Y)"...). Safe from any thread: called off
    // the GUI thread it runs the box on the GUI thread and waits for the
    // answer, so the GUI thread must not be waiting for that caller.
    int MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                   UINT type) override;

    // A QFileDialog for one existing file (any file with OFN_FILEMUSTEXIST
    // cleared), with the request's filter, default suffix and initial name.
    std::optional<std::string> GetOpenFileName(CWnd* owner,
                                               const COpenFileRequest& request) override;

    // A QFileDialog for a directory with title as its caption.
    CFolderChoice BrowseForFolder(CWnd* owner, const std::string& title, UINT flags) override;
};

// An Open-dialog filter "Title|*.a;*.b|Title2|*.c||" as Qt's name filters:
// "Title (*.a *.b)", "Title2 (*.c)". A title that already ends with its
// pattern in parentheses, as "WMV File(*.wmv)" does, is kept as it stands.
QStringList ConvertFileFilter(const QString& filter);
