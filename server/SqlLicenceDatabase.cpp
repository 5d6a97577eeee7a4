// The licence store's operations over ISqlConnection (its connections and
// its writer: SqlStoreConnections.cpp).

#include "server/SqlLicenceDatabase.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "platform/text/Translate.h"
#include "server/SqlRows.h"

namespace {

// Reads the four columns by position: user, video, expiry, device limit. ListGrants and FindGrant
// both map their rows here, so both statements must select those columns in that order. A NULL
// expiry stays an empty optional, which LockGrantOn and RecordLicenceOn treat as a grant without
// an end.
CGrantRecord GrantFromRow(const CSqlRow& row) {
    CGrantRecord grant;
    grant.m_user = ToText(row.at(0));
    grant.m_videoId = ToText(row.at(1));
    grant.m_expiry = ToOptional(row.at(2));
    grant.m_deviceLimit = static_cast<int>(ToInteger(row.at(3)));
    return grant;
}

// Takes a code on connection (TakeCode's work, in the caller's transaction
// or on its own), noting licenseId (may be empty) as the licence it is to
// bring. A code that was taken before gives Used with code.m_device, and,
// when a licence with a token was recorded with it, the code's user and
// video, and that licence in *recorded (when not null).
CStoreStatus TakeCodeOn(ISqlConnection& connection, const std::string& codeHash,
                        const std::string& device, std::int64_t now, const std::string& licenceId,
                        CCodeRecord& code, CLicenceRecord* recorded = nullptr) {
    std::vector<CSqlRow> rows;
    // One statement both tests and takes the code, and a row comes back only when it was taken. An
    // empty licenceId is bound as NULL, which is what TakeCode passes.
    CStoreStatus status =
        connection.Run(SqlStatement::TakeCode,
                       {CSqlValue::Text(codeHash), CSqlValue::Integer(now), CSqlValue::Text(device),
                        licenceId.empty() ? CSqlValue::Null() : CSqlValue::Text(licenceId)},
                       &rows);
    if (!status.Ok()) {
        return status;
    }
    if (!rows.empty()) {
        code.m_codeHash = codeHash;
        code.m_user = ToText(rows.front().at(0));
        code.m_videoId = ToText(rows.front().at(1));
        code.m_expiry = ToInteger(rows.front().at(2));
        code.m_device = device;
        return {};
    }
    // Not taken: say why.
    status = connection.Run(SqlStatement::CodeState, {CSqlValue::Text(codeHash)}, &rows);
    if (!status.Ok()) {
        return status;
    }
    if (rows.empty()) {
        return NotFound();
    }
    const CSqlRow& row = rows.front();
    // Used is tested before expiry is considered, so a code that was taken and has since run out
    // still answers Used, and a repeated request from its device can be recognised.
    if (ToInteger(row.at(0)) != 0) {
        code.m_device = ToText(row.at(2));
        // Without a recorded token, or when the caller passed no place for it, only the device is
        // given. RedeemOn relies on this: an empty recorded token tells it that there is no
        // licence to hand out again.
        if (recorded && row.at(4) && !row.at(4)->empty()) {
            code.m_user = ToText(row.at(6));
            code.m_videoId = ToText(row.at(7));
            // Two expiries are in this row: column 1 is the code's own, column 5 that of the
            // licence recorded with it.
            code.m_expiry = ToInteger(row.at(1));
            recorded->m_licenceId = ToText(row.at(3));
            recorded->m_user = code.m_user;
            recorded->m_videoId = code.m_videoId;
            recorded->m_device = code.m_device;
            recorded->m_expiry = ToInteger(row.at(5));
            recorded->m_token = ToText(row.at(4));
        }
        return {StoreCode::Used, {}};
    }
    // Reached by elimination: the code exists and is not used, yet the take gave no row, so its
    // time is what refused it.
    return {StoreCode::Expired, {}};
}

// Whether a licence refusal is the grant's answer (the transaction's other
// work may stand), not the database's failure.
bool IsGrantAnswer(const CStoreStatus& status) {
    return status.m_code == StoreCode::NotFound || status.m_code == StoreCode::Expired ||
           status.m_code == StoreCode::DeviceLimit;
}

// The grant of a licence's user and video, its row locked for the write.
struct CLockedGrant {
    // Empty for a grant without an end; the licence's own expiry then stands uncut.
    std::optional<std::int64_t> m_expiry;
    std::int64_t m_limit = 0;
    std::int64_t m_devices = 0;  // the devices it has
    bool m_known = false;        // the licence's device is one of them
};

// Locks the grant of licence's user and video; NotFound without one,
// Expired when it expired by now.
CStoreStatus LockGrantOn(ISqlConnection& connection, const CLicenceRecord& licence,
                         std::int64_t now, CLockedGrant& grant) {
    // The same three values, in the same order, are bound to LockGrant and to CountDevices, so a
    // change here touches both statements.
    const std::vector<CSqlValue> values = {CSqlValue::Text(licence.m_user),
                                           CSqlValue::Text(licence.m_videoId),
                                           CSqlValue::Text(licence.m_device)};
    std::vector<CSqlRow> rows;
    CStoreStatus status = connection.Run(SqlStatement::LockGrant, values, &rows);
    if (!status.Ok()) {
        return status;
    }
    if (rows.empty()) {
        return NotFound();
    }
    grant.m_expiry = ToOptional(rows.front().at(0));
    grant.m_limit = ToInteger(rows.front().at(1));
    // The expiry second itself counts as expired: with an expiry of 1000, a request at 999 passes
    // and one at 1000 is refused. The device fields are not filled in by then, so a caller may
    // read them only after an Ok status.
    if (grant.m_expiry && *grant.m_expiry <= now) {
        return {StoreCode::Expired, {}};
    }
    // The width of the row tells the two cases apart: four columns bring the device count and the
    // known flag along, fewer mean they have to be asked for separately.
    if (rows.front().size() < 4) {
        // The count once the grant's row is locked (PostgreSQL).
        rows.clear();
        status = connection.Run(SqlStatement::CountDevices, values, &rows);
        if (!status.Ok()) {
            return status;
        }
        // Shifts the two counted columns to positions 2 and 3, where the four-column row has them,
        // so the code below reads both alike. A row of 3 and 1 becomes null, null, 3, 1: three
        // devices, this one among them.
        rows.front().insert(rows.front().begin(), 2, std::nullopt);
    }
    grant.m_devices = ToInteger(rows.front().at(2));
    grant.m_known = ToInteger(rows.front().at(3)) > 0;
    return {};
}

// Adds licence, valid until until, and its device to the grant when the
// grant does not know it yet.
CStoreStatus AddLicenceOn(ISqlConnection& connection, const CLicenceRecord& licence,
                          std::int64_t until, std::int64_t now, bool knownDevice) {
    const CSqlValue user = CSqlValue::Text(licence.m_user);
    const CSqlValue video = CSqlValue::Text(licence.m_videoId);
    const CSqlValue device = CSqlValue::Text(licence.m_device);
    // A device the grant knows is the user's already.
    if (!knownDevice) {
        // The device is added to the user first and to the grant second; the second statement is
        // not run when the first fails. The caller's transaction is what keeps the two and the
        // licence row together.
        CStoreStatus status = connection.Run(SqlStatement::AddDevice,
                                             {user, device, CSqlValue::Integer(now)}, nullptr);
        if (status.Ok()) {
            status = connection.Run(SqlStatement::AddGrantDevice, {user, video, device}, nullptr);
        }
        if (!status.Ok()) {
            return status;
        }
    }
    // The expiry written is until, which may be earlier than licence.m_expiry. A missing token is
    // stored as NULL, and TakeCodeOn later takes that as no licence to give again.
    return connection.Run(
        SqlStatement::AddLicence,
        {CSqlValue::Text(licence.m_licenceId), user, video, device,
         CSqlValue::Integer(licence.m_notBefore), CSqlValue::Integer(until),
         CSqlValue::Integer(licence.m_issued),
         licence.m_token.empty() ? CSqlValue::Null() : CSqlValue::Text(licence.m_token)},
        nullptr);
}

// RecordLicence's work inside the caller's write transaction. With
// checkSeal, a licence whose recorded expiry would differ from the one its
// token was signed for (or that has no token) is not recorded: *needsSeal
// is set and *recordedExpiry gives the expiry to sign.
CStoreStatus RecordLicenceOn(ISqlConnection& connection, const CLicenceRecord& licence,
                             std::int64_t now, std::int64_t* recordedExpiry, bool checkSeal = false,
                             bool* needsSeal = nullptr) {
    CLockedGrant grant;
    // The grant is locked before the device count is compared, so the limit check and the insert
    // that follows rest on the same state of the grant. Splitting them over two transactions would
    // let two new devices both take the last place.
    if (CStoreStatus locked = LockGrantOn(connection, licence, now, grant); !locked.Ok()) {
        return locked;
    }
    // Only a new device is held to the limit. With a limit of 2 and 2 devices, a known device
    // still gets its licence, while a third is refused with DeviceLimit.
    if (!grant.m_known && grant.m_devices >= grant.m_limit) {
        return {StoreCode::DeviceLimit, {}};
    }
    // A licence cannot outlast its grant: a grant to 500 and a licence to 800 give 500, a grant to
    // 900 leaves 800, and a grant without an end leaves 800 too.
    const std::int64_t until =
        grant.m_expiry ? std::min(*grant.m_expiry, licence.m_expiry) : licence.m_expiry;
    // A token signed for 800 does not fit a row that says 500, so nothing is written yet. With
    // checkSeal the caller must pass needsSeal, as it is set without a null test.
    if (checkSeal && (licence.m_token.empty() || until != licence.m_expiry)) {
        *needsSeal = true;
        if (recordedExpiry != nullptr) {
            *recordedExpiry = until;
        }
        // Ok here does not mean recorded: the caller has to look at *needsSeal before it trusts
        // the status.
        return {};
    }
    const CStoreStatus status = AddLicenceOn(connection, licence, until, now, grant.m_known);
    if (status.Ok() && recordedExpiry != nullptr) {
        *recordedExpiry = until;
    }
    return status;
}

// The values of the redemption statement (PostgreSQL) for one attempt.
std::vector<CSqlValue> RedeemValues(const std::string& codeHash, const CLicenceRecord& licence,
                                    bool sealed, std::int64_t now) {
    // The values are bound by position, so this order must match the statement's parameters. The
    // user and expiry are those the licence was signed for, and sealed travels as the text true or
    // false.
    return {CSqlValue::Text(codeHash),
            CSqlValue::Text(licence.m_device),
            CSqlValue::Integer(now),
            CSqlValue::Text(licence.m_licenceId),
            CSqlValue::Text(licence.m_videoId),
            CSqlValue::Integer(licence.m_notBefore),
            CSqlValue::Integer(licence.m_expiry),
            CSqlValue::Integer(licence.m_issued),
            CSqlValue::Text(licence.m_user),
            licence.m_token.empty() ? CSqlValue::Null() : CSqlValue::Text(licence.m_token),
            CSqlValue::Text(sealed ? "true" : "false")};
}

// What the redemption statement's row says: the outcome's status, the code
// and the licence recorded with it, and in seal whether the licence is to
// be signed anew and the request made again.
CStoreStatus RedeemOutcomeOf(const CSqlRow& row, const std::string& codeHash, CCodeRecord& code,
                             CLicenceRecord& recorded, bool& seal) {
    // The row's columns are: 0 outcome, 1 user, 2 video, 3 code expiry, 4 device, 5 licence id, 6
    // token, 7 licence expiry. The three outcomes tested first return before the other fields are
    // read.
    const std::string outcome = ToText(row.at(0));
    if (outcome == "not_found") {
        return NotFound();
    }
    if (outcome == "expired") {
        return {StoreCode::Expired, {}};
    }
    if (outcome == "used") {
        // Only the device that holds the code is told; the user, the video and the licence stay
        // empty.
        code.m_device = ToText(row.at(4));
        return {StoreCode::Used, {}};
    }
    // Filled in for the refusals below as well, since RedeemCode hands the code's user and video
    // to its caller together with a grant's refusal.
    code.m_codeHash = codeHash;
    code.m_user = ToText(row.at(1));
    code.m_videoId = ToText(row.at(2));
    code.m_expiry = ToInteger(row.at(3));
    code.m_device = ToText(row.at(4));
    recorded.m_licenceId = ToText(row.at(5));
    recorded.m_user = code.m_user;
    recorded.m_videoId = code.m_videoId;
    recorded.m_device = code.m_device;
    // For the seal outcome this is the expiry to sign for, not that of a recorded licence;
    // RedeemCode copies it to m_expiry for that purpose.
    recorded.m_expiry = ToInteger(row.at(7));
    recorded.m_token = ToText(row.at(6));
    if (outcome == "ok" || outcome == "again") {
        return {};
    }
    // The status is Ok although no licence is ready, so the caller must test seal before it treats
    // Ok as success. It is set here but not cleared, so it has to come in as false.
    if (outcome == "seal") {
        seal = true;
        return {};
    }
    if (outcome == "other_video" || outcome == "no_grant") {
        return NotFound();
    }
    if (outcome == "grant_expired") {
        return {StoreCode::Expired, {}};
    }
    if (outcome == "device_limit") {
        return {StoreCode::DeviceLimit, {}};
    }
    // An outcome this program does not know becomes Failed, which RedeemCode does not count as an
    // answer, so its caller's records stay as they were.
    return {StoreCode::Failed,
            TrFormat("the licence database gave an unknown outcome '{1}'", {outcome})};
}

// What one attempt of RedeemCode came to.
struct CRedeemOutcome {
    CCodeRecord m_code;
    CLicenceRecord m_recorded;  // the licence recorded with the code
    std::int64_t m_expiry = 0;  // to be signed for (m_seal)
    bool m_seal = false;        // to be signed for m_code.m_user and m_expiry, then tried again
};

// RedeemCode's one attempt inside the caller's write transaction (SQLite,
// and any database through the common statements); keep says whether its
// changes stand.
CStoreStatus RedeemOn(ISqlConnection& connection, const std::string& codeHash,
                      CLicenceRecord licence, bool sealed, std::int64_t now,
                      CRedeemOutcome& outcome, bool& keep) {
    // Set first, so that each early return undoes the work unless it says otherwise.
    keep = false;
    CStoreStatus status = TakeCodeOn(connection, codeHash, licence.m_device, now,
                                     licence.m_licenceId, outcome.m_code, &outcome.m_recorded);
    // All parts must match: the code used by this very device, a licence with a token, and the
    // same video. Then Used turns into Ok, so a client that lost the reply can ask again. Nothing
    // was written, so keep stays false.
    if (status.m_code == StoreCode::Used && outcome.m_code.m_device == licence.m_device &&
        !outcome.m_recorded.m_token.empty() && outcome.m_code.m_videoId == licence.m_videoId) {
        // The same device asking again: the licence it was given.
        outcome.m_code.m_codeHash = codeHash;
        return {};
    }
    if (!status.Ok()) {
        // Nothing was changed: the code was not taken.
        outcome.m_code.m_codeHash.clear();
        // The licence may belong to another device or video, so its token is dropped here. The
        // code's device stays, for the Used answer to name.
        outcome.m_recorded = {};
        return status;
    }
    // A code for another video is spent all the same: keep is true, so the take stands although
    // the answer is NotFound.
    if (outcome.m_code.m_videoId != licence.m_videoId) {
        keep = true;
        return NotFound();
    }
    // Compared before the next line overwrites the user. The code decides whose grant is used, not
    // the user named in the request.
    const bool userChanged = licence.m_user != outcome.m_code.m_user;
    licence.m_user = outcome.m_code.m_user;
    bool needsSeal = false;
    // The expiry is written back into the licence that is passed in. This works because
    // RecordLicenceOn stores it only after its last use of licence.m_expiry; storing it earlier
    // would upset the comparison with the signed expiry.
    status = RecordLicenceOn(connection, licence, now, &licence.m_expiry, sealed, &needsSeal);
    outcome.m_expiry = licence.m_expiry;
    // When only the user differs, RecordLicenceOn has already added the licence with a token
    // signed for the wrong user. Leaving keep false takes that back together with the code, so the
    // next attempt can take the code afresh.
    if (status.Ok() && (needsSeal || (sealed && userChanged))) {
        // Undone, code and all, to be signed outside the transaction.
        outcome.m_seal = true;
        return {};
    }
    // The grant's refusal leaves the code used, as a take of its own
    // would; a failure of the database leaves neither.
    keep = status.Ok() || IsGrantAnswer(status);
    if (status.Ok()) {
        // By now this copy carries the code's user and the expiry that was recorded, so it agrees
        // with the row in the database.
        outcome.m_recorded = licence;
    }
    return status;
}

}  // namespace

CStoreStatus CSqlLicenceDatabase::PrepareSchema() {
    const SqlDialect dialect = m_dialect;
    return Write(
        [dialect](ISqlConnection& connection, bool& keep) -> CStoreStatus {
            std::size_t count = 0;
            const char* const* statements = SchemaStatements(dialect, count);
            for (std::size_t i = 0; i < count; ++i) {
                // The first failing statement ends the work before keep is set to true, so tables
                // made by the statements before it are not kept by this work.
                if (CStoreStatus made = connection.RunSchema(statements[i]); !made.Ok()) {
                    return made;
                }
            }
            std::vector<CSqlRow> rows;
            if (CStoreStatus status = connection.Run(SqlStatement::SchemaVersion, {}, &rows);
                !status.Ok()) {
                return status;
            }
            // Set ahead of the branches below; the refusal of a newer schema and a failed
            // migration each set it back to false.
            keep = true;
            // No version row means a new database: the statements above have just built the
            // current schema, so its number is stored and no migration runs.
            if (rows.empty()) {
                return connection.Run(SqlStatement::SetSchemaVersion,
                                      {CSqlValue::Integer(LICENCE_DATABASE_SCHEMA_VERSION)},
                                      nullptr);
            }
            const std::int64_t version = ToInteger(rows.front().at(0));
            if (version > LICENCE_DATABASE_SCHEMA_VERSION) {
                keep = false;
                return {StoreCode::Failed,
                        TrFormat("the database's schema is version {1}, newer than this "
                                 "program's {2}; run a newer pravoly-license-server",
                                 {std::to_string(version),
                                  std::to_string(LICENCE_DATABASE_SCHEMA_VERSION)})};
            }
            // Each version's steps in turn, up to this program's.
            for (std::int64_t from = version; from < LICENCE_DATABASE_SCHEMA_VERSION; ++from) {
                // Any version other than 1 or 2 takes the steps from version 3, so a further
                // schema version needs a branch of its own here. A database at version 2 first
                // runs the steps from 2, then those from 3 if the program's version is above 3.
                statements = from == 1   ? MigrationFromVersion1(dialect, count)
                             : from == 2 ? MigrationFromVersion2(dialect, count)
                                         : MigrationFromVersion3(dialect, count);
                for (std::size_t i = 0; i < count; ++i) {
                    if (CStoreStatus migrated = connection.RunSchema(statements[i]);
                        !migrated.Ok()) {
                        keep = false;
                        // Only the detail is reworded, to name the step that failed; the status
                        // code of the database's answer is passed on as it was.
                        migrated.m_detail = TrFormat(
                            "migrating the schema from version {1} to {2}: {3}",
                            {std::to_string(from), std::to_string(from + 1), migrated.m_detail});
                        return migrated;
                    }
                }
            }
            return {};
        },
        true);
}

CStoreStatus CSqlLicenceDatabase::FindUser(const std::string& name, CUserRecord& user) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::FindUser, {CSqlValue::Text(name)}, &rows);
        if (!status.Ok()) {
            return status;
        }
        if (rows.empty()) {
            return NotFound();
        }
        // The caller's record is written only once a row was found, so NotFound or a failure
        // leaves it unchanged.
        user.m_name = ToText(rows.front().at(0));
        user.m_passwordHash = ToText(rows.front().at(1));
        return {};
    });
}

namespace {

// A write of one statement whose rows say whether it found its row.
CStoreStatus RunFinding(ISqlConnection& connection, SqlStatement statement,
                        const std::vector<CSqlValue>& values, bool& keep) {
    std::vector<CSqlRow> rows;
    CStoreStatus status = connection.Run(statement, values, &rows);
    keep = status.Ok();
    if (status.Ok() && rows.empty()) {
        return NotFound();
    }
    return status;
}

}  // namespace

CStoreStatus CSqlLicenceDatabase::AddUser(const CUserRecord& user) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            return RunFinding(connection, SqlStatement::AddUser,
                              {CSqlValue::Text(user.m_name), CSqlValue::Text(user.m_passwordHash)},
                              keep);
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::DeleteUser(const std::string& name) {
    // Taken once, outside the work, so the correcting ledger entry has the time of the request
    // rather than that of its turn on the writer.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            // The balance is closed while the account still exists, and the deletion is not tried
            // when that fails. RunFinding's keep then decides for both, so the entry and the
            // deletion stand or fall together.
            if (CStoreStatus closed = CloseBalanceOn(connection, name, now); !closed.Ok()) {
                return closed;
            }
            return RunFinding(connection, SqlStatement::DeleteUser, {CSqlValue::Text(name)}, keep);
        },
        true);
}

CStoreStatus CSqlLicenceDatabase::PutGrant(const CGrantRecord& grant) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            // An empty expiry is bound through Optional, so a grant without an end stays distinct
            // from one with a date.
            return RunFinding(
                connection, SqlStatement::PutGrant,
                {CSqlValue::Text(grant.m_user), CSqlValue::Text(grant.m_videoId),
                 CSqlValue::Optional(grant.m_expiry), CSqlValue::Integer(grant.m_deviceLimit)},
                keep);
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::RevokeGrant(const std::string& user, const std::string& videoId) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            return RunFinding(connection, SqlStatement::RevokeGrant,
                              {CSqlValue::Text(user), CSqlValue::Text(videoId)}, keep);
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::ListGrants(std::vector<CGrantRecord>& grants) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status = connection.Run(SqlStatement::ListGrants, {}, &rows);
        if (!status.Ok()) {
            return status;
        }
        // Cleared only after the query succeeded, so a failure leaves the caller's list alone. No
        // grants at all is Ok with an empty list, not NotFound.
        grants.clear();
        for (const CSqlRow& row : rows) {
            grants.push_back(GrantFromRow(row));
        }
        return {};
    });
}

CStoreStatus CSqlLicenceDatabase::FindGrant(const std::string& user, const std::string& videoId,
                                            CGrantRecord& grant) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status = connection.Run(
            SqlStatement::FindGrant, {CSqlValue::Text(user), CSqlValue::Text(videoId)}, &rows);
        if (!status.Ok()) {
            return status;
        }
        if (rows.empty()) {
            return NotFound();
        }
        // No time is passed in and none is compared here, so a caller that needs a running grant
        // must check m_expiry itself.
        grant = GrantFromRow(rows.front());
        return {};
    });
}

CStoreStatus CSqlLicenceDatabase::SaveCode(const CCodeRecord& code) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            // The device is not bound, even if the record has one: it is TakeCode that writes it.
            return RunFinding(connection, SqlStatement::SaveCode,
                              {CSqlValue::Text(code.m_codeHash), CSqlValue::Text(code.m_user),
                               CSqlValue::Text(code.m_videoId), CSqlValue::Integer(code.m_expiry)},
                              keep);
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::TakeCode(const std::string& codeHash, const std::string& device,
                                           std::int64_t now, CCodeRecord& code) {
    CCodeRecord taken;
    CStoreStatus status = Write(
        [&](ISqlConnection& connection, bool& keep) {
            // Starts from an empty record, so nothing from an earlier run of this work could be
            // left in the answer.
            taken = {};
            // No licence id and no place for a recorded licence are given, so a used code brings
            // back just its device.
            CStoreStatus took = TakeCodeOn(connection, codeHash, device, now, {}, taken);
            keep = took.Ok();
            return took;
        },
        false);
    // The caller's record changes on two answers only. On Used its device is set and the other
    // fields become empty; on NotFound, Expired or a failure it keeps what it had.
    if (status.Ok() || status.m_code == StoreCode::Used) {
        code.m_codeHash = taken.m_codeHash;
        code.m_user = taken.m_user;
        code.m_videoId = taken.m_videoId;
        code.m_expiry = taken.m_expiry;
        code.m_device = taken.m_device;
    }
    return status;
}

CStoreStatus CSqlLicenceDatabase::PurgeCodes(std::int64_t expiredBefore) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            // Asks for no rows, so a purge that finds nothing to remove is Ok rather than
            // NotFound.
            CStoreStatus status = connection.Run(SqlStatement::PurgeCodes,
                                                 {CSqlValue::Integer(expiredBefore)}, nullptr);
            keep = status.Ok();
            return status;
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::RecordLicence(const CLicenceRecord& licence, std::int64_t now,
                                                std::int64_t* recordedExpiry) {
    std::int64_t until = 0;
    CStoreStatus status = Write(
        [&](ISqlConnection& connection, bool& keep) {
            // Called without checkSeal, so a licence with no token is recorded too, and
            // *recordedExpiry is how the caller learns that the grant cut it short.
            CStoreStatus recorded = RecordLicenceOn(connection, licence, now, &until);
            // A refusal by the grant keeps nothing here; there is no used code to preserve, unlike
            // in RedeemOn.
            keep = recorded.Ok();
            return recorded;
        },
        true);
    // Passed on only after Write itself succeeded, so the caller does not see an expiry for a
    // licence whose write failed at the end.
    if (status.Ok() && recordedExpiry != nullptr) {
        *recordedExpiry = until;
    }
    return status;
}

CStoreStatus CSqlLicenceDatabase::RedeemOnPostgres(const std::string& codeHash,
                                                   const CLicenceRecord& licence, bool sealed,
                                                   std::int64_t now, CCodeRecord& code,
                                                   CLicenceRecord& recorded, bool& seal) {
    // Goes through Read although the statement writes: it is a single statement that takes the
    // code and records the licence by itself, so there is no keep to decide.
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        const CStoreStatus status = connection.Run(
            SqlStatement::RedeemCode, RedeemValues(codeHash, licence, sealed, now), &rows);
        if (!status.Ok()) {
            return status;
        }
        if (rows.empty()) {
            return {StoreCode::Failed, Tr("the licence database gave no outcome")};
        }
        return RedeemOutcomeOf(rows.front(), codeHash, code, recorded, seal);
    });
}

CStoreStatus CSqlLicenceDatabase::RedeemCode(const std::string& codeHash, CLicenceRecord licence,
                                             std::int64_t now, CCodeRecord& code,
                                             std::int64_t* recordedExpiry,
                                             const LicenceSealer& seal, CLicenceRecord* recorded) {
    // A licence signed for another user or expiry than the grant gives is
    // signed again and the request made again; the grant may change in
    // between once more, but not without end.
    constexpr int kAttempts = 4;
    // Without a sealer no attempt asks for signing, and the licence is recorded as it came, with
    // its expiry cut to the grant's.
    const bool sealed = static_cast<bool>(seal);
    // Suppose the licence is signed for 800 and the grant ends at 500. The first attempt writes
    // nothing and asks for 500, the sealer signs for that, and the second attempt finds both equal
    // and records it. A grant changed in between costs another round.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // New for each attempt, so m_seal begins as false and no code or licence of an earlier
        // attempt is left over.
        CRedeemOutcome outcome;
        CStoreStatus status;
        if (m_dialect == SqlDialect::Postgres) {
            status = RedeemOnPostgres(codeHash, licence, sealed, now, outcome.m_code,
                                      outcome.m_recorded, outcome.m_seal);
            // The statement's row has one licence expiry, which serves both as the recorded one
            // and as the one to sign for.
            outcome.m_expiry = outcome.m_recorded.m_expiry;
        } else {
            status = Write(
                [&](ISqlConnection& connection, bool& keep) {
                    outcome = {};
                    return RedeemOn(connection, codeHash, licence, sealed, now, outcome, keep);
                },
                true);
        }
        // Tested before the status is taken as an answer, because a request for signing also comes
        // with Ok.
        if (status.Ok() && outcome.m_seal) {
            licence.m_user = outcome.m_code.m_user;
            licence.m_expiry = outcome.m_expiry;
            // Cleared so that the old token, signed for another user or expiry, cannot pass for
            // the new one: a sealer that returns true without setting a token is caught by the
            // test below. The signing runs after the write has ended and so does not hold up the
            // writer.
            licence.m_token.clear();
            if (!seal(licence) || licence.m_token.empty()) {
                return {StoreCode::Failed, Tr("the licence could not be signed")};
            }
            continue;
        }
        const bool answered = status.Ok() || IsGrantAnswer(status) ||
                              status.m_code == StoreCode::Used ||
                              status.m_code == StoreCode::Expired;
        // A grant's refusal or a used code still tells the caller about the code, while a failure
        // of the database leaves all the outputs as they were. The expiry and the licence are
        // given on Ok only.
        if (answered) {
            code = outcome.m_code;
            if (status.Ok() && recordedExpiry != nullptr) {
                *recordedExpiry = outcome.m_recorded.m_expiry;
            }
            if (status.Ok() && recorded != nullptr) {
                *recorded = outcome.m_recorded;
            }
        }
        return status;
    }
    // Reached only when each attempt ended with a request to sign. No attempt's changes were kept,
    // so the code is still free and the client may try again.
    return {StoreCode::Unavailable, Tr("the grant changed while the licence was recorded")};
}

CStoreStatus CSqlLicenceDatabase::PeekCode(const std::string& codeHash, CCodeState& state) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::PeekCode, {CSqlValue::Text(codeHash)}, &rows);
        if (!status.Ok()) {
            return status;
        }
        if (rows.empty()) {
            return NotFound();
        }
        const CSqlRow& row = rows.front();
        // Emptied before the fields are set, so a state the caller uses again holds nothing of the
        // code it described before.
        state = {};
        state.m_code.m_codeHash = codeHash;
        state.m_code.m_user = ToText(row.at(0));
        state.m_code.m_videoId = ToText(row.at(1));
        state.m_code.m_expiry = ToInteger(row.at(2));
        state.m_used = ToInteger(row.at(3)) != 0;
        state.m_code.m_device = ToText(row.at(4));
        state.m_grantExpiry = ToOptional(row.at(5));
        // Kept apart from the expiry, because an empty m_grantExpiry alone would not tell a grant
        // without an end from no grant.
        state.m_granted = ToInteger(row.at(6)) != 0;
        return {};
    });
}

CStoreStatus CSqlLicenceDatabase::ListLicences(const std::string& user,
                                               std::vector<CLicenceRecord>& licences) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::ListLicences, {CSqlValue::Text(user)}, &rows);
        if (!status.Ok()) {
            return status;
        }
        licences.clear();
        for (const CSqlRow& row : rows) {
            CLicenceRecord licence;
            // The columns come in the order in which AddLicenceOn binds its values, from the
            // licence id to the token.
            licence.m_licenceId = ToText(row.at(0));
            licence.m_user = ToText(row.at(1));
            licence.m_videoId = ToText(row.at(2));
            licence.m_device = ToText(row.at(3));
            licence.m_notBefore = ToInteger(row.at(4));
            licence.m_expiry = ToInteger(row.at(5));
            licence.m_issued = ToInteger(row.at(6));
            licence.m_token = ToText(row.at(7));
            licences.push_back(std::move(licence));
        }
        return {};
    });
}

CStoreStatus CSqlLicenceDatabase::KeepSecret(const std::string& name, const std::string& candidate,
                                             std::string& value) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) -> CStoreStatus {
            // Adds the candidate, then reads back what the database holds under that name. The
            // caller must use value and not its candidate, as the two can differ when a value was
            // there before.
            CStoreStatus status =
                connection.Run(SqlStatement::AddSecret,
                               {CSqlValue::Text(name), CSqlValue::Text(candidate)}, nullptr);
            if (!status.Ok()) {
                return status;
            }
            std::vector<CSqlRow> rows;
            status = connection.Run(SqlStatement::FindSecret, {CSqlValue::Text(name)}, &rows);
            if (!status.Ok()) {
                return status;
            }
            // A missing row and a NULL value are both refused, as the line that reads the value
            // needs it to be present.
            if (rows.empty() || !rows.front().at(0)) {
                return {StoreCode::Failed, Tr("the database kept no value of a server secret")};
            }
            // Set before the write has ended, so the caller may use it only when the returned
            // status is Ok.
            value = *rows.front().at(0);
            keep = true;
            return {};
        },
        true);
}
