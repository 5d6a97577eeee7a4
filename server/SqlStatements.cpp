// The licence store's SQL, common to SQLite and PostgreSQL but for the row
// lock and the types of the schema.

#include "server/SqlStatements.h"

#include <array>
#include <string>

namespace {

// One row of the table below. m_postgres is set only where PostgreSQL needs other text, so a
// change to a common text reaches both databases at once.
struct CStatementText {
    SqlStatement m_statement;
    // Must stay SQL that both databases accept, with '$' used for nothing but parameters, because
    // SqliteTexts rewrites each '$' it finds.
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
    // The grant with its devices' count and whether the device is one of
    // them: a read of at most the limit's rows, however many licences the
    // grant has. SQLite's BEGIN IMMEDIATE already holds the one write lock.
    // PostgreSQL locks the grant's row, so that concurrent requests of one
    // grant count its devices one after the other; the count is a statement
    // of its own there (CountDevices), whose snapshot is taken once the
    // lock is held (a subquery of the locking statement would read the
    // devices as they were before it waited).
    {SqlStatement::LockGrant,
     "SELECT g.expiry, g.device_limit, (SELECT COUNT(*) FROM grant_devices d "
     "WHERE d.user_name = g.user_name AND d.video_id = g.video_id), "
     "(SELECT COUNT(*) FROM grant_devices d WHERE d.user_name = g.user_name "
     "AND d.video_id = g.video_id AND d.device = $3) "
     "FROM grants g WHERE g.user_name = $1 AND g.video_id = $2",
     "SELECT expiry, device_limit FROM grants WHERE user_name = $1 AND video_id = $2 "
     "AND $3::TEXT IS NOT NULL FOR UPDATE"},
    {SqlStatement::CountDevices,
     "SELECT COUNT(*), COALESCE(SUM(CASE WHEN device = $3 THEN 1 ELSE 0 END), 0) "
     "FROM grant_devices WHERE user_name = $1 AND video_id = $2",
     nullptr},
    {SqlStatement::AddDevice,
     "INSERT INTO devices (user_name, device, first_seen) VALUES ($1, $2, $3) "
     "ON CONFLICT (user_name, device) DO NOTHING",
     nullptr},
    {SqlStatement::AddLicence,
     "INSERT INTO licences (id, user_name, video_id, device, not_before, expiry, issued, token) "
     "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
     nullptr},
    {SqlStatement::ListLicences,
     "SELECT id, user_name, video_id, device, not_before, expiry, issued, token FROM licences "
     "WHERE user_name = $1 ORDER BY issued, id",
     nullptr},
    {SqlStatement::SaveCode,
     "INSERT INTO codes (hash, user_name, video_id, expiry, used) "
     "VALUES ($1, $2, $3, $4, 0) RETURNING hash",
     nullptr},
    // One statement: of two concurrent takes, the second finds used = 1.
    {SqlStatement::TakeCode,
     "UPDATE codes SET used = 1, device = $3, licence_id = $4 "
     "WHERE hash = $1 AND used = 0 AND expiry > $2 RETURNING user_name, video_id, expiry",
     nullptr},
    // A used code's licence, for the same device asking again.
    {SqlStatement::CodeState,
     "SELECT c.used, c.expiry, c.device, l.id, l.token, l.expiry, c.user_name, c.video_id "
     "FROM codes c "
     "LEFT JOIN licences l ON l.id = c.licence_id WHERE c.hash = $1",
     nullptr},
    {SqlStatement::PurgeCodes, "DELETE FROM codes WHERE expiry < $1", nullptr},
    {SqlStatement::AddGrantDevice,
     "INSERT INTO grant_devices (user_name, video_id, device) VALUES ($1, $2, $3) "
     "ON CONFLICT (user_name, video_id, device) DO NOTHING",
     nullptr},
    {SqlStatement::PeekCode,
     "SELECT c.user_name, c.video_id, c.expiry, c.used, c.device, g.expiry, "
     "CASE WHEN g.user_name IS NULL THEN 0 ELSE 1 END FROM codes c LEFT JOIN grants g "
     "ON g.user_name = c.user_name AND g.video_id = c.video_id WHERE c.hash = $1",
     nullptr},
    {SqlStatement::RedeemCode, "SELECT NULL",
     "SELECT * FROM pravoly_redeem_code($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)"},
    {SqlStatement::AddSecret,
     "INSERT INTO server_secrets (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING",
     nullptr},
    {SqlStatement::FindSecret, "SELECT value FROM server_secrets WHERE name = $1", nullptr},
    {SqlStatement::FindVideo,
     "SELECT video_id, title, price_fen, days, device_limit FROM videos WHERE video_id = $1",
     nullptr},
    {SqlStatement::PutVideo,
     "INSERT INTO videos (video_id, title, price_fen, days, device_limit) "
     "VALUES ($1, $2, CAST($3 AS BIGINT), CAST($4 AS INTEGER), $5) "
     "ON CONFLICT (video_id) DO UPDATE SET title = excluded.title, "
     "price_fen = excluded.price_fen, days = excluded.days, "
     "device_limit = excluded.device_limit",
     nullptr},
    {SqlStatement::DeleteVideo, "DELETE FROM videos WHERE video_id = $1 RETURNING video_id",
     nullptr},
    {SqlStatement::ListVideos,
     "SELECT video_id, title, price_fen, days, device_limit FROM videos ORDER BY video_id",
     nullptr},
    {SqlStatement::EnsureBalance,
     "INSERT INTO balances (user_name, fen) SELECT name, 0 FROM users WHERE name = $1 "
     "ON CONFLICT (user_name) DO NOTHING",
     nullptr},
    {SqlStatement::LockBalance, "SELECT fen FROM balances WHERE user_name = $1",
     "SELECT fen FROM balances WHERE user_name = $1 FOR UPDATE"},
    {SqlStatement::SetBalance, "UPDATE balances SET fen = $2 WHERE user_name = $1", nullptr},
    {SqlStatement::AddEntry,
     "INSERT INTO ledger (entry_time, user_name, kind, video_id, amount_fen, balance_after, "
     "source, note, idem_key) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id",
     nullptr},
    {SqlStatement::FindEntryByKey,
     "SELECT id, entry_time, user_name, kind, video_id, amount_fen, balance_after, source, note, "
     "idem_key FROM ledger WHERE idem_key = $1",
     nullptr},
    {SqlStatement::ListEntries,
     "SELECT id, entry_time, user_name, kind, video_id, amount_fen, balance_after, source, note, "
     "idem_key FROM ledger WHERE (CAST($1 AS TEXT) IS NULL OR user_name = $1) "
     "AND entry_time >= $2 AND entry_time < $3 ORDER BY id",
     nullptr},
    {SqlStatement::AllEntries,
     "SELECT user_name, id, amount_fen, balance_after FROM ledger ORDER BY user_name, id", nullptr},
    {SqlStatement::AllBalances, "SELECT user_name, fen FROM balances ORDER BY user_name", nullptr},
    {SqlStatement::LastPurchase,
     "SELECT id, amount_fen FROM ledger WHERE user_name = $1 AND video_id = $2 "
     "AND kind = 'purchase' ORDER BY id DESC LIMIT 1",
     nullptr},
    {SqlStatement::ListDevices,
     "SELECT device, first_seen FROM devices WHERE user_name = $1 ORDER BY first_seen, device",
     nullptr},
    {SqlStatement::DeviceUses,
     "SELECT device, video_id, MAX(issued) FROM licences WHERE user_name = $1 "
     "GROUP BY device, video_id ORDER BY device, video_id",
     nullptr},
    {SqlStatement::FreeGrantDevices,
     "DELETE FROM grant_devices WHERE user_name = $1 AND device = $2", nullptr},
    {SqlStatement::DeleteDevice,
     "DELETE FROM devices WHERE user_name = $1 AND device = $2 RETURNING device", nullptr},
    {SqlStatement::CountFrees,
     "SELECT COUNT(*) FROM device_frees WHERE user_name = $1 AND freed_at >= $2", nullptr},
    {SqlStatement::AddFree,
     "INSERT INTO device_frees (user_name, device, freed_at) VALUES ($1, $2, $3)", nullptr},
    {SqlStatement::FindAdmin, "SELECT name, password_hash FROM admins WHERE name = $1", nullptr},
    {SqlStatement::AddAdmin,
     "INSERT INTO admins (name, password_hash) VALUES ($1, $2) RETURNING name", nullptr},
    {SqlStatement::DeleteAdmin, "DELETE FROM admins WHERE name = $1 RETURNING name", nullptr},
    {SqlStatement::AddSession,
     "INSERT INTO admin_sessions (hash, admin_name, last_seen) VALUES ($1, $2, $3)", nullptr},
    {SqlStatement::SweepSessions, "DELETE FROM admin_sessions WHERE last_seen < $1", nullptr},
    // One statement: the check of the idle time and the new last use.
    {SqlStatement::UseSession,
     "UPDATE admin_sessions SET last_seen = $2 WHERE hash = $1 AND last_seen >= $3 "
     "RETURNING admin_name",
     nullptr},
    {SqlStatement::CloseSession, "DELETE FROM admin_sessions WHERE hash = $1", nullptr},
    {SqlStatement::AddAudit,
     "INSERT INTO audit (entry_time, admin_name, action, target, detail) "
     "VALUES ($1, $2, $3, $4, $5) RETURNING id",
     nullptr},
    {SqlStatement::ListAudit,
     "SELECT id, entry_time, admin_name, action, target, detail FROM audit "
     "WHERE entry_time >= $1 AND entry_time < $2 ORDER BY id DESC LIMIT CAST($3 AS INTEGER)",
     nullptr},
    // A substring byte for byte: LIKE would take the part's % and _ as
    // patterns, and ignores the case of ASCII letters on SQLite.
    {SqlStatement::FindViewers,
     "SELECT name FROM users WHERE instr(name, $1) > 0 ORDER BY name LIMIT CAST($2 AS INTEGER)",
     "SELECT name FROM users WHERE strpos(name, $1) > 0 ORDER BY name LIMIT CAST($2 AS INTEGER)"},
    {SqlStatement::ViewerGrants,
     "SELECT user_name, video_id, expiry, device_limit FROM grants WHERE user_name = $1 "
     "ORDER BY video_id",
     nullptr},
    {SqlStatement::VideoTakings,
     "SELECT video_id, SUM(CASE WHEN kind = 'purchase' THEN 1 ELSE 0 END), "
     "SUM(CASE WHEN kind = 'refund' THEN 1 ELSE 0 END), -SUM(amount_fen) FROM ledger "
     "WHERE video_id IS NOT NULL AND kind IN ('purchase', 'refund') GROUP BY video_id "
     "ORDER BY video_id",
     nullptr},
};
// Count must stay the last enumerator for this to hold. Without the check, a statement added to
// the enum alone would read past the table for PostgreSQL and give SQLite an empty text.
static_assert(std::size(kStatements) == SQL_STATEMENT_COUNT);

// The table is indexed by the statement's value, so it lists them in order.
constexpr bool InOrder() {
    // With AddUser (3) and DeleteUser (4) swapped in the table, position 3 would hold value 4 and
    // the result would be false.
    for (std::size_t i = 0; i < std::size(kStatements); ++i) {
        if (static_cast<std::size_t>(kStatements[i].m_statement) != i) {
            return false;
        }
    }
    return true;
}
// SqlText's PostgreSQL path depends on this order, since it takes kStatements[index] unchecked;
// SqliteTexts places each entry by its own value and would work in any order.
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
    "not_before INTEGER NOT NULL, expiry INTEGER NOT NULL, issued INTEGER NOT NULL, token TEXT)",
    "CREATE INDEX IF NOT EXISTS licences_by_grant ON licences (user_name, video_id, device)",
    "CREATE TABLE IF NOT EXISTS codes (hash TEXT PRIMARY KEY, user_name TEXT NOT NULL "
    "REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, "
    "expiry INTEGER NOT NULL, used INTEGER NOT NULL, device TEXT, licence_id TEXT)",
    "CREATE INDEX IF NOT EXISTS codes_by_expiry ON codes (expiry)",
    // The secrets every server instance on the database shares (the form
    // token's key), made by the first instance that needs one.
    "CREATE TABLE IF NOT EXISTS server_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    // The devices of a grant, kept apart from the licences so that the
    // device limit reads a handful of rows; they outlive a revoked grant,
    // as its licences do.
    "CREATE TABLE IF NOT EXISTS grant_devices (user_name TEXT NOT NULL REFERENCES users (name) "
    "ON DELETE CASCADE, video_id TEXT NOT NULL, device TEXT NOT NULL, "
    "PRIMARY KEY (user_name, video_id, device)) WITHOUT ROWID",
    // The shop. The catalogue: a video without a price is not for sale.
    "CREATE TABLE IF NOT EXISTS videos (video_id TEXT PRIMARY KEY, title TEXT NOT NULL, "
    "price_fen INTEGER CHECK (price_fen >= 0), days INTEGER CHECK (days > 0), "
    "device_limit INTEGER NOT NULL CHECK (device_limit > 0))",
    "CREATE TABLE IF NOT EXISTS balances (user_name TEXT PRIMARY KEY REFERENCES users (name) "
    "ON DELETE CASCADE, fen INTEGER NOT NULL CHECK (fen >= 0))",
    // The ledger names its viewer without a reference: the entries outlive
    // a deleted account.
    "CREATE TABLE IF NOT EXISTS ledger (id INTEGER PRIMARY KEY, entry_time INTEGER NOT NULL, "
    "user_name TEXT NOT NULL, kind TEXT NOT NULL, video_id TEXT, amount_fen INTEGER NOT NULL, "
    "balance_after INTEGER NOT NULL CHECK (balance_after >= 0), source TEXT NOT NULL, "
    "note TEXT NOT NULL, idem_key TEXT UNIQUE)",
    "CREATE INDEX IF NOT EXISTS ledger_by_user ON ledger (user_name, video_id, kind)",
    "CREATE INDEX IF NOT EXISTS ledger_by_time ON ledger (entry_time)",
    "CREATE TRIGGER IF NOT EXISTS ledger_kept BEFORE UPDATE ON ledger "
    "BEGIN SELECT RAISE(ABORT, 'ledger entries are never changed'); END",
    "CREATE TRIGGER IF NOT EXISTS ledger_never_deleted BEFORE DELETE ON ledger "
    "BEGIN SELECT RAISE(ABORT, 'ledger entries are never deleted'); END",
    "CREATE TABLE IF NOT EXISTS device_frees (user_name TEXT NOT NULL REFERENCES users (name) "
    "ON DELETE CASCADE, device TEXT NOT NULL, freed_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS device_frees_by_user ON device_frees (user_name, freed_at)",
    // The web console: its administrators, apart from the viewers; their
    // sessions by the hash of the secret; the audit of what they changed,
    // which, as the ledger, is never changed.
    "CREATE TABLE IF NOT EXISTS admins (name TEXT PRIMARY KEY, password_hash TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS admin_sessions (hash TEXT PRIMARY KEY, admin_name TEXT NOT NULL "
    "REFERENCES admins (name) ON DELETE CASCADE, last_seen INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS admin_sessions_by_use ON admin_sessions (last_seen)",
    "CREATE TABLE IF NOT EXISTS audit (id INTEGER PRIMARY KEY, entry_time INTEGER NOT NULL, "
    "admin_name TEXT NOT NULL, action TEXT NOT NULL, target TEXT NOT NULL, detail TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS audit_by_time ON audit (entry_time)",
    "CREATE TRIGGER IF NOT EXISTS audit_kept BEFORE UPDATE ON audit "
    "BEGIN SELECT RAISE(ABORT, 'audit entries are never changed'); END",
    "CREATE TRIGGER IF NOT EXISTS audit_never_deleted BEFORE DELETE ON audit "
    "BEGIN SELECT RAISE(ABORT, 'audit entries are never deleted'); END",
};

constexpr const char* kSqliteMigration1[] = {
    "ALTER TABLE licences ADD COLUMN token TEXT",
    "ALTER TABLE codes ADD COLUMN licence_id TEXT",
    "INSERT OR IGNORE INTO grant_devices (user_name, video_id, device) "
    "SELECT DISTINCT user_name, video_id, device FROM licences",
    "UPDATE schema_version SET version = 2",
};

// RedeemCode on PostgreSQL in one round trip: the statements of the
// SQLite path (CSqlLicenceDatabase's RedeemOn) as one function, run as one
// statement and so as one transaction. The code's row and then, for a
// device new to the grant, the grant's are locked, in that order by every
// request, so that concurrent requests of one grant count its devices one
// after the other (each statement of the function reads what was committed
// when it began, so the count after the lock sees every device before it).
// A device the grant knows takes no place and needs no lock: the licences
// of one grant's known devices are recorded side by side. The outcome names
// RedeemOn's branches; "seal" asks the caller to sign the licence for the
// user and expiry given and call again (nothing is changed by it).
constexpr char kPostgresRedeem[] =
    "CREATE OR REPLACE FUNCTION pravoly_redeem_code(p_hash TEXT, p_device TEXT, p_now BIGINT, "
    "p_id TEXT, p_video TEXT, p_nbf BIGINT, p_exp BIGINT, p_issued BIGINT, p_user TEXT, "
    "p_token TEXT, p_sealed BOOLEAN) RETURNS TABLE (r_outcome TEXT, r_user TEXT, r_video TEXT, "
    "r_code_expiry BIGINT, r_device TEXT, r_id TEXT, r_token TEXT, r_expiry BIGINT) "
    "LANGUAGE plpgsql AS $body$\n"
    "DECLARE c RECORD; g RECORD; l RECORD; n BIGINT; known BOOLEAN; v_until BIGINT;\n"
    "BEGIN\n"
    "  SELECT * INTO c FROM codes WHERE hash = p_hash FOR UPDATE;\n"
    "  IF NOT FOUND THEN\n"
    "    RETURN QUERY SELECT 'not_found', NULL::TEXT, NULL::TEXT, NULL::BIGINT, NULL::TEXT, "
    "NULL::TEXT, NULL::TEXT, NULL::BIGINT; RETURN;\n"
    "  END IF;\n"
    "  IF c.used <> 0 THEN\n"
    "    IF c.device = p_device AND c.video_id = p_video AND c.licence_id IS NOT NULL THEN\n"
    "      SELECT * INTO l FROM licences WHERE id = c.licence_id;\n"
    "      IF FOUND AND l.token IS NOT NULL THEN\n"
    "        RETURN QUERY SELECT 'again', c.user_name::TEXT, c.video_id, c.expiry, c.device, "
    "l.id, l.token, l.expiry; RETURN;\n"
    "      END IF;\n"
    "    END IF;\n"
    "    RETURN QUERY SELECT 'used', c.user_name::TEXT, c.video_id, c.expiry, c.device, "
    "NULL::TEXT, NULL::TEXT, NULL::BIGINT; RETURN;\n"
    "  END IF;\n"
    "  IF c.expiry <= p_now THEN\n"
    "    RETURN QUERY SELECT 'expired', c.user_name::TEXT, c.video_id, c.expiry, NULL::TEXT, "
    "NULL::TEXT, NULL::TEXT, NULL::BIGINT; RETURN;\n"
    "  END IF;\n"
    "  IF c.video_id <> p_video THEN\n"
    "    UPDATE codes SET used = 1, device = p_device WHERE hash = p_hash;\n"
    "    RETURN QUERY SELECT 'other_video', c.user_name::TEXT, c.video_id, c.expiry, p_device, "
    "NULL::TEXT, NULL::TEXT, NULL::BIGINT; RETURN;\n"
    "  END IF;\n"
    "  SELECT EXISTS (SELECT 1 FROM grant_devices d WHERE d.user_name = c.user_name "
    "AND d.video_id = c.video_id AND d.device = p_device) INTO known;\n"
    "  IF known THEN\n"
    "    SELECT expiry, device_limit INTO g FROM grants WHERE user_name = c.user_name "
    "AND video_id = c.video_id;\n"
    "  ELSE\n"
    "    SELECT expiry, device_limit INTO g FROM grants WHERE user_name = c.user_name "
    "AND video_id = c.video_id FOR UPDATE;\n"
    "  END IF;\n"
    "  IF NOT FOUND THEN\n"
    "    UPDATE codes SET used = 1, device = p_device WHERE hash = p_hash;\n"
    "    RETURN QUERY SELECT 'no_grant', c.user_name::TEXT, c.video_id, c.expiry, p_device, "
    "NULL::TEXT, NULL::TEXT, NULL::BIGINT; RETURN;\n"
    "  END IF;\n"
    "  IF g.expiry IS NOT NULL AND g.expiry <= p_now THEN\n"
    "    UPDATE codes SET used = 1, device = p_device WHERE hash = p_hash;\n"
    "    RETURN QUERY SELECT 'grant_expired', c.user_name::TEXT, c.video_id, c.expiry, "
    "p_device, NULL::TEXT, NULL::TEXT, NULL::BIGINT; RETURN;\n"
    "  END IF;\n"
    "  IF NOT known THEN\n"
    "    SELECT COUNT(*), COALESCE(bool_or(d.device = p_device), false) INTO n, known "
    "FROM grant_devices d WHERE d.user_name = c.user_name AND d.video_id = c.video_id;\n"
    "  END IF;\n"
    "  IF NOT known AND n >= g.device_limit THEN\n"
    "    UPDATE codes SET used = 1, device = p_device WHERE hash = p_hash;\n"
    "    RETURN QUERY SELECT 'device_limit', c.user_name::TEXT, c.video_id, c.expiry, p_device, "
    "NULL::TEXT, NULL::TEXT, NULL::BIGINT; RETURN;\n"
    "  END IF;\n"
    "  v_until := LEAST(p_exp, COALESCE(g.expiry, p_exp));\n"
    "  IF p_sealed AND (p_token IS NULL OR p_user IS DISTINCT FROM c.user_name "
    "OR v_until <> p_exp) THEN\n"
    "    RETURN QUERY SELECT 'seal', c.user_name::TEXT, c.video_id, c.expiry, p_device, "
    "NULL::TEXT, NULL::TEXT, v_until; RETURN;\n"
    "  END IF;\n"
    "  UPDATE codes SET used = 1, device = p_device, licence_id = p_id WHERE hash = p_hash;\n"
    "  IF NOT known THEN\n"
    "    INSERT INTO devices (user_name, device, first_seen) "
    "VALUES (c.user_name, p_device, p_now) ON CONFLICT DO NOTHING;\n"
    "    INSERT INTO grant_devices (user_name, video_id, device) "
    "VALUES (c.user_name, c.video_id, p_device);\n"
    "  END IF;\n"
    "  INSERT INTO licences (id, user_name, video_id, device, not_before, expiry, issued, token) "
    "VALUES (p_id, c.user_name, c.video_id, p_device, p_nbf, v_until, p_issued, p_token);\n"
    "  RETURN QUERY SELECT 'ok', c.user_name::TEXT, c.video_id, c.expiry, p_device, p_id, "
    "p_token, v_until;\n"
    "END\n"
    "$body$";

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
    "issued BIGINT NOT NULL, token TEXT)",
    "CREATE INDEX IF NOT EXISTS licences_by_grant ON licences (user_name, video_id, device)",
    "CREATE TABLE IF NOT EXISTS codes (hash TEXT PRIMARY KEY, user_name TEXT COLLATE \"C\" "
    "NOT NULL REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, "
    "expiry BIGINT NOT NULL, used INTEGER NOT NULL, device TEXT, licence_id TEXT)",
    "CREATE INDEX IF NOT EXISTS codes_by_expiry ON codes (expiry)",
    // The secrets every server instance on the database shares (the form
    // token's key), made by the first instance that needs one.
    "CREATE TABLE IF NOT EXISTS server_secrets (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS grant_devices (user_name TEXT COLLATE \"C\" NOT NULL "
    "REFERENCES users (name) ON DELETE CASCADE, video_id TEXT COLLATE \"C\" NOT NULL, "
    "device TEXT NOT NULL, PRIMARY KEY (user_name, video_id, device))",
    "CREATE TABLE IF NOT EXISTS videos (video_id TEXT COLLATE \"C\" PRIMARY KEY, "
    "title TEXT NOT NULL, price_fen BIGINT CHECK (price_fen >= 0), days INTEGER "
    "CHECK (days > 0), device_limit INTEGER NOT NULL CHECK (device_limit > 0))",
    "CREATE TABLE IF NOT EXISTS balances (user_name TEXT COLLATE \"C\" PRIMARY KEY "
    "REFERENCES users (name) ON DELETE CASCADE, fen BIGINT NOT NULL CHECK (fen >= 0))",
    "CREATE TABLE IF NOT EXISTS ledger (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "entry_time BIGINT NOT NULL, user_name TEXT COLLATE \"C\" NOT NULL, kind TEXT NOT NULL, "
    "video_id TEXT COLLATE \"C\", amount_fen BIGINT NOT NULL, balance_after BIGINT NOT NULL "
    "CHECK (balance_after >= 0), source TEXT NOT NULL, note TEXT NOT NULL, "
    "idem_key TEXT UNIQUE)",
    "CREATE INDEX IF NOT EXISTS ledger_by_user ON ledger (user_name, video_id, kind)",
    "CREATE INDEX IF NOT EXISTS ledger_by_time ON ledger (entry_time)",
    "CREATE OR REPLACE FUNCTION pravoly_ledger_kept() RETURNS trigger LANGUAGE plpgsql AS "
    "$body$ BEGIN RAISE EXCEPTION 'ledger entries are never changed or deleted'; END $body$",
    "CREATE OR REPLACE TRIGGER ledger_kept BEFORE UPDATE OR DELETE ON ledger "
    "FOR EACH ROW EXECUTE FUNCTION pravoly_ledger_kept()",
    "CREATE TABLE IF NOT EXISTS device_frees (user_name TEXT COLLATE \"C\" NOT NULL "
    "REFERENCES users (name) ON DELETE CASCADE, device TEXT NOT NULL, freed_at BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS device_frees_by_user ON device_frees (user_name, freed_at)",
    kPostgresRedeem,
    "CREATE TABLE IF NOT EXISTS admins (name TEXT COLLATE \"C\" PRIMARY KEY, "
    "password_hash TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS admin_sessions (hash TEXT PRIMARY KEY, admin_name TEXT "
    "COLLATE \"C\" NOT NULL REFERENCES admins (name) ON DELETE CASCADE, last_seen BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS admin_sessions_by_use ON admin_sessions (last_seen)",
    "CREATE TABLE IF NOT EXISTS audit (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY, "
    "entry_time BIGINT NOT NULL, admin_name TEXT COLLATE \"C\" NOT NULL, action TEXT NOT NULL, "
    "target TEXT NOT NULL, detail TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS audit_by_time ON audit (entry_time)",
    "CREATE OR REPLACE FUNCTION pravoly_audit_kept() RETURNS trigger LANGUAGE plpgsql AS "
    "$body$ BEGIN RAISE EXCEPTION 'audit entries are never changed or deleted'; END $body$",
    "CREATE OR REPLACE TRIGGER audit_kept BEFORE UPDATE OR DELETE ON audit "
    "FOR EACH ROW EXECUTE FUNCTION pravoly_audit_kept()",
};

constexpr const char* kPostgresMigration1[] = {
    "ALTER TABLE licences ADD COLUMN IF NOT EXISTS token TEXT",
    "ALTER TABLE codes ADD COLUMN IF NOT EXISTS licence_id TEXT",
    "INSERT INTO grant_devices (user_name, video_id, device) "
    "SELECT DISTINCT user_name, video_id, device FROM licences ON CONFLICT DO NOTHING",
    "UPDATE schema_version SET version = 2",
};

constexpr const char* kSqliteMigration2[] = {
    "INSERT OR IGNORE INTO balances (user_name, fen) SELECT name, 0 FROM users",
    "UPDATE schema_version SET version = 3",
};

constexpr const char* kPostgresMigration2[] = {
    "INSERT INTO balances (user_name, fen) SELECT name, 0 FROM users ON CONFLICT DO NOTHING",
    "UPDATE schema_version SET version = 3",
};

// The console's tables are made by the schema's statements; the step only
// says so.
constexpr const char* kMigration3[] = {
    "UPDATE schema_version SET version = 4",
};

// SQLite's texts, with ?N for $N, made once.
const std::array<std::string, SQL_STATEMENT_COUNT>& SqliteTexts() {
    // The first caller fills the array; C++ makes other threads wait until it is done, and nothing
    // changes it afterwards, so it is read without a lock.
    static const std::array<std::string, SQL_STATEMENT_COUNT> texts = [] {
        std::array<std::string, SQL_STATEMENT_COUNT> made;
        for (const CStatementText& entry : kStatements) {
            std::string text = entry.m_common;
            // SQLite takes $1 for a name and numbers names by first appearance. TakeCode mentions
            // $3 first, so the device would become parameter 1; ?3 keeps its number wherever it
            // stands.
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

// The pointer stays valid until the program ends, so callers need not copy the text. The statement
// must be a real one: Count would index past the end in either dialect.
const char* SqlText(SqlStatement statement, SqlDialect dialect) {
    const std::size_t index = static_cast<std::size_t>(statement);
    if (dialect == SqlDialect::Sqlite) {
        return SqliteTexts()[index].c_str();
    }
    const CStatementText& entry = kStatements[index];
    // LockGrant is the one entry with a text of its own here, for its FOR UPDATE.
    return entry.m_postgres ? entry.m_postgres : entry.m_common;
}

const char* const* MigrationFromVersion1(SqlDialect dialect, std::size_t& count) {
    if (dialect == SqlDialect::Sqlite) {
        count = std::size(kSqliteMigration1);
        return kSqliteMigration1;
    }
    count = std::size(kPostgresMigration1);
    return kPostgresMigration1;
}

const char* const* MigrationFromVersion2(SqlDialect dialect, std::size_t& count) {
    if (dialect == SqlDialect::Sqlite) {
        count = std::size(kSqliteMigration2);
        return kSqliteMigration2;
    }
    count = std::size(kPostgresMigration2);
    return kPostgresMigration2;
}

const char* const* MigrationFromVersion3(SqlDialect, std::size_t& count) {
    count = std::size(kMigration3);
    return kMigration3;
}

// Sets count to the length of the returned array, which is constant and not the caller's to free.
// PostgreSQL's has one entry more than SQLite's, the lock.
const char* const* SchemaStatements(SqlDialect dialect, std::size_t& count) {
    if (dialect == SqlDialect::Sqlite) {
        count = std::size(kSqliteSchema);
        return kSqliteSchema;
    }
    count = std::size(kPostgresSchema);
    return kPostgresSchema;
}
