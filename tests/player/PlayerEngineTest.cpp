// The libmpv engine by itself, on a real X server (xvfb-run), drawing into
// a bare native window (no Qt Widgets): a real file plays from start to end
// with its length and position told; bytes that are no media and a source
// whose reads fail are said, naming the file, the failing read in its own
// words.

#include <gtest/gtest.h>
#include <unistd.h>
#include <QFileInfo>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>
#include <clocale>
#include <functional>
#include <memory>
#include <string>

#include "playback/MediaFile.h"
#include "player/MpvPlayerEngine.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/ScopedMessageLanguage.h"
#include "tests/support/TestFiles.h"

namespace {

// A source of size bytes whose every read fails.
class CFailingSource : public IMediaSource {
public:
    std::uint64_t Size() const override { return 4096; }
    std::int64_t ReadAt(std::uint64_t, void*, std::size_t) override { return -1; }
    std::string Failure() const override { return "the disk stopped answering"; }
};

// What the engine told, as it told it.
struct CHeard {
    bool m_started = false;
    bool m_ended = false;
    double m_duration = 0;
    double m_lastPosition = -1;
    QString m_failure;
    int m_picture = -1;  // what HasPicture said: 1, 0, or -1 for nothing
    QString m_note;
};

class PlayerEngine : public ::testing::Test {
protected:
    void SetUp() override {
        m_window.resize(320, 240);
        m_window.show();
        QObject::connect(&m_engine, &CPlayerEngine::Started, [this] { m_heard.m_started = true; });
        QObject::connect(&m_engine, &CPlayerEngine::Ended, [this] { m_heard.m_ended = true; });
        QObject::connect(&m_engine, &CPlayerEngine::Note,
                         [this](const QString& message) { m_heard.m_note = message; });
        QObject::connect(&m_engine, &CPlayerEngine::HasPicture,
                         [this](bool present) { m_heard.m_picture = present ? 1 : 0; });
        QObject::connect(&m_engine, &CPlayerEngine::DurationChanged,
                         [this](double seconds) { m_heard.m_duration = seconds; });
        QObject::connect(&m_engine, &CPlayerEngine::PositionChanged,
                         [this](double seconds) { m_heard.m_lastPosition = seconds; });
        QObject::connect(&m_engine, &CPlayerEngine::Failed,
                         [this](const QString& message) { m_heard.m_failure = message; });
        QString error;
        ASSERT_TRUE(m_engine.Start(static_cast<std::int64_t>(m_window.winId()), error))
            << error.toStdString();
    }
    void TearDown() override { m_engine.Stop(); }

    // Runs the events until done says so or 30 s have passed.
    bool RunUntil(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return done();
    }

    CScopedMessageLanguage m_english{EMessageLanguage::English, {"LANG=C"}};
    CTempFolder m_dir;
    QWindow m_window;
    CMpvPlayerEngine m_engine;
    CHeard m_heard;
};

TEST_F(PlayerEngine, PlaysAFileFromStartToEnd) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::string path = SharedMedia("engine.wmv", TEST_LAVFI_VIDEO "-t 2 -c:v wmv2");
    ASSERT_FALSE(path.empty());
    CMediaFile file;
    const CStatus opened = OpenMediaFile(path, file);
    ASSERT_TRUE(opened.Ok()) << opened.m_detail;
    m_engine.Play(OpenPlainSource(std::move(file)), QString::fromStdString(path));
    ASSERT_TRUE(RunUntil([this] { return m_heard.m_ended || !m_heard.m_failure.isEmpty(); }))
        << "neither the end nor a failure within 30 s";
    EXPECT_TRUE(m_heard.m_failure.isEmpty()) << m_heard.m_failure.toStdString();
    EXPECT_TRUE(m_heard.m_started);
    EXPECT_EQ(m_heard.m_picture, 1);
    EXPECT_NEAR(m_heard.m_duration, 2.0, 0.2);
    EXPECT_GT(m_heard.m_lastPosition, 1.0);
}

// An audio file has no picture, and plays whether or not the machine has a
// sound device.
TEST_F(PlayerEngine, AnAudioFileSaysItHasNoPicture) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::string path =
        SharedMedia("engine.wma", TEST_LAVFI_AUDIO(440, 44100) "-t 1 -c:a wmav2");
    ASSERT_FALSE(path.empty());
    CMediaFile file;
    ASSERT_TRUE(OpenMediaFile(path, file).Ok());
    m_engine.Play(OpenPlainSource(std::move(file)), QString::fromStdString(path));
    ASSERT_TRUE(RunUntil([this] { return m_heard.m_ended || !m_heard.m_failure.isEmpty(); }));
    EXPECT_TRUE(m_heard.m_failure.isEmpty()) << m_heard.m_failure.toStdString();
    EXPECT_EQ(m_heard.m_picture, 0);
    // A machine without a sound device (no /dev/snd, no sound server) plays
    // it silently and says so.
    if (!QFileInfo::exists(QStringLiteral("/dev/snd")) &&
        qEnvironmentVariableIsEmpty("PULSE_SERVER") &&
        !QFileInfo::exists(QStringLiteral("/run/user/%1/pulse").arg(::getuid()))) {
        EXPECT_TRUE(m_heard.m_note.contains(QStringLiteral("without sound")))
            << m_heard.m_note.toStdString();
    }
}

// A file with two audio streams lists both, and a subtitle file added to
// it becomes a track of its own, chosen.
TEST_F(PlayerEngine, ListsTheTracksAndTakesASubtitleFile) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::string path = SharedMedia(
        "engine-two-audio.wmv", TEST_LAVFI_VIDEO TEST_LAVFI_AUDIO(440, 44100)
                                    TEST_LAVFI_AUDIO(880, 44100) "-map 0 -map 1 -map 2 -t 3 "
                                                                 "-c:v wmv2 -c:a wmav2");
    ASSERT_FALSE(path.empty());
    m_dir.Write("words.srt", "1\n00:00:00,000 --> 00:00:03,000\nhello\n");
    CMediaFile file;
    ASSERT_TRUE(OpenMediaFile(path, file).Ok());
    m_engine.Play(OpenPlainSource(std::move(file)), QString::fromStdString(path));
    ASSERT_TRUE(RunUntil([this] { return m_heard.m_started || !m_heard.m_failure.isEmpty(); }));
    const auto count = [this](const char* type) {
        int n = 0;
        for (const CMediaTrack& track : m_engine.Tracks()) {
            n += track.type == QLatin1String(type) ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(count("audio"), 2);
    EXPECT_EQ(count("sub"), 0);
    m_engine.AddSubtitle(QString::fromStdString(m_dir / "words.srt"));
    EXPECT_TRUE(RunUntil([&count] { return count("sub") == 1; }));
    m_engine.SelectTrack(QStringLiteral("audio"), 2);
    EXPECT_TRUE(RunUntil([this] {
        for (const CMediaTrack& track : m_engine.Tracks()) {
            if (track.type == QLatin1String("audio") && track.id == 2 && track.selected) {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(PlayerEngine, SaysWhyASourceCannotPlay) {
    m_dir.Write("notes.wmv", std::string(8192, 'x'));
    CMediaFile notes;
    ASSERT_TRUE(OpenMediaFile(m_dir / "notes.wmv", notes).Ok());
    const struct {
        const char* m_case;
        std::shared_ptr<IMediaSource> m_source;
        const char* m_says;
    } cases[] = {
        {"bytes that are no media", OpenPlainSource(std::move(notes)), "cannot be played: "},
        {"reads that fail", std::make_shared<CFailingSource>(),
         "cannot be played: the disk stopped answering."},
    };
    for (const auto& one : cases) {
        m_heard = CHeard();
        const QString name = QStringLiteral("/videos/%1.wmv").arg(QLatin1String(one.m_case));
        m_engine.Play(one.m_source, name);
        ASSERT_TRUE(RunUntil([this] { return !m_heard.m_failure.isEmpty(); }))
            << one.m_case << ": no failure within 30 s";
        const std::string said = m_heard.m_failure.toStdString();
        EXPECT_EQ(said.rfind(name.toStdString(), 0), 0u) << one.m_case << ": " << said;
        EXPECT_NE(said.find(one.m_says), std::string::npos) << one.m_case << ": " << said;
        EXPECT_FALSE(m_heard.m_ended) << one.m_case;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    // libmpv reads numbers in the C locale only.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
