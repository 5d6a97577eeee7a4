// The backup and restore commands of the SQLite licence database, and the
// lock that serve holds.

#include "server/BackupCommands.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "platform/text/Translate.h"
#include "server/AdminCommands.h"
#include "server/LicenceDatabase.h"
#include "server/ServerText.h"

namespace {

constexpr char kSqlitePrefix[] = "sqlite:";
// Pages copied by one step of the online backup: a source not in WAL mode
// is read-locked, its writer kept out, only for the span of one step.
constexpr int kPagesPerStep = 256;
// The pause after a step that found the source locked by a writer, and
// after each step of a source that is not in WAL mode (whose readers hold
// its writer back), so that the writer gets in between.
constexpr auto kBusyPause = std::chrono::milliseconds(20);
constexpr auto kStepPause = std::chrono::milliseconds(2);
// How long a source may stay locked before the copy is given up.
constexpr auto kMostLocked = std::chrono::seconds(60);
// How long serve waits for a restore under way.
constexpr auto kRestoreWait = std::chrono::seconds(10);

int Usage(const char* command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command, message.c_str());
    return SERVER_EXIT_USAGE;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with its folder resolved (links, "..", relative parts), so that
// two names of one place compare equal; as given when the folder is not
// there.
std::string ResolvedName(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(FolderOf(path).c_str(), resolved) == nullptr) {
        return path;
    }
    const std::string folder = resolved;
    return (folder == "/" ? "" : folder) + "/" + NameOf(path);
}

// The database file a path names: the file a link at the path points to,
// so that restore replaces that file and not the link, and serve and
// restore lock beside the same file whichever name each was given.
std::string ResolvedDatabase(const std::string& path) {
    struct stat info {};
    char resolved[PATH_MAX];
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
        ::realpath(path.c_str(), resolved) != nullptr) {
        return resolved;
    }
    return path;
}

bool IsPostgresUrl(const std::string& url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

// Whether file names the database itself or one of the files SQLite and
// serve keep beside it: by name (such a file may not exist yet, and a
// backup written there would be taken for the database's log), and by
// inode (another link to the database).
bool NamesDatabaseFile(const std::string& file, const std::string& database) {
    const std::string name = ResolvedName(file);
    const std::string databaseName = ResolvedName(database);
    for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lock"}) {
        if (name == databaseName + suffix) {
            return true;
        }
    }
    struct stat fileInfo {};
    struct stat databaseInfo {};
    return ::stat(file.c_str(), &fileInfo) == 0 && ::stat(database.c_str(), &databaseInfo) == 0 &&
           fileInfo.st_dev == databaseInfo.st_dev && fileInfo.st_ino == databaseInfo.st_ino;
}

// Makes the folders above path that are missing, each owner-only (as the
// store makes its database's).
CStatus MakeParentFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return Fail(
                TrFormat("cannot make the folder '{1}': {2}", {folder, SystemErrorText(errno)}));
        }
    }
    return {};
}

// fsync of a file or a folder by its path.
CStatus SyncPath(const std::string& path, bool folder) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        CStatus failed =
            Fail(TrFormat("cannot write '{1}' to the disk: {2}", {path, SystemErrorText(errno)}));
        if (fd >= 0) {
            ::close(fd);
        }
        return failed;
    }
    ::close(fd);
    return {};
}

// The temporary files of a copy under way, removed by SIGINT, SIGTERM and
// SIGHUP too, so that an interrupted command leaves none (a SIGKILL may
// leave the hidden ".NAME.XXXXXX" beside the target, never the target).
constexpr int kTempNames = 4;
char g_tempNames[kTempNames][PATH_MAX];
volatile sig_atomic_t g_tempArmed = 0;

void RemoveTempOnSignal(int signalNumber) {
    if (g_tempArmed) {
        for (auto& name : g_tempNames) {
            ::unlink(name);
        }
    }
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// A temporary file beside a target, owner-only, removed with SQLite's own
// files beside it unless it was renamed into place.
class CTempFile {
public:
    ~CTempFile() { Remove(); }

    // Creates it beside target; a failure with a message.
    CStatus Create(const std::string& target) {
        std::string pattern = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
        if (pattern.size() + 16 >= PATH_MAX) {
            return Fail(TrFormat("the path '{1}' is too long", {target}));
        }
        // The signals wait from before the file exists until the handler
        // knows its name, so that none comes in between.
        sigset_t cleanup;
        sigset_t before;
        sigemptyset(&cleanup);
        for (const int signalNumber : kCleanupSignals) {
            sigaddset(&cleanup, signalNumber);
        }
        ::sigprocmask(SIG_BLOCK, &cleanup, &before);
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            const int failure = errno;
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            return Fail(TrFormat("cannot write a file in the folder '{1}': {2}",
                                 {FolderOf(target), SystemErrorText(failure)}));
        }
        // SQLite opens the file itself, and its locks end with any
        // descriptor of the file this process closes: none is kept open.
        ::close(fd);
        m_path = pattern;
        const char* suffixes[kTempNames] = {"", "-journal", "-wal", "-shm"};
        for (int i = 0; i < kTempNames; ++i) {
            std::snprintf(g_tempNames[i], PATH_MAX, "%s%s", m_path.c_str(), suffixes[i]);
        }
        g_tempArmed = 1;
        struct sigaction action {};
        action.sa_handler = RemoveTempOnSignal;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < kSignals; ++i) {
            // A signal the command was started to ignore (nohup) stays so.
            if (::sigaction(kCleanupSignals[i], nullptr, &m_before[i]) == 0 &&
                m_before[i].sa_handler != SIG_IGN) {
                ::sigaction(kCleanupSignals[i], &action, nullptr);
            }
        }
        m_armed = true;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        return {};
    }

    // Renames it over target; a failure with a message (it is then still
    // there, and removed when this goes).
    CStatus RenameOver(const std::string& target) {
        if (::rename(m_path.c_str(), target.c_str()) != 0) {
            return Fail(TrFormat("cannot rename '{1}' to '{2}': {3}",
                                 {m_path, target, SystemErrorText(errno)}));
        }
        Disarm();
        m_path.clear();
        return {};
    }

    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    void Disarm() {
        if (!m_armed) {
            return;
        }
        m_armed = false;
        for (int i = 0; i < kSignals; ++i) {
            ::sigaction(kCleanupSignals[i], &m_before[i], nullptr);
        }
        g_tempArmed = 0;
    }

    void Remove() {
        if (m_path.empty()) {
            return;
        }
        // Removed before the handler goes: a signal in between finds
        // nothing left to remove.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            ::unlink((m_path + suffix).c_str());
        }
        Disarm();
        m_path.clear();
    }

    static constexpr int kSignals = 3;
    static constexpr int kCleanupSignals[kSignals] = {SIGINT, SIGTERM, SIGHUP};
    std::string m_path;
    bool m_armed = false;
    struct sigaction m_before[kSignals] {};
};

// The -wal and -shm files beside a backup that SQLite makes to read one in
// WAL mode (a copy taken with cp), removed again when this goes: the
// backup's folder is left as it was found.
class CSideFilesAsFound {
public:
    explicit CSideFilesAsFound(const std::string& file) {
        for (int i = 0; i < 2; ++i) {
            m_paths[i] = file + (i == 0 ? "-wal" : "-shm");
            struct stat info {};
            m_existed[i] = ::lstat(m_paths[i].c_str(), &info) == 0;
        }
    }
    ~CSideFilesAsFound() {
        for (int i = 0; i < 2; ++i) {
            if (!m_existed[i]) {
                ::unlink(m_paths[i].c_str());
            }
        }
    }
    CSideFilesAsFound(const CSideFilesAsFound&) = delete;
    CSideFilesAsFound& operator=(const CSideFilesAsFound&) = delete;

private:
    std::string m_paths[2];
    bool m_existed[2] = {false, false};
};

// A SQLite connection of the command's own, closed when it goes.
class CSqliteFile {
public:
    ~CSqliteFile() { (void)Close(); }

    // Opens path with flags; a failure with SQLite's reason.
    CStatus Open(const std::string& path, int flags) {
        const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            CStatus failed = Fail(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
            (void)Close();
            return failed;
        }
        sqlite3_busy_timeout(m_db, 100);
        return {};
    }

    // Runs sql, keeping the first column of each row in rows (when not
    // null); a failure with SQLite's reason.
    CStatus Run(const char* sql, std::vector<std::string>* rows) {
        sqlite3_stmt* statement = nullptr;
        int rc = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                if (rows) {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                    rows->emplace_back(text ? text : "");
                }
            }
        }
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE) {
            return Fail(sqlite3_errmsg(m_db));
        }
        return {};
    }

    // Closes the connection; a failure with SQLite's reason.
    CStatus Close() {
        if (!m_db) {
            return {};
        }
        const int rc = sqlite3_close(m_db);
        if (rc != SQLITE_OK) {
            CStatus failed = Fail(sqlite3_errmsg(m_db));
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            return failed;
        }
        m_db = nullptr;
        return {};
    }

    [[nodiscard]] sqlite3* Handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Runs the steps of backup until it is done, fails, or finds its source
// locked for longer than kMostLocked; SQLite's answer to the last step. A
// source not in WAL mode (wal false) is let go for a pause after each step.
int StepBackup(sqlite3_backup* backup, bool wal) {
    auto lockedSince = std::chrono::steady_clock::now();
    for (;;) {
        const int rc = sqlite3_backup_step(backup, kPagesPerStep);
        if (rc == SQLITE_DONE) {
            return rc;
        }
        const int primary = rc & 0xff;
        if (primary == SQLITE_OK) {
            lockedSince = std::chrono::steady_clock::now();
            if (!wal) {
                std::this_thread::sleep_for(kStepPause);
            }
        } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            if (std::chrono::steady_clock::now() - lockedSince > kMostLocked) {
                return rc;
            }
            std::this_thread::sleep_for(kBusyPause);
        } else {
            return rc;
        }
    }
}

// Copies source into destination with the online backup, in steps; the
// pages copied in pages. A source in WAL mode is read in one read
// transaction held from the first step to the last: the copy is the
// database as it was then, writers go on beside it (WAL never blocks them
// for a reader), and their commits do not make the copy start over. A
// failure with SQLite's reason.
CStatus CopyDatabase(CSqliteFile& source, CSqliteFile& destination, int& pages) {
    std::vector<std::string> mode;
    PRAVOLY_RETURN_IF_FAILED(source.Run("PRAGMA journal_mode", &mode));
    const bool wal = !mode.empty() && mode.front() == "wal";
    if (wal) {
        PRAVOLY_RETURN_IF_FAILED(source.Run("BEGIN", nullptr));
        PRAVOLY_RETURN_IF_FAILED(source.Run("SELECT count(*) FROM sqlite_master", nullptr));
    }
    // The copy is thrown away on any failure: it needs no journal and no
    // sync of its own until it is whole.
    PRAVOLY_RETURN_IF_FAILED(destination.Run("PRAGMA journal_mode=OFF", nullptr));
    PRAVOLY_RETURN_IF_FAILED(destination.Run("PRAGMA synchronous=OFF", nullptr));
    sqlite3_backup* backup =
        sqlite3_backup_init(destination.Handle(), "main", source.Handle(), "main");
    if (!backup) {
        return Fail(sqlite3_errmsg(destination.Handle()));
    }
    const int rc = StepBackup(backup, wal);
    pages = sqlite3_backup_pagecount(backup);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        const int primary = rc & 0xff;
        return Fail(primary == SQLITE_BUSY || primary == SQLITE_LOCKED
                        ? TrFormat("the database stayed locked for more than {1} seconds",
                                   {std::to_string(kMostLocked.count())})
                        : std::string(sqlite3_errstr(rc)));
    }
    if (finished != SQLITE_OK) {
        return Fail(sqlite3_errmsg(destination.Handle()));
    }
    if (wal) {
        (void)source.Run("COMMIT", nullptr);
    }
    return {};
}

// Opens source (with sourceFlags) and a copy at copyPath, then copies
// source into the copy; the pages copied in pages.
CStatus OpenAndCopy(CSqliteFile& source, const std::string& sourcePath, int sourceFlags,
                    CSqliteFile& copy, const std::string& copyPath, int& pages) {
    PRAVOLY_RETURN_IF_FAILED(source.Open(sourcePath, sourceFlags));
    PRAVOLY_RETURN_IF_FAILED(copy.Open(copyPath, SQLITE_OPEN_READWRITE));
    return CopyDatabase(source, copy, pages);
}

// Makes the copy a plain database (its header says WAL when the source's
// did) and checks it whole; a failure says what is wrong.
CStatus SettleCopy(CSqliteFile& copy) {
    std::vector<std::string> mode;
    PRAVOLY_RETURN_IF_FAILED(copy.Run("PRAGMA journal_mode=DELETE", &mode));
    if (mode.empty() || mode.front() != "delete") {
        return Fail(TrFormat("its journal mode stayed '{1}'", {mode.empty() ? "?" : mode.front()}));
    }
    std::vector<std::string> problems;
    PRAVOLY_RETURN_IF_FAILED(copy.Run("PRAGMA integrity_check", &problems));
    if (problems.size() != 1 || problems.front() != "ok") {
        std::string joined;
        for (std::size_t i = 0; i < problems.size() && i < 5; ++i) {
            joined += (i ? "; " : "") + problems[i];
        }
        // One line: SQLite puts several findings in one row.
        for (char& c : joined) {
            if (c == '\n') {
                c = ' ';
            }
        }
        return Fail(TrFormat("the integrity check found: {1}", {joined}));
    }
    return {};
}

// The schema version a licence database holds; a failure says what is wrong.
CStatus ReadSchemaVersion(CSqliteFile& copy, const std::string& file, long& version) {
    std::vector<std::string> rows;
    if (const CStatus read = copy.Run("SELECT version FROM schema_version", &rows); !read.Ok()) {
        return Fail(TrFormat(
            "'{1}' is a SQLite database but not a licence database (it has no schema_version "
            "table: {2})",
            {file, read.m_detail}));
    }
    char* end = nullptr;
    version = rows.size() == 1 ? std::strtol(rows.front().c_str(), &end, 10) : 0;
    if (rows.size() != 1 || end == rows.front().c_str() || *end != '\0' || version < 1) {
        return Fail(TrFormat("'{1}' holds no valid schema version of a licence database", {file}));
    }
    if (version > LICENCE_DATABASE_SCHEMA_VERSION) {
        return Fail(TrFormat(
            "'{1}' is a licence database of schema version {2}, newer than this program's {3}; "
            "restore it with a newer pravoly-license-server",
            {file, std::to_string(version), std::to_string(LICENCE_DATABASE_SCHEMA_VERSION)}));
    }
    return {};
}

// The database path of url, or the exit status of a usage error (for a
// PostgreSQL URL, the tool's command line in hint).
int DatabasePath(const char* command, const std::string& url, const std::string& hint,
                 std::string& path) {
    if (IsPostgresUrl(url)) {
        return Usage(command, TrFormat("backup and restore are for a SQLite licence database; "
                                       "for PostgreSQL use its own tool: {1}",
                                       {hint}));
    }
    if (!SqliteUrlPath(url, path)) {
        return Usage(command,
                     TrFormat("the database URL '{1}' is neither sqlite:PATH nor postgresql://...",
                              {RedactStoreUrl(url)}));
    }
    if (path.empty()) {
        return Usage(command, Tr("the database URL 'sqlite:' names no file"));
    }
    return SERVER_EXIT_OK;
}

// A name for the database a restore replaces: beside it, with the time.
std::string ReplacedName(const std::string& database) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::string name = database + ".before-restore-" + stamp;
    struct stat info {};
    for (int n = 2; ::lstat(name.c_str(), &info) == 0; ++n) {
        name = database + ".before-restore-" + stamp + "-" + std::to_string(n);
    }
    return name;
}

// Folds the log of the database a restore replaces into its file, so that
// the file kept of it is whole by itself; false when the file is no
// database SQLite opens (its log is then kept beside it as it is).
bool FoldLog(const std::string& database) {
    CSqliteFile old;
    return old.Open(database, SQLITE_OPEN_READWRITE).Ok() &&
           old.Run("PRAGMA wal_checkpoint(TRUNCATE)", nullptr).Ok() && old.Close().Ok();
}

// Removes the second link to the database that a restore made before it
// failed: the database is still at its own name.
void ForgetKept(const std::string& kept) {
    if (!kept.empty()) {
        ::unlink(kept.c_str());
        ::unlink((kept + "-wal").c_str());
    }
}

// Checks that file may take a backup of database; a failure says what is
// wrong.
CStatus CheckBackupPaths(const std::string& file, const std::string& database) {
    struct stat info {};
    if (::stat(database.c_str(), &info) != 0) {
        return Fail(
            TrFormat("the licence database '{1}' cannot be read: {2}; nothing "
                     "was backed up",
                     {database, SystemErrorText(errno)}));
    }
    if (NamesDatabaseFile(file, database)) {
        return Fail(
            TrFormat("'{1}' is the licence database '{2}' or one of its own "
                     "files; give another path for the backup",
                     {file, database}));
    }
    if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return Fail(
            TrFormat("'{1}' is not a regular file; give the path of the backup to write", {file}));
    }
    return {};
}

// Copies database into the file at copyPath and checks the copy whole; the
// pages copied and the size of one in pages and pageSize. A failure says
// what is wrong and that nothing was backed up.
CStatus CopyBackupOut(const std::string& database, const std::string& copyPath, int& pages,
                      std::string& pageSize) {
    CSqliteFile source;
    CSqliteFile copy;
    if (const CStatus copied =
            OpenAndCopy(source, database, SQLITE_OPEN_READWRITE, copy, copyPath, pages);
        !copied.Ok()) {
        return Fail(
            TrFormat("cannot copy the licence database '{1}': {2}; nothing "
                     "was backed up",
                     {database, copied.m_detail}));
    }
    (void)source.Close();
    std::vector<std::string> rows;
    const CStatus settled = [&]() -> CStatus {
        PRAVOLY_RETURN_IF_FAILED(SettleCopy(copy));
        PRAVOLY_RETURN_IF_FAILED(copy.Run("PRAGMA page_size", &rows));
        return copy.Close();
    }();
    if (!settled.Ok()) {
        return Fail(
            TrFormat("the copy of the licence database '{1}' is not whole: "
                     "{2}; nothing was backed up",
                     {database, settled.m_detail}));
    }
    pageSize = rows.empty() ? std::string("?") : rows.front();
    return {};
}

// Holds lock on database alone (making its folder when there is none), so
// that no server opens it while a restore replaces it; a failure says what
// is wrong.
CStatus HoldAlone(CDatabaseUseLock& lock, const std::string& database) {
    bool inUse = false;
    PRAVOLY_RETURN_IF_FAILED(MakeParentFolders(database));
    return lock.TryHoldExclusive(database, inUse);
}

// Checks that file is a backup a restore may read into database; a failure
// says what is wrong and that nothing was changed.
CStatus CheckRestorePaths(const std::string& file, const std::string& database) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return Fail(TrFormat("cannot read the backup '{1}': {2}; nothing was changed",
                             {file, SystemErrorText(errno)}));
    }
    if (!S_ISREG(info.st_mode)) {
        return Fail(
            TrFormat("the backup '{1}' is not a regular file; nothing was changed", {file}));
    }
    if (NamesDatabaseFile(file, database)) {
        return Fail(
            TrFormat("'{1}' is the licence database '{2}' itself or one of its "
                     "own files; nothing was changed",
                     {file, database}));
    }
    return {};
}

// Copies the backup file into the file at copyPath, checks the copy whole
// and of a schema version this program reads, and puts it on the disk; the
// version and the pages copied in version and pages. A failure says what
// is wrong and that nothing was changed.
CStatus CopyBackupIn(const std::string& file, const std::string& copyPath, long& version,
                     int& pages) {
    CSqliteFile backup;
    CSqliteFile copy;
    if (const CStatus copied =
            OpenAndCopy(backup, file, SQLITE_OPEN_READONLY, copy, copyPath, pages);
        !copied.Ok()) {
        return Fail(
            TrFormat("'{1}' cannot be read as a SQLite database: {2}; nothing "
                     "was changed",
                     {file, copied.m_detail}));
    }
    (void)backup.Close();
    if (const CStatus settled = SettleCopy(copy); !settled.Ok()) {
        return Fail(
            TrFormat("'{1}' is not a whole SQLite database: {2}; nothing was "
                     "changed",
                     {file, settled.m_detail}));
    }
    const CStatus checked = [&]() -> CStatus {
        PRAVOLY_RETURN_IF_FAILED(ReadSchemaVersion(copy, file, version));
        PRAVOLY_RETURN_IF_FAILED(copy.Close());
        return SyncPath(copyPath, false);
    }();
    if (!checked.Ok()) {
        return Fail(TrFormat("{1}; nothing was changed", {checked.m_detail}));
    }
    return {};
}

// Keeps the database a restore replaces, whole, under a name of its own
// (in kept; left empty when there is no database yet): a second link to
// its file, made before the rename takes the name. The copy at copyPath is
// given to the database's owner. A failure says what is wrong and that
// nothing was changed.
CStatus KeepReplaced(const char* command, const std::string& database, const std::string& copyPath,
                     std::string& kept) {
    struct stat old {};
    if (::stat(database.c_str(), &old) != 0) {
        return {};
    }
    const bool folded = FoldLog(database);
    const std::string name = ReplacedName(database);
    if (::link(database.c_str(), name.c_str()) != 0) {
        return Fail(
            TrFormat("cannot keep the licence database it would replace as '{1}': "
                     "{2}; nothing was changed",
                     {name, SystemErrorText(errno)}));
    }
    kept = name;
    if (!folded) {
        (void)::link((database + "-wal").c_str(), (kept + "-wal").c_str());
    }
    // The restored file belongs to whoever owned the database, so that
    // its server can open it after a restore by the super-user.
    if (::geteuid() == 0 && old.st_uid != ::geteuid() &&
        ::chown(copyPath.c_str(), old.st_uid, old.st_gid) != 0) {
        std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command,
                     TrFormat("warning: cannot give '{1}' to the owner of the database it "
                              "replaces: {2}",
                              {database, SystemErrorText(errno)})
                         .c_str());
    }
    return {};
}

// Removes the logs left of the database a restore replaces: one must never
// meet the new file, SQLite would replay it into it. A failure says what
// is wrong and that nothing was changed.
CStatus RemoveStaleLogs(const std::string& database) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string stale = database + suffix;
        if (::unlink(stale.c_str()) != 0 && errno != ENOENT) {
            return Fail(
                TrFormat("cannot remove '{1}' of the database it would replace: "
                         "{2}; nothing was changed",
                         {stale, SystemErrorText(errno)}));
        }
    }
    return {};
}

}  // namespace

CDatabaseUseLock::~CDatabaseUseLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::string CDatabaseUseLock::LockPath(const std::string& databasePath) {
    return ResolvedDatabase(databasePath) + ".lock";
}

CStatus CDatabaseUseLock::Open(const std::string& databasePath) {
    const std::string path = LockPath(databasePath);
    PRAVOLY_RETURN_IF_FAILED(MakeParentFolders(path));
    m_fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        return Fail(TrFormat("cannot open the lock file '{1}' of the licence database: {2}",
                             {path, SystemErrorText(errno)}));
    }
    // Made by the super-user for a database of another user: that user's
    // server must be able to open it.
    struct stat lock {};
    struct stat database {};
    if (::geteuid() == 0 && ::fstat(m_fd, &lock) == 0 &&
        ::stat(databasePath.c_str(), &database) == 0 && lock.st_uid != database.st_uid) {
        (void)::fchown(m_fd, database.st_uid, database.st_gid);
    }
    return {};
}

CStatus CDatabaseUseLock::HoldShared(const std::string& databasePath) {
    PRAVOLY_RETURN_IF_FAILED(Open(databasePath));
    const auto until = std::chrono::steady_clock::now() + kRestoreWait;
    for (;;) {
        if (::flock(m_fd, LOCK_SH | LOCK_NB) == 0) {
            return {};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return Fail(TrFormat("cannot lock '{1}': {2}",
                                 {LockPath(databasePath), SystemErrorText(errno)}));
        }
        if (std::chrono::steady_clock::now() >= until) {
            return Fail(TrFormat(
                "a restore of the licence database '{1}' is under way (it holds '{2}'); start "
                "the server once it has ended",
                {databasePath, LockPath(databasePath)}));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

CStatus CDatabaseUseLock::TryHoldExclusive(const std::string& databasePath, bool& inUse) {
    inUse = false;
    PRAVOLY_RETURN_IF_FAILED(Open(databasePath));
    int rc;
    while ((rc = ::flock(m_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) {
        return {};
    }
    inUse = errno == EWOULDBLOCK;
    return Fail(inUse ? TrFormat("a server is using the licence database '{1}' (it holds '{2}'); "
                                 "stop it first",
                                 {databasePath, LockPath(databasePath)})
                      : TrFormat("cannot lock '{1}': {2}",
                                 {LockPath(databasePath), SystemErrorText(errno)}));
}

bool SqliteUrlPath(const std::string& url, std::string& path) {
    if (url.rfind(kSqlitePrefix, 0) != 0) {
        return false;
    }
    path = url.substr(std::strlen(kSqlitePrefix));
    return true;
}

int RunBackupCommand(const std::string& url, const std::string& file) {
    const char* command = "backup";
    std::string database;
    const std::string hint =
        "pg_dump -Fc -f " + ShellQuoted(file) + " -d " + ShellQuoted(RedactStoreUrl(url));
    if (const int usage = DatabasePath(command, url, hint, database); usage != SERVER_EXIT_OK) {
        return usage;
    }
    if (file.empty()) {
        return Usage(command, Tr("FILE is empty; give the path of the backup to write"));
    }
    database = ResolvedDatabase(database);
    if (const CStatus checked = CheckBackupPaths(file, database); !checked.Ok()) {
        return FailCommand(command, checked.m_detail);
    }

    CTempFile temp;
    if (const CStatus created = temp.Create(file); !created.Ok()) {
        return FailCommand(command, TrFormat("{1}; nothing was backed up", {created.m_detail}));
    }
    int pages = 0;
    std::string pageSize;
    if (const CStatus copied = CopyBackupOut(database, temp.Path(), pages, pageSize);
        !copied.Ok()) {
        return FailCommand(command, copied.m_detail);
    }
    struct stat info {};
    const CStatus placed = [&]() -> CStatus {
        PRAVOLY_RETURN_IF_FAILED(SyncPath(temp.Path(), false));
        if (::stat(temp.Path().c_str(), &info) != 0) {
            return Fail({});
        }
        return temp.RenameOver(file);
    }();
    if (!placed.Ok()) {
        return FailCommand(command, TrFormat("{1}; nothing was backed up", {placed.m_detail}));
    }
    // The rename is on the disk only once its folder is.
    if (const CStatus synced = SyncPath(FolderOf(file), true); !synced.Ok()) {
        return FailCommand(
            command, TrFormat("the backup '{1}' was written, but {2}", {file, synced.m_detail}));
    }
    std::printf("%s\n", TrFormat("backed up the licence database '{1}' to '{2}': {3} pages of {4} "
                                 "bytes, {5} bytes",
                                 {database, file, std::to_string(pages), pageSize,
                                  std::to_string(static_cast<long long>(info.st_size))})
                            .c_str());
    return SERVER_EXIT_OK;
}

int RunRestoreCommand(const std::string& url, const std::string& file) {
    const char* command = "restore";
    std::string database;
    const std::string hint = "pg_restore --clean --if-exists --single-transaction -d " +
                             ShellQuoted(RedactStoreUrl(url)) + " " + ShellQuoted(file);
    if (const int usage = DatabasePath(command, url, hint, database); usage != SERVER_EXIT_OK) {
        return usage;
    }
    database = ResolvedDatabase(database);
    if (const CStatus checked = CheckRestorePaths(file, database); !checked.Ok()) {
        return FailCommand(command, checked.m_detail);
    }

    CDatabaseUseLock lock;
    if (const CStatus locked = HoldAlone(lock, database); !locked.Ok()) {
        return FailCommand(command, TrFormat("{1}; nothing was changed", {locked.m_detail}));
    }

    // The copy beside the database is what is checked and put in place.
    CTempFile temp;
    if (const CStatus created = temp.Create(database); !created.Ok()) {
        return FailCommand(command, TrFormat("{1}; nothing was changed", {created.m_detail}));
    }
    const CSideFilesAsFound sideFiles(file);
    long version = 0;
    int pages = 0;
    if (const CStatus copied = CopyBackupIn(file, temp.Path(), version, pages); !copied.Ok()) {
        return FailCommand(command, copied.m_detail);
    }

    std::string kept;
    if (const CStatus keeping = KeepReplaced(command, database, temp.Path(), kept); !keeping.Ok()) {
        return FailCommand(command, keeping.m_detail);
    }
    if (const CStatus removed = RemoveStaleLogs(database); !removed.Ok()) {
        ForgetKept(kept);
        return FailCommand(command, removed.m_detail);
    }
    if (const CStatus renamed = temp.RenameOver(database); !renamed.Ok()) {
        ForgetKept(kept);
        return FailCommand(command, TrFormat("{1}; nothing was changed", {renamed.m_detail}));
    }
    if (const CStatus synced = SyncPath(FolderOf(database), true); !synced.Ok()) {
        return FailCommand(command,
                           TrFormat("'{1}' was restored into the licence database '{2}', but {3}",
                                    {file, database, synced.m_detail}));
    }
    const std::string restored =
        TrFormat("restored '{1}' into the licence database '{2}': schema version {3}, {4} pages",
                 {file, database, std::to_string(version), std::to_string(pages)});
    std::printf("%s\n", restored.c_str());
    if (!kept.empty()) {
        std::printf("%s\n", TrFormat("the database it replaced is kept as '{1}'", {kept}).c_str());
    }
    return SERVER_EXIT_OK;
}
