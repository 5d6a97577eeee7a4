#pragma once
// CFd: the one owner of a file descriptor. It closes the descriptor when it
// goes out of scope or is given another one; Release hands it over unclosed.

#include <unistd.h>

#include <cerrno>
#include <utility>

class CFd {
public:
    // Owns fd (-1: nothing).
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    CFd(CFd&& other) noexcept : m_fd(other.Release()) {}
    CFd& operator=(CFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }

    // The descriptor, still owned; -1 when there is none.
    [[nodiscard]] int Get() const { return m_fd; }
    // Whether a descriptor is owned.
    [[nodiscard]] bool IsOpen() const { return m_fd >= 0; }
    // Gives up ownership without closing; the caller closes.
    [[nodiscard]] int Release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor owned (if any) and owns fd instead.
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }
    // Closes the descriptor owned: 0, or the errno of a failing close(2)
    // (a network file system may only report a lost write there).
    [[nodiscard]] int Close() {
        if (m_fd < 0) {
            return 0;
        }
        return ::close(Release()) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};
