#pragma once
// Checkpoints of the SQLite licence file, off the request path: the
// serving connection only appends its transactions to the write-ahead log,
// and this thread, on a connection of its own, copies the log back into the
// database file (with its fsyncs) once the log holds enough pages. A
// passive checkpoint never blocks a writer, so no licence request waits for
// the disk (but the one in a thousand or so that lets the log start over).
// A killed server loses nothing by it: a committed transaction is in the
// log, which SQLite replays when the file is opened next.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

class CSqliteCheckpointer {
public:
    // How many pages of log start a checkpoint (SQLite's own default).
    static constexpr int kPagesPerCheckpoint = 1000;
    // How many pages of log make the committing connection finish the
    // checkpoint itself, so that the log starts over.
    static constexpr int kPagesBeforeRestart = 4 * kPagesPerCheckpoint;

    // Starts the thread for the file at path.
    explicit CSqliteCheckpointer(std::string path);
    // Stops the thread after a last checkpoint.
    ~CSqliteCheckpointer();
    CSqliteCheckpointer(const CSqliteCheckpointer&) = delete;
    CSqliteCheckpointer& operator=(const CSqliteCheckpointer&) = delete;

    // Makes db hand its checkpoints to this thread: SQLite's automatic one
    // (on the committing connection) is replaced by a word to the thread.
    void Attach(sqlite3* db);

private:
    static int OnCommit(void* self, sqlite3* db, const char* database, int pages);
    void Loop();
    // Runs one passive checkpoint on the thread's own connection.
    void Checkpoint();

    std::string m_path;
    sqlite3* m_db = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_due = false;
    bool m_stop = false;
    std::thread m_thread;
};
