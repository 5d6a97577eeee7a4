#pragma once
// The licence store's backends as the tests open them: a SQLite file in a
// folder of the test's own, or a fresh database on the test program's own
// PostgreSQL server. A test parameterised by CStoreBackend runs against
// both.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/LicenceDatabase.h"
#include "tests/support/TestFiles.h"

enum class CStoreBackend { Sqlite, Postgres };

// "Sqlite" or "Postgres", for test names.
std::string BackendName(const testing::TestParamInfo<CStoreBackend>& info);

// Opens a fresh, empty store of a backend.
class CStoreFixture {
public:
    // A new database's URL (skips the test when PostgreSQL is not
    // installed; fails it when the server does not start).
    void MakeDatabase(CStoreBackend backend, std::string& url);
    // Opens url; fails the test when it cannot.
    std::unique_ptr<ILicenceDatabase> Open(const std::string& url,
                                           const CStoreOptions& options = {});

    CTempFolder m_folder;
};

// Fails the test with the status's description when it is not Ok.
#define EXPECT_STORE_OK(expr)                                     \
    do {                                                          \
        const CStoreStatus storeStatus_ = (expr);                 \
        EXPECT_TRUE(storeStatus_.Ok()) << Describe(storeStatus_); \
    } while (0)
