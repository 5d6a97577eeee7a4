#pragma once
// The web console's part of the licence database: the publisher's
// administrators (a table of their own: a viewer's account never opens the
// console, an administrator's never the licence page), their sessions, and
// the audit of what they changed there.
//
// A session is kept by the hash of its secret only (SHA-256, hexadecimal):
// what the database holds cannot be sent back as a cookie. It lasts while
// it is used: a session idle past the console's limit is refused and
// swept.

#include <cstdint>
#include <string>
#include <vector>

#include "server/LicenceDatabase.h"

// One administrator's account.
struct CAdminRecord {
    std::string m_name;
    std::string m_passwordHash;  // as HashPassword wrote it
};

// One thing an administrator did in the console.
struct CAuditEntry {
    std::int64_t m_id = 0;  // in the order entered
    std::int64_t m_time = 0;
    std::string m_admin;
    std::string m_action;  // "video.put", "viewer.add", "login", ...
    std::string m_target;  // the video ID or the viewer's name it concerns
    std::string m_detail;  // what was set, in a few words
};

// What the ledger says of one video's sales.
struct CVideoTakings {
    std::string m_videoId;
    std::int64_t m_licences = 0;  // purchases entered
    std::int64_t m_refunds = 0;
    std::int64_t m_fen = 0;  // what the purchases took less what the refunds gave back
};

class IAdminStore {
public:
    virtual ~IAdminStore() = default;

    // Adds an administrator; AlreadyExists when the name is taken.
    [[nodiscard]] virtual CStoreStatus AddAdmin(const CAdminRecord& admin) = 0;
    // Deletes an administrator and their sessions; NotFound when there is
    // none. The audit keeps their name.
    [[nodiscard]] virtual CStoreStatus DeleteAdmin(const std::string& name) = 0;
    [[nodiscard]] virtual CStoreStatus FindAdmin(const std::string& name, CAdminRecord& admin) = 0;

    // Saves a new session of admin, by the hash of its secret, used at now;
    // the sessions idle since before sweepBefore go in the same step.
    [[nodiscard]] virtual CStoreStatus OpenSession(const std::string& hash,
                                                   const std::string& admin, std::int64_t now,
                                                   std::int64_t sweepBefore) = 0;
    // The session's administrator when it was last used at idleSince or
    // later, and its last use set to now, in one statement; NotFound for a
    // session unknown or idle too long (or whose administrator is gone).
    [[nodiscard]] virtual CStoreStatus UseSession(const std::string& hash, std::int64_t now,
                                                  std::int64_t idleSince, std::string& admin) = 0;
    // Ends a session; Ok also when there was none.
    [[nodiscard]] virtual CStoreStatus CloseSession(const std::string& hash) = 0;

    // Enters an audit entry (its time, administrator, action, target and
    // detail); its id is filled in.
    [[nodiscard]] virtual CStoreStatus Audit(CAuditEntry& entry) = 0;
    // The audit's entries of from or later and before to, newest first, at
    // most limit of them.
    [[nodiscard]] virtual CStoreStatus ListAudit(std::int64_t from, std::int64_t to, int limit,
                                                 std::vector<CAuditEntry>& entries) = 0;

    // The user's grants, by video ID (NotFound is not given: an unknown
    // user has none).
    [[nodiscard]] virtual CStoreStatus ListViewerGrants(const std::string& user,
                                                        std::vector<CGrantRecord>& grants) = 0;
    // Every video's sales over the whole ledger, by video ID (videos out of
    // the catalogue too), summed by the database.
    [[nodiscard]] virtual CStoreStatus ListVideoTakings(std::vector<CVideoTakings>& takings) = 0;

    // The viewers whose names hold part (byte for byte; every viewer when
    // part is empty), by name, at most limit of them.
    [[nodiscard]] virtual CStoreStatus FindViewers(const std::string& part, int limit,
                                                   std::vector<std::string>& names) = 0;
};
