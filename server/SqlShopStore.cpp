// The shop's operations over ISqlConnection: the catalogue, the balances
// and their ledger, purchases, refunds and the viewers' devices.

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "platform/text/Translate.h"
#include "server/SqlLicenceDatabase.h"
#include "server/SqlRows.h"

namespace {

// 2,592,000 seconds, so the times compared with it must be in seconds. FreeDevice and FreesLeft
// share it and therefore count over the same window.
constexpr std::int64_t kThirtyDays = std::int64_t{30} * 86400;

// Two nulls carry meaning and are kept: without a price the video is not for sale, and without
// days the grant it sells has no end. A null device limit, in contrast, becomes 0.
CVideoRecord VideoFromRow(const CSqlRow& row) {
    CVideoRecord video;
    video.m_videoId = ToText(row.at(0));
    video.m_title = ToText(row.at(1));
    video.m_priceFen = ToOptional(row.at(2));
    if (const std::optional<std::int64_t> days = ToOptional(row.at(3))) {
        video.m_days = static_cast<int>(*days);
    }
    video.m_deviceLimit = static_cast<int>(ToInteger(row.at(4)));
    return video;
}

// The counterpart of the insert in EnterOn, which stores an empty key as null; here null becomes
// an empty key again. The video stays optional, because an entry such as a correction belongs to
// no video.
CLedgerEntry EntryFromRow(const CSqlRow& row) {
    CLedgerEntry entry;
    entry.m_id = ToInteger(row.at(0));
    entry.m_time = ToInteger(row.at(1));
    entry.m_user = ToText(row.at(2));
    entry.m_kind = ToText(row.at(3));
    entry.m_videoId = row.at(4);
    entry.m_amountFen = ToInteger(row.at(5));
    entry.m_balanceAfterFen = ToInteger(row.at(6));
    entry.m_source = ToText(row.at(7));
    entry.m_note = ToText(row.at(8));
    entry.m_key = ToText(row.at(9));
    return entry;
}

// The entry entered under key, when there is one.
CStoreStatus FindEntryOn(ISqlConnection& connection, const std::string& key,
                         std::optional<CLedgerEntry>& entry) {
    entry.reset();
    // An empty key means that the caller gave none. Such entries are not looked up and so do not
    // count as repeats of one another.
    if (key.empty()) {
        return {};
    }
    std::vector<CSqlRow> rows;
    CStoreStatus status =
        connection.Run(SqlStatement::FindEntryByKey, {CSqlValue::Text(key)}, &rows);
    // No entry under the key is Ok with entry left empty. Callers have to test the status first
    // and the entry second.
    if (status.Ok() && !rows.empty()) {
        entry = EntryFromRow(rows.front());
    }
    return status;
}

// The user's balance, its row made first when missing and locked (on
// PostgreSQL) until the transaction ends: the writes of one user's money
// follow one another. NotFound for an unknown user.
CStoreStatus LockBalanceOn(ISqlConnection& connection, const std::string& user, std::int64_t& fen) {
    const CSqlValue name = CSqlValue::Text(user);
    // The row must exist before it can be locked: a user without one would otherwise hold no lock,
    // and two first payments could both start from a balance of 0.
    CStoreStatus status = connection.Run(SqlStatement::EnsureBalance, {name}, nullptr);
    if (!status.Ok()) {
        return status;
    }
    std::vector<CSqlRow> rows;
    status = connection.Run(SqlStatement::LockBalance, {name}, &rows);
    if (!status.Ok()) {
        return status;
    }
    // Still no row after it was to be made means that there is no such user.
    if (rows.empty()) {
        return NotFound();
    }
    fen = ToInteger(rows.front().at(0));
    return {};
}

// Enters entry after the balance it starts from (locked by LockBalanceOn)
// and sets the new balance; InsufficientFunds when it would leave the
// bounds.
CStoreStatus EnterOn(ISqlConnection& connection, std::int64_t balance, CLedgerEntry& entry) {
    // Both within ±BALANCE_MAX_FEN: no overflow.
    if (entry.m_amountFen < -BALANCE_MAX_FEN || entry.m_amountFen > BALANCE_MAX_FEN) {
        // The amount is tested before it is added, so the sum below stays within twice the maximum
        // even for an absurd input.
        return {StoreCode::InsufficientFunds, {}};
    }
    const std::int64_t after = balance + entry.m_amountFen;
    // The new balance may reach 0 or the maximum but not pass them. From 500, an entry of -500
    // gives 0 and is accepted, while -700 would give -200 and is refused. An amount that would
    // exceed the maximum gets the same InsufficientFunds code.
    if (after < 0 || after > BALANCE_MAX_FEN) {
        return {StoreCode::InsufficientFunds, {}};
    }
    // Nothing has been written up to here, so a refusal for the amount leaves the ledger and the
    // balance as they were. From here on two rows change, and the caller's transaction has to keep
    // or drop them together.
    std::vector<CSqlRow> rows;
    CStoreStatus status =
        connection.Run(SqlStatement::AddEntry,
                       {CSqlValue::Integer(entry.m_time), CSqlValue::Text(entry.m_user),
                        CSqlValue::Text(entry.m_kind),
                        entry.m_videoId ? CSqlValue::Text(*entry.m_videoId) : CSqlValue::Null(),
                        CSqlValue::Integer(entry.m_amountFen), CSqlValue::Integer(after),
                        CSqlValue::Text(entry.m_source), CSqlValue::Text(entry.m_note),
                        entry.m_key.empty() ? CSqlValue::Null() : CSqlValue::Text(entry.m_key)},
                       &rows);
    if (!status.Ok()) {
        return status;
    }
    if (rows.empty()) {
        return {StoreCode::Failed, Tr("the ledger did not give the new entry's number")};
    }
    // The number and resulting balance go into the caller's entry before the balance row is
    // updated. If that update fails they describe an entry that will not be kept, so they count
    // only with an Ok status.
    entry.m_id = ToInteger(rows.front().at(0));
    entry.m_balanceAfterFen = after;
    // The balance row gets the very value written into the entry. CheckLedger compares the two, so
    // no code should change one without the other.
    return connection.Run(SqlStatement::SetBalance,
                          {CSqlValue::Text(entry.m_user), CSqlValue::Integer(after)}, nullptr);
}

// Ok when the user exists, NotFound when not.
CStoreStatus UserExistsOn(ISqlConnection& connection, const std::string& user) {
    std::vector<CSqlRow> rows;
    CStoreStatus status = connection.Run(SqlStatement::FindUser, {CSqlValue::Text(user)}, &rows);
    // A failed query keeps its own status; only a successful one without rows turns into NotFound.
    return status.Ok() && rows.empty() ? NotFound() : status;
}

// Whether the grant read is valid at now.
bool GrantValid(const CGrantRecord& grant, std::int64_t now) {
    // A grant is no longer valid in its expiry second: with an expiry of 1000 it holds at 999 and
    // not at 1000. This is the same boundary as the one used when a licence is recorded.
    return !grant.m_expiry || *grant.m_expiry > now;
}

// A missing grant is Ok with an empty optional, not NotFound, since for a purchase it is the
// normal case.
CStoreStatus FindGrantOn(ISqlConnection& connection, const std::string& user,
                         const std::string& videoId, std::optional<CGrantRecord>& grant) {
    grant.reset();
    std::vector<CSqlRow> rows;
    CStoreStatus status = connection.Run(SqlStatement::FindGrant,
                                         {CSqlValue::Text(user), CSqlValue::Text(videoId)}, &rows);
    if (status.Ok() && !rows.empty()) {
        CGrantRecord found;
        found.m_user = ToText(rows.front().at(0));
        found.m_videoId = ToText(rows.front().at(1));
        found.m_expiry = ToOptional(rows.front().at(2));
        found.m_deviceLimit = static_cast<int>(ToInteger(rows.front().at(3)));
        grant = std::move(found);
    }
    return status;
}

}  // namespace

// Brings the balance to 0 through a ledger entry instead of just dropping it, so that the entries
// still add up. It runs in the transaction of its caller, who has to commit it.
CStoreStatus CSqlLicenceDatabase::CloseBalanceOn(ISqlConnection& connection,
                                                 const std::string& user, std::int64_t now) {
    std::int64_t balance = 0;
    CStoreStatus status = LockBalanceOn(connection, user, balance);
    // An unknown user has nothing to close and counts as success. A balance of 0 needs no entry
    // and returns Ok as well, while database failures are passed on.
    if (status.m_code == StoreCode::NotFound || !status.Ok() || balance == 0) {
        return status.m_code == StoreCode::NotFound ? CStoreStatus{} : status;
    }
    CLedgerEntry entry;
    entry.m_time = now;
    entry.m_user = user;
    entry.m_kind = LEDGER_CORRECTION;
    // A balance of 350 gets an entry of -350, and EnterOn then records 0 as the balance after it.
    entry.m_amountFen = -balance;
    entry.m_source = "admin";
    entry.m_note = "account deleted";
    return EnterOn(connection, balance, entry);
}

CStoreStatus CSqlLicenceDatabase::PutVideo(const CVideoRecord& video) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            CStoreStatus status = connection.Run(
                SqlStatement::PutVideo,
                {CSqlValue::Text(video.m_videoId), CSqlValue::Text(video.m_title),
                 CSqlValue::Optional(video.m_priceFen),
                 video.m_days ? CSqlValue::Integer(*video.m_days) : CSqlValue::Null(),
                 CSqlValue::Integer(video.m_deviceLimit)},
                nullptr);
            keep = status.Ok();
            return status;
        },
        false);
}

CStoreStatus CSqlLicenceDatabase::DeleteVideo(const std::string& videoId) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) {
            std::vector<CSqlRow> rows;
            CStoreStatus status =
                connection.Run(SqlStatement::DeleteVideo, {CSqlValue::Text(videoId)}, &rows);
            // Deleting a video that does not exist still sets keep, because the statement itself
            // succeeded; only the returned status says NotFound.
            keep = status.Ok();
            return status.Ok() && rows.empty() ? NotFound() : status;
        },
        false);
}

// On NotFound or a failure the caller's video is left as it was.
CStoreStatus CSqlLicenceDatabase::FindVideo(const std::string& videoId, CVideoRecord& video) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::FindVideo, {CSqlValue::Text(videoId)}, &rows);
        if (!status.Ok()) {
            return status;
        }
        if (rows.empty()) {
            return NotFound();
        }
        video = VideoFromRow(rows.front());
        return {};
    });
}

// Unlike FindVideo, this replaces the caller's list even when the read failed, so the status
// decides whether the list is complete.
CStoreStatus CSqlLicenceDatabase::ListVideos(std::vector<CVideoRecord>& videos) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status = connection.Run(SqlStatement::ListVideos, {}, &rows);
        videos.clear();
        for (const CSqlRow& row : rows) {
            videos.push_back(VideoFromRow(row));
        }
        return status;
    });
}

// The user is looked up first, because a user without a balance row is normal here: the row is
// made by the first write that locks it. Such a user has 0 fen, while an unknown one gets
// NotFound.
CStoreStatus CSqlLicenceDatabase::Balance(const std::string& user, std::int64_t& fen) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        CStoreStatus status = UserExistsOn(connection, user);
        if (!status.Ok()) {
            return status;
        }
        std::vector<CSqlRow> rows;
        // Only a write locks; a read of the row as it stands.
        status = connection.Run(SqlStatement::LockBalance, {CSqlValue::Text(user)}, &rows);
        // A failed read also sets 0, so fen may be used only when the status is Ok.
        fen = rows.empty() ? 0 : ToInteger(rows.front().at(0));
        return status;
    });
}

// Locks the balance, looks for the key, then enters. The order matters: the balance read under the
// lock is the one the new entry starts from, and two entries for one user with the same key cannot
// both find the key unused.
CStoreStatus CSqlLicenceDatabase::Enter(CLedgerEntry& entry) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) -> CStoreStatus {
            keep = false;
            std::int64_t balance = 0;
            CStoreStatus status = LockBalanceOn(connection, entry.m_user, balance);
            if (!status.Ok()) {
                return status;
            }
            std::optional<CLedgerEntry> first;
            if (status = FindEntryOn(connection, entry.m_key, first); !status.Ok()) {
                return status;
            }
            // A repeat changes nothing and overwrites the caller's entry with the one entered
            // first, so the caller can compare it with what it meant to enter.
            if (first) {
                entry = *first;
                return {StoreCode::AlreadyExists, {}};
            }
            status = EnterOn(connection, balance, entry);
            keep = status.Ok();
            return status;
        },
        true);
}

namespace {

// A purchase whose key was entered before: the same purchase again (result
// as it came to then), or AlreadyExists when the key is another entry's.
CStoreStatus RepeatedPurchase(const CLedgerEntry& first, const std::optional<CGrantRecord>& grant,
                              const std::string& user, const std::string& videoId,
                              CPurchaseResult& result) {
    // User, kind and video must all match before the earlier entry is accepted as this purchase. A
    // key used for a top-up, for instance, must not pass as payment for a video.
    if (first.m_user != user || first.m_kind != LEDGER_PURCHASE || first.m_videoId != videoId) {
        return {StoreCode::AlreadyExists, {}};
    }
    result.m_repeated = true;
    result.m_entry = first;
    // Purchases are stored as negative amounts, so an entry of -1200 is a price of 1200. This is
    // what was paid then, even if the video costs something else today.
    result.m_priceFen = -first.m_amountFen;
    // The grant is the one found now. If it has been revoked since, the grant in the result stays
    // empty although the purchase counts as repeated.
    if (grant) {
        result.m_grant = *grant;
    }
    return {};
}

// The video for sale at expectedPriceFen to a buyer with balance (its
// price in priceFen once it has one); NotForSale, PriceChanged or
// InsufficientFunds when it cannot be bought.
CStoreStatus PricedVideoOn(ISqlConnection& connection, const std::string& videoId,
                           std::int64_t expectedPriceFen, std::int64_t balance, CVideoRecord& video,
                           std::int64_t& priceFen) {
    std::vector<CSqlRow> rows;
    const CStoreStatus status =
        connection.Run(SqlStatement::FindVideo, {CSqlValue::Text(videoId)}, &rows);
    if (!status.Ok()) {
        return status;
    }
    // A video that is not in the catalogue and one without a price give the same answer, as
    // neither can be bought.
    if (rows.empty()) {
        return {StoreCode::NotForSale, {}};
    }
    video = VideoFromRow(rows.front());
    if (!video.m_priceFen) {
        return {StoreCode::NotForSale, {}};
    }
    // Set before the comparison, so that a buyer refused with PriceChanged learns the current
    // price.
    priceFen = *video.m_priceFen;
    // The buyer pays exactly the price that was shown or nothing: with 1000 expected and 1200 in
    // the catalogue the purchase stops here, and it stops for a lower price too.
    if (*video.m_priceFen != expectedPriceFen) {
        return {StoreCode::PriceChanged, {}};
    }
    // A balance equal to the price is enough. EnterOn tests the bounds again, but this check
    // answers before anything is written.
    if (balance < *video.m_priceFen) {
        return {StoreCode::InsufficientFunds, {}};
    }
    return {};
}

// Enters the purchase of videoId (its record video) by user, under key,
// from source, at now, against balance, and puts the grant it buys: both
// in result.
CStoreStatus ChargeAndGrantOn(ISqlConnection& connection, const std::string& user,
                              const std::string& videoId, const CVideoRecord& video,
                              const std::string& key, const std::string& source, std::int64_t now,
                              std::int64_t balance, CPurchaseResult& result) {
    // A reference into result, so EnterOn writes the entry's number and balance directly into what
    // the buyer gets back.
    CLedgerEntry& entry = result.m_entry;
    entry.m_time = now;
    entry.m_user = user;
    entry.m_kind = LEDGER_PURCHASE;
    entry.m_videoId = videoId;
    // Needs a video with a price, which PricedVideoOn has made sure of. The sign is turned because
    // money leaves the balance.
    entry.m_amountFen = -*video.m_priceFen;
    entry.m_source = source;
    entry.m_key = key;
    if (CStoreStatus status = EnterOn(connection, balance, entry); !status.Ok()) {
        return status;
    }
    // Replaces the balance from before the purchase that Purchase had put there.
    result.m_balanceFen = entry.m_balanceAfterFen;
    CGrantRecord& made = result.m_grant;
    made = {user, videoId, std::nullopt, video.m_deviceLimit};
    if (video.m_days) {
        // The time runs from now and is not added to an earlier grant. Seven days bought at
        // 1,000,000 end at 1,000,000 + 604,800 = 1,604,800. The cast keeps the product in 64 bits.
        made.m_expiry = now + static_cast<std::int64_t>(*video.m_days) * 86400;
    }
    std::vector<CSqlRow> rows;
    CStoreStatus status =
        connection.Run(SqlStatement::PutGrant,
                       {CSqlValue::Text(user), CSqlValue::Text(videoId),
                        CSqlValue::Optional(made.m_expiry), CSqlValue::Integer(made.m_deviceLimit)},
                       &rows);
    // The charge has already been entered at this point. Returning NotFound keeps the caller from
    // setting keep, so the buyer is not charged for a grant that was not stored.
    if (status.Ok() && rows.empty()) {
        status = NotFound();
    }
    return status;
}

}  // namespace

// Ok has three meanings, told apart by the result: a repeat of an earlier purchase, a grant
// already held, or a new purchase. Only the last one charges and sets keep.
CStoreStatus CSqlLicenceDatabase::Purchase(const std::string& user, const std::string& videoId,
                                           std::int64_t expectedPriceFen, const std::string& key,
                                           const std::string& source, std::int64_t now,
                                           CPurchaseResult& result) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) -> CStoreStatus {
            keep = false;
            // Clears the flags and records from any earlier use, as the paths below fill in only
            // their own part of the result.
            result = {};
            std::int64_t balance = 0;
            CStoreStatus status = LockBalanceOn(connection, user, balance);
            if (!status.Ok()) {
                return status;
            }
            result.m_balanceFen = balance;
            // Under the lock of the user's balance: a purchase of the same
            // key that came first has committed, and is found.
            std::optional<CLedgerEntry> first;
            if (status = FindEntryOn(connection, key, first); !status.Ok()) {
                return status;
            }
            std::optional<CGrantRecord> grant;
            if (status = FindGrantOn(connection, user, videoId, grant); !status.Ok()) {
                return status;
            }
            // The key is judged before the grant. A buyer who sends the same purchase again would
            // otherwise find the grant it bought and be told that it was already held, without the
            // entry that paid for it.
            if (first) {
                return RepeatedPurchase(*first, grant, user, videoId, result);
            }
            // A buyer with a valid grant is not charged a second time. An expired grant falls
            // through, so the same video can be bought again.
            if (grant && GrantValid(*grant, now)) {
                result.m_alreadyHeld = true;
                result.m_grant = *grant;
                return {};
            }
            CVideoRecord video;
            if (status = PricedVideoOn(connection, videoId, expectedPriceFen, balance, video,
                                       result.m_priceFen);
                !status.Ok()) {
                return status;
            }
            status = ChargeAndGrantOn(connection, user, videoId, video, key, source, now, balance,
                                      result);
            keep = status.Ok();
            return status;
        },
        true);
}

// Works on the purchase that LastPurchase returns for this user and video. Returning the money and
// revoking the grant form one write, so neither can stand without the other.
CStoreStatus CSqlLicenceDatabase::Refund(const std::string& user, const std::string& videoId,
                                         const std::string& source, const std::string& note,
                                         std::int64_t now, CLedgerEntry& entry) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) -> CStoreStatus {
            keep = false;
            std::int64_t balance = 0;
            CStoreStatus status = LockBalanceOn(connection, user, balance);
            if (!status.Ok()) {
                return status;
            }
            std::vector<CSqlRow> rows;
            status = connection.Run(SqlStatement::LastPurchase,
                                    {CSqlValue::Text(user), CSqlValue::Text(videoId)}, &rows);
            if (!status.Ok()) {
                return status;
            }
            if (rows.empty()) {
                return NotFound();
            }
            // A purchase is refunded once: its refund's key names it.
            const std::string key = "refund:" + ToText(rows.front().at(0));
            // If the first column is 42, the key is refund:42. Buying the video again makes an
            // entry with another number and so another key, which lets the new purchase be
            // refunded in its turn.
            std::optional<CLedgerEntry> earlier;
            if (status = FindEntryOn(connection, key, earlier); !status.Ok()) {
                return status;
            }
            // The caller gets the earlier refund in entry together with Used, and the balance is
            // not touched.
            if (earlier) {
                entry = *earlier;
                return {StoreCode::Used, {}};
            }
            entry = {};
            entry.m_time = now;
            entry.m_user = user;
            entry.m_kind = LEDGER_REFUND;
            entry.m_videoId = videoId;
            // The purchase amount is negative, so turning its sign gives the money back: -1200
            // becomes +1200. It comes from the entry and not from the catalogue, whose price may
            // have changed.
            entry.m_amountFen = -ToInteger(rows.front().at(1));
            entry.m_source = source;
            entry.m_note = note;
            entry.m_key = key;
            // A refund that would lift the balance above the maximum is refused here, before the
            // grant is revoked.
            if (status = EnterOn(connection, balance, entry); !status.Ok()) {
                return status;
            }
            rows.clear();
            // The returned rows are not examined: a grant that is already gone does not stop the
            // refund.
            status = connection.Run(SqlStatement::RevokeGrant,
                                    {CSqlValue::Text(user), CSqlValue::Text(videoId)}, &rows);
            keep = status.Ok();
            return status;
        },
        true);
}

// An empty user is bound as null rather than as a name. The caller's list is replaced even when
// the read fails, so look at the status before using it.
CStoreStatus CSqlLicenceDatabase::ListLedger(const std::string& user, std::int64_t from,
                                             std::int64_t to, std::vector<CLedgerEntry>& entries) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::ListEntries,
                           {user.empty() ? CSqlValue::Null() : CSqlValue::Text(user),
                            CSqlValue::Integer(from), CSqlValue::Integer(to)},
                           &rows);
        entries.clear();
        for (const CSqlRow& row : rows) {
            entries.push_back(EntryFromRow(row));
        }
        return status;
    });
}

// Ok only says that the ledger could be read. Whether it adds up is told by problems, which is
// empty when no difference was found.
CStoreStatus CSqlLicenceDatabase::CheckLedger(std::vector<std::string>& problems) {
    problems.clear();
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        // One snapshot for both reads on PostgreSQL: a purchase between
        // them would otherwise show as a difference.
        CStoreStatus status = connection.RunSchema(
            m_dialect == SqlDialect::Sqlite ? "BEGIN"
                                            : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        if (!status.Ok()) {
            return status;
        }
        std::vector<CSqlRow> entries;
        std::vector<CSqlRow> balances;
        status = connection.Run(SqlStatement::AllEntries, {}, &entries);
        if (status.Ok()) {
            status = connection.Run(SqlStatement::AllBalances, {}, &balances);
        }
        // Ends the transaction opened above on success and on failure alike, since the connection
        // must not go back with it still open. Nothing was written, so a rollback loses nothing.
        connection.Rollback();
        if (!status.Ok()) {
            return status;
        }
        // Holds a running sum for each user. It is compared with the balance stored after each
        // entry, so the entries of one user must come in the order in which they were entered.
        std::map<std::string, std::int64_t> sums;
        for (const CSqlRow& row : entries) {
            const std::string user = ToText(row.at(0));
            std::int64_t& sum = sums[user];
            sum += ToInteger(row.at(2));
            const std::int64_t after = ToInteger(row.at(3));
            if (after != sum || sum < 0) {
                problems.push_back(TrFormat(
                    "entry {1} of {2}: the balance after it is {3} fen, its entries add up to {4}",
                    {ToText(row.at(1)), user, std::to_string(after), std::to_string(sum)}));
                // Goes on from the stored balance, so that one break is reported once. After +500
                // (stored 500) and -200 (stored 250) the sum is 300 and a problem is noted; a
                // following +100 stored as 350 then fits again.
                sum = after;
            }
        }
        for (const CSqlRow& row : balances) {
            const std::string user = ToText(row.at(0));
            const std::int64_t fen = ToInteger(row.at(1));
            const auto found = sums.find(user);
            // A balance row without entries is normal for a user who never paid in, and must then
            // be 0.
            const std::int64_t sum = found == sums.end() ? 0 : found->second;
            if (fen != sum || fen < 0) {
                problems.push_back(
                    TrFormat("the balance of {1} is {2} fen, its entries add up to {3}",
                             {user, std::to_string(fen), std::to_string(sum)}));
            }
        }
        return {};
    });
}

// Builds the list from the device rows, then adds to each device the videos and times of its uses
// from a second query.
CStoreStatus CSqlLicenceDatabase::ListDevices(const std::string& user,
                                              std::vector<CDeviceRecord>& devices) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        devices.clear();
        CStoreStatus status = UserExistsOn(connection, user);
        if (!status.Ok()) {
            return status;
        }
        std::vector<CSqlRow> rows;
        if (status = connection.Run(SqlStatement::ListDevices, {CSqlValue::Text(user)}, &rows);
            !status.Ok()) {
            return status;
        }
        std::map<std::string, std::size_t> index;
        for (const CSqlRow& row : rows) {
            CDeviceRecord device;
            device.m_device = ToText(row.at(0));
            device.m_firstSeen = ToInteger(row.at(1));
            // A device without any use shows the time it was first seen as its last use.
            device.m_lastUse = device.m_firstSeen;
            // Positions are stored rather than pointers, because the vector may move its elements
            // as it grows. The size is taken before the push, which makes it the index of the new
            // element.
            index[device.m_device] = devices.size();
            devices.push_back(std::move(device));
        }
        rows.clear();
        if (status = connection.Run(SqlStatement::DeviceUses, {CSqlValue::Text(user)}, &rows);
            !status.Ok()) {
            return status;
        }
        for (const CSqlRow& row : rows) {
            const auto found = index.find(ToText(row.at(0)));
            if (found == index.end()) {
                continue;  // a freed device's licences
            }
            CDeviceRecord& device = devices[found->second];
            device.m_videos.push_back(ToText(row.at(1)));
            // The latest time wins whatever the order of the rows: first seen at 100, with uses at
            // 250 and 180, gives 250.
            device.m_lastUse = std::max(device.m_lastUse, ToInteger(row.at(2)));
        }
        return {};
    });
}

// A negative maximum means no limit: such a free is neither checked against earlier ones nor
// recorded, so it does not use up the user's allowance. All changes are kept only if every step
// succeeds.
CStoreStatus CSqlLicenceDatabase::FreeDevice(const std::string& user, const std::string& device,
                                             std::int64_t now, int maxFreesPer30Days) {
    return Write(
        [&](ISqlConnection& connection, bool& keep) -> CStoreStatus {
            keep = false;
            const CSqlValue name = CSqlValue::Text(user);
            std::int64_t balance = 0;
            // The user's lock orders concurrent frees of one user.
            CStoreStatus status = LockBalanceOn(connection, user, balance);
            if (!status.Ok()) {
                return status;
            }
            std::vector<CSqlRow> rows;
            if (maxFreesPer30Days >= 0) {
                // Counting comes after the lock, or two frees at the same moment could both see
                // the last one as still available.
                status = connection.Run(SqlStatement::CountFrees,
                                        {name, CSqlValue::Integer(now - kThirtyDays)}, &rows);
                if (!status.Ok()) {
                    return status;
                }
                // With a maximum of 2, two frees already in the window refuse the third. A maximum
                // of 0 refuses each one.
                if (!rows.empty() && ToInteger(rows.front().at(0)) >= maxFreesPer30Days) {
                    return {StoreCode::LimitReached, {}};
                }
                rows.clear();
            }
            status =
                connection.Run(SqlStatement::DeleteDevice, {name, CSqlValue::Text(device)}, &rows);
            if (!status.Ok()) {
                return status;
            }
            // An unknown device ends the work before a free is recorded, so a mistyped name costs
            // the user nothing.
            if (rows.empty()) {
                return NotFound();
            }
            // The device is also taken off the user's grants. Without this step it would go on
            // filling a place under their device limits.
            status = connection.Run(SqlStatement::FreeGrantDevices, {name, CSqlValue::Text(device)},
                                    nullptr);
            if (status.Ok() && maxFreesPer30Days >= 0) {
                status = connection.Run(SqlStatement::AddFree,
                                        {name, CSqlValue::Text(device), CSqlValue::Integer(now)},
                                        nullptr);
            }
            keep = status.Ok();
            return status;
        },
        true);
}

// Only reads, without the lock, so the answer can be out of date by the time a device is freed;
// FreeDevice counts again for itself.
CStoreStatus CSqlLicenceDatabase::FreesLeft(const std::string& user, std::int64_t now,
                                            int maxFreesPer30Days, int& left) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status =
            connection.Run(SqlStatement::CountFrees,
                           {CSqlValue::Text(user), CSqlValue::Integer(now - kThirtyDays)}, &rows);
        const std::int64_t used = rows.empty() ? 0 : ToInteger(rows.front().at(0));
        // Three allowed and one used leaves 2. The floor of 0 covers a maximum that was lowered
        // below what had already been used.
        left = static_cast<int>(std::max<std::int64_t>(0, maxFreesPer30Days - used));
        return status;
    });
}

// Uses the same statement as the device check when a licence is recorded: the first column is the
// count, the second tells whether this device is among them.
CStoreStatus CSqlLicenceDatabase::GrantDevices(const std::string& user, const std::string& videoId,
                                               const std::string& device, int& count, bool& known) {
    return Read([&](ISqlConnection& connection) -> CStoreStatus {
        std::vector<CSqlRow> rows;
        CStoreStatus status = connection.Run(
            SqlStatement::CountDevices,
            {CSqlValue::Text(user), CSqlValue::Text(videoId), CSqlValue::Text(device)}, &rows);
        // A failed read leaves count at 0 and known at false, the same as a grant without devices,
        // so the status has to be tested first.
        count = rows.empty() ? 0 : static_cast<int>(ToInteger(rows.front().at(0)));
        known = !rows.empty() && ToInteger(rows.front().at(1)) > 0;
        return status;
    });
}
