#pragma once
// The player's main window: the menus, the picture, and under it the
// controls (open, play/pause, the seek bar with the time, volume, full
// screen). Keys: Space plays or pauses (from the start at the end),
// Left/Right seek 5 s (Shift 30 s, Ctrl 60 s), [ and ] the speed, . and , a
// frame, Up/Down and the wheel the volume, M mutes, F toggles full screen
// and Esc leaves it. A file dropped on the window is opened; a file opened
// again resumes where it was left.
// The folder of the last file opened is kept in the player's settings, an
// INI file of its own, as are the publishers it trusts. A protected file
// opens through the licence flow (CLicenceFlow).

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "player/PlayerMedia.h"

class CLicenceFlow;
class CPlayerEngine;
class CPlayerSeams;
class ILicenceFlowSeams;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;

// The player's settings file: pravoly-player.ini in the Pravoly folder of
// the user's configuration folder (XDG_CONFIG_HOME, else ~/.config).
[[nodiscard]] QString DefaultPlayerSettingsFile();

// A time as the player shows it: M:SS, or H:MM:SS from an hour on.
[[nodiscard]] QString FormatPlayTime(double seconds);

class CPlayerWindow : public QMainWindow {
    Q_OBJECT

public:
    // The window plays through engine (which it does not own) and keeps its
    // settings in settingsFile; protected files open through the player's
    // own seams, with the device key and licences in the data folder
    // (DefaultPlayerDataFolder).
    CPlayerWindow(CPlayerEngine& engine, const QString& settingsFile, QWidget* parent = nullptr);
    ~CPlayerWindow() override;

    // Protected files open through seams (not owned; the window's own when
    // null) with the device key and licences in dataFolder.
    void UseLicenceFlow(ILicenceFlowSeams* seams, const std::string& dataFolder);
    // The licence flow protected files open through.
    [[nodiscard]] CLicenceFlow& LicenceFlow() { return *m_flow; }
    // The widget the engine draws the picture in (a native window of its
    // own, black until a picture comes).
    [[nodiscard]] QWidget* VideoWidget() const { return m_video; }

    // Opens the file at path (the list is then that file) and starts
    // playing it; false, after a message box saying why, when it cannot be
    // played.
    bool OpenFile(const QString& path);
    // Plays a list: the files given, a folder's media files in their place
    // (by name); the first starts, the next one when it ends. False when
    // nothing there plays.
    bool OpenFiles(const QStringList& paths);
    // The files opened last, the newest first (at most 10).
    [[nodiscard]] QStringList RecentFiles() const;
    // Asks for a file in the Open dialog, starting in the last folder.
    void ChooseFile();
    // The folder the Open dialog starts in.
    [[nodiscard]] QString LastFolder() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The menu bar (文件, 播放, 音频, 帮助) and the picture's context menu.
    void AddMenus();
    QAction* AddAction(QMenu* menu, const char* objectName, const char* text,
                       const std::function<void()>& run);
    // What is known of the file open: its name, size, length, codecs, bit
    // rate and, for a protected file, its licence; and the box that shows it.
    [[nodiscard]] QString MediaInfoText() const;
    void ShowMediaInfo();
    // Shows text on the picture for a moment (milliseconds; 0: the usual).
    void ShowOsd(const QString& text, int milliseconds = 0);
    // Fills a menu with the tracks of type ("audio", "sub") to choose from;
    // the subtitles' menu also loads a file and hides them.
    void FillTrackMenu(QMenu* menu, const QString& type);
    // Pauses at the start of the file.
    void Stop();
    // Opens one file of the list and starts playing it.
    bool OpenOne(const QString& path);
    // Plays item index of the list, or the one by places from the current.
    bool PlayItem(int index);
    void PlayNext(int by);
    void KeepRecent(const QString& path);
    void FillRecentMenu();
    void ChooseFolder();
    void TogglePause();
    void SeekBy(double seconds);
    void ChangeVolume(int by);
    // Mutes or unmutes, keeping the volume's level; the engine hears 0 while
    // muted.
    void SetMuted(bool muted);
    // Plays at the speed of that step of the window's list (clamped to it).
    void SetSpeed(int index);
    // Gives the engine the volume (0 while muted) and shows it, on the
    // picture too when announce.
    void ApplyVolume(bool announce = true);
    void ShowVolume();
    // Keeps the volume and the mute in the settings for the next start.
    void KeepVolume();
    void SetFullScreen(bool on);
    void ShowFailure(const QString& message);
    void OnPosition(double seconds);
    // The engine has the file: a file left part way resumes there, saying so.
    void OnStarted();
    // Where the file open was left (0: from the start), and keeping it.
    [[nodiscard]] double KeptPosition() const;
    void KeepPosition(double seconds);
    void OnDuration(double seconds);
    void OnPause(bool paused);
    void ShowTime(double seconds);

    CPlayerEngine& m_engine;
    QString m_settingsFile;
    std::unique_ptr<CPlayerSeams> m_seams;
    std::unique_ptr<CLicenceFlow> m_flow;
    QWidget* m_video = nullptr;
    QWidget* m_controls = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_playPause = nullptr;
    QSlider* m_seek = nullptr;
    QLabel* m_time = nullptr;
    QSlider* m_volume = nullptr;
    QLabel* m_volumeText = nullptr;
    QPushButton* m_fullScreen = nullptr;
    QMenu* m_playMenu = nullptr;
    QMenu* m_recentMenu = nullptr;
    QMenu* m_subtitleMenu = nullptr;
    QStringList m_playlist;
    int m_current = -1;  // the list's file playing
    QAction* m_muteAction = nullptr;
    QLabel* m_noPicture = nullptr;  // the name of a file without a picture
    QLabel* m_osd = nullptr;        // the time or the title, for a moment
    QTimer m_osdTimer;
    QTimer m_controlsTimer;  // hides the controls again in full screen
    QTimer m_volumeTimer;    // writes the volume once it rests
    QWidget* m_resumeNote = nullptr;
    QLabel* m_resumeText = nullptr;
    QPushButton* m_restart = nullptr;
    QTimer m_resumeTimer;
    std::string m_identity;  // of the file open (CPlayerMedia::identity)
    QString m_mediaPath;
    std::optional<CMediaLicence> m_mediaLicence;
    double m_resumeAt = 0;  // where the file opening resumes, once started
    double m_savedAt = 0;   // the position last kept
    bool m_haveMedia = false;
    bool m_opening = false;  // a file is being opened (the licence flow may wait)
    bool m_paused = true;
    bool m_muted = false;
    int m_speed = 2;             // the step of the speed list, 2: normal
    bool m_ended = false;        // the file played to its end; Play starts it again
    bool m_settingSeek = false;  // the seek bar follows the engine, not the viewer
    double m_position = 0;
    double m_duration = 0;
};
