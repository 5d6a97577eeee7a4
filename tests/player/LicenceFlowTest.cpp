// The licence flow on a protected file made for real, with stand-ins for the
// licence page and the request (the real question box about a publisher,
// answered as a viewer would): the publisher asked about once, always or
// not at all; a header that does not verify never opens the page; a stored
// licence plays without it, an expired one sends the viewer back to it;
// cancelling shows nothing; a refusal, a code for another video and a
// licence that does not hold are said, and nothing is stored. --trust from
// the shell last.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "licence/DeviceLicenceStore.h"
#include "licence/LicenceWire.h"
#include "player/LicenceFlow.h"
#include "player/PlayerEngine.h"
#include "player/PlayerSeams.h"
#include "player/PlayerTrace.h"
#include "player/PlayerWindow.h"
#include "player/TrustedPublishers.h"
#include "rights/ProtectedFile.h"
#include "tests/support/LicenceMaker.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/ScopedMessageLanguage.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr std::int64_t kNow = 1900000000;

// The real question box; the licence page, the request and the clock
// stand in. The page hands over m_code for m_handedOverId unless
// m_closePage; the request grants a licence made for the asking device,
// valid for an hour from m_now, unless m_refusal is set.
class CStandInSeams : public CPlayerSeams {
public:
    explicit CStandInSeams(const CLicenceMaker& maker) : m_maker(maker) {}

    bool ShowLicencePage(const QUrl& page, std::string& code, std::string& videoId) override {
        m_pages.push_back(page.toString().toStdString());
        if (m_closePage) {
            return false;
        }
        code = "code-1";
        videoId = m_handedOverId;
        return true;
    }
    CLicenceAnswer Request(const QUrl&, const std::string& code,
                           std::span<const std::uint8_t> headerObject, const std::string& videoId,
                           const CDeviceKey& device) override {
        m_requests.push_back(code + " " + videoId + " " + std::to_string(headerObject.size()));
        CLicenceAnswer answer;
        if (!m_refusal.empty()) {
            answer.m_status = 409;
            answer.m_error = "code_used";
            answer.m_message = m_refusal;
            return answer;
        }
        answer.m_granted = true;
        answer.m_status = 200;
        answer.m_licence =
            m_maker.Licence(m_licenceFor ? *m_licenceFor : device, m_now + m_issuedAhead - 10,
                            m_now + m_issuedAhead + 3600);
        answer.m_certificate = m_maker.Certificate();
        return answer;
    }
    std::int64_t Now() override { return m_now; }

    const CLicenceMaker& m_maker;
    std::int64_t m_now = kNow;
    bool m_closePage = false;
    std::string m_handedOverId = "V1";
    std::string m_refusal;
    const CDeviceKey* m_licenceFor = nullptr;  // another device's licence
    std::int64_t m_issuedAhead = 0;            // the server's clock ahead of ours
    std::vector<std::string> m_pages;
    std::vector<std::string> m_requests;
};

// Plays nothing; records what it was given.
class CQuietEngine : public CPlayerEngine {
public:
    QWidget* VideoWidget() override {
        if (!m_video) {
            m_video = new QWidget;
        }
        return m_video;
    }
    void Play(std::shared_ptr<IMediaSource> source, const QString&) override {
        m_played.push_back(source->Size());
    }
    void SetPaused(bool) override {}
    void SeekTo(double) override {}
    void SeekBy(double) override {}
    void SetVolume(int) override {}

    QWidget* m_video = nullptr;
    std::vector<std::uint64_t> m_played;
};

class LicenceFlow : public QtWidgetTest {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        ASSERT_TRUE(m_maker.Ok());
        m_original = SharedMedia("flow-in.wmv", TEST_LAVFI_VIDEO "-t 1 -c:v wmv2");
        ASSERT_FALSE(m_original.empty());
        m_file = Protect(m_maker, "clip_drm.wmv");
        SetPlayerTraceSink([this](const std::string& line) { m_trace.push_back(line); });
    }
    void TearDown() override {
        SetPlayerTraceSink({});
        QtWidgetTest::TearDown();
    }

    std::string Protect(const CLicenceMaker& maker, const std::string& name) {
        std::string output = m_dir / name;
        EXPECT_EQ(ProtectToFile(m_original, output, maker.HeaderText(), maker.ContentKey()), S_OK);
        return output;
    }
    QString Settings() const { return QString::fromStdString(m_dir / "config/pravoly-player.ini"); }
    std::string Data() const { return m_dir / "data/Pravoly"; }
    CPlayerMedia Open(const std::string& path) {
        CLicenceFlow flow(m_seams, Settings(), Data());
        return flow.Open(path);
    }
    void Trust() {
        std::string error;
        ASSERT_EQ(TrustPublisher(Settings(), m_maker.PublisherKey(), error), ETrustOutcome::Added);
    }
    bool Traced(const std::string& line) const {
        return std::find(m_trace.begin(), m_trace.end(), line) != m_trace.end();
    }
    // The source serves the original's bytes.
    void ExpectOriginal(const CPlayerMedia& media) {
        ASSERT_TRUE(media.source) << media.error;
        const std::vector<std::uint8_t> original = ReadFileBytes(m_original);
        ASSERT_EQ(media.source->Size(), original.size());
        std::vector<std::uint8_t> bytes(original.size());
        ASSERT_EQ(media.source->ReadAt(0, bytes.data(), bytes.size()),
                  static_cast<std::int64_t>(bytes.size()));
        EXPECT_TRUE(bytes == original);
    }
    std::string StoredLicence() {
        return ReadFileText(
            Data() + "/licences/" +
            CDeviceLicenceStore::FileName(PublisherFingerprint(m_maker.PublisherKey()), "V1"));
    }

    CScopedMessageLanguage m_chinese{EMessageLanguage::Chinese, {"LANG=C"}};
    CTempFolder m_dir;
    CLicenceMaker m_maker;
    CStandInSeams m_seams{m_maker};
    std::string m_original;
    std::string m_file;
    std::vector<std::string> m_trace;
};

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

// A file whose protection does not verify, or that names a page off the
// web, is refused with a message before any question or page; so is a
// device key file the player does not trust.
TEST_F(LicenceFlow, AHeaderThatDoesNotVerifyNeverOpensThePage) {
    Trust();
    const std::vector<std::uint8_t> bytes = ReadFileBytes(m_file);
    const auto changed = [&](const std::vector<std::uint8_t>& from,
                             const std::vector<std::uint8_t>& to) {
        std::vector<std::uint8_t> copy = bytes;
        const auto at = std::search(copy.begin(), copy.end(), from.begin(), from.end());
        EXPECT_NE(at, copy.end());
        if (at != copy.end()) {
            std::copy(to.begin(), to.end(), at);
        }
        return copy;
    };
    const auto utf16 = [](const std::string& text) {
        std::vector<std::uint8_t> out;
        for (const char c : text) {
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(0);
        }
        return out;
    };
    const auto ascii = [](const std::string& text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    CLicenceMaker offWeb("V1", "file:///etc/drm.aspx?id=V1");
    ASSERT_TRUE(offWeb.Ok());
    std::string error;
    ASSERT_EQ(TrustPublisher(Settings(), offWeb.PublisherKey(), error), ETrustOutcome::Added);
    const struct {
        const char* m_case;
        std::function<std::string()> m_make;
        const char* m_says;
    } cases[] = {
        {"the signed content ID changed",
         [&] {
             WriteFileBytes(m_dir / "cid.wmv", changed(utf16("<CID>V1<"), utf16("<CID>V7<")));
             return m_dir / "cid.wmv";
         },
         "签名"},
        {"the key ID field changed",
         [&] {
             WriteFileBytes(m_dir / "kid.wmv",
                            changed(ascii(std::string("DRM\0\3\0\0\0V1\0", 11)),
                                    ascii(std::string("DRM\0\3\0\0\0V7\0", 11))));
             return m_dir / "kid.wmv";
         },
         "密钥 ID"},
        {"a page off the web", [&] { return Protect(offWeb, "offweb.wmv"); },
         "file:///etc/drm.aspx"},
        {"cut in its header",
         [&] {
             WriteFileBytes(m_dir / "cut.wmv",
                            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 700));
             return m_dir / "cut.wmv";
         },
         "cut.wmv"},
    };
    for (const auto& one : cases) {
        const std::string path = one.m_make();
        m_trace.clear();
        const CPlayerMedia media = Open(path);
        EXPECT_FALSE(media.source) << one.m_case;
        EXPECT_FALSE(media.cancelled) << one.m_case;
        EXPECT_NE(media.error.find(path), std::string::npos) << one.m_case << ": " << media.error;
        EXPECT_NE(media.error.find(one.m_says), std::string::npos)
            << one.m_case << ": " << media.error;
        EXPECT_TRUE(m_seams.m_pages.empty()) << one.m_case;
        EXPECT_FALSE(Traced("licence window")) << one.m_case;
    }

    // The device key file open to others: said, and the key left alone.
    ASSERT_TRUE(Open(m_file).source);
    ASSERT_EQ(::chmod((Data() + "/device-key").c_str(), 0644), 0);
    const CPlayerMedia refused = Open(m_file);
    EXPECT_FALSE(refused.source);
    EXPECT_NE(refused.error.find(Data() + "/device-key"), std::string::npos) << refused.error;
}

// The first time the page gives a licence, which is stored; then the stored
// one plays without the page, until it expires, and a clock set back does
// not bring it back.
TEST_F(LicenceFlow, AStoredLicencePlaysWithoutThePageUntilItExpires) {
    Trust();
    CPlayerMedia media = Open(m_file);
    ExpectOriginal(media);
    // The file's address, and the device that asks.
    ASSERT_EQ(m_seams.m_pages.size(), 1u);
    const std::string shown = m_seams.m_pages[0];
    const std::string prefix = "http://127.0.0.1:9/drm/drm.aspx?id=V1&dlgx=400&dlgy=300&device=";
    ASSERT_EQ(shown.rfind(prefix, 0), 0u) << shown;
    const std::string device = shown.substr(prefix.size());
    EXPECT_EQ(device.size(), 64u) << shown;
    EXPECT_EQ(device.find_first_not_of("0123456789abcdef"), std::string::npos) << shown;
    ASSERT_EQ(m_seams.m_requests.size(), 1u);
    EXPECT_EQ(m_seams.m_requests[0].rfind("code-1 V1 ", 0), 0u) << m_seams.m_requests[0];
    EXPECT_EQ(m_trace, (std::vector<std::string>{"licence window", "licence stored"}));
    const std::string stored = StoredLicence();
    EXPECT_FALSE(stored.empty());

    m_trace.clear();
    m_seams.m_now = kNow + 1800;
    ExpectOriginal(Open(m_file));
    EXPECT_EQ(m_trace, std::vector<std::string>{"licence found"});
    EXPECT_EQ(m_seams.m_pages.size(), 1u);

    // Expired: the page again, whose new licence replaces the old.
    m_trace.clear();
    m_seams.m_now = kNow + 7200;
    ExpectOriginal(Open(m_file));
    EXPECT_EQ(m_seams.m_pages.size(), 2u);
    EXPECT_EQ(m_trace, (std::vector<std::string>{"licence window", "licence stored"}));
    EXPECT_NE(StoredLicence(), stored);

    // The clock set back to when the first licence held: the page once more.
    WriteFileText(
        Data() + "/licences/" +
            CDeviceLicenceStore::FileName(PublisherFingerprint(m_maker.PublisherKey()), "V1"),
        stored);
    m_seams.m_now = kNow + 60;
    m_seams.m_closePage = true;
    const CPlayerMedia setBack = Open(m_file);
    EXPECT_TRUE(setBack.cancelled);
    EXPECT_EQ(m_seams.m_pages.size(), 3u);
}

// Each way the page or the server gives no licence: closing the page shows
// nothing; a refusal, a code for another video and a licence that does
// not hold on this device are said; nothing is stored.
TEST_F(LicenceFlow, NoLicenceIsSaidAndNothingStored) {
    Trust();
    CDeviceKey other;
    ASSERT_TRUE(CDeviceKey::Generate(other).Ok());
    const struct {
        const char* m_case;
        std::function<void(CStandInSeams&)> m_set;
        bool m_requested;
        const char* m_says;  // nullptr: cancelled, nothing said
    } cases[] = {
        {"page closed", [](CStandInSeams& s) { s.m_closePage = true; }, false, nullptr},
        {"refused", [](CStandInSeams& s) { s.m_refusal = "授权码已被使用。"; }, true,
         "授权码已被使用。"},
        {"another video", [](CStandInSeams& s) { s.m_handedOverId = "V2"; }, false, "V2"},
        {"another device's licence", [&](CStandInSeams& s) { s.m_licenceFor = &other; }, true,
         "127.0.0.1"},
        {"a licence that begins in an hour", [](CStandInSeams& s) { s.m_issuedAhead = 3600; }, true,
         "127.0.0.1"},
    };
    for (const auto& one : cases) {
        CStandInSeams seams(m_maker);
        one.m_set(seams);
        CLicenceFlow flow(seams, Settings(), Data());
        m_trace.clear();
        const CPlayerMedia media = flow.Open(m_file);
        EXPECT_FALSE(media.source) << one.m_case;
        EXPECT_EQ(seams.m_pages.size(), 1u) << one.m_case;
        EXPECT_EQ(seams.m_requests.size(), one.m_requested ? 1u : 0u) << one.m_case;
        if (one.m_says == nullptr) {
            EXPECT_TRUE(media.cancelled) << one.m_case;
            EXPECT_TRUE(media.error.empty()) << one.m_case;
        } else {
            EXPECT_FALSE(media.cancelled) << one.m_case;
            EXPECT_NE(media.error.find(one.m_says), std::string::npos)
                << one.m_case << ": " << media.error;
        }
        EXPECT_FALSE(Traced("licence stored")) << one.m_case;
        EXPECT_TRUE(StoredLicence().empty()) << one.m_case;
    }
}

// A server whose clock is a few minutes ahead: its licence is taken at its
// beginning, which becomes the last seen time, and it plays from the store.
TEST_F(LicenceFlow, ALicenceFromAServerALittleAheadPlays) {
    Trust();
    m_seams.m_issuedAhead = 300;
    ExpectOriginal(Open(m_file));
    EXPECT_EQ(ReadFileText(Data() + "/licences/last-seen"), std::to_string(kNow + 290) + "\n");
    m_trace.clear();
    ExpectOriginal(Open(m_file));
    EXPECT_EQ(m_trace, std::vector<std::string>{"licence found"});
}

// What cannot be saved is said while the file plays: a licence whose
// folder cannot be made, a publisher always trusted in settings that
// cannot be written.
TEST_F(LicenceFlow, WhatCannotBeSavedIsSaidWhileTheFilePlays) {
    Trust();
    m_dir.Write("data/Pravoly/licences", "not a folder");
    CPlayerMedia media = Open(m_file);
    ExpectOriginal(media);
    EXPECT_NE(media.warning.find(Data() + "/licences"), std::string::npos) << media.warning;
    EXPECT_FALSE(Traced("licence stored"));
    EXPECT_EQ(m_dir.Read("data/Pravoly/licences"), "not a folder");

    m_dir.Write("blocked", "x");
    const QString unwritable = QString::fromStdString(m_dir / "blocked/pravoly-player.ini");
    WhenModalShown(
        [](QWidget* widget) {
            auto* button = widget->findChild<QPushButton*>(QStringLiteral("trustAlways"));
            ASSERT_NE(button, nullptr);
            button->click();
        },
        QStringLiteral("trustPublisher"));
    CLicenceFlow flow(m_seams, unwritable, Data());
    media = flow.Open(m_file);
    ExpectOriginal(media);
    EXPECT_NE(media.warning.find(m_dir / "blocked/pravoly-player.ini"), std::string::npos)
        << media.warning;
    EXPECT_NE(media.warning.find(Data() + "/licences"), std::string::npos) << media.warning;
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

// --trust from the shell: a key added, the same key again, text that is no
// key, settings that cannot be written.
TEST(PlayerTrust, AddsAPublisherFromTheShell) {
    CScopedMessageLanguage english{EMessageLanguage::English, {"LANG=C"}};
    CTempFolder dir;
    CLicenceMaker maker;
    ASSERT_TRUE(maker.Ok());
    const QString settings = QString::fromStdString(dir / "config/Pravoly/pravoly-player.ini");
    const std::string key = maker.PublisherKey().ToBase64();
    const std::string fingerprint = PublisherFingerprint(maker.PublisherKey());
    dir.Write("file", "x");
    const struct {
        const char* m_case;
        QString m_settings;
        std::string m_key;
        int m_status;
        const char* m_says;
    } cases[] = {
        {"added", settings, key, 0, "is trusted now"},
        {"again", settings, key, 0, "is trusted already"},
        {"no key", settings, "not-a-key", 2, "not-a-key is not a publisher's public key"},
        {"unwritable", QString::fromStdString(dir / "file/pravoly-player.ini"), key, 1,
         "cannot be saved"},
    };
    for (const auto& one : cases) {
        std::string out, err;
        EXPECT_EQ(TrustPublisherFromShell(one.m_settings, one.m_key, out, err), one.m_status)
            << one.m_case;
        const std::string& said = one.m_status == 0 ? out : err;
        EXPECT_NE(said.find(one.m_says), std::string::npos) << one.m_case << ": " << said;
        if (one.m_status == 0) {
            EXPECT_NE(out.find(fingerprint), std::string::npos) << one.m_case;
            EXPECT_TRUE(err.empty()) << one.m_case;
        }
    }
    EXPECT_TRUE(IsTrustedPublisher(settings, maker.PublisherKey()));
    const QSettings read(settings, QSettings::IniFormat);
    EXPECT_EQ(read.value(QStringLiteral("TrustedPublishers")).toStringList().size(), 1);
}

}  // namespace
