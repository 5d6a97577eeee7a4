// The licence page in a real browser (headless chromium): the user-name
// field has the focus, Enter submits, a login with an entitlement navigates
// to the pravoly:// hand-over, a wrong password shows its Chinese message,
// and a video ID holding markup is shown as text and runs nothing.

#include <gtest/gtest.h>

#include "platform/text/MessageText.h"
#include "server/LicencePage.h"
#include "server/LicenceServer.h"
#include "tests/support/DevToolsBrowser.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/StatusAssert.h"

namespace {

class LicencePageBrowserTest : public testing::Test {
protected:
    void SetUp() override {
        if (CDevToolsBrowser::Program().empty()) {
            GTEST_SKIP() << "chromium is not installed (Debian package chromium, which "
                            "scripts/setup.sh installs)";
        }
        ASSERT_TRUE(IsOk(m_browser.Start()));
        m_server.AddUser("alice", "right-password");
        ASSERT_TRUE(m_server.Store().PutGrant({"alice", "VID-1", std::nullopt, 2}).Ok());
    }

    // Opens the page for id, types the user name into the field that has the
    // focus, the password into its field, and presses Enter.
    void LogIn(const std::string& id, const std::string& user, const std::string& password) {
        ASSERT_TRUE(IsOk(m_browser.Navigate(
            m_server.PageUrl("id=" + PercentEncode(id) + "&dlgx=400&dlgy=300"))));
        EXPECT_EQ(m_browser.Evaluate("document.activeElement.id"), "user");
        ASSERT_TRUE(IsOk(m_browser.Type(user)));
        ASSERT_NE(m_browser.Evaluate("document.getElementById('password').focus(), 1"), nullptr);
        ASSERT_TRUE(IsOk(m_browser.Type(password)));
        m_browser.DropEvents();
        ASSERT_TRUE(IsOk(m_browser.PressEnter()));
    }

    CPageServerFixture m_server;
    CDevToolsBrowser m_browser;
};

TEST_F(LicencePageBrowserTest, ALoginNavigatesToTheHandOver) {
    LogIn("VID-1", "alice", "right-password");
    nlohmann::json navigation;
    ASSERT_TRUE(m_browser.WaitForEvent(
        "Page.frameRequestedNavigation",
        [](const nlohmann::json& params) {
            return params.value("url", "").rfind(HAND_OVER_PREFIX, 0) == 0;
        },
        navigation, std::chrono::seconds(20)))
        << "no navigation to " << HAND_OVER_PREFIX;
    const std::string url = navigation["url"];
    const std::string prefix = std::string(HAND_OVER_PREFIX) + "code=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string code = url.substr(prefix.size(), url.find('&') - prefix.size());
    EXPECT_EQ(url.substr(url.find('&')), "&id=VID-1");
    CCodeRecord taken;
    ASSERT_TRUE(
        m_server.Store().TakeCode(HashHandOverCode(code), "device-1", m_server.m_now, taken).Ok());
    EXPECT_EQ(taken.m_user, "alice");
    EXPECT_EQ(taken.m_videoId, "VID-1");
}

TEST_F(LicencePageBrowserTest, AWrongPasswordShowsTheChineseMessage) {
    LogIn("VID-1", "alice", "wrong-password");
    nlohmann::json loaded;
    ASSERT_TRUE(m_browser.WaitForEvent(
        "Page.loadEventFired", [](const nlohmann::json&) { return true; }, loaded,
        std::chrono::seconds(20)));
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('message').textContent"),
              PageMessageText(PageMessage::WrongPassword));
    // The form is back, ready for another try.
    EXPECT_EQ(m_browser.Evaluate("document.activeElement.id"), "user");
}

TEST_F(LicencePageBrowserTest, MarkupInTheVideoIdIsShownAndNotRun) {
    const std::string id = "<script>window.ran=1</script><img src=x onerror=\"window.ran=2\">";
    ASSERT_TRUE(IsOk(m_browser.Navigate(m_server.PageUrl("id=" + PercentEncode(id)))));
    EXPECT_EQ(m_browser.Evaluate("typeof window.ran"), "undefined");
    EXPECT_EQ(m_browser.Evaluate("document.getElementById('video-id').textContent"), id);
    EXPECT_EQ(m_browser.Evaluate("document.querySelectorAll('img').length"), 0);
    EXPECT_EQ(m_browser.Evaluate("document.querySelector('input[name=id]').value"), id);
}

}  // namespace
