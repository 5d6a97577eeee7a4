#pragma once
// The watch-folder mode behind the batch dialog and the command line's
// "watch": every media file in the source folder and its sub-folders, and
// every one that arrives later, is protected into the output folder under the
// same relative path and then moved to the same relative path under the done
// folder.
//
// A file is taken only once it has settled: its size and modification time
// unchanged for the settling interval, so a copy still in progress is never
// protected half-way. Change notification (inotify on every sub-folder)
// finds new files at once; a periodic rescan finds what notification misses
// (network shares send none). Several files are protected at once, each on a
// worker thread of its own; message boxes asked for on those threads are
// recorded for the log and never shown.
//
// Several instances, in one process or many, on one machine or several, may
// watch one source folder: each settled file is claimed (CWatchClaims: one
// rename into the instance's claim folder below the source folder, under a
// lease) before it is protected, so each file is protected by one instance
// only, and the name its copy gets in the output folder is reserved first.
// Change notification does not see other machines' writes; the periodic
// rescan does, and it also recovers the files of an instance whose lease
// lapsed.
//
// Names: the protected copy and the source in the done folder get the same
// name, the first of the source's name, "name (1)", "name (2)"... that
// neither folder holds, so a second "clip_7.wmv" arriving after the first
// was done gets "clip_7 (1).wmv" in both; an output is never replaced.
//
// Crash safety: the protected copy is written to a temporary file (without a
// name where the file system allows it) and renamed into place before
// ProtectMediaFile returns, and the source is moved only after that, so at
// any moment each file is in the source folder, claimed (and then returned
// to the source folder, or moved on to the done folder when its copy is in
// place, by the next instance that sees the lease lapse) or in the done
// folder with its protected copy in place. A source moved across file
// systems is copied, flushed and linked under its name in the done folder
// before it is removed. A named temporary file that a crash left in the
// output or done folder is removed at the next start (and logged); one
// that a living instance still writes is locked and left alone.
//
// A file whose protection failed stays in the source folder and is logged
// once with the protection's own message as its reason. A failure of the
// output side (no space, an I/O error, the output folder gone) is tried
// again with a growing delay and logged once for each cause; a failure of
// the file itself waits until the file changes.
//
// A copy whose source went away while it was protected (or changed, to be
// protected again) is removed, and the log says so; a folder that cannot
// be walked (too deep, unreadable) is counted, so a run of RunOnce that left
// one can fail.
//
// Symbolic links are never followed, neither to files nor to folders, so
// nothing outside the source folder is ever read; they are logged once and
// left where they are. Names are used byte for byte (a name may hold a line
// break); log lines show control characters escaped.
//
// One object runs one mode at a time; Start, Stop and RunOnce are called
// from one thread (the dialog's, the command's), RequestStop from any.

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "jobs/WatchClaims.h"
#include "jobs/WatchFileTable.h"
#include "jobs/WatchFolderRules.h"
#include "platform/com/HResult.h"

class CFolderChangeWatch;
class CMessageBoxRoute;
struct CProtectJob;
struct CProtectJobResult;
struct CProtectObserver;
struct stat;

// What one log event reports.
enum class WatchEventKind {
    Started,    // the mode began watching the source folder
    Taken,      // a settled file is being protected
    Protected,  // its protected copy is complete (detail: the output path)
    Moved,      // the source went to the done folder (detail: its path there)
    Failed,     // protecting or moving failed (detail: the reason); it stays
    Skipped,    // not a media file, a symbolic link or not a regular file
    Cancelled,  // a protection stopped by Stop; the source stays, no output
    Changed,    // the source changed while it was protected; taken again later
    Warning,    // a folder cannot be watched or read (detail: the reason)
    Recovered,  // a file of an instance whose lease lapsed (detail: where it went)
    Discarded,  // the source went away while protected: its copy was removed (detail: the copy)
    Stopped,    // the mode has stopped; no thread of it runs any more
};

// One log event. Texts are narrow, in the ANSI code page.
struct CWatchEvent {
    WatchEventKind kind = WatchEventKind::Warning;
    std::string relativePath;  // below the source folder, as on disk; empty for the mode's events
    std::string detail;        // output path, done path or reason, as above
    std::string line;          // one log line for people: control characters escaped
    // The detail as the mode worded it: which reason, and what it names.
    WatchNote note = WatchNote::None;
    std::vector<std::string> noteArgs;
};

// Called once for each event, from the mode's threads; calls never overlap.
using WatchLogCallback = std::function<void(const CWatchEvent&)>;

// How the mode runs.
struct CWatchFolderOptions {
    std::string sourceDir;                            // the folder to watch
    std::string outputDir;                            // receives the protected copies
    std::string doneDir;                              // receives each source after its protection
    std::chrono::milliseconds settleInterval{3000};   // size and time unchanged this long
    std::chrono::milliseconds rescanInterval{30000};  // full rescan besides notification
    std::chrono::milliseconds stopGrace{2000};        // Stop waits this long before cancelling
    unsigned jobs = 0;   // files protected at once; 0: one for each processor
    bool notify = true;  // change notification besides the rescans
    // How long another instance's lease may stay unrefreshed before its
    // claimed files are taken back (a crashed instance on this machine is
    // seen at once).
    std::chrono::milliseconds lease{60000};
    // A failure on the output side (no space, an I/O error, the output or
    // done folder gone) is retried after retryFirst, then after twice as
    // long at each failure, up to retryMost; it is logged once for each
    // file and cause. A failure of the file itself waits until it changes.
    std::chrono::milliseconds retryFirst{1000};
    std::chrono::milliseconds retryMost{300000};
};

// What a run did.
struct CWatchFolderSummary {
    int protectedFiles = 0;   // protected and moved to the done folder
    int failedFiles = 0;      // failed to protect or to move (each file and cause counted once)
    int cancelledFiles = 0;   // stopped part way by Stop
    int unwalkedFolders = 0;  // folders that could not be walked (too deep, unreadable)
    bool stopped = false;     // RunOnce ended early through RequestStop
};

class CWatchFolder {
public:
    // A mode that is not running yet; log receives every event (may be empty).
    CWatchFolder(CWatchFolderOptions options, WatchLogCallback log);
    // Stops the mode when it runs.
    ~CWatchFolder();

    CWatchFolder(const CWatchFolder&) = delete;
    CWatchFolder& operator=(const CWatchFolder&) = delete;

    // The start checks: the licence settings of g_iniFile obey the settings
    // dialog's rules (checked first, so a refusal creates no folder); all
    // three folders given, the source folder exists, the output and done
    // folders exist or are created now, and no one of them is another or
    // lies inside another (compared as canonical paths). S_OK, or a failure
    // with the message for the user in *pMessage.
    [[nodiscard]] HRESULT CheckFolders(std::string* pMessage);

    // Checks the folders and starts watching on threads of its own; returns
    // at once. Fails with the check's message, or when already running.
    [[nodiscard]] HRESULT Start(std::string* pMessage);

    // Asks a running mode (Start or RunOnce) to stop and returns at once; the
    // Stopped event follows once it has.
    void RequestStop();

    // Stops the mode and waits until it has: files in progress get the
    // stop grace to finish, then their protection is cancelled (no output is
    // left, the source stays). Does nothing when not running.
    void Stop();

    // TRUE from a successful Start until the mode has stopped.
    bool IsRunning() const;

    // Processes the media files found in the folders now, each once it has
    // settled (a file that keeps growing is waited for), on worker threads,
    // and returns when all are done or RequestStop was called. Files that
    // arrive meanwhile are left for a later run. S_OK with the counts in
    // *pSummary, or the start check's failure.
    [[nodiscard]] HRESULT RunOnce(CWatchFolderSummary* pSummary, std::string* pMessage);

    // The counts so far of the current or last run.
    CWatchFolderSummary Summary() const;

    // The words of the last refusal of CheckFolders, Start or RunOnce, for a
    // caller that says it in a language of its own; note None when the
    // message came from elsewhere (the licence settings) or none failed.
    const CWatchWords& RefusalWords() const { return m_refusal; }

private:
    void Emit(WatchEventKind kind, const std::string& relativePath, const std::string& detail,
              WatchNote note = WatchNote::None, std::vector<std::string> noteArgs = {});
    // An event whose detail is one of the mode's own reasons.
    void EmitNote(WatchEventKind kind, const std::string& relativePath, WatchNote note,
                  std::vector<std::string> args = {});
    // A warning logged once for each folder and reason; TRUE when logged now.
    bool Warn(const std::string& relativePath, const std::string& reason,
              WatchNote note = WatchNote::None, std::vector<std::string> noteArgs = {});
    bool WarnNote(const std::string& relativePath, WatchNote note,
                  std::vector<std::string> args = {});
    // Opens the claims and recovers lapsed instances: a failure's message.
    HRESULT OpenClaims(std::string* pMessage);
    // Refreshes the lease and, when due, recovers lapsed instances.
    void TendClaims(bool recover);
    // Returns a claimed file to the source folder, logging when it cannot.
    void ReturnClaim(const CClaim& claim);
    // Removes the stale temporary files of the output and done trees,
    // logging each.
    void SweepTemporaries();
    std::chrono::milliseconds TickInterval() const;
    void WatchLoop();
    void WorkerLoop();
    void StartWorkers();
    void Shutdown();
    void ScanAll(bool watch);
    void ScanFolder(const std::string& relativeDir, bool watch, int depth,
                    std::vector<std::string>* pSeen);
    // ScanFolder's steps: the folder's change notification (a warning when
    // it cannot be had), the folder opened for listing (null when it cannot
    // be, after logging or classifying what it became), and its entries:
    // each file classified, the sub-folders returned.
    void WatchFolderChanges(const std::string& relativeDir);
    DIR* OpenForScan(const std::string& relativeDir, std::vector<std::string>* pSeen);
    std::vector<std::string> ClassifyEntries(DIR* dir, const std::string& relativeDir,
                                             std::vector<std::string>* pSeen);
    void ObserveEntry(const std::string& relativePath, std::vector<std::string>* pSeen);
    void Classify(const std::string& relativePath, const struct stat& st,
                  CWatchFileTable::Clock::time_point now, std::vector<std::string>* pSeen);
    void SettleTick();
    // One settled file: claimed, opened, given its copy's name, protected,
    // then moved to the done folder, each step below one of its own that
    // ends the file's turn when it fails.
    struct CTakenFile;
    void ProcessFile(const std::string& relativePath);
    bool ClaimFile(CTakenFile& file);
    bool OpenClaimed(CTakenFile& file);
    bool ReserveName(CTakenFile& file);
    CProtectJob JobFor(CTakenFile& file, const CProtectObserver* pObserver);
    // Whether a protection failed because something took the reserved name
    // meanwhile, so that the copy is to go to the next free one.
    bool IsReservedNameTaken(const CTakenFile& file, const CProtectJobResult& result) const;
    // The protection, with its message boxes' texts in *pMessages; none when
    // no name could be reserved again (the file has failed then).
    std::optional<CProtectJobResult> ProtectClaimed(CTakenFile& file, std::string* pMessages);
    void ConcludeProtection(CTakenFile& file, HRESULT hr, const std::string& messages);
    // The source went away or changed while it was protected; protectedCopy
    // says whether the protection placed a copy.
    void SetAsideChanged(CTakenFile& file, bool protectedCopy);
    void MoveToDone(CTakenFile& file);
    // Returns the claim and counts the file as failed.
    // Where a failure lies: in the file itself (it waits until it changes)
    // or on the output side (retried later).
    enum class FailureSide { File, Output };
    void FailClaimed(CTakenFile& file, const std::string& reason,
                     FailureSide side = FailureSide::File, WatchNote note = WatchNote::None,
                     std::vector<std::string> noteArgs = {});
    bool StatSource(const CTakenFile& file, struct stat* st) const;
    void FinishFile(const std::string& relativePath);
    void DropClaim(const CClaim& claim);
    void Fail(const std::string& relativePath, const CFileSignature& signature,
              const std::string& reason, FailureSide side = FailureSide::File,
              WatchNote note = WatchNote::None, std::vector<std::string> noteArgs = {});
    bool StopRequested() const { return m_stopRequested.load(); }

    CWatchFolderOptions m_options;
    WatchLogCallback m_log;
    std::mutex m_logMutex;

    // Canonical folders, set by CheckFolders.
    std::string m_source;
    std::string m_output;
    std::string m_done;

    CWatchFileTable m_table;  // guarded by m_mutex
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;  // settled files waiting for a worker
    int m_running = 0;                // files a worker is processing
    bool m_stopWorkers = false;
    CWatchFolderSummary m_summary;

    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_cancel{false};  // consulted by protections in progress
    std::atomic<bool> m_active{false};
    std::thread m_watcher;
    std::vector<std::thread> m_workers;
    CFolderChangeWatch* m_pChanges = nullptr;       // the watcher thread's, while it runs
    std::vector<std::string> m_warned;              // folder and reason of each warning logged
    std::map<std::string, WatchNote> m_skipLogged;  // path -> reason last logged; by m_mutex
    CWatchClaims m_claims;                          // guarded by m_claimsMutex
    std::mutex m_claimsMutex;
    std::unique_ptr<CMessageBoxRoute> m_route;  // installed while the mode runs
    CWatchWords m_refusal;
};
