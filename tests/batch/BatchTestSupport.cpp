/*
 * Lets the watch folder tests run without real protection: a fake protect action copies files and
 * can be told by name to fail, stall or change its input, while an event log collects what the
 * watcher reports. CFakeRightsObjects installs the action, and the test steers it through the
 * shared CFakeBehaviour, whose name sets are guarded by its mutex. A test passes
 * CEventLog::Callback to the watcher and blocks in WaitFor until the expected events have arrived.
 */
#include "tests/batch/BatchTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "config/IniFile.h"
#include "platform/com/MessageTable.h"
#include "platform/fs/PathHelpers.h"

namespace batch_test {

namespace {

constexpr HRESULT kAborted = HResultFromBits(0x80004004u);

std::string NameOf(const std::string& path) {
    return SplitFolderAndName(path).name;
}

// The stand-in protection: copies the input to the output through a
// temporary file beside it.
HRESULT FakeProtect(CFakeBehaviour* behaviour, const CHandOver& run) {
    const std::string& output = run.output;
    const std::string name = NameOf(output);
    bool fail, slow, touch;
    {
        // The lock covers just the lookup, so a slow run does not hold up other runs or a test
        // that edits the sets. Names are matched against the output's file name, not the input's.
        std::lock_guard<std::mutex> lock(behaviour->mutex);
        fail = behaviour->failNames.count(name) != 0;
        slow = behaviour->slowNames.count(name) != 0;
        // Erasing makes the touch happen once: a later run for the same name finds the input left
        // alone.
        touch = behaviour->touchNames.erase(name) != 0;
    }
    if (fail) {
        SetErrorDetail(kFakeFailure,
                       " cannot read " + (run.displayName.empty() ? run.input : run.displayName));
        return kFakeFailure;
    }
    std::ifstream in(run.input, std::ios::binary);
    if (!in) {
        return E_INVALIDARG;
    }
    std::ostringstream content;
    // An empty input sets failbit on content, but str() still gives an empty string, so the output
    // is an empty file.
    content << in.rdbuf();
    const std::string temporary = output + ".fake-tmp";
    std::ofstream(temporary, std::ios::binary) << content.str();
    if (touch) {
        // The input grows after it was read, so the output holds the old content without the added
        // "+".
        const int fd = ::open(run.input.c_str(), O_WRONLY | O_APPEND);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "+", 1), 1);
        ::close(fd);
    }
    if (slow) {
        // Counted once the temporary file is written and any touch is done, so a test that sees
        // the count rise can rely on both.
        ++behaviour->slowStarted;
        // Without release or cancel the run goes on after 10 seconds and succeeds, so a forgotten
        // release cannot hang the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!behaviour->release.load() && std::chrono::steady_clock::now() < deadline) {
            const CProtectObserver* observer = run.observer;
            if (observer != nullptr && observer->cancel != nullptr && observer->cancel->load()) {
                ::unlink(temporary.c_str());
                return kAborted;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The output name appears only with its full content, since rename puts the finished file in
    // place in one step.
    if (::rename(temporary.c_str(), output.c_str()) != 0) {
        return E_FAIL;
    }
    std::lock_guard<std::mutex> lock(behaviour->mutex);
    behaviour->protectedNames.push_back(name);
    return S_OK;
}

}  // namespace

CWatchFolderOptions TreeOptions(const CTempTree& tree) {
    CWatchFolderOptions options;
    options.sourceDir = tree / "src";
    options.outputDir = tree / "out";
    options.doneDir = tree / "done";
    return options;
}

CFakeRightsObjects::CFakeRightsObjects() : m_behaviour(std::make_unique<CFakeBehaviour>()) {
    // The action holds this raw pointer, so no run may outlast this object.
    CFakeBehaviour* behaviour = m_behaviour.get();
    m_rights.SetProtectAction(
        [behaviour](const CHandOver& run) { return FakeProtect(behaviour, run); });
    SetMessageText(kFakeFailure, kFakeFailureText);
}

CFakeRightsObjects::~CFakeRightsObjects() {
    RemoveMessageText(kFakeFailure);
}

WatchLogCallback CEventLog::Callback() {
    return [this](const CWatchEvent& event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(event);
        }
        m_changed.notify_all();
    };
}

std::vector<CWatchEvent> CEventLog::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

int CEventLog::Count(WatchEventKind kind, const std::string& relativePath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const CWatchEvent& event : m_events) {
        count += event.kind == kind && event.relativePath == relativePath;
    }
    return count;
}

// Counts from the start of the log, not from the call: with count 2 and one match already logged,
// it waits for one more. It cannot call Count here, which would lock the mutex this thread already
// holds.
bool CEventLog::WaitFor(WatchEventKind kind, const std::string& relativePath, int count,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        int seen = 0;
        for (const CWatchEvent& event : m_events) {
            seen += event.kind == kind && event.relativePath == relativePath;
        }
        return seen >= count;
    });
}

std::string CEventLog::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string lines;
    for (const CWatchEvent& event : m_events) {
        lines += event.line + "\n";
    }
    return lines;
}

void UseConfig(const std::string& folder) {
    const std::string path = folder + "/conf.ini";
    // The unnamed stream closes at the end of the statement, so the file is complete before
    // g_iniFile is pointed at it.
    std::ofstream(path) << "[CONFIG]\r\nLicenseUrl=http://lic.example/drm/drm.aspx\r\n"
                           "Width=600\r\n";
    g_iniFile.SetFileName(path.c_str());
}

}  // namespace batch_test
