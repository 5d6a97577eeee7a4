// The purchase page in a real browser (headless chromium): a viewer logs in
// through the form, sees the video offered in Chinese with its title shown
// as text, confirms with Enter and reaches the hand-over, charged once; a
// double click on 确认购买 charges once and posts once; a short balance
// says by how much and offers no button; a form kept open too long is
// refused and charges nothing; the page fits the player's window.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/MessageText.h"
#include "server/FormToken.h"
#include "server/LicencePage.h"
#include "server/LicenceServer.h"
#include "server/Money.h"
#include "server/ShopStore.h"
#include "tests/server/PageLayoutCheck.h"
#include "tests/support/DevToolsBrowser.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/StatusAssert.h"

namespace {

// A title that would end the tooltip's attribute, create an element and
// run a script if the page took it for markup.
constexpr char kMarkupTitle[] = "\"><img src=x onerror=alert(1)>第一集";

constexpr auto kPageTimeout = std::chrono::seconds(20);

// A server whose catalogue sells SALE at 3.50 yuan for 7 days on 2
// devices, and a viewer with 5.00 yuan; chromium beside it.
class PurchasePageBrowserTest : public testing::Test {
protected:
    PurchasePageBrowserTest() : m_server(SlowToAnswerPurchases()) {}

    // Options whose log holds the answer to a purchase (logged after its
    // transaction) for m_purchaseAnswerDelayMs, as a busy server would.
    CLicenceServerOptions SlowToAnswerPurchases() {
        CLicenceServerOptions options;
        options.m_log = [this](const std::string& line) {
            if (line.rfind("purchase: ", 0) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(m_purchaseAnswerDelayMs));
            }
        };
        return options;
    }

    void SetUp() override {
        if (CDevToolsBrowser::Program().empty()) {
            GTEST_SKIP() << "chromium is not installed (Debian package chromium, which "
                            "scripts/setup.sh installs)";
        }
        ASSERT_TRUE(IsOk(m_browser.Start()));
        m_server.AddUser("ann", "pass-ann");
        m_shop = m_server.Store().Shop();
        ASSERT_NE(m_shop, nullptr);
        ASSERT_TRUE(m_shop->PutVideo({"SALE", kMarkupTitle, 350, 7, 2}).Ok());
        CLedgerEntry entry;
        entry.m_time = m_server.m_now;
        entry.m_user = "ann";
        entry.m_kind = LEDGER_TOPUP;
        entry.m_amountFen = 500;
        entry.m_source = "admin";
        ASSERT_TRUE(m_shop->Enter(entry).Ok());
    }

    // Opens the login form of SALE in a window of width x height (0: the
    // default), logs in as ann through it with Enter and waits for the
    // purchase page.
    void LogIn(int width, int height) {
        ASSERT_TRUE(IsOk(m_browser.Navigate(m_server.PageUrl(
            "id=SALE&dlgx=" + std::to_string(width) + "&dlgy=" + std::to_string(height)))));
        ASSERT_EQ(m_browser.Evaluate("document.activeElement.id"), "user");
        ASSERT_TRUE(IsOk(m_browser.Type("ann")));
        ASSERT_NE(m_browser.Evaluate("document.getElementById('password').focus(), 1"), nullptr);
        ASSERT_TRUE(IsOk(m_browser.Type("pass-ann")));
        m_browser.DropEvents();
        ASSERT_TRUE(IsOk(m_browser.PressEnter()));
        nlohmann::json loaded;
        ASSERT_TRUE(m_browser.WaitForEvent(
            "Page.loadEventFired", [](const nlohmann::json&) { return true; }, loaded,
            kPageTimeout))
            << "the login was not answered";
        ASSERT_EQ(m_browser.Evaluate("document.querySelector('h1').textContent"), "购买视频")
            << m_browser.Evaluate("document.body.innerText");
    }

    // Waits for the page to navigate to the hand-over and returns its
    // code, which must be ann's for SALE; empty (with a failure) when none.
    std::string WaitForHandOver() {
        nlohmann::json navigation;
        if (!m_browser.WaitForEvent(
                "Page.frameRequestedNavigation",
                [](const nlohmann::json& params) {
                    return params.value("url", "").rfind(HAND_OVER_PREFIX, 0) == 0;
                },
                navigation, std::chrono::seconds(30))) {
            ADD_FAILURE() << "no navigation to " << HAND_OVER_PREFIX;
            return {};
        }
        const std::string url = navigation["url"];
        const std::string prefix = std::string(HAND_OVER_PREFIX) + "code=";
        EXPECT_EQ(url.rfind(prefix, 0), 0u) << url;
        EXPECT_EQ(url.substr(url.find('&')), "&id=SALE");
        std::string code = url.substr(prefix.size(), url.find('&') - prefix.size());
        CCodeRecord taken;
        EXPECT_TRUE(m_server.Store()
                        .TakeCode(HashHandOverCode(code), "device-1", m_server.m_now, taken)
                        .Ok());
        EXPECT_EQ(taken.m_user, "ann");
        EXPECT_EQ(taken.m_videoId, "SALE");
        return code;
    }

    std::int64_t Balance() {
        std::int64_t fen = -1;
        EXPECT_TRUE(m_shop->Balance("ann", fen).Ok());
        return fen;
    }

    std::vector<CLedgerEntry> Ledger() {
        std::vector<CLedgerEntry> entries;
        EXPECT_TRUE(m_shop->ListLedger("ann", 0, INT64_MAX, entries).Ok());
        return entries;
    }

    // The ledger holds the top-up and exactly one charge of SALE, and ann
    // its grant of 7 days on 2 devices.
    void ExpectChargedOnce() {
        const std::vector<CLedgerEntry> entries = Ledger();
        ASSERT_EQ(entries.size(), 2u) << "the top-up and one purchase";
        const CLedgerEntry& charge = entries[1];
        EXPECT_EQ(charge.m_kind, LEDGER_PURCHASE);
        EXPECT_EQ(charge.m_videoId, "SALE");
        EXPECT_EQ(charge.m_amountFen, -350);
        EXPECT_EQ(charge.m_balanceAfterFen, 150);
        EXPECT_EQ(charge.m_source, "page");
        EXPECT_EQ(Balance(), 150);
        CGrantRecord grant;
        ASSERT_TRUE(m_server.Store().FindGrant("ann", "SALE", grant).Ok());
        EXPECT_EQ(grant.m_expiry, m_server.m_now + 7 * 86400);
        EXPECT_EQ(grant.m_deviceLimit, 2);
    }

    std::atomic<int> m_purchaseAnswerDelayMs{0};
    CPageServerFixture m_server;
    CDevToolsBrowser m_browser;
    IShopStore* m_shop = nullptr;
};

TEST_F(PurchasePageBrowserTest, AViewerSeesTheOfferInChineseAndConfirmsWithEnter) {
    LogIn(400, 300);
    EXPECT_EQ(m_browser.Evaluate("Array.from(document.querySelectorAll('main p'), p => "
                                 "p.textContent)"),
              nlohmann::json::array({std::string("视频：") + kMarkupTitle, "价格：3.50 元",
                                     "观看期限：7 天", "您的余额：5.00 元", ""}));
    // The title is text: no element was made of it and nothing ran.
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('video-title').childElementCount"), 0);
    EXPECT_EQ(m_browser.Evaluate("document.querySelectorAll('img, [onerror]').length"), 0);
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('video-title').title"), kMarkupTitle);
    nlohmann::json dialog;
    EXPECT_FALSE(m_browser.WaitForEvent(
        "Page.javascriptDialogOpening", [](const nlohmann::json&) { return true; }, dialog,
        std::chrono::milliseconds(0)));
    // 确认购买 has the focus, so Enter confirms.
    EXPECT_EQ(m_browser.Evaluate("document.activeElement.id"), "confirm");
    EXPECT_EQ(m_browser.Evaluate("document.activeElement.textContent"), "确认购买");
    EXPECT_EQ(Balance(), 500) << "nothing is charged before the confirmation";

    m_browser.DropEvents();
    ASSERT_TRUE(IsOk(m_browser.PressEnter()));
    EXPECT_FALSE(WaitForHandOver().empty());
    ExpectChargedOnce();
}

TEST_F(PurchasePageBrowserTest, ADoubleClickOnTheButtonChargesOnceAndPostsOnce) {
    LogIn(0, 0);
    nlohmann::json result;
    ASSERT_TRUE(IsOk(m_browser.Call("Network.enable", nlohmann::json::object(), result)));
    const nlohmann::json centre = m_browser.Evaluate(
        "(() => { const r = document.getElementById('confirm').getBoundingClientRect();"
        "return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    ASSERT_TRUE(centre.is_array()) << "no 确认购买 button";
    m_browser.DropEvents();
    // Two clicks as a double click delivers them, the second 150 ms after
    // the first, while the server still works on the first one's post.
    m_purchaseAnswerDelayMs = 1500;
    for (const int count : {1, 2}) {
        if (count == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        for (const std::string type : {"mousePressed", "mouseReleased"}) {
            ASSERT_TRUE(IsOk(m_browser.Call("Input.dispatchMouseEvent",
                                            {{"type", type},
                                             {"x", centre[0]},
                                             {"y", centre[1]},
                                             {"button", "left"},
                                             {"buttons", type == "mousePressed" ? 1 : 0},
                                             {"clickCount", count}},
                                            result)));
        }
    }
    EXPECT_FALSE(WaitForHandOver().empty());
    ExpectChargedOnce();
    // The page sent one confirmation: the second click found the button
    // disabled (and the server would have charged once all the same).
    int posts = 0;
    nlohmann::json request;
    const auto isPost = [](const nlohmann::json& params) {
        return params["request"].value("method", "") == "POST";
    };
    while (posts < 5 && m_browser.WaitForEvent("Network.requestWillBeSent", isPost, request,
                                               std::chrono::milliseconds(500))) {
        ++posts;
    }
    EXPECT_EQ(posts, 1);
}

TEST_F(PurchasePageBrowserTest, AShortBalanceSaysByHowMuchAndOffersNoButton) {
    ASSERT_TRUE(m_shop->PutVideo({"SALE", "", 1234, std::nullopt, 1}).Ok());
    LogIn(400, 300);
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('message').textContent"),
              "余额不足：价格 12.34 元，您的余额 5.00 元，还差 7.34 元。");
    // Without a title the video is named by its ID.
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('video-title').textContent"), "SALE");
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('period').textContent"), "永久");
    EXPECT_EQ(m_browser.Evaluate("document.querySelectorAll('button, form, input').length"), 0);
    EXPECT_EQ(m_browser.Evaluate("document.body.innerText.includes('确认购买')"), false);
    // Enter has nothing to confirm.
    m_browser.DropEvents();
    ASSERT_TRUE(IsOk(m_browser.PressEnter()));
    nlohmann::json loading;
    EXPECT_FALSE(m_browser.WaitForEvent(
        "Page.frameStartedLoading", [](const nlohmann::json&) { return true; }, loading,
        std::chrono::seconds(1)));
    EXPECT_EQ(Balance(), 500);
    EXPECT_EQ(Ledger().size(), 1u);
}

TEST_F(PurchasePageBrowserTest, AConfirmationAfterTheFormsLifetimeIsRefusedAndChargesNothing) {
    LogIn(400, 300);
    // The viewer comes back to the page after the form's lifetime.
    m_server.m_now += FORM_TOKEN_LIFETIME_SECONDS;
    m_browser.DropEvents();
    ASSERT_TRUE(IsOk(m_browser.PressEnter()));
    nlohmann::json loaded;
    ASSERT_TRUE(m_browser.WaitForEvent(
        "Page.loadEventFired", [](const nlohmann::json&) { return true; }, loaded, kPageTimeout));
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('message').textContent"),
              PageMessageText(PageMessage::FormExpired));
    EXPECT_EQ(m_browser.Evaluate("document.activeElement.id"), "user");
    EXPECT_EQ(Balance(), 500);
    EXPECT_EQ(Ledger().size(), 1u);
    // Logged in again, the viewer is offered the video and buys it.
    LogIn(400, 300);
    m_browser.DropEvents();
    ASSERT_TRUE(IsOk(m_browser.PressEnter()));
    EXPECT_FALSE(WaitForHandOver().empty());
    ExpectChargedOnce();
}

TEST_F(PurchasePageBrowserTest, ThePageFitsThePlayersWindow) {
    // The longest texts the catalogue and the money allow: titles of 200
    // bytes (the most `video set` takes), the largest price, the longest
    // viewing period; and the tallest page, the offer again after a change
    // of price, with its message above the button.
    std::string chineseTitle;
    while (chineseTitle.size() + 3 <= 200) {
        chineseTitle += "长";
    }
    struct {
        const char* m_what;
        CVideoRecord m_video;
        std::int64_t m_newPriceFen;  // 0: the price stays
    } const offers[] = {
        {"covered", {"SALE", kMarkupTitle, 350, 7, 2}, 0},
        {"short, the largest price", {"SALE", "", MONEY_AMOUNT_MAX_FEN, std::nullopt, 1}, 0},
        {"a title of 200 letters", {"SALE", std::string(200, 'W'), 350, 36500, 2}, 0},
        {"a Chinese title, short", {"SALE", chineseTitle, 99'999'999, 36500, 2}, 0},
        {"a Chinese title, the price changed", {"SALE", chineseTitle, 350, 36500, 2}, 499},
    };
    for (const auto& [width, height] : {std::pair{400, 300}, std::pair{0, 0}}) {
        const int windowWidth = width ? width : PAGE_DEFAULT_WIDTH;
        const int windowHeight = height ? height : PAGE_DEFAULT_HEIGHT;
        for (const auto& offer : offers) {
            SCOPED_TRACE(std::string(offer.m_what) + " at " + std::to_string(windowWidth) + " x " +
                         std::to_string(windowHeight));
            ASSERT_TRUE(m_shop->PutVideo(offer.m_video).Ok());
            LogIn(width, height);
            if (offer.m_newPriceFen) {
                CVideoRecord video = offer.m_video;
                video.m_priceFen = offer.m_newPriceFen;
                ASSERT_TRUE(m_shop->PutVideo(video).Ok());
                m_browser.DropEvents();
                ASSERT_TRUE(IsOk(m_browser.PressEnter()));
                nlohmann::json loaded;
                ASSERT_TRUE(m_browser.WaitForEvent(
                    "Page.loadEventFired", [](const nlohmann::json&) { return true; }, loaded,
                    kPageTimeout));
                EXPECT_EQ(m_browser.Evaluate("document.getElementById('message').textContent"),
                          "价格已变更，请确认新的价格。");
                EXPECT_EQ(m_browser.Evaluate("document.getElementById('price').textContent"),
                          FormatFen(offer.m_newPriceFen));
                EXPECT_EQ(m_browser.Evaluate("document.activeElement.id"), "confirm");
            }
            EXPECT_EQ(m_browser.Evaluate(ElementsOutsideExpression(windowWidth, windowHeight)),
                      nlohmann::json::array());
            // A title cut short to fit is there in full as its tooltip.
            const std::string title =
                offer.m_video.m_title.empty() ? "SALE" : offer.m_video.m_title;
            EXPECT_EQ(m_browser.Evaluate("document.getElementById('video-title').textContent"),
                      title);
            EXPECT_EQ(m_browser.Evaluate("document.getElementById('video-title').title"), title);
        }
    }
    EXPECT_EQ(Balance(), 500);
}

}  // namespace

namespace {

// A viewer whose grant of SHOW allows one device, taken by a phone, opens
// the page for a new tablet: the device page lists the phone, 释放 frees it
// and the page hands over the code.
TEST_F(PurchasePageBrowserTest, ADeviceIsFreedOnThePageAndTheCodeHandedOver) {
    const std::string phone(64, 'a');
    const std::string tablet(64, 'c');
    ILicenceDatabase& store = m_server.Store();
    const std::int64_t now = m_server.m_now;
    ASSERT_TRUE(store.PutGrant({"ann", "SHOW", std::nullopt, 1}).Ok());
    ASSERT_TRUE(
        store.RecordLicence({"l1", "ann", "SHOW", phone, now, now + 60, now - 86400, {}}, now)
            .Ok());
    ASSERT_TRUE(
        IsOk(m_browser.Navigate(m_server.PageUrl("id=SHOW&dlgx=400&dlgy=300&device=" + tablet))));
    ASSERT_TRUE(IsOk(m_browser.Type("ann")));
    ASSERT_NE(m_browser.Evaluate("document.getElementById('password').focus(), 1"), nullptr);
    ASSERT_TRUE(IsOk(m_browser.Type("pass-ann")));
    m_browser.DropEvents();
    ASSERT_TRUE(IsOk(m_browser.PressEnter()));
    nlohmann::json loaded;
    ASSERT_TRUE(m_browser.WaitForEvent(
        "Page.loadEventFired", [](const nlohmann::json&) { return true; }, loaded, kPageTimeout));
    ASSERT_EQ(m_browser.Evaluate("document.querySelector('h1').textContent"), "授权设备")
        << m_browser.Evaluate("document.body.innerText");
    const std::string text = m_browser.Evaluate("document.body.innerText");
    for (const std::string& part :
         {std::string("您的授权设备数量已达上限（1 台）"), "设备 " + phone.substr(0, 12),
          std::string("最近使用："), std::string("30 天内还可释放 2 次。")}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_EQ(m_browser.Evaluate(ElementsOutsideExpression(400, 300)), nlohmann::json::array());

    m_browser.DropEvents();
    ASSERT_NE(m_browser.Evaluate("document.querySelector('button[name=free]').click(), 1"),
              nullptr);
    nlohmann::json navigation;
    ASSERT_TRUE(m_browser.WaitForEvent(
        "Page.frameRequestedNavigation",
        [](const nlohmann::json& params) {
            return params.value("url", "").rfind(HAND_OVER_PREFIX, 0) == 0;
        },
        navigation, std::chrono::seconds(30)))
        << m_browser.Evaluate("document.body.innerText");
    // The tablet takes the freed place.
    EXPECT_TRUE(
        store.RecordLicence({"l2", "ann", "SHOW", tablet, now, now + 60, now, {}}, now).Ok());
}

}  // namespace
