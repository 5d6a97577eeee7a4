// Login attempts per client, per user and client, and per user.

#include "server/LoginThrottle.h"

#include <algorithm>

namespace {

// A table is first swept once it holds this many keys.
constexpr std::size_t kSweepSize = 10000;
// How long a client that logged in as a user is remembered, and how many
// such clients per user.
constexpr std::int64_t kKnownSeconds = std::int64_t{30} * 86400;
constexpr std::size_t kKnownPerUser = 4;

}  // namespace

CLoginThrottle::CLoginThrottle(const CLoginLimits& limits) : m_limits(limits) {}

std::string CLoginThrottle::PairKey(const std::string& user, const std::string& client) {
    // A user name holds no control character, so '\n' cannot be part of one.
    return user + '\n' + client;
}

// Times are appended as attempts come in, so the oldest is at the front and the loop stops at the
// first one still in the window. A time exactly one window old goes too: with now 1000 and a
// window of 300, 700 is dropped and 701 stays.
void CLoginThrottle::Trim(CTimes& times, std::int64_t since) {
    while (!times.empty() && times.front() <= since) {
        times.pop_front();
    }
}

void CLoginThrottle::Sweep(CTable& table, std::int64_t since) {
    if (table.m_keys.size() < std::max(kSweepSize, table.m_sweepAt)) {
        return;
    }
    for (auto it = table.m_keys.begin(); it != table.m_keys.end();) {
        Trim(it->second, since);
        it = it->second.empty() ? table.m_keys.erase(it) : std::next(it);
    }
    // Sweeping again only once the table has doubled keeps the cost of a
    // sweep shared out over as many attempts as it visits keys.
    table.m_sweepAt = 2 * table.m_keys.size();
}

void CLoginThrottle::SweepSlotsAndKnown(std::int64_t now) {
    if (m_lastSlot.size() + m_known.size() < std::max(kSweepSize, m_sweepOthersAt)) {
        return;
    }
    for (auto it = m_lastSlot.begin(); it != m_lastSlot.end();) {
        it = it->second < now - m_limits.m_longWindowSeconds ? m_lastSlot.erase(it) : std::next(it);
    }
    for (auto it = m_known.begin(); it != m_known.end();) {
        CKnown& clients = it->second;
        clients.erase(std::remove_if(
                          clients.begin(), clients.end(),
                          [now](const auto& known) { return known.second <= now - kKnownSeconds; }),
                      clients.end());
        it = clients.empty() ? m_known.erase(it) : std::next(it);
    }
    m_sweepOthersAt = 2 * (m_lastSlot.size() + m_known.size());
}

void CLoginThrottle::Refund(CTable& table, const std::string& key, std::int64_t reserved) {
    const auto found = table.m_keys.find(key);
    if (found == table.m_keys.end()) {
        return;
    }
    CTimes& times = found->second;
    // The reservation is one of the latest; one entry of its time goes.
    for (auto it = times.rbegin(); it != times.rend(); ++it) {
        if (*it == reserved) {
            times.erase(std::next(it).base());
            break;
        }
    }
    if (times.empty()) {
        table.m_keys.erase(found);
    }
}

bool CLoginThrottle::IsKnown(const std::string& user, const std::string& client,
                             std::int64_t now) const {
    const auto found = m_known.find(user);
    if (found == m_known.end()) {
        return false;
    }
    return std::any_of(found->second.begin(), found->second.end(), [&](const auto& known) {
        return known.first == client && known.second > now - kKnownSeconds;
    });
}

CLoginTicket CLoginThrottle::Admit(const std::string& user, const std::string& client,
                                   std::int64_t now) {
    std::lock_guard lock(m_mutex);
    const std::int64_t since = now - m_limits.m_windowSeconds;
    Sweep(m_clientAttempts, since);
    Sweep(m_pairFailures, since);
    Sweep(m_userFailures, now - m_limits.m_longWindowSeconds);
    SweepSlotsAndKnown(now);

    CLoginTicket ticket;
    CTimes& attempts = m_clientAttempts.m_keys[client];
    Trim(attempts, since);
    if (static_cast<int>(attempts.size()) >= m_limits.m_attemptsPerAddress) {
        return ticket;
    }
    const std::string pair = PairKey(user, client);
    CTimes& pairFailures = m_pairFailures.m_keys[pair];
    Trim(pairFailures, since);
    if (static_cast<int>(pairFailures.size()) >= m_limits.m_failuresPerUser) {
        return ticket;
    }
    CTimes& userFailures = m_userFailures.m_keys[user];
    Trim(userFailures, now - m_limits.m_longWindowSeconds);
    const int over = static_cast<int>(userFailures.size()) - m_limits.m_failuresPerUserLong;

    attempts.push_back(now);
    pairFailures.push_back(now);
    userFailures.push_back(now);
    ticket.m_admitted = true;
    ticket.m_user = user;
    ticket.m_client = client;
    ticket.m_reserved = now;
    if (over >= 0 && !IsKnown(user, client, now)) {
        const std::int64_t spacing =
            std::min(m_limits.m_delayCeilingSeconds, std::int64_t{1} << std::min(over, 30));
        const auto last = m_lastSlot.find(user);
        const std::int64_t slot =
            last == m_lastSlot.end() ? now : std::max(now, last->second + spacing);
        m_lastSlot[user] = slot;
        ticket.m_delaySeconds = slot - now;
    }
    return ticket;
}

void CLoginThrottle::Failed(const CLoginTicket&) {
    // The failure was counted when the attempt was admitted.
}

void CLoginThrottle::Succeeded(const CLoginTicket& ticket, std::int64_t now) {
    if (!ticket.m_admitted) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_pairFailures.m_keys.erase(PairKey(ticket.m_user, ticket.m_client));
    Refund(m_userFailures, ticket.m_user, ticket.m_reserved);
    CKnown& known = m_known[ticket.m_user];
    const auto same = std::find_if(known.begin(), known.end(), [&](const auto& entry) {
        return entry.first == ticket.m_client;
    });
    if (same != known.end()) {
        same->second = now;
        return;
    }
    if (known.size() >= kKnownPerUser) {
        // The client that logged in longest ago makes room.
        known.erase(std::min_element(known.begin(), known.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        }));
    }
    known.emplace_back(ticket.m_client, now);
}

void CLoginThrottle::Abandoned(const CLoginTicket& ticket) {
    if (!ticket.m_admitted) {
        return;
    }
    std::lock_guard lock(m_mutex);
    Refund(m_pairFailures, PairKey(ticket.m_user, ticket.m_client), ticket.m_reserved);
    Refund(m_userFailures, ticket.m_user, ticket.m_reserved);
}

std::size_t CLoginThrottle::KeysHeld() {
    std::lock_guard lock(m_mutex);
    return m_clientAttempts.m_keys.size() + m_pairFailures.m_keys.size() +
           m_userFailures.m_keys.size() + m_lastSlot.size() + m_known.size();
}
