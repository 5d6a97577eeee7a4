// The SQLite licence file.

#include "server/SqliteConnection.h"

#include <sqlite3.h>

#include <mutex>
#include <utility>

#include "platform/text/Translate.h"

namespace {

// Once, before the library's first connection: without its memory
// statistics every allocation of every connection takes one process-wide
// lock, which the writer and the readers then queue on. The store reads no
// statistics. A library already started by someone else keeps its own
// configuration (the call then fails, harmlessly).
void ConfigureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

// Opens nothing: m_db stays null, and IsUsable false, until OpenFile succeeds. The shared pointer
// keeps the checkpointer alive, because the commit hook holds only a bare pointer to it.
CSqliteConnection::CSqliteConnection(std::string path, int busyTimeoutMs,
                                     std::shared_ptr<CSqliteCheckpointer> checkpointer)
    : m_path(std::move(path)),
      m_busyTimeoutMs(busyTimeoutMs),
      m_checkpointer(std::move(checkpointer)) {}

// Runs before the members are destroyed, so the hook's connection is closed while its checkpointer
// still exists.
CSqliteConnection::~CSqliteConnection() {
    Close();
}

// On failure connection is left as it was, and the half-opened object is destroyed here.
CStoreStatus CSqliteConnection::Open(const std::string& path, int busyTimeoutMs,
                                     std::unique_ptr<ISqlConnection>& connection,
                                     std::shared_ptr<CSqliteCheckpointer> checkpointer) {
    std::unique_ptr<CSqliteConnection> opened(
        new CSqliteConnection(path, busyTimeoutMs, std::move(checkpointer)));
    CStoreStatus status = opened->OpenFile();
    if (status.Ok()) {
        connection = std::move(opened);
    }
    return status;
}

CStoreStatus CSqliteConnection::OpenFile() {
    ConfigureLibrary();
    const int rc = sqlite3_open_v2(
        m_path.c_str(), &m_db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
        nullptr);
    if (rc != SQLITE_OK) {
        CStoreStatus status = Status(rc);
        Close();
        return status;
    }
    sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
    // WAL lets readers go on while a licence is written; NORMAL keeps every
    // committed transaction across a killed process (only a power cut may
    // lose the last ones). The database file is read with read(), not
    // through a memory map: a page of a map that the file system cannot
    // back (a full or failing disk, a file cut short by another process) is
    // a SIGBUS that kills the server, where read() gives an error the
    // store reports.
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
          "PRAGMA mmap_size=0", "PRAGMA temp_store=MEMORY"}) {
        if (CStoreStatus status = RunSchema(pragma); !status.Ok()) {
            Close();
            return status;
        }
    }
    if (m_checkpointer) {
        m_checkpointer->Attach(m_db);
    }
    return {};
}

void CSqliteConnection::Close() {
    for (sqlite3_stmt*& statement : m_statements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    for (auto& [text, statement] : m_constant) {
        sqlite3_finalize(statement);
    }
    m_constant.clear();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

CStoreStatus CSqliteConnection::Finish() {
    if (!m_db) {
        return {};
    }
    Rollback();
    // The checkpoint that closing would run, run here so that its failure
    // is seen: sqlite3_close keeps it to itself.
    int logPages = 0;
    int copied = 0;
    const int rc =
        sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logPages, &copied);
    CStoreStatus status;
    if ((rc & 0xff) != SQLITE_BUSY) {
        status = Status(rc);
    }
    Close();
    return status;
}

bool CSqliteConnection::InTransaction() const {
    return m_db && !sqlite3_get_autocommit(m_db);
}

CStoreStatus CSqliteConnection::Reconnect() {
    Close();
    return OpenFile();
}

CStoreStatus CSqliteConnection::Status(int rc) const {
    // The low byte is the primary code: 1555 (a primary key conflict) gives 19, SQLITE_CONSTRAINT.
    // A foreign key conflict, 787, also gives 19 but ends as Failed, not AlreadyExists.
    const int primary = rc & 0xff;
    if (primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE) {
        return {};
    }
    const std::string detail = TrFormat("the licence database '{1}': {2}",
                                        {m_path, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)});
    switch (primary) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
            return {StoreCode::Unavailable, detail};
        case SQLITE_CONSTRAINT:
            if (rc == SQLITE_CONSTRAINT_PRIMARYKEY || rc == SQLITE_CONSTRAINT_UNIQUE) {
                return {StoreCode::AlreadyExists, {}};
            }
            return {StoreCode::Failed, detail};
        default:
            return {StoreCode::Failed, detail};
    }
}

CStoreStatus CSqliteConnection::RunSchema(const char* sql) {
    if (!m_db) {
        return {StoreCode::Unavailable, TrFormat("the licence database '{1}' is closed", {m_path})};
    }
    sqlite3_stmt*& statement = m_constant[sql];
    int rc = SQLITE_OK;
    if (!statement) {
        rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    }
    if (rc != SQLITE_OK) {
        CStoreStatus status = Status(rc);
        sqlite3_finalize(statement);
        statement = nullptr;
        return status;
    }
    do {
        rc = sqlite3_step(statement);
    } while (rc == SQLITE_ROW);
    CStoreStatus status = Status(rc);
    sqlite3_reset(statement);
    return status;
}

CStoreStatus CSqliteConnection::Run(SqlStatement which, const std::vector<CSqlValue>& values,
                                    std::vector<CSqlRow>* rows) {
    if (!m_db) {
        return {StoreCode::Unavailable, TrFormat("the licence database '{1}' is closed", {m_path})};
    }
    sqlite3_stmt*& statement = m_statements[static_cast<std::size_t>(which)];
    if (!statement) {
        const int rc = sqlite3_prepare_v3(m_db, SqlText(which, SqlDialect::Sqlite), -1,
                                          SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            statement = nullptr;
            return Status(rc);
        }
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i + 1);
        const CSqlValue& value = values[i];
        int rc = SQLITE_OK;
        switch (value.m_kind) {
            case CSqlValue::Kind::Null:
                rc = sqlite3_bind_null(statement, index);
                break;
            case CSqlValue::Kind::Text:
                rc = sqlite3_bind_text(statement, index, value.m_text.data(),
                                       static_cast<int>(value.m_text.size()), SQLITE_TRANSIENT);
                break;
            case CSqlValue::Kind::Integer:
                rc = sqlite3_bind_int64(statement, index, value.m_integer);
                break;
        }
        if (rc != SQLITE_OK) {
            return Status(rc);
        }
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        if (!rows) {
            continue;
        }
        CSqlRow row;
        const int columns = sqlite3_column_count(statement);
        for (int column = 0; column < columns; ++column) {
            if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
                row.emplace_back();
            } else {
                const auto* text =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                row.emplace_back(std::string(text, sqlite3_column_bytes(statement, column)));
            }
        }
        rows->push_back(std::move(row));
    }
    CStoreStatus status = Status(rc);
    sqlite3_reset(statement);
    return status;
}

// Takes the write lock at once, so that what the transaction reads cannot be changed by another
// writer before it writes.
CStoreStatus CSqliteConnection::BeginWrite() {
    return RunSchema("BEGIN IMMEDIATE");
}

CStoreStatus CSqliteConnection::Commit() {
    return RunSchema("COMMIT");
}

void CSqliteConnection::Rollback() {
    // Autocommit is off only inside a transaction. SQLite ends one itself after some errors, and a
    // ROLLBACK would then fail.
    if (m_db && !sqlite3_get_autocommit(m_db)) {
        (void)RunSchema("ROLLBACK");
    }
}
