// The licence store's SQL, common to SQLite and PostgreSQL but for the row
// lock and the types of the schema.

#include "server/SqlStatements.h"

#include <array>
#include <string>

namespace {

struct CStatementText {
    SqlStatement m_statement;
    const char* m_common;
    // PostgreSQL's text where it differs; nullptr: the common one.
    const char* m_postgres;
};

constexpr CStatementText kStatements[] = {
    {SqlStatement::SchemaVersion, "SELECT version FROM schema_version", nullptr},
    {SqlStatement::SetSchemaVersion, "INSERT INTO schema_version (version) VALUES ($1)", nullptr},
    {SqlStatement::FindUser, "SELECT name, password_hash FROM users WHERE name = $1", nullptr},
    {SqlStatement::AddUser,
     "INSERT INTO users (name, password_hash) VALUES ($1, $2) RETURNING name", nullptr},
    {SqlStatement::DeleteUser, "DELETE FROM users WHERE name = $1 RETURNING name", nullptr},
    // INSERT ... SELECT adds nothing for a user who does not exist; the WHERE
    // also keeps SQLite from reading ON CONFLICT as part of a join.
    {SqlStatement::PutGrant,
     "INSERT INTO grants (user_name, video_id, expiry, device_limit) "
     "SELECT name, $2, CAST($3 AS BIGINT), CAST($4 AS INTEGER) FROM users WHERE name = $1 "
     "ON CONFLICT (user_name, video_id) DO UPDATE SET expiry = excluded.expiry, "
     "device_limit = excluded.device_limit RETURNING user_name",
     nullptr},
    {SqlStatement::RevokeGrant,
     "DELETE FROM grants WHERE user_name = $1 AND video_id = $2 RETURNING user_name", nullptr},
    {SqlStatement::ListGrants,
     "SELECT user_name, video_id, expiry, device_limit FROM grants ORDER BY user_name, video_id",
     nullptr},
    {SqlStatement::FindGrant,
     "SELECT user_name, video_id, expiry, device_limit FROM grants "
     "WHERE user_name = $1 AND video_id = $2",
     nullptr},
    // SQLite's BEGIN IMMEDIATE already holds the one write lock.
    {SqlStatement::LockGrant,
     "SELECT expiry, device_limit FROM grants WHERE user_name = $1 AND video_id = $2",
     "SELECT expiry, device_limit FROM grants WHERE user_name = $1 AND video_id = $2 "
     "FOR UPDATE"},
    {SqlStatement::CountDevices,
     "SELECT COUNT(DISTINCT device), COALESCE(SUM(CASE WHEN device = $3 THEN 1 ELSE 0 END), 0) "
     "FROM licences WHERE user_name = $1 AND video_id = $2",
     nullptr},
    {SqlStatement::AddDevice,
     "INSERT INTO devices (user_name, device, first_seen) VALUES ($1, $2, $3) "
     "ON CONFLICT (user_name, device) DO NOTHING",
     nullptr},
    {SqlStatement::AddLicense,
     "INSERT INTO licences (id, user_name, video_id, device, not_before, expiry, issued) "
     "VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id",
     nullptr},
    {SqlStatement::ListLicenses,
     "SELECT id, user_name, video_id, device, not_before, expiry, issued FROM licences "
     "WHERE user_name = $1 ORDER BY issued, id",
     nullptr},
    {SqlStatement::SaveCode,
     "INSERT INTO codes (hash, user_name, video_id, expiry, used) "
     "VALUES ($1, $2, $3, $4, 0) RETURNING hash",
     nullptr},
    // One statement: of two concurrent takes, the second finds used = 1.
    {SqlStatement::TakeCode,
     "UPDATE codes SET used = 1, device = $3 WHERE hash = $1 AND used = 0 AND expiry > $2 "
     "RETURNING user_name, video_id, expiry",
     nullptr},
    {SqlStatement::CodeState, "SELECT used, expiry, device FROM codes WHERE hash = $1", nullptr},
    {SqlStatement::PurgeCodes, "DELETE FROM codes WHERE expiry < $1", nullptr},
    {SqlStatement::AddSecret,
     "INSERT INTO server_secrets (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING",
     nullptr},
    {SqlStatement::FindSecret, "SELECT value FROM server_secrets WHERE name = $1", nullptr},
};
static_assert(std::size(kStatements) == SQL_STATEMENT_COUNT);

// The table is indexed by the statement's value, so it lists them in order.
constexpr bool InOrder() {
    for (std::size_t i = 0; i < std::size(kStatements); ++i) {
        if (static_cast<std::size_t>(kStatements[i].m_statement) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InOrder());

// Text columns are compared byte for byte in both: SQLite's default, and
// PostgreSQL's with COLLATE "C".
constexpr const char* kSqliteSchema[] = {
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, password_hash TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS grants (user_name TEXT NOT NULL REFERENCES users (name) "
    "ON DELETE CASCADE, video_id TEXT NOT NULL, expiry INTEGER, device_limit INTEGER NOT NULL, "
    "PRIMARY KEY (user_name, video_id))",
    "CREATE TABLE IF NOT EXISTS devices (user_name TEXT NOT NULL REFERENCES users (name) "
    "ON DELETE CASCADE, device TEXT NOT NULL, first_seen INTEGER NOT NULL, "
    "PRIMARY KEY (user_name, device))",
    "CREATE TABLE IF NOT EXISTS licences (id TEXT PRIMARY KEY, user_name TEXT NOT NULL "
    "REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, device TEXT NOT NULL, "
    "not_before INTEGER NOT NULL, expiry INTEGER NOT NULL, issued INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS licences_by_grant ON licences (user_name, video_id, device)",
    "CREATE TABLE IF NOT EXISTS codes (hash TEXT PRIMARY KEY, user_name TEXT NOT NULL "
    "REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, "
    "expiry INTEGER NOT NULL, used INTEGER NOT NULL, device TEXT)",
    "CREATE INDEX IF NOT EXISTS codes_by_expiry ON codes (expiry)",
    // The secrets every server instance on the database shares (the form
    // token's key), made by the first instance that needs one.
    "CREATE TABLE IF NOT EXISTS server_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

constexpr const char* kPostgresSchema[] = {
    // Servers starting together on a new database make its tables one at a
    // time (the lock ends with the transaction).
    "SELECT pg_advisory_xact_lock(7012202601)",
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users (name TEXT COLLATE \"C\" PRIMARY KEY, "
    "password_hash TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS grants (user_name TEXT COLLATE \"C\" NOT NULL REFERENCES users "
    "(name) ON DELETE CASCADE, video_id TEXT COLLATE \"C\" NOT NULL, expiry BIGINT, "
    "device_limit INTEGER NOT NULL, PRIMARY KEY (user_name, video_id))",
    "CREATE TABLE IF NOT EXISTS devices (user_name TEXT COLLATE \"C\" NOT NULL REFERENCES users "
    "(name) ON DELETE CASCADE, device TEXT NOT NULL, first_seen BIGINT NOT NULL, "
    "PRIMARY KEY (user_name, device))",
    "CREATE TABLE IF NOT EXISTS licences (id TEXT PRIMARY KEY, user_name TEXT COLLATE \"C\" "
    "NOT NULL REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, "
    "device TEXT NOT NULL, not_before BIGINT NOT NULL, expiry BIGINT NOT NULL, "
    "issued BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS licences_by_grant ON licences (user_name, video_id, device)",
    "CREATE TABLE IF NOT EXISTS codes (hash TEXT PRIMARY KEY, user_name TEXT COLLATE \"C\" "
    "NOT NULL REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, "
    "expiry BIGINT NOT NULL, used INTEGER NOT NULL, device TEXT)",
    "CREATE INDEX IF NOT EXISTS codes_by_expiry ON codes (expiry)",
    // The secrets every server instance on the database shares (the form
    // token's key), made by the first instance that needs one.
    "CREATE TABLE IF NOT EXISTS server_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
};

// SQLite's texts, with ?N for $N, made once.
const std::array<std::string, SQL_STATEMENT_COUNT>& SqliteTexts() {
    static const std::array<std::string, SQL_STATEMENT_COUNT> texts = [] {
        std::array<std::string, SQL_STATEMENT_COUNT> made;
        for (const CStatementText& entry : kStatements) {
            std::string text = entry.m_common;
            for (char& c : text) {
                if (c == '$') {
                    c = '?';
                }
            }
            made[static_cast<std::size_t>(entry.m_statement)] = std::move(text);
        }
        return made;
    }();
    return texts;
}

}  // namespace

const char* SqlText(SqlStatement statement, SqlDialect dialect) {
    const std::size_t index = static_cast<std::size_t>(statement);
    if (dialect == SqlDialect::Sqlite) {
        return SqliteTexts()[index].c_str();
    }
    const CStatementText& entry = kStatements[index];
    return entry.m_postgres ? entry.m_postgres : entry.m_common;
}

const char* const* SchemaStatements(SqlDialect dialect, std::size_t& count) {
    if (dialect == SqlDialect::Sqlite) {
        count = std::size(kSqliteSchema);
        return kSqliteSchema;
    }
    count = std::size(kPostgresSchema);
    return kPostgresSchema;
}
