#pragma once
// CSqlStoreConnections: how the licence store's operations get a connection
// to run on, apart from what they run.
//
// PostgreSQL: a small pool of connections; each operation leases one for
// its span (reopened first when it broke: the database went away and came
// back) and gives it back.
//
// SQLite: one file, one writer at a time. Every write goes to the writer
// thread, which takes all the writes waiting and makes them one
// transaction (group commit), each write inside a savepoint of its own: a
// write that fails is rolled back alone and the others commit; no caller
// hears of its write before the transaction holding it has committed.
// Reads run beside it on reader connections (WAL lets them). The file is
// watched: once the path names another file or none, every operation gives
// Unavailable naming the file.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/LicenceDatabase.h"
#include "server/SqlConnection.h"
#include "server/SqliteFileWatch.h"

class CSqlStoreConnections {
public:
    // A write's work: its status, and in keep whether what it changed is
    // to stand (a refusal may still change something: a code taken).
    using WriteWork = std::function<CStoreStatus(ISqlConnection&, bool& keep)>;
    using ReadWork = std::function<CStoreStatus(ISqlConnection&)>;

    // PostgreSQL: the connections (at least one) serve every operation.
    explicit CSqlStoreConnections(std::vector<std::unique_ptr<ISqlConnection>> connections);
    // SQLite: writer makes every write on the writer thread, the readers
    // (at least one) serve the reads; watch (may be null) is asked before
    // each.
    CSqlStoreConnections(std::unique_ptr<ISqlConnection> writer,
                         std::vector<std::unique_ptr<ISqlConnection>> readers,
                         std::unique_ptr<CSqliteFileWatch> watch);
    // Closes when not closed yet.
    ~CSqlStoreConnections();

    CSqlStoreConnections(const CSqlStoreConnections&) = delete;
    CSqlStoreConnections& operator=(const CSqlStoreConnections&) = delete;

    // Runs a write: on SQLite on the writer thread in the next group
    // transaction; on PostgreSQL on a leased connection, in a transaction
    // of its own when several statements make it (multiStatement), else
    // as the one statement.
    CStoreStatus Write(const WriteWork& work, bool multiStatement);
    // Runs a read on a leased connection, reopened first when broken.
    CStoreStatus Read(const ReadWork& work);
    // Waits for the operations under way, stops the writer and closes every
    // connection; the first failure of closing (SQLite's last checkpoint),
    // and the same status for every later call.
    CStoreStatus Close();

    // How many write transactions the writer thread has committed, and how
    // many writes they held (SQLite).
    [[nodiscard]] long Transactions() const { return m_transactions.load(); }
    [[nodiscard]] long Writes() const { return m_writes.load(); }

private:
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
    // Runs a multi-statement write on a leased connection (PostgreSQL).
    CStoreStatus WriteOnLease(const WriteWork& work, bool multiStatement);
    // Sets job's m_woken and wakes its owner.
    static void Wake(CWriteJob& job);
    void WriterLoop();
    // One group transaction over the jobs; sets each job's status.
    void RunBatch(const std::vector<CWriteJob*>& jobs);
    // RunBatch's jobs, each in its savepoint; Ok when all ran and the
    // transaction stands, else what ended it (the jobs then failed).
    CStoreStatus RunJobs(const std::vector<CWriteJob*>& jobs);
    // The transaction over jobs failed with status: each job's status.
    static void FailAll(const std::vector<CWriteJob*>& jobs, const CStoreStatus& status);
    // Keeps the connections open to the process's end (the file changed).
    void KeepOpen(std::vector<std::unique_ptr<ISqlConnection>>& connections);

    std::unique_ptr<CSqliteFileWatch> m_watch;

    // The connections that reads (and on PostgreSQL writes) lease.
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<ISqlConnection>> m_idle;
    std::size_t m_connectionCount = 0;
    bool m_closed = false;  // under m_mutex
    CStoreStatus m_closeStatus;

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
};
