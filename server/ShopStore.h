#pragma once
// The shop's part of the licence database: the catalogue of videos for
// sale, each viewer's balance, the ledger of every change of a balance, the
// purchases that charge a balance and grant a video, and the viewers'
// devices. Money is whole fen (1 yuan = 100 fen) everywhere, never a
// floating-point number.
//
// The ledger is the record of the money: an entry is never changed or
// deleted (the database refuses it); a mistake is mended by a correcting
// entry. A balance changes only together with the entry that says so, in
// one transaction, and never goes below zero. An entry may carry a key
// (the purchase form's, the payment provider's transaction): the same key
// is entered once, however often it comes, and its second coming is given
// the first entry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/LicenceDatabase.h"

// A video of the catalogue.
struct CVideoRecord {
    std::string m_videoId;
    std::string m_title;                     // may be empty
    std::optional<std::int64_t> m_priceFen;  // none: not for sale
    std::optional<int> m_days;               // the viewing period a purchase gives; none: for ever
    int m_deviceLimit = 3;                   // the devices a purchase allows
};

// The kinds of ledger entries, as the ledger stores and prints them.
inline constexpr char LEDGER_TOPUP[] = "topup";
inline constexpr char LEDGER_PURCHASE[] = "purchase";
inline constexpr char LEDGER_REFUND[] = "refund";
inline constexpr char LEDGER_CORRECTION[] = "correction";

// One entry of the ledger.
struct CLedgerEntry {
    std::int64_t m_id = 0;    // in the order entered
    std::int64_t m_time = 0;  // seconds since the epoch
    std::string m_user;
    std::string m_kind;                    // LEDGER_*
    std::optional<std::string> m_videoId;  // the video of a purchase or refund
    std::int64_t m_amountFen = 0;          // what it adds to the balance (a purchase: minus)
    std::int64_t m_balanceAfterFen = 0;
    std::string m_source;  // "admin", "page", "notify:<transaction>"
    std::string m_note;
    std::string m_key;  // empty: none
};

// What a purchase came to.
struct CPurchaseResult {
    bool m_alreadyHeld = false;  // a valid grant was there: nothing was charged
    bool m_repeated = false;     // the key was entered before: m_entry is that entry
    CLedgerEntry m_entry;        // the charge (none when m_alreadyHeld)
    CGrantRecord m_grant;        // the grant the viewer holds now
    std::int64_t m_balanceFen = 0;
    std::int64_t m_priceFen = 0;
};

// One of a viewer's devices.
struct CDeviceRecord {
    std::string m_device;  // the public key's fingerprint
    std::int64_t m_firstSeen = 0;
    std::int64_t m_lastUse = 0;         // the last licence issued to it (m_firstSeen when none)
    std::vector<std::string> m_videos;  // the videos licenced to it
};

// The largest balance a viewer may hold, in fen.
inline constexpr std::int64_t BALANCE_MAX_FEN = 100'000'000'000'000;

class IShopStore {
public:
    virtual ~IShopStore() = default;

    // Creates or replaces a video of the catalogue.
    [[nodiscard]] virtual CStoreStatus PutVideo(const CVideoRecord& video) = 0;
    // Removes a video; NotFound when there is none. Grants and the ledger
    // keep what they say of it.
    [[nodiscard]] virtual CStoreStatus DeleteVideo(const std::string& videoId) = 0;
    [[nodiscard]] virtual CStoreStatus FindVideo(const std::string& videoId,
                                                 CVideoRecord& video) = 0;
    // Every video, by its ID.
    [[nodiscard]] virtual CStoreStatus ListVideos(std::vector<CVideoRecord>& videos) = 0;

    // The user's balance; NotFound when there is no such user.
    [[nodiscard]] virtual CStoreStatus Balance(const std::string& user, std::int64_t& fen) = 0;
    // Enters entry (its time, user, kind, amount, video, source, note and
    // key) and changes the user's balance by its amount, in one
    // transaction; entry's id and balance after are filled in. NotFound
    // for an unknown user; InsufficientFunds when the balance would go
    // below zero (or over BALANCE_MAX_FEN); for a key entered before,
    // AlreadyExists with entry filled as the first entry was, and nothing
    // changed.
    [[nodiscard]] virtual CStoreStatus Enter(CLedgerEntry& entry) = 0;
    // Buys a video for the user at now, in one transaction: charges the
    // video's price (which must still be expectedPriceFen) and creates the
    // grant of its viewing period and device limit, under key. A user who
    // holds a valid grant of it is not charged (m_alreadyHeld). The same
    // key again gives the first purchase (m_repeated) and charges nothing.
    // NotFound: no such user; NotForSale: no such video or no price;
    // PriceChanged: the price is not expectedPriceFen; InsufficientFunds:
    // the balance does not cover it (m_balanceFen and m_priceFen say by how
    // much).
    [[nodiscard]] virtual CStoreStatus Purchase(const std::string& user, const std::string& videoId,
                                                std::int64_t expectedPriceFen,
                                                const std::string& key, const std::string& source,
                                                std::int64_t now, CPurchaseResult& result) = 0;
    // Returns the amount of the user's last purchase of the video as a
    // refund entry and takes the grant away, in one transaction. NotFound
    // when there is no purchase; Used when the last one was refunded.
    [[nodiscard]] virtual CStoreStatus Refund(const std::string& user, const std::string& videoId,
                                              const std::string& source, const std::string& note,
                                              std::int64_t now, CLedgerEntry& entry) = 0;
    // The ledger's entries, oldest first: of one user (all when user is
    // empty), entered at from or later and before to.
    [[nodiscard]] virtual CStoreStatus ListLedger(const std::string& user, std::int64_t from,
                                                  std::int64_t to,
                                                  std::vector<CLedgerEntry>& entries) = 0;
    // Recomputes every balance from the entries: each problem found (an
    // entry whose balance after is not the sum before it, a balance below
    // zero, a balance that is not its entries' sum) is a line of problems.
    [[nodiscard]] virtual CStoreStatus CheckLedger(std::vector<std::string>& problems) = 0;

    // The user's devices, by first use; NotFound for an unknown user.
    [[nodiscard]] virtual CStoreStatus ListDevices(const std::string& user,
                                                   std::vector<CDeviceRecord>& devices) = 0;
    // Frees the user's device (its full fingerprint): its place in each of
    // the user's grants is given up, its licences stay in the record.
    // With maxFreesPer30Days >= 0 (the viewer's own frees), LimitReached
    // when the user freed that many devices in the 30 days before now.
    // NotFound when the user has no such device.
    [[nodiscard]] virtual CStoreStatus FreeDevice(const std::string& user,
                                                  const std::string& device, std::int64_t now,
                                                  int maxFreesPer30Days) = 0;
    // How many devices hold a place in the user's grant of the video, and
    // whether device is one of them.
    [[nodiscard]] virtual CStoreStatus GrantDevices(const std::string& user,
                                                    const std::string& videoId,
                                                    const std::string& device, int& count,
                                                    bool& known) = 0;
    // The device frees the user has left in the 30 days before now.
    [[nodiscard]] virtual CStoreStatus FreesLeft(const std::string& user, std::int64_t now,
                                                 int maxFreesPer30Days, int& left) = 0;
};
