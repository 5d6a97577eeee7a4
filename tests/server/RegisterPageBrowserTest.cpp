// Registration on the licence page in a real browser (headless chromium):
// the login form's 注册 leads to the form, which fits the player's window
// as the login form does; a viewer registers in Chinese and goes on as after
// a login; a refusal shows its Chinese message with the focus on the field
// it is about.

#include <gtest/gtest.h>

#include "platform/text/MessageText.h"
#include "server/LicencePage.h"
#include "server/LicenceServer.h"
#include "server/PasswordHash.h"
#include "server/RegisterPage.h"
#include "tests/server/PageLayoutCheck.h"
#include "tests/support/DevToolsBrowser.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/StatusAssert.h"

namespace {

// A step that grants what is missing, as charging would, so that the
// registration goes on to the hand-over.
class CGrantingHook final : public IPaymentHook {
public:
    PaymentOutcome OnMissingEntitlement(const std::string& user, const std::string& videoId, bool,
                                        ILicenceDatabase& store) override {
        return store.PutGrant({user, videoId, std::nullopt, 1}).Ok() ? PaymentOutcome::Granted
                                                                     : PaymentOutcome::NotEntitled;
    }
};

CLicenceServerOptions Allowing() {
    CLicenceServerOptions options;
    options.m_registration.m_allowed = true;
    return options;
}

class RegisterPageBrowserTest : public testing::Test {
protected:
    void SetUp() override {
        if (CDevToolsBrowser::Program().empty()) {
            GTEST_SKIP() << "chromium is not installed (Debian package chromium, which "
                            "scripts/setup.sh installs)";
        }
        ASSERT_TRUE(IsOk(m_browser.Start()));
    }

    // Waits for the next page to have loaded.
    void WaitForLoad() {
        nlohmann::json loaded;
        ASSERT_TRUE(m_browser.WaitForEvent(
            "Page.loadEventFired", [](const nlohmann::json&) { return true; }, loaded,
            std::chrono::seconds(20)));
    }

    // From the login form for id in a window of width x height, follows 注册.
    void OpenRegistration(const std::string& id, int width, int height) {
        ASSERT_TRUE(IsOk(m_browser.Navigate(m_server.PageUrl("id=" + PercentEncode(id) +
                                                             "&dlgx=" + std::to_string(width) +
                                                             "&dlgy=" + std::to_string(height)))));
        EXPECT_EQ(m_browser.Evaluate(ElementsOutsideExpression(width, height)),
                  nlohmann::json::array())
            << "the login form";
        EXPECT_EQ(m_browser.Evaluate("document.getElementById('register').textContent"), "注册");
        m_browser.DropEvents();
        ASSERT_NE(m_browser.Evaluate("document.getElementById('register').click(), 1"), nullptr);
        WaitForLoad();
        EXPECT_EQ(m_browser.Evaluate("location.pathname"), REGISTER_PAGE_PATH);
        EXPECT_EQ(m_browser.Evaluate(ElementsOutsideExpression(width, height)),
                  nlohmann::json::array())
            << "the registration form at " << width << " x " << height;
    }

    // Types into the form's fields (the user name's has the focus) and
    // presses Enter.
    void FillIn(const std::string& user, const std::string& password, const std::string& again) {
        EXPECT_EQ(m_browser.Evaluate("document.activeElement.id"), "user");
        ASSERT_TRUE(IsOk(m_browser.Type(user)));
        ASSERT_NE(m_browser.Evaluate("document.getElementById('password').focus(), 1"), nullptr);
        ASSERT_TRUE(IsOk(m_browser.Type(password)));
        ASSERT_NE(m_browser.Evaluate("document.getElementById('password-again').focus(), 1"),
                  nullptr);
        ASSERT_TRUE(IsOk(m_browser.Type(again)));
        m_browser.DropEvents();
        ASSERT_TRUE(IsOk(m_browser.PressEnter()));
    }

    CGrantingHook m_hook;
    CPageServerFixture m_server{Allowing(), &m_hook};
    CDevToolsBrowser m_browser;
};

TEST_F(RegisterPageBrowserTest, AViewerRegistersInChineseAndGetsTheCode) {
    OpenRegistration("视频-1", 400, 300);
    FillIn("观众甲", "芝麻开门请进来吧", "芝麻开门请进来吧");
    nlohmann::json navigation;
    ASSERT_TRUE(m_browser.WaitForEvent(
        "Page.frameRequestedNavigation",
        [](const nlohmann::json& params) {
            return params.value("url", "").rfind(HAND_OVER_PREFIX, 0) == 0;
        },
        navigation, std::chrono::seconds(30)))
        << "no navigation to " << HAND_OVER_PREFIX;
    const std::string url = navigation["url"];
    const std::string prefix = std::string(HAND_OVER_PREFIX) + "code=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string code = url.substr(prefix.size(), url.find('&') - prefix.size());
    EXPECT_EQ(url.substr(url.find('&')), "&id=" + PercentEncode("视频-1"));
    CCodeRecord taken;
    ASSERT_TRUE(
        m_server.Store().TakeCode(HashHandOverCode(code), "device-1", m_server.m_now, taken).Ok());
    EXPECT_EQ(taken.m_user, "观众甲");
    CUserRecord record;
    ASSERT_TRUE(m_server.Store().FindUser("观众甲", record).Ok());
    EXPECT_TRUE(VerifyPassword("芝麻开门请进来吧", record.m_passwordHash));
}

TEST_F(RegisterPageBrowserTest, ARefusalShowsItsMessageAtTheDefaultSize) {
    OpenRegistration("V", PAGE_DEFAULT_WIDTH, PAGE_DEFAULT_HEIGHT);
    FillIn("观众乙", "long-enough", "long-enougH");
    WaitForLoad();
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('message').textContent"),
              RegisterMessageText(RegisterMessage::PasswordsDiffer));
    // The name stays; the passwords are typed again, from the focused field.
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('user').value"), "观众乙");
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('password').value"), "");
    EXPECT_EQ(m_browser.Evaluate("document.activeElement.id"), "password");
    EXPECT_EQ(
        m_browser.Evaluate(ElementsOutsideExpression(PAGE_DEFAULT_WIDTH, PAGE_DEFAULT_HEIGHT)),
        nlohmann::json::array());
    CUserRecord record;
    EXPECT_EQ(m_server.Store().FindUser("观众乙", record).m_code, StoreCode::NotFound);
    // 返回登录 leads back to the login form for the same video.
    m_browser.DropEvents();
    ASSERT_NE(m_browser.Evaluate("document.getElementById('login-link').click(), 1"), nullptr);
    WaitForLoad();
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('video-id').textContent"), "V");
    EXPECT_EQ(m_browser.Evaluate("document.activeElement.id"), "user");
}

}  // namespace
