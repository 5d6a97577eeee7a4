// The licence flow as the window drives it, headless: the real question box
// about an unknown publisher, answered as a viewer would (cancel, once,
// always), and the window's message for a refusal, none on a cancelled
// page, and a licence received that plays. The licence page, the request
// and the clock stand in.

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <memory>
#include <string>
#include <vector>

#include "player/PlayerEngine.h"
#include "player/PlayerSeams.h"
#include "player/PlayerWindow.h"
#include "tests/player/LicenceFlowFixture.h"
#include "tests/support/ModalDriver.h"

namespace {

// Plays nothing; records what it was given.
class CQuietEngine : public CPlayerEngine {
public:
    void Play(std::shared_ptr<IMediaSource> source, const QString&) override {
        m_played.push_back(source->Size());
    }
    void SetPaused(bool) override {}
    void SeekTo(double) override {}
    void SeekBy(double) override {}
    void SetVolume(int) override {}
    void SetSpeed(double) override {}
    void StepFrame(bool) override {}
    [[nodiscard]] CMediaFacts Facts() const override { return {}; }
    [[nodiscard]] QList<CMediaTrack> Tracks() const override { return {}; }
    void SelectTrack(const QString&, int) override {}
    void AddSubtitle(const QString&) override {}

    std::vector<std::uint64_t> m_played;
};

class LicenceFlow : public TLicenceFlowTest<QtWidgetTest, TStandInSeams<CPlayerSeams>> {};

// The question about an unknown publisher, answered each way: cancel opens
// nothing; once plays and asks again next time; always plays and is kept.
TEST_F(LicenceFlow, AnUnknownPublisherIsAskedAboutByItsFingerprint) {
    const std::string fingerprint = PublisherFingerprint(m_maker.PublisherKey());
    const struct {
        const char* m_button;
        bool m_plays;
        bool m_kept;
    } cases[] = {
        {"cancel", false, false},
        {"trustOnce", true, false},
        {"trustAlways", true, true},
    };
    for (const auto& one : cases) {
        QString text;
        WhenModalShown(
            [&](QWidget* widget) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                ASSERT_NE(box, nullptr);
                text = box->text() + QLatin1Char('\n') + box->informativeText();
                auto* button = box->findChild<QPushButton*>(QString::fromLatin1(one.m_button));
                ASSERT_NE(button, nullptr) << one.m_button;
                button->click();
            },
            QStringLiteral("trustPublisher"));
        const std::size_t pages = m_seams.m_pages.size();
        const CPlayerMedia media = Open(m_file);
        EXPECT_TRUE(text.contains(QString::fromStdString(fingerprint))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("clip_drm.wmv"))) << text.toStdString();
        EXPECT_TRUE(Traced("trust question " + fingerprint)) << one.m_button;
        EXPECT_EQ(media.cancelled, !one.m_plays) << one.m_button;
        EXPECT_TRUE(media.error.empty()) << one.m_button << ": " << media.error;
        EXPECT_EQ(static_cast<bool>(media.source), one.m_plays) << one.m_button;
        EXPECT_EQ(m_seams.m_pages.size(), pages + (one.m_plays && pages == 0 ? 1 : 0))
            << one.m_button;
        EXPECT_EQ(IsTrustedPublisher(Settings(), m_maker.PublisherKey()), one.m_kept)
            << one.m_button;
        m_trace.clear();
    }
    // Kept: asked no more, and the stored licence plays.
    const CPlayerMedia again = Open(m_file);
    EXPECT_TRUE(again.source) << again.error;
    EXPECT_FALSE(Traced("trust question " + fingerprint));
    EXPECT_TRUE(Traced("licence found"));
    const QSettings settings(Settings(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("TrustedPublishers")).toStringList(),
              QStringList{QString::fromStdString(m_maker.PublisherKey().ToBase64())});
}

// In the window: a refusal is a message box, traced; a cancelled page shows
// none; the engine sees neither; a licence received plays.
TEST_F(LicenceFlow, TheWindowShowsTheRefusalAndNothingOnCancel) {
    Trust();
    CQuietEngine engine;
    CPlayerWindow window(engine, Settings());
    window.UseLicenceFlow(&m_seams, Data());
    window.show();
    m_seams.m_refusal = "您没有观看此视频的权限。";
    QString text;
    WhenModalShown([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        text = box->text();
        box->accept();
    });
    EXPECT_FALSE(window.OpenFile(QString::fromStdString(m_file)));
    EXPECT_EQ(text, QStringLiteral("您没有观看此视频的权限。"));
    EXPECT_TRUE(Traced("message 您没有观看此视频的权限。"));

    m_trace.clear();
    m_seams.m_refusal.clear();
    m_seams.m_closePage = true;
    EXPECT_FALSE(window.OpenFile(QString::fromStdString(m_file)));
    EXPECT_EQ(m_trace, std::vector<std::string>{"licence window"});
    EXPECT_TRUE(engine.m_played.empty());

    m_seams.m_closePage = false;
    EXPECT_TRUE(window.OpenFile(QString::fromStdString(m_file)));
    EXPECT_EQ(engine.m_played, std::vector<std::uint64_t>{ReadFileBytes(m_original).size()});
}

}  // namespace
