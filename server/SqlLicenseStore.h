#pragma once
// The licence store's logic, once for both databases, over a small pool of
// connections: each operation leases one connection for its span, reopens
// it first when it broke (the database went away and came back), and gives
// it back.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "server/LicenseStore.h"
#include "server/SqlConnection.h"

class CSqlLicenseStore final : public ILicenseStore {
public:
    // Takes the connections (at least one); the schema is made by
    // PrepareSchema, not here.
    explicit CSqlLicenseStore(std::vector<std::unique_ptr<ISqlConnection>> connections);

    // Creates the tables when missing and checks the schema's version, in
    // one transaction, so that two servers starting together on one new
    // database do not both create it.
    [[nodiscard]] CStoreStatus PrepareSchema(SqlDialect dialect);

    CStoreStatus FindUser(const std::string& name, CUserRecord& user) override;
    CStoreStatus AddUser(const CUserRecord& user) override;
    CStoreStatus DeleteUser(const std::string& name) override;
    CStoreStatus PutGrant(const CGrantRecord& grant) override;
    CStoreStatus RevokeGrant(const std::string& user, const std::string& videoId) override;
    CStoreStatus ListGrants(std::vector<CGrantRecord>& grants) override;
    CStoreStatus FindGrant(const std::string& user, const std::string& videoId,
                           CGrantRecord& grant) override;
    CStoreStatus SaveCode(const CCodeRecord& code) override;
    CStoreStatus TakeCode(const std::string& codeHash, const std::string& device, std::int64_t now,
                          CCodeRecord& code) override;
    CStoreStatus PurgeCodes(std::int64_t expiredBefore) override;
    CStoreStatus RecordLicense(const CLicenseRecord& license, std::int64_t now,
                               std::int64_t* recordedExpiry = nullptr) override;
    CStoreStatus RedeemCode(const std::string& codeHash, CLicenseRecord license, std::int64_t now,
                            CCodeRecord& code, std::int64_t* recordedExpiry = nullptr) override;
    CStoreStatus ListLicenses(const std::string& user,
                              std::vector<CLicenseRecord>& licenses) override;
    CStoreStatus KeepSecret(const std::string& name, const std::string& candidate,
                            std::string& value) override;

private:
    // Runs work with a leased connection, reopened first when broken.
    CStoreStatus WithConnection(const std::function<CStoreStatus(ISqlConnection&)>& work);

    // An operation waiting for a connection; the one given back goes
    // straight to the first in line, so that a thread giving one back
    // cannot take it again ahead of those that waited. The first in line
    // waits awake (spinning, briefly) rather than asleep: a connection
    // handed to a sleeping thread would stay idle for as long as the
    // thread takes to wake, which for a store of one connection (SQLite)
    // costs as much as the operation itself. Whoever is handed a
    // connection wakes the next in line to take that place.
    struct CWaiter {
        std::condition_variable m_ready;
        std::unique_ptr<ISqlConnection> m_connection;
        std::atomic<bool> m_given{false};
        bool m_first = false;  // woken to wait awake
    };
    // Hands connection to the first waiter; under m_mutex.
    void HandOver(std::unique_ptr<ISqlConnection> connection);

    std::mutex m_mutex;
    std::vector<std::unique_ptr<ISqlConnection>> m_idle;
    std::deque<CWaiter*> m_waiters;
};
