#pragma once
// The backup and restore of the SQLite licence database (pravoly-license-
// server backup and restore), and the lock by which a running server tells
// restore that the database is in use.
//
// backup copies the database with SQLite's online backup while a server
// runs and writes; restore puts a copy back in place of the database, only
// while no server holds the lock. Both write into a temporary file beside
// their target, sync it and rename it into place, so that a failure or a
// killed command never leaves a half-written file at the target's name.

#include <string>

#include "platform/text/Status.h"

// The lock file beside a SQLite database: `<database>.lock`, owner-only.
// serve holds it shared for its whole life; restore takes it exclusive
// without waiting and refuses when it cannot. Nothing else takes it (the
// administration commands' own writes go through SQLite's locks).
class CDatabaseUseLock {
public:
    CDatabaseUseLock() = default;
    // Releases the lock (closes the lock file; the file stays).
    ~CDatabaseUseLock();
    CDatabaseUseLock(const CDatabaseUseLock&) = delete;
    CDatabaseUseLock& operator=(const CDatabaseUseLock&) = delete;

    // serve: takes the lock of the database at databasePath shared, making
    // the lock file (and its folders, owner-only) when missing; waits a few
    // seconds for a restore under way. A failure with a message when the
    // lock file cannot be opened or a restore holds it past the wait.
    [[nodiscard]] CStatus HoldShared(const std::string& databasePath);
    // restore: takes the lock exclusive without waiting. A failure with a
    // message; inUse then says whether a server holds it (rather than the
    // lock file being out of reach).
    [[nodiscard]] CStatus TryHoldExclusive(const std::string& databasePath, bool& inUse);

    // The lock file of the database at databasePath.
    [[nodiscard]] static std::string LockPath(const std::string& databasePath);

private:
    // Opens (creating owner-only) the lock file into m_fd.
    CStatus Open(const std::string& databasePath);

    int m_fd = -1;
};

// The file a sqlite: URL names; false for a URL of another kind.
[[nodiscard]] bool SqliteUrlPath(const std::string& url, std::string& path);

// backup FILE: writes a consistent copy of the SQLite database url names to
// file (owner-only, a plain database checked with integrity_check), printing
// its pages, bytes and path. A PostgreSQL URL is a usage error pointing to
// pg_dump. Returns the program's exit status.
[[nodiscard]] int RunBackupCommand(const std::string& url, const std::string& file);

// restore FILE: checks that file is a licence database this program reads
// (integrity_check, a schema version not newer than this program's), then
// puts a copy of it in place of the SQLite database url names, keeping the
// database it replaces beside it under a name of its own. Refused while a
// server holds the database's lock. A PostgreSQL URL is a usage error
// pointing to pg_restore. Returns the program's exit status.
[[nodiscard]] int RunRestoreCommand(const std::string& url, const std::string& file);
