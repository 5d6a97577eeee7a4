// Opening the store a database URL names.

#include "server/LicenceDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "server/PostgresConnection.h"
#include "server/SqlLicenceDatabase.h"
#include "server/SqliteConnection.h"

namespace {

constexpr char kSqlitePrefix[] = "sqlite:";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Makes the folders above path that are missing, each owner-only.
CStoreStatus MakeParentFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return {StoreCode::Failed,
                    TrFormat("cannot make the folder '{1}' for the licence database: {2}",
                             {folder, SystemErrorText(errno)})};
        }
    }
    return {};
}

// Creates the file owner-only when it does not exist, so that SQLite's own
// files beside it (-wal, -shm) are owner-only too, and says so.
CStoreStatus CreateOwnerOnly(const std::string& path, const StoreNotice& notice) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        // A server whose database was moved or lost would otherwise start
        // on an empty one without a word, and tell every viewer that their
        // password is wrong.
        if (notice) {
            notice(
                TrFormat("the licence database '{1}' does not exist: creating a "
                         "new, empty one (no users, no grants); if one was expected, "
                         "stop the server and restore the file",
                         {path}));
        }
        return {};
    }
    if (errno == EEXIST) {
        return {};
    }
    return {StoreCode::Failed, TrFormat("cannot create the licence database '{1}': {2}",
                                        {path, SystemErrorText(errno)})};
}

CStoreStatus OpenSqlite(const std::string& path, const CStoreOptions& options,
                        std::unique_ptr<ILicenceDatabase>& store, const StoreNotice& notice) {
    if (path.empty()) {
        return {StoreCode::Failed, Tr("the database URL 'sqlite:' names no file")};
    }
    if (CStoreStatus made = MakeParentFolders(path); !made.Ok()) {
        return made;
    }
    if (CStoreStatus created = CreateOwnerOnly(path, notice); !created.Ok()) {
        return created;
    }
    // One connection writes: SQLite writes one transaction at a time, and
    // the store groups the writes that wait into one. Its checkpoints run
    // on a thread of their own; reads run beside it on connections of
    // their own.
    auto watch = std::make_unique<CSqliteFileWatch>(path);
    std::unique_ptr<ISqlConnection> writer;
    if (CStoreStatus opened = CSqliteConnection::Open(path, options.m_busyTimeoutMs, writer,
                                                      std::make_shared<CSqliteCheckpointer>(path));
        !opened.Ok()) {
        return opened;
    }
    constexpr int kMostReaders = 8;
    const int readerCount = std::clamp(options.m_connections, 1, kMostReaders);
    std::vector<std::unique_ptr<ISqlConnection>> readers;
    for (int i = 0; i < readerCount; ++i) {
        std::unique_ptr<ISqlConnection> reader;
        if (CStoreStatus opened = CSqliteConnection::Open(path, options.m_busyTimeoutMs, reader);
            !opened.Ok()) {
            return opened;
        }
        readers.push_back(std::move(reader));
    }
    auto opened = std::make_unique<CSqlLicenceDatabase>(std::move(writer), std::move(readers),
                                                        std::move(watch));
    if (CStoreStatus schema = opened->PrepareSchema(); !schema.Ok()) {
        return schema;
    }
    store = std::move(opened);
    return {};
}

CStoreStatus OpenPostgres(const std::string& url, const CStoreOptions& options,
                          std::unique_ptr<ILicenceDatabase>& store) {
    std::vector<std::unique_ptr<ISqlConnection>> connections;
    const int count = options.m_connections > 0 ? options.m_connections : 1;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<ISqlConnection> connection;
        CStoreStatus status = CPostgresConnection::Open(url, connection);
        if (!status.Ok()) {
            status.m_detail += " (" + RedactStoreUrl(url) + ")";
            return status;
        }
        connections.push_back(std::move(connection));
    }
    auto opened =
        std::make_unique<CSqlLicenceDatabase>(SqlDialect::Postgres, std::move(connections));
    if (CStoreStatus schema = opened->PrepareSchema(); !schema.Ok()) {
        return schema;
    }
    store = std::move(opened);
    return {};
}

}  // namespace

std::string Describe(const CStoreStatus& status) {
    std::string text;
    switch (status.m_code) {
        case StoreCode::Ok:
            text = Tr("done");
            break;
        case StoreCode::NotFound:
            text = Tr("not found");
            break;
        case StoreCode::AlreadyExists:
            text = Tr("already exists");
            break;
        case StoreCode::Expired:
            text = Tr("expired");
            break;
        case StoreCode::Used:
            text = Tr("already used");
            break;
        case StoreCode::DeviceLimit:
            text = Tr("the device limit is reached");
            break;
        case StoreCode::NotForSale:
            text = Tr("the video is not for sale");
            break;
        case StoreCode::PriceChanged:
            text = Tr("the price has changed");
            break;
        case StoreCode::InsufficientFunds:
            text = Tr("the balance does not cover it");
            break;
        case StoreCode::LimitReached:
            text = Tr("the limit is reached");
            break;
        case StoreCode::Unavailable:
            text = Tr("the licence database is unavailable");
            break;
        case StoreCode::Failed:
            text = Tr("the licence database failed");
            break;
    }
    if (!status.m_detail.empty()) {
        // TRANSLATORS: what a store's status means, then the database's sentence.
        text = TrFormat("{1}: {2}", {text, status.m_detail});
    }
    return text;
}

CStoreStatus OpenLicenceDatabase(const std::string& url, const CStoreOptions& options,
                                 std::unique_ptr<ILicenceDatabase>& store,
                                 const StoreNotice& notice) {
    if (StartsWith(url, kSqlitePrefix)) {
        return OpenSqlite(url.substr(std::strlen(kSqlitePrefix)), options, store, notice);
    }
    if (StartsWith(url, "postgresql://") || StartsWith(url, "postgres://")) {
        return OpenPostgres(url, options, store);
    }
    return {StoreCode::Failed,
            TrFormat("the database URL '{1}' is neither sqlite:PATH nor postgresql://...",
                     {RedactStoreUrl(url)})};
}

std::string DefaultStoreUrl() {
    std::string folder;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
        folder = data;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        folder = std::string(home) + "/.local/share";
    } else {
        folder = ".";
    }
    return std::string(kSqlitePrefix) + folder + "/Pravoly/licences.db";
}

namespace {

// Whether a libpq connection keyword names a secret.
bool IsSecretKeyword(const std::string& keyword) {
    return keyword == "password" || keyword == "sslpassword";
}

struct CSpan {
    std::size_t m_start;
    std::size_t m_end;
};

// The spans of a URL (scheme://user:password@host/db?key=value&...) that
// hold secrets: the password of the user info, and the values of the
// password and sslpassword parameters (their names percent-decoded, as
// libpq reads them).
std::vector<CSpan> UrlSecrets(const std::string& url, std::size_t authority) {
    std::vector<CSpan> spans;
    // libpq ends the user info at the first '@' before any '/'. A password
    // written with a raw '@' or '/' of its own is not read so, but is still
    // no one else's business: the last '@' before the query, when later,
    // ends it here.
    std::size_t at = url.find_first_of("@/", authority);
    if (at != std::string::npos && url[at] != '@') {
        at = std::string::npos;
    }
    const std::size_t lastAt = url.rfind('@', url.find('?', authority));
    if (lastAt != std::string::npos && lastAt >= authority &&
        (at == std::string::npos || lastAt > at)) {
        at = lastAt;
    }
    std::size_t query = url.find('?', authority);
    if (at != std::string::npos) {
        const std::size_t colon = url.find(':', authority);
        if (colon != std::string::npos && colon < at) {
            spans.push_back({colon + 1, at});
        }
        query = url.find('?', at);
    }
    for (std::size_t key = query; key != std::string::npos && key < url.size();) {
        ++key;
        const std::size_t end = std::min(url.find('&', key), url.size());
        const std::size_t equals = url.find('=', key);
        if (equals != std::string::npos && equals < end &&
            IsSecretKeyword(
                PercentDecodeLenient(std::string_view(url).substr(key, equals - key)))) {
            spans.push_back({equals + 1, end});
        }
        key = end < url.size() ? end : std::string::npos;
    }
    return spans;
}

// The spans of a key=value connection string (host=h password='a b' ...)
// that hold the values of secret keywords; a value whose quote never ends
// runs to the end.
std::vector<CSpan> KeywordSecrets(const std::string& text) {
    std::vector<CSpan> spans;
    const auto blank = [&](std::size_t i) {
        return i < text.size() && std::isspace(static_cast<unsigned char>(text[i]));
    };
    std::size_t i = 0;
    while (i < text.size()) {
        while (blank(i)) {
            ++i;
        }
        const std::size_t keyStart = i;
        while (i < text.size() && text[i] != '=' && !blank(i)) {
            ++i;
        }
        const std::string keyword = text.substr(keyStart, i - keyStart);
        while (blank(i)) {
            ++i;
        }
        if (i >= text.size() || text[i] != '=') {
            // Not keyword=value: what follows may still be a secret's value.
            if (IsSecretKeyword(keyword)) {
                spans.push_back({i, text.size()});
            }
            continue;
        }
        ++i;
        while (blank(i)) {
            ++i;
        }
        const std::size_t valueStart = i;
        if (i < text.size() && text[i] == '\'') {
            for (++i; i < text.size() && text[i] != '\''; ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            i = std::min(i + 1, text.size());
        } else {
            for (; i < text.size() && !blank(i); ++i) {
                if (text[i] == '\\') {
                    ++i;
                }
            }
            i = std::min(i, text.size());
        }
        if (IsSecretKeyword(keyword)) {
            spans.push_back({valueStart, i});
        }
    }
    return spans;
}

std::vector<CSpan> StoreUrlSecrets(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos && url.find_first_of(" \t=") > scheme) {
        return UrlSecrets(url, scheme + 3);
    }
    return KeywordSecrets(url);
}

}  // namespace

std::string RedactStoreUrl(const std::string& url) {
    std::string redacted = url;
    std::vector<CSpan> spans = StoreUrlSecrets(url);
    // From the last, so the earlier spans stay where they are.
    std::sort(spans.begin(), spans.end(),
              [](const CSpan& a, const CSpan& b) { return a.m_start > b.m_start; });
    for (const CSpan& span : spans) {
        if (span.m_end <= span.m_start) {
            continue;
        }
        redacted.replace(span.m_start, span.m_end - span.m_start, "***");
    }
    return redacted;
}

std::string RedactStoreSecrets(const std::string& url, std::string text) {
    for (const CSpan& span : StoreUrlSecrets(url)) {
        const std::string raw = url.substr(span.m_start, span.m_end - span.m_start);
        for (const std::string& secret : {raw, PercentDecodeLenient(raw)}) {
            if (secret.empty()) {
                continue;
            }
            for (std::size_t found = text.find(secret); found != std::string::npos;
                 found = text.find(secret, found + 3)) {
                text.replace(found, secret.size(), "***");
            }
        }
    }
    return text;
}
