/*
 * Builds the player's main window, turns clicks, keys, menus and drops into engine calls, and
 * turns the engine's signals into what the window shows. Opening a file ends in PlayItem and
 * OpenOne, which gets a source from OpenPlayerMedia, replaces the state kept for the file before
 * and hands the source to the engine. The engine then reports back by signals, and a kept position
 * is sought only once it has started. Volume, recent files and positions live in one settings
 * file, opened afresh where needed. The engine is held by reference and must outlive the window.
 */
#include "player/PlayerWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <functional>

#include "licence/DeviceKeyFile.h"
#include "platform/text/Translate.h"
#include "player/LicenceFlow.h"
#include "player/PlayerEngine.h"
#include "player/PlayerMedia.h"
#include "player/PlayerSeams.h"
#include "player/PlayerTrace.h"

namespace {

constexpr double kSeekStep = 5.0;         // seconds, for Left and Right
constexpr double kLongSeekStep = 30.0;    // with Shift
constexpr double kLongerSeekStep = 60.0;  // with Ctrl
// The speeds [ and ] step through.
constexpr double kSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0};
// An index into kSpeeds, not a factor: kSpeeds[2] is 1.0. It has to move along if a speed is put
// in before 1.0, and so does what counts as normal in OpenOne and ShowTime.
constexpr int kNormalSpeed = 2;
// The narrowest window, and the least room each slider keeps in it.
constexpr int kMinimumWidth = 480;
constexpr int kMinimumSeekWidth = 100;
constexpr int kMinimumVolumeWidth = 50;
constexpr int kVolumeStep = 5;  // percent, for Up and Down
const char* const kLastFolderKey = "LastFolder";
// The volume and whether it is muted, kept from one start to the next.
const char* const kVolumeKey = "Volume";
const char* const kMutedKey = "Muted";
// The files opened last, the newest first.
const char* const kRecentKey = "RecentFiles";
constexpr int kRecentKept = 10;
// Where each file was left, by its identity (CPlayerMedia::identity), in
// seconds; a file left near its start or end has none.
const char* const kPositionsGroup = "Positions";
// KeptPosition and KeepPosition both use it, so a position too near the start is neither stored
// nor taken up from the settings.
constexpr double kResumeMargin = 5.0;   // seconds from the start or the end
// Measured as distance on the file's time line and not by a clock, so a jump of 5 seconds or more
// also leads to a save.
constexpr double kPositionEvery = 5.0;  // seconds of play between two saves
constexpr int kResumeNoteShown = 8000;  // milliseconds
constexpr int kOsdShown = 1500;         // milliseconds the time shows after a change
// Counted from the last mouse move over the picture.
constexpr int kControlsShown = 3000;
constexpr int kVolumeKeptAfter = 500;  // milliseconds of rest before the volume is written    //
                                       // milliseconds the controls show in full screen

// A slider that jumps to where it is clicked, not a page towards it.
class CJumpClickStyle : public QProxyStyle {
public:
    // QSlider asks the style which buttons set the handle straight to the click. Only this hint is
    // answered here; the others go on to the style underneath, so the slider looks like the rest.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) {
            return Qt::LeftButton;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// A message of the catalogue (Tr, TrFormat) for Qt.
QString Text(const char* message) {
    return QString::fromUtf8(message);
}

QString Text(const std::string& message) {
    return QString::fromStdString(message);
}

QPushButton* Button(const char* objectName, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    // The keys belong to the window, whatever was clicked last.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Sets a button's text, and lets it narrow to what the text needs: the
// style's least width for a text button would crowd the controls of a
// narrow window.
void SetButtonText(QPushButton* button, const QString& text) {
    button->setText(text);
    // An explicit minimum takes the place of the style's own in the layout; the 16 pixels leave
    // room around the text. It is measured again at each change of text, since a button such as
    // Play and Pause needs a different width for each.
    button->setMinimumWidth(button->fontMetrics().horizontalAdvance(text) + 16);
}

// The local files among the dropped addresses, in their order.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    // Without data or addresses the list stays empty, which both drag handlers take as nothing to
    // accept.
    if (data == nullptr || !data->hasUrls()) {
        return files;
    }
    for (const QUrl& url : data->urls()) {
        // A folder is a local address too and stays in the list; OpenFiles replaces it by the
        // media files it holds.
        if (url.isLocalFile()) {
            files << url.toLocalFile();
        }
    }
    return files;
}

// The media files a folder holds (.wmv, .wma, .asf, any case), by name.
QStringList MediaInFolder(const QString& folder) {
    QStringList files;
    const QDir dir(folder);
    // QDir matches name filters without regard to case unless told otherwise, so FILM.WMV is found
    // as well. Subfolders are not searched, and files that cannot be read are left out.
    for (const QFileInfo& entry : dir.entryInfoList(
             {QStringLiteral("*.wmv"), QStringLiteral("*.wma"), QStringLiteral("*.asf")},
             QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase)) {
        files << entry.absoluteFilePath();
    }
    return files;
}

}  // namespace

// The generic location does not contain the application's name, so the path is the same before
// QApplication exists, when main needs it for --trust, as later for the window.
QString DefaultPlayerSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Pravoly/pravoly-player.ini");
}

// Rounds down, so the clock never runs ahead of the file: 59.9 gives 0:59. With 3725.9 the whole
// is 3725, the hours 1, the minutes 62 % 60 = 2 and the rest 5, shown as 1:02:05. A negative,
// infinite or NaN time gives 0:00.
QString FormatPlayTime(double seconds) {
    const long long whole =
        std::isfinite(seconds) && seconds > 0 ? std::llround(std::floor(seconds)) : 0;
    const long long hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

CPlayerWindow::CPlayerWindow(CPlayerEngine& engine, const QString& settingsFile, QWidget* parent)
    : QMainWindow(parent),
      m_engine(engine),
      m_settingsFile(settingsFile),
      m_seams(std::make_unique<CPlayerSeams>(this)) {
    // The null seams choose m_seams, which therefore has to be made in the initialiser list before
    // this call.
    UseLicenceFlow(nullptr, DefaultPlayerDataFolder());
    setObjectName(QStringLiteral("playerWindow"));
    setWindowTitle(Text(Tr("Pravoly Player")));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("pravoly")));
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    resize(800, 520);
    // The controls keep room for both sliders down to this width.
    setMinimumWidth(kMinimumWidth);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A window of its own for the engine to draw into; its parents stay Qt's.
    m_video = new QWidget(central);
    m_video->setObjectName(QStringLiteral("video"));
    // Set before WA_NativeWindow, so that it already holds when the widget gets its native window.
    m_video->setAttribute(Qt::WA_DontCreateNativeAncestors);
    m_video->setAttribute(Qt::WA_NativeWindow);
    m_video->setAutoFillBackground(true);
    QPalette palette = m_video->palette();
    palette.setColor(QPalette::Window, Qt::black);
    m_video->setPalette(palette);
    m_video->setMinimumSize(320, 180);
    // Mouse moves, double clicks and resizes over the picture are delivered to m_video, so the
    // window sees them only through eventFilter.
    m_video->installEventFilter(this);
    layout->addWidget(m_video, 1);
    // A file without a picture shows its name where the picture would be.
    m_noPicture = new QLabel(m_video);
    m_noPicture->setObjectName(QStringLiteral("noPicture"));
    m_noPicture->setAlignment(Qt::AlignCenter);
    m_noPicture->setWordWrap(true);
    QPalette light = m_noPicture->palette();
    light.setColor(QPalette::WindowText, Qt::white);
    m_noPicture->setPalette(light);
    QFont large = m_noPicture->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    m_noPicture->setFont(large);
    m_noPicture->hide();
    // The time (or the title) on the picture for a moment after a change.
    m_osd = new QLabel(m_video);
    m_osd->setObjectName(QStringLiteral("osd"));
    m_osd->setAutoFillBackground(true);
    QPalette dim = m_osd->palette();
    dim.setColor(QPalette::Window, QColor(0, 0, 0, 160));
    dim.setColor(QPalette::WindowText, Qt::white);
    m_osd->setPalette(dim);
    m_osd->setMargin(6);
    m_osd->hide();
    m_osdTimer.setSingleShot(true);
    connect(&m_osdTimer, &QTimer::timeout, m_osd, &QWidget::hide);
    // In full screen the controls come back while the mouse moves.
    m_video->setMouseTracking(true);
    // The volume is written once the slider or the keys rest, not at every step.
    m_volumeTimer.setSingleShot(true);
    connect(&m_volumeTimer, &QTimer::timeout, this, &CPlayerWindow::KeepVolume);
    m_controlsTimer.setSingleShot(true);
    connect(&m_controlsTimer, &QTimer::timeout, this, [this] {
        // While the mouse rests on the controls the wait starts again, so they do not vanish under
        // it. Outside full screen nothing happens: a timer still running when the viewer leaves
        // full screen must not hide them.
        if (isFullScreen() && m_controls->underMouse()) {
            m_controlsTimer.start(kControlsShown);
        } else if (isFullScreen()) {
            m_controls->hide();
        }
    });

    // Shown for a moment when a file resumes where it was left.
    m_resumeNote = new QWidget(central);
    m_resumeNote->setObjectName(QStringLiteral("resumeNote"));
    auto* note = new QHBoxLayout(m_resumeNote);
    m_resumeText = new QLabel(m_resumeNote);
    m_resumeText->setObjectName(QStringLiteral("resumeText"));
    m_restart = Button("restart", m_resumeNote);
    SetButtonText(m_restart, Text(Tr("Play from the start")));
    note->addWidget(m_resumeText, 1);
    note->addWidget(m_restart);
    m_resumeNote->hide();
    layout->addWidget(m_resumeNote);
    m_resumeTimer.setSingleShot(true);
    connect(&m_resumeTimer, &QTimer::timeout, m_resumeNote, &QWidget::hide);
    connect(m_restart, &QPushButton::clicked, this, [this] {
        m_resumeNote->hide();
        m_engine.SeekTo(0);
    });

    m_controls = new QWidget(central);
    m_controls->setObjectName(QStringLiteral("controls"));
    auto* bar = new QHBoxLayout(m_controls);
    m_open = Button("open", m_controls);
    SetButtonText(m_open, Text(Tr("Open...")));
    m_playPause = Button("playPause", m_controls);
    SetButtonText(m_playPause, Text(Tr("Play")));
    m_seek = new QSlider(Qt::Horizontal, m_controls);
    m_seek->setObjectName(QStringLiteral("seek"));
    m_seek->setFocusPolicy(Qt::NoFocus);
    // A seek when the handle is let go, not at every step of a drag; a
    // click jumps there.
    m_seek->setTracking(false);
    auto* jump = new CJumpClickStyle;
    // setStyle does not take ownership of the style; as a child of the slider it is deleted along
    // with it.
    jump->setParent(m_seek);
    m_seek->setStyle(jump);
    // The slider counts in milliseconds, so 83.5 s is 83500. The range stays empty until
    // OnDuration knows the length.
    m_seek->setRange(0, 0);
    m_seek->setMinimumWidth(kMinimumSeekWidth);
    m_time = new QLabel(m_controls);
    m_time->setObjectName(QStringLiteral("time"));
    m_volume = new QSlider(Qt::Horizontal, m_controls);
    m_volume->setObjectName(QStringLiteral("volume"));
    m_volume->setFocusPolicy(Qt::NoFocus);
    m_volume->setRange(0, 100);
    {
        const QSettings settings(m_settingsFile, QSettings::IniFormat);
        bool read = false;
        // A missing value, or one that is no number, gives full volume, and a number out of range
        // is clamped, so 150 becomes 100. valueChanged is connected only further down, so
        // restoring the volume neither reaches the engine nor starts the save timer.
        const int kept = settings.value(QString::fromLatin1(kVolumeKey)).toInt(&read);
        m_volume->setValue(read ? std::clamp(kept, 0, 100) : 100);
        m_muted = settings.value(QString::fromLatin1(kMutedKey), false).toBool();
    }
    m_volume->setMaximumWidth(120);
    m_volume->setMinimumWidth(kMinimumVolumeWidth);
    m_volume->setToolTip(Text(Tr("Volume")));
    m_volumeText = new QLabel(m_controls);
    m_volumeText->setObjectName(QStringLiteral("volumeText"));
    m_fullScreen = Button("fullScreen", m_controls);
    SetButtonText(m_fullScreen, Text(Tr("Full screen")));
    bar->addWidget(m_open);
    bar->addWidget(m_playPause);
    bar->addWidget(m_seek, 1);
    bar->addWidget(m_time);
    bar->addWidget(m_volume);
    bar->addWidget(m_volumeText);
    bar->addWidget(m_fullScreen);
    layout->addWidget(m_controls);
    setCentralWidget(central);
    // Needs m_video for the context menu and m_muted for the check mark of the mute action, so it
    // comes after both are set.
    AddMenus();

    connect(m_open, &QPushButton::clicked, this, &CPlayerWindow::ChooseFile);
    connect(m_playPause, &QPushButton::clicked, this, &CPlayerWindow::TogglePause);
    connect(m_fullScreen, &QPushButton::clicked, this, [this] { SetFullScreen(!isFullScreen()); });
    // The signal also comes when the code moves the slider. Without the m_settingSeek check each
    // position the engine reports would go back to it as a seek.
    connect(m_seek, &QSlider::valueChanged, this, [this](int value) {
        if (!m_settingSeek && m_haveMedia) {
            m_engine.SeekTo(value / 1000.0);
        }
    });
    // With tracking off the slider's value stays put during a drag, so the label is the viewer's
    // only sign of where letting go will lead.
    connect(m_seek, &QSlider::sliderMoved, this, [this](int value) { ShowTime(value / 1000.0); });
    // Keys and the wheel arrive here too, through ChangeVolume. Changing the volume ends muting,
    // and each change starts the wait for the save again, so a series of steps is written once.
    connect(m_volume, &QSlider::valueChanged, this, [this](int) {
        m_muted = false;
        ApplyVolume();
        m_volumeTimer.start(kVolumeKeptAfter);
    });
    connect(&m_engine, &CPlayerEngine::Ended, this, [this] {
        // Set for the destructor and OpenOne, which then do not store the end as the place to
        // resume, and for TogglePause, which then starts over.
        m_ended = true;
        OnPause(true);
        // Zero lies within the margin, so this removes the kept position and the file begins at
        // its start next time.
        KeepPosition(0);
        // The next file of the list starts when one ends.
        if (m_current + 1 < m_playlist.size()) {
            // Queued, so the next file is opened after the engine's signal has returned. Opening
            // can wait in a message box or the licence window and calls Play on the very engine
            // that is emitting.
            QMetaObject::invokeMethod(
                this, [this] { PlayNext(1); }, Qt::QueuedConnection);
        }
    });
    connect(&m_engine, &CPlayerEngine::Started, this, &CPlayerWindow::OnStarted);
    connect(&m_engine, &CPlayerEngine::Note, this, [this](const QString& message) {
        PlayerTrace("note " + message.toStdString());
        ShowOsd(message, kResumeNoteShown);
    });
    connect(&m_engine, &CPlayerEngine::HasPicture, this, [this](bool present) {
        m_noPicture->setVisible(!present && m_haveMedia);
        // The label is in no layout, so its size is set by hand here, and again in eventFilter
        // whenever the picture is resized.
        m_noPicture->setGeometry(m_video->rect());
    });
    connect(&m_engine, &CPlayerEngine::PositionChanged, this, &CPlayerWindow::OnPosition);
    connect(&m_engine, &CPlayerEngine::DurationChanged, this, &CPlayerWindow::OnDuration);
    connect(&m_engine, &CPlayerEngine::PauseChanged, this, &CPlayerWindow::OnPause);
    connect(&m_engine, &CPlayerEngine::Failed, this, [this](const QString& message) {
        // Cleared before the message box, which runs events until it is closed: seeks, pauses and
        // frame steps asked for from now on must not reach an engine without a file.
        m_haveMedia = false;
        ShowFailure(message);
    });
    ShowVolume();
    ShowTime(0);
}

CPlayerWindow::~CPlayerWindow() {
    // A running timer means a volume change that has not been written yet.
    if (m_volumeTimer.isActive()) {
        KeepVolume();
    }
    // A file that has ended had its kept position removed already; storing m_position here would
    // bring one back.
    if (m_haveMedia && !m_ended) {
        KeepPosition(m_position);
    }
    // The engine outlives the window, and stops drawing before the video
    // widget goes with it.
    m_engine.disconnect(this);
}

// Null seams mean the window's own. Seams passed in are not owned and must live as long as the
// flow uses them. Do not call this while OpenOne is waiting, since it has handed the old flow's
// pointer to OpenPlayerMedia.
void CPlayerWindow::UseLicenceFlow(ILicenceFlowSeams* seams, const std::string& dataFolder) {
    m_flow = std::make_unique<CLicenceFlow>(seams != nullptr ? *seams : *m_seams, m_settingsFile,
                                            dataFolder);
}

// Makes a playlist of this one file. Unlike OpenFiles it takes the path as it is and does not look
// into folders.
bool CPlayerWindow::OpenFile(const QString& path) {
    m_playlist = QStringList{path};
    m_current = -1;
    return PlayItem(0);
}

// The state of the file now playing is touched only once a new source is there, so a cancelled or
// failed opening leaves that file playing with its position. True means the engine was given the
// new source.
bool CPlayerWindow::OpenOne(const QString& path) {
    // The licence flow waits for the viewer and the server with the events
    // running: a file dropped meanwhile does not start a second one.
    if (m_opening) {
        return false;
    }
    m_opening = true;
    const CPlayerMedia media = OpenPlayerMedia(QFile::encodeName(path).toStdString(), m_flow.get());
    m_opening = false;
    if (media.cancelled) {
        return false;
    }
    if (!media.source) {
        ShowFailure(QString::fromUtf8(media.error.c_str()));
        return false;
    }
    const QFileInfo file(path);
    // The absolute path makes a file opened by a relative name and by its full name one entry in
    // the list.
    KeepRecent(file.absoluteFilePath());
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(kLastFolderKey), file.absolutePath());
    // QSettings would otherwise write at some later time; syncing now lets status() report whether
    // the file could be written.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // Only the Open dialog's starting folder is lost; playback goes on.
        qWarning("%s", TrFormat("The player's settings cannot be saved in {1}.",
                                {QFile::encodeName(m_settingsFile).toStdString()})
                           .c_str());
    }
    // Stores where the file before was left. This has to come before m_identity and m_duration
    // change, because KeepPosition uses the one as the key and the other to tell whether the end
    // is near.
    if (m_haveMedia && !m_ended) {
        KeepPosition(m_position);
    }
    m_identity = media.identity;
    m_mediaPath = file.absoluteFilePath();
    m_mediaLicence = media.licence;
    // Looked up under the new m_identity, so it follows that assignment. The seek itself is left
    // to OnStarted.
    m_resumeAt = KeptPosition();
    m_savedAt = m_resumeAt;
    m_resumeNote->hide();
    m_noPicture->hide();
    m_noPicture->setText(QStringLiteral("♪\n") + file.fileName());
    m_haveMedia = true;
    m_position = 0;
    m_duration = 0;
    // Shrinking the range can pull the value from, say, 83500 to 0 and emit valueChanged. As
    // m_haveMedia is already true, only this flag keeps that from becoming a seek.
    m_settingSeek = true;
    m_seek->setRange(0, 0);
    m_settingSeek = false;
    ShowTime(0);
    setWindowTitle(
        Text(TrFormat("{1} - Pravoly Player", {file.fileName().toUtf8().toStdString()})));
    m_ended = false;
    m_engine.Play(media.source, path);
    // Volume, muting and speed belong to the window and carry over from file to file, so they are
    // handed on after Play. The false leaves the corner of the picture to the file's name.
    ApplyVolume(false);
    ShowOsd(file.fileName());
    if (m_speed != kNormalSpeed) {
        m_engine.SetSpeed(kSpeeds[m_speed]);
    }
    // A warning does not stop the file: the source is already with the engine and the result is
    // still true.
    if (!media.warning.empty()) {
        ShowFailure(QString::fromStdString(media.warning));
    }
    return true;
}

bool CPlayerWindow::OpenFiles(const QStringList& paths) {
    QStringList list;
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            list << MediaInFolder(path);
        } else {
            list << path;
        }
    }
    if (list.isEmpty()) {
        ShowFailure(Text(Tr("There is no WMV, WMA or ASF file to play there.")));
        return false;
    }
    m_playlist = list;
    m_current = -1;
    return PlayItem(0);
}

// An index outside the list changes nothing, so going on from the last file or back from the first
// has no effect. m_current moves before the file is opened, so after one that fails the next step
// leads past it and not to it again.
bool CPlayerWindow::PlayItem(int index) {
    if (index < 0 || index >= m_playlist.size()) {
        return false;
    }
    m_current = index;
    return OpenOne(m_playlist.at(index));
}

void CPlayerWindow::PlayNext(int by) {
    if (!m_playlist.isEmpty()) {
        static_cast<void>(PlayItem(m_current + by));
    }
}

QStringList CPlayerWindow::RecentFiles() const {
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    return settings.value(QString::fromLatin1(kRecentKey)).toStringList();
}

// Removing the path before putting it in front moves a file opened again to the top instead of
// listing it twice. An eleventh file pushes out the oldest.
void CPlayerWindow::KeepRecent(const QString& path) {
    QStringList recent = RecentFiles();
    recent.removeAll(path);
    recent.prepend(path);
    while (recent.size() > kRecentKept) {
        recent.removeLast();
    }
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(kRecentKey), recent);
    // The menu reads the list through another QSettings object. Objects on the same file in one
    // process share their values, so it sees the new list before it is written to disk.
    FillRecentMenu();
}

void CPlayerWindow::FillRecentMenu() {
    if (m_recentMenu == nullptr) {
        return;
    }
    m_recentMenu->clear();
    for (const QString& path : RecentFiles()) {
        QAction* action = m_recentMenu->addAction(QFileInfo(path).fileName());
        action->setToolTip(path);
        action->setData(path);
        connect(action, &QAction::triggered, this, [this, path] { OpenFiles({path}); });
    }
    m_recentMenu->setEnabled(!m_recentMenu->isEmpty());
}

void CPlayerWindow::ChooseFolder() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, Text(Tr("Open a folder")), LastFolder(), QFileDialog::DontUseNativeDialog);
    if (!folder.isEmpty()) {
        static_cast<void>(OpenFiles({folder}));
    }
}

void CPlayerWindow::ChooseFile() {
    QFileDialog dialog(this, Text(Tr("Open a video")), LastFolder());
    dialog.setObjectName(QStringLiteral("openDialog"));
    // Several files can be chosen; together they become the playlist.
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(
        {Text(Tr("Video and audio files (*.wmv *.wma *.asf)")), Text(Tr("All files (*)"))});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    static_cast<void>(OpenFiles(dialog.selectedFiles()));
}

QString CPlayerWindow::LastFolder() const {
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    QString folder = settings.value(QString::fromLatin1(kLastFolderKey)).toString();
    // The folder may have been removed or its drive unplugged since it was stored; the dialogs
    // then start in the home folder.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        return folder;
    }
    return QDir::homePath();
}

// The keys arrive here because the buttons and sliders take no focus. Ctrl wins over Shift, so
// Ctrl+Shift+Left goes back 60 seconds. Keys not handled go to the base class.
void CPlayerWindow::keyPressEvent(QKeyEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    const bool control = (event->modifiers() & Qt::ControlModifier) != 0;
    const double step = control ? kLongerSeekStep : shift ? kLongSeekStep : kSeekStep;
    switch (event->key()) {
        case Qt::Key_M:
            SetMuted(!m_muted);
            break;
        case Qt::Key_N:
        case Qt::Key_PageDown:
            PlayNext(1);
            break;
        case Qt::Key_P:
        case Qt::Key_PageUp:
            PlayNext(-1);
            break;
        case Qt::Key_BracketLeft:
            SetSpeed(m_speed - 1);
            break;
        case Qt::Key_BracketRight:
            SetSpeed(m_speed + 1);
            break;
        case Qt::Key_Period:
        case Qt::Key_Comma:
            if (m_haveMedia) {
                m_engine.StepFrame(event->key() == Qt::Key_Period);
            }
            break;
        case Qt::Key_Space:
            TogglePause();
            break;
        case Qt::Key_Left:
            SeekBy(-step);
            break;
        case Qt::Key_Right:
            SeekBy(step);
            break;
        case Qt::Key_Up:
            ChangeVolume(kVolumeStep);
            break;
        case Qt::Key_Down:
            ChangeVolume(-kVolumeStep);
            break;
        case Qt::Key_F:
            SetFullScreen(!isFullScreen());
            break;
        case Qt::Key_Escape:
            // Does nothing outside full screen, where SetFullScreen finds the state already as
            // asked.
            SetFullScreen(false);
            break;
        default:
            QMainWindow::keyPressEvent(event);
            return;
    }
    event->accept();
}

void CPlayerWindow::wheelEvent(QWheelEvent* event) {
    // One notch of the wheel is one step of the volume.
    const int notches = event->angleDelta().y() / 120;
    // Qt reports 120 for one notch, so 240 is two notches and raises the volume by 10 percent, and
    // -120 lowers it by 5.
    if (notches != 0) {
        ChangeVolume(notches * kVolumeStep);
    }
    event->accept();
}

void CPlayerWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Qt sends a drop only to a widget that accepted the drag, so without a local file dropEvent
    // is not reached.
    if (!DroppedFiles(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void CPlayerWindow::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty()) {
        return;
    }
    // Answered before OpenFiles, which may wait a long time for the viewer in a licence question
    // or message box.
    event->acceptProposedAction();
    static_cast<void>(OpenFiles(files));
}

// Zero or less milliseconds means the usual kOsdShown. The label is in no layout, so it is sized
// to its text here, and it is raised to lie above the name shown for a file without a picture. A
// new text restarts the wait.
void CPlayerWindow::ShowOsd(const QString& text, int milliseconds) {
    m_osd->setText(text);
    m_osd->adjustSize();
    m_osd->move(12, 12);
    m_osd->show();
    m_osd->raise();
    m_osdTimer.start(milliseconds > 0 ? milliseconds : kOsdShown);
}

bool CPlayerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_video && event->type() == QEvent::MouseMove && isFullScreen()) {
        m_controls->show();
        m_controlsTimer.start(kControlsShown);
    }
    if (watched == m_video && event->type() == QEvent::Resize) {
        m_noPicture->setGeometry(m_video->rect());
    }
    if (watched == m_video && event->type() == QEvent::MouseButtonDblClick) {
        SetFullScreen(!isFullScreen());
        // The double click ends here, while the moves and resizes above are only watched and still
        // reach the picture's widget.
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

QAction* CPlayerWindow::AddAction(QMenu* menu, const char* objectName, const char* text,
                                  const std::function<void()>& run) {
    QAction* action = menu->addAction(Text(text));
    action->setObjectName(QString::fromLatin1(objectName));
    // run is captured by copy: callers pass a lambda that becomes a temporary std::function, gone
    // once AddAction returns.
    connect(action, &QAction::triggered, this, [run] { run(); });
    return action;
}

void CPlayerWindow::AddMenus() {
    QMenu* file = menuBar()->addMenu(Text(Tr("File")));
    QAction* open = AddAction(file, "openAction", Tr("Open..."), [this] { ChooseFile(); });
    open->setShortcut(QKeySequence::Open);
    AddAction(file, "openFolderAction", Tr("Open a folder..."), [this] { ChooseFolder(); });
    QAction* info =
        AddAction(file, "infoAction", Tr("Media information..."), [this] { ShowMediaInfo(); });
    info->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    m_recentMenu = file->addMenu(Text(Tr("Recent files")));
    m_recentMenu->setObjectName(QStringLiteral("recentMenu"));
    FillRecentMenu();
    file->addSeparator();
    QAction* quit = AddAction(file, "quitAction", Tr("Quit"), [this] { close(); });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    m_playMenu = menuBar()->addMenu(Text(Tr("Playback")));
    // The key stands in the label as text only and is no shortcut of the action, as keyPressEvent
    // handles it. A key changed there must be changed in these labels too.
    AddAction(m_playMenu, "playAction", Tr("Play or pause (Space)"), [this] { TogglePause(); });
    AddAction(m_playMenu, "stopAction", Tr("Stop"), [this] { Stop(); });
    AddAction(m_playMenu, "nextAction", Tr("Next file (N, PgDn)"), [this] { PlayNext(1); });
    AddAction(m_playMenu, "previousAction", Tr("Previous file (P, PgUp)"),
              [this] { PlayNext(-1); });
    m_playMenu->addSeparator();
    AddAction(m_playMenu, "backAction", Tr("Back 5 s (Left)"), [this] { SeekBy(-kSeekStep); });
    AddAction(m_playMenu, "aheadAction", Tr("Ahead 5 s (Right)"), [this] { SeekBy(kSeekStep); });
    AddAction(m_playMenu, "slowerAction", Tr("Slower ([)"), [this] { SetSpeed(m_speed - 1); });
    AddAction(m_playMenu, "fasterAction", Tr("Faster (])"), [this] { SetSpeed(m_speed + 1); });
    m_playMenu->addSeparator();
    AddAction(m_playMenu, "fullScreenAction", Tr("Full screen (F)"),
              [this] { SetFullScreen(!isFullScreen()); });

    QMenu* audio = menuBar()->addMenu(Text(Tr("Audio")));
    m_muteAction = AddAction(audio, "muteAction", Tr("Mute (M)"), [this] { SetMuted(!m_muted); });
    m_muteAction->setCheckable(true);
    m_muteAction->setChecked(m_muted);
    AddAction(audio, "louderAction", Tr("Louder (Up)"), [this] { ChangeVolume(kVolumeStep); });
    AddAction(audio, "quieterAction", Tr("Quieter (Down)"), [this] { ChangeVolume(-kVolumeStep); });

    QMenu* audioTracks = audio->addMenu(Text(Tr("Audio track")));
    audioTracks->setObjectName(QStringLiteral("audioTrackMenu"));
    // Filled each time it opens, because the tracks depend on the file playing at that moment.
    connect(audioTracks, &QMenu::aboutToShow, this,
            [this, audioTracks] { FillTrackMenu(audioTracks, QStringLiteral("audio")); });

    m_subtitleMenu = menuBar()->addMenu(Text(Tr("Subtitles")));
    m_subtitleMenu->setObjectName(QStringLiteral("subtitleMenu"));
    connect(m_subtitleMenu, &QMenu::aboutToShow, this,
            [this] { FillTrackMenu(m_subtitleMenu, QStringLiteral("sub")); });
    // Filled once ahead as well, so the menu has its fixed entries before it is first opened.
    FillTrackMenu(m_subtitleMenu, QStringLiteral("sub"));

    QMenu* help = menuBar()->addMenu(Text(Tr("Help")));
    AddAction(help, "aboutAction", Tr("About Pravoly Player"), [this] {
        QMessageBox::about(this, Text(Tr("About Pravoly Player")),
                           Text(TrFormat("Pravoly Player {1}: plays WMV, WMA and ASF files, "
                                         "protected ones with a licence for this device.",
                                         {QApplication::applicationVersion().toStdString()})));
    });

    // The picture's own menu: the playing, and the file.
    m_video->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_video, &QWidget::customContextMenuRequested, this, [this, open](const QPoint& at) {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("contextMenu"));
        menu.addAction(open);
        menu.addSeparator();
        // These are the menu bar's own actions, not copies, so their state and effect are the same
        // in both places. The menu on the stack does not own them, and they survive it.
        menu.addActions(m_playMenu->actions());
        menu.addSeparator();
        menu.addAction(m_muteAction);
        menu.exec(m_video->mapToGlobal(at));
    });
}

// The file, its size and its length are listed for any open file; codec, bit rate and licence
// lines appear only when they are known. The length reads 0:00 until the engine has reported one.
QString CPlayerWindow::MediaInfoText() const {
    if (!m_haveMedia) {
        return Text(Tr("No file is open."));
    }
    const CMediaFacts facts = m_engine.Facts();
    QStringList lines;
    const QFileInfo file(m_mediaPath);
    lines << Text(TrFormat("File: {1}", {m_mediaPath.toStdString()}));
    lines << Text(TrFormat("Size: {1} bytes", {std::to_string(file.size())}));
    lines << Text(TrFormat("Length: {1}", {FormatPlayTime(m_duration).toStdString()}));
    if (!facts.videoCodec.isEmpty()) {
        lines << Text(TrFormat("Video: {1}, {2} × {3}",
                               {facts.videoCodec.toStdString(), std::to_string(facts.width),
                                std::to_string(facts.height)}));
    }
    if (!facts.audioCodec.isEmpty()) {
        lines << Text(TrFormat("Audio: {1}, {2} Hz, {3} channels",
                               {facts.audioCodec.toStdString(), std::to_string(facts.sampleRate),
                                std::to_string(facts.channels)}));
    }
    if (facts.bitRate > 0) {
        lines << Text(
            TrFormat("Bit rate: {1} kbit/s", {std::to_string(std::llround(facts.bitRate / 1000))}));
    }
    if (m_mediaLicence) {
        // The expiry counts seconds since 1970 in UTC; QDateTime turns it into the viewer's local
        // time for display.
        const QDateTime expiry = QDateTime::fromSecsSinceEpoch(m_mediaLicence->expiry);
        lines << Text(TrFormat("Video ID: {1}", {m_mediaLicence->contentId}));
        lines << Text(TrFormat("Publisher: {1}", {m_mediaLicence->publisher}));
        lines << Text(TrFormat("Licence holder: {1}", {m_mediaLicence->user}));
        lines << Text(
            TrFormat("Licence expires: {1}",
                     {expiry.toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString()}));
    }
    return lines.join(QLatin1Char('\n'));
}

void CPlayerWindow::ShowMediaInfo() {
    QMessageBox box(QMessageBox::Information, Text(Tr("Media information")), MediaInfoText(),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("mediaInfo"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

// type must be spelt as the engine spells CMediaTrack::type, since tracks are picked by comparing
// the two; the callers pass "audio" or "sub".
void CPlayerWindow::FillTrackMenu(QMenu* menu, const QString& type) {
    menu->clear();
    const bool subtitles = type == QLatin1String("sub");
    if (subtitles) {
        AddAction(menu, "loadSubtitleAction", Tr("Load subtitles..."), [this] {
            const QString file = QFileDialog::getOpenFileName(
                this, Text(Tr("Load subtitles")), QFileInfo(m_mediaPath).absolutePath(),
                Text(Tr("Subtitles (*.srt *.ass)")), nullptr, QFileDialog::DontUseNativeDialog);
            // m_haveMedia is checked after the dialog, which runs events while it is open, so the
            // file may have failed in the meantime.
            if (!file.isEmpty() && m_haveMedia) {
                m_engine.AddSubtitle(file);
            }
        });
        menu->addSeparator();
    }
    auto* group = new QActionGroup(menu);
    bool any = false;
    if (subtitles) {
        // Track 0 stands for no subtitle here; the real tracks below pass their own id.
        QAction* none = AddAction(menu, "noSubtitleAction", Tr("No subtitles"),
                                  [this] { m_engine.SelectTrack(QStringLiteral("sub"), 0); });
        none->setCheckable(true);
        none->setChecked(true);
        group->addAction(none);
    }
    for (const CMediaTrack& track : m_haveMedia ? m_engine.Tracks() : QList<CMediaTrack>()) {
        if (track.type != type) {
            continue;
        }
        QString name = track.title.isEmpty()
                           ? Text(TrFormat("Track {1}", {std::to_string(track.id)}))
                           : track.title;
        if (!track.language.isEmpty()) {
            name += QStringLiteral(" (") + track.language + QLatin1Char(')');
        }
        QAction* action = menu->addAction(name);
        action->setCheckable(true);
        action->setChecked(track.selected);
        action->setData(track.id);
        group->addAction(action);
        // Copied out because track refers into a list that is gone once the loop ends, while the
        // action may be triggered much later.
        const int id = track.id;
        connect(action, &QAction::triggered, this,
                [this, type, id] { m_engine.SelectTrack(type, id); });
        any = true;
    }
    // Keeps the audio menu from opening empty. The subtitle menu has its fixed entries in any
    // case.
    if (!any && !subtitles) {
        menu->addAction(Text(Tr("None")))->setEnabled(false);
    }
}

// The file stays loaded, paused at its start. Clearing m_ended lets the next Play go through the
// ordinary toggle.
void CPlayerWindow::Stop() {
    if (!m_haveMedia) {
        return;
    }
    m_engine.SetPaused(true);
    m_engine.SeekTo(0);
    m_ended = false;
}

void CPlayerWindow::TogglePause() {
    if (!m_haveMedia) {
        return;
    }
    // Play at the end plays the file again from its start.
    if (m_ended) {
        m_ended = false;
        m_engine.SeekTo(0);
        m_engine.SetPaused(false);
        return;
    }
    // m_paused is not flipped here; OnPause sets it when the engine reports the change, so button
    // and engine agree.
    m_engine.SetPaused(!m_paused);
}

void CPlayerWindow::SeekBy(double seconds) {
    if (m_haveMedia) {
        m_engine.SeekBy(seconds);
        // The engine seeks on its own; this only works out the time to show. At 3 s, five seconds
        // back gives -2, shown as 0:00. The std::max keeps the upper bound from falling below the
        // lower, which std::clamp does not allow.
        const double to = std::clamp(m_position + seconds, 0.0, std::max(m_duration, 0.0));
        ShowOsd(FormatPlayTime(to) + QStringLiteral(" / ") + FormatPlayTime(m_duration));
    }
}

// Goes through the slider, which keeps to 0 to 100 and whose valueChanged does the rest: 98 + 5
// stops at 100. When the value stays the same no signal comes.
void CPlayerWindow::ChangeVolume(int by) {
    m_volume->setValue(m_volume->value() + by);
}

// index counts in kSpeeds and is clamped to 0 to 5: Faster at 2.0 asks for 6, gets 5, finds that
// in use and stops. Without a file the speed stays as it is.
void CPlayerWindow::SetSpeed(int index) {
    const int last = static_cast<int>(std::size(kSpeeds)) - 1;
    index = std::clamp(index, 0, last);
    if (!m_haveMedia || index == m_speed) {
        return;
    }
    m_speed = index;
    m_engine.SetSpeed(kSpeeds[m_speed]);
    ShowTime(m_position);
    ShowOsd(QStringLiteral("×") + QString::number(kSpeeds[m_speed]));
}

// The slider keeps its value, so the old volume is back when muting ends. Written at once, since a
// single key press needs no wait for rest.
void CPlayerWindow::SetMuted(bool muted) {
    m_muted = muted;
    ApplyVolume();
    KeepVolume();
}

void CPlayerWindow::ApplyVolume(bool announce) {
    if (m_muteAction != nullptr) {
        // setChecked does not emit triggered, so this does not call SetMuted again.
        m_muteAction->setChecked(m_muted);
    }
    m_engine.SetVolume(m_muted ? 0 : m_volume->value());
    ShowVolume();
    if (announce && m_haveMedia) {
        ShowOsd(m_volumeText->text());
    }
}

void CPlayerWindow::ShowVolume() {
    m_volumeText->setText(m_muted ? Text(Tr("Muted"))
                                  : QStringLiteral("%1%").arg(m_volume->value()));
}

void CPlayerWindow::KeepVolume() {
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.setValue(QString::fromLatin1(kVolumeKey), m_volume->value());
    settings.setValue(QString::fromLatin1(kMutedKey), m_muted);
}

void CPlayerWindow::SetFullScreen(bool on) {
    // Without this check, Escape in a maximised or normal window would run showNormal and change
    // its size for nothing.
    if (on == isFullScreen()) {
        return;
    }
    // Full screen is the picture alone.
    m_controls->setVisible(!on);
    if (on) {
        showFullScreen();
    } else {
        showNormal();
    }
    SetButtonText(m_fullScreen, on ? Text(Tr("Leave full screen")) : Text(Tr("Full screen")));
}

// The box runs events until it is closed, so callers bring their state in order first. The trace
// line comes before it, so that it is out while the box is still open.
void CPlayerWindow::ShowFailure(const QString& message) {
    PlayerTrace("message " + message.toStdString());
    QMessageBox::warning(this, Text(Tr("Pravoly Player")), message);
}

void CPlayerWindow::OnStarted() {
    // Subtitle files beside the video, named after it, show at once.
    const QFileInfo video(m_mediaPath);
    // Only the last ending is cut off: film.part1.wmv gives film.part1, and the patterns then find
    // film.part1.srt as well as film.part1.en.ass.
    const QString stem = video.completeBaseName();
    for (const QFileInfo& subtitle :
         QDir(video.absolutePath())
             .entryInfoList({stem + QStringLiteral("*.srt"), stem + QStringLiteral("*.ass")},
                            QDir::Files | QDir::Readable, QDir::Name)) {
        m_engine.AddSubtitle(subtitle.absoluteFilePath());
    }
    if (m_resumeAt <= 0) {
        return;
    }
    m_engine.SeekTo(m_resumeAt);
    m_resumeText->setText(Text(TrFormat("Resumed at {1}, where it was left.",
                                        {FormatPlayTime(m_resumeAt).toStdString()})));
    m_resumeNote->show();
    m_resumeTimer.start(kResumeNoteShown);
    // Used up, so that another Started for the same file does not jump back to the old place.
    m_resumeAt = 0;
}

// Gives 0, the start of the file, when nothing usable is kept: no identity, no entry, text that is
// no number, or a value that is infinite, NaN or within the margin.
double CPlayerWindow::KeptPosition() const {
    if (m_identity.empty()) {
        return 0;
    }
    const QSettings settings(m_settingsFile, QSettings::IniFormat);
    bool read = false;
    const double seconds = settings
                               .value(QString::fromLatin1(kPositionsGroup) + QLatin1Char('/') +
                                      QString::fromStdString(m_identity))
                               .toDouble(&read);
    return read && std::isfinite(seconds) && seconds > kResumeMargin ? seconds : 0;
}

// In a file of 60 s, 30 is stored, while 5 and 55 remove the entry. While the length is still 0,
// only the margin at the start counts.
void CPlayerWindow::KeepPosition(double seconds) {
    if (m_identity.empty()) {
        return;
    }
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    const QString key = QString::fromLatin1(kPositionsGroup) + QLatin1Char('/') +
                        QString::fromStdString(m_identity);
    // Near the start or the end there is nothing to come back to.
    if (seconds <= kResumeMargin || (m_duration > 0 && seconds >= m_duration - kResumeMargin)) {
        settings.remove(key);
    } else {
        settings.setValue(key, seconds);
    }
    // Set after a removal too, so that OnPosition waits for the next five seconds and does not
    // open the settings at every report near the start or end.
    m_savedAt = seconds;
}

void CPlayerWindow::OnPosition(double seconds) {
    m_position = seconds;
    // The distance counts in both directions. After a save at 20, the next comes at 25, or at once
    // after a jump back to 10.
    if (std::abs(seconds - m_savedAt) >= kPositionEvery) {
        KeepPosition(seconds);
    }
    // During a drag the handle and the label belong to the viewer; m_position above still follows
    // the engine.
    if (!m_seek->isSliderDown()) {
        m_settingSeek = true;
        m_seek->setValue(static_cast<int>(std::lround(seconds * 1000)));
        m_settingSeek = false;
        ShowTime(seconds);
    }
}

void CPlayerWindow::OnDuration(double seconds) {
    m_duration = seconds;
    // The new range can move the slider's value into its bounds, which must not count as a seek by
    // the viewer.
    m_settingSeek = true;
    m_seek->setRange(0, static_cast<int>(std::lround(seconds * 1000)));
    m_settingSeek = false;
    ShowTime(m_position);
}

// Called for the engine's own reports and also when a file ends, so that the button then offers
// Play.
void CPlayerWindow::OnPause(bool paused) {
    m_paused = paused;
    SetButtonText(m_playPause, paused ? Text(Tr("Play")) : Text(Tr("Pause")));
}

void CPlayerWindow::ShowTime(double seconds) {
    QString text = FormatPlayTime(seconds) + QStringLiteral(" / ") + FormatPlayTime(m_duration);
    // A speed other than normal is added after the times, as in "0:30 / 4:00  ×1.5".
    if (m_speed != kNormalSpeed) {
        text += QStringLiteral("  ×") + QString::number(kSpeeds[m_speed]);
    }
    m_time->setText(text);
}
