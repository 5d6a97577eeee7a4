// The SQLite licence file's checkpoint thread.

#include "server/SqliteCheckpointer.h"

#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>

#include <utility>

CSqliteCheckpointer::CSqliteCheckpointer(std::string path) : m_path(std::move(path)) {
    // The thread takes no signal: it starts with every one blocked, so that
    // SIGTERM still goes to the thread the server waits for it on.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    m_thread = std::thread([this] { Loop(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

CSqliteCheckpointer::~CSqliteCheckpointer() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CSqliteCheckpointer::Attach(sqlite3* db) {
    // The hook takes the place of sqlite3_wal_autocheckpoint's.
    sqlite3_wal_hook(db, &CSqliteCheckpointer::OnCommit, this);
}

int CSqliteCheckpointer::OnCommit(void* self, sqlite3* db, const char* database, int pages) {
    auto* checkpointer = static_cast<CSqliteCheckpointer*>(self);
    if (pages >= kPagesBeforeRestart) {
        // The log starts over only when a transaction begins after all of
        // it was copied; under a steady stream of licences one always
        // commits while the thread's checkpoint syncs the file. Here, on the
        // committing connection, nothing commits in between: the thread has
        // copied nearly all of it, so this is a short copy and one sync,
        // once in about a thousand licences.
        int logPages = 0;
        int copied = 0;
        (void)sqlite3_wal_checkpoint_v2(db, database, SQLITE_CHECKPOINT_PASSIVE, &logPages,
                                        &copied);
    } else if (pages >= kPagesPerCheckpoint) {
        bool wake = false;
        {
            std::lock_guard lock(checkpointer->m_mutex);
            wake = !checkpointer->m_due;
            checkpointer->m_due = true;
        }
        if (wake) {
            checkpointer->m_wake.notify_one();
        }
    }
    return SQLITE_OK;
}

void CSqliteCheckpointer::Loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_due || m_stop; });
        const bool stopping = m_stop;
        m_due = false;
        lock.unlock();
        Checkpoint();
        lock.lock();
        if (stopping) {
            break;
        }
    }
    lock.unlock();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void CSqliteCheckpointer::Checkpoint() {
    if (!m_db) {
        // Opened on first use, when the serving connection has made the
        // file and put it in WAL mode; a failure is tried again next time
        // (the serving connection's commits are safe in the log meanwhile).
        if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            return;
        }
        // Reading the journal mode opens the log on this connection.
        sqlite3_exec(m_db, "PRAGMA journal_mode", nullptr, nullptr, nullptr);
    }
    // Passive: copies what no reader still needs, never waits for a lock,
    // never blocks the serving connection.
    int logPages = 0;
    int copied = 0;
    (void)sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logPages, &copied);
}
