#include "jobs/WatchFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "config/IniFile.h"
#include "jobs/FolderChangeWatch.h"
#include "jobs/JobRules.h"
#include "jobs/MessageBoxCapture.h"
#include "jobs/ProtectJob.h"
#include "jobs/SourceFile.h"
#include "platform/com/ComError.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/PathHelpers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Deeper trees are not walked: only a loop of bind mounts gets there.
constexpr int kMaxDepth = 64;
constexpr unsigned kMaxJobs = 64;

std::string Text(const char* utf8) {
    return Utf8ToAnsi(utf8);
}

std::string Below(const std::string& folder, const std::string& name) {
    return JoinPath(folder, name);
}

std::string ParentOf(const std::string& relativePath) {
    return SplitFolderAndName(relativePath).folder;
}

std::string NameOf(const std::string& relativePath) {
    return SplitFolderAndName(relativePath).name;
}

int DepthOf(const std::string& relativePath) {
    return relativePath.empty()
               ? 0
               : static_cast<int>(std::count(relativePath.begin(), relativePath.end(), '/')) + 1;
}

std::string LineFor(WatchEventKind kind, const std::string& relativePath,
                    const std::string& detail) {
    const std::string path = EscapeForLog(relativePath);
    const std::string what = EscapeForLog(detail);
    switch (kind) {
        case WatchEventKind::Started:
            return Text("开始监视：") + what;
        case WatchEventKind::Taken:
            return Text("开始加密：") + path;
        case WatchEventKind::Protected:
            return Text("加密完成：") + path + Text(" → ") + what;
        case WatchEventKind::Moved:
            return Text("已移动：") + path + Text(" → ") + what;
        case WatchEventKind::Failed:
            return Text("加密失败：") + path + Text("：") + what;
        case WatchEventKind::Skipped:
            return Text("跳过：") + path + Text("（") + what + Text("）");
        case WatchEventKind::Cancelled:
            return Text("已取消：") + path + Text("（源文件保留，未生成输出文件）");
        case WatchEventKind::Changed:
            return Text("源文件在加密期间被修改，稍后重新加密：") + path;
        case WatchEventKind::Warning:
            return Text("警告：") + (path.empty() ? what : path + Text("：") + what);
        case WatchEventKind::Stopped:
            return Text("已停止");
    }
    return what;
}

bool StatNoFollow(const std::string& path, struct stat* st) {
    return ::lstat(path.c_str(), st) == 0;
}

}  // namespace

CWatchFolder::CWatchFolder(CWatchFolderOptions options, WatchLogCallback log)
    : m_options(std::move(options)), m_log(std::move(log)) {}

CWatchFolder::~CWatchFolder() {
    Stop();
}

void CWatchFolder::Emit(WatchEventKind kind, const std::string& relativePath,
                        const std::string& detail) {
    CWatchEvent event;
    event.kind = kind;
    event.relativePath = relativePath;
    event.detail = detail;
    event.line = LineFor(kind, relativePath, detail);
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (m_log) {
        m_log(event);
    }
}

HRESULT CWatchFolder::CheckFolders(std::string* pMessage) {
    // Before the folders, since their check creates the missing ones.
    CLicenseSettings settings;
    if (!ReadJobLicenseSettings(g_iniFile, settings, *pMessage)) {
        return E_INVALIDARG;
    }
    CCheckedFolders folders;
    const HRESULT hr = CheckWatchFolders(m_options.sourceDir, m_options.outputDir,
                                         m_options.doneDir, &folders, pMessage);
    if (SUCCEEDED(hr)) {
        m_source = folders.source;
        m_output = folders.output;
        m_done = folders.done;
    }
    return hr;
}

HRESULT CWatchFolder::Start(std::string* pMessage) {
    if (m_active.load()) {
        *pMessage = Text("批量加密已在运行");
        return E_UNEXPECTED;
    }
    const HRESULT hr = CheckFolders(pMessage);
    if (FAILED(hr)) {
        return hr;
    }
    Stop();  // joins a watcher that stopped by itself
    m_stopRequested = false;
    m_cancel = false;
    m_summary = {};
    m_active = true;
    m_route = std::make_unique<CMessageBoxRoute>();
    Emit(WatchEventKind::Started, {}, m_source);
    SweepTemporaries();
    StartWorkers();
    m_watcher = std::thread(&CWatchFolder::WatchLoop, this);
    return S_OK;
}

void CWatchFolder::RequestStop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = true;
    if (m_pChanges != nullptr) {
        m_pChanges->Wake();
    }
    m_wake.notify_all();
}

void CWatchFolder::Stop() {
    RequestStop();
    if (m_watcher.joinable() && m_watcher.get_id() != std::this_thread::get_id()) {
        m_watcher.join();
    }
}

bool CWatchFolder::IsRunning() const {
    return m_active.load();
}

CWatchFolderSummary CWatchFolder::Summary() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_summary;
}

HRESULT CWatchFolder::RunOnce(CWatchFolderSummary* pSummary, std::string* pMessage) {
    if (m_active.load()) {
        *pMessage = Text("批量加密已在运行");
        return E_UNEXPECTED;
    }
    const HRESULT hr = CheckFolders(pMessage);
    if (FAILED(hr)) {
        return hr;
    }
    m_stopRequested = false;
    m_cancel = false;
    m_summary = {};
    m_active = true;
    m_route = std::make_unique<CMessageBoxRoute>();
    Emit(WatchEventKind::Started, {}, m_source);
    SweepTemporaries();
    StartWorkers();
    ScanAll(false);
    for (;;) {
        SettleTick();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_table.HasWork() || StopRequested()) {
            break;
        }
        m_wake.wait_for(lock, TickInterval(), [this] { return StopRequested(); });
    }
    const bool stopped = StopRequested();
    Shutdown();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_summary.stopped = stopped;
    if (pSummary != nullptr) {
        *pSummary = m_summary;
    }
    return S_OK;
}

void CWatchFolder::SweepTemporaries() {
    // A protection or a copy into the done folder that a crash interrupted
    // may have left its temporary file; one that another instance still
    // writes is left alone.
    for (const std::string* root : {&m_output, &m_done}) {
        std::string reason;
        CFd folder(OpenFolderBelow(*root, {}, false, &reason));
        if (!folder.IsOpen()) {
            continue;
        }
        for (const std::string& removed : SweepStaleTemporaryTree(folder.Get(), *root, kMaxDepth)) {
            Emit(WatchEventKind::Warning, {}, Text("已删除中断时留下的临时文件：") + removed);
        }
    }
}

std::chrono::milliseconds CWatchFolder::TickInterval() const {
    using std::chrono::milliseconds;
    return std::clamp(std::chrono::duration_cast<milliseconds>(m_options.settleInterval / 4),
                      milliseconds(10), milliseconds(250));
}

void CWatchFolder::StartWorkers() {
    unsigned jobs = m_options.jobs;
    if (jobs == 0) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    jobs = std::min(jobs, kMaxJobs);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopWorkers = false;
        m_queue.clear();
        m_running = 0;
        m_table.Clear();
        m_warned.clear();
    }
    for (unsigned i = 0; i < jobs; ++i) {
        m_workers.emplace_back(&CWatchFolder::WorkerLoop, this);
    }
}

void CWatchFolder::WorkerLoop() {
    for (;;) {
        std::string relativePath;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopWorkers || !m_queue.empty(); });
            if (m_stopWorkers) {
                return;
            }
            relativePath = std::move(m_queue.front());
            m_queue.pop_front();
            ++m_running;
        }
        ProcessFile(relativePath);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_running;
        }
        m_wake.notify_all();
    }
}

void CWatchFolder::Shutdown() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopWorkers = true;
        m_queue.clear();
        m_wake.notify_all();
        // Files in progress get the grace to finish; then they are cancelled.
        if (!m_wake.wait_for(lock, m_options.stopGrace, [this] { return m_running == 0; })) {
            m_cancel = true;
        }
    }
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    m_workers.clear();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_table.Clear();
    }
    m_route.reset();
    // Not running any more by the time anyone hears of it.
    m_active = false;
    Emit(WatchEventKind::Stopped, {}, {});
}

void CWatchFolder::WatchLoop() {
    CFolderChangeWatch changes;
    std::string reason;
    if (m_options.notify && FAILED(changes.Open(m_source, &reason))) {
        Emit(WatchEventKind::Warning, {}, reason);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pChanges = &changes;
    }
    ScanAll(m_options.notify);
    Clock::time_point nextRescan = Clock::now() + m_options.rescanInterval;
    while (!StopRequested()) {
        const auto untilRescan =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextRescan - Clock::now());
        bool rescan = false;
        for (const auto& change : changes.Wait(std::min(TickInterval(), untilRescan))) {
            switch (change.kind) {
                case CFolderChangeWatch::CChange::Kind::Entry:
                    ObserveEntry(change.relativePath, nullptr);
                    break;
                case CFolderChangeWatch::CChange::Kind::Gone: {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_table.Forget(change.relativePath);
                    break;
                }
                case CFolderChangeWatch::CChange::Kind::Folder:
                    ScanFolder(change.relativePath, true, DepthOf(change.relativePath), nullptr);
                    break;
                case CFolderChangeWatch::CChange::Kind::Rebuild:
                    changes.Reset();
                    rescan = true;
                    break;
            }
        }
        if (rescan || Clock::now() >= nextRescan) {
            ScanAll(m_options.notify);
            nextRescan = Clock::now() + m_options.rescanInterval;
        }
        SettleTick();
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pChanges = nullptr;
    }
    Shutdown();
}

void CWatchFolder::Warn(const std::string& relativePath, const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string key = relativePath + '\0' + reason;
        if (std::find(m_warned.begin(), m_warned.end(), key) != m_warned.end()) {
            return;
        }
        m_warned.push_back(key);
    }
    Emit(WatchEventKind::Warning, relativePath, reason);
}

void CWatchFolder::ScanAll(bool watch) {
    std::vector<std::string> seen;
    ScanFolder({}, watch, 0, &seen);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_table.KeepOnly(seen);
}

void CWatchFolder::ScanFolder(const std::string& relativeDir, bool watch, int depth,
                              std::vector<std::string>* pSeen) {
    if (depth > kMaxDepth) {
        Warn(relativeDir, Text("目录层次过深，不再深入"));
        return;
    }
    std::string reason;
    if (watch && m_pChanges != nullptr && !m_pChanges->Watch(relativeDir, &reason)) {
        // The system's limit is one warning for the whole tree, not one per folder.
        Warn(m_pChanges->LimitReached() ? std::string() : relativeDir,
             Text("无法监视目录变化：") + reason);
    }
    const int fd = OpenFolderBelow(m_source, relativeDir, false, &reason);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        if (errno != ENOENT || relativeDir.empty()) {
            Warn(relativeDir, reason.empty() ? SystemErrorText(errno) : reason);
        }
        return;
    }
    std::vector<std::string> folders;
    const Clock::time_point now = Clock::now();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const std::string relativePath = Below(relativeDir, name);
        if (S_ISDIR(st.st_mode)) {
            folders.push_back(relativePath);
        } else {
            Classify(relativePath, st, now, pSeen);
        }
    }
    ::closedir(dir);
    for (const std::string& folder : folders) {
        ScanFolder(folder, watch, depth + 1, pSeen);
    }
}

void CWatchFolder::ObserveEntry(const std::string& relativePath, std::vector<std::string>* pSeen) {
    struct stat st {};
    if (!StatNoFollow(Below(m_source, relativePath), &st)) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        ScanFolder(relativePath, true, DepthOf(relativePath), pSeen);
    } else {
        Classify(relativePath, st, Clock::now(), pSeen);
    }
}

void CWatchFolder::Classify(const std::string& relativePath, const struct stat& st,
                            Clock::time_point now, std::vector<std::string>* pSeen) {
    if (pSeen != nullptr) {
        pSeen->push_back(relativePath);
    }
    const char* why = nullptr;
    if (S_ISLNK(st.st_mode)) {
        why = "符号链接，不跟随";
    } else if (!IsMediaFileName(NameOf(relativePath))) {
        why = "不是媒体文件";
    } else if (!S_ISREG(st.st_mode)) {
        why = "不是普通文件";
    }
    bool log = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (why == nullptr) {
            m_table.Observe(relativePath, SignatureOf(st), now);
        } else {
            log = m_table.MarkSkipped(relativePath);
        }
    }
    if (log) {
        Emit(WatchEventKind::Skipped, relativePath, Text(why));
    }
}

void CWatchFolder::SettleTick() {
    std::vector<std::string> settling;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        settling = m_table.SettlingPaths();
    }
    for (const std::string& relativePath : settling) {
        struct stat st {};
        if (!StatNoFollow(Below(m_source, relativePath), &st)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_table.Forget(relativePath);
            continue;
        }
        Classify(relativePath, st, Clock::now(), nullptr);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopWorkers) {
        return;
    }
    for (std::string& relativePath : m_table.TakeSettled(Clock::now(), m_options.settleInterval)) {
        m_queue.push_back(std::move(relativePath));
    }
    m_wake.notify_all();
}

void CWatchFolder::Fail(const std::string& relativePath, const CFileSignature& signature,
                        const std::string& reason) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_table.Fail(relativePath, signature);
        ++m_summary.failedFiles;
    }
    Emit(WatchEventKind::Failed, relativePath, reason);
}

void CWatchFolder::ProcessFile(const std::string& relativePath) {
    Emit(WatchEventKind::Taken, relativePath, {});
    CSourceFile source;
    std::string reason;
    bool gone = false;
    if (FAILED(source.Open(m_source, relativePath, &reason, &gone))) {
        struct stat st {};
        if (gone || !StatNoFollow(Below(m_source, relativePath), &st)) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_table.Finish(relativePath);
            }
            Emit(WatchEventKind::Warning, relativePath, Text("文件在加密前已不存在"));
            return;
        }
        Fail(relativePath, SignatureOf(st), reason);
        return;
    }

    // The protection reads the opened file through its descriptor; its
    // messages name the file in the source folder. The licence settings are
    // read afresh for every file, so a change made in the settings dialog
    // applies to the next one; one that breaks the dialog's rules fails the
    // file before its output folder is made.
    CProtectObserver observer;
    observer.cancel = &m_cancel;
    CProtectJob job;
    job.inputPath = source.InputPath();
    job.displayName = Below(m_source, relativePath);
    job.outputDir = Below(m_output, ParentOf(relativePath));
    job.outputName = NameOf(relativePath);
    job.videoId = ContentIdFromFileName(NameOf(relativePath));
    job.observer = &observer;
    // The output folder is opened with the no-follow walk and the copy is
    // written through that descriptor, so a folder below the output folder
    // swapped for a symbolic link meanwhile cannot take the copy elsewhere.
    CFd outputFolder;
    std::string protectionPath;
    job.protectionPath = &protectionPath;
    job.beforeProtection = [&](std::string& message) {
        outputFolder.Reset(OpenFolderBelow(m_output, ParentOf(relativePath), true, &message));
        if (!outputFolder.IsOpen()) {
            return false;
        }
        protectionPath = PathThroughFolder(outputFolder.Get(), NameOf(relativePath));
        return true;
    };
    CProtectJobResult result;
    std::string messages;
    {
        CMessageBoxCapture capture;
        result = ProtectOneFile(g_iniFile, job);
        messages = capture.Joined();
    }
    switch (result.m_step) {
        case ProtectJobStep::Settings:
            Fail(relativePath, source.Signature(),
                 LicenseSettingFaultMessage(result.m_settingFault));
            return;
        case ProtectJobStep::BeforeProtection:
            Fail(relativePath, source.Signature(), result.m_message);
            return;
        case ProtectJobStep::OutputPath:
        case ProtectJobStep::OutputIsInput:
            Fail(relativePath, source.Signature(), Text("输出文件与源文件相同"));
            return;
        case ProtectJobStep::Done:
            break;
    }
    const HRESULT hr = result.m_status;
    const std::string& outputPath = result.m_outputPath;
    if (hr != S_OK && m_cancel.load()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_table.Finish(relativePath);
            ++m_summary.cancelledFiles;
        }
        Emit(WatchEventKind::Cancelled, relativePath, {});
        return;
    }
    // A source written while it was read is taken again once it settles,
    // whether its protection refused it for that or not.
    const bool unchanged = source.IsUnchanged();
    if (hr != S_OK && unchanged) {
        Fail(relativePath, source.Signature(), messages.empty() ? MakeErrorMessage(hr) : messages);
        return;
    }
    if (hr == S_OK) {
        Emit(WatchEventKind::Protected, relativePath, outputPath);
    }
    if (!unchanged) {
        struct stat st {};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (StatNoFollow(Below(m_source, relativePath), &st)) {
                m_table.Retake(relativePath, SignatureOf(st), Clock::now());
            } else {
                m_table.Finish(relativePath);
            }
        }
        Emit(WatchEventKind::Changed, relativePath, {});
        return;
    }
    std::string donePath;
    if (FAILED(source.MoveTo(m_done, relativePath, &donePath, &reason))) {
        Fail(relativePath, source.Signature(), Text("已加密，但无法移动源文件：") + reason);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_table.Finish(relativePath);
        ++m_summary.protectedFiles;
    }
    Emit(WatchEventKind::Moved, relativePath, donePath);
}
