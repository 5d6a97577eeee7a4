/*
 * Stands in for the user: each call is recorded with its arguments, then answered from the front
 * of a queue, or with a default when the queue is empty. Each of the three kinds of dialog has its
 * own record and its own queue, so answers must be queued in the order of the calls of that kind,
 * before they are made. One mutex guards all six containers, and the readers return copies taken
 * under it.
 */
#include "tests/support/RecordingUiServices.h"

CRecordingUiServices::CRecordingUiServices(bool bInstall) : m_bInstalled(bInstall) {
    if (bInstall) {
        // Keeps the services found here for the destructor. Nested instances must therefore end in
        // reverse order, or an older one is put back too early.
        m_pPrevious = SetUiServices(this);
    }
}

CRecordingUiServices::~CRecordingUiServices() {
    if (m_bInstalled) {
        SetUiServices(m_pPrevious);
    }
}

void CRecordingUiServices::QueueBoxAnswer(int result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxAnswers.push_back(result);
}

// A queued std::nullopt is a cancel that keeps its place: after nullopt and a path, the first
// dialog is cancelled and the second gets the path.
void CRecordingUiServices::QueueOpenFile(std::optional<std::string> path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFileAnswers.push_back(std::move(path));
}

void CRecordingUiServices::QueueFolder(CFolderChoice choice) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folderAnswers.push_back(std::move(choice));
}

std::vector<CRecordingUiServices::Box> CRecordingUiServices::Boxes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boxes;
}

std::vector<CRecordingUiServices::OpenFileCall> CRecordingUiServices::OpenFileCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openFileCalls;
}

std::vector<CRecordingUiServices::FolderCall> CRecordingUiServices::FolderCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folderCalls;
}

// Answers still queued stay, so they go to the next calls.
void CRecordingUiServices::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxes.clear();
    m_openFileCalls.clear();
    m_folderCalls.clear();
}

int CRecordingUiServices::MessageBox(CWnd* owner, const std::string& text,
                                     const std::string& caption, UINT type) {
    Box box{owner, text, caption, type};
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_boxes.push_back(box);
        // A queued answer is returned as it is, even if the box has no such button.
        if (!m_boxAnswers.empty()) {
            result = m_boxAnswers.front();
            m_boxAnswers.pop_front();
        } else {
            // The mask drops icon and default-button flags: MB_YESNO | MB_ICONQUESTION is handled
            // as MB_YESNO and gives IDYES.
            switch (type & MB_TYPEMASK) {
                case MB_ABORTRETRYIGNORE:
                    result = IDABORT;
                    break;
                case MB_YESNO:
                case MB_YESNOCANCEL:
                    result = IDYES;
                    break;
                case MB_RETRYCANCEL:
                    result = IDRETRY;
                    break;
                default:
                    result = IDOK;
                    break;
            }
        }
    }
    return result;
}

std::optional<std::string> CRecordingUiServices::GetOpenFileName(CWnd* owner,
                                                                 const COpenFileRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openFileCalls.push_back({owner, request});
    if (m_openFileAnswers.empty()) {
        return std::nullopt;
    }
    // Moved out first, because pop_front destroys the element.
    std::optional<std::string> answer = std::move(m_openFileAnswers.front());
    m_openFileAnswers.pop_front();
    return answer;
}

CFolderChoice CRecordingUiServices::BrowseForFolder(CWnd* owner, const std::string& title,
                                                    UINT flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_folderCalls.push_back({owner, title, flags});
    if (m_folderAnswers.empty()) {
        return CFolderChoice::Cancelled();
    }
    CFolderChoice answer = std::move(m_folderAnswers.front());
    m_folderAnswers.pop_front();
    return answer;
}
