#pragma once
// UI services for tests: every message box is recorded and answered at once,
// every picker is answered from a queue of prepared answers (cancel when the
// queue is empty). Nothing is shown and nothing blocks. Safe to use from
// several threads.
//
//   CRecordingUiServices ui;        // installs itself, restores on destruction
//   ui.QueueOpenFile("/tmp/a.wmv");
//   ... exercise the dialog ...
//   ASSERT_EQ(ui.Boxes().size(), 1u);
//   EXPECT_EQ(ui.Boxes()[0].text, "加密成功!");

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/uicore/UiServices.h"

class CRecordingUiServices : public IUiServices {
public:
    // One message box as it was asked for.
    struct Box {
        CWnd* owner;
        std::string text;     // ANSI
        std::string caption;  // ANSI
        UINT type;
    };
    // One Open dialog as it was asked for.
    struct OpenFileCall {
        CWnd* owner;
        COpenFileRequest request;
    };
    // One folder browser as it was asked for.
    struct FolderCall {
        CWnd* owner;
        std::string title;
        UINT flags;
    };

    // Installs itself as the UI services (bInstall FALSE: does not).
    explicit CRecordingUiServices(bool bInstall = true);
    // Puts back the services that were installed before.
    ~CRecordingUiServices() override;

    CRecordingUiServices(const CRecordingUiServices&) = delete;
    CRecordingUiServices& operator=(const CRecordingUiServices&) = delete;

    // The answer to the next message box; without one a box answers with
    // its first button (IDOK, IDYES, IDABORT or IDRETRY).
    void QueueBoxAnswer(int result);
    // The answer to the next Open dialog: a path, or std::nullopt for cancel.
    void QueueOpenFile(std::optional<std::string> path);
    // The answer to the next folder browser.
    void QueueFolder(CFolderChoice choice);

    std::vector<Box> Boxes() const;
    std::vector<OpenFileCall> OpenFileCalls() const;
    std::vector<FolderCall> FolderCalls() const;
    // Forgets what was recorded (not the queued answers).
    void Clear();

    int MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                   UINT type) override;
    std::optional<std::string> GetOpenFileName(CWnd* owner,
                                               const COpenFileRequest& request) override;
    CFolderChoice BrowseForFolder(CWnd* owner, const std::string& title, UINT flags) override;

private:
    bool m_bInstalled;
    IUiServices* m_pPrevious = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::vector<OpenFileCall> m_openFileCalls;
    std::vector<FolderCall> m_folderCalls;
    std::deque<int> m_boxAnswers;
    std::deque<std::optional<std::string>> m_openFileAnswers;
    std::deque<CFolderChoice> m_folderAnswers;
};
