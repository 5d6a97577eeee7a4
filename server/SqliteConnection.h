#pragma once
// A connection to the SQLite licence file: WAL mode, foreign keys on, a busy
// timeout after which a lock held by another connection gives Unavailable.

#include <array>
#include <memory>
#include <string>

#include "server/SqlConnection.h"

struct sqlite3;
struct sqlite3_stmt;

class CSqliteConnection final : public ISqlConnection {
public:
    ~CSqliteConnection() override;

    // Opens (creating) the file at path; Unavailable or Failed with SQLite's
    // reason, naming the file.
    [[nodiscard]] static CStoreStatus Open(const std::string& path, int busyTimeoutMs,
                                           std::unique_ptr<ISqlConnection>& connection);

    bool IsUsable() const override { return m_db != nullptr; }
    CStoreStatus Reconnect() override;
    CStoreStatus RunSchema(const char* sql) override;
    CStoreStatus Run(SqlStatement statement, const std::vector<CSqlValue>& values,
                     std::vector<CSqlRow>* rows) override;
    CStoreStatus BeginWrite() override;
    CStoreStatus Commit() override;
    void Rollback() override;

private:
    CSqliteConnection(std::string path, int busyTimeoutMs);
    CStoreStatus OpenFile();
    void Close();
    // The status of SQLite result code rc, with the connection's message.
    CStoreStatus Status(int rc) const;

    std::string m_path;
    int m_busyTimeoutMs;
    sqlite3* m_db = nullptr;
    std::array<sqlite3_stmt*, SQL_STATEMENT_COUNT> m_statements{};
};
