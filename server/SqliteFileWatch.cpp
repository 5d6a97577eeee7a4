// The SQLite file's watch.

#include "server/SqliteFileWatch.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/text/Translate.h"

namespace {

std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

CSqliteFileWatch::CSqliteFileWatch(std::string path) : m_path(std::move(path)) {
    struct stat info {};
    if (::stat(m_path.c_str(), &info) == 0) {
        m_device = info.st_dev;
        m_inode = info.st_ino;
    }
}

CStoreStatus CSqliteFileWatch::Check(bool always) {
    if (!m_gone.load(std::memory_order_acquire)) {
        const std::int64_t now = SteadyNanoseconds();
        if (!always && now - m_lastCheck.load(std::memory_order_relaxed) < kCheckIntervalNs) {
            return {};
        }
        m_lastCheck.store(now, std::memory_order_relaxed);
        struct stat info {};
        const bool missing = ::stat(m_path.c_str(), &info) != 0;
        const int error = errno;
        std::lock_guard lock(m_mutex);
        if (m_gone.load(std::memory_order_relaxed)) {
            return {StoreCode::Unavailable, m_detail};
        }
        const char* fault = nullptr;
        if (missing && (error == ENOENT || error == ENOTDIR)) {
            fault =
                N_("the licence database file '{1}' was removed while the server ran; nothing "
                   "more is written until the server is restarted (restore the file first)");
        } else if (!missing && (info.st_dev != m_device || info.st_ino != m_inode)) {
            fault =
                N_("the licence database file '{1}' was replaced by another file while the "
                   "server ran; nothing more is written until the server is restarted");
        } else if (!missing) {
            struct stat shm {};
            const std::string shmPath = m_path + "-shm";
            const bool shmMissing = ::stat(shmPath.c_str(), &shm) != 0;
            if (!m_shmNoted) {
                if (!shmMissing && shm.st_size >= kShmRegion) {
                    m_shmNoted = true;
                    m_shmDevice = shm.st_dev;
                    m_shmInode = shm.st_ino;
                }
            } else if ((shmMissing && errno == ENOENT) ||
                       (!shmMissing && (shm.st_dev != m_shmDevice || shm.st_ino != m_shmInode ||
                                        shm.st_size < kShmRegion))) {
                fault =
                    N_("the shared-memory file '{1}-shm' of the licence database was removed or "
                       "cut short while the server ran; nothing more is written until the "
                       "server is restarted");
            }
        }
        if (!fault) {
            // A folder that cannot be searched for now, say, is no verdict
            // on the file: the next check asks again.
            return {};
        }
        m_detail = TrFormat(fault, {m_path});
        m_gone.store(true, std::memory_order_release);
    }
    std::lock_guard lock(m_mutex);
    return {StoreCode::Unavailable, m_detail};
}
