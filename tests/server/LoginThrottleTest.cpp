// The login limits, on the throttle's own clock: counted before the
// password check, per client and per user and client, and spaced out per
// user past the long window's cap.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "server/LoginThrottle.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

}  // namespace

// The race that counting after the check lost: 48 threads guessing one
// user's password at once from one client get at most the limit of checks.
TEST(LoginThrottle, ParallelGuessesGetNoMoreChecksThanTheLimit) {
    CLoginThrottle throttle({.m_failuresPerUser = 5, .m_attemptsPerAddress = 1000});
    std::atomic<int> admitted{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 48; ++i) {
        threads.emplace_back([&] {
            while (!go) {
                std::this_thread::yield();
            }
            const CLoginTicket ticket = throttle.Admit("alice", "192.0.2.1", kNow);
            if (ticket.m_admitted) {
                ++admitted;
                // The password check takes a while; the others arrive meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                throttle.Failed(ticket);
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(admitted, 5);
}

TEST(LoginThrottle, FailuresHoldBackTheClientThatFailedNotTheUser) {
    CLoginThrottle throttle(
        {.m_failuresPerUser = 3, .m_attemptsPerAddress = 10, .m_windowSeconds = 60});
    for (int i = 0; i < 3; ++i) {
        CLoginTicket ticket = throttle.Admit("alice", "203.0.113.9", kNow);
        ASSERT_TRUE(ticket.m_admitted);
        throttle.Failed(ticket);
    }
    // The stranger is held back for alice, not for others...
    EXPECT_FALSE(throttle.Admit("alice", "203.0.113.9", kNow).m_admitted);
    CLoginTicket other = throttle.Admit("bob", "203.0.113.9", kNow);
    EXPECT_TRUE(other.m_admitted);
    throttle.Failed(other);
    // ... and alice from her own address is let in at once, while the
    // stranger keeps failing.
    const CLoginTicket alice = throttle.Admit("alice", "198.51.100.7", kNow);
    ASSERT_TRUE(alice.m_admitted);
    EXPECT_EQ(alice.m_delaySeconds, 0);
    throttle.Succeeded(alice, kNow);
    EXPECT_FALSE(throttle.Admit("alice", "203.0.113.9", kNow + 30).m_admitted);
    // The window passes.
    EXPECT_TRUE(throttle.Admit("alice", "203.0.113.9", kNow + 61).m_admitted);
}

TEST(LoginThrottle, ASuccessGivesItsReservationBackAndAClientIsLimitedInAll) {
    CLoginThrottle throttle(
        {.m_failuresPerUser = 2, .m_attemptsPerAddress = 6, .m_windowSeconds = 60});
    // One failure, then a success: the success clears the client's failures
    // for the user, so two more failures are allowed.
    CLoginTicket ticket = throttle.Admit("alice", "192.0.2.1", kNow);
    throttle.Failed(ticket);
    ticket = throttle.Admit("alice", "192.0.2.1", kNow);
    ASSERT_TRUE(ticket.m_admitted);
    throttle.Succeeded(ticket, kNow);
    for (int i = 0; i < 2; ++i) {
        ticket = throttle.Admit("alice", "192.0.2.1", kNow);
        ASSERT_TRUE(ticket.m_admitted) << i;
        throttle.Failed(ticket);
    }
    EXPECT_FALSE(throttle.Admit("alice", "192.0.2.1", kNow).m_admitted);
    // An attempt the database could not decide gives its reservation back.
    ticket = throttle.Admit("bob", "192.0.2.1", kNow);
    throttle.Abandoned(ticket);
    ticket = throttle.Admit("bob", "192.0.2.1", kNow);
    throttle.Abandoned(ticket);
    // Every attempt counts against the client, whatever it came to: six so
    // far (the refused one not).
    EXPECT_FALSE(throttle.Admit("carol", "192.0.2.1", kNow).m_admitted);
    EXPECT_TRUE(throttle.Admit("carol", "192.0.2.2", kNow).m_admitted);
}

// Guessing spread over many addresses: past the long cap each login waits
// for a slot, the slots twice as far apart with every failure up to the
// ceiling; none is refused, and a client the user logged in from before
// does not wait.
TEST(LoginThrottle, GuessesFromEverywhereAreSpacedOutNotRefused) {
    CLoginThrottle throttle({.m_failuresPerUser = 5,
                             .m_attemptsPerAddress = 30,
                             .m_windowSeconds = 300,
                             .m_failuresPerUserLong = 3,
                             .m_longWindowSeconds = 3600,
                             .m_delayCeilingSeconds = 8});
    const CLoginTicket before = throttle.Admit("alice", "198.51.100.7", kNow);
    throttle.Succeeded(before, kNow);
    int client = 0;
    const auto guess = [&](std::int64_t now) {
        const CLoginTicket ticket =
            throttle.Admit("alice", "10.0.0." + std::to_string(++client), now);
        EXPECT_TRUE(ticket.m_admitted);
        throttle.Failed(ticket);
        return ticket.m_delaySeconds;
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(guess(kNow), 0);
    }
    // Slots at +0, +2, +6, +14, then 8 apart (the ceiling).
    const std::int64_t expected[] = {0, 2, 6, 14, 22, 30};
    for (const std::int64_t delay : expected) {
        EXPECT_EQ(guess(kNow), delay);
    }
    // Time passing moves the slots nearer.
    EXPECT_EQ(guess(kNow + 30), 8);
    // The viewer waits like anyone from a new address, but is let in ...
    const CLoginTicket fresh = throttle.Admit("alice", "192.0.2.50", kNow + 30);
    EXPECT_TRUE(fresh.m_admitted);
    EXPECT_EQ(fresh.m_delaySeconds, 16);
    throttle.Abandoned(fresh);
    // ... and from where she logged in before, at once.
    const CLoginTicket known = throttle.Admit("alice", "198.51.100.7", kNow + 30);
    EXPECT_TRUE(known.m_admitted);
    EXPECT_EQ(known.m_delaySeconds, 0);
    // Other users are not slowed; and after the long window alice is not.
    EXPECT_EQ(throttle.Admit("bob", "10.0.0.1", kNow + 30).m_delaySeconds, 0);
    EXPECT_EQ(guess(kNow + 3601 + 30), 0);
}

TEST(LoginThrottle, TheTablesForgetWhatHasPassed) {
    CLoginThrottle throttle;
    std::int64_t now = kNow;
    for (int i = 0; i < 60000; ++i) {
        if (i % 1000 == 0) {
            now += 400;
        }
        const CLoginTicket ticket =
            throttle.Admit("user" + std::to_string(i),
                           "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250), now);
        throttle.Failed(ticket);
    }
    // Without sweeping, 60,000 attempts would leave 180,000 keys; what is
    // kept is bounded by what an hour (the long window) can hold.
    EXPECT_LT(throttle.KeysHeld(), 60000U);
}
