// Preloaded into pravoly-cli by the fault tests: openat refuses O_TMPFILE as
// a file system without unnamed files does (EOPNOTSUPP), so the writers
// take their named fallback; every other open is made as usual.

#undef _FORTIFY_SOURCE
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

namespace {

int OpenAt(int folderFd, const char* path, int flags, va_list rest) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        mode = static_cast<mode_t>(va_arg(rest, int));
    }
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, folderFd, path, flags, mode));
}

}  // namespace

extern "C" int openat(int folderFd, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = OpenAt(folderFd, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int openat64(int folderFd, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = OpenAt(folderFd, path, flags, rest);
    va_end(rest);
    return fd;
}
