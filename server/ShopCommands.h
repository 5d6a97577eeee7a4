#pragma once
// pravoly-license-server's commands of the shop: the catalogue (video),
// balances (balance), the ledger and its check (ledger), the takings
// (report), refunds and the viewers' devices (devices, device del).

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

class IShopStore;
struct CDeviceRecord;

// The shop's command lines, added to the program's; Run gives the exit
// status of the one parsed, or -1 when none of them was.
class CShopCommands {
public:
    // url is the --db option's value, filled by the parse.
    CShopCommands(CLI::App& app, std::string& url);

    [[nodiscard]] int Run();

private:
    // The command lines, in the order the help lists them.
    void AddVideoCommands(CLI::App& app);
    void AddBalanceCommands(CLI::App& app);
    void AddLedgerCommands(CLI::App& app);  // ledger, ledger check, report
    void AddRefundAndDeviceCommands(CLI::App& app);
    // One command each, run once it was parsed: its exit status.
    int RunVideoSet();
    int RunVideoDel();
    int RunVideoList();
    int RunBalanceEntry(bool correct);  // balance correct, else balance add
    int RunBalanceShow();
    int RunLedgerCheck();
    int RunLedger(bool report);  // the takings, else a user's ledger
    int RunRefund();
    int RunDevices(bool del);  // device del, else devices
    // device del's work once the user's devices are listed: frees the one
    // that m_device names the start of.
    int FreeNamedDevice(const std::string& command, IShopStore& shop,
                        const std::vector<CDeviceRecord>& devices);

    std::string& m_url;
    std::string m_name;
    std::string m_videoId;
    std::string m_amount;
    std::string m_note;
    std::string m_title;
    std::string m_price;
    std::string m_from;
    std::string m_to;
    std::string m_device;
    int m_days = -1;
    int m_devices = -1;

    CLI::App* m_videoSet = nullptr;
    CLI::App* m_videoDel = nullptr;
    CLI::App* m_videoList = nullptr;
    CLI::App* m_balanceAdd = nullptr;
    CLI::App* m_balanceCorrect = nullptr;
    CLI::App* m_balanceShow = nullptr;
    CLI::App* m_ledger = nullptr;
    CLI::App* m_ledgerCheck = nullptr;
    CLI::App* m_report = nullptr;
    CLI::App* m_refund = nullptr;
    CLI::App* m_devicesList = nullptr;
    CLI::App* m_deviceDel = nullptr;
};
