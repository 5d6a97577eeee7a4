#pragma once
// The media engine of the program: libmpv, drawing into a native child
// window of the player's window (mpv's `wid`: the window's video widget),
// reading the media only through a stream of our own (the pravoly://
// scheme) over an IMediaSource.
// libmpv gets no configuration, scripts, cache on disk, watch-later files or
// key bindings of its own, so nothing in it can write the stream out or be
// told to by a file in the user's folders.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "player/PlayerEngine.h"

struct mpv_handle;

class CMpvPlayerEngine : public CPlayerEngine {
    Q_OBJECT

public:
    explicit CMpvPlayerEngine(QObject* parent = nullptr);
    ~CMpvPlayerEngine() override;

    // Creates libmpv drawing into the native window (its X11 window ID);
    // false with error set (in the message language) when libmpv cannot
    // start. Call once, after the Qt application object exists and
    // LC_NUMERIC is "C".
    [[nodiscard]] bool Start(std::int64_t window, QString& error);
    // Ends libmpv and closes its stream; call it before the window it draws
    // into goes. The destructor does it otherwise.
    void Stop();

    void Play(std::shared_ptr<IMediaSource> source, const QString& name) override;
    void SetPaused(bool paused) override;
    void SeekTo(double seconds) override;
    void SeekBy(double seconds) override;
    void SetVolume(int percent) override;
    void SetSpeed(double speed) override;
    void StepFrame(bool forward) override;
    [[nodiscard]] CMediaFacts Facts() const override;
    [[nodiscard]] QList<CMediaTrack> Tracks() const override;
    void SelectTrack(const QString& type, int id) override;
    void AddSubtitle(const QString& path) override;

    // The source a pravoly:// address names, for the stream's open call
    // (libmpv's thread); nullptr for one not handed out.
    [[nodiscard]] std::shared_ptr<IMediaSource> SourceFor(const std::string& uri);
    // Notes why the stream failed, for the message when the file fails.
    void NoteStreamFailure(const std::string& failure);

private slots:
    void DrainEvents();

private:
    void Command(std::initializer_list<const char*> args);

    mpv_handle* m_mpv = nullptr;
    QString m_name;
    bool m_loading = false;
    bool m_notedSilence = false;  // the file playing was said to play without sound
    std::mutex m_mutex;           // guards the two below, shared with libmpv's thread
    std::map<std::string, std::shared_ptr<IMediaSource>> m_sources;
    std::string m_streamFailure;
    unsigned m_next = 0;
};
