// The web console's part of the store against SQLite and a real PostgreSQL
// server: administrators apart from viewers, sessions that end when idle,
// with their administrator or at logout, an audit the database keeps, the
// search of viewers byte for byte, and a database of version 3 brought to
// 4.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/AdminStore.h"
#include "server/LicenceDatabase.h"
#include "server/PostgresConnection.h"
#include "server/ShopStore.h"
#include "server/SqliteConnection.h"
#include "tests/support/StoreFixture.h"

namespace {

// Evaluates the expression once and, on failure, prints the described status. The do/while makes
// it one statement, so it fits after an unbraced if. ASSERT_TRUE returns from the enclosing
// function, so use this only in functions returning void.
#define ASSERT_STORE_OK(expr)                                     \
    do {                                                          \
        const CStoreStatus storeStatus_ = (expr);                 \
        ASSERT_TRUE(storeStatus_.Ok()) << Describe(storeStatus_); \
    } while (0)

// Times are whole seconds, and tests pass them in rather than reading a clock, so every expiry can
// be worked out exactly.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kIdle = 1800;

// Each test gets its own fixture, database and store, so names such as "boss" can be reused
// between tests. The parameter chooses the backend.
class AdminStoreTest : public testing::TestWithParam<CStoreBackend> {
protected:
    void SetUp() override {
        m_fixture.MakeDatabase(GetParam(), m_url);
        // A skip or fatal failure inside MakeDatabase only returns from that helper, so SetUp has
        // to look for it before opening a database that may not exist.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_store = m_fixture.Open(m_url);
        ASSERT_NE(m_store, nullptr);
        m_admins = m_store->Admin();
        ASSERT_NE(m_admins, nullptr);
    }

    // A connection of the test's own to the database, beside the store.
    std::unique_ptr<ISqlConnection> Connect() {
        std::unique_ptr<ISqlConnection> connection;
        // SQLite is given the URL without its first seven characters, PostgreSQL the whole of it.
        // substr throws if the URL is shorter than that.
        const CStoreStatus opened = GetParam() == CStoreBackend::Sqlite
                                        ? CSqliteConnection::Open(m_url.substr(7), 5000, connection)
                                        : CPostgresConnection::Open(m_url, connection);
        // An ASSERT cannot be used here because the function returns a value. Callers therefore
        // check the pointer for null themselves.
        EXPECT_TRUE(opened.Ok()) << Describe(opened);
        return connection;
    }

    // The session's administrator when used at now, or "" when refused.
    std::string Use(const std::string& hash, std::int64_t now) {
        std::string admin;
        // The third argument is the idle cutoff: at kNow it is 1'800'000'000 - 1800 =
        // 1'799'998'200.
        const CStoreStatus status = m_admins->UseSession(hash, now, now - kIdle, admin);
        // NotFound is the ordinary refusal. Another error also gives "", but is recorded here so
        // that it cannot pass for a refusal.
        EXPECT_TRUE(status.Ok() || status.m_code == StoreCode::NotFound) << Describe(status);
        return status.Ok() ? admin : std::string();
    }

    // Members are destroyed in reverse order, so the store closes before the fixture that made its
    // database goes.
    CStoreFixture m_fixture;
    std::string m_url;
    std::unique_ptr<ILicenceDatabase> m_store;
    // Obtained from m_store and not owned here; it must be fetched again whenever the store is
    // reopened.
    IAdminStore* m_admins = nullptr;
};

TEST_P(AdminStoreTest, AdministratorsAreNotViewers) {
    EXPECT_STORE_OK(m_admins->AddAdmin({"boss", "scrypt$admin"}));
    EXPECT_STORE_OK(m_store->AddUser({"boss", "scrypt$viewer"}));
    EXPECT_EQ(m_admins->AddAdmin({"boss", "scrypt$other"}).m_code, StoreCode::AlreadyExists);

    CAdminRecord admin;
    EXPECT_STORE_OK(m_admins->FindAdmin("boss", admin));
    // Still the first hash, so the refused second AddAdmin overwrote nothing.
    EXPECT_EQ(admin.m_passwordHash, "scrypt$admin");
    CUserRecord viewer;
    EXPECT_STORE_OK(m_store->FindUser("boss", viewer));
    EXPECT_EQ(viewer.m_passwordHash, "scrypt$viewer");
    EXPECT_EQ(m_admins->FindAdmin("Boss", admin).m_code, StoreCode::NotFound);

    // Deleting the administrator leaves the viewer of that name.
    EXPECT_STORE_OK(m_admins->DeleteAdmin("boss"));
    // A repeated deletion reports NotFound, unlike a repeated CloseSession, which succeeds.
    EXPECT_EQ(m_admins->DeleteAdmin("boss").m_code, StoreCode::NotFound);
    EXPECT_EQ(m_admins->FindAdmin("boss", admin).m_code, StoreCode::NotFound);
    EXPECT_STORE_OK(m_store->FindUser("boss", viewer));
}

TEST_P(AdminStoreTest, SessionsLastWhileUsedAndEndWithLogoutOrTheirAdministrator) {
    ASSERT_STORE_OK(m_admins->AddAdmin({"boss", "h"}));
    ASSERT_STORE_OK(m_admins->AddAdmin({"clerk", "h"}));
    ASSERT_STORE_OK(m_admins->OpenSession("aaaa", "boss", kNow, kNow - kIdle));
    ASSERT_STORE_OK(m_admins->OpenSession("bbbb", "clerk", kNow, kNow - kIdle));
    // A second session for boss, which must outlive the logout of "aaaa" and then end with the
    // administrator.
    ASSERT_STORE_OK(m_admins->OpenSession("cccc", "boss", kNow, kNow - kIdle));
    EXPECT_EQ(m_admins->OpenSession("aaaa", "boss", kNow, kNow - kIdle).m_code,
              StoreCode::AlreadyExists);
    // A session of an administrator who is not there is refused.
    EXPECT_FALSE(m_admins->OpenSession("dddd", "nobody", kNow, kNow - kIdle).Ok());

    // Used within the idle time, again and again, it lasts well past it.
    std::int64_t now = kNow;
    for (int i = 0; i < 3; ++i) {
        // One second inside the limit each time. After three rounds now is kNow + 5397, so without
        // renewal the second use, at kNow + 3598, would already be refused.
        now += kIdle - 1;
        EXPECT_EQ(Use("aaaa", now), "boss") << i;
    }
    // Left idle past it, it is refused, and the refusal does not renew it.
    EXPECT_EQ(Use("bbbb", now), "");
    EXPECT_EQ(Use("bbbb", now), "");
    EXPECT_EQ(Use("unknown", now), "");

    // Logout ends that session only.
    EXPECT_STORE_OK(m_admins->CloseSession("aaaa"));
    // Closing a session already closed is no error, so a logout can be repeated.
    EXPECT_STORE_OK(m_admins->CloseSession("aaaa"));
    EXPECT_EQ(Use("aaaa", now), "");
    // The time steps back on purpose: "cccc" was last used at kNow and would be idle at now.
    EXPECT_EQ(Use("cccc", kNow + 10), "boss");

    // The administrator's deletion ends their sessions.
    EXPECT_STORE_OK(m_admins->DeleteAdmin("boss"));
    // Only ten seconds after its last use, so idleness cannot explain the refusal.
    EXPECT_EQ(Use("cccc", kNow + 20), "");

    // A new session sweeps those idle past the limit.
    ASSERT_STORE_OK(m_admins->OpenSession("eeee", "clerk", now, now - kIdle));
    std::string admin;
    // The cutoff of 0 rules out idleness and clerk still exists, so NotFound means the session
    // itself is gone. The sweep's cutoff was kNow + 3597, later than the kNow at which "bbbb" was
    // last used.
    EXPECT_EQ(m_admins->UseSession("bbbb", kNow, 0, admin).m_code, StoreCode::NotFound)
        << "the idle session was swept";
}

TEST_P(AdminStoreTest, TheAuditIsKeptAndListedNewestFirst) {
    for (int i = 0; i < 5; ++i) {
        CAuditEntry entry;
        entry.m_time = kNow + i;
        entry.m_admin = "boss";
        entry.m_action = "video.put";
        entry.m_target = "V" + std::to_string(i);
        // Markup and non-ASCII text must come back unchanged; the store does no escaping.
        entry.m_detail = "title=<b>第" + std::to_string(i) + "集</b>";
        ASSERT_STORE_OK(m_admins->Audit(entry));
        // Audit writes the new entry's id back into its argument.
        EXPECT_GT(entry.m_id, 0);
    }
    std::vector<CAuditEntry> entries;
    // The start is included and the end is not: V1 to V3 are listed, while V4, at exactly kNow +
    // 4, is left out.
    ASSERT_STORE_OK(m_admins->ListAudit(kNow + 1, kNow + 4, 10, entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].m_target, "V3");
    EXPECT_EQ(entries[2].m_target, "V1");
    EXPECT_EQ(entries[0].m_detail, "title=<b>第3集</b>");
    // The limit keeps the newest entries, and the vector is replaced rather than added to: three
    // entries become two.
    ASSERT_STORE_OK(m_admins->ListAudit(0, kNow + 100, 2, entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].m_target, "V4");

    // The database itself refuses to change or delete an entry.
    std::unique_ptr<ISqlConnection> connection = Connect();
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->RunSchema("UPDATE audit SET detail = 'x'").Ok());
    EXPECT_FALSE(connection->RunSchema("DELETE FROM audit").Ok());
    ASSERT_STORE_OK(m_admins->ListAudit(0, kNow + 100, 10, entries));
    EXPECT_EQ(entries.size(), 5u);
}

TEST_P(AdminStoreTest, ViewersAreFoundByAPartOfTheirNameByteForByte) {
    for (const char* name : {"ann", "Anna", "joann", "bob", "a%b", "a_b", "王小明", "小明"}) {
        ASSERT_STORE_OK(m_store->AddUser({name, "h"}));
    }
    struct CCase {
        const char* m_part;
        // Whole vectors are compared, so order counts too: 小明 precedes 王小明, as it does by its
        // UTF-8 bytes, on both backends.
        std::vector<std::string> m_found;
    } const cases[] = {
        {"ann", {"ann", "joann"}},  // not Anna: the case counts
        {"%", {"a%b"}},             // not a pattern
        {"_", {"a_b"}},
        {"小明", {"小明", "王小明"}},
        {"zzz", {}},
    };
    for (const CCase& c : cases) {
        std::vector<std::string> names;
        EXPECT_STORE_OK(m_admins->FindViewers(c.m_part, 10, names));
        EXPECT_EQ(names, c.m_found) << c.m_part;
    }
    std::vector<std::string> names;
    // An empty part matches all eight viewers, so the limit alone brings the count to 3.
    EXPECT_STORE_OK(m_admins->FindViewers("", 3, names));
    EXPECT_EQ(names.size(), 3u) << "every viewer, up to the limit";
}

TEST_P(AdminStoreTest, AViewersGrantsAndTheTakingsPerVideo) {
    IShopStore* shop = m_store->Shop();
    ASSERT_STORE_OK(m_store->AddUser({"ann", "h"}));
    ASSERT_STORE_OK(m_store->AddUser({"bob", "h"}));
    ASSERT_STORE_OK(shop->PutVideo({"V1", "", 300, std::nullopt, 2}));
    // The 7 is the term in days, checked through the expiry below; V1 has none.
    ASSERT_STORE_OK(shop->PutVideo({"V2", "", 1000, 7, 1}));
    for (const char* user : {"ann", "bob"}) {
        CLedgerEntry entry;
        entry.m_time = kNow;
        entry.m_user = user;
        entry.m_kind = LEDGER_TOPUP;
        // Enough for what follows: ann spends 1300 and bob 300.
        entry.m_amountFen = 5000;
        entry.m_source = "admin";
        ASSERT_STORE_OK(shop->Enter(entry));
    }
    CPurchaseResult bought;
    ASSERT_STORE_OK(shop->Purchase("ann", "V1", 300, "k1", "page", kNow, bought));
    ASSERT_STORE_OK(shop->Purchase("bob", "V1", 300, "k2", "page", kNow, bought));
    ASSERT_STORE_OK(shop->Purchase("ann", "V2", 1000, "k3", "page", kNow, bought));
    CLedgerEntry refund;
    ASSERT_STORE_OK(shop->Refund("bob", "V1", "admin", "", kNow, refund));
    ASSERT_STORE_OK(shop->DeleteVideo("V2"));

    std::vector<CVideoTakings> takings;
    ASSERT_STORE_OK(m_admins->ListVideoTakings(takings));
    ASSERT_EQ(takings.size(), 2u) << "a video out of the catalogue keeps its figures";
    EXPECT_EQ(takings[0].m_videoId, "V1");
    // A refunded sale still counts as a licence; only the money is net: 2 * 300 - 300 = 300.
    EXPECT_EQ(takings[0].m_licences, 2);
    EXPECT_EQ(takings[0].m_refunds, 1);
    EXPECT_EQ(takings[0].m_fen, 300);
    EXPECT_EQ(takings[1].m_videoId, "V2");
    EXPECT_EQ(takings[1].m_fen, 1000);

    std::vector<CGrantRecord> grants;
    ASSERT_STORE_OK(m_admins->ListViewerGrants("ann", grants));
    // Deleting V2 from the catalogue did not take away the grant ann had bought.
    ASSERT_EQ(grants.size(), 2u);
    EXPECT_EQ(grants[0].m_videoId, "V1");
    // Seven days after the purchase: 1'800'000'000 + 604'800 = 1'800'604'800.
    EXPECT_EQ(grants[1].m_expiry, kNow + 7 * 86400);
    ASSERT_STORE_OK(m_admins->ListViewerGrants("bob", grants));
    EXPECT_TRUE(grants.empty()) << "the refund took bob's grant";
    // An unknown viewer gives success and an empty list, not NotFound.
    ASSERT_STORE_OK(m_admins->ListViewerGrants("nobody", grants));
    EXPECT_TRUE(grants.empty());
}

// A database of version 3 (the console's tables missing) is brought to
// version 4 when opened, its viewers and ledger untouched.
TEST_P(AdminStoreTest, AVersionThreeDatabaseIsMigrated) {
    ASSERT_STORE_OK(m_store->AddUser({"ann", "scrypt$old"}));
    // The store is closed before its tables are dropped. m_admins must not be used from here until
    // it is fetched again.
    m_store.reset();
    {
        std::unique_ptr<ISqlConnection> connection = Connect();
        ASSERT_NE(connection, nullptr);
        // Sessions go before the administrators they belong to, since PostgreSQL will not drop a
        // table that another still references.
        for (const char* sql : {"DROP TABLE admin_sessions", "DROP TABLE admins",
                                "DROP TABLE audit", "UPDATE schema_version SET version = 3"}) {
            ASSERT_TRUE(connection->RunSchema(sql).Ok()) << sql;
        }
        ASSERT_TRUE(connection->Finish().Ok());
    }
    m_store = m_fixture.Open(m_url);
    ASSERT_NE(m_store, nullptr);
    m_admins = m_store->Admin();
    // These three calls write to each of the dropped tables in turn, so a table not made again
    // would show.
    EXPECT_STORE_OK(m_admins->AddAdmin({"boss", "h"}));
    EXPECT_STORE_OK(m_admins->OpenSession("aaaa", "boss", kNow, kNow - kIdle));
    CAuditEntry entry;
    entry.m_admin = "boss";
    EXPECT_STORE_OK(m_admins->Audit(entry));
    CUserRecord user;
    EXPECT_STORE_OK(m_store->FindUser("ann", user));
    EXPECT_EQ(user.m_passwordHash, "scrypt$old");

    std::unique_ptr<ISqlConnection> connection = Connect();
    ASSERT_NE(connection, nullptr);
    std::vector<CSqlRow> rows;
    ASSERT_TRUE(connection->Run(SqlStatement::SchemaVersion, {}, &rows).Ok());
    ASSERT_EQ(rows.size(), 1u);
    // The version is compared as text; a null column would read as "" and fail.
    EXPECT_EQ(rows[0].at(0).value_or(""), "4");
}

// Runs every test above once per backend, with BackendName supplying the suffix of the test's
// name.
INSTANTIATE_TEST_SUITE_P(Backends, AdminStoreTest,
                         testing::Values(CStoreBackend::Sqlite, CStoreBackend::Postgres),
                         BackendName);

}  // namespace
