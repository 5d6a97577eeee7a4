// The web console in a real browser (headless chromium): an administrator
// logs in through the form, sees 概览 styled under its policy with a plot
// of 30 points a line, tops a viewer up, refunds a purchase, changes a
// price, and downloads the ledger, whose bytes are the CSV's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/AdminStore.h"
#include "server/LicenceServer.h"
#include "server/PasswordHash.h"
#include "server/ShopStore.h"
#include "tests/support/DevToolsBrowser.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/StatusAssert.h"

namespace {

// Longest wait for a page's load event, in Submit and LogIn alike.
constexpr auto kPageTimeout = std::chrono::seconds(20);

// The console is off in default options, so the fixture's server has to be built from these.
CLicenceServerOptions ConsoleOn() {
    CLicenceServerOptions options;
    options.m_adminConsole = true;
    return options;
}

// A server with the console, an administrator, and ann, who bought V1 at
// 3.50 yuan today out of 5.00; chromium beside it.
class AdminConsoleBrowserTest : public testing::Test {
protected:
    // The server is made before SetUp runs, so it exists even when SetUp then skips for want of a
    // browser.
    AdminConsoleBrowserTest() : m_server(ConsoleOn()) {}

    void SetUp() override {
        if (CDevToolsBrowser::Program().empty()) {
            GTEST_SKIP() << "chromium is not installed (Debian package chromium, which "
                            "scripts/setup.sh installs)";
        }
        std::string error;
        ASSERT_TRUE(IsOk(m_browser.Start()));
        CAdminRecord boss{"boss", {}};
        // The record starts with an empty hash that HashPassword fills in, so this must come
        // before AddAdmin stores it.
        ASSERT_TRUE(HashPassword("boss-pass", boss.m_passwordHash, {1024, 8, 1}));
        ASSERT_TRUE(m_server.Store().Admin()->AddAdmin(boss).Ok());
        m_server.AddUser("ann", "ann-pass");
        m_shop = m_server.Store().Shop();
        // 350 fen, 7 days, 2 devices. The price test later reads the title, days and devices back
        // to see that saving a price left them alone.
        ASSERT_TRUE(m_shop->PutVideo({"V1", "第一集", 350, 7, 2}).Ok());
        CLedgerEntry entry;
        // One day before the purchase, so the top-up precedes it by time as well as by order of
        // entry.
        entry.m_time = m_server.m_now - 86400;
        entry.m_user = "ann";
        entry.m_kind = LEDGER_TOPUP;
        entry.m_amountFen = 500;
        entry.m_source = "admin";
        ASSERT_TRUE(m_shop->Enter(entry).Ok());
        CPurchaseResult bought;
        // Takes 350 of the 500 fen and leaves 150, which the console shows as ¥1.50 and the CSV as
        // the purchase's balance.
        ASSERT_TRUE(
            m_shop->Purchase("ann", "V1", 350, "key-1", "page", m_server.m_now, bought).Ok());
    }

    std::string Url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + target;
    }

    // Runs script (which submits a form) and waits for the page it loads.
    void Submit(const std::string& script) {
        // Load events already received are dropped before the script runs; otherwise the wait
        // below could be met by the previous page's event.
        m_browser.DropEvents();
        // The function keeps the script's const names local and returns 1, so a script that runs
        // to its end gives a value other than null.
        ASSERT_NE(m_browser.Evaluate("(() => { " + script + "; return 1; })()"), nullptr) << script;
        nlohmann::json loaded;
        ASSERT_TRUE(m_browser.WaitForEvent(
            "Page.loadEventFired", [](const nlohmann::json&) { return true; }, loaded,
            kPageTimeout))
            << "no page after " << script;
    }

    // A selector that matches nothing gives an empty string rather than an error. The selector
    // stands inside single quotes in the script, so it must hold none itself.
    std::string Text(const std::string& selector) {
        const nlohmann::json text = m_browser.Evaluate("(document.querySelector('" + selector +
                                                       "') || {textContent: ''}).textContent");
        return text.is_string() ? text.get<std::string>() : std::string();
    }

    // Types and presses Enter as a person would, which also tests the form's focus and its
    // submission by key. A failed ASSERT leaves only this method, and the calling test goes on.
    void LogIn() {
        std::string error;
        ASSERT_TRUE(IsOk(m_browser.Navigate(Url("/admin/"))));
        ASSERT_EQ(Text("h1"), "管理员登录");
        ASSERT_EQ(m_browser.Evaluate("document.activeElement.id"), "user");
        ASSERT_TRUE(IsOk(m_browser.Type("boss")));
        // focus() returns undefined; the comma gives the expression the value 1, which can be told
        // from a failed evaluation.
        ASSERT_NE(m_browser.Evaluate("document.getElementById('password').focus(), 1"), nullptr);
        ASSERT_TRUE(IsOk(m_browser.Type("boss-pass")));
        // As in Submit, the login page's own load event must not pass for that of the page after
        // it.
        m_browser.DropEvents();
        ASSERT_TRUE(IsOk(m_browser.PressEnter()));
        nlohmann::json loaded;
        ASSERT_TRUE(m_browser.WaitForEvent(
            "Page.loadEventFired", [](const nlohmann::json&) { return true; }, loaded,
            kPageTimeout));
        ASSERT_EQ(Text("h1"), "概览") << m_browser.Evaluate("document.body.innerText");
    }

    // Reads the store and not the page, so the tests can hold what the page claims against what
    // was entered. The amount is in fen.
    std::int64_t Balance() {
        std::int64_t fen = -1;
        EXPECT_TRUE(m_shop->Balance("ann", fen).Ok());
        return fen;
    }

    // Declared before the browser and so destroyed after it: the browser is gone before its server
    // is.
    CPageServerFixture m_server;
    CDevToolsBrowser m_browser;
    // Borrowed from the server's store and null until SetUp has run.
    IShopStore* m_shop = nullptr;
};

TEST_F(AdminConsoleBrowserTest, TheOverviewIsStyledAndPlotsThirtyDays) {
    LogIn();
    // The style sheet applied under the page's policy.
    EXPECT_EQ(m_browser.Evaluate("getComputedStyle(document.querySelector('header'))"
                                 ".backgroundColor"),
              "rgb(38, 50, 56)");
    // With no script in the page, the plot has to come ready drawn in the markup.
    EXPECT_EQ(m_browser.Evaluate("document.scripts.length"), 0);
    EXPECT_EQ(m_browser.Evaluate("document.querySelectorAll('#plot circle.licences').length"), 30);
    EXPECT_EQ(m_browser.Evaluate("document.querySelectorAll('#plot circle.takings').length"), 30);
    // Today, the last point: one licence, 3.50 yuan.
    EXPECT_EQ(m_browser.Evaluate("Array.from(document.querySelectorAll('#plot circle')).map(c => "
                                 "c.textContent).filter(t => t.endsWith(' 授权 1') || "
                                 "t.endsWith(' 收入 ¥3.50')).length"),
              2);
    // getBBox measures what is drawn, in the plot's own units, so points bunched together or
    // missing fail here although the element exists.
    EXPECT_EQ(m_browser.Evaluate("document.querySelector('#plot').getBBox().width > 600"), true);
    // The cells of all rows come as one flat list, so a second row would fail the comparison too.
    EXPECT_EQ(m_browser.Evaluate("Array.from(document.querySelectorAll('#top tr td'), "
                                 "td => td.textContent)"),
              nlohmann::json::array({"V1", "第一集", "1", "¥3.50"}));
    // textContent joins the child elements without spaces, hence the words run together.
    EXPECT_EQ(Text(".figure"), "今天1 个授权收入 ¥3.50");
}

TEST_F(AdminConsoleBrowserTest, AnAdministratorTopsUpRefundsAndChangesAPrice) {
    LogIn();
    std::string error;
    ASSERT_TRUE(IsOk(m_browser.Navigate(Url("/admin/viewers?q=an"))));
    Submit("document.querySelector('#viewers a').click()");
    // 500 fen topped up less 350 spent.
    ASSERT_EQ(Text("#balance"), "¥1.50");

    // A top-up with a note.
    Submit(
        "const f = document.getElementById('topup').form;"
        "f.amount.value = '20.05'; f.note.value = '现金'; f.requestSubmit()");
    EXPECT_EQ(Text("#message"), "已为 ann 充值 ¥20.05，余额 ¥21.55。");
    EXPECT_EQ(Text("#balance"), "¥21.55");
    // 150 fen and the 2005 of the top-up make 2155.
    EXPECT_EQ(Balance(), 2155);

    // The refund of V1: the price back, the grant gone.
    Submit(
        "Array.from(document.querySelectorAll('#grants button'))"
        ".find(b => b.textContent === '退款').click()");
    EXPECT_EQ(Text("#message"), "已退款 ¥3.50，并撤销 V1 的授权。");
    // 2155 and the 350 given back.
    EXPECT_EQ(Balance(), 2505);
    CGrantRecord grant;
    EXPECT_EQ(m_server.Store().FindGrant("ann", "V1", grant).m_code, StoreCode::NotFound);
    std::vector<CLedgerEntry> entries;
    ASSERT_TRUE(m_shop->ListLedger("ann", 0, INT64_MAX, entries).Ok());
    // Oldest first: the top-up and purchase of SetUp, then the console's top-up and refund at 2
    // and 3.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].m_source, "admin:boss");
    EXPECT_EQ(entries[3].m_kind, LEDGER_REFUND);
    EXPECT_EQ(entries[3].m_source, "admin:boss");

    // A new price for V1 in its row of the catalogue.
    ASSERT_TRUE(IsOk(m_browser.Navigate(Url("/admin/videos"))));
    // Its row: one licence sold, one refunded, nothing taken.
    EXPECT_EQ(m_browser.Evaluate("Array.from(document.querySelectorAll('#videos tr')[1]"
                                 ".querySelectorAll('td.n'), td => td.textContent)"),
              nlohmann::json::array({"1", "1", "¥0.00"}));
    Submit(
        "const price = document.querySelector('#videos input[name=price]');"
        "price.value = '4.20'; price.form.requestSubmit()");
    EXPECT_EQ(Text("#message"), "已保存 V1。");
    // Only the price was edited; the row's other fields must come through the save unchanged.
    CVideoRecord video;
    ASSERT_TRUE(m_shop->FindVideo("V1", video).Ok());
    EXPECT_EQ(video.m_priceFen, 420);
    EXPECT_EQ(video.m_title, "第一集");
    EXPECT_EQ(video.m_days, 7);
    EXPECT_EQ(video.m_deviceLimit, 2);
    EXPECT_EQ(m_browser.Evaluate("document.querySelector('#videos input[name=price]').value"),
              "4.20");
    std::vector<CAuditEntry> audit;
    ASSERT_TRUE(m_server.Store().Admin()->ListAudit(0, INT64_MAX, 10, audit).Ok());
    ASSERT_FALSE(audit.empty());
    // The audit is listed newest first, so entry 0 is the save and not the login.
    EXPECT_EQ(audit[0].m_action, "video.put");
    EXPECT_EQ(audit[0].m_admin, "boss");
}

TEST_F(AdminConsoleBrowserTest, TheLedgersCsvDownloadsAsUtf8WithAMark) {
    LogIn();
    std::string error;
    ASSERT_TRUE(IsOk(m_browser.Navigate(Url("/admin/ledger?user=ann"))));
    // rfind from position 0 asks whether the text begins so. The two entries are the top-up and
    // the purchase.
    EXPECT_EQ(Text("#totals").rfind("共 2 条", 0), 0u) << Text("#totals");
    const nlohmann::json href = m_browser.Evaluate("document.getElementById('csv').href");
    ASSERT_TRUE(href.is_string());
    // The page allows no script to fetch anything; the test's own request
    // is made with the page's cookies and the policy set aside.
    nlohmann::json result;
    // Chromium applies a policy when a page loads, so the bypass has to be set before the page is
    // opened again.
    ASSERT_TRUE(IsOk(m_browser.Call("Page.setBypassCSP", {{"enabled", true}}, result)));
    ASSERT_TRUE(IsOk(m_browser.Navigate(Url("/admin/ledger?user=ann"))));
    // dump() turns the address into a quoted script string. The body travels as an array of
    // numbers because decoding it as text would drop the UTF-8 mark that the test looks for.
    ASSERT_TRUE(IsOk(m_browser.Call(
        "Runtime.evaluate",
        {{"expression", "fetch(" + href.dump() +
                            ").then(async r => [r.status, r.headers.get('Content-Type'),"
                            "Array.from(new Uint8Array(await r.arrayBuffer()))])"},
         {"awaitPromise", true},
         {"returnByValue", true}},
        result)));
    // A script that throws leaves no value; the null default then fails the array check, which
    // prints it.
    const nlohmann::json bytes = result["result"].value("value", nlohmann::json());
    ASSERT_TRUE(bytes.is_array()) << bytes;
    EXPECT_EQ(bytes[0], 200);
    EXPECT_EQ(bytes[1], "text/csv; charset=utf-8");
    std::string text;
    for (const auto& byte : bytes[2]) {
        text += static_cast<char>(byte.get<int>());
    }
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // The heading line runs from behind the three bytes of the mark to the first line end, hence
    // the 3 taken off the length.
    EXPECT_EQ(text.substr(3, text.find("\r\n") - 3),
              "编号,时间,观众,类型,视频,金额（元）,余额（元）,来源,备注");
    // The row ends in a comma because the purchase has no note.
    EXPECT_NE(text.find(",ann,purchase,V1,-3.50,1.50,page,\r\n"), std::string::npos) << text;
}

}  // namespace
