/*
 * Runs a CWatchFolder behind a dialog. The OK button starts it or asks it to stop, and its events
 * travel from the mode's threads through Qt's queue to OnWatchEvent on the GUI thread. A non-null
 * m_pWatch means the mode runs, and m_bStopping covers the time between the request and the
 * Stopped event. A run ends either through that event or through OnCancel, which waits for it;
 * both clear the two members and call ShowRunning.
 */
#include "dialogs/FolderDialog.h"

#include <QDateTime>
#include <QLineEdit>
#include <QMetaObject>
#include <QObject>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "platform/com/HResult.h"
#include "platform/text/CodePage.h"
#include "platform/ui/QtText.h"
#include "platform/uicore/UiServices.h"

namespace {

constexpr char kLogTitle[] = "日志";
constexpr char kStart[] = "开始加密";
constexpr char kStop[] = "停止";

constexpr char kSourceTitle[] = "请选择要加密的文件目录:";
constexpr char kTargetTitle[] = "请选择加密后的文件保存目录:";
constexpr char kDoneTitle[] = "请选择源文件处理完毕后移动到的目录:";

// ShowRunning walks these two tables to lock the fields, so a further folder edit or browse button
// has to be entered here as well.
constexpr int kFolderEdits[] = {IDC_EDIT_SOURCEDIR, IDC_EDIT_TARGETDIR, IDC_EDIT_DONEDIR};
constexpr int kBrowseButtons[] = {IDC_BTN_BROWSESOURCE, IDC_BTN_BROWSETARGET, IDC_BTN_BROWSEDONE};

}  // namespace

IMPLEMENT_DYNAMIC(CFolderDialog, CDialog)

CFolderDialog::CFolderDialog(CWnd* pParent)
    : CDialog(IDD_FOLDER_DIALOG, pParent), m_pReceiver(std::make_unique<QObject>()) {}

CFolderDialog::~CFolderDialog() {
    // Ends the mode first, while the members its callback relies on still exist. Calls still
    // queued for m_pReceiver are discarded by Qt when that object is destroyed afterwards.
    m_pWatch.reset();
}

BEGIN_MESSAGE_MAP(CFolderDialog, CDialog)
ON_BN_CLICKED(IDC_BTN_BROWSESOURCE, &CFolderDialog::OnBnClickedBrowseSource)
ON_BN_CLICKED(IDC_BTN_BROWSETARGET, &CFolderDialog::OnBnClickedBrowseTarget)
ON_BN_CLICKED(IDC_BTN_BROWSEDONE, &CFolderDialog::OnBnClickedBrowseDone)
ON_BN_CLICKED(IDOK, &CFolderDialog::OnBnClickedOk)
END_MESSAGE_MAP()

BOOL CFolderDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(IDC_EDIT_LOG, Utf8ToAnsi(kLogTitle).c_str());
    if (CWnd* pLog = GetDlgItem(IDC_EDIT_LOG)) {
        // qobject_cast gives nullptr for a widget of another class, in which case the limit is
        // simply not set.
        if (auto* edit = qobject_cast<QPlainTextEdit*>(pLog->GetSafeHwnd())) {
            // Days of running must not grow the box without bound.
            edit->setMaximumBlockCount(kMaxLogLines);
        }
    }
    return TRUE;
}

void CFolderDialog::OnBnClickedBrowseSource() {
    Browse(IDC_EDIT_SOURCEDIR, kSourceTitle);
}

void CFolderDialog::OnBnClickedBrowseTarget() {
    Browse(IDC_EDIT_TARGETDIR, kTargetTitle);
}

void CFolderDialog::OnBnClickedBrowseDone() {
    Browse(IDC_EDIT_DONEDIR, kDoneTitle);
}

void CFolderDialog::Browse(int editId, const char* utf8Title) {
    const CFolderChoice choice =
        AfxBrowseForFolder(this, Utf8ToAnsi(utf8Title), BIF_RETURNONLYFSDIRS);
    if (choice.kind == CFolderChoice::Kind::Path) {
        SetDlgItemText(editId, choice.path.c_str());
    }
}

void CFolderDialog::OnBnClickedOk() {
    // A second click while a stop is pending must not send another request.
    if (m_bStopping) {
        return;
    }
    if (m_pWatch != nullptr) {
        // The Stopped event finishes the stop on this thread; until then the
        // button waits.
        m_bStopping = true;
        // ShowRunning enables the button again once the stop is complete.
        if (CWnd* pButton = GetDlgItem(IDOK)) {
            pButton->EnableWindow(FALSE);
        }
        // This call does not wait, so the window stays responsive while files in progress are
        // finished.
        m_pWatch->RequestStop();
        return;
    }

    // The folders go into a copy, so m_options keeps just what SetWatchOptions gave it and each
    // start reads the edits afresh.
    CWatchFolderOptions options = m_options;
    options.sourceDir = GetDlgItemText(IDC_EDIT_SOURCEDIR);
    options.outputDir = GetDlgItemText(IDC_EDIT_TARGETDIR);
    options.doneDir = GetDlgItemText(IDC_EDIT_DONEDIR);
    // The receiver was created with the dialog, so queued calls run on the dialog's thread. The
    // callback copies kind and line because the queued call runs after the callback has returned.
    QObject* receiver = m_pReceiver.get();
    auto watch = std::make_unique<CWatchFolder>(options, [this,
                                                          receiver](const CWatchEvent& event) {
        // From the mode's threads to this one; dropped once the receiver has
        // gone with the dialog object.
        QMetaObject::invokeMethod(
            receiver, [this, kind = event.kind, line = event.line] { OnWatchEvent(kind, line); },
            Qt::QueuedConnection);
    });
    std::string message;
    // On failure the local watch is destroyed on return and m_pWatch stays null, so the next click
    // tries a new start. The message is shown without conversion, unlike the UTF-8 literals above.
    if (FAILED(watch->Start(&message))) {
        MessageBox(message.c_str(), nullptr, MB_OK);
        return;
    }
    // Events posted since Start are still waiting, because the queue is not served until this
    // handler returns. Even an immediate Stopped event therefore finds m_pWatch set.
    m_pWatch = std::move(watch);
    ShowRunning(true);
}

void CFolderDialog::OnCancel() {
    if (m_pWatch != nullptr) {
        // Blocks until the mode has ended. A Stopped event queued meanwhile later finds m_pWatch
        // null and has nothing left to finish.
        m_pWatch->Stop();
        m_pWatch.reset();
        m_bStopping = false;
        ShowRunning(false);
    }
    CDialog::OnCancel();
}

void CFolderDialog::ShowRunning(bool running) {
    if (GetSafeHwnd() == nullptr) {
        return;
    }
    SetDlgItemText(IDOK, Utf8ToAnsi(running ? kStop : kStart).c_str());
    if (CWnd* pButton = GetDlgItem(IDOK)) {
        // Undoes the disabling done when a stop was requested; the button is usable in both
        // states, as start or as stop.
        pButton->EnableWindow(TRUE);
    }
    for (const int id : kFolderEdits) {
        if (CWnd* pEdit = GetDlgItem(id)) {
            if (auto* edit = qobject_cast<QLineEdit*>(pEdit->GetSafeHwnd())) {
                // Read-only leaves the path open to selecting and copying, which a disabled edit
                // would not.
                edit->setReadOnly(running);
            }
        }
    }
    for (const int id : kBrowseButtons) {
        if (CWnd* pButton = GetDlgItem(id)) {
            pButton->EnableWindow(running ? FALSE : TRUE);
        }
    }
}

void CFolderDialog::OnWatchEvent(WatchEventKind kind, const std::string& line) {
    if (GetSafeHwnd() == nullptr) {
        return;  // the dialog has closed
    }
    // Logged before the kind is looked at, so the line of the Stopped event appears too.
    AppendLog(line);
    // m_pWatch can be null here when OnCancel has already ended the run.
    if (kind == WatchEventKind::Stopped && m_pWatch != nullptr) {
        m_pWatch->Stop();  // joins the thread that has just finished
        m_pWatch.reset();
        m_bStopping = false;
        ShowRunning(false);
    }
}

void CFolderDialog::AppendLog(const std::string& line) {
    CWnd* pLog = GetDlgItem(IDC_EDIT_LOG);
    auto* edit = pLog ? qobject_cast<QPlainTextEdit*>(pLog->GetSafeHwnd()) : nullptr;
    if (edit == nullptr) {
        return;
    }
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    edit->appendPlainText(stamp + QLatin1Char(' ') + AnsiToQString(line));
    // The maximum is read after the append so that it counts the new line; the view jumps to the
    // end even if the user had scrolled up.
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}
