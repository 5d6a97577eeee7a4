/*
 * Serves an opened file's bytes by offset through the descriptor it was opened with, so another
 * file put at the same path later does not change what is read; the size served is the one taken
 * at open.
 */
#include "playback/MediaFile.h"

#include <unistd.h>

#include <cerrno>

#include "platform/fs/Fd.h"
#include "platform/fs/FileIo.h"
#include "platform/text/Translate.h"

namespace {

class CPlainFileSource : public IMediaSource {
public:
    CPlainFileSource(CFd fd, std::uint64_t size) : m_fd(std::move(fd)), m_size(size) {}

    std::uint64_t Size() const override { return m_size; }

    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
        m_failure.clear();
        if (offset >= m_size) {
            return 0;
        }
        // pread leaves the descriptor's own position alone and may return fewer bytes than asked.
        // A signal that interrupts it before any byte is read gives EINTR, and the read is tried
        // again.
        for (;;) {
            const ssize_t got = ::pread(m_fd.Get(), buffer, size, static_cast<off_t>(offset));
            if (got >= 0) {
                return got;
            }
            if (errno != EINTR) {
                m_failure = SystemErrorText(errno);
                return -1;
            }
        }
    }

    std::string Failure() const override { return m_failure; }

private:
    CFd m_fd;
    std::uint64_t m_size;
    std::string m_failure;
};

}  // namespace

std::unique_ptr<IMediaSource> OpenPlainSource(CMediaFile file) {
    return std::make_unique<CPlainFileSource>(std::move(file.m_fd),
                                              static_cast<std::uint64_t>(file.m_opened.st_size));
}
