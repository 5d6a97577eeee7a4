// The licence store, one table of cases against SQLite and against a real
// PostgreSQL server: users, grants, codes, device limits, concurrent
// requests, and a database that goes away and comes back.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "server/LicenceDatabase.h"
#include "server/PostgresConnection.h"
#include "server/SqlLicenceDatabase.h"
#include "server/SqliteCheckpointer.h"
#include "server/SqliteConnection.h"
#include "tests/support/PostgresServer.h"
#include "tests/support/StatusAssert.h"
#include "tests/support/StoreFixture.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

#define ASSERT_STORE_OPENED(expr)                               \
    do {                                                        \
        const CStoreStatus openStatus_ = (expr);                \
        ASSERT_TRUE(openStatus_.Ok()) << Describe(openStatus_); \
    } while (0)

// Schema version 1 as its program made it, with a user, a grant for two
// devices and an unused code (the test adds the licences).
const std::vector<const char*> kSqliteVersion1 = {
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users (name TEXT PRIMARY KEY, password_hash TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS grants (user_name TEXT NOT NULL REFERENCES users (name) "
    "ON DELETE CASCADE, video_id TEXT NOT NULL, expiry INTEGER, device_limit INTEGER NOT NULL, "
    "PRIMARY KEY (user_name, video_id))",
    "CREATE TABLE IF NOT EXISTS devices (user_name TEXT NOT NULL REFERENCES users (name) "
    "ON DELETE CASCADE, device TEXT NOT NULL, first_seen INTEGER NOT NULL, "
    "PRIMARY KEY (user_name, device))",
    "CREATE TABLE IF NOT EXISTS licences (id TEXT PRIMARY KEY, user_name TEXT NOT NULL "
    "REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, device TEXT NOT NULL, "
    "not_before INTEGER NOT NULL, expiry INTEGER NOT NULL, issued INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS licences_by_grant ON licences (user_name, video_id, device)",
    "CREATE TABLE IF NOT EXISTS codes (hash TEXT PRIMARY KEY, user_name TEXT NOT NULL "
    "REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, "
    "expiry INTEGER NOT NULL, used INTEGER NOT NULL, device TEXT)",
    "CREATE INDEX IF NOT EXISTS codes_by_expiry ON codes (expiry)",
    "INSERT INTO schema_version VALUES (1)",
    "INSERT INTO users VALUES ('sam', 'scrypt$old')",
    "INSERT INTO grants VALUES ('sam', 'V1', NULL, 2)",
    "INSERT INTO codes VALUES ('old-code', 'sam', 'V1', 1800000300, 0, NULL)",
};
const std::vector<const char*> kPostgresVersion1 = {
    "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS users (name TEXT COLLATE \"C\" PRIMARY KEY, "
    "password_hash TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS grants (user_name TEXT COLLATE \"C\" NOT NULL REFERENCES users "
    "(name) ON DELETE CASCADE, video_id TEXT COLLATE \"C\" NOT NULL, expiry BIGINT, "
    "device_limit INTEGER NOT NULL, PRIMARY KEY (user_name, video_id))",
    "CREATE TABLE IF NOT EXISTS devices (user_name TEXT COLLATE \"C\" NOT NULL REFERENCES users "
    "(name) ON DELETE CASCADE, device TEXT NOT NULL, first_seen BIGINT NOT NULL, "
    "PRIMARY KEY (user_name, device))",
    "CREATE TABLE IF NOT EXISTS licences (id TEXT PRIMARY KEY, user_name TEXT COLLATE \"C\" "
    "NOT NULL REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, "
    "device TEXT NOT NULL, not_before BIGINT NOT NULL, expiry BIGINT NOT NULL, "
    "issued BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS licences_by_grant ON licences (user_name, video_id, device)",
    "CREATE TABLE IF NOT EXISTS codes (hash TEXT PRIMARY KEY, user_name TEXT COLLATE \"C\" "
    "NOT NULL REFERENCES users (name) ON DELETE CASCADE, video_id TEXT NOT NULL, "
    "expiry BIGINT NOT NULL, used INTEGER NOT NULL, device TEXT)",
    "CREATE INDEX IF NOT EXISTS codes_by_expiry ON codes (expiry)",
    "INSERT INTO schema_version VALUES (1)",
    "INSERT INTO users VALUES ('sam', 'scrypt$old')",
    "INSERT INTO grants VALUES ('sam', 'V1', NULL, 2)",
    "INSERT INTO codes VALUES ('old-code', 'sam', 'V1', 1800000300, 0, NULL)",
};

class LicenceDatabaseTest : public testing::TestWithParam<CStoreBackend> {
protected:
    void SetUp() override {
        m_fixture.MakeDatabase(GetParam(), m_url);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_store = m_fixture.Open(m_url);
        ASSERT_NE(m_store, nullptr);
    }

    void AddUser(const std::string& name) {
        EXPECT_STORE_OK(m_store->AddUser({name, "scrypt$hash-of-" + name}));
    }

    CLicenceRecord Licence(const std::string& id, const std::string& user, const std::string& video,
                           const std::string& device) {
        return {id, user, video, device, kNow, kNow + 3600, kNow, {}};
    }

    CStoreFixture m_fixture;
    std::string m_url;
    std::unique_ptr<ILicenceDatabase> m_store;
};

TEST_P(LicenceDatabaseTest, UsersAreAddedFoundAndDeletedWithAllTheyHold) {
    AddUser("alice");
    EXPECT_EQ(m_store->AddUser({"alice", "other"}).m_code, StoreCode::AlreadyExists);

    CUserRecord user;
    EXPECT_STORE_OK(m_store->FindUser("alice", user));
    EXPECT_EQ(user.m_name, "alice");
    EXPECT_EQ(user.m_passwordHash, "scrypt$hash-of-alice");
    // Names compare byte for byte.
    EXPECT_EQ(m_store->FindUser("Alice", user).m_code, StoreCode::NotFound);

    EXPECT_STORE_OK(m_store->PutGrant({"alice", "V1", std::nullopt, 2}));
    EXPECT_STORE_OK(m_store->SaveCode({"h1", "alice", "V1", kNow + 60, {}}));
    EXPECT_STORE_OK(m_store->RecordLicence(Licence("L1", "alice", "V1", "D1"), kNow));

    EXPECT_STORE_OK(m_store->DeleteUser("alice"));
    EXPECT_EQ(m_store->FindUser("alice", user).m_code, StoreCode::NotFound);
    EXPECT_EQ(m_store->DeleteUser("alice").m_code, StoreCode::NotFound);
    std::vector<CGrantRecord> grants;
    EXPECT_STORE_OK(m_store->ListGrants(grants));
    EXPECT_TRUE(grants.empty());
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(m_store->ListLicences("alice", licences));
    EXPECT_TRUE(licences.empty());
    CCodeRecord code;
    EXPECT_EQ(m_store->TakeCode("h1", "device-1", kNow, code).m_code, StoreCode::NotFound);
    // The name is free again, with nothing of the old account.
    AddUser("alice");
    EXPECT_EQ(m_store->TakeCode("h1", "device-1", kNow, code).m_code, StoreCode::NotFound);
}

TEST_P(LicenceDatabaseTest, GrantsAreReplacedRevokedAndListedInOrder) {
    // Values that would change a statement built as text are stored as they
    // are.
    const std::string odd = "o'brien\";--";
    const std::string video = "VID'); DROP TABLE grants; --";
    AddUser("bob");
    AddUser(odd);
    EXPECT_EQ(m_store->PutGrant({"nobody", "V1", std::nullopt, 1}).m_code, StoreCode::NotFound);

    EXPECT_STORE_OK(m_store->PutGrant({"bob", "V2", kNow + 100, 1}));
    EXPECT_STORE_OK(m_store->PutGrant({"bob", "V1", std::nullopt, 2}));
    EXPECT_STORE_OK(m_store->PutGrant({odd, video, kNow - 5, 3}));
    // A second grant of the same video replaces the first.
    EXPECT_STORE_OK(m_store->PutGrant({"bob", "V2", std::nullopt, 4}));

    std::vector<CGrantRecord> grants;
    EXPECT_STORE_OK(m_store->ListGrants(grants));
    ASSERT_EQ(grants.size(), 3u);
    EXPECT_EQ(grants[0].m_user, "bob");
    EXPECT_EQ(grants[0].m_videoId, "V1");
    EXPECT_EQ(grants[1].m_videoId, "V2");
    EXPECT_FALSE(grants[1].m_expiry.has_value());
    EXPECT_EQ(grants[1].m_deviceLimit, 4);
    EXPECT_EQ(grants[2].m_user, odd);
    EXPECT_EQ(grants[2].m_videoId, video);
    EXPECT_EQ(grants[2].m_expiry, kNow - 5);

    CGrantRecord grant;
    EXPECT_STORE_OK(m_store->FindGrant(odd, video, grant));
    EXPECT_EQ(grant.m_deviceLimit, 3);
    EXPECT_EQ(m_store->FindGrant("bob", "V3", grant).m_code, StoreCode::NotFound);

    EXPECT_STORE_OK(m_store->RevokeGrant("bob", "V1"));
    EXPECT_EQ(m_store->RevokeGrant("bob", "V1").m_code, StoreCode::NotFound);
    EXPECT_EQ(m_store->FindGrant("bob", "V1", grant).m_code, StoreCode::NotFound);
    EXPECT_STORE_OK(m_store->ListGrants(grants));
    EXPECT_EQ(grants.size(), 2u);
}

TEST_P(LicenceDatabaseTest, CodesAreTakenOnceAndNotAfterTheyExpire) {
    AddUser("carol");
    EXPECT_STORE_OK(m_store->SaveCode({"fresh", "carol", "V1", kNow + 300, {}}));
    EXPECT_STORE_OK(m_store->SaveCode({"stale", "carol", "V1", kNow, {}}));

    CCodeRecord code;
    EXPECT_STORE_OK(m_store->TakeCode("fresh", "phone", kNow, code));
    EXPECT_EQ(code.m_device, "phone");
    EXPECT_EQ(code.m_user, "carol");
    EXPECT_EQ(code.m_videoId, "V1");
    EXPECT_EQ(code.m_expiry, kNow + 300);
    // Another device cannot take it; the code names the one it is bound to.
    CCodeRecord again;
    EXPECT_EQ(m_store->TakeCode("fresh", "laptop", kNow, again).m_code, StoreCode::Used);
    EXPECT_EQ(again.m_device, "phone");
    // A code expires at its expiry time, and stays expired once it has.
    EXPECT_EQ(m_store->TakeCode("stale", "device-1", kNow, code).m_code, StoreCode::Expired);
    EXPECT_EQ(m_store->TakeCode("stale", "device-1", kNow - 10, code).m_code, StoreCode::Ok);
    EXPECT_EQ(m_store->TakeCode("unknown", "device-1", kNow, code).m_code, StoreCode::NotFound);
    EXPECT_EQ(m_store->SaveCode({"fresh", "carol", "V1", kNow + 300, {}}).m_code,
              StoreCode::AlreadyExists);

    // Purging removes what expired before the time, used or not.
    EXPECT_STORE_OK(m_store->SaveCode({"later", "carol", "V1", kNow + 900, {}}));
    EXPECT_STORE_OK(m_store->PurgeCodes(kNow + 301));
    EXPECT_EQ(m_store->TakeCode("fresh", "device-1", kNow, code).m_code, StoreCode::NotFound);
    EXPECT_EQ(m_store->TakeCode("stale", "device-1", kNow - 10, code).m_code, StoreCode::NotFound);
    EXPECT_STORE_OK(m_store->TakeCode("later", "device-1", kNow, code));
}

TEST_P(LicenceDatabaseTest, ConcurrentTakesOfOneCodeGiveItToOne) {
    AddUser("dan");
    EXPECT_STORE_OK(m_store->SaveCode({"once", "dan", "V1", kNow + 300, {}}));
    // Each thread its own store, so the takes meet in the database.
    constexpr int kThreads = 6;
    std::vector<std::unique_ptr<ILicenceDatabase>> stores;
    for (int i = 0; i < kThreads; ++i) {
        stores.push_back(m_fixture.Open(m_url, {.m_busyTimeoutMs = 5000, .m_connections = 1}));
        ASSERT_NE(stores.back(), nullptr);
    }
    std::atomic<int> taken{0};
    std::atomic<int> used{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            CCodeRecord code;
            const StoreCode result =
                stores[i]->TakeCode("once", "device-" + std::to_string(i), kNow, code).m_code;
            (result == StoreCode::Ok ? taken : used) +=
                result == StoreCode::Ok || result == StoreCode::Used;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(taken.load(), 1);
    EXPECT_EQ(used.load(), kThreads - 1);
}

TEST_P(LicenceDatabaseTest, LicencesHonourTheGrantAndItsDeviceLimit) {
    AddUser("erin");
    EXPECT_STORE_OK(m_store->PutGrant({"erin", "V1", std::nullopt, 2}));
    EXPECT_STORE_OK(m_store->PutGrant({"erin", "V2", kNow, 5}));

    const struct {
        const char* m_id;
        const char* m_video;
        const char* m_device;
        StoreCode m_expected;
    } cases[] = {
        {"L1", "V1", "phone", StoreCode::Ok},
        {"L2", "V1", "phone", StoreCode::Ok},  // a device it knows again
        {"L3", "V1", "tablet", StoreCode::Ok},
        {"L4", "V1", "laptop", StoreCode::DeviceLimit},
        {"L5", "V1", "tablet", StoreCode::Ok},  // still one of the two
        {"L6", "V2", "phone", StoreCode::Expired},
        {"L7", "V3", "phone", StoreCode::NotFound},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            m_store->RecordLicence(Licence(c.m_id, "erin", c.m_video, c.m_device), kNow).m_code,
            c.m_expected)
            << c.m_id;
    }
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(m_store->ListLicences("erin", licences));
    ASSERT_EQ(licences.size(), 4u);
    EXPECT_EQ(licences[0].m_licenceId, "L1");
    EXPECT_EQ(licences[0].m_device, "phone");
    EXPECT_EQ(licences[0].m_expiry, kNow + 3600);

    // A grant with a higher limit lets the third device in.
    EXPECT_STORE_OK(m_store->PutGrant({"erin", "V1", std::nullopt, 3}));
    EXPECT_STORE_OK(m_store->RecordLicence(Licence("L8", "erin", "V1", "laptop"), kNow));
}

TEST_P(LicenceDatabaseTest, ConcurrentLicencesNeverExceedTheDeviceLimit) {
    AddUser("fay");
    constexpr int kLimit = 3;
    EXPECT_STORE_OK(m_store->PutGrant({"fay", "V1", std::nullopt, kLimit}));
    constexpr int kThreads = 8;
    constexpr int kPerThread = 3;
    std::vector<std::unique_ptr<ILicenceDatabase>> stores;
    for (int i = 0; i < kThreads; ++i) {
        stores.push_back(m_fixture.Open(m_url, {.m_busyTimeoutMs = 10000, .m_connections = 1}));
        ASSERT_NE(stores.back(), nullptr);
    }
    std::atomic<int> recorded{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kPerThread; ++k) {
                const std::string name = std::to_string(t) + "-" + std::to_string(k);
                const StoreCode result =
                    stores[t]
                        ->RecordLicence(Licence("L" + name, "fay", "V1", "D" + name), kNow)
                        .m_code;
                (result == StoreCode::Ok            ? recorded
                 : result == StoreCode::DeviceLimit ? refused
                                                    : other)++;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(recorded.load(), kLimit);
    EXPECT_EQ(refused.load(), kThreads * kPerThread - kLimit);
    EXPECT_EQ(other.load(), 0);
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(m_store->ListLicences("fay", licences));
    EXPECT_EQ(licences.size(), static_cast<std::size_t>(kLimit));
}

// RedeemCode: the code and the licence in one transaction. A code the
// grant refuses stays used; a code that is not taken records nothing.
TEST_P(LicenceDatabaseTest, RedeemingACodeTakesItAndRecordsTheLicenceAtOnce) {
    AddUser("kim");
    AddUser("lee");
    EXPECT_STORE_OK(m_store->PutGrant({"kim", "V1", std::nullopt, 1}));
    EXPECT_STORE_OK(m_store->PutGrant({"kim", "V2", kNow, 1}));
    for (const char* hash : {"c1", "c2", "c3", "c4", "c6"}) {
        EXPECT_STORE_OK(m_store->SaveCode({hash, "kim", "V1", kNow + 300, {}}));
    }
    EXPECT_STORE_OK(m_store->SaveCode({"c5", "kim", "V2", kNow + 300, {}}));
    EXPECT_STORE_OK(m_store->SaveCode({"stale", "kim", "V1", kNow, {}}));
    EXPECT_STORE_OK(m_store->SaveCode({"nogrant", "lee", "V1", kNow + 300, {}}));

    const struct {
        const char* m_hash;
        const char* m_video;  // the video the request names
        const char* m_device;
        StoreCode m_expected;
        bool m_taken;  // the code was taken (and stays used)
        bool m_recorded;
    } cases[] = {
        {"c1", "V1", "phone", StoreCode::Ok, true, true},
        {"c1", "V1", "phone", StoreCode::Used, false, false},
        {"c2", "V1", "phone", StoreCode::Ok, true, true},  // the device it knows
        {"c3", "V1", "laptop", StoreCode::DeviceLimit, true, false},
        {"c4", "V9", "phone", StoreCode::NotFound, true, false},  // handed over for V1
        {"c5", "V2", "phone", StoreCode::Expired, true, false},   // the grant expired
        {"nogrant", "V1", "phone", StoreCode::NotFound, true, false},
        {"stale", "V1", "phone", StoreCode::Expired, false, false},
        {"unknown", "V1", "phone", StoreCode::NotFound, false, false},
    };
    std::size_t recorded = 0;
    for (const auto& c : cases) {
        const std::string id = std::string("L-") + c.m_hash + "-" + std::to_string(recorded);
        CLicenceRecord licence = Licence(id, "ignored", c.m_video, c.m_device);
        licence.m_expiry = kNow + 7200;
        CCodeRecord code;
        std::int64_t until = 0;
        EXPECT_EQ(m_store->RedeemCode(c.m_hash, licence, kNow, code, &until).m_code, c.m_expected)
            << c.m_hash;
        EXPECT_EQ(!code.m_codeHash.empty(), c.m_taken) << c.m_hash;
        if (c.m_taken) {
            EXPECT_EQ(code.m_device, c.m_device) << c.m_hash;
            CCodeRecord again;
            EXPECT_EQ(m_store->TakeCode(c.m_hash, c.m_device, kNow, again).m_code, StoreCode::Used)
                << c.m_hash;
        }
        if (c.m_recorded) {
            ++recorded;
            EXPECT_EQ(code.m_user, "kim");
            EXPECT_EQ(code.m_videoId, c.m_video);
            EXPECT_EQ(until, kNow + 7200);
        }
        if (std::string(c.m_hash) == "c4") {
            EXPECT_EQ(code.m_videoId, "V1");
        }
    }
    // Recorded for the code's user, not the name the caller put in.
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(m_store->ListLicences("kim", licences));
    ASSERT_EQ(licences.size(), recorded);
    EXPECT_EQ(licences[0].m_device, "phone");
    EXPECT_STORE_OK(m_store->ListLicences("ignored", licences));
    EXPECT_TRUE(licences.empty());
    EXPECT_STORE_OK(m_store->ListLicences("lee", licences));
    EXPECT_TRUE(licences.empty());
}

// Concurrent requests of one user, each with a code of its own for a device
// of its own, from stores of their own: exactly the limit gets licences.
TEST_P(LicenceDatabaseTest, ConcurrentRedeemsNeverExceedTheDeviceLimit) {
    AddUser("max");
    constexpr int kLimit = 2;
    constexpr int kThreads = 6;
    EXPECT_STORE_OK(m_store->PutGrant({"max", "V1", std::nullopt, kLimit}));
    std::vector<std::unique_ptr<ILicenceDatabase>> stores;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_STORE_OK(m_store->SaveCode({"m" + std::to_string(t), "max", "V1", kNow + 300, {}}));
        stores.push_back(m_fixture.Open(m_url, {.m_busyTimeoutMs = 10000, .m_connections = 1}));
        ASSERT_NE(stores.back(), nullptr);
    }
    std::atomic<int> recorded{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CCodeRecord code;
            const std::string name = std::to_string(t);
            const StoreCode result =
                stores[t]
                    ->RedeemCode("m" + name, Licence("L" + name, "max", "V1", "D" + name), kNow,
                                 code)
                    .m_code;
            (result == StoreCode::Ok ? recorded : refused) +=
                result == StoreCode::Ok || result == StoreCode::DeviceLimit;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(recorded.load(), kLimit);
    EXPECT_EQ(refused.load(), kThreads - kLimit);
}

// Servers starting together on one database each offer a secret of their
// own; all of them keep the one stored first, and so does every later one.
TEST_P(LicenceDatabaseTest, ServersStartingTogetherKeepOneSecret) {
    constexpr int kThreads = 6;
    std::vector<std::unique_ptr<ILicenceDatabase>> stores;
    for (int i = 0; i < kThreads; ++i) {
        stores.push_back(m_fixture.Open(m_url, {.m_busyTimeoutMs = 5000, .m_connections = 1}));
        ASSERT_NE(stores.back(), nullptr);
    }
    std::vector<std::string> kept(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            EXPECT_STORE_OK(
                stores[i]->KeepSecret("form_token", "candidate-" + std::to_string(i), kept[i]));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_EQ(kept.front().rfind("candidate-", 0), 0U) << kept.front();
    for (const std::string& value : kept) {
        EXPECT_EQ(value, kept.front());
    }
    m_store.reset();
    m_store = m_fixture.Open(m_url);
    ASSERT_NE(m_store, nullptr);
    std::string later;
    EXPECT_STORE_OK(m_store->KeepSecret("form_token", "another", later));
    EXPECT_EQ(later, kept.front());
    // Another name is another secret.
    EXPECT_STORE_OK(m_store->KeepSecret("other", "its own", later));
    EXPECT_EQ(later, "its own");
}

TEST_P(LicenceDatabaseTest, ADatabaseOpenedAgainKeepsWhatWasRecorded) {
    AddUser("gus");
    EXPECT_STORE_OK(m_store->PutGrant({"gus", "V1", kNow + 10, 1}));
    m_store.reset();
    // Opening an existing database neither recreates nor clears it.
    m_store = m_fixture.Open(m_url);
    ASSERT_NE(m_store, nullptr);
    CGrantRecord grant;
    EXPECT_STORE_OK(m_store->FindGrant("gus", "V1", grant));
    EXPECT_EQ(grant.m_expiry, kNow + 10);
}

// A licence request asked again by the device that took its code (its
// answer was lost) gets the licence recorded then, token and all, and
// nothing new is recorded; another device gets Used. A licence whose
// expiry the grant cuts, or signed for another user, is signed anew
// before it is recorded.
TEST_P(LicenceDatabaseTest, ARequestAskedAgainByItsDeviceGetsTheLicenceRecorded) {
    AddUser("pat");
    EXPECT_STORE_OK(m_store->PutGrant({"pat", "V1", std::nullopt, 2}));
    EXPECT_STORE_OK(m_store->PutGrant({"pat", "V2", kNow + 600, 2}));
    for (const char* hash : {"r1", "r2"}) {
        EXPECT_STORE_OK(m_store->SaveCode({hash, "pat", "V1", kNow + 300, {}}));
    }
    EXPECT_STORE_OK(m_store->SaveCode({"r3", "pat", "V2", kNow + 300, {}}));
    int seals = 0;
    const LicenceSealer seal = [&](CLicenceRecord& licence) {
        ++seals;
        licence.m_token = "token-of-" + licence.m_licenceId + "-for-" + licence.m_user + "-until-" +
                          std::to_string(licence.m_expiry);
        return true;
    };

    CLicenceRecord first = Licence("L-first", "pat", "V1", "phone");
    first.m_token = "token-first";
    CCodeRecord code;
    CLicenceRecord recorded;
    std::int64_t until = 0;
    EXPECT_STORE_OK(m_store->RedeemCode("r1", first, kNow, code, &until, seal, &recorded));
    EXPECT_EQ(recorded.m_licenceId, "L-first");
    EXPECT_EQ(recorded.m_token, "token-first");
    EXPECT_EQ(recorded.m_expiry, until);
    EXPECT_EQ(seals, 0);

    // Again from the phone, with the licence it would make now: the one
    // recorded comes back, and a second and third time too.
    for (int attempt = 0; attempt < 3; ++attempt) {
        CLicenceRecord again = Licence("L-again-" + std::to_string(attempt), "pat", "V1", "phone");
        again.m_token = "token-again";
        CCodeRecord retried;
        CLicenceRecord earlier;
        std::int64_t retriedUntil = 0;
        EXPECT_STORE_OK(
            m_store->RedeemCode("r1", again, kNow + 5, retried, &retriedUntil, seal, &earlier));
        EXPECT_EQ(earlier.m_licenceId, "L-first");
        EXPECT_EQ(earlier.m_token, "token-first");
        EXPECT_EQ(earlier.m_device, "phone");
        EXPECT_EQ(retried.m_user, "pat");
        EXPECT_EQ(retried.m_videoId, "V1");
        EXPECT_EQ(retriedUntil, until);
    }
    // Another device, or the phone asking for another video with it: used.
    CCodeRecord other;
    CLicenceRecord stranger = Licence("L-stranger", "pat", "V1", "laptop");
    stranger.m_token = "token-stranger";
    CLicenceRecord none;
    EXPECT_EQ(m_store->RedeemCode("r1", stranger, kNow, other, nullptr, seal, &none).m_code,
              StoreCode::Used);
    EXPECT_EQ(other.m_device, "phone");
    EXPECT_TRUE(none.m_token.empty());
    CLicenceRecord elsewhere = Licence("L-elsewhere", "pat", "V2", "phone");
    elsewhere.m_token = "token-elsewhere";
    EXPECT_EQ(m_store->RedeemCode("r1", elsewhere, kNow, other, nullptr, seal).m_code,
              StoreCode::Used);

    // Signed for the wrong user: signed anew for the code's.
    CLicenceRecord wrongUser = Licence("L-user", "somebody", "V1", "tablet");
    wrongUser.m_token = "token-wrong-user";
    EXPECT_STORE_OK(m_store->RedeemCode("r2", wrongUser, kNow, code, &until, seal, &recorded));
    EXPECT_EQ(seals, 1);
    EXPECT_EQ(recorded.m_token, "token-of-L-user-for-pat-until-" + std::to_string(kNow + 3600));
    EXPECT_EQ(recorded.m_user, "pat");
    // The grant ends before the licence would: signed anew for its end.
    CLicenceRecord cut = Licence("L-cut", "pat", "V2", "phone");
    cut.m_token = "token-uncut";
    EXPECT_STORE_OK(m_store->RedeemCode("r3", cut, kNow, code, &until, seal, &recorded));
    EXPECT_EQ(seals, 2);
    EXPECT_EQ(until, kNow + 600);
    EXPECT_EQ(recorded.m_token, "token-of-L-cut-for-pat-until-" + std::to_string(kNow + 600));

    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(m_store->ListLicences("pat", licences));
    ASSERT_EQ(licences.size(), 3u);
    // Each recorded with the token handed out (ordered by ID).
    EXPECT_EQ(licences[0].m_token, "token-of-L-cut-for-pat-until-" + std::to_string(kNow + 600));
    EXPECT_EQ(licences[1].m_token, "token-first");
    EXPECT_EQ(licences[2].m_token, "token-of-L-user-for-pat-until-" + std::to_string(kNow + 3600));
    // What a request reads before it signs.
    CCodeState state;
    EXPECT_STORE_OK(m_store->PeekCode("r3", state));
    EXPECT_TRUE(state.m_used);
    EXPECT_TRUE(state.m_granted);
    EXPECT_EQ(state.m_grantExpiry, kNow + 600);
    EXPECT_EQ(state.m_code.m_user, "pat");
    EXPECT_EQ(state.m_code.m_device, "phone");
    EXPECT_EQ(m_store->PeekCode("none", state).m_code, StoreCode::NotFound);
}

// Many requests at once, one of which fails half-way (its licence ID is
// taken, after its code was taken and its device counted): it alone is
// refused, with nothing of it left (its code unused, its device not
// counted), and every other one is recorded. On SQLite they meet in the
// writer's group transactions.
TEST_P(LicenceDatabaseTest, ConcurrentRequestsAreEachAllOrNothing) {
    AddUser("quinn");
    constexpr int kRequests = 50;
    constexpr int kFailing = 17;
    // Room for the device before, the requests' and one more.
    EXPECT_STORE_OK(m_store->PutGrant({"quinn", "V1", std::nullopt, kRequests + 1}));
    EXPECT_STORE_OK(m_store->RecordLicence(Licence("L-taken", "quinn", "V1", "D-old"), kNow));
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_STORE_OK(
            m_store->SaveCode({"q" + std::to_string(i), "quinn", "V1", kNow + 300, {}}));
    }
    std::atomic<int> ready{0};
    std::vector<StoreCode> results(kRequests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRequests; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = std::to_string(i);
            CLicenceRecord licence =
                Licence(i == kFailing ? "L-taken" : "L" + name, "quinn", "V1", "D" + name);
            licence.m_token = "token-" + name;
            ++ready;
            while (ready.load() < kRequests) {
                std::this_thread::yield();
            }
            CCodeRecord code;
            results[i] = m_store->RedeemCode("q" + name, licence, kNow, code).m_code;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(results[i], i == kFailing ? StoreCode::AlreadyExists : StoreCode::Ok) << i;
    }
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(m_store->ListLicences("quinn", licences));
    EXPECT_EQ(licences.size(), static_cast<std::size_t>(kRequests));
    // The failed one's code is still unused, and its device took no place:
    // the grant's last place is free for one more device, then none.
    CCodeRecord code;
    EXPECT_STORE_OK(m_store->TakeCode("q" + std::to_string(kFailing), "D-late", kNow, code));
    EXPECT_STORE_OK(m_store->RecordLicence(Licence("L-last", "quinn", "V1", "D-last"), kNow));
    EXPECT_EQ(m_store->RecordLicence(Licence("L-over", "quinn", "V1", "D-over"), kNow).m_code,
              StoreCode::DeviceLimit);
    if (auto* sql = dynamic_cast<CSqlLicenceDatabase*>(m_store.get()); sql && sql->Writes() > 0) {
        // Requests that arrived together shared transactions.
        EXPECT_LT(sql->Transactions(), sql->Writes());
    }
}

// Fifty devices race for the three places of one grant, through one store
// as a server shares it: exactly three get licences, the rest are refused
// at once, and nobody waits long.
TEST_P(LicenceDatabaseTest, FiftyDevicesRaceForOneGrant) {
    AddUser("ray");
    constexpr int kDevices = 50;
    constexpr int kLimit = 3;
    EXPECT_STORE_OK(m_store->PutGrant({"ray", "V1", std::nullopt, kLimit}));
    m_store.reset();
    m_store = m_fixture.Open(m_url, {.m_busyTimeoutMs = 5000, .m_connections = 8});
    ASSERT_NE(m_store, nullptr);
    for (int i = 0; i < kDevices; ++i) {
        EXPECT_STORE_OK(
            m_store->SaveCode({"race" + std::to_string(i), "ray", "V1", kNow + 300, {}}));
    }
    std::atomic<int> ready{0};
    std::vector<StoreCode> results(kDevices);
    std::vector<double> waited(kDevices);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([&, i] {
            const std::string name = std::to_string(i);
            CLicenceRecord licence = Licence("L" + name, "ray", "V1", "D" + name);
            licence.m_token = "token-" + name;
            ++ready;
            while (ready.load() < kDevices) {
                std::this_thread::yield();
            }
            const auto start = std::chrono::steady_clock::now();
            CCodeRecord code;
            results[i] = m_store->RedeemCode("race" + name, licence, kNow, code).m_code;
            waited[i] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(results.begin(), results.end(), StoreCode::Ok), kLimit);
    EXPECT_EQ(std::count(results.begin(), results.end(), StoreCode::DeviceLimit),
              kDevices - kLimit);
    // Generous: other work shares the machine; before, some waited 30 s.
    EXPECT_LT(*std::max_element(waited.begin(), waited.end()), 5.0);
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(m_store->ListLicences("ray", licences));
    EXPECT_EQ(licences.size(), static_cast<std::size_t>(kLimit));
}

// A database of schema version 1, made by that version's statements, is
// brought to version 2 when opened: the devices of each grant come from
// the licences issued before, so the limit holds across the migration.
TEST_P(LicenceDatabaseTest, ADatabaseOfVersionOneIsMigrated) {
    m_store.reset();
    const bool sqlite = GetParam() == CStoreBackend::Sqlite;
    std::string url;
    if (sqlite) {
        url = "sqlite:" + m_fixture.m_folder.Folder("old") + "/licences.db";
    } else {
        m_fixture.MakeDatabase(GetParam(), url);
        ASSERT_FALSE(HasFatalFailure());
    }
    std::unique_ptr<ISqlConnection> connection;
    if (sqlite) {
        ASSERT_STORE_OPENED(CSqliteConnection::Open(url.substr(7), 5000, connection));
    } else {
        ASSERT_STORE_OPENED(CPostgresConnection::Open(url, connection));
    }
    for (const char* statement : sqlite ? kSqliteVersion1 : kPostgresVersion1) {
        const CStoreStatus made = connection->RunSchema(statement);
        ASSERT_TRUE(made.Ok()) << statement << ": " << Describe(made);
    }
    ASSERT_TRUE(connection->RunSchema("BEGIN").Ok());
    for (int i = 0; i < 300; ++i) {
        const std::string row = "INSERT INTO licences VALUES ('old" + std::to_string(i) +
                                "', 'sam', 'V1', '" + (i % 100 == 0 ? "tablet" : "phone") +
                                "', 1, 2, 1)";
        ASSERT_TRUE(connection->RunSchema(row.c_str()).Ok()) << row;
    }
    ASSERT_TRUE(connection->RunSchema("COMMIT").Ok());
    ASSERT_TRUE(connection->Finish().Ok());
    connection.reset();

    m_store = m_fixture.Open(url);
    ASSERT_NE(m_store, nullptr);
    // Two devices hold licences of the grant for two: a third is refused,
    // the two go on; the old code is redeemed.
    EXPECT_EQ(m_store->RecordLicence(Licence("new1", "sam", "V1", "laptop"), kNow).m_code,
              StoreCode::DeviceLimit);
    EXPECT_STORE_OK(m_store->RecordLicence(Licence("new2", "sam", "V1", "tablet"), kNow));
    CLicenceRecord licence = Licence("new3", "sam", "V1", "phone");
    licence.m_token = "token-new3";
    CCodeRecord code;
    CLicenceRecord recorded;
    EXPECT_STORE_OK(m_store->RedeemCode("old-code", licence, kNow, code, nullptr, {}, &recorded));
    EXPECT_EQ(recorded.m_token, "token-new3");
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(m_store->ListLicences("sam", licences));
    EXPECT_EQ(licences.size(), 302u);
    CUserRecord user;
    EXPECT_STORE_OK(m_store->FindUser("sam", user));
    EXPECT_EQ(user.m_passwordHash, "scrypt$old");

    // The version is 2 now, and opening again migrates nothing twice.
    m_store.reset();
    m_store = m_fixture.Open(url);
    ASSERT_NE(m_store, nullptr);
    EXPECT_STORE_OK(m_store->RecordLicence(Licence("new4", "sam", "V1", "phone"), kNow));
    m_store.reset();
    if (sqlite) {
        ASSERT_STORE_OPENED(CSqliteConnection::Open(url.substr(7), 5000, connection));
    } else {
        ASSERT_STORE_OPENED(CPostgresConnection::Open(url, connection));
    }
    std::vector<CSqlRow> rows;
    ASSERT_TRUE(connection->Run(SqlStatement::SchemaVersion, {}, &rows).Ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(0).value_or(""), std::to_string(LICENCE_DATABASE_SCHEMA_VERSION));
}

INSTANTIATE_TEST_SUITE_P(Backends, LicenceDatabaseTest,
                         testing::Values(CStoreBackend::Sqlite, CStoreBackend::Postgres),
                         BackendName);

// SQLite: a write lock held by another connection past the busy timeout
// makes the store unavailable, and it works again once the lock is gone.
TEST(LicenceDatabaseOutage, SqliteLockedPastTheTimeoutIsUnavailable) {
    CStoreFixture fixture;
    std::string url;
    fixture.MakeDatabase(CStoreBackend::Sqlite, url);
    std::unique_ptr<ILicenceDatabase> store = fixture.Open(url, {.m_busyTimeoutMs = 100});
    ASSERT_NE(store, nullptr);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(url.substr(7).c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const CStoreStatus locked = store->AddUser({"hal", "h"});
    EXPECT_EQ(locked.m_code, StoreCode::Unavailable) << Describe(locked);
    EXPECT_NE(Describe(locked).find("licences.db"), std::string::npos) << Describe(locked);
    ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    EXPECT_STORE_OK(store->AddUser({"hal", "h"}));
}

// SQLite: the serving connection leaves checkpoints to the store's own
// thread, which keeps the write-ahead log from growing without end; what
// was recorded is all there when the file is opened again.
TEST(LicenceDatabaseSqlite, CheckpointsKeepTheLogShortOffTheRequestPath) {
    CStoreFixture fixture;
    std::string url;
    fixture.MakeDatabase(CStoreBackend::Sqlite, url);
    std::unique_ptr<ILicenceDatabase> store = fixture.Open(url);
    ASSERT_NE(store, nullptr);
    EXPECT_STORE_OK(store->AddUser({"nat", "h"}));
    EXPECT_STORE_OK(store->PutGrant({"nat", "V1", std::nullopt, 1000}));
    constexpr int kLicences = 2500;
    for (int i = 0; i < kLicences; ++i) {
        const std::string name = std::to_string(i);
        EXPECT_STORE_OK(store->RecordLicence(
            {"L" + name, "nat", "V1", "D" + std::to_string(i % 500), kNow, kNow + 60, kNow, {}},
            kNow));
    }
    // Without a checkpoint the log would hold every page of every licence
    // (four or so each); with them it starts over before it is this long.
    const std::string wal = url.substr(7) + "-wal";
    struct stat info {};
    ASSERT_EQ(::stat(wal.c_str(), &info), 0);
    constexpr int kLogPagesAtMost =
        CSqliteCheckpointer::kPagesBeforeRestart + CSqliteCheckpointer::kPagesPerCheckpoint;
    EXPECT_LT(info.st_size, kLogPagesAtMost * (4096 + 24))
        << "the log has " << info.st_size << " bytes";

    store.reset();
    store = fixture.Open(url);
    ASSERT_NE(store, nullptr);
    std::vector<CLicenceRecord> licences;
    EXPECT_STORE_OK(store->ListLicences("nat", licences));
    EXPECT_EQ(licences.size(), static_cast<std::size_t>(kLicences));
}

// SQLite: the file removed, or replaced by another, under a running store
// makes every operation unavailable, naming the file, for good: no write
// goes to a file that the path no longer names. The -shm file cut short
// (which every connection maps) does too, and the store is then not
// closed, since closing would touch the map.
TEST(LicenceDatabaseSqlite, AFileRemovedOrReplacedUnderTheStoreMakesItUnavailable) {
    const struct {
        const char* m_name;
        std::function<void(const std::string& path)> m_fault;
        const char* m_words;
    } cases[] = {
        {"removed", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); },
         "was removed"},
        {"replaced",
         [](const std::string& path) {
             const std::string other = path + ".new";
             ASSERT_EQ(::system(("cp '" + path + "' '" + other + "'").c_str()), 0);
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         },
         "was replaced"},
        {"shm cut short",
         [](const std::string& path) { ASSERT_EQ(::truncate((path + "-shm").c_str(), 0), 0); },
         "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_name);
        CStoreFixture fixture;
        std::string url;
        fixture.MakeDatabase(CStoreBackend::Sqlite, url);
        const std::string path = url.substr(7);
        std::unique_ptr<ILicenceDatabase> store = fixture.Open(url);
        ASSERT_NE(store, nullptr);
        EXPECT_STORE_OK(store->AddUser({"uma", "h"}));
        EXPECT_STORE_OK(store->PutGrant({"uma", "V1", std::nullopt, 2}));
        c.m_fault(path);
        // The writes see it at once; the reads within the watch's interval.
        const CStoreStatus written = store->SaveCode({"u1", "uma", "V1", kNow + 60, {}});
        EXPECT_EQ(written.m_code, StoreCode::Unavailable) << Describe(written);
        EXPECT_NE(Describe(written).find(path), std::string::npos) << Describe(written);
        EXPECT_NE(Describe(written).find(c.m_words), std::string::npos) << Describe(written);
        std::this_thread::sleep_for(
            std::chrono::nanoseconds(2 * CSqliteFileWatch::kCheckIntervalNs));
        CUserRecord user;
        EXPECT_EQ(store->FindUser("uma", user).m_code, StoreCode::Unavailable);
        CLicenceRecord licence{"L1", "uma", "V1", "D1", kNow, kNow + 60, kNow, "token"};
        CCodeRecord code;
        EXPECT_EQ(store->RedeemCode("u1", licence, kNow, code).m_code, StoreCode::Unavailable);
        EXPECT_EQ(store->RecordLicence(licence, kNow).m_code, StoreCode::Unavailable);
        // Stays so, and the close says why.
        const CStoreStatus closed = store->Close();
        EXPECT_EQ(closed.m_code, StoreCode::Unavailable) << Describe(closed);
        EXPECT_NE(Describe(closed).find(path), std::string::npos) << Describe(closed);
        EXPECT_EQ(store->FindUser("uma", user).m_code, StoreCode::Unavailable);
    }
}

// PostgreSQL: a server stopped under the store makes it unavailable; once
// the server is back, every connection of the store works again.
TEST(LicenceDatabaseOutage, PostgresStoppedIsUnavailableAndRecovers) {
    if (CPostgresServer::BinaryFolder().empty()) {
        GTEST_SKIP() << POSTGRES_MISSING;
    }
    CPostgresServer server;
    ASSERT_TRUE(IsOk(server.Start()));
    ASSERT_TRUE(IsOk(server.CreateDatabase("outage")));
    CStoreFixture fixture;
    std::unique_ptr<ILicenceDatabase> store =
        fixture.Open(server.Url("outage"), {.m_connections = 3});
    ASSERT_NE(store, nullptr);
    EXPECT_STORE_OK(store->AddUser({"ivy", "h"}));

    ASSERT_TRUE(IsOk(server.Stop()));
    CUserRecord user;
    for (int i = 0; i < 4; ++i) {
        const CStoreStatus down = store->FindUser("ivy", user);
        EXPECT_EQ(down.m_code, StoreCode::Unavailable) << Describe(down);
    }

    ASSERT_TRUE(IsOk(server.Start()));
    for (int i = 0; i < 4; ++i) {
        EXPECT_STORE_OK(store->FindUser("ivy", user));
    }
    EXPECT_STORE_OK(store->PutGrant({"ivy", "V1", std::nullopt, 1}));
}

// A database that cannot be reached at all is unavailable, not a failure.
TEST(LicenceDatabaseOutage, AnUnreachableServerIsUnavailable) {
    CStoreFixture fixture;
    std::unique_ptr<ILicenceDatabase> store;
    const CStoreStatus status =
        OpenLicenceDatabase("postgresql://nobody:secret-word@/db?host=" + fixture.m_folder.Root() +
                                "&connect_timeout=2",
                            {}, store);
    EXPECT_EQ(status.m_code, StoreCode::Unavailable) << Describe(status);
    EXPECT_EQ(Describe(status).find("secret-word"), std::string::npos) << Describe(status);
}

TEST(LicenceDatabaseUrl, UrlsOfNeitherKindAndTheDefaultFile) {
    std::unique_ptr<ILicenceDatabase> store;
    const CStoreStatus wrong = OpenLicenceDatabase("mysql://host/db", {}, store);
    EXPECT_EQ(wrong.m_code, StoreCode::Failed);
    EXPECT_NE(Describe(wrong).find("mysql://host/db"), std::string::npos) << Describe(wrong);
    EXPECT_EQ(OpenLicenceDatabase("sqlite:", {}, store).m_code, StoreCode::Failed);
    EXPECT_EQ(RedactStoreUrl("postgresql://u:pw@h/db"), "postgresql://u:***@h/db");
    EXPECT_EQ(RedactStoreUrl("postgresql://u:p@w@h/db?sslmode=require"),
              "postgresql://u:***@h/db?sslmode=require");
    EXPECT_EQ(RedactStoreUrl("postgresql://h/db?user=u&password=pw&port=5"),
              "postgresql://h/db?user=u&password=***&port=5");
    EXPECT_EQ(RedactStoreUrl("postgresql://u@h/db?mypassword=x"),
              "postgresql://u@h/db?mypassword=x");

    CStoreFixture fixture;
    ::setenv("XDG_DATA_HOME", fixture.m_folder.Root().c_str(), 1);
    EXPECT_EQ(DefaultStoreUrl(), "sqlite:" + fixture.m_folder / "Pravoly/licences.db");
    store = fixture.Open(DefaultStoreUrl());
    ASSERT_NE(store, nullptr);
    // The database and its folder are the owner's alone.
    struct stat info {};
    ASSERT_EQ(::stat((fixture.m_folder / "Pravoly").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((fixture.m_folder / "Pravoly/licences.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
