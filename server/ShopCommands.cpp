// The shop's administration commands: the catalogue, balances, the ledger,
// takings, refunds and devices.

#include "server/ShopCommands.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "server/AdminCommands.h"
#include "server/LicenceDatabase.h"
#include "server/Money.h"
#include "server/ServerText.h"
#include "server/ShopStore.h"

namespace {

// Registers the shop's subcommands with CLI11 and carries out the one that was parsed. The
// constructor binds options to members, several of them shared between commands, so the app must
// parse its arguments before Run picks a handler by asking which subcommand was seen. A handler
// checks the form of its arguments where it has such checks, then opens the store, calls the shop
// and turns the store's status into a message and an exit code. Amounts are whole fen, 100 to the
// yuan, and become decimal text only for printing.
constexpr int kDaysMax = 36500;
// This limit and the next count bytes, since CheckFreeText compares them with text.size().
constexpr std::size_t kNoteMax = 200;
constexpr std::size_t kTitleMax = 200;
// A device is named by at least this many first digits of its fingerprint.
constexpr std::size_t kDevicePrefixMin = 8;
// The fingerprint digits a list shows.
constexpr std::size_t kDeviceShown = 16;

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Prints to standard error, which keeps standard output for results, and returns the exit code so
// that a handler can report and leave in one statement.
int Usage(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(), message.c_str());
    return SERVER_EXIT_USAGE;
}

// Opens the store and its shop.
bool OpenShop(const std::string& command, const std::string& url,
              std::unique_ptr<ILicenceDatabase>& store, IShopStore*& shop) {
    // On failure the handlers add no message of their own and just return SERVER_EXIT_FAILED. On
    // success shop is a plain pointer obtained from store, so the caller has to keep store alive
    // for as long as it uses shop.
    if (!OpenCommandStore(command, url, store)) {
        return false;
    }
    shop = store->Shop();
    if (shop == nullptr) {
        FailCommand(command, Tr("this licence database keeps no shop"));
        return false;
    }
    return true;
}

// A free text (a note, a title) on one line, without control characters.
CStatus CheckFreeText(const std::string& text, std::size_t max) {
    if (!IsUtf8(text)) {
        return Fail(Tr("the text is not valid UTF-8"));
    }
    // The lists print one record a line with tabs between the fields, so a tab or line break in a
    // note or title would shift columns or split a record. The cast is needed because char may be
    // signed: the bytes of a multi-byte character would then be negative and pass for control
    // characters.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return Fail(Tr("the text holds a control character (a tab or a line break)"));
        }
    }
    // With a limit of 200, 66 characters of three bytes each (198) fit and 67 (201) do not.
    if (text.size() > max) {
        return Fail(TrFormat("the text is longer than {1} bytes", {std::to_string(max)}));
    }
    return {};
}

// A day as YYYY-MM-DD, the seconds of its start (UTC); end: of the next
// day's start, so that --to names the last day included.
bool ParseDay(const std::string& text, bool end, std::int64_t& seconds) {
    int year = 0;
    int month = 0;
    int day = 0;
    char tail = 0;
    // The trailing %c is there to fail: a result of 3 means that nothing followed the day, while a
    // fourth conversion would mean stray text. The length of 10 demands the zeros, so 2027-1-5 is
    // refused.
    if (text.size() != 10 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3 ||
        text[4] != '-' || text[7] != '-' || year < 1970 || month < 1 || month > 12 || day < 1) {
        return false;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    // timegm reads the parts as UTC whatever the machine's time zone, and normalises them in
    // place: 2027-02-30 turns into 2 March, so tm_mday is then 2 instead of 30 and the day is
    // refused. As the year is at least 1970, -1 can only mean an error.
    const std::time_t start = ::timegm(&parts);
    if (start == static_cast<std::time_t>(-1) || parts.tm_mday != day) {
        return false;  // 2027-02-30
    }
    // A UTC day here has 86400 seconds, so --to 2027-01-18 yields the start of 2027-01-19, and
    // giving the same day for --from and --to covers exactly that day.
    seconds = static_cast<std::int64_t>(start) + (end ? 86400 : 0);
    return true;
}

// --from and --to as the seconds of a range [from, to).
bool ParseRange(const std::string& command, const std::string& fromText, const std::string& toText,
                std::int64_t& from, std::int64_t& to, int& status) {
    // An option that was not given leaves its side open: from the epoch on, and up to the largest
    // time. status is written only on failure.
    from = 0;
    to = INT64_MAX;
    if (!fromText.empty() && !ParseDay(fromText, false, from)) {
        status = Usage(command, TrFormat("--from '{1}' is not a day as YYYY-MM-DD", {fromText}));
        return false;
    }
    if (!toText.empty() && !ParseDay(toText, true, to)) {
        status = Usage(command, TrFormat("--to '{1}' is not a day as YYYY-MM-DD", {toText}));
        return false;
    }
    return true;
}

// A signed amount: ParseYuan's, with a leading '-' for a correction that
// takes money away.
bool ParseSignedYuan(const std::string& text, std::int64_t& fen) {
    // The sign is taken off here and the rest goes to ParseYuan, so "-2.50" gives -250 fen. A
    // negative zero is refused as malformed; a plain "0" can get through and is left to the
    // caller.
    if (!text.empty() && text[0] == '-') {
        std::int64_t taken = 0;
        if (!ParseYuan(std::string_view(text).substr(1), taken) || taken == 0) {
            return false;
        }
        fen = -taken;
        return true;
    }
    return ParseYuan(text, fen);
}

// Output is buffered, so a full disk or a closed pipe may show only when it is flushed; ferror
// also catches a printf that failed earlier. Without this check a cut-off list would end with a
// success code. status is left alone when all went well.
bool WriteOut(const std::string& command, int& status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        status = FailCommand(command, Tr("the list could not be written to standard output"));
        return false;
    }
    return true;
}

// Prints the takings of entries: what purchases took less what refunds
// gave back, for each video and in all.
void PrintTakings(const std::vector<CLedgerEntry>& entries) {
    struct CTakings {
        long m_purchases = 0;
        long m_refunds = 0;
        std::int64_t m_fen = 0;
    };
    // The map creates a zeroed row at a video's first entry and keeps the rows sorted by video ID.
    std::map<std::string, CTakings> perVideo;
    CTakings all;
    for (const CLedgerEntry& entry : entries) {
        const bool purchase = entry.m_kind == LEDGER_PURCHASE;
        // Top-ups and corrections move a balance but sell nothing, so they are left out, as is an
        // entry that names no video.
        if ((!purchase && entry.m_kind != LEDGER_REFUND) || !entry.m_videoId) {
            continue;
        }
        // Each entry is counted in its video's row and in the total in the same pass, so the rows
        // sum to the last line.
        for (CTakings* takings : {&perVideo[*entry.m_videoId], &all}) {
            (purchase ? takings->m_purchases : takings->m_refunds) += 1;
            // Ledger amounts are seen from the viewer's balance, so the sign is turned: a purchase
            // of -350 fen adds 350 to the takings, and its refund of +350 brings them back to 0.
            takings->m_fen -= entry.m_amountFen;
        }
    }
    for (const auto& [videoId, takings] : perVideo) {
        std::printf("%s\t%ld\t%ld\t%s\n", videoId.c_str(), takings.m_purchases, takings.m_refunds,
                    FormatFen(takings.m_fen).c_str());
    }
    // The total is printed even when no entry matched, so a report is never blank.
    std::printf("%s\t%ld\t%ld\t%s\n", Tr("in all"), all.m_purchases, all.m_refunds,
                FormatFen(all.m_fen).c_str());
}

// The --db option of command, into url.
void AddDatabaseOption(std::string& url, CLI::App& command) {
    command.add_option(
        "--db", url,
        TrFormat("the licence database: sqlite:PATH or postgresql://... (default {1})",
                 {DefaultStoreUrl()}));
}

}  // namespace

// CLI11 keeps references to the members bound here and fills them during parsing, so this object
// must stay in place until the app has parsed its arguments.
CShopCommands::CShopCommands(CLI::App& app, std::string& url) : m_url(url) {
    AddVideoCommands(app);
    AddBalanceCommands(app);
    AddLedgerCommands(app);
    AddRefundAndDeviceCommands(app);
}

void CShopCommands::AddVideoCommands(CLI::App& app) {
    CLI::App* video = app.add_subcommand("video", Tr("the catalogue: videos for sale"));
    // Exactly one subcommand must follow, so a bare "video" is a parse error and does not reach
    // Run.
    video->require_subcommand(1);
    m_videoSet = video->add_subcommand(
        "set", Tr("add a video to the catalogue or change it (what is not given stays)"));
    m_videoSet->add_option("VIDEO_ID", m_videoId, Tr("the video ID the protected file carries"))
        ->required();
    m_videoSet->add_option("--title", m_title, Tr("its title, as the licence page shows it"));
    // Kept as text rather than a number because the word "none" is a value too; RunVideoSet parses
    // it.
    m_videoSet->add_option("--price", m_price,
                           Tr("its price in yuan, such as 3.50; none: not for sale"));
    // The upper end, 36500, is a hundred years of 365 days. As no negative number is accepted,
    // RunVideoSet can take a negative m_days as "not given".
    m_videoSet
        ->add_option("--days", m_days, Tr("the days of viewing a purchase gives; 0: for ever"))
        ->check(CLI::Range(0, kDaysMax));
    // The range begins at 1, which leaves 0 free to mean "not given" in RunVideoSet.
    m_videoSet->add_option("--devices", m_devices, Tr("the devices a purchase allows"))
        ->check(CLI::Range(1, GRANT_DEVICES_MAX));
    AddDatabaseOption(m_url, *m_videoSet);
    m_videoDel = video->add_subcommand("del", Tr("take a video out of the catalogue"));
    m_videoDel->add_option("VIDEO_ID", m_videoId, Tr("the video ID"))->required();
    AddDatabaseOption(m_url, *m_videoDel);
    m_videoList = video->add_subcommand(
        "list", Tr("print the catalogue, a video a line: ID, price, days, devices, title"));
    AddDatabaseOption(m_url, *m_videoList);
}

void CShopCommands::AddBalanceCommands(CLI::App& app) {
    CLI::App* balance = app.add_subcommand("balance", Tr("a viewer's balance"));
    balance->require_subcommand(1);
    m_balanceAdd = balance->add_subcommand("add", Tr("top up a viewer's balance"));
    m_balanceAdd->add_option("NAME", m_name, Tr("the user name"))->required();
    m_balanceAdd->add_option("AMOUNT", m_amount, Tr("the amount in yuan, such as 10 or 12.50"))
        ->required();
    m_balanceAdd->add_option("--note", m_note, Tr("a note kept with the entry"));
    AddDatabaseOption(m_url, *m_balanceAdd);
    m_balanceCorrect = balance->add_subcommand(
        "correct", Tr("mend a mistake with a correcting entry (a negative amount takes away)"));
    m_balanceCorrect->add_option("NAME", m_name, Tr("the user name"))->required();
    m_balanceCorrect->add_option("AMOUNT", m_amount, Tr("the amount in yuan, such as -2.50"))
        ->required();
    // Required here but optional for a top-up: a correction has to say why it was made.
    m_balanceCorrect->add_option("--note", m_note, Tr("why: kept with the entry"))->required();
    AddDatabaseOption(m_url, *m_balanceCorrect);
    m_balanceShow = balance->add_subcommand("show", Tr("print a viewer's balance in yuan"));
    m_balanceShow->add_option("NAME", m_name, Tr("the user name"))->required();
    AddDatabaseOption(m_url, *m_balanceShow);
}

void CShopCommands::AddLedgerCommands(CLI::App& app) {
    m_ledger = app.add_subcommand(
        "ledger", Tr("print the ledger, an entry a line: time, viewer, kind, video, amount, "
                     "balance after, source, note"));
    m_ledger->add_option("NAME", m_name, Tr("only this viewer's entries"));
    m_ledger->add_option("--from", m_from, Tr("the first day, YYYY-MM-DD (UTC)"));
    m_ledger->add_option("--to", m_to, Tr("the last day, YYYY-MM-DD (UTC)"));
    AddDatabaseOption(m_url, *m_ledger);
    // A subcommand of ledger, and not a required one: plain "ledger" prints entries. When "ledger
    // check" is given, CLI11 marks both as parsed, which decides the order of the tests in Run.
    m_ledgerCheck = m_ledger->add_subcommand(
        "check", Tr("recompute every balance from the ledger; exit 1 when one differs"));
    AddDatabaseOption(m_url, *m_ledgerCheck);

    // Shares m_from and m_to with ledger but takes no NAME, since takings are counted over all
    // viewers.
    m_report = app.add_subcommand("report", Tr("print the takings per video and in all"));
    m_report->add_option("--from", m_from, Tr("the first day, YYYY-MM-DD (UTC)"));
    m_report->add_option("--to", m_to, Tr("the last day, YYYY-MM-DD (UTC)"));
    AddDatabaseOption(m_url, *m_report);
}

void CShopCommands::AddRefundAndDeviceCommands(CLI::App& app) {
    m_refund = app.add_subcommand(
        "refund", Tr("return a viewer's last purchase of a video and take the grant away"));
    m_refund->add_option("NAME", m_name, Tr("the user name"))->required();
    m_refund->add_option("VIDEO_ID", m_videoId, Tr("the video ID"))->required();
    m_refund->add_option("--note", m_note, Tr("a note kept with the entry"));
    AddDatabaseOption(m_url, *m_refund);

    m_devicesList = app.add_subcommand(
        "devices", Tr("print a viewer's devices: fingerprint, first use, last use, videos"));
    m_devicesList->add_option("NAME", m_name, Tr("the user name"))->required();
    AddDatabaseOption(m_url, *m_devicesList);
    CLI::App* device = app.add_subcommand("device", Tr("a viewer's device"));
    device->require_subcommand(1);
    // Takes a prefix of the fingerprint; FreeNamedDevice resolves it among the devices of this
    // viewer alone.
    m_deviceDel = device->add_subcommand(
        "del", Tr("free a viewer's device, so that another may take its place"));
    m_deviceDel->add_option("NAME", m_name, Tr("the user name"))->required();
    m_deviceDel
        ->add_option("DEVICE", m_device,
                     TrFormat("the device's fingerprint, or its first {1} digits or more",
                              {std::to_string(kDevicePrefixMin)}))
        ->required();
    AddDatabaseOption(m_url, *m_deviceDel);
}

int CShopCommands::Run() {
    if (m_videoSet->parsed()) {
        return RunVideoSet();
    }
    if (m_videoDel->parsed()) {
        return RunVideoDel();
    }
    if (m_videoList->parsed()) {
        return RunVideoList();
    }
    if (m_balanceAdd->parsed() || m_balanceCorrect->parsed()) {
        return RunBalanceEntry(m_balanceCorrect->parsed());
    }
    if (m_balanceShow->parsed()) {
        return RunBalanceShow();
    }
    // Must be tested before m_ledger, which is parsed as well for "ledger check"; the other way
    // round the check would print the ledger instead.
    if (m_ledgerCheck->parsed()) {
        return RunLedgerCheck();
    }
    if (m_ledger->parsed() || m_report->parsed()) {
        return RunLedger(m_report->parsed());
    }
    if (m_refund->parsed()) {
        return RunRefund();
    }
    if (m_devicesList->parsed() || m_deviceDel->parsed()) {
        return RunDevices(m_deviceDel->parsed());
    }
    // Not an exit code: it tells the caller that none of the shop's commands was parsed.
    return -1;
}

int CShopCommands::RunVideoSet() {
    std::unique_ptr<ILicenceDatabase> store;
    IShopStore* shop = nullptr;
    const std::string command = "video set";
    // The arguments are checked before the store is opened, so a typing mistake is reported as a
    // usage error even when the database cannot be reached.
    if (const CStatus checked = CheckVideoId(m_videoId); !checked.Ok()) {
        return Usage(command, checked.m_detail);
    }
    // The count is asked for rather than whether the text is empty, so that --title "" can clear a
    // title while leaving the option out keeps it.
    if (m_videoSet->count("--title") > 0) {
        if (const CStatus checked = CheckFreeText(m_title, kTitleMax); !checked.Ok()) {
            return Usage(command, TrFormat("--title: {1}", {checked.m_detail}));
        }
    }
    // There are three cases: no --price leaves m_price empty and the stored price stays, "none"
    // leaves price unset and takes the video off sale, and an amount such as 3.50 becomes 350 fen.
    std::optional<std::int64_t> price;
    if (!m_price.empty() && m_price != "none") {
        std::int64_t fen = 0;
        if (!ParseYuan(m_price, fen)) {
            return Usage(command, TrFormat("--price: {1}", {YuanError(m_price)}));
        }
        price = fen;
    }
    if (!OpenShop(command, m_url, store, shop)) {
        return SERVER_EXIT_FAILED;
    }
    CVideoRecord video;
    // PutVideo is given a whole record, so the stored one is read first and only the given fields
    // are changed: --days 30 on a video priced at 350 fen keeps the 350. Without this read, each
    // option left out would be reset.
    const CStoreStatus found = shop->FindVideo(m_videoId, video);
    if (found.m_code == StoreCode::NotFound) {
        // A new video starts with no title, not for sale, viewable for ever and with the default
        // number of devices; the options given then replace these.
        video = {m_videoId, {}, std::nullopt, std::nullopt, GRANT_DEVICES_DEFAULT};
    } else if (!found.Ok()) {
        return FailCommand(command, Describe(found));
    }
    if (m_videoSet->count("--title") > 0) {
        video.m_title = m_title;
    }
    // Tests m_price and not price, because "none" leaves price unset and must still overwrite the
    // stored one.
    if (!m_price.empty()) {
        video.m_priceFen = price;
    }
    if (m_days >= 0) {
        // For ever is stored as no value, not as 0, so 0 on the command line is translated here.
        video.m_days = m_days > 0 ? std::optional<int>(m_days) : std::nullopt;
    }
    if (m_devices > 0) {
        video.m_deviceLimit = m_devices;
    }
    if (const CStoreStatus put = shop->PutVideo(video); !put.Ok()) {
        return FailCommand(command, Describe(put));
    }
    std::printf(
        "%s\n",
        TrFormat(
            "{1}: {2}, {3}, on up to {4} devices",
            {video.m_videoId, video.m_priceFen ? FormatFen(*video.m_priceFen) : Tr("not for sale"),
             video.m_days ? TrFormat("{1} days", {std::to_string(*video.m_days)}) : Tr("for ever"),
             std::to_string(video.m_deviceLimit)})
            .c_str());
    return SERVER_EXIT_OK;
}

int CShopCommands::RunVideoDel() {
    std::unique_ptr<ILicenceDatabase> store;
    IShopStore* shop = nullptr;
    const std::string command = "video del";
    if (!OpenShop(command, m_url, store, shop)) {
        return SERVER_EXIT_FAILED;
    }
    const CStoreStatus deleted = shop->DeleteVideo(m_videoId);
    // Told apart from other failures so that a mistyped ID gets a plain message; it still ends
    // with a failing exit code.
    if (deleted.m_code == StoreCode::NotFound) {
        return FailCommand(command,
                           TrFormat("there is no video '{1}' in the catalogue", {m_videoId}));
    }
    if (!deleted.Ok()) {
        return FailCommand(command, Describe(deleted));
    }
    std::printf("%s\n", TrFormat("took {1} out of the catalogue", {m_videoId}).c_str());
    return SERVER_EXIT_OK;
}

int CShopCommands::RunVideoList() {
    std::unique_ptr<ILicenceDatabase> store;
    IShopStore* shop = nullptr;
    int status = SERVER_EXIT_OK;
    const std::string command = "video list";
    if (!OpenShop(command, m_url, store, shop)) {
        return SERVER_EXIT_FAILED;
    }
    std::vector<CVideoRecord> videos;
    if (const CStoreStatus listed = shop->ListVideos(videos); !listed.Ok()) {
        return FailCommand(command, Describe(listed));
    }
    for (const CVideoRecord& video : videos) {
        // The title comes last, and "-" keeps a column filled: not for sale under price, for ever
        // under days. The temporary strings behind c_str() live until the whole printf statement
        // ends, so the pointers stay valid during the call.
        std::printf("%s\t%s\t%s\t%d\t%s\n", video.m_videoId.c_str(),
                    video.m_priceFen ? FormatFen(*video.m_priceFen).c_str() : "-",
                    video.m_days ? std::to_string(*video.m_days).c_str() : "-", video.m_deviceLimit,
                    video.m_title.c_str());
    }
    return WriteOut(command, status) ? SERVER_EXIT_OK : status;
}

int CShopCommands::RunBalanceEntry(bool correct) {
    std::unique_ptr<ILicenceDatabase> store;
    IShopStore* shop = nullptr;
    const std::string command = correct ? "balance correct" : "balance add";
    CLedgerEntry entry;
    // Only a correction goes through the parser that handles a leading minus.
    const bool parsed = correct ? ParseSignedYuan(m_amount, entry.m_amountFen)
                                : ParseYuan(m_amount, entry.m_amountFen);
    if (!parsed) {
        return Usage(command, YuanError(m_amount));
    }
    // Caught before the store is opened, so that no entry without effect lands in the ledger.
    if (entry.m_amountFen == 0) {
        return Usage(command, Tr("the amount is zero: there is nothing to enter"));
    }
    if (const CStatus checked = CheckFreeText(m_note, kNoteMax); !checked.Ok()) {
        return Usage(command, TrFormat("--note: {1}", {checked.m_detail}));
    }
    if (!OpenShop(command, m_url, store, shop)) {
        return SERVER_EXIT_FAILED;
    }
    entry.m_time = Now();
    entry.m_user = m_name;
    entry.m_kind = correct ? LEDGER_CORRECTION : LEDGER_TOPUP;
    // Marks the entry as made by hand from the command line; refunds pass the same word.
    entry.m_source = "admin";
    entry.m_note = m_note;
    const CStoreStatus entered = shop->Enter(entry);
    if (entered.m_code == StoreCode::NotFound) {
        return FailCommand(command, TrFormat("there is no user '{1}'", {m_name}));
    }
    // This code covers both ends of the allowed range, and the sign of the amount tells which was
    // hit. With a balance of 200 fen, a correction of -250 would leave -50, and the message names
    // that figure; a positive amount can only have gone past the largest balance.
    if (entered.m_code == StoreCode::InsufficientFunds) {
        // Read again just to word the message, so a failure of this read is ignored: the entry has
        // been refused already.
        std::int64_t balance = 0;
        (void)shop->Balance(m_name, balance);
        return FailCommand(
            command,
            TrFormat("the balance of {1} is {2}: it cannot become {3}; nothing was changed",
                     {m_name, FormatFen(balance),
                      entry.m_amountFen < 0 ? FormatFen(balance + entry.m_amountFen)
                                            : Tr("more than the largest balance")}));
    }
    if (!entered.Ok()) {
        return FailCommand(command, Describe(entered));
    }
    // The entry's number and the balance after it are read from entry, which Enter was given to
    // complete.
    std::printf("%s\n", TrFormat("entry {1}: {2} for {3}, balance {4}",
                                 {std::to_string(entry.m_id), FormatFen(entry.m_amountFen), m_name,
                                  FormatFen(entry.m_balanceAfterFen)})
                            .c_str());
    return SERVER_EXIT_OK;
}

int CShopCommands::RunBalanceShow() {
    std::unique_ptr<ILicenceDatabase> store;
    IShopStore* shop = nullptr;
    int status = SERVER_EXIT_OK;
    const std::string command = "balance show";
    if (!OpenShop(command, m_url, store, shop)) {
        return SERVER_EXIT_FAILED;
    }
    std::int64_t fen = 0;
    const CStoreStatus read = shop->Balance(m_name, fen);
    if (read.m_code == StoreCode::NotFound) {
        return FailCommand(command, TrFormat("there is no user '{1}'", {m_name}));
    }
    if (!read.Ok()) {
        return FailCommand(command, Describe(read));
    }
    // Only the amount is printed, with no name or label, so a script can use the line as it is.
    std::printf("%s\n", FormatFen(fen).c_str());
    return WriteOut(command, status) ? SERVER_EXIT_OK : status;
}

int CShopCommands::RunLedgerCheck() {
    std::unique_ptr<ILicenceDatabase> store;
    IShopStore* shop = nullptr;
    const std::string command = "ledger check";
    if (!OpenShop(command, m_url, store, shop)) {
        return SERVER_EXIT_FAILED;
    }
    // Two outcomes are kept apart: a failed status means the check could not be carried out, while
    // problems lists the differences it found. Both end with SERVER_EXIT_FAILED.
    std::vector<std::string> problems;
    if (const CStoreStatus checked = shop->CheckLedger(problems); !checked.Ok()) {
        return FailCommand(command, Describe(checked));
    }
    // The differences go to standard error, and all of them are printed before the command fails,
    // so one run shows the full extent.
    for (const std::string& problem : problems) {
        std::fprintf(stderr, "%s %s: %s\n", SERVER_PROGRAM_NAME, command.c_str(), problem.c_str());
    }
    if (!problems.empty()) {
        return SERVER_EXIT_FAILED;
    }
    std::printf("%s\n", Tr("the ledger adds up: every balance is the sum of its entries"));
    return SERVER_EXIT_OK;
}

int CShopCommands::RunLedger(bool report) {
    std::unique_ptr<ILicenceDatabase> store;
    IShopStore* shop = nullptr;
    int status = SERVER_EXIT_OK;
    const std::string command = report ? "report" : "ledger";
    std::int64_t from = 0;
    std::int64_t to = 0;
    // ParseRange has already printed its message and set status to the usage code.
    if (!ParseRange(command, m_from, m_to, from, to, status)) {
        return status;
    }
    if (!OpenShop(command, m_url, store, shop)) {
        return SERVER_EXIT_FAILED;
    }
    std::vector<CLedgerEntry> entries;
    // An empty name asks for the entries of all viewers. That is what a report needs, and also
    // what "ledger" gets when NAME is left out.
    if (const CStoreStatus listed =
            shop->ListLedger(report ? std::string() : m_name, from, to, entries);
        !listed.Ok()) {
        return FailCommand(command, Describe(listed));
    }
    if (!report) {
        for (const CLedgerEntry& entry : entries) {
            // Eight columns in a fixed order, with "-" for a missing video or note so that a
            // reader splitting at tabs does not lose a field.
            std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", IsoTime(entry.m_time).c_str(),
                        entry.m_user.c_str(), entry.m_kind.c_str(),
                        entry.m_videoId ? entry.m_videoId->c_str() : "-",
                        FormatFen(entry.m_amountFen).c_str(),
                        FormatFen(entry.m_balanceAfterFen).c_str(), entry.m_source.c_str(),
                        entry.m_note.empty() ? "-" : entry.m_note.c_str());
        }
        return WriteOut(command, status) ? SERVER_EXIT_OK : status;
    }
    PrintTakings(entries);
    return WriteOut(command, status) ? SERVER_EXIT_OK : status;
}

int CShopCommands::RunRefund() {
    std::unique_ptr<ILicenceDatabase> store;
    IShopStore* shop = nullptr;
    const std::string command = "refund";
    if (const CStatus checked = CheckFreeText(m_note, kNoteMax); !checked.Ok()) {
        return Usage(command, TrFormat("--note: {1}", {checked.m_detail}));
    }
    if (!OpenShop(command, m_url, store, shop)) {
        return SERVER_EXIT_FAILED;
    }
    CLedgerEntry entry;
    // The shop does the whole refund in this one call, taking back the grant as well as returning
    // the money, so nothing is left to undo here if it fails.
    const CStoreStatus refunded = shop->Refund(m_name, m_videoId, "admin", m_note, Now(), entry);
    if (refunded.m_code == StoreCode::NotFound) {
        return FailCommand(command, TrFormat("{1} has not bought {2}", {m_name, m_videoId}));
    }
    if (refunded.m_code == StoreCode::Used) {
        // In this case entry holds the earlier refund, and its number lets the operator find it in
        // the ledger. The placeholders are numbered, so the sentence may name the video before the
        // viewer although the arguments come the other way round.
        return FailCommand(command, TrFormat("the last purchase of {2} by {1} was refunded already "
                                             "(entry {3}); nothing was changed",
                                             {m_name, m_videoId, std::to_string(entry.m_id)}));
    }
    if (!refunded.Ok()) {
        return FailCommand(command, Describe(refunded));
    }
    std::printf("%s\n", TrFormat("entry {1}: refunded {2} to {3} for {4} and took the grant away; "
                                 "balance {5}",
                                 {std::to_string(entry.m_id), FormatFen(entry.m_amountFen), m_name,
                                  m_videoId, FormatFen(entry.m_balanceAfterFen)})
                            .c_str());
    return SERVER_EXIT_OK;
}

int CShopCommands::RunDevices(bool del) {
    std::unique_ptr<ILicenceDatabase> store;
    IShopStore* shop = nullptr;
    int status = SERVER_EXIT_OK;
    const std::string command = del ? "device del" : "devices";
    // Checked before the store is opened. The minimum also rules out an empty DEVICE, which as a
    // prefix would match every device of the viewer.
    if (del && m_device.size() < kDevicePrefixMin) {
        return Usage(command, TrFormat("name the device by at least {1} digits of its "
                                       "fingerprint, as 'devices' lists it",
                                       {std::to_string(kDevicePrefixMin)}));
    }
    if (!OpenShop(command, m_url, store, shop)) {
        return SERVER_EXIT_FAILED;
    }
    std::vector<CDeviceRecord> devices;
    // Deleting starts from the same list as printing, because a prefix can be resolved only
    // against the viewer's full fingerprints.
    const CStoreStatus listed = shop->ListDevices(m_name, devices);
    if (listed.m_code == StoreCode::NotFound) {
        return FailCommand(command, TrFormat("there is no user '{1}'", {m_name}));
    }
    if (!listed.Ok()) {
        return FailCommand(command, Describe(listed));
    }
    if (!del) {
        for (const CDeviceRecord& device : devices) {
            std::string videos;
            for (const std::string& video : device.m_videos) {
                // The comma goes before each video but the first, so none is left at the end.
                videos += (videos.empty() ? "" : ",") + video;
            }
            // The 16 digits shown are more than the 8 that "device del" asks for, so a fingerprint
            // can be copied from this list.
            std::printf("%s\t%s\t%s\t%s\n", device.m_device.substr(0, kDeviceShown).c_str(),
                        IsoTime(device.m_firstSeen).c_str(), IsoTime(device.m_lastUse).c_str(),
                        videos.empty() ? "-" : videos.c_str());
        }
        return WriteOut(command, status) ? SERVER_EXIT_OK : status;
    }
    return FreeNamedDevice(command, *shop, devices);
}

int CShopCommands::FreeNamedDevice(const std::string& command, IShopStore& shop,
                                   const std::vector<CDeviceRecord>& devices) {
    // Points into devices, which is neither changed nor destroyed while this method runs, so the
    // records need not be copied.
    std::vector<const CDeviceRecord*> matches;
    for (const CDeviceRecord& device : devices) {
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the fingerprint begins with m_device. Letter case counts.
        if (device.m_device.rfind(m_device, 0) == 0) {
            matches.push_back(&device);
        }
    }
    if (matches.empty()) {
        return FailCommand(command, TrFormat("{1} has no device '{2}'", {m_name, m_device}));
    }
    // An ambiguous prefix frees nothing: picking the first match could free the wrong device. If
    // two fingerprints share their first 8 digits and differ in the ninth, nine digits settle it.
    if (matches.size() > 1) {
        return FailCommand(command, TrFormat("'{1}' names {2} devices of {3}: give more digits",
                                             {m_device, std::to_string(matches.size()), m_name}));
    }
    // Passes the full fingerprint from the matched record, not the prefix that was typed. The
    // device may have gone since the list was read, so the status still has to be checked.
    const CStoreStatus freed = shop.FreeDevice(m_name, matches[0]->m_device, Now(), -1);
    if (!freed.Ok()) {
        return FailCommand(command, Describe(freed));
    }
    std::printf("%s\n", TrFormat("freed the device {1} of {2}",
                                 {matches[0]->m_device.substr(0, kDeviceShown), m_name})
                            .c_str());
    return SERVER_EXIT_OK;
}
