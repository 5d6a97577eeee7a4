// Login attempts per user name and per address.

#include "server/LoginThrottle.h"

namespace {

// A table this large is swept of keys whose window has passed.
constexpr std::size_t kSweepSize = 10000;

}  // namespace

CLoginThrottle::CLoginThrottle(const CLoginLimits& limits) : m_limits(limits) {}

// Times are appended as attempts come in, so the oldest is at the front and the loop stops at the
// first one still in the window. A time exactly one window old goes too: with now 1000 and a
// window of 300, 700 is dropped and 701 stays.
void CLoginThrottle::Trim(CTimes& times, std::int64_t since) {
    while (!times.empty() && times.front() <= since) {
        times.pop_front();
    }
}

// Runs with m_mutex already held by Admit; locking here again would deadlock.
void CLoginThrottle::Expire(std::unordered_map<std::string, CTimes>& table, std::int64_t now) {
    if (table.size() < kSweepSize) {
        return;
    }
    for (auto it = table.begin(); it != table.end();) {
        Trim(it->second, now - m_limits.m_windowSeconds);
        it = it->second.empty() ? table.erase(it) : std::next(it);
    }
}

bool CLoginThrottle::Admit(const std::string& user, const std::string& address, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    const std::int64_t since = now - m_limits.m_windowSeconds;
    Expire(m_userFailures, now);
    Expire(m_addressAttempts, now);
    // Taken after both sweeps, because Expire may erase this very key and leave the reference
    // dangling.
    CTimes& attempts = m_addressAttempts[address];
    Trim(attempts, since);
    if (static_cast<int>(attempts.size()) >= m_limits.m_attemptsPerAddress) {
        return false;
    }
    // Looked up with find, so a name without failures adds no key.
    if (auto failures = m_userFailures.find(user); failures != m_userFailures.end()) {
        Trim(failures->second, since);
        if (static_cast<int>(failures->second.size()) >= m_limits.m_failuresPerUser) {
            return false;
        }
    }
    // Refused attempts return earlier and are not recorded, so retrying does not lengthen the
    // wait.
    attempts.push_back(now);
    return true;
}

void CLoginThrottle::Failed(const std::string& user, std::int64_t now) {
    std::lock_guard lock(m_mutex);
    m_userFailures[user].push_back(now);
}

void CLoginThrottle::Succeeded(const std::string& user) {
    std::lock_guard lock(m_mutex);
    m_userFailures.erase(user);
}
