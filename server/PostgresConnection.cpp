// The PostgreSQL licence database.

#include "server/PostgresConnection.h"

#include <libpq-fe.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "platform/text/Translate.h"

namespace {

// libpq's message for the connection, on one line.
std::string ConnectionMessage(const PGconn* connection) {
    std::string message = connection ? PQerrorMessage(connection) : "out of memory";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    for (char& c : message) {
        if (c == '\n') {
            c = ' ';
        }
    }
    return TrFormat("the licence database: {1}", {message});
}

// The status of a finished statement: unique violations, the classes that
// mean the server is going or gone (08 connection, 57P admin shutdown and
// crash, 53 out of resources) and the rest.
CStoreStatus ResultStatus(PGconn* connection, PGresult* result) {
    const ExecStatusType state = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK) {
        return {};
    }
    if (PQstatus(connection) != CONNECTION_OK) {
        return {StoreCode::Unavailable, ConnectionMessage(connection)};
    }
    const char* sqlState = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view code = sqlState ? sqlState : "";
    if (code == "23505") {
        return {StoreCode::AlreadyExists, {}};
    }
    const bool unavailable =
        code.starts_with("08") || code.starts_with("57P") || code.starts_with("53");
    return {unavailable ? StoreCode::Unavailable : StoreCode::Failed,
            ConnectionMessage(connection)};
}

// The name a statement is prepared under on every connection.
std::string StatementName(SqlStatement statement) {
    return "pravoly_" + std::to_string(static_cast<std::size_t>(statement));
}

}  // namespace

CPostgresConnection::CPostgresConnection(std::string url) : m_url(std::move(url)) {}

CPostgresConnection::~CPostgresConnection() {
    Close();
}

void CPostgresConnection::Close() {
    if (m_connection) {
        PQfinish(m_connection);
        m_connection = nullptr;
    }
    m_prepared.fill(false);
}

CStoreStatus CPostgresConnection::Open(const std::string& url,
                                       std::unique_ptr<ISqlConnection>& connection) {
    std::unique_ptr<CPostgresConnection> opened(new CPostgresConnection(url));
    CStoreStatus status = opened->Reconnect();
    connection = std::move(opened);
    return status;
}

bool CPostgresConnection::IsUsable() const {
    if (!m_connection) {
        return false;
    }
    // Reads what the server sent while the connection was idle, without
    // waiting: a server that shut down has said so, and the connection is
    // then seen as broken before a statement fails on it.
    if (PQtransactionStatus(m_connection) == PQTRANS_IDLE) {
        (void)PQconsumeInput(m_connection);
    }
    return PQstatus(m_connection) == CONNECTION_OK;
}

CStoreStatus CPostgresConnection::Reconnect() {
    Close();
    // A request must not hang on a database host that stopped answering:
    // connecting gives up after 5 seconds, and keepalives find a dead peer
    // within a minute. The URL's own settings come later and win.
    const char* const keywords[] = {"connect_timeout",
                                    "keepalives",
                                    "keepalives_idle",
                                    "keepalives_interval",
                                    "keepalives_count",
                                    "dbname",
                                    nullptr};
    const char* const values[] = {"5", "1", "30", "10", "3", m_url.c_str(), nullptr};
    m_connection = PQconnectdbParams(keywords, values, 1);
    if (PQstatus(m_connection) != CONNECTION_OK) {
        // libpq may quote a part of the URL it cannot read, a password too.
        CStoreStatus status{StoreCode::Unavailable,
                            RedactStoreSecrets(m_url, ConnectionMessage(m_connection))};
        // A URL libpq cannot read is no outage.
        if (m_connection && std::strstr(PQerrorMessage(m_connection), "invalid") != nullptr) {
            status.m_code = StoreCode::Failed;
        }
        Close();
        return status;
    }
    PGresult* result = PQexec(m_connection, "SET client_min_messages = warning");
    CStoreStatus status = ResultStatus(m_connection, result);
    PQclear(result);
    return status;
}

CStoreStatus CPostgresConnection::RunSchema(const char* sql) {
    if (!IsUsable()) {
        return {StoreCode::Unavailable, ConnectionMessage(m_connection)};
    }
    PGresult* result = PQexec(m_connection, sql);
    CStoreStatus status = ResultStatus(m_connection, result);
    PQclear(result);
    return status;
}

CStoreStatus CPostgresConnection::Run(SqlStatement statement, const std::vector<CSqlValue>& values,
                                      std::vector<CSqlRow>* rows) {
    if (!IsUsable()) {
        return {StoreCode::Unavailable, ConnectionMessage(m_connection)};
    }
    const std::size_t index = static_cast<std::size_t>(statement);
    const std::string name = StatementName(statement);
    if (!m_prepared[index]) {
        PGresult* prepared = PQprepare(m_connection, name.c_str(),
                                       SqlText(statement, SqlDialect::Postgres), 0, nullptr);
        CStoreStatus status = ResultStatus(m_connection, prepared);
        PQclear(prepared);
        if (!status.Ok()) {
            return status;
        }
        m_prepared[index] = true;
    }
    // Every value goes as text; the server reads it as the column's type.
    std::vector<std::string> texts(values.size());
    std::vector<const char*> pointers(values.size(), nullptr);
    for (std::size_t i = 0; i < values.size(); ++i) {
        switch (values[i].m_kind) {
            case CSqlValue::Kind::Null:
                break;
            case CSqlValue::Kind::Text:
                pointers[i] = values[i].m_text.c_str();
                break;
            case CSqlValue::Kind::Integer:
                texts[i] = std::to_string(values[i].m_integer);
                pointers[i] = texts[i].c_str();
                break;
        }
    }
    PGresult* result = PQexecPrepared(m_connection, name.c_str(), static_cast<int>(values.size()),
                                      pointers.data(), nullptr, nullptr, 0);
    CStoreStatus status = ResultStatus(m_connection, result);
    if (status.Ok() && rows && PQresultStatus(result) == PGRES_TUPLES_OK) {
        const int count = PQntuples(result);
        const int columns = PQnfields(result);
        for (int r = 0; r < count; ++r) {
            CSqlRow row;
            for (int c = 0; c < columns; ++c) {
                if (PQgetisnull(result, r, c)) {
                    row.emplace_back();
                } else {
                    row.emplace_back(
                        std::string(PQgetvalue(result, r, c),
                                    static_cast<std::size_t>(PQgetlength(result, r, c))));
                }
            }
            rows->push_back(std::move(row));
        }
    }
    PQclear(result);
    return status;
}

CStoreStatus CPostgresConnection::BeginWrite() {
    return RunSchema("BEGIN");
}

CStoreStatus CPostgresConnection::Commit() {
    return RunSchema("COMMIT");
}

void CPostgresConnection::Rollback() {
    if (IsUsable() && PQtransactionStatus(m_connection) != PQTRANS_IDLE) {
        PQclear(PQexec(m_connection, "ROLLBACK"));
    }
}

bool CPostgresConnection::InTransaction() const {
    return m_connection && PQtransactionStatus(m_connection) != PQTRANS_IDLE;
}

CStoreStatus CPostgresConnection::Finish() {
    Rollback();
    Close();
    return {};
}
