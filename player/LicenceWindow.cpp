#include "player/LicenceWindow.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QShortcut>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>
#include <functional>

#include "platform/text/Translate.h"

namespace {

// Whether two addresses share one origin: scheme, host and port.
bool SameOrigin(const QUrl& a, const QUrl& b) {
    return a.isValid() && b.isValid() && a.scheme() == b.scheme() &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// A page that hands a navigation to the hand-over scheme to its window
// instead of loading it, when it comes from the top frame showing a page
// of the licence page's own origin: a frame of another site inside the
// licence page, or another site the page led to, hands nothing over.
class CLicencePage : public QWebEnginePage {
public:
    CLicencePage(QWebEngineProfile* profile, QUrl licencePage,
                 std::function<void(const QUrl&)> handOver, QObject* parent)
        : QWebEnginePage(profile, parent),
          m_licencePage(std::move(licencePage)),
          m_handOver(std::move(handOver)) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (url.scheme() == QLatin1String(kHandOverScheme)) {
            if (isMainFrame && SameOrigin(this->url(), m_licencePage)) {
                m_handOver(url);
            }
            return false;
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

private:
    QUrl m_licencePage;
    std::function<void(const QUrl&)> m_handOver;
};

// The hand-over scheme's handler: the web engine starts a request to a
// scheme only when a handler serves it. It serves nothing and hands
// nothing over: a navigation of the top frame has reached the page first,
// and any other request (a frame, an image, a fetch) is no hand-over.
class CHandOverHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }
};

// A window dimension from the page's query: decimal digits 10 (the least
// the settings allow a window that shows anything) to 10000, else the
// default: a window of 5 pixels could show no login.
int Dimension(const QUrlQuery& query, const char* name, int fallback) {
    const QString text = query.queryItemValue(QString::fromLatin1(name));
    bool ok = false;
    const int value = text.toInt(&ok);
    const bool digits = !text.isEmpty() &&
                        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    return digits && ok && value >= kMinLicenceWindowSide && value <= 10000 ? value : fallback;
}

}  // namespace

void PrepareLicenceWebView() {
    QWebEngineUrlScheme scheme(kHandOverScheme);
    // Not a local scheme: the page, from the web, may navigate to it (and
    // the window catches that navigation before anything loads).
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
}

QSize PageWindowSize(const QUrl& pageUrl) {
    const QUrlQuery query(pageUrl);
    return {Dimension(query, "dlgx", kDefaultLicenceWindowWidth),
            Dimension(query, "dlgy", kDefaultLicenceWindowHeight)};
}

bool ReadHandOver(const QUrl& address, std::string& code, std::string& videoId) {
    code.clear();
    videoId.clear();
    if (address.scheme() != QLatin1String(kHandOverScheme) ||
        address.host() != QLatin1String("licence")) {
        return false;
    }
    const QUrlQuery query(address);
    const QString givenCode = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (givenCode.isEmpty()) {
        return false;
    }
    code = givenCode.toStdString();
    videoId = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded).toStdString();
    return true;
}

CLicenceWindow::CLicenceWindow(const QUrl& pageUrl, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(Tr("Licence")));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // A profile of the window's own, off the record: the page's cookies
    // live as long as the window, and nothing of the login is written.
    m_profile = new QWebEngineProfile(this);
    const auto handOver = [this](const QUrl& url) { TakeHandOver(url); };
    m_profile->installUrlSchemeHandler(kHandOverScheme, new CHandOverHandler(m_profile));
    m_view = new QWebEngineView(this);
    m_view->setPage(new CLicencePage(m_profile, pageUrl, handOver, m_view));
    layout->addWidget(m_view);
    setFixedSize(PageWindowSize(pageUrl));
    // A page that cannot be had (no network, no server) leaves the web
    // engine's own error page in English: the window says it in Chinese.
    connect(m_view, &QWebEngineView::loadFinished, this, [this, pageUrl](bool ok) {
        if (ok || m_outcome == EOutcome::HandedOver || m_showsFailure) {
            return;
        }
        m_showsFailure = true;
        const QString message = QString::fromStdString(
            TrFormat("The licence page {1} cannot be opened. Check the network connection, then "
                     "open the file again.",
                     {pageUrl.toDisplayString().toStdString()}));
        m_view->setHtml(QStringLiteral("<!DOCTYPE html><meta charset=\"utf-8\"><p>%1</p>")
                            .arg(message.toHtmlEscaped()));
    });
    // Esc cancels while the page has the keyboard too: the web view keeps
    // the keys it is given, so the dialog's own Esc would never see one.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            &QDialog::reject);
    m_view->load(pageUrl);
    m_view->setFocus();
}

CLicenceWindow::~CLicenceWindow() {
    // The page goes before its profile.
    delete m_view;
}

CLicenceWindow::EOutcome CLicenceWindow::Run() {
    exec();
    return m_outcome;
}

void CLicenceWindow::TakeHandOver(const QUrl& address) {
    std::string code, videoId;
    if (!ReadHandOver(address, code, videoId)) {
        return;
    }
    if (m_outcome == EOutcome::HandedOver) {
        return;  // a page that hands over twice
    }
    m_code = std::move(code);
    m_videoId = std::move(videoId);
    m_outcome = EOutcome::HandedOver;
    // Not from inside the page's navigation: the page is still deciding.
    QMetaObject::invokeMethod(this, &QDialog::accept, Qt::QueuedConnection);
}
