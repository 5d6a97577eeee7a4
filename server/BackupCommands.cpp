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

int Fail(const char* command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command, message.c_str());
    return SERVER_EXIT_FAILED;
}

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

// Text for a shell command line, in single quotes.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "'";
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
bool MakeParentFolders(const std::string& path, std::string& error) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            error = TrFormat("cannot make the folder '{1}': {2}", {folder, SystemErrorText(errno)});
            return false;
        }
    }
    return true;
}

// fsync of a file or a folder by its path.
bool SyncPath(const std::string& path, bool folder, std::string& error) {
    const int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        error = TrFormat("cannot write '{1}' to the disk: {2}", {path, SystemErrorText(errno)});
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    ::close(fd);
    return true;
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

    // Creates it beside target; false with a message in error.
    bool Create(const std::string& target, std::string& error) {
        std::string pattern = FolderOf(target) + "/." + NameOf(target) + ".XXXXXX";
        if (pattern.size() + 16 >= PATH_MAX) {
            error = TrFormat("the path '{1}' is too long", {target});
            return false;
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
            error = TrFormat("cannot write a file in the folder '{1}': {2}",
                             {FolderOf(target), SystemErrorText(failure)});
            return false;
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
        return true;
    }

    // Renames it over target; false with a message (it is then still
    // there, and removed when this goes).
    bool RenameOver(const std::string& target, std::string& error) {
        if (::rename(m_path.c_str(), target.c_str()) != 0) {
            error = TrFormat("cannot rename '{1}' to '{2}': {3}",
                             {m_path, target, SystemErrorText(errno)});
            return false;
        }
        Disarm();
        m_path.clear();
        return true;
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
    ~CSqliteFile() { Close(); }

    // Opens path with flags; false with SQLite's reason in error.
    bool Open(const std::string& path, int flags, std::string& error) {
        const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            error = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
            Close();
            return false;
        }
        sqlite3_busy_timeout(m_db, 100);
        return true;
    }

    // Runs sql, keeping the first column of each row in rows (when not
    // null); false with SQLite's reason in error.
    bool Run(const char* sql, std::vector<std::string>* rows, std::string& error) {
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
            error = sqlite3_errmsg(m_db);
            return false;
        }
        return true;
    }

    // Closes the connection; false with SQLite's reason in error.
    bool Close(std::string* error = nullptr) {
        if (!m_db) {
            return true;
        }
        const int rc = sqlite3_close(m_db);
        if (rc != SQLITE_OK) {
            if (error) {
                *error = sqlite3_errmsg(m_db);
            }
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            return false;
        }
        m_db = nullptr;
        return true;
    }

    [[nodiscard]] sqlite3* Handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// Copies source into destination with the online backup, in steps; the
// pages copied in pages. A source in WAL mode is read in one read
// transaction held from the first step to the last: the copy is the
// database as it was then, writers go on beside it (WAL never blocks them
// for a reader), and their commits do not make the copy start over. False
// with SQLite's reason in error.
bool CopyDatabase(CSqliteFile& source, CSqliteFile& destination, int& pages, std::string& error) {
    std::vector<std::string> mode;
    if (!source.Run("PRAGMA journal_mode", &mode, error)) {
        return false;
    }
    const bool wal = !mode.empty() && mode.front() == "wal";
    if (wal && (!source.Run("BEGIN", nullptr, error) ||
                !source.Run("SELECT count(*) FROM sqlite_master", nullptr, error))) {
        return false;
    }
    // The copy is thrown away on any failure: it needs no journal and no
    // sync of its own until it is whole.
    if (!destination.Run("PRAGMA journal_mode=OFF", nullptr, error) ||
        !destination.Run("PRAGMA synchronous=OFF", nullptr, error)) {
        return false;
    }
    sqlite3_backup* backup =
        sqlite3_backup_init(destination.Handle(), "main", source.Handle(), "main");
    if (!backup) {
        error = sqlite3_errmsg(destination.Handle());
        return false;
    }
    auto lockedSince = std::chrono::steady_clock::now();
    int rc;
    for (;;) {
        rc = sqlite3_backup_step(backup, kPagesPerStep);
        if (rc == SQLITE_DONE) {
            break;
        }
        const int primary = rc & 0xff;
        if (primary == SQLITE_OK) {
            lockedSince = std::chrono::steady_clock::now();
            if (!wal) {
                std::this_thread::sleep_for(kStepPause);
            }
        } else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
            if (std::chrono::steady_clock::now() - lockedSince > kMostLocked) {
                break;
            }
            std::this_thread::sleep_for(kBusyPause);
        } else {
            break;
        }
    }
    pages = sqlite3_backup_pagecount(backup);
    const int finished = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        const int primary = rc & 0xff;
        error = primary == SQLITE_BUSY || primary == SQLITE_LOCKED
                    ? TrFormat("the database stayed locked for more than {1} seconds",
                               {std::to_string(kMostLocked.count())})
                    : std::string(sqlite3_errstr(rc));
        return false;
    }
    if (finished != SQLITE_OK) {
        error = sqlite3_errmsg(destination.Handle());
        return false;
    }
    if (wal) {
        (void)source.Run("COMMIT", nullptr, error);
    }
    return true;
}

// Makes the copy a plain database (its header says WAL when the source's
// did) and checks it whole; false with what is wrong in error.
bool SettleCopy(CSqliteFile& copy, std::string& error) {
    std::vector<std::string> mode;
    if (!copy.Run("PRAGMA journal_mode=DELETE", &mode, error)) {
        return false;
    }
    if (mode.empty() || mode.front() != "delete") {
        error = TrFormat("its journal mode stayed '{1}'", {mode.empty() ? "?" : mode.front()});
        return false;
    }
    std::vector<std::string> problems;
    if (!copy.Run("PRAGMA integrity_check", &problems, error)) {
        return false;
    }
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
        error = TrFormat("the integrity check found: {1}", {joined});
        return false;
    }
    return true;
}

// The schema version a licence database holds; false with what is wrong.
bool ReadSchemaVersion(CSqliteFile& copy, const std::string& file, long& version,
                       std::string& error) {
    std::vector<std::string> rows;
    std::string reason;
    if (!copy.Run("SELECT version FROM schema_version", &rows, reason)) {
        error = TrFormat(
            "'{1}' is a SQLite database but not a licence database (it has no schema_version "
            "table: {2})",
            {file, reason});
        return false;
    }
    char* end = nullptr;
    version = rows.size() == 1 ? std::strtol(rows.front().c_str(), &end, 10) : 0;
    if (rows.size() != 1 || end == rows.front().c_str() || *end != '\0' || version < 1) {
        error = TrFormat("'{1}' holds no valid schema version of a licence database", {file});
        return false;
    }
    if (version > LICENCE_DATABASE_SCHEMA_VERSION) {
        error = TrFormat(
            "'{1}' is a licence database of schema version {2}, newer than this program's {3}; "
            "restore it with a newer pravoly-license-server",
            {file, std::to_string(version), std::to_string(LICENCE_DATABASE_SCHEMA_VERSION)});
        return false;
    }
    return true;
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
    std::string error;
    return old.Open(database, SQLITE_OPEN_READWRITE, error) &&
           old.Run("PRAGMA wal_checkpoint(TRUNCATE)", nullptr, error) && old.Close(&error);
}

// Removes the second link to the database that a restore made before it
// failed: the database is still at its own name.
void ForgetKept(const std::string& kept) {
    if (!kept.empty()) {
        ::unlink(kept.c_str());
        ::unlink((kept + "-wal").c_str());
    }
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

bool CDatabaseUseLock::Open(const std::string& databasePath, std::string& error) {
    const std::string path = LockPath(databasePath);
    if (!MakeParentFolders(path, error)) {
        return false;
    }
    m_fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
        error = TrFormat("cannot open the lock file '{1}' of the licence database: {2}",
                         {path, SystemErrorText(errno)});
        return false;
    }
    // Made by the super-user for a database of another user: that user's
    // server must be able to open it.
    struct stat lock {};
    struct stat database {};
    if (::geteuid() == 0 && ::fstat(m_fd, &lock) == 0 &&
        ::stat(databasePath.c_str(), &database) == 0 && lock.st_uid != database.st_uid) {
        (void)::fchown(m_fd, database.st_uid, database.st_gid);
    }
    return true;
}

bool CDatabaseUseLock::HoldShared(const std::string& databasePath, std::string& error) {
    if (!Open(databasePath, error)) {
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + kRestoreWait;
    for (;;) {
        if (::flock(m_fd, LOCK_SH | LOCK_NB) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            error = TrFormat("cannot lock '{1}': {2}",
                             {LockPath(databasePath), SystemErrorText(errno)});
            return false;
        }
        if (std::chrono::steady_clock::now() >= until) {
            error = TrFormat(
                "a restore of the licence database '{1}' is under way (it holds '{2}'); start "
                "the server once it has ended",
                {databasePath, LockPath(databasePath)});
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool CDatabaseUseLock::TryHoldExclusive(const std::string& databasePath, bool& inUse,
                                        std::string& error) {
    inUse = false;
    if (!Open(databasePath, error)) {
        return false;
    }
    int rc;
    while ((rc = ::flock(m_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc == 0) {
        return true;
    }
    inUse = errno == EWOULDBLOCK;
    error = inUse ? TrFormat(
                        "a server is using the licence database '{1}' (it holds '{2}'); "
                        "stop it first",
                        {databasePath, LockPath(databasePath)})
                  : TrFormat("cannot lock '{1}': {2}",
                             {LockPath(databasePath), SystemErrorText(errno)});
    return false;
}

bool SqliteUrlPath(const std::string& url, std::string& path) {
    if (url.rfind(kSqlitePrefix, 0) != 0) {
        return false;
    }
    path = url.substr(std::strlen(kSqlitePrefix));
    return true;
}

namespace {

// The checks before database is backed up to file: an exit status when it
// cannot be.
int CheckBackupPaths(const char* command, const std::string& database, const std::string& file) {
    struct stat info {};
    if (::stat(database.c_str(), &info) != 0) {
        return Fail(command, TrFormat("the licence database '{1}' cannot be read: {2}; nothing "
                                      "was backed up",
                                      {database, SystemErrorText(errno)}));
    }
    if (NamesDatabaseFile(file, database)) {
        return Fail(command, TrFormat("'{1}' is the licence database '{2}' or one of its own "
                                      "files; give another path for the backup",
                                      {file, database}));
    }
    if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return Fail(
            command,
            TrFormat("'{1}' is not a regular file; give the path of the backup to write", {file}));
    }
    return SERVER_EXIT_OK;
}

// The checks before file is restored into database: an exit status when
// it cannot be.
int CheckRestorePaths(const char* command, const std::string& file, const std::string& database) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return Fail(command, TrFormat("cannot read the backup '{1}': {2}; nothing was changed",
                                      {file, SystemErrorText(errno)}));
    }
    if (!S_ISREG(info.st_mode)) {
        return Fail(command, TrFormat("the backup '{1}' is not a regular file; nothing was changed",
                                      {file}));
    }
    if (NamesDatabaseFile(file, database)) {
        return Fail(command, TrFormat("'{1}' is the licence database '{2}' itself or one of its "
                                      "own files; nothing was changed",
                                      {file, database}));
    }
    return SERVER_EXIT_OK;
}

// Copies the backup file into temp, checks it whole and reads its schema
// version, and flushes the copy: an exit status when it is not fit.
int CopyBackupIn(const char* command, const std::string& file, CTempFile& temp, int& pages,
                 long& version) {
    std::string error;
    const CSideFilesAsFound sideFiles(file);
    CSqliteFile backup;
    CSqliteFile copy;
    if (!backup.Open(file, SQLITE_OPEN_READONLY, error) ||
        !copy.Open(temp.Path(), SQLITE_OPEN_READWRITE, error) ||
        !CopyDatabase(backup, copy, pages, error)) {
        return Fail(command, TrFormat("'{1}' cannot be read as a SQLite database: {2}; nothing "
                                      "was changed",
                                      {file, error}));
    }
    (void)backup.Close();
    if (!SettleCopy(copy, error)) {
        return Fail(command, TrFormat("'{1}' is not a whole SQLite database: {2}; nothing was "
                                      "changed",
                                      {file, error}));
    }
    if (!ReadSchemaVersion(copy, file, version, error)) {
        return Fail(command, TrFormat("{1}; nothing was changed", {error}));
    }
    if (!copy.Close(&error) || !SyncPath(temp.Path(), false, error)) {
        return Fail(command, TrFormat("{1}; nothing was changed", {error}));
    }
    return SERVER_EXIT_OK;
}

// The database replaced is kept, whole, under a name of its own (in kept;
// empty when there was none): a second link to its file, made before the
// rename takes the name. An exit status when it cannot be.
int KeepReplaced(const char* command, const std::string& database, const CTempFile& temp,
                 std::string& kept) {
    struct stat old {};
    if (::stat(database.c_str(), &old) == 0) {
        const bool folded = FoldLog(database);
        kept = ReplacedName(database);
        if (::link(database.c_str(), kept.c_str()) != 0) {
            return Fail(command,
                        TrFormat("cannot keep the licence database it would replace as '{1}': "
                                 "{2}; nothing was changed",
                                 {kept, SystemErrorText(errno)}));
        }
        if (!folded) {
            (void)::link((database + "-wal").c_str(), (kept + "-wal").c_str());
        }
        // The restored file belongs to whoever owned the database, so that
        // its server can open it after a restore by the super-user.
        if (::geteuid() == 0 && old.st_uid != ::geteuid() &&
            ::chown(temp.Path().c_str(), old.st_uid, old.st_gid) != 0) {
            std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command,
                         TrFormat("warning: cannot give '{1}' to the owner of the database it "
                                  "replaces: {2}",
                                  {database, SystemErrorText(errno)})
                             .c_str());
        }
    }
    return SERVER_EXIT_OK;
}

// A log left of the old database must never meet the new file: SQLite
// would replay it into it. An exit status when one cannot be removed.
int RemoveStaleLogs(const char* command, const std::string& database, const std::string& kept) {
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string stale = database + suffix;
        if (::unlink(stale.c_str()) != 0 && errno != ENOENT) {
            const std::string reason = SystemErrorText(errno);
            ForgetKept(kept);
            return Fail(command, TrFormat("cannot remove '{1}' of the database it would replace: "
                                          "{2}; nothing was changed",
                                          {stale, reason}));
        }
    }
    return SERVER_EXIT_OK;
}

}  // namespace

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
    if (const int refused = CheckBackupPaths(command, database, file); refused != SERVER_EXIT_OK) {
        return refused;
    }
    struct stat info {};
    std::string error;
    CTempFile temp;
    if (!temp.Create(file, error)) {
        return Fail(command, TrFormat("{1}; nothing was backed up", {error}));
    }
    CSqliteFile source;
    CSqliteFile copy;
    int pages = 0;
    if (!source.Open(database, SQLITE_OPEN_READWRITE, error) ||
        !copy.Open(temp.Path(), SQLITE_OPEN_READWRITE, error) ||
        !CopyDatabase(source, copy, pages, error)) {
        return Fail(command, TrFormat("cannot copy the licence database '{1}': {2}; nothing "
                                      "was backed up",
                                      {database, error}));
    }
    (void)source.Close();
    std::vector<std::string> pageSize;
    if (!SettleCopy(copy, error) || !copy.Run("PRAGMA page_size", &pageSize, error) ||
        !copy.Close(&error)) {
        return Fail(command, TrFormat("the copy of the licence database '{1}' is not whole: "
                                      "{2}; nothing was backed up",
                                      {database, error}));
    }
    if (!SyncPath(temp.Path(), false, error) || ::stat(temp.Path().c_str(), &info) != 0 ||
        !temp.RenameOver(file, error)) {
        return Fail(command, TrFormat("{1}; nothing was backed up", {error}));
    }
    // The rename is on the disk only once its folder is.
    if (!SyncPath(FolderOf(file), true, error)) {
        return Fail(command, TrFormat("the backup '{1}' was written, but {2}", {file, error}));
    }
    std::printf("%s\n", TrFormat("backed up the licence database '{1}' to '{2}': {3} pages of {4} "
                                 "bytes, {5} bytes",
                                 {database, file, std::to_string(pages),
                                  pageSize.empty() ? std::string("?") : pageSize.front(),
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
    if (const int refused = CheckRestorePaths(command, file, database); refused != SERVER_EXIT_OK) {
        return refused;
    }
    std::string error;
    CDatabaseUseLock lock;
    bool inUse = false;
    if (!MakeParentFolders(database, error) || !lock.TryHoldExclusive(database, inUse, error)) {
        return Fail(command, TrFormat("{1}; nothing was changed", {error}));
    }

    // The copy beside the database is what is checked and put in place.
    CTempFile temp;
    if (!temp.Create(database, error)) {
        return Fail(command, TrFormat("{1}; nothing was changed", {error}));
    }
    int pages = 0;
    long version = 0;
    if (const int failed = CopyBackupIn(command, file, temp, pages, version);
        failed != SERVER_EXIT_OK) {
        return failed;
    }

    std::string kept;
    if (const int failed = KeepReplaced(command, database, temp, kept); failed != SERVER_EXIT_OK) {
        return failed;
    }
    if (const int failed = RemoveStaleLogs(command, database, kept); failed != SERVER_EXIT_OK) {
        return failed;
    }
    if (!temp.RenameOver(database, error)) {
        ForgetKept(kept);
        return Fail(command, TrFormat("{1}; nothing was changed", {error}));
    }
    if (!SyncPath(FolderOf(database), true, error)) {
        return Fail(command, TrFormat("'{1}' was restored into the licence database '{2}', but {3}",
                                      {file, database, error}));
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
