// The licence flow on a protected file made for real, with stand-ins for the
// licence page, the request, the clock and the viewer's answer about a
// publisher: a header that does not verify never opens the page; a stored
// licence plays without it, an expired one sends the viewer back to it;
// cancelling shows nothing; a refusal, a code for another video and a
// licence that does not hold are said, and nothing is stored; the file is
// read through the descriptor it was opened with. --trust from the shell
// last. The question box and the window are the window's tests
// (PlayerLicenceTest.cpp).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QSettings>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/player/LicenceFlowFixture.h"

namespace {

// The viewer's answer about a publisher, given in advance.
class CStandInSeams : public TStandInSeams<ILicenceFlowSeams> {
public:
    using TStandInSeams::TStandInSeams;

    ETrust AskTrust(const std::string& path, const std::string&) override {
        m_asked.push_back(path);
        return m_trust;
    }

    ETrust m_trust = ETrust::Cancel;
    std::vector<std::string> m_asked;
};

class LicenceFlow : public TLicenceFlowTest<::testing::Test, CStandInSeams> {};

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
    ASSERT_TRUE(TrustPublisher(Settings(), offWeb.PublisherKey()).Ok());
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
    m_seams.m_now = kFlowNow + 1800;
    const CPlayerMedia found = Open(m_file);
    ExpectOriginal(found);
    EXPECT_EQ(m_trace, std::vector<std::string>{"licence found"});
    // What the window's media information shows of it.
    ASSERT_TRUE(found.licence.has_value());
    EXPECT_EQ(found.licence->contentId, "V1");
    EXPECT_EQ(found.licence->publisher, PublisherFingerprint(m_maker.PublisherKey()));
    EXPECT_FALSE(found.licence->user.empty());
    EXPECT_GT(found.licence->expiry, kFlowNow);
    EXPECT_EQ(m_seams.m_pages.size(), 1u);

    // Expired: the page again, whose new licence replaces the old.
    m_trace.clear();
    m_seams.m_now = kFlowNow + 7200;
    ExpectOriginal(Open(m_file));
    EXPECT_EQ(m_seams.m_pages.size(), 2u);
    EXPECT_EQ(m_trace, (std::vector<std::string>{"licence window", "licence stored"}));
    EXPECT_NE(StoredLicence(), stored);

    // The clock set back to when the first licence held: the page once more.
    WriteFileText(
        Data() + "/licences/" +
            CDeviceLicenceStore::FileName(PublisherFingerprint(m_maker.PublisherKey()), "V1"),
        stored);
    m_seams.m_now = kFlowNow + 60;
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
        const CPlayerMedia media = OpenIn(flow, m_file);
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
    EXPECT_EQ(ReadFileText(Data() + "/licences/last-seen"), std::to_string(kFlowNow + 290) + "\n");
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
    m_seams.m_trust = ILicenceFlowSeams::ETrust::Always;
    CLicenceFlow flow(m_seams, unwritable, Data());
    media = OpenIn(flow, m_file);
    EXPECT_EQ(m_seams.m_asked, std::vector<std::string>{m_file});
    ExpectOriginal(media);
    EXPECT_NE(media.warning.find(m_dir / "blocked/pravoly-player.ini"), std::string::npos)
        << media.warning;
    EXPECT_NE(media.warning.find(Data() + "/licences"), std::string::npos) << media.warning;
}

// The file is opened once: what the flow plays is what was opened, though
// its name is given to another file meanwhile, and a file written to after
// it was opened is refused, naming it.
TEST_F(LicenceFlow, TheFileIsReadThroughTheDescriptorItWasOpenedWith) {
    Trust();
    CMediaFile file;
    ASSERT_TRUE(OpenMediaFile(m_file, file).Ok());
    EXPECT_TRUE(file.m_protected);
    WriteFileBytes(m_dir / "plain.wmv", ReadFileBytes(m_original));
    ASSERT_EQ(std::rename((m_dir / "plain.wmv").c_str(), m_file.c_str()), 0);
    CLicenceFlow flow(m_seams, Settings(), Data());
    ExpectOriginal(flow.Open(std::move(file)));
    EXPECT_EQ(m_seams.m_requests.size(), 1u);

    const std::string changed = Protect(m_maker, "changed.wmv");
    ASSERT_TRUE(OpenMediaFile(changed, file).Ok());
    std::FILE* out = std::fopen(changed.c_str(), "ab");
    ASSERT_NE(out, nullptr);
    ASSERT_GE(std::fputs("more", out), 0);
    ASSERT_EQ(std::fclose(out), 0);
    m_trace.clear();
    const CPlayerMedia media = flow.Open(std::move(file));
    EXPECT_FALSE(media.source);
    EXPECT_EQ(m_trace, std::vector<std::string>{"licence found"});
    EXPECT_NE(media.error.find("changed.wmv"), std::string::npos) << media.error;
    EXPECT_NE(media.error.find("读取期间文件被修改"), std::string::npos) << media.error;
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
