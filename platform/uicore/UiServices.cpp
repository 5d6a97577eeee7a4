/*
 * Forwards message boxes and file or folder choices to one installed services object, with fixed
 * answers when there is none. It also keeps the application's name, either set explicitly or
 * derived from the executable's path on first request.
 */
#include "platform/uicore/UiServices.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/fs/PathHelpers.h"

namespace {

// Not owned; atomic because message boxes may be asked for from any thread.
std::atomic<IUiServices*> g_services{nullptr};

// The application's name, set once at start and read afterwards. Kept in
// function-local statics because the application object asks for it while
// objects of static storage duration are still being constructed.
struct AppName {
    std::mutex mutex;
    std::string name;
    // Kept apart from the name, so that an empty name also counts as settled.
    bool known = false;
};

AppName& TheAppName() {
    static AppName appName;
    return appName;
}

std::string ReadExePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return {};
        }
        // readlink cuts a long path silently and adds no terminator. A completely filled buffer
        // may therefore be cut short, so it is doubled and read again.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

IUiServices* SetUiServices(IUiServices* services) {
    return g_services.exchange(services);
}

IUiServices* GetUiServices() {
    return g_services.load();
}

int MessageBoxA(CWnd* owner, const char* text, const char* caption, UINT type) {
    // Loaded once, so the null test and the call use the same pointer.
    IUiServices* services = GetUiServices();
    if (services == nullptr) {
        return IDOK;
    }
    return services->MessageBox(owner, text ? text : "", caption ? caption : "错误", type);
}

std::optional<std::string> AfxGetOpenFileName(CWnd* owner, const COpenFileRequest& request) {
    IUiServices* services = GetUiServices();
    return services ? services->GetOpenFileName(owner, request) : std::nullopt;
}

CFolderChoice AfxBrowseForFolder(CWnd* owner, const std::string& title, UINT flags) {
    IUiServices* services = GetUiServices();
    return services ? services->BrowseForFolder(owner, title, flags) : CFolderChoice::Cancelled();
}

int AfxMessageBox(const char* text, UINT type, UINT /*helpId*/) {
    return MessageBoxA(nullptr, text, AfxGetAppName(), type);
}

const char* AfxGetAppName() {
    AppName& appName = TheAppName();
    std::lock_guard<std::mutex> lock(appName.mutex);
    if (!appName.known) {
        appName.name = AppNameFromExePath(ReadExePath());
        appName.known = true;
    }
    // Points into the shared string and outlives the lock, so it holds only until AfxSetAppName
    // changes the name.
    return appName.name.c_str();
}

void AfxSetAppName(std::string_view name) {
    AppName& appName = TheAppName();
    std::lock_guard<std::mutex> lock(appName.mutex);
    appName.name.assign(name);
    appName.known = true;
}

std::string AppNameFromExePath(std::string_view exePath) {
    const std::string fileName = SplitFolderAndName(std::string(exePath)).name;
    // A view into fileName, which must live until the copy is returned.
    std::string_view name = fileName;
    const std::size_t dot = name.rfind('.');
    // Only the last extension goes: "a.b.c" gives "a.b".
    if (dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    return std::string(name);
}
