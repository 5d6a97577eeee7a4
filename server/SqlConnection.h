#pragma once
// One connection to the licence database as the store's logic sees it: the
// statements of SqlStatements.h, prepared once per connection and run with
// bound values, and transactions. SQLite and PostgreSQL each implement it;
// CSqlLicenceDatabase holds the logic once over both.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/LicenceDatabase.h"
#include "server/SqlStatements.h"

// A value bound to a statement's parameter: text, an integer or NULL.
struct CSqlValue {
    enum class Kind { Null, Text, Integer };
    Kind m_kind = Kind::Null;
    std::string m_text;
    std::int64_t m_integer = 0;

    static CSqlValue Text(std::string text) { return {Kind::Text, std::move(text), 0}; }
    static CSqlValue Integer(std::int64_t value) { return {Kind::Integer, {}, value}; }
    static CSqlValue Null() { return {}; }
    static CSqlValue Optional(const std::optional<std::int64_t>& value) {
        return value ? Integer(*value) : Null();
    }
};

// One row of a result: each column's text, or none for NULL.
using CSqlRow = std::vector<std::optional<std::string>>;

class ISqlConnection {
public:
    virtual ~ISqlConnection() = default;

    // Whether the connection may be used; a broken one (the server went
    // away) is reopened by Reconnect.
    [[nodiscard]] virtual bool IsUsable() const = 0;
    // Reopens a broken connection and prepares its statements again;
    // Unavailable while the database cannot be reached.
    [[nodiscard]] virtual CStoreStatus Reconnect() = 0;

    // Runs one of the constant statements of SchemaStatements.
    [[nodiscard]] virtual CStoreStatus RunSchema(const char* sql) = 0;

    // Runs a prepared statement (prepared on its first use on this
    // connection, since the tables may not exist before) with values bound to $1, $2, ... and
    // appends the rows it returns to rows (when not null). A unique-key
    // violation gives AlreadyExists.
    [[nodiscard]] virtual CStoreStatus Run(SqlStatement statement,
                                           const std::vector<CSqlValue>& values,
                                           std::vector<CSqlRow>* rows) = 0;

    // Begins a transaction that will write: it holds the database's write
    // lock (SQLite) or is ready to lock rows (PostgreSQL) from here on.
    [[nodiscard]] virtual CStoreStatus BeginWrite() = 0;
    [[nodiscard]] virtual CStoreStatus Commit() = 0;
    // Rolls back an open transaction; harmless without one.
    virtual void Rollback() = 0;
    // Whether a transaction is open (SQLite ends one by itself on some
    // failures, a full disk among them).
    [[nodiscard]] virtual bool InTransaction() const = 0;

    // Closes the connection; Failed, with the database's reason, when what
    // closing writes (SQLite's last checkpoint) could not be written.
    [[nodiscard]] virtual CStoreStatus Finish() = 0;
};
