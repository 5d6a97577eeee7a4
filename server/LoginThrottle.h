#pragma once
// The licence page's limits on login attempts, taken before the password is
// checked, so that guessing costs the guesser time, not the server scrypt
// work, and so that parallel guesses cannot slip past a limit together:
//
//  - per client (ClientKey of its address): every attempt in a window
//    (30 in 5 minutes);
//  - per user name and client: failed logins in the same window (5). Only
//    the client that failed is held back, so a stranger guessing a
//    viewer's password from elsewhere never locks the viewer out;
//  - per user name from every client together: failed logins over a longer
//    window (100 an hour). Past it, logins of that user are not refused but
//    spaced out: each waits for a slot of its own, the slots one second
//    apart at first and twice as far with every further failure, up to a
//    ceiling (60 s). A guesser with many addresses then gets one password
//    check per slot for that user, while the viewer's own login waits its
//    turn and is still checked. A client that logged in as the user before
//    (within 30 days, as this server remembers it) skips the slots.
//
// Admit reserves the attempt as a failure before the check (a failure in
// flight); Succeeded gives the reservation back, Failed lets it stand.
// Safe to use from the server's threads; the tables are swept as they grow.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct CLoginLimits {
    int m_failuresPerUser = 5;      // failed logins of one user name from one client in a window
    int m_attemptsPerAddress = 30;  // attempts from one client in a window
    std::int64_t m_windowSeconds = 300;
    // failed logins of one user name from all clients in the long window,
    // past which that user's logins are spaced out
    int m_failuresPerUserLong = 100;
    std::int64_t m_longWindowSeconds = 3600;
    std::int64_t m_delayCeilingSeconds = 60;  // the widest spacing of the slots
};

// One attempt's place in the throttle, from Admit to Failed or Succeeded.
struct CLoginTicket {
    bool m_admitted = false;
    // How long to wait before checking the password (0: at once).
    std::int64_t m_delaySeconds = 0;
    std::string m_user;
    std::string m_client;
    std::int64_t m_reserved = 0;  // the time of the failure reserved
};

class CLoginThrottle {
public:
    explicit CLoginThrottle(const CLoginLimits& limits = {});

    // Whether an attempt of user from client (a ClientKey) at now may go
    // ahead, and when; when it may, it is counted against the client and
    // reserved as a failure of the user.
    [[nodiscard]] CLoginTicket Admit(const std::string& user, const std::string& client,
                                     std::int64_t now);
    // The admitted attempt failed: its reserved failure stands.
    void Failed(const CLoginTicket& ticket);
    // The admitted attempt succeeded: its reservation is given back, the
    // client's failures for the user are cleared and the client is
    // remembered as one the user logs in from.
    void Succeeded(const CLoginTicket& ticket, std::int64_t now);
    // The admitted attempt came to neither (the database was away): its
    // reservation is given back.
    void Abandoned(const CLoginTicket& ticket);

    // How many keys the tables hold together (what the throttle's memory
    // grows with).
    [[nodiscard]] std::size_t KeysHeld();

private:
    using CTimes = std::deque<std::int64_t>;
    using CKnown = std::vector<std::pair<std::string, std::int64_t>>;  // client, last login
    // A table of times swept of keys whose window has passed once it holds
    // twice as many keys as after its last sweep.
    struct CTable {
        std::unordered_map<std::string, CTimes> m_keys;
        std::size_t m_sweepAt = 0;
    };
    void Sweep(CTable& table, std::int64_t since);
    void SweepSlotsAndKnown(std::int64_t now);
    static void Trim(CTimes& times, std::int64_t since);
    // Removes one reserved time from the key's times.
    static void Refund(CTable& table, const std::string& key, std::int64_t reserved);
    [[nodiscard]] bool IsKnown(const std::string& user, const std::string& client,
                               std::int64_t now) const;
    static std::string PairKey(const std::string& user, const std::string& client);

    CLoginLimits m_limits;
    std::mutex m_mutex;
    CTable m_clientAttempts;                                   // per client, window
    CTable m_pairFailures;                                     // per user and client, window
    CTable m_userFailures;                                     // per user, long window
    std::unordered_map<std::string, std::int64_t> m_lastSlot;  // per user
    std::unordered_map<std::string, CKnown> m_known;           // per user
    std::size_t m_sweepOthersAt = 0;
};
