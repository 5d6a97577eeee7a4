// pravoly-player: plays WMV, WMA and ASF files. --help and --version are
// answered before Qt starts, so they need no display.
//
// --trust adds a trusted publisher before Qt starts a window, too.
//
// With PRAVOLY_PLAYER_TRACE=1 in the environment the player prints, one
// line each, on standard output: "window ID" (the picture's X window, once
// shown), "position SECONDS", "duration SECONDS", "paused 0|1", "started",
// "ended" and "failed", the licence flow's and message boxes' lines of
// player/PlayerTrace.h, and "page TEXT" with the visible text of each page
// the licence window shows (on one line); the end-to-end tests follow the
// player and the licence page by them.

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/Translate.h"
#include "player/LicenceFlow.h"
#include "player/LicenceWindow.h"
#include "player/MpvPlayerEngine.h"
#include "player/PlayerArguments.h"
#include "player/PlayerTrace.h"
#include "player/PlayerWindow.h"
#include "player/TrustedPublishers.h"
#include "res/PravolyVersion.h"

namespace {

void Trace(const QString& line) {
    PlayerTrace(line.toStdString());
}

// Prints the text of every page a licence window shows, once it has loaded.
class CPageTracer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<CLicenceWindow*>(watched);
        if (window != nullptr && event->type() == QEvent::Show &&
            !window->property("pravolyTraced").toBool()) {
            window->setProperty("pravolyTraced", true);
            QWebEngineView* view = window->View();
            connect(view, &QWebEngineView::loadFinished, view, [view](bool ok) {
                if (!ok) {
                    return;
                }
                view->page()->runJavaScript(
                    QStringLiteral("document.body ? document.body.innerText : ''"),
                    [](const QVariant& text) {
                        Trace(QStringLiteral("page ") + text.toString().simplified());
                    });
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

void TraceTo(CPlayerEngine& engine, CPlayerWindow& window) {
    qApp->installEventFilter(new CPageTracer(qApp));
    QObject::connect(&engine, &CPlayerEngine::PositionChanged, [](double seconds) {
        Trace(QStringLiteral("position %1").arg(seconds, 0, 'f', 3));
    });
    QObject::connect(&engine, &CPlayerEngine::DurationChanged, [](double seconds) {
        Trace(QStringLiteral("duration %1").arg(seconds, 0, 'f', 3));
    });
    QObject::connect(&engine, &CPlayerEngine::PauseChanged,
                     [](bool paused) { Trace(QStringLiteral("paused %1").arg(paused ? 1 : 0)); });
    QObject::connect(&engine, &CPlayerEngine::Started, [] { Trace(QStringLiteral("started")); });
    QObject::connect(&engine, &CPlayerEngine::Ended, [] { Trace(QStringLiteral("ended")); });
    QObject::connect(&engine, &CPlayerEngine::Failed,
                     [](const QString&) { Trace(QStringLiteral("failed")); });
    QTimer::singleShot(0, &window, [&window] {
        Trace(QStringLiteral("window 0x%1").arg(window.VideoWidget()->winId(), 0, 16));
    });
}

}  // namespace

int main(int argc, char** argv) {
    // Before Qt: the messages of the command line in the locale's language.
    InitMessageLanguage(EMessageLanguage::FromLocale, argv[0]);
    const CPlayerArguments arguments =
        ParsePlayerArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (arguments.action) {
        case CPlayerArguments::EAction::Help:
            std::fputs(PlayerHelpText().c_str(), stdout);
            return 0;
        case CPlayerArguments::EAction::Version:
            std::printf("pravoly-player %s\n", PRAVOLY_VERSION_TEXT);
            return 0;
        case CPlayerArguments::EAction::Error:
            std::fprintf(stderr, "pravoly-player: %s\n%s\n", arguments.error.c_str(),
                         Tr("Try 'pravoly-player --help'."));
            return 2;
        case CPlayerArguments::EAction::Trust: {
            std::string out, err;
            const int status =
                TrustPublisherFromShell(DefaultPlayerSettingsFile(), arguments.trustKey, out, err);
            std::fputs(out.c_str(), stdout);
            std::fputs(err.c_str(), stderr);
            return status;
        }
        case CPlayerArguments::EAction::Play:
            break;
    }
    if (qEnvironmentVariable("PRAVOLY_PLAYER_TRACE") == QLatin1String("1")) {
        SetPlayerTraceSink([](const std::string& line) {
            std::fputs((line + '\n').c_str(), stdout);
            std::fflush(stdout);
        });
    }

    // libmpv draws into an X11 window of ours, which a Wayland window cannot
    // hold: on a Wayland desktop the player runs through XWayland.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // The licence window's web view wants its scheme and settings before Qt.
    PrepareLicenceWebView();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pravoly-player"));
    QApplication::setApplicationVersion(QStringLiteral(PRAVOLY_VERSION_TEXT));
    // libmpv reads numbers in the C locale only; QApplication has just set
    // the locale from the environment.
    std::setlocale(LC_NUMERIC, "C");
    // The window speaks Chinese whatever the locale, Qt's own dialogs too.
    InitMessageLanguage(EMessageLanguage::Chinese, argv[0]);
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(&qtTranslator);
    }

    CMpvPlayerEngine engine;
    CPlayerWindow window(engine, DefaultPlayerSettingsFile());
    if (qEnvironmentVariable("PRAVOLY_PLAYER_TRACE") == QLatin1String("1")) {
        TraceTo(engine, window);
    }
    QString error;
    if (!engine.Start(static_cast<std::int64_t>(window.VideoWidget()->winId()), error)) {
        PlayerTrace("message " + error.toStdString());
        QMessageBox::critical(nullptr, QString::fromUtf8(Tr("Pravoly Player")), error);
        return 1;
    }
    // The device key is made on the first start; a key file the player
    // refuses is named when a protected file is opened.
    static_cast<void>(window.LicenceFlow().PrepareDevice());
    window.show();
    if (!arguments.file.empty()) {
        const QString file = QFile::decodeName(arguments.file.c_str());
        QTimer::singleShot(0, &window, [&window, file] { window.OpenFile(file); });
    }
    const int status = QApplication::exec();
    // libmpv lets go of the picture's window before the window goes.
    engine.Stop();
    return status;
}
