// The shop's part of the store against SQLite and a real PostgreSQL server:
// the catalogue, a table of ledger outcomes, purchases that race, refunds,
// the ledger's check, and the devices a viewer frees.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/LicenceDatabase.h"
#include "server/PostgresConnection.h"
#include "server/ShopStore.h"
#include "server/SqliteConnection.h"
#include "tests/support/StoreFixture.h"

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

class ShopStoreTest : public testing::TestWithParam<CStoreBackend> {
protected:
    void SetUp() override {
        m_fixture.MakeDatabase(GetParam(), m_url);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_store = m_fixture.Open(m_url);
        ASSERT_NE(m_store, nullptr);
        m_shop = m_store->Shop();
        ASSERT_NE(m_shop, nullptr);
        EXPECT_STORE_OK(m_store->AddUser({"ann", "scrypt$x"}));
        EXPECT_STORE_OK(m_shop->PutVideo({"V1", "第一集", 350, 7, 2}));
        EXPECT_STORE_OK(m_shop->PutVideo({"V2", "", 1000, std::nullopt, 1}));
        EXPECT_STORE_OK(m_shop->PutVideo({"FREE", "no price", std::nullopt, std::nullopt, 1}));
    }

    CLedgerEntry TopUp(const std::string& user, std::int64_t fen, const std::string& key = {}) {
        CLedgerEntry entry;
        entry.m_time = kNow;
        entry.m_user = user;
        entry.m_kind = LEDGER_TOPUP;
        entry.m_amountFen = fen;
        entry.m_source = key.empty() ? "admin" : "notify:" + key;
        entry.m_key = key;
        return entry;
    }

    std::int64_t BalanceOf(const std::string& user) {
        std::int64_t fen = -1;
        EXPECT_STORE_OK(m_shop->Balance(user, fen));
        return fen;
    }

    void ExpectLedgerSound() {
        std::vector<std::string> problems;
        EXPECT_STORE_OK(m_shop->CheckLedger(problems));
        for (const std::string& problem : problems) {
            ADD_FAILURE() << problem;
        }
    }

    CStoreFixture m_fixture;
    std::string m_url;
    std::unique_ptr<ILicenceDatabase> m_store;
    IShopStore* m_shop = nullptr;
};

TEST_P(ShopStoreTest, TheCatalogueKeepsPricesPeriodsAndLimits) {
    CVideoRecord video;
    EXPECT_STORE_OK(m_shop->FindVideo("V1", video));
    EXPECT_EQ(video.m_title, "第一集");
    EXPECT_EQ(video.m_priceFen, 350);
    EXPECT_EQ(video.m_days, 7);
    EXPECT_EQ(video.m_deviceLimit, 2);
    EXPECT_STORE_OK(m_shop->PutVideo({"V1", "renamed", 400, std::nullopt, 3}));
    EXPECT_STORE_OK(m_shop->FindVideo("V1", video));
    EXPECT_EQ(video.m_title, "renamed");
    EXPECT_EQ(video.m_days, std::nullopt);
    std::vector<CVideoRecord> videos;
    EXPECT_STORE_OK(m_shop->ListVideos(videos));
    ASSERT_EQ(videos.size(), 3u);
    EXPECT_EQ(videos[0].m_videoId, "FREE");
    EXPECT_EQ(videos[0].m_priceFen, std::nullopt);
    EXPECT_STORE_OK(m_shop->DeleteVideo("V2"));
    EXPECT_EQ(m_shop->DeleteVideo("V2").m_code, StoreCode::NotFound);
    EXPECT_EQ(m_shop->FindVideo("V2", video).m_code, StoreCode::NotFound);
}

// One viewer's money through each kind of event, in order: what each
// answers, the balance after it, and how many entries the ledger holds.
TEST_P(ShopStoreTest, LedgerOutcomes) {
    struct CStep {
        const char* m_what;
        std::function<CStoreStatus(IShopStore&)> m_do;
        StoreCode m_expected;
        std::int64_t m_balance;
        std::size_t m_entries;
    };
    CPurchaseResult bought;
    CLedgerEntry entry;
    const std::vector<CStep> steps = {
        {"top-up",
         [&](IShopStore& shop) {
             auto e = TopUp("ann", 500);
             return shop.Enter(e);
         },
         StoreCode::Ok, 500, 1},
        {"purchase",
         [&](IShopStore& shop) {
             return shop.Purchase("ann", "V1", 350, "form-1", "page", kNow, bought);
         },
         StoreCode::Ok, 150, 2},
        {"the same confirmation again",
         [&](IShopStore& shop) {
             CPurchaseResult again;
             CStoreStatus status = shop.Purchase("ann", "V1", 350, "form-1", "page", kNow, again);
             EXPECT_TRUE(again.m_repeated);
             EXPECT_EQ(again.m_entry.m_id, bought.m_entry.m_id);
             return status;
         },
         StoreCode::Ok, 150, 2},
        {"a second form while the grant holds",
         [&](IShopStore& shop) {
             CPurchaseResult held;
             CStoreStatus status = shop.Purchase("ann", "V1", 350, "form-2", "page", kNow, held);
             EXPECT_TRUE(held.m_alreadyHeld);
             return status;
         },
         StoreCode::Ok, 150, 2},
        {"short balance",
         [&](IShopStore& shop) {
             CPurchaseResult short_;
             CStoreStatus status = shop.Purchase("ann", "V2", 1000, "form-3", "page", kNow, short_);
             EXPECT_EQ(short_.m_balanceFen, 150);
             EXPECT_EQ(short_.m_priceFen, 1000);
             return status;
         },
         StoreCode::InsufficientFunds, 150, 2},
        {"a price that changed",
         [&](IShopStore& shop) {
             CPurchaseResult changed;
             return shop.Purchase("ann", "V2", 900, "form-4", "page", kNow, changed);
         },
         StoreCode::PriceChanged, 150, 2},
        {"not for sale",
         [&](IShopStore& shop) {
             CPurchaseResult none;
             return shop.Purchase("ann", "FREE", 0, "form-5", "page", kNow, none);
         },
         StoreCode::NotForSale, 150, 2},
        {"refund",
         [&](IShopStore& shop) { return shop.Refund("ann", "V1", "admin", "", kNow, entry); },
         StoreCode::Ok, 500, 3},
        {"refund again",
         [&](IShopStore& shop) { return shop.Refund("ann", "V1", "admin", "", kNow, entry); },
         StoreCode::Used, 500, 3},
        {"a correction below zero",
         [&](IShopStore& shop) {
             CLedgerEntry e = TopUp("ann", -501);
             e.m_kind = LEDGER_CORRECTION;
             return shop.Enter(e);
         },
         StoreCode::InsufficientFunds, 500, 3},
        {"a correction",
         [&](IShopStore& shop) {
             CLedgerEntry e = TopUp("ann", -100);
             e.m_kind = LEDGER_CORRECTION;
             e.m_note = "double top-up";
             return shop.Enter(e);
         },
         StoreCode::Ok, 400, 4},
        {"a notification",
         [&](IShopStore& shop) {
             auto e = TopUp("ann", 1234, "tx-77");
             return shop.Enter(e);
         },
         StoreCode::Ok, 1634, 5},
        {"the notification repeated",
         [&](IShopStore& shop) {
             CLedgerEntry e = TopUp("ann", 1234, "tx-77");
             CStoreStatus status = shop.Enter(e);
             EXPECT_EQ(e.m_balanceAfterFen, 1634) << "the first entry is given back";
             return status;
         },
         StoreCode::AlreadyExists, 1634, 5},
        {"an unknown viewer",
         [&](IShopStore& shop) {
             auto e = TopUp("nobody", 100);
             return shop.Enter(e);
         },
         StoreCode::NotFound, 1634, 5},
        {"past the largest balance",
         [&](IShopStore& shop) {
             auto e = TopUp("ann", BALANCE_MAX_FEN);
             return shop.Enter(e);
         },
         StoreCode::InsufficientFunds, 1634, 5},
    };
    for (const CStep& step : steps) {
        SCOPED_TRACE(step.m_what);
        const CStoreStatus status = step.m_do(*m_shop);
        EXPECT_EQ(status.m_code, step.m_expected) << Describe(status);
        EXPECT_EQ(BalanceOf("ann"), step.m_balance);
        std::vector<CLedgerEntry> entries;
        EXPECT_STORE_OK(m_shop->ListLedger("ann", 0, kNow + 1, entries));
        EXPECT_EQ(entries.size(), step.m_entries);
    }
    ExpectLedgerSound();
    // The refund took the grant away; the purchase had made it for 7 days
    // on 2 devices.
    EXPECT_EQ(bought.m_grant.m_expiry, kNow + 7 * 86400);
    EXPECT_EQ(bought.m_grant.m_deviceLimit, 2);
    CGrantRecord grant;
    EXPECT_EQ(m_store->FindGrant("ann", "V1", grant).m_code, StoreCode::NotFound);
}

TEST_P(ShopStoreTest, AnExpiredGrantIsBoughtAgainAndTheLedgerListsByTime) {
    auto e = TopUp("ann", 1000);
    EXPECT_STORE_OK(m_shop->Enter(e));
    CPurchaseResult first;
    EXPECT_STORE_OK(m_shop->Purchase("ann", "V1", 350, "k1", "page", kNow, first));
    CPurchaseResult second;
    // Eight days on, the seven-day grant has run out.
    const std::int64_t later = kNow + 8 * 86400;
    EXPECT_STORE_OK(m_shop->Purchase("ann", "V1", 350, "k2", "page", later, second));
    EXPECT_FALSE(second.m_alreadyHeld);
    EXPECT_EQ(second.m_grant.m_expiry, later + 7 * 86400);
    EXPECT_EQ(BalanceOf("ann"), 300);
    std::vector<CLedgerEntry> entries;
    EXPECT_STORE_OK(m_shop->ListLedger("", kNow + 1, later + 1, entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].m_key, "k2");
    EXPECT_EQ(entries[0].m_amountFen, -350);
    EXPECT_EQ(entries[0].m_videoId, "V1");
    ExpectLedgerSound();
}

// Many confirmations at once, on two stores of one database where the
// backend allows (two server instances): the balance covers ten of the
// hundred, and exactly ten are charged.
TEST_P(ShopStoreTest, ParallelPurchasesChargeOnlyWhatTheBalanceCovers) {
    for (int v = 0; v < 100; ++v) {
        EXPECT_STORE_OK(m_shop->PutVideo({"P" + std::to_string(v), "", 100, std::nullopt, 1}));
    }
    auto e = TopUp("ann", 1000);
    EXPECT_STORE_OK(m_shop->Enter(e));
    std::unique_ptr<ILicenceDatabase> second;
    if (GetParam() == CStoreBackend::Postgres) {
        second = m_fixture.Open(m_url);
        ASSERT_NE(second, nullptr);
    }
    IShopStore* shops[2] = {m_shop, second ? second->Shop() : m_shop};
    std::atomic<int> charged{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 100; ++t) {
        threads.emplace_back([&, t] {
            CPurchaseResult result;
            // Each form twice at once, as a double click sends it.
            for (int again = 0; again < 2; ++again) {
                const CStoreStatus status = shops[(t + again) % 2]->Purchase(
                    "ann", "P" + std::to_string(t), 100, "form-" + std::to_string(t), "page", kNow,
                    result);
                if (status.Ok() && !result.m_repeated && !result.m_alreadyHeld) {
                    ++charged;
                } else if (status.m_code == StoreCode::InsufficientFunds) {
                    ++refused;
                } else if (!status.Ok()) {
                    ++other;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(charged.load(), 10);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(BalanceOf("ann"), 0);
    std::vector<CLedgerEntry> entries;
    EXPECT_STORE_OK(m_shop->ListLedger("ann", 0, kNow + 1, entries));
    EXPECT_EQ(entries.size(), 11u);
    std::vector<CGrantRecord> grants;
    EXPECT_STORE_OK(m_store->ListGrants(grants));
    EXPECT_EQ(grants.size(), 10u);
    ExpectLedgerSound();
}

TEST_P(ShopStoreTest, OneNotificationDeliveredManyTimesAtOnceIsCreditedOnce) {
    std::unique_ptr<ILicenceDatabase> second;
    if (GetParam() == CStoreBackend::Postgres) {
        second = m_fixture.Open(m_url);
        ASSERT_NE(second, nullptr);
    }
    IShopStore* shops[2] = {m_shop, second ? second->Shop() : m_shop};
    std::atomic<int> first{0};
    std::atomic<int> repeats{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 50; ++t) {
        threads.emplace_back([&, t] {
            CLedgerEntry entry = TopUp("ann", 2500, "provider-tx-1");
            const CStoreStatus status = shops[t % 2]->Enter(entry);
            if (status.Ok()) {
                ++first;
            } else if (status.m_code == StoreCode::AlreadyExists &&
                       entry.m_balanceAfterFen == 2500) {
                ++repeats;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(repeats.load(), 49);
    EXPECT_EQ(BalanceOf("ann"), 2500);
    ExpectLedgerSound();
}

TEST_P(ShopStoreTest, TheLedgerRefusesChangesAndOutlivesTheAccount) {
    auto e = TopUp("ann", 700);
    EXPECT_STORE_OK(m_shop->Enter(e));
    m_store.reset();
    std::unique_ptr<ISqlConnection> connection;
    if (GetParam() == CStoreBackend::Sqlite) {
        ASSERT_TRUE(CSqliteConnection::Open(m_url.substr(7), 5000, connection).Ok());
    } else {
        ASSERT_TRUE(CPostgresConnection::Open(m_url, connection).Ok());
    }
    EXPECT_FALSE(connection->RunSchema("UPDATE ledger SET amount_fen = 1").Ok());
    EXPECT_FALSE(connection->RunSchema("DELETE FROM ledger").Ok());
    (void)connection->Finish();
    connection.reset();

    m_store = m_fixture.Open(m_url);
    ASSERT_NE(m_store, nullptr);
    m_shop = m_store->Shop();
    EXPECT_STORE_OK(m_store->DeleteUser("ann"));
    std::vector<CLedgerEntry> entries;
    EXPECT_STORE_OK(m_shop->ListLedger("ann", 0, INT64_MAX, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].m_kind, LEDGER_CORRECTION);
    EXPECT_EQ(entries[1].m_amountFen, -700);
    EXPECT_EQ(entries[1].m_balanceAfterFen, 0);
    // A new account of the same name starts from nothing, and the ledger
    // adds up.
    EXPECT_STORE_OK(m_store->AddUser({"ann", "scrypt$y"}));
    EXPECT_EQ(BalanceOf("ann"), 0);
    ExpectLedgerSound();
}

TEST_P(ShopStoreTest, DevicesAreListedAndFreedWithinTheViewersAllowance) {
    EXPECT_STORE_OK(m_store->PutGrant({"ann", "V1", std::nullopt, 2}));
    EXPECT_STORE_OK(
        m_store->RecordLicence({"l1", "ann", "V1", "phone", kNow, kNow + 10, kNow, {}}, kNow));
    EXPECT_STORE_OK(m_store->RecordLicence(
        {"l2", "ann", "V1", "laptop", kNow, kNow + 10, kNow + 50, {}}, kNow + 50));
    EXPECT_EQ(m_store
                  ->RecordLicence({"l3", "ann", "V1", "tablet", kNow, kNow + 10, kNow + 60, {}},
                                  kNow + 60)
                  .m_code,
              StoreCode::DeviceLimit);
    std::vector<CDeviceRecord> devices;
    EXPECT_STORE_OK(m_shop->ListDevices("ann", devices));
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[1].m_device, "laptop");
    EXPECT_EQ(devices[1].m_lastUse, kNow + 50);
    EXPECT_EQ(devices[1].m_videos, std::vector<std::string>{"V1"});

    // The viewer frees the phone: the tablet gets its place.
    EXPECT_STORE_OK(m_shop->FreeDevice("ann", "phone", kNow + 100, 2));
    EXPECT_STORE_OK(m_store->RecordLicence(
        {"l4", "ann", "V1", "tablet", kNow, kNow + 10, kNow + 110, {}}, kNow + 110));
    EXPECT_EQ(m_shop->FreeDevice("ann", "phone", kNow + 120, 2).m_code, StoreCode::NotFound);
    EXPECT_STORE_OK(m_shop->FreeDevice("ann", "laptop", kNow + 130, 2));
    int left = -1;
    EXPECT_STORE_OK(m_shop->FreesLeft("ann", kNow + 140, 2, left));
    EXPECT_EQ(left, 0);
    EXPECT_EQ(m_shop->FreeDevice("ann", "tablet", kNow + 150, 2).m_code, StoreCode::LimitReached);
    // The administrator is not held to the viewer's allowance; thirty
    // days on, the viewer has theirs again.
    EXPECT_STORE_OK(m_shop->FreesLeft("ann", kNow + 100 + 30 * 86400 + 1, 2, left));
    EXPECT_EQ(left, 1);
    EXPECT_STORE_OK(m_shop->FreeDevice("ann", "tablet", kNow + 150, -1));
    EXPECT_STORE_OK(m_shop->ListDevices("ann", devices));
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(m_shop->ListDevices("nobody", devices).m_code, StoreCode::NotFound);
}

INSTANTIATE_TEST_SUITE_P(Backends, ShopStoreTest,
                         testing::Values(CStoreBackend::Sqlite, CStoreBackend::Postgres),
                         BackendName);

}  // namespace
