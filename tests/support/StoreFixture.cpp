// The licence store's backends for the tests.

#include "tests/support/StoreFixture.h"

#include <atomic>

#include "tests/support/PostgresServer.h"
#include "tests/support/StatusAssert.h"

std::string BackendName(const testing::TestParamInfo<CStoreBackend>& info) {
    return info.param == CStoreBackend::Sqlite ? "Sqlite" : "Postgres";
}

// GTEST_SKIP and the ASSERT macros return from this function only and leave url as it came in, so
// a caller has to check for a skip or a fatal failure before it opens url.
void CStoreFixture::MakeDatabase(CStoreBackend backend, std::string& url) {
    if (backend == CStoreBackend::Sqlite) {
        url = "sqlite:" + m_folder / "data/licences.db";
        return;
    }
    if (CPostgresServer::BinaryFolder().empty()) {
        GTEST_SKIP() << POSTGRES_MISSING;
    }
    CStatus started;
    CPostgresServer* server = SharedPostgresServer(started);
    ASSERT_NE(server, nullptr) << started.m_detail;
    // Shared by every fixture in the process, so the databases on the one server are store_1,
    // store_2 and so on, with no name used twice.
    static std::atomic<int> counter{0};
    const std::string name = "store_" + std::to_string(++counter);
    ASSERT_TRUE(IsOk(server->CreateDatabase(name)));
    url = server->Url(name);
}

std::unique_ptr<ILicenceDatabase> CStoreFixture::Open(const std::string& url,
                                                      const CStoreOptions& options) {
    std::unique_ptr<ILicenceDatabase> store;
    const CStoreStatus status = OpenLicenceDatabase(url, options, store);
    // EXPECT_TRUE records the failure and carries on, so the caller gets the pointer as the open
    // left it.
    EXPECT_TRUE(status.Ok()) << Describe(status);
    return store;
}
