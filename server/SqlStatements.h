#pragma once
// Every statement the licence store runs, as constant text with numbered
// parameters ($1, $2, ...): the one list of SQL in the server. Inputs are
// only ever bound to the parameters.

#include <cstddef>

// The statements, by purpose.
enum class SqlStatement : std::size_t {
    SchemaVersion,     // -> version
    SetSchemaVersion,  // $1 version
    FindUser,          // $1 name -> name, password_hash
    AddUser,           // $1 name, $2 hash -> name
    DeleteUser,        // $1 name -> name
    PutGrant,          // $1 user, $2 video, $3 expiry|NULL, $4 limit -> user
    RevokeGrant,       // $1 user, $2 video -> user
    ListGrants,        // -> user, video, expiry, limit
    FindGrant,         // $1 user, $2 video -> user, video, expiry, limit
    // $1 user, $2 video, $3 device -> expiry, limit, and on SQLite the
    // grant's devices and whether device is one (PostgreSQL locks the row)
    LockGrant,
    CountDevices,  // $1 user, $2 video, $3 device -> devices of the grant, known
    AddDevice,     // $1 user, $2 device, $3 first seen
    AddLicence,    // $1 id, $2 user, $3 video, $4 device, $5 nbf, $6 exp, $7 issued, $8 token -> id
    ListLicences,  // $1 user -> id, user, video, device, nbf, exp, issued, token
    SaveCode,      // $1 hash, $2 user, $3 video, $4 expiry -> hash
    TakeCode,      // $1 hash, $2 now, $3 device, $4 licence|NULL -> user, video, expiry
    // $1 hash -> used, expiry, device, licence id, token, licence expiry, user, video
    CodeState,
    PurgeCodes,      // $1 expired before
    AddGrantDevice,  // $1 user, $2 video, $3 device
    // $1 hash -> user, video, expiry, used, device, grant's expiry, has a grant
    PeekCode,
    // PostgreSQL only: RedeemCode's work in one statement (pravoly_redeem_code);
    // $1 hash, $2 device, $3 now, $4 id, $5 video, $6 nbf, $7 exp, $8 issued,
    // $9 user, $10 token, $11 sealed -> outcome, user, video, code expiry,
    // device, licence id, token, expiry
    RedeemCode,
    AddSecret,   // $1 name, $2 value (kept when the name has one)
    FindSecret,  // $1 name -> value
    // The shop (server/ShopStore.h).
    FindVideo,    // $1 video -> video, title, price|NULL, days|NULL, devices
    PutVideo,     // $1 video, $2 title, $3 price|NULL, $4 days|NULL, $5 devices
    DeleteVideo,  // $1 video -> video
    ListVideos,   // -> video, title, price|NULL, days|NULL, devices
    // $1 user: the user's balance row, made at 0 when missing (nothing
    // for an unknown user)
    EnsureBalance,
    LockBalance,  // $1 user -> fen (PostgreSQL locks the row)
    SetBalance,   // $1 user, $2 fen
    // $1 time, $2 user, $3 kind, $4 video|NULL, $5 amount, $6 after,
    // $7 source, $8 note, $9 key|NULL -> id
    AddEntry,
    // $1 key -> id, time, user, kind, video, amount, after, source, note, key
    FindEntryByKey,
    // $1 user|NULL, $2 from, $3 to -> the entry's columns as FindEntryByKey's
    ListEntries,
    // -> user, id, amount, after, by user and entry
    AllEntries,
    AllBalances,   // -> user, fen
    LastPurchase,  // $1 user, $2 video -> id, amount (of the last purchase)
    ListDevices,   // $1 user -> device, first seen
    // $1 user -> device, video, last issued (of each device's licences)
    DeviceUses,
    FreeGrantDevices,  // $1 user, $2 device
    DeleteDevice,      // $1 user, $2 device -> device
    CountFrees,        // $1 user, $2 since -> frees
    AddFree,           // $1 user, $2 device, $3 time
    // The web console (server/AdminStore.h).
    FindAdmin,      // $1 name -> name, password_hash
    AddAdmin,       // $1 name, $2 hash -> name
    DeleteAdmin,    // $1 name -> name
    AddSession,     // $1 hash, $2 admin, $3 now
    SweepSessions,  // $1 idle since before
    UseSession,     // $1 hash, $2 now, $3 idle since -> admin
    CloseSession,   // $1 hash
    AddAudit,       // $1 time, $2 admin, $3 action, $4 target, $5 detail -> id
    ListAudit,      // $1 from, $2 to, $3 limit -> id, time, admin, action, target, detail
    FindViewers,    // $1 part, $2 limit -> name
    ViewerGrants,   // $1 user -> user, video, expiry, limit
    VideoTakings,   // -> video, purchases, refunds, takings
    Count
};

inline constexpr std::size_t SQL_STATEMENT_COUNT = static_cast<std::size_t>(SqlStatement::Count);

// The dialect a statement's text is wanted in.
enum class SqlDialect { Sqlite, Postgres };

// The statement's text in the dialect; SQLite's numbers its parameters ?1,
// ?2, ... in place of $1, $2, ...
[[nodiscard]] const char* SqlText(SqlStatement statement, SqlDialect dialect);

// The statements that create the schema, in order, each constant text with
// no parameters, run inside one transaction when a store opens.
[[nodiscard]] const char* const* SchemaStatements(SqlDialect dialect, std::size_t& count);

// The statements that bring a database of schema version 1 to version 2
// (the token of each licence, the licence of each code, and the devices of
// each grant filled from the licences issued so far), run in the
// transaction of SchemaStatements; the last one sets the version.
[[nodiscard]] const char* const* MigrationFromVersion1(SqlDialect dialect, std::size_t& count);

// The statements that bring a database of version 2 to version 3 (the
// shop's tables, which SchemaStatements makes, and a balance of 0 for each
// user), after MigrationFromVersion1 for a version 1; the last sets the
// version.
[[nodiscard]] const char* const* MigrationFromVersion2(SqlDialect dialect, std::size_t& count);

// The statements that bring a database of version 3 to version 4 (the web
// console's administrators, sessions and audit, which SchemaStatements
// makes), after the earlier steps; the last sets the version.
[[nodiscard]] const char* const* MigrationFromVersion3(SqlDialect dialect, std::size_t& count);
