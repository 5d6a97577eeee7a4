#pragma once
// Shared pieces of the watch-folder tests: a folder tree of the test's own,
// the support library's stand-in rights objects with a protect object that
// copies its input to the output name (and fails, dawdles or touches its
// source for chosen names), and a thread-safe record of log events.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "jobs/WatchFolder.h"
#include "platform/com/HResult.h"
#include "tests/support/StandInRights.h"
#include "tests/support/TestFiles.h"

namespace batch_test {

// The watch-folder tests' folders: made in the system's temporary folder,
// or in base (another file system, say).
class CTempTree : public CTempFolder {
public:
    explicit CTempTree(const std::string& base = {}) : CTempFolder("pravoly-batch-", base) {}
};

// Options that watch tree/src into tree/out, moving sources to tree/done;
// the rest as the mode's defaults.
CWatchFolderOptions TreeOptions(const CTempTree& tree);

// What the stand-in objects do; shared by every thread.
struct CFakeBehaviour {
    std::mutex mutex;
    std::set<std::string> failNames;          // output names whose protection fails
    std::set<std::string> slowNames;          // output names whose protection waits for release
    std::set<std::string> touchNames;         // output names whose source is appended to, once
    std::atomic<bool> release{false};         // lets the slow protections finish
    std::vector<std::string> protectedNames;  // output names, in the order written
    std::atomic<int> slowStarted{0};
};

// The status a failing stand-in returns, with its text.
inline constexpr HRESULT kFakeFailure = HResultFromBits(0x80041ABCu);
inline constexpr char kFakeFailureText[] = "The stand-in refused the file.";

// Registers the stand-ins while it lives; their protect object copies its
// input to the output name through a temporary file beside it, and fails,
// dawdles or touches its source as the behaviour says.
class CFakeRightsObjects {
public:
    CFakeRightsObjects();
    ~CFakeRightsObjects();
    CFakeBehaviour& Behaviour() { return *m_behaviour; }
    // Content ID -> licence URL received.
    std::map<std::string, std::string> Urls() const { return m_rights.Urls(); }

private:
    std::unique_ptr<CFakeBehaviour> m_behaviour;
    CStandInRights m_rights;
};

// Keeps every event, for assertions and for waiting.
class CEventLog {
public:
    WatchLogCallback Callback();
    std::vector<CWatchEvent> Events() const;
    // The number of events of kind for relativePath.
    int Count(WatchEventKind kind, const std::string& relativePath) const;
    // Waits until Count(kind, relativePath) >= count; FALSE after timeout.
    bool WaitFor(WatchEventKind kind, const std::string& relativePath, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Every line, one per event, joined by '\n'.
    std::string Lines() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<CWatchEvent> m_events;
};

// Writes conf.ini into folder with a licence page and a window width, and
// points g_iniFile at it.
void UseConfig(const std::string& folder);

}  // namespace batch_test
