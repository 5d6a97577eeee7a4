#pragma once
// The licence page's limit on login attempts: per user name, failed logins
// in a sliding window; per client address, all attempts in the window. A
// user name or address over its limit is refused before the password is
// checked, so guessing costs the guesser time, not the server scrypt work.
// Safe to use from the server's threads.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

struct CLoginLimits {
    int m_failuresPerUser = 5;      // failed logins of one user name in a window
    int m_attemptsPerAddress = 30;  // attempts from one address in a window
    std::int64_t m_windowSeconds = 300;
};

class CLoginThrottle {
public:
    explicit CLoginThrottle(const CLoginLimits& limits = {});

    // Whether an attempt of user from address at now may go ahead; counts
    // it against the address when it may.
    [[nodiscard]] bool Admit(const std::string& user, const std::string& address, std::int64_t now);
    // Counts a failed login against the user name.
    void Failed(const std::string& user, std::int64_t now);
    // A successful login clears the user name's failures.
    void Succeeded(const std::string& user);

private:
    using CTimes = std::deque<std::int64_t>;
    // Drops the times before the window; forgets keys left empty once the
    // table grows large.
    void Expire(std::unordered_map<std::string, CTimes>& table, std::int64_t now);
    static void Trim(CTimes& times, std::int64_t since);

    CLoginLimits m_limits;
    std::mutex m_mutex;
    std::unordered_map<std::string, CTimes> m_userFailures;
    std::unordered_map<std::string, CTimes> m_addressAttempts;
};
