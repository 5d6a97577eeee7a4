#pragma once
// Change notification for a folder tree (inotify), one watch for each
// folder, reported as paths relative to the tree's root. Notification is a
// hint that makes new files show up at once; it is not the only way the
// watch-folder mode finds them (network shares send nothing, and a queue
// overflow loses events), so its owner also rescans periodically. Symbolic
// links are never followed. Used by one thread; only Wake may be called from
// others.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/com/HResult.h"

class CFolderChangeWatch {
public:
    // One change, relative to the root.
    struct CChange {
        enum class Kind {
            Entry,    // a file (or link, or other non-folder) appeared or changed
            Gone,     // a file was removed or moved away
            Folder,   // a folder appeared; its contents are to be scanned and watched
            Rebuild,  // events were lost or folders moved: rescan and watch everything again
        };
        Kind kind;
        std::string relativePath;
    };

    // Not watching anything yet; Wait only waits until Open.
    CFolderChangeWatch();
    ~CFolderChangeWatch();
    CFolderChangeWatch(const CFolderChangeWatch&) = delete;
    CFolderChangeWatch& operator=(const CFolderChangeWatch&) = delete;

    // Opens the notification for the tree at root (a canonical path): S_OK,
    // or a failure with the reason in *pReason.
    [[nodiscard]] HRESULT Open(const std::string& root, std::string* pReason);

    // Watches the folder relativeDir ("" for the root) unless it is watched
    // already (or notification is not open); FALSE with the reason (a folder
    // that is a symbolic link, the system's limit of watches) in *pReason.
    bool Watch(const std::string& relativeDir, std::string* pReason);

    // TRUE when the last failed Watch failed for the system's limit of watches.
    bool LimitReached() const { return m_limitReached; }

    // Drops every watch, for a rebuild.
    void Reset();

    // Waits up to timeout for changes or a Wake; the changes, each path once.
    std::vector<CChange> Wait(std::chrono::milliseconds timeout);

    // Makes a Wait return at once; from any thread.
    void Wake();

private:
    void Read(std::vector<CChange>* pChanges);

    std::string m_root;
    int m_inotify = -1;
    int m_wakeFd = -1;
    bool m_limitReached = false;
    std::map<int, std::string> m_folders;  // watch descriptor -> relative folder
    std::map<std::string, int> m_watches;  // relative folder -> watch descriptor
};
