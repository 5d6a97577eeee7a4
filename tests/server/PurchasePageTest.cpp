// Charging in the back over real HTTP: the purchase page after a login,
// its confirmation charged once however often it comes, the short balance,
// forged tickets, and the payment provider's notification.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/FormToken.h"
#include "server/LicencePage.h"
#include "server/PaymentNotify.h"
#include "server/ShopStore.h"
#include "tests/support/PageServerFixture.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

constexpr char kNotifySecret[] = "notify-secret-of-the-test-0123456789";

// A server with a catalogue: SALE at 3.50 yuan for 7 days, and a viewer
// with 5.00 yuan.
class PurchasePage : public testing::Test {
protected:
    PurchasePage() : m_server({}, nullptr, {}, &Secrets()) {}

    static const CServerSecrets& Secrets() {
        static const CServerSecrets secrets = [] {
            CServerSecrets made;
            made.m_keySeed = "0123456789abcdefghijABCDEFGHIJ0123456789";
            made.m_publicKey = "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkwMTI=";
            made.m_paymentNotifySecret = kNotifySecret;
            return made;
        }();
        return secrets;
    }

    void SetUp() override {
        m_server.AddUser("ann", "pass-ann");
        m_shop = m_server.Store().Shop();
        ASSERT_NE(m_shop, nullptr);
        ASSERT_TRUE(m_shop->PutVideo({"SALE", "<b>第一集</b>", 350, 7, 2}).Ok());
        ASSERT_TRUE(m_shop->PutVideo({"FREE", "", std::nullopt, std::nullopt, 1}).Ok());
        Credit("ann", 500);
    }

    void Credit(const std::string& user, std::int64_t fen) {
        CLedgerEntry entry;
        entry.m_time = m_server.m_now;
        entry.m_user = user;
        entry.m_kind = LEDGER_TOPUP;
        entry.m_amountFen = fen;
        entry.m_source = "admin";
        ASSERT_TRUE(m_shop->Enter(entry).Ok());
    }

    std::int64_t Balance() {
        std::int64_t fen = -1;
        EXPECT_TRUE(m_shop->Balance("ann", fen).Ok());
        return fen;
    }

    std::size_t Entries() {
        std::vector<CLedgerEntry> entries;
        EXPECT_TRUE(m_shop->ListLedger("ann", 0, INT64_MAX, entries).Ok());
        return entries.size();
    }

    // Posts the purchase form of a purchase page back, with its cookie.
    CPageReply Confirm(const CPageReply& offer) {
        const std::string cookie = offer.m_setCookie.substr(0, offer.m_setCookie.find(';'));
        return m_server.Post(
            "/drm/drm.aspx",
            "id=SALE&dlgx=0&dlgy=0&form_token=" + HiddenField(offer.m_body, "form_token") +
                "&purchase=" + HiddenField(offer.m_body, "purchase"),
            cookie);
    }

    CPageReply Notify(const std::string& body, const std::string& signature) {
        httplib::Client client("127.0.0.1", m_server.Port());
        httplib::Headers headers;
        if (!signature.empty()) {
            headers.emplace(PAYMENT_SIGNATURE_HEADER, signature);
        }
        const auto result = client.Post(PAYMENT_NOTIFY_PATH, headers, body, "application/json");
        CPageReply reply;
        if (result) {
            reply.m_status = result->status;
            reply.m_body = result->body;
        }
        return reply;
    }

    std::string NotifyBody(const std::string& transaction, std::int64_t fen, std::int64_t time) {
        return R"({"transaction":")" + transaction + R"(","user":"ann","amount_fen":)" +
               std::to_string(fen) + R"(,"time":)" + std::to_string(time) + "}";
    }

    CPageServerFixture m_server;
    IShopStore* m_shop = nullptr;
};

TEST_F(PurchasePage, ALoginWithoutAGrantIsOfferedTheVideoAndTheConfirmationHandsOverACode) {
    const CPageReply offer = m_server.LogIn("SALE", "ann", "pass-ann");
    ASSERT_EQ(offer.m_status, 200);
    for (const char* text : {"购买视频", "&lt;b&gt;第一集&lt;/b&gt;", "3.50", "7 天", "5.00",
                             "确认购买", "autofocus"}) {
        EXPECT_TRUE(Contains(offer.m_body, text)) << text << "\n" << offer.m_body;
    }
    EXPECT_FALSE(Contains(offer.m_body, "<b>")) << "the title is escaped";
    EXPECT_EQ(Balance(), 500) << "nothing is charged before the confirmation";

    const CPageReply bought = Confirm(offer);
    ASSERT_EQ(bought.m_status, 200);
    EXPECT_FALSE(HandedOverCode(bought.m_body).empty()) << bought.m_body;
    EXPECT_EQ(Balance(), 150);
    CGrantRecord grant;
    ASSERT_TRUE(m_server.Store().FindGrant("ann", "SALE", grant).Ok());
    EXPECT_EQ(grant.m_expiry, m_server.m_now + 7 * 86400);
    EXPECT_EQ(grant.m_deviceLimit, 2);

    // The same form again (a double click, a browser's retry): a code, no
    // second charge.
    const CPageReply again = Confirm(offer);
    EXPECT_FALSE(HandedOverCode(again.m_body).empty());
    EXPECT_EQ(Balance(), 150);
    EXPECT_EQ(Entries(), 2u);
    // The next login finds the grant: no offer, the code at once.
    const CPageReply next = m_server.LogIn("SALE", "ann", "pass-ann");
    EXPECT_FALSE(HandedOverCode(next.m_body).empty());
    EXPECT_FALSE(Contains(next.m_body, "确认购买"));
}

TEST_F(PurchasePage, OneFormPostedManyTimesAtOnceIsChargedOnce) {
    const CPageReply offer = m_server.LogIn("SALE", "ann", "pass-ann");
    std::atomic<int> codes{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&] {
            const std::string cookie = offer.m_setCookie.substr(0, offer.m_setCookie.find(';'));
            httplib::Client client("127.0.0.1", m_server.Port());
            const auto result = client.Post(
                "/drm/drm.aspx", {{"Cookie", cookie}},
                "id=SALE&dlgx=0&dlgy=0&form_token=" + HiddenField(offer.m_body, "form_token") +
                    "&purchase=" + HiddenField(offer.m_body, "purchase"),
                "application/x-www-form-urlencoded");
            if (result && !HandedOverCode(result->body).empty()) {
                ++codes;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(codes.load(), 16);
    EXPECT_EQ(Balance(), 150);
    EXPECT_EQ(Entries(), 2u);
}

TEST_F(PurchasePage, AShortBalanceSaysByHowMuchAndOffersNoButton) {
    ASSERT_TRUE(m_shop->PutVideo({"SALE", "", 1234, std::nullopt, 1}).Ok());
    const CPageReply offer = m_server.LogIn("SALE", "ann", "pass-ann");
    ASSERT_EQ(offer.m_status, 200);
    EXPECT_TRUE(Contains(offer.m_body, "余额不足：价格 12.34 元，您的余额 5.00 元，还差 7.34 元。"))
        << offer.m_body;
    EXPECT_TRUE(Contains(offer.m_body, "永久"));
    EXPECT_FALSE(Contains(offer.m_body, "确认购买"));
    EXPECT_TRUE(HiddenField(offer.m_body, "purchase").empty());
}

TEST_F(PurchasePage, APriceChangedSinceTheOfferIsShownAgainAndNotCharged) {
    const CPageReply offer = m_server.LogIn("SALE", "ann", "pass-ann");
    ASSERT_TRUE(m_shop->PutVideo({"SALE", "", 400, 7, 2}).Ok());
    const CPageReply changed = Confirm(offer);
    EXPECT_TRUE(Contains(changed.m_body, "价格已变更")) << changed.m_body;
    EXPECT_TRUE(Contains(changed.m_body, "4.00"));
    EXPECT_EQ(Balance(), 500);
    // Confirmed at the new price, it is bought.
    const CPageReply bought = Confirm(changed);
    EXPECT_FALSE(HandedOverCode(bought.m_body).empty()) << bought.m_body;
    EXPECT_EQ(Balance(), 100);
}

TEST_F(PurchasePage, ForgedOrForeignTicketsAreRefused) {
    const CPageReply offer = m_server.LogIn("SALE", "ann", "pass-ann");
    const std::string cookie = offer.m_setCookie.substr(0, offer.m_setCookie.find(';'));
    const std::string token = HiddenField(offer.m_body, "form_token");
    const std::string ticket = HiddenField(offer.m_body, "purchase");
    // A ticket signed under another secret, one for another viewer made up
    // by hand, the real one for another video, and the real one altered.
    const std::string forged = IssuePurchaseTicket("another secret", "ann", "SALE", 1, 0);
    std::string altered = ticket;
    altered[3] = altered[3] == 'A' ? 'B' : 'A';
    for (const auto& [what, body] : std::vector<std::pair<std::string, std::string>>{
             {"forged", "id=SALE&form_token=" + token + "&purchase=" + forged},
             {"altered", "id=SALE&form_token=" + token + "&purchase=" + altered},
             {"other video", "id=FREE&form_token=" + token + "&purchase=" + ticket},
             {"no form token", "id=SALE&purchase=" + ticket},
         }) {
        const CPageReply reply = m_server.Post("/drm/drm.aspx", body, cookie);
        EXPECT_EQ(reply.m_status, 403) << what;
        EXPECT_TRUE(HandedOverCode(reply.m_body).empty()) << what;
    }
    EXPECT_EQ(Balance(), 500);
    // A ticket past its form's lifetime.
    m_server.m_now += FORM_TOKEN_LIFETIME_SECONDS;
    EXPECT_EQ(Confirm(offer).m_status, 403);
    EXPECT_EQ(Balance(), 500);
}

TEST_F(PurchasePage, AVideoWithoutAPriceIsNotOffered) {
    const CPageReply reply = m_server.LogIn("FREE", "ann", "pass-ann");
    EXPECT_TRUE(Contains(reply.m_body, "您没有观看此视频的权限。")) << reply.m_body;
    EXPECT_FALSE(Contains(reply.m_body, "确认购买"));
}

TEST_F(PurchasePage, NotificationsAreCreditedOnceAndRefusedWhenNotGenuine) {
    const std::int64_t now = m_server.m_now;
    const std::string body = NotifyBody("tx-1", 1250, now);
    const std::string signature = PaymentSignature(body, kNotifySecret);
    struct {
        const char* m_what;
        std::string m_body;
        std::string m_signature;
        int m_status;
        const char* m_answer;
        std::int64_t m_balance;
    } const cases[] = {
        {"first delivery", body, signature, 200, R"("balance_fen":1750)", 1750},
        {"repeat", body, signature, 200, R"("balance_fen":1750)", 1750},
        {"bad signature", NotifyBody("tx-2", 1250, now), signature, 401, "bad_signature", 1750},
        {"no signature", NotifyBody("tx-2", 1250, now), "", 401, "bad_signature", 1750},
        {"stale", NotifyBody("tx-3", 100, now - 301),
         PaymentSignature(NotifyBody("tx-3", 100, now - 301), kNotifySecret), 400, "stale", 1750},
        {"the same transaction, another amount", NotifyBody("tx-1", 99, now),
         PaymentSignature(NotifyBody("tx-1", 99, now), kNotifySecret), 409, "transaction_conflict",
         1750},
        {"unknown viewer",
         R"({"transaction":"tx-4","user":"nobody","amount_fen":5,"time":)" + std::to_string(now) +
             "}",
         PaymentSignature(R"({"transaction":"tx-4","user":"nobody","amount_fen":5,"time":)" +
                              std::to_string(now) + "}",
                          kNotifySecret),
         404, "unknown_user", 1750},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.m_what);
        const CPageReply reply = Notify(test.m_body, test.m_signature);
        EXPECT_EQ(reply.m_status, test.m_status) << reply.m_body;
        EXPECT_TRUE(Contains(reply.m_body, test.m_answer)) << reply.m_body;
        EXPECT_EQ(Balance(), test.m_balance);
    }
    EXPECT_EQ(Entries(), 2u) << "one top-up and one credited notification";
}

TEST(PurchasePageOff, WithoutASecretTheNotificationRouteIsNotThere) {
    CPageServerFixture server;
    httplib::Client client("127.0.0.1", server.Port());
    const auto result = client.Post(PAYMENT_NOTIFY_PATH, "{}", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 404);
    EXPECT_TRUE(result->body.empty());
}

}  // namespace

namespace {

const std::string kPhone(64, 'a');
const std::string kLaptop(64, 'b');
const std::string kTablet(64, 'c');

// A viewer whose grant of V1 allows two devices, both taken.
class DevicePage : public testing::Test {
protected:
    explicit DevicePage(int frees = 2) : m_server(Options(frees)) {}

    static CLicenceServerOptions Options(int frees) {
        CLicenceServerOptions options;
        options.m_deviceFreesPer30Days = frees;
        return options;
    }

    void SetUp() override {
        m_server.AddUser("ann", "pass-ann");
        ILicenceDatabase& store = m_server.Store();
        ASSERT_TRUE(store.PutGrant({"ann", "V1", std::nullopt, 2}).Ok());
        const std::int64_t now = m_server.m_now;
        ASSERT_TRUE(store
                        .RecordLicence({"l1", "ann", "V1", kPhone, now, now + 60, now - 86400, {}},
                                       now - 86400)
                        .Ok());
        ASSERT_TRUE(
            store.RecordLicence({"l2", "ann", "V1", kLaptop, now, now + 60, now - 3600, {}}, now)
                .Ok());
    }

    // The page opened for device, and its form posted with the password.
    CPageReply LogInFrom(const std::string& device) {
        const CPageReply form = m_server.Get("/drm/drm.aspx?id=V1&device=" + device);
        const std::string cookie = form.m_setCookie.substr(0, form.m_setCookie.find(';'));
        return m_server.Post("/drm/drm.aspx",
                             "id=V1&device=" + HiddenField(form.m_body, "device") +
                                 "&form_token=" + HiddenField(form.m_body, "form_token") +
                                 "&user=ann&password=pass-ann",
                             cookie);
    }

    // Presses the 释放 button of the listed device shown.
    CPageReply Free(const CPageReply& page, const std::string& shown) {
        const std::size_t at = page.m_body.find(shown);
        const std::string marker = "name=\"free\" value=\"";
        const std::size_t value = page.m_body.find(marker, at);
        EXPECT_NE(value, std::string::npos) << page.m_body;
        if (value == std::string::npos) {
            return {};
        }
        const std::size_t start = value + marker.size();
        const std::string ticket = page.m_body.substr(start, page.m_body.find('"', start) - start);
        const std::string cookie = page.m_setCookie.substr(0, page.m_setCookie.find(';'));
        return m_server.Post("/drm/drm.aspx",
                             "id=V1&device=" + kTablet + "&form_token=" +
                                 HiddenField(page.m_body, "form_token") + "&free=" + ticket,
                             cookie);
    }

    CPageServerFixture m_server;
};

class DevicePageOneFree : public DevicePage {
protected:
    DevicePageOneFree() : DevicePage(1) {}
};

TEST_F(DevicePage, ANewDeviceAtTheLimitListsTheDevicesAndFreesOne) {
    const CPageReply page = LogInFrom(kTablet);
    ASSERT_EQ(page.m_status, 200);
    for (const std::string& text :
         {std::string("授权设备"), std::string("已达上限（2 台）"), kPhone.substr(0, 12),
          kLaptop.substr(0, 12), std::string("释放"), std::string("30 天内还可释放 2 次。")}) {
        EXPECT_TRUE(Contains(page.m_body, text)) << text << "\n" << page.m_body;
    }
    EXPECT_TRUE(HandedOverCode(page.m_body).empty());

    const CPageReply freed = Free(page, kPhone.substr(0, 12));
    ASSERT_EQ(freed.m_status, 200);
    const std::string code = HandedOverCode(freed.m_body);
    EXPECT_FALSE(code.empty()) << freed.m_body;
    // The tablet takes the phone's place.
    const std::int64_t now = m_server.m_now;
    EXPECT_TRUE(m_server.Store()
                    .RecordLicence({"l3", "ann", "V1", kTablet, now, now + 60, now, {}}, now)
                    .Ok());
    int left = -1;
    ASSERT_TRUE(m_server.Store().Shop()->FreesLeft("ann", now, 2, left).Ok());
    EXPECT_EQ(left, 1);
}

TEST_F(DevicePage, AKnownDeviceOrAPageWithoutADeviceIsHandedTheCodeAtOnce) {
    EXPECT_FALSE(HandedOverCode(LogInFrom(kLaptop).m_body).empty());
    EXPECT_FALSE(HandedOverCode(m_server.LogIn("V1", "ann", "pass-ann").m_body).empty());
    // A device address that is not a fingerprint is refused.
    EXPECT_EQ(m_server.Get("/drm/drm.aspx?id=V1&device=<script>").m_status, 400);
}

TEST_F(DevicePageOneFree, TheFreesOfThirtyDaysRunOut) {
    const CPageReply first = LogInFrom(kTablet);
    EXPECT_FALSE(HandedOverCode(Free(first, kPhone.substr(0, 12)).m_body).empty());
    const std::int64_t now = m_server.m_now;
    ASSERT_TRUE(m_server.Store()
                    .RecordLicence({"l3", "ann", "V1", kTablet, now, now + 60, now, {}}, now)
                    .Ok());
    // A fourth device: the list, but no more frees.
    const CPageReply page = LogInFrom(std::string(64, 'd'));
    EXPECT_TRUE(Contains(page.m_body, "30 天内的释放次数已用完。")) << page.m_body;
    EXPECT_FALSE(Contains(page.m_body, "name=\"free\""));
}

TEST_F(DevicePage, AForgedFreeIsRefused) {
    const CPageReply page = LogInFrom(kTablet);
    const std::string cookie = page.m_setCookie.substr(0, page.m_setCookie.find(';'));
    const std::string forged = IssueDeviceFreeTicket("not the server's", "ann", "V1", kPhone, 0);
    const CPageReply reply = m_server.Post(
        "/drm/drm.aspx",
        "id=V1&form_token=" + HiddenField(page.m_body, "form_token") + "&free=" + forged, cookie);
    EXPECT_EQ(reply.m_status, 403);
    std::vector<CDeviceRecord> devices;
    ASSERT_TRUE(m_server.Store().Shop()->ListDevices("ann", devices).Ok());
    EXPECT_EQ(devices.size(), 2u);
}

}  // namespace
