#pragma once
// A connection to the PostgreSQL licence database through libpq. A
// connection the server dropped (a restart, a network cut) is reported as
// Unavailable and reopened on the store's next request.

#include <array>
#include <memory>
#include <string>

#include "server/SqlConnection.h"

struct pg_conn;

class CPostgresConnection final : public ISqlConnection {
public:
    ~CPostgresConnection() override;

    // Connects to url (a postgresql:// URL as libpq reads it). A database
    // that cannot be reached still gives a connection, not usable, and
    // Unavailable; the store tries again on its next request.
    [[nodiscard]] static CStoreStatus Open(const std::string& url,
                                           std::unique_ptr<ISqlConnection>& connection);

    bool IsUsable() const override;
    CStoreStatus Reconnect() override;
    CStoreStatus RunSchema(const char* sql) override;
    CStoreStatus Run(SqlStatement statement, const std::vector<CSqlValue>& values,
                     std::vector<CSqlRow>* rows) override;
    CStoreStatus BeginWrite() override;
    CStoreStatus Commit() override;
    void Rollback() override;
    bool InTransaction() const override;
    CStoreStatus Finish() override;

private:
    explicit CPostgresConnection(std::string url);
    void Close();

    std::string m_url;
    pg_conn* m_connection = nullptr;
    std::array<bool, SQL_STATEMENT_COUNT> m_prepared{};
};
