/*
 * Reports what happens in a tree of folders through inotify, by paths relative to a root. Open
 * creates the notification queue, and Watch then adds one folder at a time, recording it in two
 * maps, descriptor to path and path to descriptor, that must stay in step. Wait sleeps until an
 * event, a Wake or the timeout, and has Read turn queued events into changes. A Rebuild change
 * means the recorded paths or the event stream can no longer be relied on.
 */
#include "jobs/FolderChangeWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>

#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"

namespace {

// No IN_MODIFY: a copy in progress would flood the queue, and settling
// looks at the file's size itself; the close, a touch or a rename tell the
// rest.
constexpr std::uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR |
                                IN_DONT_FOLLOW;

// The root is the empty path, so its entries get no leading slash: "" and "x" give "x", "a" and
// "x" give "a/x".
std::string Below(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

}  // namespace

CFolderChangeWatch::~CFolderChangeWatch() {
    if (m_inotify >= 0) {
        ::close(m_inotify);
    }
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

// The wake descriptor exists before Open, so Wake and Wait work even when Open fails.
CFolderChangeWatch::CFolderChangeWatch() : m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HRESULT CFolderChangeWatch::Open(const std::string& root, std::string* pReason) {
    m_root = root;
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify < 0) {
        *pReason = Utf8ToAnsi("无法监视目录变化：") + SystemErrorText(errno);
        return E_FAIL;
    }
    return S_OK;
}

bool CFolderChangeWatch::Watch(const std::string& relativeDir, std::string* pReason) {
    if (m_inotify < 0) {
        return true;  // without notification there is nothing to add
    }
    if (m_watches.count(relativeDir) != 0) {
        return true;
    }
    const std::string path = relativeDir.empty() ? m_root : m_root + "/" + relativeDir;
    const int wd = ::inotify_add_watch(m_inotify, path.c_str(), kMask);
    if (wd < 0) {
        // errno is saved first, since the calls that build the text may overwrite it.
        const int error = errno;
        m_limitReached = error == ENOSPC;
        *pReason = error == ENOSPC
                       ? Utf8ToAnsi(
                             "已达到系统可监视目录的上限（fs.inotify.max_user_watches），"
                             "只靠定期扫描发现新文件")
                       : SystemErrorText(error);
        return false;
    }
    // The same folder reached under another name keeps one descriptor.
    const auto known = m_folders.find(wd);
    if (known != m_folders.end()) {
        // inotify returns the existing descriptor for a folder it already watches. If "a" had 5
        // and is now added as "b", "a" is dropped and 5 means "b".
        m_watches.erase(known->second);
    }
    m_folders[wd] = relativeDir;
    m_watches[relativeDir] = wd;
    return true;
}

// Events still queued for the removed watches find no entry in m_folders, so Read skips them.
void CFolderChangeWatch::Reset() {
    for (const auto& [wd, folder] : m_folders) {
        ::inotify_rm_watch(m_inotify, wd);
    }
    m_folders.clear();
    m_watches.clear();
}

// The eventfd keeps its count, so a Wake sent before Wait starts makes that Wait return at once.
void CFolderChangeWatch::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

std::vector<CFolderChangeWatch::CChange> CFolderChangeWatch::Wait(
    std::chrono::milliseconds timeout) {
    std::vector<CChange> changes;
    // poll skips a negative descriptor, so without notification this only
    // waits for the timeout or a Wake.
    pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    // A negative timeout would make poll wait without end, hence the clamp to 0.
    const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(0, timeout.count())));
    if (ready <= 0) {
        return changes;
    }
    if (fds[1].revents & POLLIN) {
        std::uint64_t value = 0;
        // Reading sets the counter back to zero, so several Wakes end one Wait; left unread, it
        // would end every later one at once.
        [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &value, sizeof value);
    }
    if (m_inotify >= 0 && (fds[0].revents & POLLIN)) {
        Read(&changes);
    }
    return changes;
}

void CFolderChangeWatch::Read(std::vector<CChange>* pChanges) {
    alignas(inotify_event) char buffer[64 * 1024];
    std::set<std::pair<int, std::string>> seen;
    bool rebuild = false;
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        // The descriptor is non-blocking, so an emptied queue ends the loop with an error instead
        // of a wait.
        if (n <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // An overflow event carries descriptor -1, so it must be tested before the folder
            // lookup, which would discard it.
            if (event->mask & IN_Q_OVERFLOW) {
                rebuild = true;
                continue;
            }
            const auto folder = m_folders.find(event->wd);
            if (folder == m_folders.end()) {
                continue;
            }
            // The kernel has already removed this watch, so only the maps need clearing. The path
            // goes first because it is read from the entry erased next.
            if (event->mask & IN_IGNORED) {
                m_watches.erase(folder->second);
                m_folders.erase(folder);
                continue;
            }
            if (event->mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
                // Every path below a moved folder is stale now.
                rebuild = rebuild || (event->mask & IN_MOVE_SELF) != 0;
                continue;
            }
            // Without a name the event concerns the watched folder itself, such as a change of its
            // attributes.
            if (event->len == 0) {
                continue;
            }
            const std::string path = Below(folder->second, event->name);
            CChange::Kind kind;
            if (event->mask & IN_ISDIR) {
                if (event->mask & IN_MOVED_FROM) {
                    // The moved folder's watches live on under their old paths.
                    rebuild = true;
                    continue;
                }
                if (!(event->mask & (IN_CREATE | IN_MOVED_TO))) {
                    continue;
                }
                kind = CChange::Kind::Folder;
            } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                kind = CChange::Kind::Gone;
            } else {
                kind = CChange::Kind::Entry;
            }
            if (seen.emplace(static_cast<int>(kind), path).second) {
                pChanges->push_back({kind, path});
            }
        }
    }
    if (rebuild) {
        pChanges->push_back({CChange::Kind::Rebuild, {}});
    }
}
