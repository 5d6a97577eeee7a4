#pragma once
// A connection to the SQLite licence file: WAL mode, foreign keys on, a busy
// timeout after which a lock held by another connection gives Unavailable.
// With a checkpointer, its commits leave the log's checkpoints to that
// thread (SqliteCheckpointer.h).

#include <array>
#include <memory>
#include <string>
#include <unordered_map>

#include "server/SqlConnection.h"
#include "server/SqliteCheckpointer.h"

struct sqlite3;
struct sqlite3_stmt;

class CSqliteConnection final : public ISqlConnection {
public:
    ~CSqliteConnection() override;

    // Opens (creating) the file at path; Unavailable or Failed with SQLite's
    // reason, naming the file. A checkpointer (none: SQLite checkpoints on
    // the committing connection) is kept as long as the connection.
    [[nodiscard]] static CStoreStatus Open(
        const std::string& path, int busyTimeoutMs, std::unique_ptr<ISqlConnection>& connection,
        std::shared_ptr<CSqliteCheckpointer> checkpointer = nullptr);

    bool IsUsable() const override { return m_db != nullptr; }
    CStoreStatus Reconnect() override;
    CStoreStatus RunSchema(const char* sql) override;
    CStoreStatus Run(SqlStatement which, const std::vector<CSqlValue>& values,
                     std::vector<CSqlRow>* rows) override;
    CStoreStatus BeginWrite() override;
    CStoreStatus Commit() override;
    void Rollback() override;
    bool InTransaction() const override;
    CStoreStatus Finish() override;

private:
    CSqliteConnection(std::string path, int busyTimeoutMs,
                      std::shared_ptr<CSqliteCheckpointer> checkpointer);
    CStoreStatus OpenFile();
    void Close();
    // The status of SQLite result code rc, with the connection's message.
    CStoreStatus Status(int rc) const;

    std::string m_path;
    int m_busyTimeoutMs;
    std::shared_ptr<CSqliteCheckpointer> m_checkpointer;
    sqlite3* m_db = nullptr;
    std::array<sqlite3_stmt*, SQL_STATEMENT_COUNT> m_statements{};
    // RunSchema's statements by their text (BEGIN, COMMIT and the
    // savepoints of every write among them), prepared once.
    std::unordered_map<std::string, sqlite3_stmt*> m_constant;
};
