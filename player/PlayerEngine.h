#pragma once
// What the player window asks of a media engine, and what it hears back. The
// window holds the controls and their rules and the widget the picture is
// drawn in; the engine decodes and draws the picture into that widget's
// native window. The program uses libmpv (MpvPlayerEngine.h); a test may
// put a stand-in behind the same calls. The engine needs no Qt Widgets.

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "playback/MediaSource.h"

// What the engine knows of the file it plays; empty or 0 when not known.
struct CMediaFacts {
    QString videoCodec;  // "wmv2"
    int width = 0;
    int height = 0;
    QString audioCodec;  // "wmav2"
    int sampleRate = 0;
    int channels = 0;
    double bitRate = 0;  // of the whole file, bits per second
};

// One track of the file playing (or a subtitle file added to it).
struct CMediaTrack {
    QString type;  // "video", "audio" or "sub"
    int id = 0;    // the engine's number for it, from 1
    QString title;
    QString language;
    bool selected = false;
};

class CPlayerEngine : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~CPlayerEngine() override = default;

    // Starts playing source from its beginning, in place of what played;
    // name is the file's path, for messages. Started or Failed follows.
    virtual void Play(std::shared_ptr<IMediaSource> source, const QString& name) = 0;
    // Pauses or resumes; PauseChanged follows.
    virtual void SetPaused(bool paused) = 0;
    // Seeks to seconds from the start, or by seconds from the position.
    virtual void SeekTo(double seconds) = 0;
    virtual void SeekBy(double seconds) = 0;
    // The volume in percent, 0 to 100.
    virtual void SetVolume(int percent) = 0;
    // The speed, 1 for normal (0.5 to 2 from the window).
    virtual void SetSpeed(double speed) = 0;
    // Shows the next frame, or the one before, and pauses there.
    virtual void StepFrame(bool forward) = 0;
    // What is known of the file playing.
    [[nodiscard]] virtual CMediaFacts Facts() const = 0;
    // The tracks of the file playing, and choosing one: type "audio" or
    // "sub", id 0 for none.
    [[nodiscard]] virtual QList<CMediaTrack> Tracks() const = 0;
    virtual void SelectTrack(const QString& type, int id) = 0;
    // Adds a subtitle file (.srt, .ass) to the file playing and shows it.
    virtual void AddSubtitle(const QString& path) = 0;

signals:
    // The file is open and its first frame on its way.
    void Started();
    // Whether the file open has a picture (a video, or a still picture it
    // carries); said once it is open.
    void HasPicture(bool present);
    // Something the viewer should know although the file plays (no sound
    // device: it plays silently); message in the message language.
    void Note(const QString& message);
    // The position and the length in seconds, as they change.
    void PositionChanged(double seconds);
    void DurationChanged(double seconds);
    void PauseChanged(bool paused);
    // Playback reached the end of the file; the last frame stays.
    void Ended();
    // The file could not be played; message says why (in the message language).
    void Failed(const QString& message);
};
