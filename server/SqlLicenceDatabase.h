#pragma once
// The licence store's logic, once for both databases: its statements and
// their mapping to records. Each operation runs on a connection that
// CSqlStoreConnections gives it (SqlStoreConnections.h: the PostgreSQL
// pool, SQLite's writer thread and its group transactions); a licence
// request on PostgreSQL is one statement, a function of the schema's.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/AdminStore.h"
#include "server/LicenceDatabase.h"
#include "server/ShopStore.h"
#include "server/SqlConnection.h"
#include "server/SqlStoreConnections.h"
#include "server/SqliteFileWatch.h"

class CSqlLicenceDatabase final : public ILicenceDatabase, public IShopStore, public IAdminStore {
public:
    // PostgreSQL: the connections (at least one) serve every operation.
    CSqlLicenceDatabase(SqlDialect dialect,
                        std::vector<std::unique_ptr<ISqlConnection>> connections)
        : m_dialect(dialect), m_connections(std::move(connections)) {}
    // SQLite: writer makes every write on the store's writer thread, the
    // readers (at least one) serve the reads; watch (may be null) is asked
    // before each.
    CSqlLicenceDatabase(std::unique_ptr<ISqlConnection> writer,
                        std::vector<std::unique_ptr<ISqlConnection>> readers,
                        std::unique_ptr<CSqliteFileWatch> watch)
        : m_dialect(SqlDialect::Sqlite),
          m_connections(std::move(writer), std::move(readers), std::move(watch)) {}
    ~CSqlLicenceDatabase() override = default;

    // Creates the tables when missing, checks the schema's version and
    // migrates an older one, in one transaction, so that two servers
    // starting together on one new database do not both create it.
    [[nodiscard]] CStoreStatus PrepareSchema();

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
    CStoreStatus RecordLicence(const CLicenceRecord& licence, std::int64_t now,
                               std::int64_t* recordedExpiry = nullptr) override;
    CStoreStatus RedeemCode(const std::string& codeHash, CLicenceRecord licence, std::int64_t now,
                            CCodeRecord& code, std::int64_t* recordedExpiry = nullptr,
                            const LicenceSealer& seal = {},
                            CLicenceRecord* recorded = nullptr) override;
    CStoreStatus PeekCode(const std::string& codeHash, CCodeState& state) override;
    CStoreStatus ListLicences(const std::string& user,
                              std::vector<CLicenceRecord>& licences) override;
    CStoreStatus KeepSecret(const std::string& name, const std::string& candidate,
                            std::string& value) override;
    CStoreStatus Close() override { return m_connections.Close(); }
    IShopStore* Shop() override { return this; }
    IAdminStore* Admin() override { return this; }

    // The shop (SqlShopStore.cpp).
    CStoreStatus PutVideo(const CVideoRecord& video) override;
    CStoreStatus DeleteVideo(const std::string& videoId) override;
    CStoreStatus FindVideo(const std::string& videoId, CVideoRecord& video) override;
    CStoreStatus ListVideos(std::vector<CVideoRecord>& videos) override;
    CStoreStatus Balance(const std::string& user, std::int64_t& fen) override;
    CStoreStatus Enter(CLedgerEntry& entry) override;
    CStoreStatus Purchase(const std::string& user, const std::string& videoId,
                          std::int64_t expectedPriceFen, const std::string& key,
                          const std::string& source, std::int64_t now,
                          CPurchaseResult& result) override;
    CStoreStatus Refund(const std::string& user, const std::string& videoId,
                        const std::string& source, const std::string& note, std::int64_t now,
                        CLedgerEntry& entry) override;
    CStoreStatus ListLedger(const std::string& user, std::int64_t from, std::int64_t to,
                            std::vector<CLedgerEntry>& entries) override;
    CStoreStatus CheckLedger(std::vector<std::string>& problems) override;
    CStoreStatus ListDevices(const std::string& user, std::vector<CDeviceRecord>& devices) override;
    CStoreStatus FreeDevice(const std::string& user, const std::string& device, std::int64_t now,
                            int maxFreesPer30Days) override;
    CStoreStatus FreesLeft(const std::string& user, std::int64_t now, int maxFreesPer30Days,
                           int& left) override;
    CStoreStatus GrantDevices(const std::string& user, const std::string& videoId,
                              const std::string& device, int& count, bool& known) override;

    // The web console (SqlAdminStore.cpp).
    CStoreStatus AddAdmin(const CAdminRecord& admin) override;
    CStoreStatus DeleteAdmin(const std::string& name) override;
    CStoreStatus FindAdmin(const std::string& name, CAdminRecord& admin) override;
    CStoreStatus OpenSession(const std::string& hash, const std::string& admin, std::int64_t now,
                             std::int64_t sweepBefore) override;
    CStoreStatus UseSession(const std::string& hash, std::int64_t now, std::int64_t idleSince,
                            std::string& admin) override;
    CStoreStatus CloseSession(const std::string& hash) override;
    CStoreStatus Audit(CAuditEntry& entry) override;
    CStoreStatus ListAudit(std::int64_t from, std::int64_t to, int limit,
                           std::vector<CAuditEntry>& entries) override;
    CStoreStatus FindViewers(const std::string& part, int limit,
                             std::vector<std::string>& names) override;
    CStoreStatus ListViewerGrants(const std::string& user,
                                  std::vector<CGrantRecord>& grants) override;
    CStoreStatus ListVideoTakings(std::vector<CVideoTakings>& takings) override;

    // How many write transactions the writer thread has committed, and how
    // many writes they held (SQLite; for tests and the benchmark).
    [[nodiscard]] long Transactions() const { return m_connections.Transactions(); }
    [[nodiscard]] long Writes() const { return m_connections.Writes(); }

private:
    using WriteWork = CSqlStoreConnections::WriteWork;
    // A write and a read as CSqlStoreConnections runs them.
    CStoreStatus Write(const WriteWork& work, bool multiStatement) {
        return m_connections.Write(work, multiStatement);
    }
    CStoreStatus Read(const CSqlStoreConnections::ReadWork& work) {
        return m_connections.Read(work);
    }
    // Inside a write: a correcting entry that brings the user's balance to
    // zero, when it is not (their account is about to go).
    static CStoreStatus CloseBalanceOn(ISqlConnection& connection, const std::string& user,
                                       std::int64_t now);
    // RedeemCode's one attempt on PostgreSQL (one statement).
    CStoreStatus RedeemOnPostgres(const std::string& codeHash, const CLicenceRecord& licence,
                                  bool sealed, std::int64_t now, CCodeRecord& code,
                                  CLicenceRecord& recorded, bool& seal);

    SqlDialect m_dialect;
    CSqlStoreConnections m_connections;
};
