#pragma once
// The licence store's logic, once for both databases.
//
// PostgreSQL: a small pool of connections; each operation leases one for
// its span (reopened first when it broke: the database went away and came
// back) and gives it back; a licence request is one statement, a function
// of the schema's.
//
// SQLite: one file, one writer at a time. Every write goes to the store's
// writer thread, which takes all the writes waiting and makes them one
// transaction (group commit), each write inside a savepoint of its own: a
// write that fails is rolled back alone and the others commit; no caller
// hears of its write before the transaction holding it has committed.
// Reads run beside it on reader connections (WAL lets them). The file is
// watched: once the path names another file or none, every operation gives
// Unavailable naming the file.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/AdminStore.h"
#include "server/LicenceDatabase.h"
#include "server/ShopStore.h"
#include "server/SqlConnection.h"
#include "server/SqliteFileWatch.h"

class CSqlLicenceDatabase final : public ILicenceDatabase, public IShopStore, public IAdminStore {
public:
    // PostgreSQL: the connections (at least one) serve every operation.
    CSqlLicenceDatabase(SqlDialect dialect,
                        std::vector<std::unique_ptr<ISqlConnection>> connections);
    // SQLite: writer makes every write on the store's writer thread, the
    // readers (at least one) serve the reads; watch (may be null) is asked
    // before each.
    CSqlLicenceDatabase(std::unique_ptr<ISqlConnection> writer,
                        std::vector<std::unique_ptr<ISqlConnection>> readers,
                        std::unique_ptr<CSqliteFileWatch> watch);
    ~CSqlLicenceDatabase() override;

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
    CStoreStatus Close() override;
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
    [[nodiscard]] long Transactions() const { return m_transactions.load(); }
    [[nodiscard]] long Writes() const { return m_writes.load(); }

private:
    // A write's work: its status, and in keep whether what it changed is
    // to stand (a refusal may still change something: a code taken).
    using WriteWork = std::function<CStoreStatus(ISqlConnection&, bool& keep)>;
    // Runs a write: on SQLite on the writer thread in the next group
    // transaction; on PostgreSQL on a leased connection, in a transaction
    // of its own when several statements make it (multiStatement), else
    // as the one statement.
    CStoreStatus Write(const WriteWork& work, bool multiStatement);
    // Runs a read on a leased connection, reopened first when broken.
    CStoreStatus Read(const std::function<CStoreStatus(ISqlConnection&)>& work);
    // Inside a write: a correcting entry that brings the user's balance to
    // zero, when it is not (their account is about to go).
    static CStoreStatus CloseBalanceOn(ISqlConnection& connection, const std::string& user,
                                       std::int64_t now);
    // RedeemCode's one attempt on PostgreSQL (one statement).
    CStoreStatus RedeemOnPostgres(const std::string& codeHash, const CLicenceRecord& licence,
                                  bool sealed, std::int64_t now, CCodeRecord& code,
                                  CLicenceRecord& recorded, bool& seal);

    struct CWriteJob {
        const WriteWork* m_work = nullptr;
        CStoreStatus m_status;
        bool m_kept = false;
        // The batch's jobs wake as a tree: the writer wakes the first two,
        // and each job woken the two m_wakes names, so that the writer goes
        // on to the next batch at once and the last of n jobs is woken
        // after about log2(n) wake-ups, not n. m_woken is set under the
        // job's own m_lock, which its owner takes to return: the job is not
        // gone while its waker still holds it, and no two jobs share a lock.
        std::mutex m_lock;
        std::condition_variable m_ready;
        bool m_woken = false;                        // under m_lock
        CWriteJob* m_wakes[2] = {nullptr, nullptr};  // set before m_woken
    };
    // Sets job's m_woken and wakes its owner.
    static void Wake(CWriteJob& job);
    void WriterLoop();
    // One group transaction over the jobs; sets each job's status.
    void RunBatch(const std::vector<CWriteJob*>& jobs);

    SqlDialect m_dialect;
    std::unique_ptr<CSqliteFileWatch> m_watch;

    // The connections that reads (and on PostgreSQL writes) lease.
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<ISqlConnection>> m_idle;
    std::size_t m_connectionCount = 0;
    bool m_closed = false;  // under m_mutex

    // SQLite's writer.
    std::unique_ptr<ISqlConnection> m_writer;
    std::mutex m_writeMutex;
    std::condition_variable m_writeWake;
    std::vector<CWriteJob*> m_queue;  // under m_writeMutex
    bool m_stopping = false;          // under m_writeMutex
    bool m_writerAsleep = false;      // under m_writeMutex: waits on m_writeWake
    // Jobs queued, read by the writer without the lock while it waits
    // awake for the next batch.
    std::atomic<std::size_t> m_queued{0};
    std::thread m_writerThread;
    std::atomic<long> m_transactions{0};
    std::atomic<long> m_writes{0};
    CStoreStatus m_closeStatus;
};
