// The licence store's operations over ISqlConnection.

#include "server/SqlLicenseStore.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/text/Translate.h"

namespace {

// A null column reads as 0, and so does text that does not start with a number, since strtoll
// reports nothing back here. Use it only where 0 is an acceptable answer for a null, such as a
// count; ToOptional keeps the two apart.
std::int64_t ToInteger(const std::optional<std::string>& text) {
    return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

// Keeps null distinct from 0, which matters for a grant's expiry: null means that the grant has no
// end, while 0 would be a moment long past and make it expired.
std::optional<std::int64_t> ToOptional(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return std::strtoll(text->c_str(), nullptr, 10);
}

// Null and empty text become the same empty string, so a caller that must tell them apart has to
// look at the column itself, as KeepSecret does.
std::string ToText(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

// Columns are read by position: user, video, expiry, device limit. ListGrants and FindGrant share
// this, so both statements must select their columns in that order. A null expiry is carried over
// as no expiry.
CGrantRecord GrantFromRow(const CSqlRow& row) {
    CGrantRecord grant;
    grant.m_user = ToText(row.at(0));
    grant.m_videoId = ToText(row.at(1));
    grant.m_expiry = ToOptional(row.at(2));
    grant.m_deviceLimit = static_cast<int>(ToInteger(row.at(3)));
    return grant;
}

CStoreStatus NotFound() {
    return {StoreCode::NotFound, {}};
}

// Runs work inside a write transaction: committed when it says Ok, rolled
// back otherwise.
CStoreStatus InTransaction(ISqlConnection& connection, const std::function<CStoreStatus()>& work) {
    // A failed begin is rolled back as well, so that a transaction half opened does not stay on
    // the connection when it returns to the pool and meets the next operation there.
    if (CStoreStatus begun = connection.BeginWrite(); !begun.Ok()) {
        connection.Rollback();
        return begun;
    }
    CStoreStatus status = work();
    // A failed commit replaces the Ok of the work, and the rollback below then runs for it too.
    // The caller therefore sees Ok only when the work is committed. What Rollback itself returns
    // is not looked at, so the first failure is the one reported.
    if (status.Ok()) {
        status = connection.Commit();
    }
    if (!status.Ok()) {
        connection.Rollback();
    }
    return status;
}

// Takes a code on connection (TakeCode's work, in the caller's transaction
// or on its own).
CStoreStatus TakeCodeOn(ISqlConnection& connection, const std::string& codeHash,
                        const std::string& device, std::int64_t now, CCodeRecord& code) {
    // One statement both tests and takes the code, and a returned row is the proof that this call
    // took it. Testing first and taking afterwards would leave a gap in which two devices could
    // both find the code free.
    std::vector<CSqlRow> rows;
    CStoreStatus status = connection.Run(
        SqlStatement::TakeCode,
        {CSqlValue::Text(codeHash), CSqlValue::Integer(now), CSqlValue::Text(device)}, &rows);
    if (!status.Ok()) {
        return status;
    }
    // The row gives the user, video and expiry stored with the code; the hash and device are
    // filled in from the arguments. On every other way out these fields are left alone, apart from
    // the device of a used code.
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
    // Use is tested before expiry, so a code that was used and has since run out still answers
    // Used. The device stored with it goes to the caller, who can then tell a repeat from the same
    // device from an attempt by another one.
    if (ToInteger(rows.front().at(0)) != 0) {
        code.m_device = ToText(rows.front().at(2));
        return {StoreCode::Used, {}};
    }
    return {StoreCode::Expired, {}};
}

// Whether a licence refusal is the grant's answer (the transaction's other
// work may stand), not the database's failure.
bool IsGrantAnswer(const CStoreStatus& status) {
    // RedeemCode depends on this list: for these codes it commits the taken code although no
    // licence was recorded, and for other failures it rolls back. A new refusal code added to
    // RecordLicenseOn has to be considered here too.
    return status.m_code == StoreCode::NotFound || status.m_code == StoreCode::Expired ||
           status.m_code == StoreCode::DeviceLimit;
}

// RecordLicense's work inside the caller's write transaction.
CStoreStatus RecordLicenseOn(ISqlConnection& connection, const CLicenseRecord& license,
                             std::int64_t now, std::int64_t* recordedExpiry) {
    const CSqlValue user = CSqlValue::Text(license.m_user);
    const CSqlValue video = CSqlValue::Text(license.m_videoId);
    const CSqlValue device = CSqlValue::Text(license.m_device);
    std::vector<CSqlRow> rows;
    // The grant is read before anything is written, because its expiry and device limit decide the
    // rest. The reads and writes that follow belong to one decision, which is why this function
    // expects a write transaction to be open already.
    CStoreStatus status = connection.Run(SqlStatement::LockGrant, {user, video}, &rows);
    if (!status.Ok()) {
        return status;
    }
    if (rows.empty()) {
        return NotFound();
    }
    const std::optional<std::int64_t> expiry = ToOptional(rows.front().at(0));
    const std::int64_t limit = ToInteger(rows.front().at(1));
    // The expiry second itself no longer counts as valid: with an expiry of 1000, a request at 999
    // passes and one at 1000 is refused. A grant without an expiry skips the test.
    if (expiry && *expiry <= now) {
        return {StoreCode::Expired, {}};
    }
    rows.clear();
    status = connection.Run(SqlStatement::CountDevices, {user, video, device}, &rows);
    if (!status.Ok()) {
        return status;
    }
    // The first column is the number of devices on the grant, the second tells whether this device
    // is among them.
    const std::int64_t devices = ToInteger(rows.at(0).at(0));
    const bool known = ToInteger(rows.at(0).at(1)) > 0;
    // The limit holds back new devices only. With a limit of 2 and 2 devices counted, a third
    // device is refused, while either of the two known ones can go on getting licences. Lowering a
    // limit therefore does not shut out devices already counted.
    if (!known && devices >= limit) {
        return {StoreCode::DeviceLimit, {}};
    }
    // This runs for known devices too, not just for new ones. A failure here ends the work before
    // the licence row is written, and the caller's transaction undoes both together.
    status = connection.Run(SqlStatement::AddDevice, {user, device, CSqlValue::Integer(now)},
                            nullptr);
    if (!status.Ok()) {
        return status;
    }
    // A licence may not outlive its grant. With a grant that ends at 1000 and a licence asking for
    // 1500, 1000 is stored; asking for 800 stores 800. Without a grant expiry the requested time
    // stands.
    const std::int64_t until = expiry ? std::min(*expiry, license.m_expiry) : license.m_expiry;
    status = connection.Run(SqlStatement::AddLicense,
                            {CSqlValue::Text(license.m_licenseId), user, video, device,
                             CSqlValue::Integer(license.m_notBefore), CSqlValue::Integer(until),
                             CSqlValue::Integer(license.m_issued)},
                            nullptr);
    // The shortened expiry goes back to the caller, who needs it to match what was stored. It is
    // written before the surrounding transaction commits, so it counts only when the whole
    // operation returns Ok.
    if (status.Ok() && recordedExpiry != nullptr) {
        *recordedExpiry = until;
    }
    return status;
}

}  // namespace

// All connections start out idle. At least one is needed: with none, the first operation would
// wait for a connection that nobody can give back.
CSqlLicenseStore::CSqlLicenseStore(std::vector<std::unique_ptr<ISqlConnection>> connections)
    : m_idle(std::move(connections)) {}

// The waiter lives on the stack of the waiting thread, which must take m_mutex again before it
// leaves WithConnection. Because the caller holds m_mutex here, the pointer stays valid through
// the notification. The queue must not be empty.
void CSqlLicenseStore::HandOver(std::unique_ptr<ISqlConnection> connection) {
    CWaiter* first = m_waiters.front();
    m_waiters.pop_front();
    first->m_connection = std::move(connection);
    // Set after the connection is in place, with release order, to pair with the acquire load of a
    // thread that spins without the mutex.
    first->m_given.store(true, std::memory_order_release);
    first->m_ready.notify_one();
    // The next in line waits awake from now on.
    if (!m_waiters.empty() && !m_waiters.front()->m_first) {
        // Only a newly promoted waiter is woken, so at most one thread in the queue spins at a
        // time while the others sleep.
        m_waiters.front()->m_first = true;
        m_waiters.front()->m_ready.notify_one();
    }
}

CStoreStatus CSqlLicenseStore::WithConnection(
    const std::function<CStoreStatus(ISqlConnection&)>& work) {
    // How long the first in line spins before it sleeps after all (an
    // operation that takes longer, or a database that is away).
    constexpr auto kSpin = std::chrono::microseconds(500);
    std::unique_ptr<ISqlConnection> connection;
    {
        std::unique_lock lock(m_mutex);
        // An idle connection is taken only when nobody is queued, so a newcomer cannot pass those
        // already waiting. The one returned last is used first.
        if (!m_idle.empty() && m_waiters.empty()) {
            connection = std::move(m_idle.back());
            m_idle.pop_back();
        } else {
            CWaiter waiter;
            // With an empty queue the newcomer is first at once, so the wait below falls straight
            // through to the spinning.
            waiter.m_first = m_waiters.empty();
            m_waiters.push_back(&waiter);
            for (;;) {
                waiter.m_ready.wait(lock, [&] {
                    return waiter.m_first || waiter.m_given.load(std::memory_order_relaxed);
                });
                // The connection may have been given while this thread still slept, without it
                // ever spinning. Relaxed loads are enough here because the flag is set under the
                // mutex held at this point.
                if (waiter.m_given.load(std::memory_order_relaxed)) {
                    break;
                }
                // The spin must run without the mutex, since the thread that gives a connection
                // back needs it to reach HandOver.
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kSpin;
                while (!waiter.m_given.load(std::memory_order_acquire) &&
                       std::chrono::steady_clock::now() < until) {
                    std::this_thread::yield();
                }
                lock.lock();
                // The flag is tested again under the mutex: a connection given between the end of
                // the spin and this lock would otherwise be missed, along with its notification.
                if (waiter.m_given.load(std::memory_order_relaxed)) {
                    break;
                }
                // Asleep until given: the handing thread notifies.
                waiter.m_first = false;
                waiter.m_ready.wait(lock,
                                    [&] { return waiter.m_given.load(std::memory_order_relaxed); });
                break;
            }
            connection = std::move(waiter.m_connection);
        }
    }
    CStoreStatus status;
    // Reopening happens outside the mutex, so a slow or absent database holds up this operation
    // and not the whole pool. When it fails, work is not run and the failure is returned; the
    // connection still goes back below, and its next user tries again.
    if (!connection->IsUsable()) {
        status = connection->Reconnect();
    }
    if (status.Ok()) {
        status = work(*connection);
    }
    {
        std::lock_guard lock(m_mutex);
        // The connection goes to the idle list only when nobody waits. So idle connections and
        // waiters do not exist side by side, which the test at the top relies on.
        if (m_waiters.empty()) {
            m_idle.push_back(std::move(connection));
        } else {
            HandOver(std::move(connection));
        }
    }
    return status;
}

// The table statements run on every start, before the version is looked at, as reading the version
// needs its table to exist. Any failure, including a version that is too new, rolls the whole
// preparation back.
CStoreStatus CSqlLicenseStore::PrepareSchema(SqlDialect dialect) {
    return WithConnection([dialect](ISqlConnection& connection) {
        return InTransaction(connection, [&]() -> CStoreStatus {
            std::size_t count = 0;
            const char* const* statements = SchemaStatements(dialect, count);
            for (std::size_t i = 0; i < count; ++i) {
                if (CStoreStatus made = connection.RunSchema(statements[i]); !made.Ok()) {
                    return made;
                }
            }
            std::vector<CSqlRow> rows;
            if (CStoreStatus status = connection.Run(SqlStatement::SchemaVersion, {}, &rows);
                !status.Ok()) {
                return status;
            }
            // No version row means a new database, which is stamped with this program's version in
            // the same transaction that made its tables.
            if (rows.empty()) {
                return connection.Run(SqlStatement::SetSchemaVersion,
                                      {CSqlValue::Integer(LICENSE_STORE_SCHEMA_VERSION)}, nullptr);
            }
            const std::int64_t version = ToInteger(rows.front().at(0));
            // Only a newer schema is refused: a program that knows version 1 does not work on a
            // database marked 2, whose layout it cannot know. An equal or lower number is accepted
            // as it stands.
            if (version > LICENSE_STORE_SCHEMA_VERSION) {
                return {StoreCode::Failed,
                        TrFormat("the database's schema is version {1}, newer than this "
                                 "program's {2}; run a newer pravoly-license-server",
                                 {std::to_string(version),
                                  std::to_string(LICENSE_STORE_SCHEMA_VERSION)})};
            }
            // Version 1 is the first; later versions migrate from here.
            return {};
        });
    });
}

// The record is written only when a row was found, so on NotFound or a failure the caller's user
// keeps its former content.
CStoreStatus CSqlLicenseStore::FindUser(const std::string& name, CUserRecord& user) {
    return WithConnection([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::FindUser, {CSqlValue::Text(name)}, &rows);
        if (!status.Ok()) {
            return status;
        }
        if (rows.empty()) {
            return NotFound();
        }
        user.m_name = ToText(rows.front().at(0));
        user.m_passwordHash = ToText(rows.front().at(1));
        return {};
    });
}

CStoreStatus CSqlLicenseStore::AddUser(const CUserRecord& user) {
    return WithConnection([&](ISqlConnection& connection) {
        return connection.Run(SqlStatement::AddUser,
                              {CSqlValue::Text(user.m_name), CSqlValue::Text(user.m_passwordHash)},
                              nullptr);
    });
}

// The statement returns a row for what it deleted, and an empty result is how an unknown name is
// noticed. RevokeGrant tells a missing grant in the same way.
CStoreStatus CSqlLicenseStore::DeleteUser(const std::string& name) {
    return WithConnection([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::DeleteUser, {CSqlValue::Text(name)}, &rows);
        if (status.Ok() && rows.empty()) {
            return NotFound();
        }
        return status;
    });
}

// An empty result with an Ok status becomes NotFound, as nothing was stored. A grant without an
// expiry is bound as null, the form GrantFromRow reads back as no expiry.
CStoreStatus CSqlLicenseStore::PutGrant(const CGrantRecord& grant) {
    return WithConnection([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status = connection.Run(
            SqlStatement::PutGrant,
            {CSqlValue::Text(grant.m_user), CSqlValue::Text(grant.m_videoId),
             CSqlValue::Optional(grant.m_expiry), CSqlValue::Integer(grant.m_deviceLimit)},
            &rows);
        if (status.Ok() && rows.empty()) {
            return NotFound();
        }
        return status;
    });
}

CStoreStatus CSqlLicenseStore::RevokeGrant(const std::string& user, const std::string& videoId) {
    return WithConnection([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status = connection.Run(
            SqlStatement::RevokeGrant, {CSqlValue::Text(user), CSqlValue::Text(videoId)}, &rows);
        if (status.Ok() && rows.empty()) {
            return NotFound();
        }
        return status;
    });
}

// The list is cleared only after the read succeeded, so a failure leaves the caller's earlier list
// whole. No grants at all is Ok with an empty list.
CStoreStatus CSqlLicenseStore::ListGrants(std::vector<CGrantRecord>& grants) {
    return WithConnection([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status = connection.Run(SqlStatement::ListGrants, {}, &rows);
        if (!status.Ok()) {
            return status;
        }
        grants.clear();
        for (const CSqlRow& row : rows) {
            grants.push_back(GrantFromRow(row));
        }
        return {};
    });
}

CStoreStatus CSqlLicenseStore::FindGrant(const std::string& user, const std::string& videoId,
                                         CGrantRecord& grant) {
    return WithConnection([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status = connection.Run(
            SqlStatement::FindGrant, {CSqlValue::Text(user), CSqlValue::Text(videoId)}, &rows);
        if (!status.Ok()) {
            return status;
        }
        if (rows.empty()) {
            return NotFound();
        }
        grant = GrantFromRow(rows.front());
        return {};
    });
}

// Only the hash, user, video and expiry are stored. The device of the record is not sent, since it
// becomes known when the code is taken.
CStoreStatus CSqlLicenseStore::SaveCode(const CCodeRecord& code) {
    return WithConnection([&](ISqlConnection& connection) {
        return connection.Run(SqlStatement::SaveCode,
                              {CSqlValue::Text(code.m_codeHash), CSqlValue::Text(code.m_user),
                               CSqlValue::Text(code.m_videoId), CSqlValue::Integer(code.m_expiry)},
                              nullptr);
    });
}

// No transaction is opened: the take is a single statement, and what follows a refusal only reads.
// RedeemCode runs the same work inside its own transaction.
CStoreStatus CSqlLicenseStore::TakeCode(const std::string& codeHash, const std::string& device,
                                        std::int64_t now, CCodeRecord& code) {
    return WithConnection([&](ISqlConnection& connection) {
        return TakeCodeOn(connection, codeHash, device, now, code);
    });
}

// Ok does not mean that something was removed; the number of purged codes is not reported.
CStoreStatus CSqlLicenseStore::PurgeCodes(std::int64_t expiredBefore) {
    return WithConnection([&](ISqlConnection& connection) {
        return connection.Run(SqlStatement::PurgeCodes, {CSqlValue::Integer(expiredBefore)},
                              nullptr);
    });
}

CStoreStatus CSqlLicenseStore::RecordLicense(const CLicenseRecord& license, std::int64_t now,
                                             std::int64_t* recordedExpiry) {
    return WithConnection([&](ISqlConnection& connection) {
        return InTransaction(connection, [&] {
            return RecordLicenseOn(connection, license, now, recordedExpiry);
        });
    });
}

// Takes the code and records the licence in one transaction. The licence is passed by value
// because its user is overwritten with the one stored with the code.
CStoreStatus CSqlLicenseStore::RedeemCode(const std::string& codeHash, CLicenseRecord license,
                                          std::int64_t now, CCodeRecord& code,
                                          std::int64_t* recordedExpiry) {
    return WithConnection([&](ISqlConnection& connection) -> CStoreStatus {
        // InTransaction does not fit here, as it rolls back on every status but Ok, while a
        // refusal by the grant must be committed so that the code stays used.
        if (CStoreStatus begun = connection.BeginWrite(); !begun.Ok()) {
            connection.Rollback();
            return begun;
        }
        CStoreStatus status = TakeCodeOn(connection, codeHash, license.m_device, now, code);
        if (!status.Ok()) {
            // Nothing was changed: the code was not taken.
            connection.Rollback();
            return status;
        }
        if (code.m_videoId == license.m_videoId) {
            // The code decides whose licence this is; whatever user the caller put in the record
            // is ignored. It must be set before the grant is looked up by user and video.
            license.m_user = code.m_user;
            status = RecordLicenseOn(connection, license, now, recordedExpiry);
        } else {
            // A code for another video counts as a missing grant. IsGrantAnswer includes NotFound,
            // so the code is used up in this case too.
            status = NotFound();
        }
        // The grant's refusal leaves the code used, as a take of its own
        // would; a failure of the database leaves neither.
        if (status.Ok() || IsGrantAnswer(status)) {
            // If the commit fails, its status replaces the grant's answer, because then neither
            // the code nor the licence was changed. The code record may already be filled in at
            // that point, so read it together with the status.
            if (CStoreStatus committed = connection.Commit(); !committed.Ok()) {
                connection.Rollback();
                return committed;
            }
            // This can be NotFound, Expired or DeviceLimit although the transaction was committed.
            return status;
        }
        connection.Rollback();
        return status;
    });
}

// An empty list with Ok means no licences were found; whether the user exists is not checked. The
// columns are read by position, so the order in the statement and the order here must change
// together.
CStoreStatus CSqlLicenseStore::ListLicenses(const std::string& user,
                                            std::vector<CLicenseRecord>& licenses) {
    return WithConnection([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::ListLicenses, {CSqlValue::Text(user)}, &rows);
        if (!status.Ok()) {
            return status;
        }
        licenses.clear();
        for (const CSqlRow& row : rows) {
            CLicenseRecord license;
            license.m_licenseId = ToText(row.at(0));
            license.m_user = ToText(row.at(1));
            license.m_videoId = ToText(row.at(2));
            license.m_device = ToText(row.at(3));
            license.m_notBefore = ToInteger(row.at(4));
            license.m_expiry = ToInteger(row.at(5));
            license.m_issued = ToInteger(row.at(6));
            licenses.push_back(std::move(license));
        }
        return {};
    });
}

// Offers the candidate and then reads back what the table holds. The caller must go on with value
// and not with its own candidate, as the stored one is what other servers on this database will
// read.
CStoreStatus CSqlLicenseStore::KeepSecret(const std::string& name, const std::string& candidate,
                                          std::string& value) {
    return WithConnection([&](ISqlConnection& connection) {
        return InTransaction(connection, [&]() -> CStoreStatus {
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
            // A missing row and a null value are both failures. Passing null through ToText would
            // instead hand out an empty string as the secret.
            if (rows.empty() || !rows.front().at(0)) {
                return {StoreCode::Failed, Tr("the database kept no value of a server secret")};
            }
            value = *rows.front().at(0);
            return {};
        });
    });
}
