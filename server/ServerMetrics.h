#pragma once
// What the licence server counts for its operators, and the page of it in
// the Prometheus text format (GET /metrics on the address of `serve
// --metrics`, never on the public one): requests by route and status and
// their latency, licences issued and refused by code, failed logins by
// reason, the HTTP server's connections and refusals, and the store's calls
// that failed and the latency of each kind. Safe to use from every thread.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "server/HttpServer.h"
#include "server/LicenceDatabase.h"

class CServerMetrics {
public:
    // A request of route ("page", "login", "register", "license", "other") answered
    // with status after seconds.
    void Request(const std::string& route, int status, double seconds);
    // A licence request's decision: refusalCode empty when a licence was
    // issued, else its error code on the wire.
    void Licence(const std::string& refusalCode);
    // A login that handed over no code, and why ("wrong_password", ...).
    void LoginFailed(const std::string& reason);
    // A call of the store of a kind ("FindUser", ...) that took seconds;
    // failed when the database was away or failed (Unavailable, Failed).
    void StoreCall(const std::string& operation, double seconds, bool failed);

    // The page: every count, with the HTTP server's.
    [[nodiscard]] std::string Render(const CHttpCounters& http) const;

private:
    // Latencies in seconds: counts of those up to each bound, their sum.
    struct CHistogram {
        static constexpr std::array<double, 12> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                           0.1,   0.25,   0.5,   1,    2.5,   10};
        std::array<std::uint64_t, kBounds.size()> m_counts{};
        std::uint64_t m_count = 0;
        double m_sum = 0;
        void Add(double seconds);
    };

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, int>, std::uint64_t> m_requests;
    std::map<std::string, CHistogram> m_requestSeconds;
    std::uint64_t m_licences = 0;
    std::map<std::string, std::uint64_t> m_refusals;
    std::map<std::string, std::uint64_t> m_loginFailures;
    std::map<std::string, std::uint64_t> m_storeErrors;
    std::map<std::string, CHistogram> m_storeSeconds;
};

// A store that times each call of another and counts its failures in the
// metrics; otherwise it is that store.
class CTimedLicenceDatabase : public ILicenceDatabase {
public:
    CTimedLicenceDatabase(ILicenceDatabase& store, CServerMetrics& metrics)
        : m_store(store), m_metrics(metrics) {}

    CStoreStatus FindUser(const std::string& name, CUserRecord& user) override;
    CStoreStatus AddUser(const CUserRecord& user) override;
    CStoreStatus DeleteUser(const std::string& name) override;
    CStoreStatus PutGrant(const CGrantRecord& grant) override;
    CStoreStatus RevokeGrant(const std::string& user, const std::string& videoId) override;
    CStoreStatus ListGrants(std::vector<CGrantRecord>& grants) override;
    CStoreStatus FindGrant(const std::string& user, const std::string& videoId,
                           CGrantRecord& grant) override;
    CStoreStatus SaveCode(const CCodeRecord& code) override;
    CStoreStatus TakeCode(const std::string& codeHash, const std::string& device, std::int64_t now,
                          CCodeRecord& code) override;
    CStoreStatus PurgeCodes(std::int64_t expiredBefore) override;
    CStoreStatus RecordLicence(const CLicenceRecord& licence, std::int64_t now,
                               std::int64_t* recordedExpiry = nullptr) override;
    CStoreStatus RedeemCode(const std::string& codeHash, CLicenceRecord licence, std::int64_t now,
                            CCodeRecord& code, std::int64_t* recordedExpiry = nullptr,
                            const LicenceSealer& seal = {},
                            CLicenceRecord* recorded = nullptr) override;
    CStoreStatus PeekCode(const std::string& codeHash, CCodeState& state) override;
    CStoreStatus Close() override;
    CStoreStatus KeepSecret(const std::string& name, const std::string& candidate,
                            std::string& value) override;
    CStoreStatus ListLicences(const std::string& user,
                              std::vector<CLicenceRecord>& licences) override;
    IShopStore* Shop() override { return m_store.Shop(); }
    IAdminStore* Admin() override { return m_store.Admin(); }

private:
    template <typename TCall>
    CStoreStatus Timed(const char* operation, TCall call);

    ILicenceDatabase& m_store;
    CServerMetrics& m_metrics;
};
