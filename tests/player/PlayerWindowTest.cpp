// The player's window and command line, headless, with a stand-in engine
// that records what the window asks of it.

#include <gtest/gtest.h>
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <memory>
#include <string>
#include <vector>

#include "licence/LicenceWire.h"
#include "player/PlayerArguments.h"
#include "player/PlayerEngine.h"
#include "player/PlayerWindow.h"
#include "rights/ContentKey.h"
#include "rights/HeaderBuilder.h"
#include "rights/ProtectedFile.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RealRights.h"
#include "tests/support/ScopedMessageLanguage.h"
#include "tests/support/StatusAssert.h"
#include "tests/support/TestFiles.h"

namespace {

// Records each call as a line ("play PATH SIZE", "pause 1", "seekby 5",
// "seekto 30", "volume 95") and answers Play and SetPaused as an engine
// would, at once.
class CStandInEngine : public CPlayerEngine {
public:
    void Play(std::shared_ptr<IMediaSource> source, const QString& name) override {
        m_calls.push_back("play " + name.toStdString() + " " + std::to_string(source->Size()));
        emit Started();
        emit PauseChanged(false);
    }
    void SetPaused(bool paused) override {
        m_calls.push_back(paused ? "pause 1" : "pause 0");
        emit PauseChanged(paused);
    }
    void SeekTo(double seconds) override { m_calls.push_back("seekto " + Number(seconds)); }
    void SeekBy(double seconds) override { m_calls.push_back("seekby " + Number(seconds)); }
    void SetVolume(int percent) override { m_calls.push_back("volume " + std::to_string(percent)); }
    void SetSpeed(double speed) override { m_calls.push_back("speed " + Number(speed)); }
    void StepFrame(bool forward) override { m_calls.push_back(forward ? "frame 1" : "frame -1"); }
    [[nodiscard]] CMediaFacts Facts() const override {
        return {QStringLiteral("wmv2"), 160, 120, QStringLiteral("wmav2"), 44100, 2, 256000};
    }
    [[nodiscard]] QList<CMediaTrack> Tracks() const override { return m_tracks; }
    void SelectTrack(const QString& type, int id) override {
        m_calls.push_back("select " + type.toStdString() + " " + std::to_string(id));
    }
    void AddSubtitle(const QString& path) override {
        m_calls.push_back("subtitle " + path.toStdString());
    }

    QList<CMediaTrack> m_tracks;

    // QString::number drops trailing zeros, so 30.0 is recorded as "30"; std::to_string would give
    // "30.000000" and the expected lines would not match.
    static std::string Number(double value) { return QString::number(value).toStdString(); }

    std::vector<std::string> m_calls;
};

// Each test gets a shown window over a fresh engine, with its media and settings in a temporary
// folder. The recorded calls start empty and no settings file exists yet;
// KeysWithoutMediaDoNothing and SaysWhyAFileCannotPlay rely on that.
class PlayerWindow : public QtWidgetTest {
protected:
    void SetUp() override {
        m_media = m_dir.File("media/clip.wmv");
        m_dir.Write("media/clip.wmv", std::string(5000, 'a'));
        m_window = std::make_unique<CPlayerWindow>(m_engine, Settings());
        m_window->show();
    }
    void TearDown() override {
        // The window goes first, while the engine it was built on still exists and before the base
        // class tears down.
        m_window.reset();
        QtWidgetTest::TearDown();
    }

    // This is only a path: the file itself appears with the first successful open.
    QString Settings() const { return QString::fromStdString(m_dir / "config/pravoly-player.ini"); }
    template <class T>
    T* Control(const char* name) {
        // findChild matches both the type and the object name, so a control that was renamed or
        // changed its class fails here, with the name in the message.
        auto* control = m_window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    // The text of the message box that doing shows, closed at once.
    QString MessageOf(const std::function<void()>& doing) {
        QString text;
        // The handler has to be in place before doing runs, because a modal box keeps doing from
        // returning until something closes it. The ASSERT inside leaves only the handler, not the
        // test.
        WhenModalShown([&text](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            text = box->text();
            box->accept();
        });
        doing();
        return text;
    }
    void OpenMedia() {
        ASSERT_TRUE(m_window->OpenFile(QString::fromStdString(m_media)));
        // Whatever opening the file asked of the engine is dropped, so a test sees only the calls
        // its own actions cause.
        m_engine.m_calls.clear();
    }

    // Declared first and so destroyed last: the language is set before the window builds its texts
    // and stays until after the window is gone.
    CScopedMessageLanguage m_chinese{EMessageLanguage::Chinese, {"LANG=C"}};
    CTempFolder m_dir;
    std::string m_media;
    // Must stay above m_window. Members are destroyed in reverse order, so the engine outlives the
    // window that refers to it.
    CStandInEngine m_engine;
    std::unique_ptr<CPlayerWindow> m_window;
};

TEST_F(PlayerWindow, OpensAPlainFileAndNamesItInTheTitle) {
    ASSERT_TRUE(m_window->OpenFile(QString::fromStdString(m_media)));
    ASSERT_FALSE(m_engine.m_calls.empty());
    EXPECT_EQ(m_engine.m_calls.front(), "play " + m_media + " 5000");
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("clip.wmv - Pravoly 播放器"));
    EXPECT_EQ(Control<QPushButton>("playPause")->text(), QStringLiteral("暂停"));
}

// Every key with media playing, and what the engine is asked; the volume
// starts at 100 % and stays within 0 to 100.
TEST_F(PlayerWindow, KeysDriveTheEngine) {
    OpenMedia();
    // The rows build on each other and cannot be reordered. Up comes first at 100, where the
    // volume cannot rise and the engine is not asked; then Down gives 95 and 90, and Up returns to
    // 95. Likewise the second Space resumes what the first one paused.
    const struct {
        int key;
        std::vector<std::string> calls;
    } cases[] = {
        {Qt::Key_Space, {"pause 1"}},
        {Qt::Key_Space, {"pause 0"}},
        {Qt::Key_Right, {"seekby 5"}},
        {Qt::Key_Left, {"seekby -5"}},
        {Qt::Key_Up, {}},
        {Qt::Key_Down, {"volume 95"}},
        {Qt::Key_Down, {"volume 90"}},
        {Qt::Key_Up, {"volume 95"}},
    };
    for (const auto& c : cases) {
        m_engine.m_calls.clear();
        PressKey(m_window.get(), c.key);
        EXPECT_EQ(m_engine.m_calls, c.calls) << "key " << c.key;
    }
    EXPECT_EQ(Control<QLabel>("volumeText")->text(), QStringLiteral("95%"));
    auto* volume = Control<QSlider>("volume");
    volume->setValue(3);
    // Moving the slider may itself reach the engine, so its call is dropped before the keys are
    // tried.
    m_engine.m_calls.clear();
    PressKey(m_window.get(), Qt::Key_Down);
    PressKey(m_window.get(), Qt::Key_Down);
    // From 3 the first Down would reach -2 and is held at 0; the second finds the volume already
    // at 0 and asks nothing. One call for two presses shows both the limit and that an unchanged
    // volume is not sent again.
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"volume 0"}));
}

// The longer seeks, the speed (within 0.5 to 2, shown beside the time) and
// the frame steps.
TEST_F(PlayerWindow, SeekStepsSpeedAndFramesHaveTheirKeys) {
    OpenMedia();
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::vector<std::string> calls;
    } cases[] = {
        {Qt::Key_Right, Qt::ShiftModifier, {"seekby 30"}},
        {Qt::Key_Left, Qt::ShiftModifier, {"seekby -30"}},
        {Qt::Key_Right, Qt::ControlModifier, {"seekby 60"}},
        {Qt::Key_Left, Qt::ControlModifier, {"seekby -60"}},
        {Qt::Key_BracketRight, Qt::NoModifier, {"speed 1.25"}},
        {Qt::Key_BracketLeft, Qt::NoModifier, {"speed 1"}},
        {Qt::Key_BracketLeft, Qt::NoModifier, {"speed 0.75"}},
        {Qt::Key_BracketLeft, Qt::NoModifier, {"speed 0.5"}},
        {Qt::Key_BracketLeft, Qt::NoModifier, {}},
        {Qt::Key_Period, Qt::NoModifier, {"frame 1"}},
        {Qt::Key_Comma, Qt::NoModifier, {"frame -1"}},
    };
    for (const auto& c : cases) {
        m_engine.m_calls.clear();
        PressKey(m_window.get(), c.key, c.modifiers);
        EXPECT_EQ(m_engine.m_calls, c.calls) << "key " << c.key;
    }
    EXPECT_EQ(Control<QLabel>("time")->text(), QStringLiteral("0:00 / 0:00  ×0.5"));
}

// From 480 pixels wide up, every control shows whole, side by side, and
// both sliders keep room to be used.
TEST_F(PlayerWindow, TheControlsHoldAt480PixelsWide) {
    OpenMedia();
    emit m_engine.DurationChanged(3725.5);
    for (const int width : {480, 800, 1600}) {
        m_window->resize(width, 400);
        QApplication::processEvents();
        EXPECT_EQ(m_window->width(), width);
        int right = 0;
        for (const char* name :
             {"open", "playPause", "seek", "time", "volume", "volumeText", "fullScreen"}) {
            auto* control = Control<QWidget>(name);
            const QRect box = control->geometry();
            EXPECT_GE(box.left(), right) << name << " at " << width;
            EXPECT_LE(box.right(), m_window->width()) << name << " at " << width;
            // A text shows whole.
            QString text;
            if (auto* button = qobject_cast<QPushButton*>(control)) {
                text = button->text();
            } else if (auto* label = qobject_cast<QLabel*>(control)) {
                text = label->text();
            }
            EXPECT_GE(box.width(), control->fontMetrics().horizontalAdvance(text))
                << name << " at " << width;
            right = box.right();
        }
        EXPECT_GE(Control<QWidget>("seek")->width(), 100) << width;
        EXPECT_GE(Control<QWidget>("volume")->width(), 50) << width;
    }
}

// The menu bar in Chinese; its actions drive the window as the keys do;
// Stop pauses at the start; the picture has the same actions in a menu of
// its own.
TEST_F(PlayerWindow, TheMenusDriveThePlayer) {
    QStringList titles;
    for (QAction* menu : m_window->menuBar()->actions()) {
        titles << menu->text();
    }
    EXPECT_EQ(titles,
              (QStringList{QStringLiteral("文件"), QStringLiteral("播放"), QStringLiteral("音频"),
                           QStringLiteral("字幕"), QStringLiteral("帮助")}));
    OpenMedia();
    const auto trigger = [this](const char* name) {
        auto* action = m_window->findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        m_engine.m_calls.clear();
        action->trigger();
    };
    trigger("stopAction");
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"pause 1", "seekto 0"}));
    trigger("playAction");
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"pause 0"}));
    trigger("aheadAction");
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"seekby 5"}));
    trigger("fasterAction");
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"speed 1.25"}));
    trigger("muteAction");
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"volume 0"}));
    EXPECT_TRUE(m_window->findChild<QAction*>(QStringLiteral("muteAction"))->isChecked());
    PressKey(m_window.get(), Qt::Key_M);
    EXPECT_FALSE(m_window->findChild<QAction*>(QStringLiteral("muteAction"))->isChecked());

    // The picture's menu, opened as a right click does.
    QString shown;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            shown = popup->objectName();
            popup->close();
        }
    });
    closer.start(20);
    emit m_window->VideoWidget()->customContextMenuRequested(QPoint(10, 10));
    closer.stop();
    EXPECT_EQ(shown, QStringLiteral("contextMenu"));
}

// Several files, or a folder's media files by name, make a list: the first
// plays, the next when one ends, N and P (or PgDn and PgUp) move along it;
// the files opened last are in 文件 › 最近打开, the newest first.
TEST_F(PlayerWindow, AListPlaysOnAndTheRecentFilesAreKept) {
    m_dir.Write("list/b.wmv", "bb");
    m_dir.Write("list/a.WMV", "a");
    m_dir.Write("list/notes.txt", "no");
    const std::string a = m_dir / "list/a.WMV";
    const std::string b = m_dir / "list/b.wmv";
    ASSERT_TRUE(m_window->OpenFiles({QString::fromStdString(m_dir / "list")}));
    EXPECT_EQ(m_engine.m_calls.front(), "play " + a + " 1");
    m_engine.m_calls.clear();
    emit m_engine.Ended();
    QApplication::processEvents();
    ASSERT_FALSE(m_engine.m_calls.empty());
    EXPECT_EQ(m_engine.m_calls.front(), "play " + b + " 2");
    // At the list's end nothing more starts, and N stays.
    m_engine.m_calls.clear();
    emit m_engine.Ended();
    QApplication::processEvents();
    PressKey(m_window.get(), Qt::Key_N);
    EXPECT_TRUE(m_engine.m_calls.empty());
    for (const int key : {Qt::Key_P, Qt::Key_PageUp}) {
        PressKey(m_window.get(), key);
    }
    ASSERT_FALSE(m_engine.m_calls.empty());
    EXPECT_EQ(m_engine.m_calls.front(), "play " + a + " 1");

    ASSERT_TRUE(m_window->OpenFiles({QString::fromStdString(m_media), QString::fromStdString(b)}));
    EXPECT_EQ(m_window->RecentFiles(),
              (QStringList{QString::fromStdString(m_media), QString::fromStdString(a),
                           QString::fromStdString(b)}));
    auto* recent = m_window->findChild<QMenu*>(QStringLiteral("recentMenu"));
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(recent->actions().size(), 3);
    EXPECT_EQ(recent->actions().front()->text(), QStringLiteral("clip.wmv"));
    m_engine.m_calls.clear();
    recent->actions().back()->trigger();
    ASSERT_FALSE(m_engine.m_calls.empty());
    EXPECT_EQ(m_engine.m_calls.front(), "play " + b + " 2");

    // A folder with nothing to play says so.
    const QString text = MessageOf(
        [&] { EXPECT_FALSE(m_window->OpenFiles({QString::fromStdString(m_dir / "config")})); });
    EXPECT_EQ(text, QStringLiteral("那里没有可播放的 WMV、WMA 或 ASF 文件。"));
}

// A file without a picture shows its name where the picture would be; one
// with a picture shows the picture alone.
TEST_F(PlayerWindow, AFileWithoutAPictureShowsItsName) {
    OpenMedia();
    auto* name = Control<QLabel>("noPicture");
    emit m_engine.HasPicture(false);
    EXPECT_TRUE(name->isVisible());
    EXPECT_TRUE(name->text().contains(QStringLiteral("clip.wmv")));
    EXPECT_EQ(name->geometry(), m_window->VideoWidget()->rect());
    emit m_engine.HasPicture(true);
    EXPECT_FALSE(name->isVisible());
}

// 媒体信息 (Ctrl+I) names the file, its size, length, codecs and bit rate.
TEST_F(PlayerWindow, MediaInformationNamesTheFileAndItsStreams) {
    OpenMedia();
    emit m_engine.DurationChanged(61);
    QString text;
    WhenModalShown(
        [&text](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            text = box->text();
            box->accept();
        },
        QStringLiteral("mediaInfo"));
    auto* info = m_window->findChild<QAction*>(QStringLiteral("infoAction"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    info->trigger();
    for (const QString& line :
         {QStringLiteral("文件：") + QString::fromStdString(m_media),
          QStringLiteral("大小：5000 字节"), QStringLiteral("时长：1:01"),
          QStringLiteral("视频：wmv2，160 × 120"), QStringLiteral("音频：wmav2，44100 Hz，2 声道"),
          QStringLiteral("码率：256 kbit/s")}) {
        EXPECT_TRUE(text.contains(line)) << line.toStdString() << "\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains(QStringLiteral("许可证")));
}

// A seek, a change of speed or volume, and a new file show on the picture
// for a moment; in full screen a move of the mouse brings the controls back
// until it rests.
TEST_F(PlayerWindow, ChangesShowOnThePictureAndTheControlsComeBackInFullScreen) {
    OpenMedia();
    auto* osd = Control<QLabel>("osd");
    EXPECT_TRUE(osd->isVisible());
    EXPECT_EQ(osd->text(), QStringLiteral("clip.wmv"));
    emit m_engine.DurationChanged(100);
    emit m_engine.PositionChanged(20);
    PressKey(m_window.get(), Qt::Key_Right);
    EXPECT_EQ(osd->text(), QStringLiteral("0:25 / 1:40"));
    PressKey(m_window.get(), Qt::Key_BracketRight);
    EXPECT_EQ(osd->text(), QStringLiteral("×1.25"));
    PressKey(m_window.get(), Qt::Key_Down);
    EXPECT_EQ(osd->text(), QStringLiteral("95%"));

    auto* controls = m_window->findChild<QWidget*>(QStringLiteral("controls"));
    PressKey(m_window.get(), Qt::Key_F);
    ASSERT_TRUE(m_window->isFullScreen());
    EXPECT_FALSE(controls->isVisible());
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 50), m_window->mapToGlobal(QPointF(50, 50)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(m_window->VideoWidget(), &move);
    EXPECT_TRUE(controls->isVisible());
    QElapsedTimer waited;
    waited.start();
    while (controls->isVisible() && waited.elapsed() < 6000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_FALSE(controls->isVisible());
    PressKey(m_window.get(), Qt::Key_Escape);
    EXPECT_TRUE(controls->isVisible());
}

// Subtitle files beside the video, named after it, are added when it
// starts; the menus list the file's audio and subtitle tracks to choose
// from, and 无字幕 hides them.
TEST_F(PlayerWindow, SubtitlesBesideTheVideoAndTheTracksToChoose) {
    m_dir.Write("media/clip.srt", "1\n00:00:00,000 --> 00:00:01,000\nhello\n");
    m_dir.Write("media/clip.zh.ass", "[Script Info]\n");
    m_dir.Write("media/other.srt", "1\n");
    ASSERT_TRUE(m_window->OpenFile(QString::fromStdString(m_media)));
    std::vector<std::string> added;
    for (const std::string& call : m_engine.m_calls) {
        if (call.rfind("subtitle ", 0) == 0) {
            added.push_back(call);
        }
    }
    EXPECT_EQ(added, (std::vector<std::string>{"subtitle " + (m_dir / "media/clip.srt"),
                                               "subtitle " + (m_dir / "media/clip.zh.ass")}));

    m_engine.m_tracks = {
        {QStringLiteral("audio"), 1, QString(), QStringLiteral("chi"), true},
        {QStringLiteral("audio"), 2, QStringLiteral("Commentary"), QString(), false},
        {QStringLiteral("sub"), 1, QString(), QStringLiteral("eng"), true},
    };
    auto* subtitles = m_window->findChild<QMenu*>(QStringLiteral("subtitleMenu"));
    auto* audio = m_window->findChild<QMenu*>(QStringLiteral("audioTrackMenu"));
    ASSERT_TRUE(subtitles && audio);
    emit subtitles->aboutToShow();
    emit audio->aboutToShow();
    QStringList names;
    for (QAction* action : audio->actions()) {
        names << action->text();
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("轨道 1 (chi)"), QStringLiteral("Commentary")}));
    m_engine.m_calls.clear();
    audio->actions().at(1)->trigger();
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"select audio 2"}));
    m_engine.m_calls.clear();
    m_window->findChild<QAction*>(QStringLiteral("noSubtitleAction"))->trigger();
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"select sub 0"}));
    EXPECT_EQ(subtitles->actions().back()->text(), QStringLiteral("轨道 1 (eng)"));
    EXPECT_TRUE(subtitles->actions().back()->isChecked());
}

// What the engine notes while the file plays (no sound device) shows on
// the picture, not in a box that stops the viewer.
TEST_F(PlayerWindow, AnEnginesNoteShowsOnThePicture) {
    OpenMedia();
    emit m_engine.Note(QStringLiteral("没有可用的声音设备，文件将无声播放。"));
    auto* osd = Control<QLabel>("osd");
    EXPECT_TRUE(osd->isVisible());
    EXPECT_EQ(osd->text(), QStringLiteral("没有可用的声音设备，文件将无声播放。"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Before a file is open, the playing keys ask nothing of the engine.
TEST_F(PlayerWindow, KeysWithoutMediaDoNothing) {
    for (int key : {Qt::Key_Space, Qt::Key_Left, Qt::Key_Right}) {
        PressKey(m_window.get(), key);
    }
    // Nothing was cleared beforehand, so this also shows that building and showing the window asks
    // nothing of the engine.
    EXPECT_TRUE(m_engine.m_calls.empty());
}

// F and Esc, and the button: full screen shows the picture alone.
TEST_F(PlayerWindow, FullScreenComesAndGoes) {
    auto* controls = m_window->findChild<QWidget*>(QStringLiteral("controls"));
    ASSERT_NE(controls, nullptr);
    PressKey(m_window.get(), Qt::Key_F);
    EXPECT_TRUE(m_window->isFullScreen());
    EXPECT_FALSE(controls->isVisible());
    PressKey(m_window.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_window->isFullScreen());
    EXPECT_TRUE(controls->isVisible());
    // Esc only leaves full screen. Pressed in a normal window it must not switch back, as F would.
    PressKey(m_window.get(), Qt::Key_Escape);
    EXPECT_FALSE(m_window->isFullScreen());
    // Entering by the button and leaving by F shows that the two share one state.
    Control<QPushButton>("fullScreen")->click();
    EXPECT_TRUE(m_window->isFullScreen());
    PressKey(m_window.get(), Qt::Key_F);
    EXPECT_FALSE(m_window->isFullScreen());
}

// The seek bar and the time follow the engine; moving the bar seeks, the
// engine's own updates do not.
TEST_F(PlayerWindow, SeekBarAndTimeFollowThePosition) {
    OpenMedia();
    auto* seek = Control<QSlider>("seek");
    auto* time = Control<QLabel>("time");
    // The duration comes first because a slider limits its value to its range: a position beyond
    // the current maximum would be cut off.
    emit m_engine.DurationChanged(3725.5);
    emit m_engine.PositionChanged(61.4);
    // 3725.5 s is one hour, two minutes and five seconds, with the fraction dropped. The bar
    // counts in milliseconds, so the same numbers become 3725500 and 61400.
    EXPECT_EQ(time->text(), QStringLiteral("1:01 / 1:02:05"));
    EXPECT_EQ(seek->maximum(), 3725500);
    EXPECT_EQ(seek->value(), 61400);
    // If the bar's move by the engine counted as a seek, each position report would send the
    // engine back to where it had just been.
    EXPECT_TRUE(m_engine.m_calls.empty());
    // Setting the value from outside stands for the user's move: 30000 ms is handed on as 30
    // seconds.
    seek->setValue(30000);
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"seekto 30"}));
}

// M mutes and unmutes (the engine hears 0, the level stays); a change of
// the volume unmutes; the wheel steps it; the volume and the mute are there
// again in the next window on the same settings.
TEST_F(PlayerWindow, TheVolumeAndTheMuteAreKeptForTheNextStart) {
    OpenMedia();
    auto* volumeText = Control<QLabel>("volumeText");
    PressKey(m_window.get(), Qt::Key_Down);
    PressKey(m_window.get(), Qt::Key_M);
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"volume 95", "volume 0"}));
    EXPECT_EQ(volumeText->text(), QStringLiteral("静音"));
    m_engine.m_calls.clear();
    PressKey(m_window.get(), Qt::Key_M);
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"volume 95"}));
    PressKey(m_window.get(), Qt::Key_M);
    m_engine.m_calls.clear();
    QWheelEvent down(QPointF(10, 10), m_window->mapToGlobal(QPointF(10, 10)), QPoint(),
                     QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m_window.get(), &down);
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"volume 85"}));
    EXPECT_EQ(volumeText->text(), QStringLiteral("85%"));
    PressKey(m_window.get(), Qt::Key_M);

    m_window.reset();
    CStandInEngine next;
    CPlayerWindow again(next, Settings());
    auto* nextText = again.findChild<QLabel*>(QStringLiteral("volumeText"));
    ASSERT_NE(nextText, nullptr);
    EXPECT_EQ(nextText->text(), QStringLiteral("静音"));
    ASSERT_TRUE(again.OpenFile(QString::fromStdString(m_media)));
    EXPECT_EQ(next.m_calls.back(), "volume 0");
    PressKey(&again, Qt::Key_M);
    EXPECT_EQ(next.m_calls.back(), "volume 85");
}

// At the end Play starts the file again from its start; a click on the
// seek bar seeks where it was clicked.
TEST_F(PlayerWindow, PlayAtTheEndRestartsAndAClickOnTheSeekBarJumpsThere) {
    OpenMedia();
    emit m_engine.DurationChanged(100);
    emit m_engine.Ended();
    EXPECT_EQ(Control<QPushButton>("playPause")->text(), QStringLiteral("播放"));
    m_engine.m_calls.clear();
    PressKey(m_window.get(), Qt::Key_Space);
    EXPECT_EQ(m_engine.m_calls, (std::vector<std::string>{"seekto 0", "pause 0"}));

    auto* seek = Control<QSlider>("seek");
    m_engine.m_calls.clear();
    const QPointF at(seek->width() * 3 / 4, seek->height() / 2);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, at, seek->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(seek, &click);
    }
    ASSERT_EQ(m_engine.m_calls.size(), 1u);
    const double to = std::stod(m_engine.m_calls.front().substr(7));
    EXPECT_NEAR(to, 75, 5) << m_engine.m_calls.front();
}

// A file resumes where it was left, by its header whatever its name, with
// a note and a way back to the start; a file left near its end starts from
// the beginning next time.
TEST_F(PlayerWindow, AFileResumesWhereItWasLeftWhateverItsName) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg not available";
    }
    const std::string clip = m_dir / "media/real.wmv";
    ASSERT_TRUE(IsOk(MakeMedia(clip, TEST_LAVFI_VIDEO "-t 1 -c:v wmv2")));
    ASSERT_TRUE(m_window->OpenFile(QString::fromStdString(clip)));
    emit m_engine.DurationChanged(600);
    emit m_engine.PositionChanged(42);
    m_window.reset();

    const std::string renamed = m_dir / "media/renamed.wmv";
    m_dir.Write("media/renamed.wmv", ReadFileText(clip));
    CStandInEngine next;
    auto again = std::make_unique<CPlayerWindow>(next, Settings());
    again->show();
    ASSERT_TRUE(again->OpenFile(QString::fromStdString(renamed)));
    EXPECT_NE(std::find(next.m_calls.begin(), next.m_calls.end(), "seekto 42"), next.m_calls.end());
    auto* note = again->findChild<QWidget*>(QStringLiteral("resumeNote"));
    auto* text = again->findChild<QLabel*>(QStringLiteral("resumeText"));
    auto* restart = again->findChild<QPushButton*>(QStringLiteral("restart"));
    ASSERT_TRUE(note && text && restart);
    EXPECT_TRUE(note->isVisible());
    EXPECT_TRUE(text->text().contains(QStringLiteral("0:42"))) << text->text().toStdString();
    EXPECT_EQ(restart->text(), QStringLiteral("从头播放"));
    next.m_calls.clear();
    restart->click();
    EXPECT_EQ(next.m_calls, (std::vector<std::string>{"seekto 0"}));
    EXPECT_FALSE(note->isVisible());

    // Left near its end: nothing to come back to.
    emit next.DurationChanged(600);
    emit next.PositionChanged(597);
    again.reset();
    CStandInEngine third;
    CPlayerWindow last(third, Settings());
    ASSERT_TRUE(last.OpenFile(QString::fromStdString(clip)));
    EXPECT_EQ(std::count_if(third.m_calls.begin(), third.m_calls.end(),
                            [](const std::string& call) { return call.rfind("seekto", 0) == 0; }),
              0);
    // A file without an ASF header is not remembered.
    EXPECT_TRUE(last.OpenFile(QString::fromStdString(m_media)));
}

TEST(PlayTime, IsShownInMinutesOrHours) {
    // Seconds are cut, not rounded, so 59.99 stays at 0:59. Negative and NaN values show as 0:00.
    // Hours appear from 3600 on, and only then are the minutes padded: 36061 is 10 hours, 1 minute
    // and 1 second, shown as 10:01:01.
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {{0, "0:00"},     {-3, "0:00"},      {59.99, "0:59"},     {600, "10:00"},
                 {3599, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}, {std::nan(""), "0:00"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FormatPlayTime(c.seconds).toStdString(), c.shown) << c.seconds;
    }
}

// A dropped local file is played; a web address is not taken.
TEST_F(PlayerWindow, PlaysAFileDroppedOnIt) {
    // Sends the enter and then the drop, and returns whether the enter was accepted. The drop
    // follows even after a refusal, so the window's drop handling has to turn a web address away
    // by itself. The events only point to data, which lives until both have been delivered.
    const auto drop = [this](const QUrl& url) {
        QMimeData data;
        data.setUrls({url});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &enter);
        const bool accepted = enter.isAccepted();
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &dropped);
        return accepted;
    };
    EXPECT_FALSE(drop(QUrl(QStringLiteral("https://example.com/clip.wmv"))));
    EXPECT_TRUE(m_engine.m_calls.empty());
    EXPECT_TRUE(drop(QUrl::fromLocalFile(QString::fromStdString(m_media))));
    ASSERT_FALSE(m_engine.m_calls.empty());
    EXPECT_EQ(m_engine.m_calls.front(), "play " + m_media + " 5000");
}

// The Open dialog offers the three kinds, starts in the folder of the last
// file opened (kept in the settings file, so also for the next window) and
// plays the file chosen.
TEST_F(PlayerWindow, OpenDialogStartsInTheLastFolder) {
    OpenMedia();
    EXPECT_TRUE(PathExists(m_dir / "config/pravoly-player.ini"));
    // The old window is destroyed before the new one is built, so the two never share the engine,
    // and the folder can reach the new one only through the settings file.
    m_window.reset();
    m_window = std::make_unique<CPlayerWindow>(m_engine, Settings());
    m_window->show();
    const std::string other = m_dir.File("other/second.asf");
    m_dir.Write("other/second.asf", "ASF?");
    QString startedIn;
    QStringList filters;
    WhenModalShown(
        [&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            // Read before selectFile, which moves the dialog to the folder of an absolute path and
            // would hide where it started.
            startedIn = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
            dialog->selectFile(QString::fromStdString(other));
            // QFileDialog makes accept protected while QDialog has it public. The call is virtual,
            // so the file dialog's own version still runs.
            static_cast<QDialog*>(dialog)->accept();
        },
        QStringLiteral("openDialog"));
    // The click returns only after the handler has closed the dialog, so the values it captured
    // are ready below.
    Control<QPushButton>("open")->click();
    EXPECT_EQ(startedIn.toStdString(), m_dir / "media");
    ASSERT_FALSE(filters.isEmpty());
    EXPECT_TRUE(filters.first().contains(QStringLiteral("(*.wmv *.wma *.asf)")))
        << filters.first().toStdString();
    ASSERT_FALSE(m_engine.m_calls.empty());
    EXPECT_EQ(m_engine.m_calls.front(), "play " + other + " 4");
    EXPECT_EQ(m_window->LastFolder().toStdString(), m_dir / "other");
}

// A file that cannot be opened, and one the engine cannot play: a message
// in Chinese that names the file; the last folder stays.
TEST_F(PlayerWindow, SaysWhyAFileCannotPlay) {
    const std::string missing = m_dir / "media/gone.wmv";
    QString text =
        MessageOf([&] { EXPECT_FALSE(m_window->OpenFile(QString::fromStdString(missing))); });
    EXPECT_TRUE(text.contains(QString::fromStdString(missing))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("文件"))) << text.toStdString();
    // The second case is a path that exists but is a folder, which gets a message of its own.
    text = MessageOf(
        [&] { EXPECT_FALSE(m_window->OpenFile(QString::fromStdString(m_dir / "media"))); });
    EXPECT_TRUE(text.contains(QStringLiteral("不是文件"))) << text.toStdString();
    EXPECT_TRUE(m_engine.m_calls.empty());
    // Opening a file is what creates the settings file, so its absence shows that neither failure
    // stored a folder.
    EXPECT_FALSE(PathExists(m_dir / "config/pravoly-player.ini"));

    OpenMedia();
    // The engine's text is shown word for word; the window adds nothing to it.
    text = MessageOf([&] { emit m_engine.Failed(QStringLiteral("无法播放 clip.wmv：原因。")); });
    EXPECT_EQ(text, QStringLiteral("无法播放 clip.wmv：原因。"));
    // OpenMedia had left a file playing, where Space would give "pause 1". After Failed the window
    // behaves as if no file were open.
    PressKey(m_window.get(), Qt::Key_Space);
    EXPECT_TRUE(m_engine.m_calls.empty()) << "a failed file still takes the keys";
}

// A protected copy made for real is recognised by its header and opens
// through the licence flow: its publisher, unknown, is asked about first;
// cancelling shows no message and the engine never sees the file.
TEST_F(PlayerWindow, AProtectedFileAsksAboutItsPublisherFirst) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg not available";
    }
    const std::string input = m_dir / "media/plain.wmv";
    ASSERT_TRUE(IsOk(MakeMedia(input, TEST_LAVFI_VIDEO "-t 1 -c:v wmv2")));
    const std::unique_ptr<CSecrets> secrets = MakeSecrets();
    CContentKey key;
    ASSERT_TRUE(SUCCEEDED(CContentKey::Derive(secrets->m_seed, u"V1", key)));
    CHeaderBuilder builder;
    ASSERT_TRUE(SUCCEEDED(builder.SetContentId(u"V1")));
    ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(u"V1")));
    ASSERT_TRUE(SUCCEEDED(builder.SetLicenceUrl(u"http://license.example.com/get?id=V1")));
    ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(key)));
    ASSERT_TRUE(SUCCEEDED(builder.Sign(secrets->m_signingKey)));
    std::u16string header;
    ASSERT_TRUE(SUCCEEDED(builder.GetHeaderText(header)));
    const std::string output = m_dir / "media/plain_drm.wmv";
    ASSERT_TRUE(SUCCEEDED(ProtectToFile(input, output, header, key)));

    m_window->UseLicenceFlow(nullptr, m_dir / "data/Pravoly");
    QString text;
    WhenModalShown(
        [&text](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            text = box->text() + box->informativeText();
            PressKey(box, Qt::Key_Escape);
        },
        QStringLiteral("trustPublisher"));
    EXPECT_FALSE(m_window->OpenFile(QString::fromStdString(output)));
    EXPECT_TRUE(text.contains(QStringLiteral("plain_drm.wmv"))) << text.toStdString();
    EXPECT_TRUE(text.contains(
        QString::fromStdString(PublisherFingerprint(secrets->m_signingKey.PublicKey()))))
        << text.toStdString();
    EXPECT_TRUE(m_engine.m_calls.empty());
    EXPECT_FALSE(PathExists(m_dir / "data/Pravoly/licences"));
    // The plain original plays.
    EXPECT_TRUE(m_window->OpenFile(QString::fromStdString(input)));
}

TEST(PlayerArguments, AreReadBeforeAnyWindow) {
    using EAction = CPlayerArguments::EAction;
    // "--" ends the options, so "-odd.wmv" is a file, and so is a lone "-". A file read before the
    // help option or the error is kept in the result. In "--trust=KEY=" only the first equals sign
    // separates; the second belongs to the key.
    const struct {
        std::vector<std::string> args;
        EAction action;
        std::string file;
        std::string error;
    } cases[] = {
        {{}, EAction::Play, "", ""},
        {{"clip.wmv"}, EAction::Play, "clip.wmv", ""},
        {{"--", "-odd.wmv"}, EAction::Play, "-odd.wmv", ""},
        {{"-"}, EAction::Play, "-", ""},
        {{"--help"}, EAction::Help, "", ""},
        {{"clip.wmv", "-h"}, EAction::Help, "clip.wmv", ""},
        {{"--version"}, EAction::Version, "", ""},
        {{"--fullscreen"}, EAction::Error, "", "Unknown option --fullscreen."},
        {{"a.wmv", "b.wmv"},
         EAction::Error,
         "a.wmv",
         "Only one file can be opened; b.wmv is a second one."},
        {{"--trust", "KEY="}, EAction::Trust, "", ""},
        {{"--trust=KEY="}, EAction::Trust, "", ""},
        {{"--trust"}, EAction::Error, "", "--trust needs the publisher's public key."},
        {{"--trust", "KEY=", "a.wmv"},
         EAction::Error,
         "a.wmv",
         "--trust opens no file; a.wmv is one."},
    };
    for (const auto& c : cases) {
        const CPlayerArguments parsed = ParsePlayerArguments(c.args);
        const std::string shown = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(parsed.action, c.action) << shown;
        EXPECT_EQ(parsed.file, c.file) << shown;
        EXPECT_EQ(parsed.error, c.error) << shown;
        // The condition groups as (Trust or three arguments). The one row with three arguments is
        // the error where a file follows the key, and there the key is still kept. Another row of
        // three arguments would need this line changed.
        EXPECT_EQ(parsed.trustKey, c.action == EAction::Trust || c.args.size() == 3 ? "KEY=" : "")
            << shown;
    }
    EXPECT_NE(PlayerHelpText().find("usage: pravoly-player [FILE]"), std::string::npos);
    EXPECT_NE(PlayerHelpText().find("--trust PUBLIC_KEY"), std::string::npos);
}

}  // namespace
