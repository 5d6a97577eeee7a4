// The licence window and the licence request against the real licence
// server (SQLite) with secrets from the real keygen commands and a file
// that pravoly-cli protect made from ffmpeg's media. Under a real X server:
// the viewer types the user name and password from the keyboard, a wrong
// password leaves the window open on the page's message, the right one
// hands the code over and the window closes; the code buys a licence that
// opens on the device. Closing the window cancels; a server that refuses,
// is not there or does not answer gives a message naming it. The licence
// flow with the player's own seams fetches, stores and reuses a licence.

#include <sys/stat.h>
#include <QApplication>
#include <QCloseEvent>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>

#include "licence/LicenceVerifier.h"
#include "platform/text/Translate.h"
#include "player/LicenceClient.h"
#include "player/LicenceFlow.h"
#include "player/LicenceWindow.h"
#include "player/PlayerMedia.h"
#include "player/PlayerSeams.h"
#include "player/PlayerTrace.h"
#include "player/TrustedPublishers.h"
#include "server/PasswordHash.h"
#include "server/ServerSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/PageServerFixture.h"
#include "tests/support/PublisherWorld.h"
#include "tests/support/TestFiles.h"

namespace {

// Made once: a publisher's secrets, the licence server's key and its
// certificate, the server's secrets as serve reads them, and the Header
// Object of video V1 protected by that publisher.
struct CLicenceWindowWorld {
    CPublisherWorld m_world{PRAVOLY_CLI_PATH, PRAVOLY_LICENCE_SERVER_PATH};
    std::string m_error;
    std::vector<std::uint8_t> m_header;
    CServerSecrets m_secrets;
    std::string m_input;    // ffmpeg's file
    std::string m_keysIni;  // the publisher's conf.ini

    bool Make() {
        CPublisher publisher;
        CLicenceServerKey key;
        std::string path;
        if (!m_world.MakeInput("licence-window-in.wmv", m_input) ||
            !m_world.MakePublisher("a.ini", "http://127.0.0.1/drm/drm.aspx", publisher) ||
            !m_world.Protect(publisher, m_input, "V1", "out", path, m_header) ||
            !m_world.MakeLicenceServerKey(publisher, 400, key)) {
            m_error = m_world.Error();
            return false;
        }
        m_keysIni = m_world.Folder().Read("a.ini");
        m_world.Folder().Write("server.ini", CPublisherWorld::ServerSettings(publisher, key));
        ::chmod((m_world.Folder() / "server.ini").c_str(), 0600);
        std::string warning;
        const CStatus secrets =
            ReadServerSecrets(m_world.Folder() / "server.ini", m_secrets, warning);
        if (!secrets.Ok()) {
            m_error = secrets.m_detail;
        }
        return secrets.Ok();
    }
};

CLicenceWindowWorld& World() {
    static CLicenceWindowWorld* world = [] {
        auto* made = new CLicenceWindowWorld;
        if (!made->Make() && made->m_error.empty()) {
            made->m_error = "the publisher's files could not be made";
        }
        return made;
    }();
    return *world;
}

// The page's visible text, read through its script.
QString PageText(QWebEngineView* view) {
    QString text;
    bool done = false;
    view->page()->runJavaScript(QStringLiteral("document.body ? document.body.innerText : ''"),
                                [&](const QVariant& value) {
                                    text = value.toString();
                                    done = true;
                                });
    for (int i = 0; i < 100 && !done; ++i) {
        QTest::qWait(20);
    }
    return text;
}

// Waits until the page's text holds part (at most 10 s).
bool PageShows(QWebEngineView* view, const QString& part) {
    for (int i = 0; i < 100; ++i) {
        if (PageText(view).contains(part)) {
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

// Types a login into the page's focused user-name field: the name, Tab, the
// password, Enter, as the viewer's keyboard would.
void TypeLogin(CLicenceWindow& window, const QString& user, const QString& password) {
    QWidget* keys = window.View()->focusProxy();
    ASSERT_NE(keys, nullptr);
    QTest::keyClicks(keys, user);
    QTest::keyClick(keys, Qt::Key_Tab);
    QTest::keyClicks(keys, password);
    QTest::keyClick(keys, Qt::Key_Return);
}

// The player's own seams; the publisher is trusted beforehand, so the
// question, if asked, fails the test.
class CSeamsForTest : public CPlayerSeams {
public:
    ETrust AskTrust(const std::string&, const std::string& fingerprint) override {
        ADD_FAILURE() << "asked about the publisher " << fingerprint;
        return ETrust::Cancel;
    }
};

class LicenceWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(World().m_error.empty()) << World().m_error;
        m_server = std::make_unique<CPageServerFixture>(CLicenceServerOptions{}, nullptr,
                                                        std::string(), &World().m_secrets);
        m_server->m_now = static_cast<std::int64_t>(std::time(nullptr));
        m_server->AddUser("alice", "correct horse");
        EXPECT_TRUE(m_server->Store().PutGrant({"alice", "V1", std::nullopt, 3}).Ok());
        ASSERT_TRUE(CDeviceKey::Generate(m_device).Ok());
    }

    // Shows a window on the page for V1 and waits until the page has loaded.
    std::unique_ptr<CLicenceWindow> OpenWindow(const std::string& size) {
        auto window = std::make_unique<CLicenceWindow>(
            QUrl(QString::fromStdString(m_server->PageUrl("id=V1&" + size))));
        window->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        EXPECT_TRUE(PageShows(window->View(), QStringLiteral("视频编号")));
        return window;
    }

    std::unique_ptr<CPageServerFixture> m_server;
    CDeviceKey m_device;
};

// A wrong password leaves the window open on the page's message; the right
// one, typed into the same window, hands the code over and closes it. The
// code buys a licence that opens on this device; a second request with the
// same code gets that licence again on this device, and the server's
// refusal in Chinese on another.
TEST_F(LicenceWindow, TheTypedLoginHandsTheCodeOverAndTheCodeBuysALicence) {
    auto window = OpenWindow("dlgx=400&dlgy=300");
    EXPECT_EQ(window->size(), QSize(400, 300));
    EXPECT_EQ(window->View()->size(), QSize(400, 300));

    TypeLogin(*window, QStringLiteral("alice"), QStringLiteral("wrong horse"));
    EXPECT_TRUE(PageShows(window->View(), QStringLiteral("用户名或密码错误。")))
        << PageText(window->View()).toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Outcome(), CLicenceWindow::EOutcome::Cancelled);

    TypeLogin(*window, QStringLiteral("alice"), QStringLiteral("correct horse"));
    for (int i = 0; i < 100 && window->isVisible(); ++i) {
        QTest::qWait(100);
    }
    ASSERT_FALSE(window->isVisible()) << PageText(window->View()).toStdString();
    ASSERT_EQ(window->Outcome(), CLicenceWindow::EOutcome::HandedOver);
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(window->Code().size(), 43u);
    EXPECT_EQ(window->HandedOverId(), "V1");

    const QUrl page(QString::fromStdString(m_server->PageUrl("id=V1")));
    const CLicenceAnswer answer =
        RequestLicence(page, window->Code(), World().m_header, "V1", m_device);
    ASSERT_TRUE(answer.m_granted) << answer.m_message;
    EXPECT_EQ(answer.m_status, 200);
    CProtectionFacts facts;
    ASSERT_EQ(ReadProtectionOfHeaderObject(World().m_header, facts), S_OK);
    CVerifiedLicence verified;
    const CLicenceStatus status =
        VerifyLicence(answer.m_licence, answer.m_certificate, facts.header.NamedPublicKey(),
                      facts.header, m_device, m_server->m_now, verified);
    EXPECT_TRUE(status.Ok()) << status.m_detail;
    EXPECT_EQ(verified.m_licence.m_user, "alice");

    // The same device asking again (its answer lost) gets the licence it
    // was given; another device with the code is refused.
    const CLicenceAnswer again =
        RequestLicence(page, window->Code(), World().m_header, "V1", m_device);
    EXPECT_TRUE(again.m_granted) << again.m_message;
    EXPECT_EQ(again.m_licence, answer.m_licence);
    CDeviceKey other;
    ASSERT_TRUE(CDeviceKey::Generate(other).Ok());
    const CLicenceAnswer stranger =
        RequestLicence(page, window->Code(), World().m_header, "V1", other);
    EXPECT_FALSE(stranger.m_granted);
    EXPECT_EQ(stranger.m_status, 409);
    EXPECT_EQ(stranger.m_error, "code_used");
    EXPECT_EQ(stranger.m_message, "授权码已被使用。");
}

// Closing the window, by its close button or Esc, cancels: nothing is
// handed over. A page address that asks for 0 gets the default size.
TEST_F(LicenceWindow, ClosingTheWindowCancels) {
    auto window = OpenWindow("dlgx=0&dlgy=");
    EXPECT_EQ(window->size(), QSize(kDefaultLicenceWindowWidth, kDefaultLicenceWindowHeight));
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->Outcome(), CLicenceWindow::EOutcome::Cancelled);
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_TRUE(window->Code().empty());

    auto second = OpenWindow("dlgx=420&dlgy=320");
    QTest::keyClick(second.get(), Qt::Key_Escape);
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(second->Outcome(), CLicenceWindow::EOutcome::Cancelled);
}

// A page whose server is not there: the window stays open and says so in
// Chinese, naming the page; closing it cancels.
TEST_F(LicenceWindow, APageThatCannotLoadIsNamed) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString page =
        QStringLiteral("http://127.0.0.1:%1/drm/drm.aspx?id=V1").arg(closed.serverPort());
    closed.close();
    CLicenceWindow window{QUrl(page)};
    window.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(PageShows(window.View(), QStringLiteral("无法打开许可证页面 ") + page))
        << PageText(window.View()).toStdString();
    EXPECT_TRUE(window.isVisible());
    window.reject();
    EXPECT_EQ(window.Outcome(), CLicenceWindow::EOutcome::Cancelled);
}

// The server that refuses, one that is not there and one that never
// answers: no licence and a message, within the time allowed.
TEST_F(LicenceWindow, ARequestWithoutALicenceSaysWhy) {
    const QUrl page(QString::fromStdString(m_server->PageUrl("id=V1")));
    const CLicenceAnswer unknown =
        RequestLicence(page, "no-such-code", World().m_header, "V1", m_device);
    EXPECT_FALSE(unknown.m_granted);
    EXPECT_EQ(unknown.m_error, "code_unknown");
    EXPECT_EQ(unknown.m_message, "授权码无效。");

    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const quint16 port = silent.serverPort();
    const QUrl silentPage(QStringLiteral("http://127.0.0.1:%1/drm/drm.aspx?id=V1").arg(port));
    const CLicenceAnswer late = RequestLicence(silentPage, "code", World().m_header, "V1", m_device,
                                               std::chrono::milliseconds(300));
    EXPECT_FALSE(late.m_granted);
    EXPECT_EQ(late.m_status, 0);
    EXPECT_NE(late.m_message.find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << late.m_message;
    silent.close();

    const CLicenceAnswer absent =
        RequestLicence(silentPage, "code", World().m_header, "V1", m_device);
    EXPECT_FALSE(absent.m_granted);
    EXPECT_EQ(absent.m_status, 0);
    EXPECT_NE(absent.m_message.find("127.0.0.1:" + std::to_string(port)), std::string::npos)
        << absent.m_message;
    EXPECT_NE(absent.m_message, late.m_message);
}

// The whole licence flow as the player runs it, with its own seams: the
// licence window on the page of a file protected for this server, the
// login typed from the keyboard, the request, the check, the store; the
// file then reads as its original. Opened again, the stored licence plays
// without the window.
TEST_F(LicenceWindow, TheFlowFetchesStoresAndReusesALicence) {
    CTempFolder dir;
    const std::string page =
        "http://127.0.0.1:" + std::to_string(m_server->Port()) + "/drm/drm.aspx";
    std::string ini = World().m_keysIni;
    ini.replace(ini.find("http://127.0.0.1/drm/drm.aspx"), 29, page);
    dir.Write("a.ini", ini);
    const CRunResult made = RunProgram(PRAVOLY_CLI_PATH,
                                       {PRAVOLY_CLI_PATH, "protect", World().m_input, "--id", "V1",
                                        "--out", dir.Folder("out"), "--config", dir / "a.ini"},
                                       dir.Root(), dir.Folder("capture"), std::chrono::seconds(60));
    ASSERT_EQ(made.m_exitCode, 0) << made.m_stderr;
    const std::string file = made.m_stdout.substr(0, made.m_stdout.find('\n'));
    std::vector<std::uint8_t> header;
    ASSERT_EQ(ReadHeaderObjectOfFile(file, header), S_OK);
    CProtectionFacts facts;
    ASSERT_EQ(ReadProtectionOfHeaderObject(header, facts), S_OK);
    const QString settings = QString::fromStdString(dir / "config/pravoly-player.ini");
    ASSERT_TRUE(TrustPublisher(settings, facts.header.NamedPublicKey()).Ok());
    std::vector<std::string> trace;
    SetPlayerTraceSink([&trace](const std::string& line) { trace.push_back(line); });

    // The viewer logs in once the window shows its page; a window that
    // should not have opened is closed, and said.
    bool typed = false;
    QTimer viewer;
    viewer.setInterval(200);
    QObject::connect(&viewer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<CLicenceWindow*>(widget);
            if (window == nullptr || !window->isVisible() || typed) {
                continue;
            }
            typed = true;
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            window->activateWindow();
            EXPECT_TRUE(PageShows(window->View(), QStringLiteral("视频编号")));
            TypeLogin(*window, QStringLiteral("alice"), QStringLiteral("correct horse"));
        }
    });
    viewer.start();
    CSeamsForTest seams;
    CLicenceFlow flow(seams, settings, dir / "data/Pravoly");
    const CPlayerMedia media = OpenPlayerMedia(file, &flow);
    ASSERT_TRUE(media.source) << media.error;
    EXPECT_TRUE(typed);
    EXPECT_EQ(trace, (std::vector<std::string>{"licence window", "licence stored"}));
    const std::vector<std::uint8_t> original = ReadFileBytes(World().m_input);
    ASSERT_EQ(media.source->Size(), original.size());
    std::vector<std::uint8_t> bytes(original.size());
    ASSERT_EQ(media.source->ReadAt(0, bytes.data(), bytes.size()),
              static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(bytes == original);

    trace.clear();
    typed = false;
    const CPlayerMedia again = OpenPlayerMedia(file, &flow);
    viewer.stop();
    SetPlayerTraceSink({});
    EXPECT_TRUE(again.source) << again.error;
    EXPECT_FALSE(typed) << "the licence window opened again";
    EXPECT_EQ(trace, std::vector<std::string>{"licence found"});
}

// A web server of one origin for the attack's pages: every request gets
// the page given for its path (404 for any other), then the connection
// closes. It answers on the test's event loop, which the window's runs.
class CTinySite {
public:
    explicit CTinySite(std::map<QByteArray, QByteArray> pages) : m_pages(std::move(pages)) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->peek(8192);
                    if (!request.contains("\r\n\r\n")) {
                        return;
                    }
                    const QByteArray path = request.split(' ').value(1).split('?').value(0);
                    const auto page = m_pages.find(path);
                    const QByteArray body = page == m_pages.end() ? QByteArray() : page->second;
                    socket->write((page == m_pages.end() ? "HTTP/1.1 404 Not Found\r\n"
                                                         : "HTTP/1.1 200 OK\r\n") +
                                  QByteArray("Content-Type: text/html; charset=utf-8\r\n"
                                             "Connection: close\r\nContent-Length: ") +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    [[nodiscard]] QByteArray Origin() const {
        return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort());
    }
    void Add(const QByteArray& path, const QByteArray& page) { m_pages[path] = page; }

private:
    QTcpServer m_server;
    std::map<QByteArray, QByteArray> m_pages;
};

// Waits up to within for the window to close; whether it did.
bool ClosesWithin(CLicenceWindow& window, int within) {
    for (int waited = 0; waited < within && window.isVisible(); waited += 50) {
        QTest::qWait(50);
    }
    return !window.isVisible();
}

// What another site may do to the licence page, and must not achieve: a
// frame of its own inside the page that navigates itself, its top, or an
// image to the hand-over address; a page of its own that the licence page
// led to, navigating there. Only the licence page's own top frame hands
// over.
TEST(LicenceHandOverAttack, OnlyTheLicencePagesTopFrameHandsOver) {
    const QByteArray evil = "pravoly://licence?code=EVIL&id=V1";
    CTinySite other({});
    other.Add("/frame", "<!DOCTYPE html><img src='" + evil + "-img'><script>location.href='" +
                            evil + "-frame';try{top.location='" + evil +
                            "-top'}catch(e){}</script>");
    other.Add("/page", "<!DOCTYPE html><script>location.href='" + evil + "-page'</script>");
    CTinySite licence({});
    licence.Add("/drm/drm.aspx", "<!DOCTYPE html><iframe id='f' src='" + other.Origin() +
                                     "/frame'></iframe><script>setTimeout(function(){location.href="
                                     "'pravoly://licence?code=GOOD&id=V1'},1500)</script>");
    licence.Add("/away",
                "<!DOCTYPE html><script>location.href='" + other.Origin() + "/page'</script>");

    CLicenceWindow framed{QUrl(QString::fromLatin1(licence.Origin() + "/drm/drm.aspx?id=V1"))};
    framed.open();
    ASSERT_TRUE(ClosesWithin(framed, 15000));
    EXPECT_EQ(framed.Outcome(), CLicenceWindow::EOutcome::HandedOver);
    EXPECT_EQ(framed.Code(), "GOOD");

    CLicenceWindow led{QUrl(QString::fromLatin1(licence.Origin() + "/away?id=V1"))};
    led.open();
    EXPECT_FALSE(ClosesWithin(led, 3000));
    EXPECT_EQ(led.Outcome(), CLicenceWindow::EOutcome::Cancelled);
    EXPECT_TRUE(led.Code().empty());
    led.reject();
}

// The window's size from the page's address: a side too small to show a
// login (the settings allow down to 10), or none, is the default.
TEST(LicenceWindowSize, ASideBelowTenOrUnreadableIsTheDefault) {
    const struct {
        const char* m_query;
        QSize m_size;
    } cases[] = {
        {"dlgx=400&dlgy=300", {400, 300}},
        {"dlgx=10&dlgy=10", {10, 10}},
        {"dlgx=5&dlgy=5", {kDefaultLicenceWindowWidth, kDefaultLicenceWindowHeight}},
        {"dlgx=9&dlgy=300", {kDefaultLicenceWindowWidth, 300}},
        {"dlgx=0&dlgy=", {kDefaultLicenceWindowWidth, kDefaultLicenceWindowHeight}},
        {"dlgx=-400&dlgy=1e3", {kDefaultLicenceWindowWidth, kDefaultLicenceWindowHeight}},
        {"dlgx=10001&dlgy=10000", {kDefaultLicenceWindowWidth, 10000}},
    };
    for (const auto& c : cases) {
        const QUrl page(QStringLiteral("http://h/drm/drm.aspx?id=V1&") + QLatin1String(c.m_query));
        EXPECT_EQ(PageWindowSize(page), c.m_size) << c.m_query;
    }
}

// The hand-over address as the page writes it, and what is not one.
TEST(LicenceHandOver, OnlyALicenceAddressWithACodeHandsOver) {
    std::string code, id;
    EXPECT_TRUE(ReadHandOver(QUrl(QStringLiteral("pravoly://licence?code=a-b_c&id=%E8%A7%86%201")),
                             code, id));
    EXPECT_EQ(code, "a-b_c");
    EXPECT_EQ(id, "视 1");
    for (const char* address : {"pravoly://licence?id=V1", "pravoly://other?code=x&id=V1",
                                "http://licence?code=x&id=V1", "pravoly://licence?code=&id=V1"}) {
        EXPECT_FALSE(ReadHandOver(QUrl(QString::fromLatin1(address)), code, id)) << address;
        EXPECT_TRUE(code.empty()) << address;
    }
}

}  // namespace

// The web view's scheme is registered before the application exists; the
// messages are the player's, in Chinese (the catalogue beside bin/).
int main(int argc, char** argv) {
    PrepareLicenceWebView();
    QApplication app(argc, argv);
    InitMessageLanguage(EMessageLanguage::Chinese, argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
