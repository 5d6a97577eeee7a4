/*
 * Puts one shared route in front of the installed UI services and counts its users: the first
 * Acquire installs it, and the last Release takes it out if it is still the installed one. A
 * message box asked for on a thread with a capture goes into that capture's list; other calls are
 * forwarded to m_pPrevious. The mutex guards installation and the count, while the thread-local
 * pointer finds the capture without a lock.
 */
#include "jobs/MessageBoxCapture.h"

#include <atomic>
#include <mutex>

#include "platform/uicore/UiServices.h"

namespace {

thread_local CMessageBoxCapture* t_pCapture = nullptr;

}  // namespace

// The route itself. It lives for the rest of the process once made, so a
// services object that still points at it as its predecessor never dangles.
class CCapturingUiServices : public IUiServices {
public:
    static CCapturingUiServices& Instance() {
        static auto* route = new CCapturingUiServices;
        return *route;
    }

    void Acquire() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_users++ == 0) {
            IUiServices* previous = SetUiServices(this);
            // The route may still be installed, left there by a Release that found other services
            // on top. Storing itself as its own predecessor would make forwarded calls recurse
            // without end.
            if (previous != this) {
                m_pPrevious.store(previous);
            }
        }
    }

    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Services installed on top of the route stay in place; restoring m_pPrevious over them
        // would drop them.
        if (--m_users == 0 && GetUiServices() == this) {
            SetUiServices(m_pPrevious.load());
        }
    }

    int MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                   UINT type) override {
        if (t_pCapture != nullptr) {
            t_pCapture->m_messages.push_back(text);
            return IDOK;
        }
        IUiServices* previous = m_pPrevious.load();
        return previous ? previous->MessageBox(owner, text, caption, type) : IDOK;
    }

    std::optional<std::string> GetOpenFileName(CWnd* owner,
                                               const COpenFileRequest& request) override {
        IUiServices* previous = m_pPrevious.load();
        return previous ? previous->GetOpenFileName(owner, request) : std::nullopt;
    }

    CFolderChoice BrowseForFolder(CWnd* owner, const std::string& title, UINT flags) override {
        IUiServices* previous = m_pPrevious.load();
        return previous ? previous->BrowseForFolder(owner, title, flags)
                        : CFolderChoice::Cancelled();
    }

private:
    std::mutex m_mutex;
    int m_users = 0;
    std::atomic<IUiServices*> m_pPrevious{nullptr};
};

CMessageBoxRoute::CMessageBoxRoute() {
    CCapturingUiServices::Instance().Acquire();
}

CMessageBoxRoute::~CMessageBoxRoute() {
    CCapturingUiServices::Instance().Release();
}

// m_route is a member, so the route is installed before t_pCapture is set, and the destructor body
// restores t_pCapture before m_route is released.
CMessageBoxCapture::CMessageBoxCapture() : m_pOuter(t_pCapture) {
    t_pCapture = this;
}

CMessageBoxCapture::~CMessageBoxCapture() {
    t_pCapture = m_pOuter;
}

std::string CMessageBoxCapture::Joined() const {
    std::string joined;
    for (const std::string& message : m_messages) {
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += message;
    }
    return joined;
}
