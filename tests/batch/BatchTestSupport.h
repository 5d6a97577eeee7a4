#pragma once
// Shared pieces of the watch-folder tests: a folder tree of the test's own,
// stand-in rights objects registered under the three ProgIDs (the protect
// object copies its input to the output name, and fails, dawdles or touches
// its source for chosen names), and a thread-safe record of log events.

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

#include "ClassRegistry.h"
#include "HResult.h"
#include "WatchFolder.h"

namespace batch_test {

// A folder of its own, removed with everything in it.
class CTempTree {
public:
    // A new folder in the system's temporary folder, or in base.
    explicit CTempTree(const std::string& base = {});
    ~CTempTree();
    CTempTree(const CTempTree&) = delete;
    CTempTree& operator=(const CTempTree&) = delete;

    const std::string& Root() const { return m_root; }
    // root + "/" + relativePath.
    std::string operator/(const std::string& relativePath) const;
    // Writes a file (creating its folders).
    void Write(const std::string& relativePath, const std::string& content) const;
    std::string Read(const std::string& relativePath) const;
    bool Exists(const std::string& relativePath) const;
    // Every non-folder entry below relativeDir, as paths relative to it.
    std::set<std::string> Files(const std::string& relativeDir) const;

private:
    std::string m_root;
};

// What the stand-in objects do; shared by every thread.
struct CFakeBehaviour {
    std::mutex mutex;
    std::set<std::string> failNames;          // output names whose protection fails
    std::set<std::string> slowNames;          // output names whose protection waits for release
    std::set<std::string> touchNames;         // output names whose source is appended to, once
    std::atomic<bool> release{false};         // lets the slow protections finish
    std::map<std::string, std::string> urls;  // content ID -> licence URL received
    std::vector<std::string> protectedNames;  // output names, in the order written
    std::atomic<int> slowStarted{0};
};

// The status a failing stand-in returns, with its text.
inline constexpr HRESULT kFakeFailure = HResultFromBits(0x80041ABCu);
inline constexpr char kFakeFailureText[] = "The stand-in refused the file.";

// Registers the stand-ins while it lives.
class CFakeRightsObjects {
public:
    CFakeRightsObjects();
    ~CFakeRightsObjects();
    CFakeBehaviour& Behaviour() { return *m_behaviour; }

private:
    std::unique_ptr<CFakeBehaviour> m_behaviour;
    std::shared_ptr<const CClassRegistry::CState> m_saved;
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
