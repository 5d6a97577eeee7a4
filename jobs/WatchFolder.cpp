#include "jobs/WatchFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "config/IniFile.h"
#include "jobs/FolderChangeWatch.h"
#include "jobs/JobRules.h"
#include "jobs/MessageBoxCapture.h"
#include "jobs/ProtectJob.h"
#include "jobs/SourceFile.h"
#include "platform/com/ComError.h"
#include "platform/fs/AtomicFile.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/Translate.h"
#include "protect/ProtectMediaFile.h"
#include "rights/api/OutputFailure.h"

namespace {

using Clock = std::chrono::steady_clock;

// Deeper trees are not walked: only a loop of bind mounts gets there.
constexpr int kMaxDepth = 64;
// The upper limit for worker threads, whether their number comes from the options or from the
// processor count.
constexpr unsigned kMaxJobs = 64;

std::string Text(const char* utf8) {
    return Utf8ToAnsi(utf8);
}

std::string Below(const std::string& folder, const std::string& name) {
    return JoinPath(folder, name);
}

std::string NameOf(const std::string& relativePath) {
    return SplitFolderAndName(relativePath).name;
}

// Counts folder levels the way the recursion of ScanFolder does: the root is 0, "a" is 1 and "a/b"
// is 2. A scan that starts in the middle of the tree thus meets the same depth limit as one from
// the root.
int DepthOf(const std::string& relativePath) {
    return relativePath.empty()
               ? 0
               : static_cast<int>(std::count(relativePath.begin(), relativePath.end(), '/')) + 1;
}

std::string LineFor(WatchEventKind kind, const std::string& relativePath,
                    const std::string& detail) {
    const std::string path = EscapeForLog(relativePath);
    std::string what = EscapeForLog(detail);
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
        case WatchEventKind::Recovered:
            return Text("接管中断实例的文件：") + path + Text(" → ") + what;
        case WatchEventKind::Discarded:
            return Text("源文件在加密期间已不存在，已删除其加密文件：") + path + Text(" → ") + what;
        case WatchEventKind::Stopped:
            return Text("已停止");
    }
    return what;
}

// A link is reported as itself and not as its target, which is how Classify can tell links apart.
// The stat is meaningful only when this returns true.
bool StatNoFollow(const std::string& path, struct stat* st) {
    return ::lstat(path.c_str(), st) == 0;
}

// The claims folder and what is below it are the instances', never sources.
bool IsClaimsPath(const std::string& relativePath) {
    const std::string_view claims = kClaimsFolderName;
    // The character after the prefix must end the name: with a claims folder N, both "N" and "N/a"
    // match, but a source folder "Nb" does not.
    return relativePath.starts_with(claims) &&
           (relativePath.size() == claims.size() || relativePath[claims.size()] == '/');
}

// Skipped things remembered for their log lines; beyond this many the
// memory starts afresh.
constexpr std::size_t kMaxSkipLogged = 100000;

// Removes the copy named name in folderFd when it is still the file placed
// (placed: its stat right after the protection); TRUE when it is gone.
bool RemovePlacedCopy(int folderFd, const std::string& name, const struct stat& placed) {
    struct stat now {};
    // A copy that is already absent counts as removed; any other stat error leaves its fate
    // unknown and gives false.
    if (::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    // Device and inode tell whether the name still leads to the same file. Another file put there
    // meanwhile is not ours to delete.
    if (now.st_dev != placed.st_dev || now.st_ino != placed.st_ino) {
        return false;
    }
    return CFileIo::Current().UnlinkAt(folderFd, name.c_str(), 0) == 0;
}

}  // namespace

CWatchFolder::CWatchFolder(CWatchFolderOptions options, WatchLogCallback log)
    : m_options(std::move(options)), m_log(std::move(log)) {}

CWatchFolder::~CWatchFolder() {
    Stop();
}

void CWatchFolder::Emit(WatchEventKind kind, const std::string& relativePath,
                        const std::string& detail, WatchNote note,
                        std::vector<std::string> noteArgs) {
    CWatchEvent event;
    event.kind = kind;
    event.relativePath = relativePath;
    event.detail = detail;
    event.note = note;
    event.noteArgs = std::move(noteArgs);
    event.line = LineFor(kind, relativePath, detail);
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (m_log) {
        m_log(event);
    }
}

void CWatchFolder::EmitNote(WatchEventKind kind, const std::string& relativePath, WatchNote note,
                            std::vector<std::string> args) {
    const std::string detail = WatchNoteText(note, args);
    Emit(kind, relativePath, detail, note, std::move(args));
}

HRESULT CWatchFolder::CheckFolders(std::string* pMessage) {
    m_refusal = {};
    // Before the folders, since their check creates the missing ones.
    CLicenceSettings settings;
    if (CStatus read = ReadJobLicenceSettings(g_iniFile, settings); !read.Ok()) {
        *pMessage = std::move(read.m_detail);
        return E_INVALIDARG;
    }
    CCheckedFolders folders;
    const HRESULT hr = CheckWatchFolders(m_options.sourceDir, m_options.outputDir,
                                         m_options.doneDir, &folders, pMessage, &m_refusal);
    if (SUCCEEDED(hr)) {
        m_source = folders.source;
        m_output = folders.output;
        m_done = folders.done;
    }
    return hr;
}

HRESULT CWatchFolder::Start(std::string* pMessage) {
    if (m_active.load()) {
        m_refusal = {WatchNote::AlreadyRunning, {}};
        *pMessage = WatchNoteText(m_refusal.note, m_refusal.args);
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
    if (const HRESULT opened = OpenClaims(pMessage); FAILED(opened)) {
        m_active = false;
        return opened;
    }
    m_route = std::make_unique<CMessageBoxRoute>();
    Emit(WatchEventKind::Started, {}, m_source);
    TendClaims(true);
    SweepTemporaries();
    StartWorkers();
    m_watcher = std::thread(&CWatchFolder::WatchLoop, this);
    return S_OK;
}

void CWatchFolder::RequestStop() {
    // m_pChanges points to an object on the watcher's stack. The watcher clears the pointer under
    // this same lock, so Wake cannot reach an object that has ended. Setting the flag under the
    // lock also keeps a waiter from missing it between its test and its sleep.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopRequested = true;
    if (m_pChanges != nullptr) {
        m_pChanges->Wake();
    }
    m_wake.notify_all();
}

void CWatchFolder::Stop() {
    RequestStop();
    // A log callback may call this on the watcher thread itself, which cannot join itself; the
    // request then stands and the loop ends after the callback returns.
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
        m_refusal = {WatchNote::AlreadyRunning, {}};
        *pMessage = WatchNoteText(m_refusal.note, m_refusal.args);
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
    if (const HRESULT opened = OpenClaims(pMessage); FAILED(opened)) {
        m_active = false;
        return opened;
    }
    m_route = std::make_unique<CMessageBoxRoute>();
    Emit(WatchEventKind::Started, {}, m_source);
    TendClaims(true);
    SweepTemporaries();
    StartWorkers();
    ScanAll(false);
    Clock::time_point nextRecovery = Clock::now() + m_options.rescanInterval;
    for (;;) {
        const bool recover = Clock::now() >= nextRecovery;
        if (recover) {
            nextRecovery = Clock::now() + m_options.rescanInterval;
        }
        TendClaims(recover);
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

HRESULT CWatchFolder::OpenClaims(std::string* pMessage) {
    std::string reason;
    std::lock_guard<std::mutex> lock(m_claimsMutex);
    const HRESULT hr = m_claims.Open(m_source, m_options.lease, &reason);
    if (FAILED(hr)) {
        m_refusal = {WatchNote::NoClaimsFolder, {reason}};
        *pMessage = WatchNoteText(m_refusal.note, m_refusal.args);
    }
    return hr;
}

void CWatchFolder::TendClaims(bool recover) {
    std::vector<CClaimRecovery> recovered;
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(m_claimsMutex);
        lost = !m_claims.Refresh();
        if (recover) {
            recovered = m_claims.RecoverLapsed(m_output, m_done);
        }
    }
    if (lost) {
        EmitNote(WatchEventKind::Warning, {}, WatchNote::LeaseLost);
    }
    for (const CClaimRecovery& item : recovered) {
        if (!item.problem.empty()) {
            WarnNote(item.relativePath, WatchNote::RecoveryFailed,
                     {item.destination, item.problem});
            continue;
        }
        Emit(WatchEventKind::Recovered, item.relativePath, item.destination);
        if (item.finished) {
            // Its copy was in place: the source went on to the done folder,
            // a move like any other for whoever reads the log.
            Emit(WatchEventKind::Moved, item.relativePath, item.destination);
        }
    }
}

void CWatchFolder::ReturnClaim(const CClaim& claim) {
    std::string reason;
    bool returned = false;
    std::string kept;
    {
        std::lock_guard<std::mutex> lock(m_claimsMutex);
        returned = m_claims.Return(claim, &reason);
        kept = JoinPath(m_claims.EntryPath(claim), claim.relativePath);
    }
    if (!returned) {
        EmitNote(WatchEventKind::Warning, claim.relativePath, WatchNote::ReturnFailed,
                 {kept, reason});
    }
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
            EmitNote(WatchEventKind::Warning, {}, WatchNote::TemporaryRemoved, {removed});
        }
    }
}

std::chrono::milliseconds CWatchFolder::TickInterval() const {
    using std::chrono::milliseconds;
    // A quarter of the settling time, kept between 10 and 250 ms: 400 ms gives 100 ms, 2 s gives
    // 500 ms and is cut to 250 ms, 20 ms gives 5 ms and is raised to 10 ms.
    return std::clamp(std::chrono::duration_cast<milliseconds>(m_options.settleInterval / 4),
                      milliseconds(10), milliseconds(250));
}

void CWatchFolder::StartWorkers() {
    unsigned jobs = m_options.jobs;
    if (jobs == 0) {
        // hardware_concurrency may return 0 when the count is unknown; without the lower bound no
        // worker would start and queued files would stay taken for good.
        jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    jobs = std::min(jobs, kMaxJobs);
    {
        // Everything left from an earlier run is cleared before the first worker can look at it.
        // Warnings and skips are therefore logged anew in each run.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopWorkers = false;
        m_queue.clear();
        m_running = 0;
        m_table.Clear();
        m_warned.clear();
        m_skipLogged.clear();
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
            // The stop is tested before the queue, so a worker ends even when paths are still
            // waiting.
            if (m_stopWorkers) {
                return;
            }
            relativePath = std::move(m_queue.front());
            m_queue.pop_front();
            // Counted in the same locked step as the removal from the queue, so Shutdown cannot
            // see an empty queue and no running file while one is changing hands.
            ++m_running;
        }
        ProcessFile(relativePath);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_running;
        }
        // Shutdown waits on this same condition for m_running to reach 0.
        m_wake.notify_all();
    }
}

// Ends a run in a fixed order: stop the intake, wait or cancel, join the workers, close the
// claims, announce the stop. It runs on the thread that scans, so no scan is under way.
void CWatchFolder::Shutdown() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopWorkers = true;
        // Queued files have not been claimed yet; they still lie in the source folder and a later
        // run finds them.
        m_queue.clear();
        m_wake.notify_all();
        // Files in progress get the grace to finish; then they are cancelled.
        if (!m_wake.wait_for(lock, m_options.stopGrace, [this] { return m_running == 0; })) {
            // Each running protection holds a pointer to this flag. ProcessFile then returns the
            // claim and counts the file as cancelled, unless its protection had already succeeded.
            m_cancel = true;
        }
    }
    // After the join no worker can emit or touch a claim, so the claims may be closed and Stopped
    // is the last event of the run.
    for (std::thread& worker : m_workers) {
        worker.join();
    }
    m_workers.clear();
    {
        std::lock_guard<std::mutex> lock(m_claimsMutex);
        m_claims.Close();
    }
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
    // A failure here costs speed and not files: the regular rescans still find what changed.
    if (m_options.notify && FAILED(changes.Open(m_source, &reason))) {
        Emit(WatchEventKind::Warning, {}, reason);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Published for RequestStop. A stop requested before this point finds no object to wake,
        // but the loop condition below sees its flag.
        m_pChanges = &changes;
    }
    ScanAll(m_options.notify);
    Clock::time_point nextRescan = Clock::now() + m_options.rescanInterval;
    while (!StopRequested()) {
        // The wait is cut short when a rescan is due before the next tick; a change or a Wake can
        // end it earlier.
        const auto untilRescan =
            std::chrono::duration_cast<std::chrono::milliseconds>(nextRescan - Clock::now());
        bool rescan = false;
        for (const auto& change : changes.Wait(std::min(TickInterval(), untilRescan))) {
            switch (change.kind) {
                case CFolderChangeWatch::CChange::Kind::Entry:
                    // A single sighting passes no seen list, because no KeepOnly follows it.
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
                    // After the reset the full scan registers every folder again and picks up
                    // whatever went unreported.
                    changes.Reset();
                    rescan = true;
                    break;
            }
        }
        const bool due = rescan || Clock::now() >= nextRescan;
        // Claims are tended before the rescan, so files moved back from a lapsed instance are met
        // by it at once.
        TendClaims(due);
        if (due) {
            ScanAll(m_options.notify);
            nextRescan = Clock::now() + m_options.rescanInterval;
        }
        SettleTick();
    }
    {
        // Must happen before changes goes out of scope at the end of this function.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pChanges = nullptr;
    }
    Shutdown();
}

bool CWatchFolder::WarnNote(const std::string& relativePath, WatchNote note,
                            std::vector<std::string> args) {
    const std::string reason = WatchNoteText(note, args);
    return Warn(relativePath, reason, note, std::move(args));
}

bool CWatchFolder::Warn(const std::string& relativePath, const std::string& reason, WatchNote note,
                        std::vector<std::string> noteArgs) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string key = relativePath + '\0' + reason;
        if (std::find(m_warned.begin(), m_warned.end(), key) != m_warned.end()) {
            return false;
        }
        m_warned.push_back(key);
    }
    Emit(WatchEventKind::Warning, relativePath, reason, note, std::move(noteArgs));
    return true;
}

// Walks the whole tree and then drops the table entries it did not meet, which catches removals
// that no notification reported. The walk itself runs unlocked, since Classify takes m_mutex for
// each entry.
void CWatchFolder::ScanAll(bool watch) {
    std::vector<std::string> seen;
    ScanFolder({}, watch, 0, &seen);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_table.KeepOnly(seen);
}

void CWatchFolder::ScanFolder(const std::string& relativeDir, bool watch, int depth,
                              std::vector<std::string>* pSeen) {
    if (IsClaimsPath(relativeDir)) {
        return;
    }
    if (depth > kMaxDepth) {
        // What lies below is not protected: a run of RunOnce fails for it.
        if (WarnNote(relativeDir, WatchNote::TooDeep)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_summary.unwalkedFolders;
        }
        return;
    }
    if (watch && m_pChanges != nullptr) {
        WatchFolderChanges(relativeDir);
    }
    DIR* dir = OpenForScan(relativeDir, pSeen);
    if (dir == nullptr) {
        return;
    }
    const std::vector<std::string> folders = ClassifyEntries(dir, relativeDir, pSeen);
    ::closedir(dir);
    for (const std::string& folder : folders) {
        ScanFolder(folder, watch, depth + 1, pSeen);
    }
}

void CWatchFolder::WatchFolderChanges(const std::string& relativeDir) {
    std::string reason;
    struct stat folder {};
    if (!m_pChanges->Watch(relativeDir, &reason) &&
        (relativeDir.empty() ||
         (StatNoFollow(Below(m_source, relativeDir), &folder) && S_ISDIR(folder.st_mode)))) {
        // The system's limit is one warning for the whole tree, not one per
        // folder; a folder gone or turned into a link meanwhile is none.
        WarnNote(m_pChanges->LimitReached() ? std::string() : relativeDir,
                 WatchNote::CannotWatchFolder, {reason});
    }
}

DIR* CWatchFolder::OpenForScan(const std::string& relativeDir, std::vector<std::string>* pSeen) {
    std::string reason;
    const int fd = OpenFolderBelow(m_source, relativeDir, false, &reason);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir != nullptr) {
        return dir;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    const int error = errno;
    struct stat st {};
    if (!relativeDir.empty() && (error == ELOOP || error == ENOTDIR) &&
        StatNoFollow(Below(m_source, relativeDir), &st) && !S_ISDIR(st.st_mode)) {
        // It became a link or a file since it was listed: skipped as such.
        Classify(relativeDir, st, Clock::now(), pSeen);
        return nullptr;
    }
    if ((error != ENOENT || relativeDir.empty()) &&
        Warn(relativeDir, reason.empty() ? SystemErrorText(error) : reason)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_summary.unwalkedFolders;
    }
    return nullptr;
}

std::vector<std::string> CWatchFolder::ClassifyEntries(DIR* dir, const std::string& relativeDir,
                                                       std::vector<std::string>* pSeen) {
    std::vector<std::string> folders;
    const Clock::time_point now = Clock::now();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (relativeDir.empty() && name == kClaimsFolderName)) {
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
    return folders;
}

void CWatchFolder::ObserveEntry(const std::string& relativePath, std::vector<std::string>* pSeen) {
    if (IsClaimsPath(relativePath)) {
        return;
    }
    struct stat st {};
    // The entry may be gone again by the time its notification is read; nothing is left to
    // classify then.
    if (!StatNoFollow(Below(m_source, relativePath), &st)) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        // Files may have been put into a new folder before it was watched, so it is scanned as a
        // whole, with watches set on the way.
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
    WatchNote why = WatchNote::None;
    if (S_ISLNK(st.st_mode)) {
        why = WatchNote::SymbolicLink;
    } else if (!IsMediaFileName(NameOf(relativePath))) {
        why = WatchNote::NotMediaFile;
    } else if (!S_ISREG(st.st_mode)) {
        why = WatchNote::NotRegularFile;
    }
    bool log = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (why == WatchNote::None) {
            m_table.Observe(relativePath, SignatureOf(st), now);
        } else if (m_table.MarkSkipped(relativePath)) {
            // Once for each thing skipped and each reason, however often
            // it comes and goes (a folder flipping to a link and back).
            if (m_skipLogged.size() >= kMaxSkipLogged) {
                m_skipLogged.clear();
            }
            WatchNote& logged = m_skipLogged[relativePath];
            log = logged != why;
            logged = why;
        }
    }
    if (log) {
        EmitNote(WatchEventKind::Skipped, relativePath, why);
    }
}

void CWatchFolder::SettleTick() {
    std::vector<std::string> settling;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_table.RetryDue(Clock::now());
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
                        const std::string& reason, FailureSide side, WatchNote note,
                        std::vector<std::string> noteArgs) {
    bool log = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (side == FailureSide::Output) {
            // Space may come back and the folder be made again: the file is
            // tried again later, and a failure for the same cause is not
            // logged again.
            log = m_table.FailForNow(relativePath, signature, reason, Clock::now(),
                                     m_options.retryFirst, m_options.retryMost);
        } else {
            m_table.Fail(relativePath, signature);
        }
        if (log) {
            ++m_summary.failedFiles;
        }
    }
    if (log) {
        Emit(WatchEventKind::Failed, relativePath, reason, note, std::move(noteArgs));
    }
}

// One settled file on its way through ProcessFile, resolved once when it is
// taken: where it is below the source folder, its claim and the folder of
// the claim that holds it, then what its protection left.
struct CWatchFolder::CTakenFile {
    explicit CTakenFile(const std::string& path) : relativePath(path) {}

    std::string relativePath;  // below the source folder, as on disk
    // Once claimed, its folder there and its name in that folder, split
    // once by the claim.
    CClaim claim;
    CFd claimedFolder;   // holds the claimed file until the source is opened through it
    CSourceFile source;  // the claimed file, opened in its folder
    // The copy's folder, opened with the no-follow walk just before the
    // protection writes through it.
    CFd outputFolder;
    std::string protectionPath;   // the copy's path through outputFolder
    std::string outputPath;       // the copy's path as the log names it
    struct stat placed {};        // the copy right after its protection
    HRESULT reportStatus = S_OK;  // the status of the protection's failure report
};

namespace {

// Why a protection stopped before it ran, as the log says it.
std::string StepFaultText(const CProtectJobResult& result) {
    switch (result.m_step) {
        case ProtectJobStep::Settings:
            return LicenceSettingFaultMessage(result.m_settingFault);
        case ProtectJobStep::BeforeProtection:
            return result.m_message;
        case ProtectJobStep::OutputPath:
        case ProtectJobStep::OutputIsInput:
            return WatchNoteText(WatchNote::OutputIsInput, {});
        case ProtectJobStep::Done:
            break;
    }
    return {};
}

}  // namespace

void CWatchFolder::ProcessFile(const std::string& relativePath) {
    CTakenFile file(relativePath);
    // The file is claimed first: of several instances, one gets it.
    if (!ClaimFile(file)) {
        return;
    }
    Emit(WatchEventKind::Taken, relativePath, {});
    if (!OpenClaimed(file) || !ReserveName(file)) {
        return;
    }
    std::string messages;
    const std::optional<CProtectJobResult> result = ProtectClaimed(file, &messages);
    if (!result) {
        return;
    }
    if (result->m_step != ProtectJobStep::Done) {
        // The output folder that could not be opened or made may be back
        // later; bad settings or paths are not.
        const bool sameFile = result->m_step == ProtectJobStep::OutputPath ||
                              result->m_step == ProtectJobStep::OutputIsInput;
        FailClaimed(file, StepFaultText(*result),
                    result->m_step == ProtectJobStep::BeforeProtection ? FailureSide::Output
                                                                       : FailureSide::File,
                    sameFile ? WatchNote::OutputIsInput : WatchNote::None);
        return;
    }
    ConcludeProtection(file, result->m_status, messages);
}

void CWatchFolder::FinishFile(const std::string& relativePath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_table.Finish(relativePath);
}

void CWatchFolder::DropClaim(const CClaim& claim) {
    std::lock_guard<std::mutex> lock(m_claimsMutex);
    m_claims.Drop(claim);
}

bool CWatchFolder::StatSource(const CTakenFile& file, struct stat* st) const {
    return StatNoFollow(Below(m_source, file.relativePath), st);
}

void CWatchFolder::FailClaimed(CTakenFile& file, const std::string& reason, FailureSide side,
                               WatchNote note, std::vector<std::string> noteArgs) {
    ReturnClaim(file.claim);
    Fail(file.relativePath, file.source.Signature(), reason, side, note, std::move(noteArgs));
}

bool CWatchFolder::ClaimFile(CTakenFile& file) {
    std::string reason;
    CWatchWords words;
    bool gone = false;
    HRESULT claimed = E_FAIL;
    {
        std::lock_guard<std::mutex> lock(m_claimsMutex);
        claimed = m_claims.Claim(file.relativePath, &file.claim, &file.claimedFolder, &gone,
                                 &reason, &words);
    }
    if (SUCCEEDED(claimed)) {
        return true;
    }
    struct stat st {};
    if (gone || !StatSource(file, &st)) {
        // Another instance took it, or it went away before it was taken.
        FinishFile(file.relativePath);
        return false;
    }
    Fail(file.relativePath, SignatureOf(st), reason, FailureSide::File, words.note,
         std::move(words.args));
    return false;
}

bool CWatchFolder::OpenClaimed(CTakenFile& file) {
    std::string claimedPath;
    {
        std::lock_guard<std::mutex> lock(m_claimsMutex);
        claimedPath = JoinPath(m_claims.EntryPath(file.claim), file.relativePath);
    }
    std::string reason;
    CWatchWords words;
    bool gone = false;
    if (SUCCEEDED(file.source.OpenIn(std::move(file.claimedFolder), file.claim.name, claimedPath,
                                     &reason, &gone, &words))) {
        return true;
    }
    if (gone) {
        DropClaim(file.claim);
        FinishFile(file.relativePath);
        EmitNote(WatchEventKind::Warning, file.relativePath, WatchNote::GoneBeforeProtection);
        return false;
    }
    ReturnClaim(file.claim);
    struct stat st {};
    CFileSignature signature;
    if (StatSource(file, &st)) {
        signature = SignatureOf(st);
    }
    Fail(file.relativePath, signature, reason, FailureSide::File, words.note,
         std::move(words.args));
    return false;
}

bool CWatchFolder::ReserveName(CTakenFile& file) {
    // The copy's name: the source's own, or the first numbered one that
    // neither the output nor the done folder holds.
    std::string reason;
    CWatchWords words;
    HRESULT reserved = E_FAIL;
    {
        std::lock_guard<std::mutex> lock(m_claimsMutex);
        reserved = m_claims.Reserve(&file.claim, m_output, m_done, &reason, &words);
    }
    if (FAILED(reserved)) {
        // Only the output and done folders stood in the way.
        FailClaimed(file, reason, FailureSide::Output, words.note, std::move(words.args));
        return false;
    }
    return true;
}

CProtectJob CWatchFolder::JobFor(CTakenFile& file, const CProtectObserver* pObserver) {
    // The protection reads the opened file through its descriptor; its
    // messages name the file in the source folder.
    CProtectJob job;
    job.inputPath = file.source.InputPath();
    job.displayName = Below(m_source, file.relativePath);
    job.outputDir = Below(m_output, file.claim.folder);
    job.outputName = file.claim.reservedName;
    job.videoId = ContentIdFromFileName(file.claim.name);
    job.observer = pObserver;
    // The output folder is opened with the no-follow walk and the copy is
    // written through that descriptor, so a folder below the output folder
    // swapped for a symbolic link meanwhile cannot take the copy elsewhere.
    // It is made only here, once the licence settings passed the dialog's
    // rules.
    job.protectionPath = &file.protectionPath;
    job.beforeProtection = [this, &file]() -> CStatus {
        std::string reason;
        file.outputFolder.Reset(OpenFolderBelow(m_output, file.claim.folder, true, &reason));
        if (!file.outputFolder.IsOpen()) {
            return ::Fail(std::move(reason));
        }
        file.protectionPath = PathThroughFolder(file.outputFolder.Get(), file.claim.reservedName);
        return {};
    };
    return job;
}

bool CWatchFolder::IsReservedNameTaken(const CTakenFile& file,
                                       const CProtectJobResult& result) const {
    struct stat taken {};
    return result.m_step == ProtectJobStep::Done && result.m_status != S_OK && !m_cancel.load() &&
           file.outputFolder.IsOpen() &&
           ::fstatat(file.outputFolder.Get(), file.claim.reservedName.c_str(), &taken,
                     AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<CProtectJobResult> CWatchFolder::ProtectClaimed(CTakenFile& file,
                                                              std::string* pMessages) {
    // The licence settings are read afresh for every file, so a change made
    // in the settings dialog applies to the next one; one that breaks the
    // dialog's rules fails the file before its output folder is made.
    CProtectObserver observer;
    observer.cancel = &m_cancel;
    // The copy never replaces a file: one that took the reserved name
    // meanwhile (written by something that does not reserve) sends the copy
    // to the next free name.
    observer.keepExisting = true;
    CProtectJob job = JobFor(file, &observer);
    CProtectJobResult result;
    for (int attempt = 0;; ++attempt) {
        {
            // The routine's report of a failure becomes the reason of the
            // log's one line, in place of its own line on standard error
            // and its box; boxes of the objects are recorded before it.
            CMessageBoxCapture capture;
            CProtectReportCapture report;
            result = ProtectOneFile(g_iniFile, job);
            *pMessages = capture.Joined();
            file.reportStatus = report.Status();
            if (!report.Message().empty()) {
                *pMessages += (pMessages->empty() ? "" : "; ") + report.Message();
            }
        }
        if (attempt >= 3 || !IsReservedNameTaken(file, result)) {
            break;
        }
        if (!ReserveName(file)) {
            return std::nullopt;
        }
        job.outputName = file.claim.reservedName;
    }
    file.outputPath = Below(job.outputDir, file.claim.reservedName);
    return result;
}

void CWatchFolder::ConcludeProtection(CTakenFile& file, HRESULT hr, const std::string& messages) {
    if (hr != S_OK && m_cancel.load()) {
        ReturnClaim(file.claim);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_table.Finish(file.relativePath);
            ++m_summary.cancelledFiles;
        }
        Emit(WatchEventKind::Cancelled, file.relativePath, {});
        return;
    }
    // A source written while it was read is taken again once it settles,
    // whether its protection refused it for that or not.
    const bool unchanged = file.source.IsUnchanged();
    if (hr != S_OK && unchanged) {
        FailClaimed(
            file, messages.empty() ? MakeErrorMessage(hr) : messages,
            IsOutputSideFailure(file.reportStatus) ? FailureSide::Output : FailureSide::File);
        return;
    }
    if (hr == S_OK) {
        (void)::fstatat(file.outputFolder.Get(), file.claim.reservedName.c_str(), &file.placed,
                        AT_SYMLINK_NOFOLLOW);
        Emit(WatchEventKind::Protected, file.relativePath, file.outputPath);
    }
    if (!unchanged) {
        SetAsideChanged(file, hr == S_OK);
        return;
    }
    MoveToDone(file);
}

void CWatchFolder::SetAsideChanged(CTakenFile& file, bool protectedCopy) {
    // The copy is of a source that is gone or changed: it is removed, so
    // the output folder holds no copy without its source and the next
    // protection of a changed file gets the same name.
    const bool removed = !protectedCopy || RemovePlacedCopy(file.outputFolder.Get(),
                                                            file.claim.reservedName, file.placed);
    if (!file.source.IsPresent()) {
        DropClaim(file.claim);
        FinishFile(file.relativePath);
        if (!protectedCopy) {
            EmitNote(WatchEventKind::Warning, file.relativePath, WatchNote::GoneDuringProtection);
        } else if (removed) {
            Emit(WatchEventKind::Discarded, file.relativePath, file.outputPath);
        } else {
            EmitNote(WatchEventKind::Warning, file.relativePath, WatchNote::GoneCopyKept,
                     {file.outputPath});
        }
        return;
    }
    ReturnClaim(file.claim);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        struct stat st {};
        if (StatSource(file, &st)) {
            m_table.Retake(file.relativePath, SignatureOf(st), Clock::now());
        } else {
            m_table.Finish(file.relativePath);
        }
    }
    Emit(WatchEventKind::Changed, file.relativePath, {});
}

void CWatchFolder::MoveToDone(CTakenFile& file) {
    std::string donePath;
    std::string reason;
    if (FAILED(file.source.MoveTo(m_done, file.claim.folder, file.claim.reservedName, &donePath,
                                  &reason))) {
        // Without its source in the done folder the copy would be made again
        // under another name: it goes, and the source waits in its folder.
        (void)RemovePlacedCopy(file.outputFolder.Get(), file.claim.reservedName, file.placed);
        FailClaimed(file, WatchNoteText(WatchNote::MoveFailed, {reason}), FailureSide::Output,
                    WatchNote::MoveFailed, {reason});
        return;
    }
    DropClaim(file.claim);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_table.Finish(file.relativePath);
        ++m_summary.protectedFiles;
    }
    Emit(WatchEventKind::Moved, file.relativePath, donePath);
}
