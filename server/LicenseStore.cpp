// Opening the store a database URL names.

#include "server/LicenseStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/text/Translate.h"
#include "server/PostgresConnection.h"
#include "server/SqlLicenseStore.h"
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
                             {folder, std::strerror(errno)})};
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
                                        {path, std::strerror(errno)})};
}

CStoreStatus OpenSqlite(const std::string& path, const CStoreOptions& options,
                        std::unique_ptr<ILicenseStore>& store, const StoreNotice& notice) {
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
    auto opened =
        std::make_unique<CSqlLicenseStore>(std::move(writer), std::move(readers), std::move(watch));
    if (CStoreStatus schema = opened->PrepareSchema(); !schema.Ok()) {
        return schema;
    }
    store = std::move(opened);
    return {};
}

CStoreStatus OpenPostgres(const std::string& url, const CStoreOptions& options,
                          std::unique_ptr<ILicenseStore>& store) {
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
    auto opened = std::make_unique<CSqlLicenseStore>(SqlDialect::Postgres, std::move(connections));
    if (CStoreStatus schema = opened->PrepareSchema(); !schema.Ok()) {
        return schema;
    }
    store = std::move(opened);
    return {};
}

}  // namespace

std::string CStoreStatus::Describe() const {
    std::string text;
    switch (m_code) {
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
        case StoreCode::Unavailable:
            text = Tr("the licence database is unavailable");
            break;
        case StoreCode::Failed:
            text = Tr("the licence database failed");
            break;
    }
    if (!m_detail.empty()) {
        // TRANSLATORS: what a store's status means, then the database's sentence.
        text = TrFormat("{1}: {2}", {text, m_detail});
    }
    return text;
}

CStoreStatus OpenLicenseStore(const std::string& url, const CStoreOptions& options,
                              std::unique_ptr<ILicenseStore>& store, const StoreNotice& notice) {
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

std::string RedactStoreUrl(const std::string& url) {
    std::string redacted = url;
    // scheme://user:password@host... : the password is between the first
    // ':' after "//" and the '@' that ends the user part.
    const std::size_t start = redacted.find("//");
    const std::size_t query = redacted.find('?');
    if (start != std::string::npos) {
        const std::size_t at = redacted.rfind('@', query);
        const std::size_t colon = redacted.find(':', start + 2);
        if (at != std::string::npos && at > start && colon != std::string::npos && colon < at) {
            redacted.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // ...?password=...&...
    for (std::size_t key = redacted.find("password=", redacted.find('?')); key != std::string::npos;
         key = redacted.find("password=", key + 1)) {
        const char before = key > 0 ? redacted[key - 1] : '?';
        if (before != '?' && before != '&') {
            continue;
        }
        const std::size_t value = key + std::strlen("password=");
        const std::size_t end = std::min(redacted.find('&', value), redacted.size());
        redacted.replace(value, end - value, "***");
    }
    return redacted;
}
