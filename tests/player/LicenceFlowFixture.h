#pragma once
// What the licence flow's tests share, in the flow's own test program and
// in the window's: a protected file made for real, the licence page, the
// request and the clock standing in (TStandInSeams over the seams a test
// keeps real), and the checks of what the flow gave.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "licence/DeviceLicenceStore.h"
#include "licence/LicenceWire.h"
#include "playback/MediaFile.h"
#include "player/LicenceFlow.h"
#include "player/PlayerTrace.h"
#include "player/TrustedPublishers.h"
#include "rights/ProtectedFile.h"
#include "tests/support/LicenceMaker.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/ScopedMessageLanguage.h"
#include "tests/support/TestFiles.h"

inline constexpr std::int64_t kFlowNow = 1900000000;

// The licence page, the request and the clock stand in over TSeams. The
// page hands over m_code for m_handedOverId unless m_closePage; the request
// grants a licence made for the asking device, valid for an hour from
// m_now, unless m_refusal is set.
template <typename TSeams>
class TStandInSeams : public TSeams {
public:
    explicit TStandInSeams(const CLicenceMaker& maker) : m_maker(maker) {}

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
    std::int64_t m_now = kFlowNow;
    bool m_closePage = false;
    std::string m_handedOverId = "V1";
    std::string m_refusal;
    const CDeviceKey* m_licenceFor = nullptr;  // another device's licence
    std::int64_t m_issuedAhead = 0;            // the server's clock ahead of ours
    std::vector<std::string> m_pages;
    std::vector<std::string> m_requests;
};

// A protected file of a second's video (m_file) made from m_original for
// m_maker's publisher, the player's settings and data folder in a folder of
// the test's own, and the flow's trace kept. TBase is the test's base,
// TSeams the stand-in seams the flow asks.
template <typename TBase, typename TSeams>
class TLicenceFlowTest : public TBase {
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
        TBase::TearDown();
    }

    std::string Protect(const CLicenceMaker& maker, const std::string& name) {
        std::string output = m_dir / name;
        EXPECT_EQ(ProtectToFile(m_original, output, maker.HeaderText(), maker.ContentKey()), S_OK);
        return output;
    }
    QString Settings() const { return QString::fromStdString(m_dir / "config/pravoly-player.ini"); }
    std::string Data() const { return m_dir / "data/Pravoly"; }
    // The file at path opened as the player opens it, then through flow.
    static CPlayerMedia OpenIn(CLicenceFlow& flow, const std::string& path) {
        CMediaFile file;
        const CStatus opened = OpenMediaFile(path, file);
        EXPECT_TRUE(opened.Ok()) << opened.m_detail;
        return flow.Open(std::move(file));
    }
    CPlayerMedia Open(const std::string& path) {
        CLicenceFlow flow(m_seams, Settings(), Data());
        return OpenIn(flow, path);
    }
    void Trust() {
        ETrustOutcome outcome = ETrustOutcome::AlreadyTrusted;
        const CStatus trusted = TrustPublisher(Settings(), m_maker.PublisherKey(), &outcome);
        ASSERT_TRUE(trusted.Ok()) << trusted.m_detail;
        ASSERT_EQ(outcome, ETrustOutcome::Added);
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
    TSeams m_seams{m_maker};
    std::string m_original;
    std::string m_file;
    std::vector<std::string> m_trace;
};
