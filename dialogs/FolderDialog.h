#pragma once
// The batch encryption dialog: the publisher names the folder to watch, the
// folder for the protected copies and the folder that receives each source
// once it is done, and "开始加密" starts the watch-folder mode (CWatchFolder)
// on threads of its own. While it runs the button reads "停止" and stops it,
// the three folders cannot be edited, and the log box shows each event,
// newest last. Closing the dialog stops the mode first. The dialog writes no
// settings.

#include <memory>
#include <string>

#include "jobs/WatchFolder.h"
#include "platform/ui/Dialog.h"
#include "res/resource.h"

class QObject;

class CFolderDialog : public CDialog {
    DECLARE_DYNAMIC(CFolderDialog)

public:
    // The dialog on template 130, owned by pParent (nullptr: the window the
    // user works in).
    explicit CFolderDialog(CWnd* pParent = nullptr);
    // Stops the mode if it still runs.
    ~CFolderDialog() override;

    // Puts "日志" into the log box; TRUE, so the start button takes the focus.
    BOOL OnInitDialog() override;

    // The mode's settings other than the three folders (settling interval,
    // rescan interval, stop grace, jobs) for the next start.
    void SetWatchOptions(const CWatchFolderOptions& options) { m_options = options; }

    // TRUE while the mode runs (from a successful start until it has stopped).
    BOOL IsWatching() const { return m_pWatch != nullptr; }

    // The most lines the log box keeps; older ones are dropped.
    static constexpr int kMaxLogLines = 1000;

protected:
    // The folder browser for each folder edit; a chosen folder with a
    // file-system path goes into the edit, anything else changes nothing.
    void OnBnClickedBrowseSource();
    void OnBnClickedBrowseTarget();
    void OnBnClickedBrowseDone();
    // Starts the mode with the three edits (their check's message in a box
    // when it refuses), or, while it runs, asks it to stop.
    void OnBnClickedOk();
    // Esc and the close box: stops a running mode and waits for it (files
    // in progress finish or are cancelled, no partial output), then closes.
    void OnCancel() override;

    DECLARE_MESSAGE_MAP()

private:
    void Browse(int editId, const char* utf8Title);
    // Buttons and edits as they are while the mode runs or not.
    void ShowRunning(bool running);
    // One event, delivered on the GUI thread.
    void OnWatchEvent(WatchEventKind kind, const std::string& line);
    void AppendLog(const std::string& line);

    CWatchFolderOptions m_options;
    // Receives the events queued from the mode's threads; declared before
    // the mode so that it outlives it.
    std::unique_ptr<QObject> m_pReceiver;
    std::unique_ptr<CWatchFolder> m_pWatch;
    bool m_bStopping = false;
};
