#include "player/MpvPlayerEngine.h"

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/text/Translate.h"

namespace {

// The scheme of the addresses the engine hands libmpv; nothing else is
// ever loaded.
constexpr const char* kScheme = "pravoly";

// Observed properties, told apart by their reply ids.
enum : std::uint64_t { kTimePos = 1, kDuration, kPause, kEndReached, kAudioOutput };

// One open stream: libmpv reads it sequentially with seeks, from its
// demuxer thread only.
struct CStream {
    CMpvPlayerEngine* engine;
    std::shared_ptr<IMediaSource> source;
    std::uint64_t offset = 0;
};

std::int64_t StreamRead(void* cookie, char* buffer, std::uint64_t size) {
    auto* stream = static_cast<CStream*>(cookie);
    const std::int64_t got =
        stream->source->ReadAt(stream->offset, buffer, static_cast<std::size_t>(size));
    if (got < 0) {
        stream->engine->NoteStreamFailure(stream->source->Failure());
        return -1;
    }
    stream->offset += static_cast<std::uint64_t>(got);
    return got;
}

std::int64_t StreamSeek(void* cookie, std::int64_t offset) {
    auto* stream = static_cast<CStream*>(cookie);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > stream->source->Size()) {
        return MPV_ERROR_GENERIC;
    }
    stream->offset = static_cast<std::uint64_t>(offset);
    return offset;
}

std::int64_t StreamSize(void* cookie) {
    return static_cast<std::int64_t>(static_cast<CStream*>(cookie)->source->Size());
}

void StreamClose(void* cookie) {
    delete static_cast<CStream*>(cookie);
}

int StreamOpen(void* userData, char* uri, mpv_stream_cb_info* info) {
    auto* engine = static_cast<CMpvPlayerEngine*>(userData);
    std::shared_ptr<IMediaSource> source = engine->SourceFor(uri);
    if (!source) {
        return MPV_ERROR_LOADING_FAILED;
    }
    info->cookie = new CStream{engine, std::move(source)};
    info->read_fn = StreamRead;
    info->seek_fn = StreamSeek;
    info->size_fn = StreamSize;
    info->close_fn = StreamClose;
    return 0;
}

// The video outputs to try: OpenGL or Vulkan where the machine has a
// graphics device (a render node, or the proprietary driver's device), else
// plain X11 images straight away. Without a device the GPU outputs only
// fail, after probing their contexts for about 300 ms of the first frame.
const char* VideoOutputs() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) {
            return "gpu,x11";
        }
    }
    return std::filesystem::exists("/dev/nvidia0", error) ? "gpu,x11" : "x11";
}

void Wakeup(void* engine) {
    QMetaObject::invokeMethod(static_cast<QObject*>(engine), "DrainEvents", Qt::QueuedConnection);
}

// libmpv's failures in words a viewer can act on.
QString PlaybackFailure(int error) {
    switch (error) {
        case MPV_ERROR_UNKNOWN_FORMAT:
            return QString::fromUtf8(Tr("its format is not one the player can read"));
        case MPV_ERROR_NOTHING_TO_PLAY:
            return QString::fromUtf8(Tr("it holds no audio or video that the player can decode"));
        default:
            return QString::fromUtf8(Tr("the media engine could not load it"));
    }
}

}  // namespace

CMpvPlayerEngine::CMpvPlayerEngine(QObject* parent) : CPlayerEngine(parent) {}

CMpvPlayerEngine::~CMpvPlayerEngine() {
    Stop();
}

void CMpvPlayerEngine::Stop() {
    if (m_mpv != nullptr) {
        mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
    }
}

bool CMpvPlayerEngine::Start(std::int64_t window, QString& error) {
    m_mpv = mpv_create();
    if (m_mpv == nullptr) {
        error = QString::fromUtf8(Tr("The media engine (libmpv) could not be started."));
        return false;
    }
    // What libmpv may do, all of it before it starts: no configuration files,
    // scripts, key bindings or terminal of its own, nothing written to disk
    // (no cache, no watch-later file; screenshots would go nowhere), nothing
    // loaded beside the file (subtitles, audio, cover art).
    const char* const options[][2] = {
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"osc", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
        {"input-default-bindings", "no"},
        {"input-builtin-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"input-cursor", "no"},
        {"cursor-autohide", "no"},
        {"terminal", "no"},
        {"cache", "yes"},
        {"cache-on-disk", "no"},
        {"resume-playback", "no"},
        {"save-position-on-quit", "no"},
        {"screenshot-directory", "/dev/null"},
        {"sub-auto", "no"},
        {"audio-file-auto", "no"},
        {"cover-art-auto", "no"},
        {"idle", "yes"},
        {"keep-open", "yes"},
        // A machine without a sound device plays the picture, silently,
        // rather than refusing the file.
        {"audio-fallback-to-null", "yes"},
        {"hwdec", "no"},
        // Outputs that draw into the window given (wid): OpenGL or Vulkan on
        // a graphics card, else plain X11 images (as under a virtual X
        // server without one). Never one that opens a window of its own.
        {"vo", VideoOutputs()},
    };
    for (const auto& option : options) {
        if (mpv_set_option_string(m_mpv, option[0], option[1]) < 0) {
            error = QString::fromUtf8(
                TrFormat("The media engine (libmpv) refuses its setting {1}.", {option[0]})
                    .c_str());
            return false;
        }
    }
    mpv_set_option(m_mpv, "wid", MPV_FORMAT_INT64, &window);
    if (mpv_initialize(m_mpv) < 0 || mpv_stream_cb_add_ro(m_mpv, kScheme, this, StreamOpen) < 0) {
        error = QString::fromUtf8(Tr("The media engine (libmpv) could not be started."));
        return false;
    }
    mpv_observe_property(m_mpv, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(m_mpv, kPause, "pause", MPV_FORMAT_FLAG);
    // keep-open holds the last frame at the end instead of ending the file.
    mpv_observe_property(m_mpv, kEndReached, "eof-reached", MPV_FORMAT_FLAG);
    // The audio output opened for a file: "null" when no sound device could
    // be, as audio-fallback-to-null allows.
    mpv_observe_property(m_mpv, kAudioOutput, "current-ao", MPV_FORMAT_STRING);
    mpv_set_wakeup_callback(m_mpv, Wakeup, this);
    return true;
}

void CMpvPlayerEngine::Play(std::shared_ptr<IMediaSource> source, const QString& name) {
    std::string uri;
    {
        std::lock_guard lock(m_mutex);
        // Only the newest address opens; a stream already open keeps its
        // source until libmpv closes it.
        m_sources.clear();
        m_streamFailure.clear();
        uri = std::string(kScheme) + "://" + std::to_string(++m_next);
        m_sources[uri] = std::move(source);
    }
    m_name = name;
    m_loading = true;
    m_notedSilence = false;
    Command({"loadfile", uri.c_str(), "replace"});
    SetPaused(false);
}

void CMpvPlayerEngine::SetPaused(bool paused) {
    if (m_mpv == nullptr) {
        return;
    }
    int flag = paused ? 1 : 0;
    mpv_set_property_async(m_mpv, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void CMpvPlayerEngine::SeekTo(double seconds) {
    const std::string target = std::to_string(seconds);
    Command({"seek", target.c_str(), "absolute"});
}

void CMpvPlayerEngine::SeekBy(double seconds) {
    const std::string by = std::to_string(seconds);
    Command({"seek", by.c_str(), "relative"});
}

void CMpvPlayerEngine::SetVolume(int percent) {
    if (m_mpv == nullptr) {
        return;
    }
    double volume = percent;
    mpv_set_property_async(m_mpv, 0, "volume", MPV_FORMAT_DOUBLE, &volume);
}

void CMpvPlayerEngine::SetSpeed(double speed) {
    if (m_mpv == nullptr) {
        return;
    }
    mpv_set_property_async(m_mpv, 0, "speed", MPV_FORMAT_DOUBLE, &speed);
}

namespace {

QString StringProperty(mpv_handle* mpv, const char* name) {
    char* value = mpv_get_property_string(mpv, name);
    QString text = value != nullptr ? QString::fromUtf8(value) : QString();
    mpv_free(value);
    return text;
}

std::int64_t IntProperty(mpv_handle* mpv, const char* name) {
    std::int64_t value = 0;
    return mpv_get_property(mpv, name, MPV_FORMAT_INT64, &value) >= 0 ? value : 0;
}

}  // namespace

CMediaFacts CMpvPlayerEngine::Facts() const {
    CMediaFacts facts;
    if (m_mpv == nullptr) {
        return facts;
    }
    facts.videoCodec = StringProperty(m_mpv, "video-format");
    facts.width = static_cast<int>(IntProperty(m_mpv, "width"));
    facts.height = static_cast<int>(IntProperty(m_mpv, "height"));
    facts.audioCodec = StringProperty(m_mpv, "audio-codec-name");
    facts.sampleRate = static_cast<int>(IntProperty(m_mpv, "audio-params/samplerate"));
    facts.channels = static_cast<int>(IntProperty(m_mpv, "audio-params/channel-count"));
    double duration = 0;
    const std::int64_t size = IntProperty(m_mpv, "file-size");
    if (mpv_get_property(m_mpv, "duration", MPV_FORMAT_DOUBLE, &duration) >= 0 && duration > 0) {
        facts.bitRate = static_cast<double>(size) * 8 / duration;
    }
    return facts;
}

QList<CMediaTrack> CMpvPlayerEngine::Tracks() const {
    QList<CMediaTrack> tracks;
    if (m_mpv == nullptr) {
        return tracks;
    }
    const std::int64_t count = IntProperty(m_mpv, "track-list/count");
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string at = "track-list/" + std::to_string(i) + "/";
        CMediaTrack track;
        track.type = StringProperty(m_mpv, (at + "type").c_str());
        track.id = static_cast<int>(IntProperty(m_mpv, (at + "id").c_str()));
        track.title = StringProperty(m_mpv, (at + "title").c_str());
        track.language = StringProperty(m_mpv, (at + "lang").c_str());
        track.selected = StringProperty(m_mpv, (at + "selected").c_str()) == QLatin1String("yes");
        tracks << track;
    }
    return tracks;
}

void CMpvPlayerEngine::SelectTrack(const QString& type, int id) {
    if (m_mpv == nullptr) {
        return;
    }
    const std::string value = id > 0 ? std::to_string(id) : std::string("no");
    const char* name = type == QLatin1String("audio") ? "aid" : "sid";
    mpv_set_property_string(m_mpv, name, value.c_str());
}

void CMpvPlayerEngine::AddSubtitle(const QString& path) {
    const QByteArray file = path.toLocal8Bit();
    Command({"sub-add", file.constData(), "select"});
}

void CMpvPlayerEngine::StepFrame(bool forward) {
    Command({forward ? "frame-step" : "frame-back-step"});
}

std::shared_ptr<IMediaSource> CMpvPlayerEngine::SourceFor(const std::string& uri) {
    std::lock_guard lock(m_mutex);
    const auto found = m_sources.find(uri);
    return found == m_sources.end() ? nullptr : found->second;
}

void CMpvPlayerEngine::NoteStreamFailure(const std::string& failure) {
    std::lock_guard lock(m_mutex);
    m_streamFailure = failure;
}

void CMpvPlayerEngine::Command(std::initializer_list<const char*> args) {
    if (m_mpv == nullptr) {
        return;
    }
    std::vector<const char*> command(args);
    command.push_back(nullptr);
    mpv_command_async(m_mpv, 0, command.data());
}

void CMpvPlayerEngine::DrainEvents() {
    while (m_mpv != nullptr) {
        mpv_event* event = mpv_wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            break;
        }
        switch (event->event_id) {
            case MPV_EVENT_FILE_LOADED: {
                m_loading = false;
                emit Started();
                // The tracks are chosen by now: "no" when there is no picture.
                char* video = mpv_get_property_string(m_mpv, "vid");
                const bool present = video != nullptr && std::string_view(video) != "no";
                mpv_free(video);
                emit HasPicture(present);

                break;
            }
            case MPV_EVENT_END_FILE: {
                const auto* end = static_cast<mpv_event_end_file*>(event->data);
                if (end->reason == MPV_END_FILE_REASON_ERROR) {
                    std::string streamFailure;
                    {
                        std::lock_guard lock(m_mutex);
                        streamFailure = m_streamFailure;
                    }
                    const QString why = streamFailure.empty()
                                            ? PlaybackFailure(end->error)
                                            : QString::fromUtf8(streamFailure.c_str());
                    m_loading = false;
                    emit Failed(QString::fromUtf8(
                        TrFormat("{1} cannot be played: {2}.",
                                 {m_name.toUtf8().toStdString(), why.toUtf8().toStdString()})
                            .c_str()));
                }
                break;
            }
            case MPV_EVENT_PROPERTY_CHANGE: {
                const auto* property = static_cast<mpv_event_property*>(event->data);
                if (property->format == MPV_FORMAT_STRING &&
                    event->reply_userdata == kAudioOutput) {
                    // With no sound device the audio goes nowhere, which the
                    // viewer is told once a file.
                    const char* output = *static_cast<char**>(property->data);
                    if (output != nullptr && std::string_view(output) == "null" &&
                        !m_notedSilence) {
                        m_notedSilence = true;
                        emit Note(QString::fromUtf8(
                            Tr("No sound device can be opened: the file plays without sound.")));
                    }
                } else if (property->format == MPV_FORMAT_DOUBLE) {
                    const double value = *static_cast<double*>(property->data);
                    if (event->reply_userdata == kTimePos) {
                        emit PositionChanged(value);
                    } else if (event->reply_userdata == kDuration) {
                        emit DurationChanged(value);
                    }
                } else if (property->format == MPV_FORMAT_FLAG) {
                    const bool on = *static_cast<int*>(property->data) != 0;
                    if (event->reply_userdata == kPause) {
                        emit PauseChanged(on);
                    } else if (event->reply_userdata == kEndReached && on) {
                        emit Ended();
                    }
                }
                break;
            }
            default:
                break;
        }
    }
}
