#pragma once
// The licence window: the licence page a protected file's header names, in
// an embedded web view of the size the page's address asks for, where the
// viewer logs in. The page hands its code over by navigating to
//
//     pravoly://licence?code=<code>&id=<video ID>
//
// which the window catches (it is never loaded) and closes on, when the top
// frame asks for it while it shows a page of the licence page's origin; a
// frame of another site, or another site the page led to, hands nothing
// over. Closing the
// window any other way cancels. A page that cannot be loaded leaves the
// window open on a message saying so. The window opens only the address its
// caller gives: the caller verifies the header before it names the page.

#include <QDialog>
#include <QUrl>
#include <string>

class QWebEngineProfile;
class QWebEngineView;

// The address scheme of the page's hand-over.
inline constexpr const char* kHandOverScheme = "pravoly";
// The window's size when the page's address asks for 0 (or nothing).
inline constexpr int kDefaultLicenceWindowWidth = 502;
inline constexpr int kDefaultLicenceWindowHeight = 370;
// A side below this (or above 10000) is taken as the default.
inline constexpr int kMinLicenceWindowSide = 10;

// Prepares the web view before the QApplication is made: registers the
// hand-over scheme, shares the OpenGL contexts as the view needs, and under
// root turns Chromium's sandbox off (it refuses to start there otherwise;
// for any other user the sandbox stays on).
void PrepareLicenceWebView();

// The window's size for a licence page address: its dlgx and dlgy, the
// defaults for values below kMinLicenceWindowSide (0 among them), empty,
// missing or unreadable ones.
[[nodiscard]] QSize PageWindowSize(const QUrl& pageUrl);

// The code and video ID of a hand-over address; false (both empty) when the
// address is not pravoly://licence with a code.
[[nodiscard]] bool ReadHandOver(const QUrl& address, std::string& code, std::string& videoId);

class CLicenceWindow : public QDialog {
    Q_OBJECT
public:
    // How the window ended.
    enum class EOutcome { HandedOver, Cancelled };

    // A window on the licence page at pageUrl (its query names id, dlgx and
    // dlgy); the page loads when the window is made.
    explicit CLicenceWindow(const QUrl& pageUrl, QWidget* parent = nullptr);
    ~CLicenceWindow() override;

    // Shows the window modally until the page hands over or the viewer
    // closes it.
    [[nodiscard]] EOutcome Run();
    // How the window ended (Cancelled while it is open).
    [[nodiscard]] EOutcome Outcome() const { return m_outcome; }
    // The code and video ID the page handed over (empty unless HandedOver).
    [[nodiscard]] const std::string& Code() const { return m_code; }
    [[nodiscard]] const std::string& HandedOverId() const { return m_videoId; }
    // The web view (for tests: its focus proxy takes the keyboard).
    [[nodiscard]] QWebEngineView* View() const { return m_view; }

private:
    void TakeHandOver(const QUrl& address);

    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_view = nullptr;
    EOutcome m_outcome = EOutcome::Cancelled;
    bool m_showsFailure = false;  // the window shows why the page could not load
    std::string m_code;
    std::string m_videoId;
};
