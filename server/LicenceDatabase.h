#pragma once
// The licence server's database: viewers' accounts, their entitlements
// (grants), the devices and licences issued to them, and the single-use
// codes the licence page hands to a player. One interface, two stores: an
// embedded SQLite file (`sqlite:PATH`) for one server, and PostgreSQL
// (`postgresql://...`) for several instances on one database. Every
// statement is prepared; no input ever becomes SQL text.
//
// Times are seconds since the Unix epoch (UTC). Every operation that depends
// on the time takes it as an argument, so callers and tests decide what "now"
// is. Each operation is one transaction: a killed server loses nothing that
// an operation reported as done.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Status.h"

// What an operation of the store came to.
enum class StoreCode {
    Ok,
    NotFound,           // no such user, grant or code
    AlreadyExists,      // AddUser: the name is taken
    Expired,            // the grant or the code has expired
    Used,               // TakeCode: the code was taken before
    DeviceLimit,        // RecordLicence: the grant's devices are all taken by others
    NotForSale,         // Purchase: the video is not in the catalogue or has no price
    PriceChanged,       // Purchase: the price is no longer the one the viewer saw
    InsufficientFunds,  // the balance does not cover a charge (or would pass its maximum)
    LimitReached,       // FreeDevice: the viewer's frees of the last 30 days are used up
    Unavailable,        // the database is down, unreachable or locked past the timeout
    Failed,             // anything else (a full disk, a schema from a newer version)
};

// The outcome of an operation: the code, and for Unavailable and Failed a
// sentence from the database saying why (it never holds a bound value).
using CStoreStatus = TStatus<StoreCode>;

// A sentence for a message or a log: what the code means, then the detail.
[[nodiscard]] std::string Describe(const CStoreStatus& status);

// One viewer's account.
struct CUserRecord {
    std::string m_name;
    std::string m_passwordHash;  // as HashPassword wrote it
};

// One viewer's entitlement to one video.
struct CGrantRecord {
    std::string m_user;
    std::string m_videoId;
    std::optional<std::int64_t> m_expiry;  // none: never expires
    int m_deviceLimit = 1;                 // how many devices may hold a licence
};

// A single-use code the page handed to a player; the store keeps only the
// code's hash.
struct CCodeRecord {
    std::string m_codeHash;
    std::string m_user;
    std::string m_videoId;
    std::int64_t m_expiry = 0;
    // The device whose licence request took the code (set by TakeCode).
    std::string m_device;
};

// What a licence request learns of a code before it signs its licence
// (PeekCode): the code's record, whether it was used (and by which device),
// and the grant its user holds for its video.
struct CCodeState {
    CCodeRecord m_code;
    bool m_used = false;
    bool m_granted = false;
    std::optional<std::int64_t> m_grantExpiry;  // none: never expires
};

// One licence issued to one device.
struct CLicenceRecord {
    std::string m_licenceId;
    std::string m_user;
    std::string m_videoId;
    std::string m_device;  // the device's public key fingerprint
    std::int64_t m_notBefore = 0;
    std::int64_t m_expiry = 0;
    std::int64_t m_issued = 0;
    // The signed licence as it was handed out (empty: none kept).
    std::string m_token;
};

// Signs a licence: fills licence.m_token for its user, device and times;
// false when it cannot. RedeemCode calls it when the licence's user or
// expiry turned out other than the token given was signed for.
using LicenceSealer = std::function<bool(CLicenceRecord& licence)>;

// The schema version this program writes and reads; a database of a newer
// version is refused, an older one is migrated when opened.
inline constexpr int LICENCE_DATABASE_SCHEMA_VERSION = 4;

class IShopStore;
class IAdminStore;

class ILicenceDatabase {
public:
    virtual ~ILicenceDatabase() = default;

    // The shop's part of the same database (server/ShopStore.h); null for
    // a store without one.
    [[nodiscard]] virtual IShopStore* Shop() { return nullptr; }
    // The web console's part (server/AdminStore.h); null for a store
    // without one.
    [[nodiscard]] virtual IAdminStore* Admin() { return nullptr; }

    // The user named name; NotFound when there is none.
    [[nodiscard]] virtual CStoreStatus FindUser(const std::string& name, CUserRecord& user) = 0;
    // Adds a user; AlreadyExists when the name is taken.
    [[nodiscard]] virtual CStoreStatus AddUser(const CUserRecord& user) = 0;
    // Deletes a user with their grants, devices, licences and codes;
    // NotFound when there is none.
    [[nodiscard]] virtual CStoreStatus DeleteUser(const std::string& name) = 0;

    // Creates or replaces the user's grant for the video; NotFound when the
    // user does not exist.
    [[nodiscard]] virtual CStoreStatus PutGrant(const CGrantRecord& grant) = 0;
    // Removes a grant; NotFound when there is none.
    [[nodiscard]] virtual CStoreStatus RevokeGrant(const std::string& user,
                                                   const std::string& videoId) = 0;
    // Every grant, ordered by user and video ID.
    [[nodiscard]] virtual CStoreStatus ListGrants(std::vector<CGrantRecord>& grants) = 0;
    // The user's grant for the video, expired or not; NotFound when none.
    [[nodiscard]] virtual CStoreStatus FindGrant(const std::string& user,
                                                 const std::string& videoId,
                                                 CGrantRecord& grant) = 0;

    // Saves a new code (its hash, user, video and expiry).
    [[nodiscard]] virtual CStoreStatus SaveCode(const CCodeRecord& code) = 0;
    // Takes the code with this hash once, for device (its public key's
    // fingerprint), which the code is bound to from then on: its record,
    // and it is used. NotFound, Used (code.m_device then names the device
    // that took it) or Expired (at now) otherwise; of two concurrent takes
    // exactly one succeeds.
    [[nodiscard]] virtual CStoreStatus TakeCode(const std::string& codeHash,
                                                const std::string& device, std::int64_t now,
                                                CCodeRecord& code) = 0;
    // Deletes the codes, used or not, that expired before the time given.
    [[nodiscard]] virtual CStoreStatus PurgeCodes(std::int64_t expiredBefore) = 0;

    // Records a licence for licence.m_device in one transaction with the
    // check of the user's grant for licence.m_videoId at now: NotFound
    // without a grant, Expired when it has expired, DeviceLimit when the
    // device is new to the grant and the grant's devices are all taken.
    // Concurrent calls never exceed the limit. The device is recorded on its
    // first licence. The licence never outlasts the grant: its expiry is
    // recorded as the sooner of licence.m_expiry and the grant's, and given
    // in *recordedExpiry when that is not null.
    [[nodiscard]] virtual CStoreStatus RecordLicence(const CLicenceRecord& licence,
                                                     std::int64_t now,
                                                     std::int64_t* recordedExpiry = nullptr) = 0;
    // TakeCode and RecordLicence in one transaction, as a licence request
    // needs them (one commit in place of two): takes the code for
    // licence.m_device, then records the licence, with its token
    // (licence.m_token), for the code's user. code is filled as TakeCode
    // fills it, and *recorded (when not null) with the licence recorded
    // with the code: its ID, user, video, device, expiry and token; when
    // the code was handed over for another video than
    // licence.m_videoId, nothing is recorded and NotFound is given with
    // code.m_videoId naming that video. A code taken stays used when the
    // grant refuses the licence (NotFound, Expired, DeviceLimit), as after a
    // TakeCode of its own; when the database fails, neither is done.
    //
    // A request asked again by the device that took the code (its answer
    // was lost) gets Ok and, in *recorded, the licence recorded then (its
    // ID, token and expiry), and records nothing new; another device gets
    // Used.
    //
    // The licence's user and expiry (the sooner of licence.m_expiry and the
    // grant's) are known only here; when they are not those licence.m_token
    // was signed for, seal (when given) signs it anew, outside any
    // transaction, and the request is made again. Without seal the token is
    // recorded as given.
    [[nodiscard]] virtual CStoreStatus RedeemCode(const std::string& codeHash,
                                                  CLicenceRecord licence, std::int64_t now,
                                                  CCodeRecord& code,
                                                  std::int64_t* recordedExpiry = nullptr,
                                                  const LicenceSealer& seal = {},
                                                  CLicenceRecord* recorded = nullptr) = 0;
    // What a licence request needs to sign its licence before RedeemCode:
    // the code's state and its user's grant. NotFound for an unknown code.
    // Reads only: the code is not taken.
    [[nodiscard]] virtual CStoreStatus PeekCode(const std::string& codeHash, CCodeState& state) = 0;
    // The server's secret called name, kept with the database so that every
    // instance on it uses the same: value is the one stored; when there was
    // none, candidate is stored and given back. Of concurrent calls, all
    // give the value stored first.
    [[nodiscard]] virtual CStoreStatus KeepSecret(const std::string& name,
                                                  const std::string& candidate,
                                                  std::string& value) = 0;
    // The licences issued for a user, oldest first.
    [[nodiscard]] virtual CStoreStatus ListLicences(const std::string& user,
                                                    std::vector<CLicenceRecord>& licences) = 0;

    // Finishes every operation under way and closes the database: for
    // SQLite its last checkpoint and the removal of its log. Failed, with
    // the database's reason, when the files could not be written (a full
    // or failing disk); what was committed is safe in the log all the same.
    // Every operation after it gives Unavailable.
    [[nodiscard]] virtual CStoreStatus Close() = 0;
};

// How a store is opened.
struct CStoreOptions {
    // SQLite: how long a statement waits for another connection's lock
    // before the store says Unavailable.
    int m_busyTimeoutMs = 5000;
    // PostgreSQL: how many connections one store keeps (the server's threads
    // share them); SQLite: how many read beside the one that writes (at
    // most 8).
    int m_connections = 4;
};

// Told that a SQLite file did not exist and was created empty (the server
// says so loudly on standard error).
using StoreNotice = std::function<void(const std::string& notice)>;

// Opens the store a URL names, creating the database's schema when it has
// none (and, for sqlite:, the file and its folder, owner-only, saying so to
// notice: a server that expected its database would otherwise
// start on an empty one without a word). A SQLite file is watched from
// then on: once the file at the path is removed or replaced by another,
// every operation gives Unavailable naming the file, until the store is
// opened again (the server restarted). Failed with
// a message naming the URL's problem for a URL of neither kind; Unavailable
// when the database cannot be reached. The URL is never echoed with a
// password: messages name the URL without it.
[[nodiscard]] CStoreStatus OpenLicenceDatabase(const std::string& url, const CStoreOptions& options,
                                               std::unique_ptr<ILicenceDatabase>& store,
                                               const StoreNotice& notice = {});

// The default database: sqlite: and the file licences.db in the user's data
// folder ($XDG_DATA_HOME/Pravoly, else ~/.local/share/Pravoly).
[[nodiscard]] std::string DefaultStoreUrl();

// A database URL with every secret in it replaced by "***", for messages,
// in each of libpq's forms: the password of the user info
// (postgresql://user:secret@host/db), the password and sslpassword
// parameters of the query (?password=secret&sslpassword=...), and their
// values in a key=value string (host=h password='a secret').
[[nodiscard]] std::string RedactStoreUrl(const std::string& url);
// text (a message of the database) with each secret of url, as written and
// percent-decoded, replaced by "***".
[[nodiscard]] std::string RedactStoreSecrets(const std::string& url, std::string text);
