#include "playback/MediaSource.h"

#include <fcntl.h>
#include <sys/stat.h>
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

std::unique_ptr<IMediaSource> OpenPlainFile(const std::string& path, std::string& error) {
    CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsOpen()) {
        error = TrFormat("File {1}: {2}.", {path, SystemErrorText(errno)});
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = TrFormat("{1} is not a file.", {path});
        return nullptr;
    }
    return std::make_unique<CPlainFileSource>(std::move(fd),
                                              static_cast<std::uint64_t>(info.st_size));
}
