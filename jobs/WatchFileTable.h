#pragma once
// What the watch-folder mode knows of each file below the source folder,
// keyed by its relative path: settling (seen, waiting for its size and time
// to stay unchanged), taken (queued or being protected), failed (left until
// it changes, or retried after a delay when the output side failed) or skipped (not to be
// protected; logged once). A file that was protected and moved is forgotten, so a new file of the
// same name is taken again. Not thread-safe: its owner holds a lock.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A file's identity, size and modification time, as stat gives them.
struct CFileSignature {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;  // st_mtim in nanoseconds

    bool operator==(const CFileSignature&) const = default;
};

class CWatchFileTable {
public:
    using Clock = std::chrono::steady_clock;

    enum class State { Settling, Taken, Failed, Skipped };

    // A media file seen with this signature at now. A new path starts
    // settling; a settling one whose signature differs starts again; a failed
    // one whose signature differs from the failed one settles again; a
    // skipped one (it was something else before) starts settling; a taken
    // one stays as it is.
    void Observe(const std::string& path, const CFileSignature& signature, Clock::time_point now);

    // Marks a path that is not to be protected; TRUE the first time, so it is
    // logged once.
    bool MarkSkipped(const std::string& path);

    // Forgets a path that has gone (a taken one stays until it is finished;
    // a failed one until a rescan misses it, since a claim that returns it
    // to its folder is seen as a removal and a new arrival).
    void Forget(const std::string& path);

    // Forgets every path that is not in seen, except taken ones.
    void KeepOnly(const std::vector<std::string>& seen);

    // The settling paths, in order.
    std::vector<std::string> SettlingPaths() const;

    // The settling paths whose signature has been unchanged for at least
    // interval, in order; they are taken now.
    std::vector<std::string> TakeSettled(Clock::time_point now, Clock::duration interval);

    // A taken path is done (protected and moved): forgotten.
    void Finish(const std::string& path);

    // A taken path failed with this signature; it waits until it differs.
    void Fail(const std::string& path, const CFileSignature& signature);

    // A taken path failed for a cause outside the file (a full or failing
    // output disk, a folder gone): it is taken again at now plus a delay,
    // first at first, doubling at each failure of the same signature up to
    // most, unless it changes first. TRUE when it is to be logged: the
    // first failure and each of another cause than the last.
    bool FailForNow(const std::string& path, const CFileSignature& signature,
                    const std::string& cause, Clock::time_point now, Clock::duration first,
                    Clock::duration most);

    // The paths whose retry is due settle again.
    void RetryDue(Clock::time_point now);

    // A taken path is to settle again (changed while protected, or cancelled).
    void Retake(const std::string& path, const CFileSignature& signature, Clock::time_point now);

    // TRUE while any path is settling or taken.
    bool HasWork() const;

    // The state of a path; FALSE when it is not known.
    bool Find(const std::string& path, State* pState) const;

    // Forgets everything.
    void Clear() { m_entries.clear(); }

private:
    struct CEntry {
        CEntry() = default;
        CEntry(State initial, const CFileSignature& seen, Clock::time_point at)
            : state(initial), signature(seen), since(at) {}

        State state = State::Settling;
        CFileSignature signature;
        Clock::time_point since;  // when the signature was last seen to change
        // Of a failure that is retried: when, after what delay, and the
        // cause logged last.
        bool retry = false;
        Clock::time_point retryAt{};
        Clock::duration delay{};
        std::string cause;
    };
    std::map<std::string, CEntry> m_entries;
};
