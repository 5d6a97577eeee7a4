#pragma once
// The watch of the SQLite licence file (CSqlLicenceDatabase asks it before
// each write transaction, and before reads at most every tenth of a
// second).

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "server/LicenceDatabase.h"

// Tells whether a SQLite file is still the one opened: the path's device
// and inode against those seen at start, and its shared-memory file (-shm,
// which every connection maps into memory) there and whole: one removed or
// cut short under the server (another process that took the file for
// unused) is a SIGBUS at the next touch of the map, the server's close
// included.
class CSqliteFileWatch {
public:
    // Notes what path names now.
    explicit CSqliteFileWatch(std::string path);

    // Unavailable, naming the file, once the path names another file or
    // none, or the -shm file seen before is gone or shorter than one
    // region, and from then on; a stat of the paths at most every
    // kCheckIntervalNs unless always is true.
    [[nodiscard]] CStoreStatus Check(bool always);

    static constexpr std::int64_t kCheckIntervalNs = 100'000'000;
    // SQLite maps its -shm file in regions of this size.
    static constexpr off_t kShmRegion = 32768;

private:
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    // The -shm file, noted once it has a region (under m_mutex).
    bool m_shmNoted = false;
    dev_t m_shmDevice = 0;
    ino_t m_shmInode = 0;
    std::atomic<std::int64_t> m_lastCheck{0};
    std::atomic<bool> m_gone{false};
    std::mutex m_mutex;
    std::string m_detail;  // under m_mutex, set once m_gone
};
