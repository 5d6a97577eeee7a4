#pragma once
// CWatchClaims: how several watch-folder instances, on one machine or on
// several, share one source folder so that each file is protected exactly
// once.
//
// Every instance has a claim folder of its own below the source folder,
// SRC/.pravoly-claims/<host>-<pid>-<start>/, holding its lease file. A
// settled file is claimed by one rename into that folder, which on a shared
// file system (local, NFS, SMB) succeeds for one instance only; the others
// find the name gone. Each claimed file gets an entry folder of its own,
// "t<n>" while it is only claimed, "n<hash>" once it has reserved the name
// its protected copy and its source get in the output and done folders (the
// hash of that relative name), with the file below it at its relative path:
// an instance reserves a name only when neither folder holds it and no other
// claim has reserved it, so two instances never give two files one name.
//
// The lease: the lease file is locked (flock) for as long as its instance
// lives and its modification time is refreshed every quarter of the lease
// interval. An instance whose lease lapsed is recovered by whichever other
// instance notices it first, at its start and at every rescan: on the same
// machine (the same running kernel, which flock serves reliably), once its
// lock can be taken; from another machine, once its lease file has not
// changed for the lease interval as timed by the observer's own clock (so
// machines' clocks need not agree) and its lock, where the file system
// serves locks, is free. Each claimed file is then either moved on to the
// done folder, when the name it reserved is in the output folder and not in
// the done folder (the instance ended between its copy and its move), or
// returned to the source folder to be protected again. Every move is a
// rename that never replaces a file, so two instances recovering one
// lapsed instance at once move each file once.
//
// Not thread-safe: its owner holds a lock around every call except Refresh,
// which only touches the lease.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "jobs/WatchFolderRules.h"
#include "platform/com/HResult.h"
#include "platform/fs/Fd.h"

// The name of the claims folder directly below the source folder; the
// watch-folder mode never takes anything below it as a source.
inline constexpr char kClaimsFolderName[] = ".pravoly-claims";

// One file claimed by this instance.
struct CClaim {
    std::string relativePath;  // where it was below the source folder
    std::string folder;        // the folder of relativePath; empty at the top
    std::string name;          // its file name in that folder
    std::string entry;         // its entry folder in this instance's claim folder
    std::string reservedName;  // the file name reserved for its copy and its source; empty: none
};

// The claim of relativePath in entry, its path split once.
CClaim MakeClaim(const std::string& relativePath, std::string entry);

// What recovering a lapsed instance did with one of its files.
struct CClaimRecovery {
    std::string relativePath;  // below the source folder (as claimed)
    std::string instance;      // the lapsed instance's folder name
    std::string destination;   // where the file went now
    bool finished = false;     // moved on to the done folder (else returned to the source)
    std::string problem;       // set when the file could be neither: it stays claimed
};

class CWatchClaims {
public:
    using Clock = std::chrono::steady_clock;

    CWatchClaims() = default;
    ~CWatchClaims();
    CWatchClaims(const CWatchClaims&) = delete;
    CWatchClaims& operator=(const CWatchClaims&) = delete;

    // Makes this instance's claim folder below sourceDir (a canonical path)
    // with its locked lease file. S_OK, or a failure with the reason.
    [[nodiscard]] HRESULT Open(const std::string& sourceDir, std::chrono::milliseconds lease,
                               std::string* pReason);

    // Returns what is still claimed to the source folder and removes the
    // claim folder (and the claims folder when no other instance uses it).
    // Called once no file is being worked on.
    void Close();

    [[nodiscard]] bool IsOpen() const { return m_instanceFd.IsOpen(); }
    // The claim folder's path.
    [[nodiscard]] std::string InstancePath() const;

    // Refreshes the lease when a quarter of its interval has passed. FALSE
    // when the lease was lost: the claim folder or lease file is no longer
    // where it was (another instance took this one's files back); a new
    // claim folder is made then.
    bool Refresh();

    // Claims relativePath (below the source folder) by renaming it into a
    // new entry folder. S_OK with the claim and, in *pFolder, the folder
    // that now holds the file (it stays that folder when the entry is
    // renamed by Reserve); *pGone when the file is no longer there (another
    // instance claimed it, or it was removed); a failure with the reason
    // otherwise, and in *pWords (may be null) its words when they are this
    // layer's own.
    [[nodiscard]] HRESULT Claim(const std::string& relativePath, CClaim* pClaim, CFd* pFolder,
                                bool* pGone, std::string* pReason, CWatchWords* pWords = nullptr);

    // The folder that holds the claimed file as it is below the source
    // folder: open it with the relative path below this folder.
    [[nodiscard]] std::string EntryPath(const CClaim& claim) const;

    // Reserves for the claim the first of its name, "name (1)", "name (2)"...
    // that neither outputDir nor doneDir holds at its relative folder and no
    // other claim has reserved; skip names a failed placement found taken.
    // A failure's words as for Claim.
    [[nodiscard]] HRESULT Reserve(CClaim* pClaim, const std::string& outputDir,
                                  const std::string& doneDir, std::string* pReason,
                                  CWatchWords* pWords = nullptr);

    // Renames the claimed file back to where it was below the source folder
    // (never over a file there) and drops the claim; FALSE with the reason
    // when it cannot, the claim then stays.
    bool Return(const CClaim& claim, std::string* pReason);

    // Drops the claim's entry folder once its file has gone (moved to the
    // done folder, or removed by someone).
    void Drop(const CClaim& claim);

    // Looks at every other instance's claim folder and recovers those whose
    // lease lapsed; what happened to each of their files.
    std::vector<CClaimRecovery> RecoverLapsed(const std::string& outputDir,
                                              const std::string& doneDir);

private:
    HRESULT MakeInstance(std::string* pReason);
    bool IsReservedElsewhere(const std::string& key) const;
    bool IsLapsed(const std::string& instance, int instanceFd, CFd* pLock);
    void RecoverEntry(int instanceFd, const std::string& instance, const std::string& entry,
                      const std::string& outputDir, const std::string& doneDir,
                      std::vector<CClaimRecovery>* pDone);

    std::string m_source;
    std::chrono::milliseconds m_lease{60000};
    CFd m_claimsFd;    // SRC/.pravoly-claims
    CFd m_instanceFd;  // this instance's folder
    CFd m_leaseFd;     // the lease file, locked while this instance lives
    std::string m_instance;
    ino_t m_instanceInode = 0;
    ino_t m_leaseInode = 0;
    unsigned m_nextEntry = 0;
    Clock::time_point m_refreshed;
    std::string m_bootId;
    // Another instance's lease as last seen: its time and when that was first seen.
    struct CSeenLease {
        std::int64_t modifiedNs = 0;
        Clock::time_point since;
    };
    std::map<std::string, CSeenLease> m_seen;
};

// The entry folder name of a reservation of relativeName (the relative
// folder and the reserved file name): "n" and 16 hexadecimal digits.
std::string ClaimReservationKey(const std::string& relativeName);
