// One protection job against stand-in rights objects: where the copy goes,
// the licence URL from the stored settings, what reaches the routine, and
// the refusals that stop a job before anything is created or written.

#include "jobs/ProtectJob.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "platform/com/ComObject.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/support/StandInRights.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

class ProtectOneFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::make_unique<CTempFolder>("pravoly-job-");
        ASSERT_FALSE(m_folder->Root().empty());
        m_dir = m_folder->Root();
        WriteSettings("LicenseUrl=http://h/drm.aspx\r\nWidth=600\r\n");
        g_iniFile.SetFileName((m_dir / "conf.ini").c_str());
        CStandInSetup setup;
        setup.m_codePage = CP_UTF8;
        m_rights = std::make_unique<CStandInRights>(setup);
    }

    void TearDown() override {
        m_rights.reset();
        g_iniFile.SetFileName("");
    }

    void WriteSettings(const std::string& licence) const {
        m_folder->Write("conf.ini",
                        "[CONFIG]\r\nKeySeed=seed0000\r\nSigningKey=sign0000\r\n" + licence);
    }

    std::unique_ptr<CTempFolder> m_folder;
    fs::path m_dir;
    CRecordingUiServices m_ui;
    std::unique_ptr<CStandInRights> m_rights;
};

}  // namespace

TEST_F(ProtectOneFileTest, ComposesTheOutputAndTheUrlFromTheStoredSettings) {
    CProtectJob job;
    job.inputPath = "/in/第1集.wmv";
    job.outputDir = "/out//";
    job.suffix = "_drm";
    job.videoId = "a&b 7";
    const CProtectJobResult result = ProtectOneFile(g_iniFile, job);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.m_outputPath, "/out/第1集_drm.wmv");
    // Width 600 leaves the height at its default, which the window-size rule
    // moves off it.
    EXPECT_EQ(result.m_licenceUrl, "http://h/drm.aspx?id=a%26b%207&dlgx=600&dlgy=380");
    ASSERT_EQ(m_rights->Runs().size(), 1u);
    const CHandOver run = m_rights->Runs()[0];
    EXPECT_EQ(run.input, "/in/第1集.wmv");
    EXPECT_EQ(run.output, result.m_outputPath);
    EXPECT_EQ(run.url, result.m_licenceUrl);
    EXPECT_EQ(run.id, "a&b 7");
    // Neither an observer nor a display name: the routine of four texts.
    for (const std::string& call : m_rights->Calls()) {
        EXPECT_EQ(call.rfind("protect.SetObserver", 0), std::string::npos) << call;
    }

    // The routine's status comes back as it is.
    m_rights->SetFinalStatus(2);
    EXPECT_EQ(ProtectOneFile(g_iniFile, job).m_status, 2);
    EXPECT_FALSE(ProtectOneFile(g_iniFile, job).Succeeded());
}

// The watch mode's job: the input read through another path, named by the
// file's own path, the copy under the file's name byte for byte.
TEST_F(ProtectOneFileTest, AnInputReadElsewhereIsNamedAndCopiedByItsDisplayName) {
    const CProtectObserver observer;
    const CProtectObserver* seen = nullptr;
    m_rights->SetProtectAction([&](const CHandOver& run) {
        seen = run.observer;
        return S_OK;
    });
    CProtectJob job;
    job.inputPath = "/proc/self/fd/7";
    job.displayName = "/src/a/x\\y_3.wmv";
    job.outputDir = "/out/a";
    job.outputName = "x\\y_3.wmv";
    job.videoId = "3";
    job.observer = &observer;
    int calls = 0;
    job.beforeProtection = [&]() -> CStatus {
        ++calls;
        EXPECT_TRUE(m_rights->Calls().empty());
        return {};
    };
    const CProtectJobResult result = ProtectOneFile(g_iniFile, job);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(result.m_outputPath, "/out/a/x\\y_3.wmv");
    ASSERT_EQ(m_rights->Runs().size(), 1u);
    EXPECT_EQ(m_rights->Runs()[0].input, "/proc/self/fd/7");
    EXPECT_EQ(m_rights->Runs()[0].displayName, "/src/a/x\\y_3.wmv");
    EXPECT_EQ(seen, &observer);

    // Without a name of its own the copy takes the display name's base name.
    job.beforeProtection = {};
    job.outputName.clear();
    job.displayName = "/src/clip.wmv";
    job.suffix = "_p";
    EXPECT_EQ(ProtectOneFile(g_iniFile, job).m_outputPath, "/out/a/clip_p.wmv");
}

// Each refusal stops the job at its step: no object is created, nothing is
// written, no box is shown, and the later steps do not run.
TEST_F(ProtectOneFileTest, ARefusedJobStopsAtItsStepBeforeAnyObjectIsCreated) {
    m_folder->Write("clip.wmv", "media");
    const std::string input = m_dir / "clip.wmv";
    struct Case {
        const char* name;
        std::string outputDir, suffix, settings;
        bool hookRefuses;
        ProtectJobStep step;
    };
    const Case cases[] = {
        {"suffix leaves the folder", "/out", "/../x", "", false, ProtectJobStep::OutputPath},
        {"suffix is dots", "/out", "..", "Width=-5\r\n", false, ProtectJobStep::OutputPath},
        {"output is the input", m_dir.string(), "", "Width=-5\r\n", false,
         ProtectJobStep::OutputIsInput},
        {"width breaks its rule", "/out", "_drm", "Width=-5\r\n", true, ProtectJobStep::Settings},
        {"empty licence URL", "/out", "_drm", "LicenseUrl=\r\n", true, ProtectJobStep::Settings},
        {"hook refuses", "/out", "_drm", "", true, ProtectJobStep::BeforeProtection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.settings);
        CProtectJob job;
        job.inputPath = input;
        job.outputDir = c.outputDir;
        job.suffix = c.suffix;
        job.videoId = "1";
        bool hookRan = false;
        job.beforeProtection = [&]() -> CStatus {
            hookRan = true;
            return c.hookRefuses ? Fail("no output folder") : CStatus{};
        };
        const CProtectJobResult result = ProtectOneFile(g_iniFile, job);
        EXPECT_EQ(result.m_step, c.step);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_EQ(hookRan, c.step == ProtectJobStep::BeforeProtection);
        EXPECT_EQ(m_rights->Created(), 0);
        EXPECT_TRUE(m_ui.Boxes().empty());
        switch (c.step) {
            case ProtectJobStep::OutputPath:
                EXPECT_NE(result.m_pathFault, OutputPathFault::None);
                break;
            case ProtectJobStep::OutputIsInput:
                EXPECT_EQ(result.m_outputPath, input);
                break;
            case ProtectJobStep::Settings:
                ASSERT_NE(result.m_settingFault.m_key, nullptr);
                EXPECT_EQ(std::string(result.m_settingFault.m_key),
                          c.settings.substr(0, c.settings.find('=')));
                break;
            case ProtectJobStep::BeforeProtection:
                EXPECT_EQ(result.m_message, "no output folder");
                break;
            case ProtectJobStep::Done:
                break;
        }
    }
    EXPECT_EQ(fs::file_size(input), 5u);
}
