// The web console's operations over ISqlConnection: administrators, their
// sessions, the audit, and the search of viewers by name.

#include <string>
#include <vector>

#include "platform/text/Translate.h"
#include "server/SqlLicenceDatabase.h"
#include "server/SqlRows.h"

// Each operation hands Write or Read a lambda, which gets a connection, runs prepared statements
// with bound values and turns the returned columns into records by position. The order of values
// and of row.at indexes must therefore match the statement's text. Writing lambdas also set keep,
// which tells Write whether the statements succeeded. A lookup, deletion or session use that
// yields no row becomes NotFound, while the listings treat no rows as success with an empty list.
// Results go out through reference parameters, so callers must look at the status before using
// them.
CStoreStatus CSqlLicenceDatabase::AddAdmin(const CAdminRecord& admin) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            // No lookup comes first: a name already taken shows up as the statement's own
            // unique-key violation, which Run gives as AlreadyExists and which is returned
            // unchanged.
            CStoreStatus status = connection.Run(
                SqlStatement::AddAdmin,
                {CSqlValue::Text(admin.m_name), CSqlValue::Text(admin.m_passwordHash)}, nullptr);
            keep = status.Ok();
            return status;
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::DeleteAdmin(const std::string& name) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            // The deletion is asked for rows so that its result shows whether anything matched; no
            // separate query is needed beforehand.
            std::vector<CSqlRow> rows;
            CStoreStatus status =
                connection.Run(SqlStatement::DeleteAdmin, {CSqlValue::Text(name)}, &rows);
            keep = status.Ok();
            // A database failure goes back as it is. Only a successful run with no row means that
            // there was no such administrator.
            return status.Ok() && rows.empty() ? NotFound() : status;
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::FindAdmin(const std::string& name, CAdminRecord& admin) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::FindAdmin, {CSqlValue::Text(name)}, &rows);
        if (!status.Ok()) {
            return status;
        }
        // Both returns before this point leave admin untouched, so a caller's record changes only
        // when the name was found.
        if (rows.empty()) {
            return NotFound();
        }
        admin.m_name = ToText(rows.front().at(0));
        admin.m_passwordHash = ToText(rows.front().at(1));
        return {};
    });
}

CStoreStatus CSqlLicenceDatabase::OpenSession(const std::string& hash, const std::string& admin,
                                              std::int64_t now, std::int64_t sweepBefore) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            // The sweep runs first and in the same Write as the insertion, so old sessions are
            // cleared whenever a new one is opened. If it fails, no session is added.
            CStoreStatus status = connection.Run(SqlStatement::SweepSessions,
                                                 {CSqlValue::Integer(sweepBefore)}, nullptr);
            if (status.Ok()) {
                // The administrator's row must still be there: the
                // reference refuses a session of one deleted meanwhile.
                status = connection.Run(
                    SqlStatement::AddSession,
                    {CSqlValue::Text(hash), CSqlValue::Text(admin), CSqlValue::Integer(now)},
                    nullptr);
            }
            // status is that of the last statement run, so keep is true only when both the sweep
            // and the insertion succeeded.
            keep = status.Ok();
            return status;
        },
        true);
}

// Looks up and uses the session in a single statement, given both now and idleSince. The cutoff is
// a point in time worked out by the caller, not a duration.
CStoreStatus CSqlLicenceDatabase::UseSession(const std::string& hash, std::int64_t now,
                                             std::int64_t idleSince, std::string& admin) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) -> CStoreStatus {
            std::vector<CSqlRow> rows;
            CStoreStatus status = connection.Run(
                SqlStatement::UseSession,
                {CSqlValue::Text(hash), CSqlValue::Integer(now), CSqlValue::Integer(idleSince)},
                &rows);
            keep = status.Ok();
            if (!status.Ok()) {
                return status;
            }
            // The statement succeeded but gave no session, so admin keeps its old value and the
            // caller gets NotFound.
            if (rows.empty()) {
                return NotFound();
            }
            admin = ToText(rows.front().at(0));
            return {};
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::CloseSession(const std::string& hash) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            // No rows are requested, so unlike DeleteAdmin this does not report a hash that
            // matched nothing.
            CStoreStatus status =
                connection.Run(SqlStatement::CloseSession, {CSqlValue::Text(hash)}, nullptr);
            keep = status.Ok();
            return status;
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::Audit(CAuditEntry& entry) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) -> CStoreStatus {
            // The insertion returns the new entry's number as a row, which is how entry.m_id gets
            // filled in without a second query.
            std::vector<CSqlRow> rows;
            CStoreStatus status =
                connection.Run(SqlStatement::AddAudit,
                               {CSqlValue::Integer(entry.m_time), CSqlValue::Text(entry.m_admin),
                                CSqlValue::Text(entry.m_action), CSqlValue::Text(entry.m_target),
                                CSqlValue::Text(entry.m_detail)},
                               &rows);
            keep = status.Ok();
            if (!status.Ok()) {
                return status;
            }
            if (rows.empty()) {
                return {StoreCode::Failed, Tr("the audit did not give the new entry's number")};
            }
            entry.m_id = ToInteger(rows.front().at(0));
            return {};
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::ListAudit(std::int64_t from, std::int64_t to, int limit,
                                            std::vector<CAuditEntry>& entries) {
    // Cleared before the read, so a reused vector never mixes old entries with new ones, even when
    // the read fails.
    entries.clear();
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status = connection.Run(
            SqlStatement::ListAudit,
            {CSqlValue::Integer(from), CSqlValue::Integer(to), CSqlValue::Integer(limit)}, &rows);
        // The status is not checked before the loop: rows that did arrive are converted, and the
        // returned status alone says whether the list can be relied on.
        for (const CSqlRow& row : rows) {
            CAuditEntry entry;
            entry.m_id = ToInteger(row.at(0));
            entry.m_time = ToInteger(row.at(1));
            entry.m_admin = ToText(row.at(2));
            entry.m_action = ToText(row.at(3));
            entry.m_target = ToText(row.at(4));
            entry.m_detail = ToText(row.at(5));
            entries.push_back(std::move(entry));
        }
        return status;
    });
}

CStoreStatus CSqlLicenceDatabase::FindViewers(const std::string& part, int limit,
                                              std::vector<std::string>& names) {
    names.clear();
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        // part is bound as a value and never joined into the SQL text, so quotes in it cannot
        // alter the statement. The matching itself is the statement's work.
        CStoreStatus status = connection.Run(
            SqlStatement::FindViewers, {CSqlValue::Text(part), CSqlValue::Integer(limit)}, &rows);
        for (const CSqlRow& row : rows) {
            names.push_back(ToText(row.at(0)));
        }
        return status;
    });
}

// A user without rows gives success and an empty list, so this cannot tell an unknown user from
// one without grants.
CStoreStatus CSqlLicenceDatabase::ListViewerGrants(const std::string& user,
                                                   std::vector<CGrantRecord>& grants) {
    grants.clear();
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::ViewerGrants, {CSqlValue::Text(user)}, &rows);
        for (const CSqlRow& row : rows) {
            CGrantRecord grant;
            grant.m_user = ToText(row.at(0));
            grant.m_videoId = ToText(row.at(1));
            // ToOptional keeps a NULL expiry distinct from a number, so a grant without an expiry
            // is not mistaken for one that ends at time 0.
            grant.m_expiry = ToOptional(row.at(2));
            // Integers are read as 64 bits and narrowed here, so the stored limit has to fit an
            // int.
            grant.m_deviceLimit = static_cast<int>(ToInteger(row.at(3)));
            grants.push_back(std::move(grant));
        }
        return status;
    });
}

CStoreStatus CSqlLicenceDatabase::ListVideoTakings(std::vector<CVideoTakings>& takings) {
    takings.clear();
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        // The counts and the sum are taken by the database, one row for each video, so nothing is
        // added up here.
        CStoreStatus status = connection.Run(SqlStatement::VideoTakings, {}, &rows);
        for (const CSqlRow& row : rows) {
            CVideoTakings video;
            video.m_videoId = ToText(row.at(0));
            video.m_licences = ToInteger(row.at(1));
            video.m_refunds = ToInteger(row.at(2));
            // Whole fen, read as an integer without rounding: 1250 stands for 12.50 yuan.
            video.m_fen = ToInteger(row.at(3));
            takings.push_back(std::move(video));
        }
        return status;
    });
}
