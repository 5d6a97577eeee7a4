// The server's counts and their page.

#include "server/ServerMetrics.h"

#include <chrono>
#include <cstdio>

namespace {

// A number as Prometheus reads it.
std::string Number(double value) {
    // Nine significant digits without trailing zeros, so the bound 10 prints as 10. The longest
    // text, with sign, point and exponent, has 16 characters and fits the buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A label value: backslash, quote and line feed escaped.
std::string Label(const std::string& value) {
    std::string escaped;
    // One pass over the input, so a backslash added here is not escaped again: a"b becomes a\"b,
    // and a single backslash becomes two.
    for (const char c : value) {
        if (c == '\\' || c == '"') {
            escaped.push_back('\\');
            escaped.push_back(c);
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

// Called once per metric name, before its samples: the text format allows one HELP and one TYPE
// line for a name, however many label sets follow.
void Head(std::string& page, const char* name, const char* type, const char* help) {
    page += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// With labels cap="total" and value 3 the line ends in {cap="total"} 3; without labels the braces
// are left out. The labels are written as they come, so the caller must already have passed
// changeable values through Label.
void Line(std::string& page, const std::string& name, const std::string& labels, double value) {
    page += name + (labels.empty() ? "" : "{" + labels + "}") + " " + Number(value) + "\n";
}

// The HTTP server's connection and refusal counts.
void RenderHttpCounters(std::string& page, const CHttpCounters& http) {
    Head(page, "pravoly_http_open_connections", "gauge", "Connections open now.");
    Line(page, "pravoly_http_open_connections", "", static_cast<double>(http.m_open));
    Head(page, "pravoly_http_connections_accepted_total", "counter", "Connections accepted.");
    Line(page, "pravoly_http_connections_accepted_total", "", static_cast<double>(http.m_accepted));
    Head(page, "pravoly_http_connections_refused_total", "counter",
         "Connections closed at once past a cap, by cap.");
    // Both caps are samples of one metric under one heading. Their label values are fixed text and
    // need no escaping.
    Line(page, "pravoly_http_connections_refused_total", "cap=\"address\"",
         static_cast<double>(http.m_refusedPerAddress));
    Line(page, "pravoly_http_connections_refused_total", "cap=\"total\"",
         static_cast<double>(http.m_refusedTotal));
    Head(page, "pravoly_http_connections_evicted_total", "counter",
         "Connections without a request closed to make room under the total cap.");
    Line(page, "pravoly_http_connections_evicted_total", "", static_cast<double>(http.m_evicted));
    Head(page, "pravoly_http_requests_refused_total", "counter",
         "Requests the HTTP server refused or gave up reading, by reason.");
    Line(page, "pravoly_http_requests_refused_total", "reason=\"too_large\"",
         static_cast<double>(http.m_tooLarge));
    Line(page, "pravoly_http_requests_refused_total", "reason=\"timeout\"",
         static_cast<double>(http.m_timedOut));
    Line(page, "pravoly_http_requests_refused_total", "reason=\"malformed\"",
         static_cast<double>(http.m_malformed));
}

}  // namespace

// The buckets are cumulative, as Prometheus expects: a value counts in each bound it does not
// exceed. 0.03 s raises the seven buckets from 0.05 to 10; 12 s raises none and shows only in
// m_count and m_sum. Render can therefore print the counts without adding them up. The caller
// holds m_mutex.
void CServerMetrics::CHistogram::Add(double seconds) {
    for (std::size_t i = 0; i < kBounds.size(); ++i) {
        if (seconds <= kBounds[i]) {
            ++m_counts[i];
        }
    }
    ++m_count;
    m_sum += seconds;
}

// The count and the latency change under one lock, so a page never shows one without the other. A
// route or status seen for the first time gets its entry from operator[], starting at zero.
// Entries are not removed, so route should come from a small fixed set and not be the raw path of
// a request.
void CServerMetrics::Request(const std::string& route, int status, double seconds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requests[{route, status}];
    m_requestSeconds[route].Add(seconds);
}

// The empty code is the sign of success, so a refusal passed without its code would be counted as
// an issued licence.
void CServerMetrics::Licence(const std::string& refusalCode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (refusalCode.empty()) {
        ++m_licences;
    } else {
        ++m_refusals[refusalCode];
    }
}

// Each different reason becomes a series of its own on the page, so it should be a short fixed
// word, not text that varies with the login.
void CServerMetrics::LoginFailed(const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_loginFailures[reason];
}

// A failed call is timed as well, so an operation's histogram count includes the calls that
// m_storeErrors counts.
void CServerMetrics::StoreCall(const std::string& operation, double seconds, bool failed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storeSeconds[operation].Add(seconds);
    if (failed) {
        ++m_storeErrors[operation];
    }
}

// The lock is held while the whole page is built, so this object's counts all belong to one
// moment; threads that want to count wait meanwhile. The mutex is not recursive: nothing called
// from here may call a counting method.
std::string CServerMetrics::Render(const CHttpCounters& http) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string page;
    // Writes the samples of one histogram metric, a full set of buckets, sum and count for each
    // key of the table. The Head must already be on the page.
    const auto histograms = [&page](const char* name, const char* label,
                                    const std::map<std::string, CHistogram>& table) {
        for (const auto& [key, histogram] : table) {
            const std::string labels = std::string(label) + "=\"" + Label(key) + "\"";
            for (std::size_t i = 0; i < CHistogram::kBounds.size(); ++i) {
                Line(page, std::string(name) + "_bucket",
                     labels + ",le=\"" + Number(CHistogram::kBounds[i]) + "\"",
                     static_cast<double>(histogram.m_counts[i]));
            }
            // The last bucket takes m_count, because values above the highest bound are in none of
            // m_counts. Prometheus requires it to equal the _count sample.
            Line(page, std::string(name) + "_bucket", labels + ",le=\"+Inf\"",
                 static_cast<double>(histogram.m_count));
            Line(page, std::string(name) + "_sum", labels, histogram.m_sum);
            Line(page, std::string(name) + "_count", labels,
                 static_cast<double>(histogram.m_count));
        }
    };
    // The same for plain counters with one label; an empty table leaves the heading without
    // samples.
    const auto counts = [&page](const char* name, const char* label,
                                const std::map<std::string, std::uint64_t>& table) {
        for (const auto& [key, count] : table) {
            Line(page, name, std::string(label) + "=\"" + Label(key) + "\"",
                 static_cast<double>(count));
        }
    };

    Head(page, "pravoly_http_requests_total", "counter", "Requests answered, by route and status.");
    // The key is a pair and gives two labels, so the counts helper does not fit. The map's order
    // keeps the statuses of a route together.
    for (const auto& [key, count] : m_requests) {
        Line(page, "pravoly_http_requests_total",
             "route=\"" + Label(key.first) + "\",status=\"" + std::to_string(key.second) + "\"",
             static_cast<double>(count));
    }
    Head(page, "pravoly_http_request_duration_seconds", "histogram",
         "Time from a request read to its answer, by route.");
    histograms("pravoly_http_request_duration_seconds", "route", m_requestSeconds);
    Head(page, "pravoly_licences_issued_total", "counter", "Licences issued.");
    // Without labels the sample is there from the start, at 0, while a labelled series appears
    // with its first event.
    Line(page, "pravoly_licences_issued_total", "", static_cast<double>(m_licences));
    Head(page, "pravoly_licence_refusals_total", "counter",
         "Licence requests refused, by error code.");
    counts("pravoly_licence_refusals_total", "code", m_refusals);
    Head(page, "pravoly_logins_failed_total", "counter",
         "Logins that handed over no code, by reason.");
    counts("pravoly_logins_failed_total", "reason", m_loginFailures);
    RenderHttpCounters(page, http);
    Head(page, "pravoly_store_errors_total", "counter",
         "Store calls that found the database away or failing, by operation.");
    counts("pravoly_store_errors_total", "operation", m_storeErrors);
    Head(page, "pravoly_store_duration_seconds", "histogram", "Time of store calls, by operation.");
    histograms("pravoly_store_duration_seconds", "operation", m_storeSeconds);
    return page;
}

// Runs the call once, reports its time to the metrics and hands its status back unchanged. The
// steady clock keeps a change of the system time out of the measurement. The time includes any
// waiting inside the store, and the metrics lock is taken only after the call, so a slow store
// does not hold up the other counts.
template <typename TCall>
CStoreStatus CTimedLicenceDatabase::Timed(const char* operation, TCall call) {
    const auto start = std::chrono::steady_clock::now();
    CStoreStatus status = call();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Only these two codes count as errors; any other status is an answer from a working store.
    m_metrics.StoreCall(
        operation, seconds,
        status.m_code == StoreCode::Unavailable || status.m_code == StoreCode::Failed);
    return status;
}

// The pattern of the forwarding methods below: the lambda may capture by reference because Timed
// runs it before returning. The text given to Timed becomes the operation label, so changing it
// starts a new series and breaks queries on the old one.
CStoreStatus CTimedLicenceDatabase::FindUser(const std::string& name, CUserRecord& user) {
    return Timed("FindUser", [&] { return m_store.FindUser(name, user); });
}

CStoreStatus CTimedLicenceDatabase::AddUser(const CUserRecord& user) {
    return Timed("AddUser", [&] { return m_store.AddUser(user); });
}

CStoreStatus CTimedLicenceDatabase::DeleteUser(const std::string& name) {
    return Timed("DeleteUser", [&] { return m_store.DeleteUser(name); });
}

CStoreStatus CTimedLicenceDatabase::PutGrant(const CGrantRecord& grant) {
    return Timed("PutGrant", [&] { return m_store.PutGrant(grant); });
}

CStoreStatus CTimedLicenceDatabase::RevokeGrant(const std::string& user,
                                                const std::string& videoId) {
    return Timed("RevokeGrant", [&] { return m_store.RevokeGrant(user, videoId); });
}

CStoreStatus CTimedLicenceDatabase::ListGrants(std::vector<CGrantRecord>& grants) {
    return Timed("ListGrants", [&] { return m_store.ListGrants(grants); });
}

CStoreStatus CTimedLicenceDatabase::FindGrant(const std::string& user, const std::string& videoId,
                                              CGrantRecord& grant) {
    return Timed("FindGrant", [&] { return m_store.FindGrant(user, videoId, grant); });
}

CStoreStatus CTimedLicenceDatabase::SaveCode(const CCodeRecord& code) {
    return Timed("SaveCode", [&] { return m_store.SaveCode(code); });
}

CStoreStatus CTimedLicenceDatabase::TakeCode(const std::string& codeHash, const std::string& device,
                                             std::int64_t now, CCodeRecord& code) {
    return Timed("TakeCode", [&] { return m_store.TakeCode(codeHash, device, now, code); });
}

CStoreStatus CTimedLicenceDatabase::PurgeCodes(std::int64_t expiredBefore) {
    return Timed("PurgeCodes", [&] { return m_store.PurgeCodes(expiredBefore); });
}

// The label is spelled RecordLicense, unlike the method; queries on the metrics page must use that
// spelling.
CStoreStatus CTimedLicenceDatabase::RecordLicence(const CLicenceRecord& licence, std::int64_t now,
                                                  std::int64_t* recordedExpiry) {
    return Timed("RecordLicense",
                 [&] { return m_store.RecordLicence(licence, now, recordedExpiry); });
}

// The licence comes by value and is moved on, which is sound because Timed makes the call exactly
// once; a retry there would pass a moved-from record. Time the store spends in seal counts towards
// this operation.
CStoreStatus CTimedLicenceDatabase::RedeemCode(const std::string& codeHash, CLicenceRecord licence,
                                               std::int64_t now, CCodeRecord& code,
                                               std::int64_t* recordedExpiry,
                                               const LicenceSealer& seal,
                                               CLicenceRecord* recorded) {
    return Timed("RedeemCode", [&] {
        return m_store.RedeemCode(codeHash, std::move(licence), now, code, recordedExpiry, seal,
                                  recorded);
    });
}

CStoreStatus CTimedLicenceDatabase::PeekCode(const std::string& codeHash, CCodeState& state) {
    return Timed("PeekCode", [&] { return m_store.PeekCode(codeHash, state); });
}

// Passed straight on, neither timed nor counted.
CStoreStatus CTimedLicenceDatabase::Close() {
    return m_store.Close();
}

CStoreStatus CTimedLicenceDatabase::KeepSecret(const std::string& name,
                                               const std::string& candidate, std::string& value) {
    return Timed("KeepSecret", [&] { return m_store.KeepSecret(name, candidate, value); });
}

// As with RecordLicence, the label differs in spelling from the method.
CStoreStatus CTimedLicenceDatabase::ListLicences(const std::string& user,
                                                 std::vector<CLicenceRecord>& licences) {
    return Timed("ListLicenses", [&] { return m_store.ListLicences(user, licences); });
}
