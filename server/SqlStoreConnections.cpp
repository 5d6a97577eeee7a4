// The licence store's connections: the pool that reads (and on PostgreSQL
// writes) lease, and SQLite's writer thread with its group transactions.

#include "server/SqlStoreConnections.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/text/Translate.h"

namespace {

// How long the writer waits awake for a job before it sleeps.
constexpr std::chrono::microseconds kAwakeWait{100};

CStoreStatus Closed() {
    return {StoreCode::Unavailable, Tr("the licence database is closed")};
}

}  // namespace

CSqlStoreConnections::CSqlStoreConnections(std::vector<std::unique_ptr<ISqlConnection>> connections)
    : m_idle(std::move(connections)) {
    m_connectionCount = m_idle.size();
}

CSqlStoreConnections::CSqlStoreConnections(std::unique_ptr<ISqlConnection> writer,
                                           std::vector<std::unique_ptr<ISqlConnection>> readers,
                                           std::unique_ptr<CSqliteFileWatch> watch)
    : m_watch(std::move(watch)), m_idle(std::move(readers)), m_writer(std::move(writer)) {
    m_connectionCount = m_idle.size();
    // The thread takes no signal: it starts with every one blocked, so that
    // SIGTERM still goes to the thread the server waits for it on.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    m_writerThread = std::thread([this] { WriterLoop(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

CSqlStoreConnections::~CSqlStoreConnections() {
    (void)Close();
}

CStoreStatus CSqlStoreConnections::Close() {
    std::vector<std::unique_ptr<ISqlConnection>> connections;
    {
        std::unique_lock lock(m_mutex);
        if (m_closed) {
            return m_closeStatus;
        }
        m_closed = true;
        // Reads under way finish first.
        m_returned.wait(lock, [this] { return m_idle.size() == m_connectionCount; });
        connections = std::move(m_idle);
    }
    if (m_writerThread.joinable()) {
        {
            std::lock_guard lock(m_writeMutex);
            m_stopping = true;
        }
        m_writeWake.notify_one();
        m_writerThread.join();
    }
    CStoreStatus status;
    if (m_watch) {
        if (CStoreStatus watched = m_watch->Check(true); !watched.Ok()) {
            // Closing would checkpoint into a file the path no longer
            // names, or touch a shared-memory map whose file was cut short
            // (a SIGBUS). The connections are left open for the process's
            // end to release; what was committed is in the files as they
            // were.
            KeepOpen(connections);
            std::lock_guard lock(m_mutex);
            m_closeStatus = watched;
            return watched;
        }
    }
    // The writer last: the last connection of a SQLite file to close makes
    // the last checkpoint, and the writer's Finish reports how it went.
    for (auto& connection : connections) {
        if (CStoreStatus finished = connection->Finish(); status.Ok() && !finished.Ok()) {
            status = finished;
        }
    }
    if (m_writer) {
        if (CStoreStatus finished = m_writer->Finish(); status.Ok() && !finished.Ok()) {
            status = finished;
        }
    }
    std::lock_guard lock(m_mutex);
    m_closeStatus = status;
    return status;
}

void CSqlStoreConnections::KeepOpen(std::vector<std::unique_ptr<ISqlConnection>>& connections) {
    static std::mutex keptMutex;
    // Never freed, and reachable from here to the end.
    static auto* kept = new std::vector<std::unique_ptr<ISqlConnection>>();
    std::lock_guard keptLock(keptMutex);
    for (auto& connection : connections) {
        kept->push_back(std::move(connection));
    }
    if (m_writer) {
        kept->push_back(std::move(m_writer));
    }
}

CStoreStatus CSqlStoreConnections::Read(const std::function<CStoreStatus(ISqlConnection&)>& work) {
    if (m_watch) {
        if (CStoreStatus watched = m_watch->Check(false); !watched.Ok()) {
            return watched;
        }
    }
    std::unique_ptr<ISqlConnection> connection;
    {
        std::unique_lock lock(m_mutex);
        m_returned.wait(lock, [this] { return !m_idle.empty() || m_closed; });
        if (m_closed) {
            return Closed();
        }
        connection = std::move(m_idle.back());
        m_idle.pop_back();
    }
    CStoreStatus status;
    if (!connection->IsUsable()) {
        status = connection->Reconnect();
    }
    if (status.Ok()) {
        status = work(*connection);
    }
    bool closing = false;
    {
        std::lock_guard lock(m_mutex);
        m_idle.push_back(std::move(connection));
        closing = m_closed;
    }
    // One connection given back serves one waiting read; once the store
    // closes, every waiter is told (and Close waits for every connection:
    // each one given back may be the last).
    if (closing) {
        m_returned.notify_all();
    } else {
        m_returned.notify_one();
    }
    return status;
}

CStoreStatus CSqlStoreConnections::WriteOnLease(const WriteWork& work, bool multiStatement) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        bool keep = false;
        if (!multiStatement) {
            return work(connection, keep);
        }
        if (CStoreStatus begun = connection.BeginWrite(); !begun.Ok()) {
            connection.Rollback();
            return begun;
        }
        CStoreStatus status = work(connection, keep);
        if (keep) {
            if (CStoreStatus committed = connection.Commit(); !committed.Ok()) {
                connection.Rollback();
                return committed;
            }
        } else {
            connection.Rollback();
        }
        return status;
    });
}

CStoreStatus CSqlStoreConnections::Write(const WriteWork& work, bool multiStatement) {
    if (!m_writer) {
        return WriteOnLease(work, multiStatement);
    }
    CWriteJob job;
    job.m_work = &work;
    {
        std::lock_guard queueLock(m_writeMutex);
        if (m_stopping) {
            return Closed();
        }
        m_queue.push_back(&job);
        m_queued.store(m_queue.size(), std::memory_order_relaxed);
        if (m_writerAsleep && m_queue.size() == 1) {
            m_writeWake.notify_one();
        }
    }
    {
        std::unique_lock lock(job.m_lock);
        job.m_ready.wait(lock, [&] { return job.m_woken; });
    }
    // The jobs this one wakes cannot return before they are woken, so they
    // are there.
    for (CWriteJob* next : job.m_wakes) {
        if (next) {
            Wake(*next);
        }
    }
    return job.m_status;
}

void CSqlStoreConnections::Wake(CWriteJob& job) {
    // Under the job's lock: its owner may return, and its job end, as soon
    // as it sees m_woken.
    std::lock_guard lock(job.m_lock);
    job.m_woken = true;
    job.m_ready.notify_one();
}

void CSqlStoreConnections::WriterLoop() {
    pthread_setname_np(pthread_self(), "store-writer");
    std::vector<CWriteJob*> batch;
    std::unique_lock lock(m_writeMutex);
    for (;;) {
        if (m_queue.empty() && !m_stopping) {
            // Under load the next job comes within microseconds: the writer
            // waits for it awake a little while, since falling asleep and
            // being woken costs it more than a licence's writes.
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kAwakeWait;
            while (m_queued.load(std::memory_order_relaxed) == 0 &&
                   std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            lock.lock();
        }
        m_writerAsleep = true;
        m_writeWake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        m_writerAsleep = false;
        if (m_queue.empty()) {
            break;
        }
        batch.swap(m_queue);
        m_queued.store(0, std::memory_order_relaxed);
        lock.unlock();
        RunBatch(batch);
        // Job i wakes jobs 2i + 2 and 2i + 3; the writer wakes 0 and 1.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            for (std::size_t k = 0; k < 2; ++k) {
                const std::size_t woken = 2 * i + 2 + k;
                batch[i]->m_wakes[k] = woken < batch.size() ? batch[woken] : nullptr;
            }
        }
        for (std::size_t i = 0; i < 2 && i < batch.size(); ++i) {
            Wake(*batch[i]);
        }
        batch.clear();
        lock.lock();
    }
}

void CSqlStoreConnections::RunBatch(const std::vector<CWriteJob*>& jobs) {
    ISqlConnection& writer = *m_writer;
    CStoreStatus status;
    if (m_watch) {
        status = m_watch->Check(true);
        if (!status.Ok()) {
            FailAll(jobs, status);
            return;
        }
    }
    if (!writer.IsUsable()) {
        status = writer.Reconnect();
    }
    if (status.Ok()) {
        status = writer.BeginWrite();
    }
    if (status.Ok()) {
        status = RunJobs(jobs);
    }
    // The file may have gone while the writes ran: nothing is committed to
    // a file that the path no longer names.
    if (status.Ok() && m_watch) {
        status = m_watch->Check(true);
    }
    if (status.Ok()) {
        status = writer.Commit();
    }
    if (!status.Ok()) {
        writer.Rollback();
        FailAll(jobs, status);
        return;
    }
    ++m_transactions;
    m_writes += static_cast<long>(jobs.size());
}

CStoreStatus CSqlStoreConnections::RunJobs(const std::vector<CWriteJob*>& jobs) {
    static constexpr char kSavepoint[] = "SAVEPOINT request";
    static constexpr char kRelease[] = "RELEASE request";
    static constexpr char kRollbackTo[] = "ROLLBACK TO request";
    ISqlConnection& writer = *m_writer;
    for (CWriteJob* pJob : jobs) {
        CWriteJob& job = *pJob;
        bool keep = false;
        CStoreStatus status = writer.RunSchema(kSavepoint);
        job.m_status = status.Ok() ? (*job.m_work)(writer, keep) : status;
        if (writer.InTransaction()) {
            status = keep ? writer.RunSchema(kRelease) : writer.RunSchema(kRollbackTo);
            if (status.Ok() && !keep) {
                status = writer.RunSchema(kRelease);
            }
            if (status.Ok()) {
                job.m_kept = keep;
                continue;
            }
        } else if (status.Ok()) {
            // SQLite rolled the whole transaction back (a full disk, an
            // I/O error): what the jobs before this one did is gone too.
            status = job.m_status.Ok()
                         ? CStoreStatus{StoreCode::Failed, Tr("the write transaction ended")}
                         : job.m_status;
        }
        if (job.m_status.Ok()) {
            job.m_status = status;
        }
        return status;
    }
    return {};
}

void CSqlStoreConnections::FailAll(const std::vector<CWriteJob*>& jobs,
                                   const CStoreStatus& status) {
    // What the jobs were to keep is gone, and the jobs not run yet are not
    // done; a job that refused itself without a change keeps its own
    // answer.
    for (CWriteJob* job : jobs) {
        if (job->m_kept || job->m_status.Ok()) {
            job->m_status = status;
        }
        job->m_kept = false;
    }
}
