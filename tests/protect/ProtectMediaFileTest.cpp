// The protection routine against stand-in rights objects registered under
// the real ProgIDs: the order of the steps and what each receives, and every
// failure path with its report.

#include "protect/ProtectMediaFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/IniFile.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComRuntime.h"
#include "platform/com/MessageTable.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/support/StandInRights.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

// The top bit is set, so this counts as a failure, and it differs from E_FAIL; a test can
// therefore tell a step's own status from the one the routine returns.
constexpr HRESULT kStepFailure = static_cast<HRESULT>(0x80041234);

class ProtectMediaFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::make_unique<CTempFolder>("pravoly-protect-");
        ASSERT_FALSE(m_folder->Root().empty());
        m_dir = m_folder->Root();
        // The stream is a temporary and closes at the end of the statement, so the settings are on
        // disk before anything reads them. Both values reappear in kAllSteps.
        std::ofstream(m_dir / "conf.ini")
            << "[CONFIG]\r\nKeySeed=seed0000\r\nSigningKey=sign0000\r\n";
        g_iniFile.SetFileName((m_dir / "conf.ini").c_str());
        m_objectsBefore = ComObjectCount().load();
    }

    void TearDown() override {
        EXPECT_EQ(ComObjectCount().load(), m_objectsBefore) << "an object was not released";
        // g_iniFile is shared by the whole program; clearing the name keeps later tests from
        // reading a file in a removed folder.
        g_iniFile.SetFileName("");
        m_folder.reset();
    }

    // Registers the stand-ins as m_setup says, recording texts as UTF-8.
    void RegisterAll(bool keys = true, bool headerHasInterface = true) {
        m_setup.m_registerKeys = keys;
        m_setup.m_headerHasInterface = headerHasInterface;
        // Set here and not in SetUp because a test may reset m_setup completely between two
        // registrations.
        m_setup.m_codePage = CP_UTF8;
        m_rights.emplace(m_setup);
    }

    HRESULT Run(std::string* standardError = nullptr) {
        ::testing::internal::CaptureStderr();
        const HRESULT hr = ProtectMediaFile("/in/clip.wmv", "/out/clip_drm.wmv",
                                            "http://h/drm.aspx?id=7&dlgx=502&dlgy=370", "7");
        // Fetched even when the caller does not want the text: this ends the capture, and a second
        // capture cannot start while one is open.
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (standardError != nullptr) {
            *standardError = err;
        }
        return hr;
    }

    CStandInSetup m_setup;
    std::optional<CStandInRights> m_rights;
    CRecordingUiServices m_ui;
    std::unique_ptr<CTempFolder> m_folder;
    fs::path m_dir;
    long m_objectsBefore = 0;

    void UnregisterAll() { m_rights.reset(); }

public:
    // Runs after TearDown, and so after its object count, but before any member is destroyed.
    ~ProtectMediaFileTest() override { UnregisterAll(); }
};

// Three steps on the keys object, seven on the header and five on the protect object. The content
// key from the third step goes to both other objects, and the header text to the protect object.
// Tests below address entries by position (1, 5, 7, 11, 13), so a new step shifts them.
const std::vector<std::string> kAllSteps = {
    "keys.KeyID(7)",
    "keys.Seed(seed0000)",
    "keys.ContentKey()",
    "header.ContentID(7)",
    "header.KeyID(7)",
    "header.URL(http://h/drm.aspx?id=7&dlgx=502&dlgy=370)",
    "header.Attribute(Copyright=Kestrune软件)",
    "header.SetContentKey(S0VZ)",
    "header.Sign(sign0000)",
    "header.Header()",
    "protect.Header(<H/>)",
    "protect.Key(S0VZ)",
    "protect.KeyID(7)",
    "protect.InputFile(/in/clip.wmv)",
    "protect.ProtectFile(/out/clip_drm.wmv)",
};

}  // namespace

TEST_F(ProtectMediaFileTest, RunsTheFifteenStepsInOrder) {
    RegisterAll();
    std::string err;
    EXPECT_EQ(Run(&err), S_OK);
    EXPECT_EQ(m_rights->Calls(), kAllSteps);
    EXPECT_EQ(m_rights->Created(), 3);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(m_ui.Boxes().empty());
    // The routine's own initialisation is undone.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST_F(ProtectMediaFileTest, AFailingStepStopsTheRunAndIsReportedOnce) {
    // The text ends in a line break on purpose: the box must show it without one, and standard
    // error with a single newline.
    CScopedMessageText text(kStepFailure, "The step was refused.\r\n");
    for (std::size_t i = 0; i < kAllSteps.size(); ++i) {
        SCOPED_TRACE(kAllSteps[i]);
        m_setup = {};
        m_ui.Clear();
        // The step's name is the part before the bracket: "keys.KeyID(7)" becomes "keys.KeyID".
        m_setup.m_failStep = kAllSteps[i].substr(0, kAllSteps[i].find('('));
        m_setup.m_failStatus = kStepFailure;
        RegisterAll();
        std::string err;
        EXPECT_EQ(Run(&err), E_FAIL);
        // The failing step is recorded as well, so a failure at index i leaves i + 1 calls; at
        // index 0 that is one.
        const std::vector<std::string> expected(kAllSteps.begin(), kAllSteps.begin() + i + 1);
        EXPECT_EQ(m_rights->Calls(), expected);
        EXPECT_EQ(err, "COM Exception: The step was refused.\n");
        ASSERT_EQ(m_ui.Boxes().size(), 1u);
        EXPECT_EQ(m_ui.Boxes()[0].owner, nullptr);
        EXPECT_EQ(m_ui.Boxes()[0].caption, "");
        EXPECT_EQ(m_ui.Boxes()[0].text, "The step was refused.");
        EXPECT_EQ(m_ui.Boxes()[0].type, MB_OK);
        UnregisterAll();
    }
}

// A caller that says the failure itself takes the report: no line, no box,
// the same message; the innermost of nested captures takes it, and after
// them the routine reports as before.
TEST_F(ProtectMediaFileTest, ACaptureTakesTheReportInPlaceOfTheLineAndTheBox) {
    CScopedMessageText text(kStepFailure, "The step was refused.\r\n");
    m_setup.m_failStep = "protect.ProtectFile";
    m_setup.m_failStatus = kStepFailure;
    RegisterAll();
    {
        CProtectReportCapture outer;
        {
            CProtectReportCapture inner;
            std::string err;
            EXPECT_EQ(Run(&err), E_FAIL);
            EXPECT_EQ(err, "");
            EXPECT_TRUE(m_ui.Boxes().empty());
            EXPECT_EQ(inner.Message(), "The step was refused.");
        }
        EXPECT_EQ(outer.Message(), "");
    }
    std::string err;
    EXPECT_EQ(Run(&err), E_FAIL);
    EXPECT_EQ(err, "COM Exception: The step was refused.\n");
    EXPECT_EQ(m_ui.Boxes().size(), 1u);
}

TEST_F(ProtectMediaFileTest, AMissingClassStopsBeforeAnythingElseIsCreated) {
    RegisterAll(/*keys=*/false);
    std::string err;
    EXPECT_EQ(Run(&err), E_FAIL);
    EXPECT_EQ(m_rights->Created(), 0);
    EXPECT_TRUE(m_rights->Calls().empty());
    ASSERT_EQ(m_ui.Boxes().size(), 1u);
    // The wording is the system's, so the test only asks that box and standard error agree.
    EXPECT_EQ(err, "COM Exception: " + m_ui.Boxes()[0].text + "\n");
}

TEST_F(ProtectMediaFileTest, AnObjectWithoutItsInterfaceFailsAtItsFirstStep) {
    CScopedMessageText text(E_POINTER, "No object to work on.");
    RegisterAll(true, /*headerHasInterface=*/false);
    std::string err;
    EXPECT_EQ(Run(&err), E_FAIL);
    // All three objects are created before the first step, so the header's missing interface shows
    // only after the three steps on the keys object.
    EXPECT_EQ(m_rights->Created(), 3);
    const std::vector<std::string> expected(kAllSteps.begin(), kAllSteps.begin() + 3);
    EXPECT_EQ(m_rights->Calls(), expected);
    EXPECT_EQ(err, "COM Exception: No object to work on.\n");
}

TEST_F(ProtectMediaFileTest, ATextTheCodePageRefusesEndsTheRunAtItsStep) {
    // An input path that is no text in the ANSI code page: its conversion is
    // step 14's failure, reported like any other.
    const std::string badPath = "/in/\xFF\xFE.wmv";
    CComBSTR probe;
    if (SUCCEEDED(probe.AssignAnsi(badPath))) {
        GTEST_SKIP() << "the ANSI code page takes every byte";
    }
    RegisterAll();
    ::testing::internal::CaptureStderr();
    const HRESULT hr = ProtectMediaFile(badPath.c_str(), "/out/clip_drm.wmv", "http://h/", "7");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, E_FAIL);
    ASSERT_GE(m_rights->Calls().size(), 13u);
    EXPECT_EQ(m_rights->Calls().size(), 13u);
    EXPECT_EQ(m_rights->Calls().back(), "protect.KeyID(7)");
    ASSERT_EQ(m_ui.Boxes().size(), 1u);
    EXPECT_FALSE(m_ui.Boxes()[0].text.empty());
    EXPECT_EQ(err, "COM Exception: " + m_ui.Boxes()[0].text + "\n");
}

TEST_F(ProtectMediaFileTest, SigningFailureKeepsTheInputAwayFromTheProtectObject) {
    m_setup.m_failStep = "header.Sign";
    RegisterAll();
    EXPECT_EQ(Run(), E_FAIL);
    for (const std::string& call : m_rights->Calls()) {
        // With position 0, rfind matches only at the start of the text, which makes it a test for
        // the prefix.
        EXPECT_EQ(call.rfind("protect.", 0), std::string::npos) << call;
    }
}

TEST_F(ProtectMediaFileTest, NoKeyTextGivesAnEmptyKey) {
    m_setup.m_keyIsNull = true;
    RegisterAll();
    EXPECT_EQ(Run(), S_OK);
    // The missing key passes as empty text to both places that take it, and the run still
    // succeeds.
    EXPECT_EQ(m_rights->Calls()[7], "header.SetContentKey()");
    EXPECT_EQ(m_rights->Calls()[11], "protect.Key()");
}

TEST_F(ProtectMediaFileTest, APositiveFinalStatusIsReturnedUnchanged) {
    m_setup.m_finalStatus = 2;
    RegisterAll();
    // Positive values are success codes in COM, so this one is neither reduced to S_OK nor turned
    // into E_FAIL as a failing step is.
    EXPECT_EQ(Run(), 2);
}

TEST_F(ProtectMediaFileTest, AThreadAlreadyInitialisedKeepsItsApartment) {
    RegisterAll();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(Run(), S_OK);
    // Still initialised once: a further initialisation is counted, not new.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // Two calls, one for each CoInitialize made by this test; the routine has already undone its
    // own.
    CoUninitialize();
    CoUninitialize();
}

TEST_F(ProtectMediaFileTest, AMultithreadedThreadIsRefusedSilently) {
    RegisterAll();
    HRESULT hr = S_OK;
    std::string err;
    // The apartment belongs to the thread, so the multithreaded case gets its own and leaves the
    // test's main thread as it was.
    std::thread worker([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        hr = Run(&err);
        CoUninitialize();
    });
    // hr and err are written by the worker and may be read only after the join.
    worker.join();
    // The refusal comes back as it is, not as E_FAIL, and before any object is made or any message
    // shown.
    EXPECT_EQ(hr, RPC_E_CHANGED_MODE);
    EXPECT_TRUE(m_rights->Calls().empty());
    EXPECT_EQ(m_rights->Created(), 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(m_ui.Boxes().empty());
}

TEST_F(ProtectMediaFileTest, SettingsAreReadAfreshOnEveryCall) {
    RegisterAll();
    EXPECT_EQ(Run(), S_OK);
    std::ofstream(m_dir / "conf.ini") << "[CONFIG]\r\nKeySeed=other\r\nSigningKey=sign0000\r\n";
    // Without this, index 1 would still be the seed step of the first run.
    m_rights->ClearCalls();
    EXPECT_EQ(Run(), S_OK);
    EXPECT_EQ(m_rights->Calls()[1], "keys.Seed(other)");
}

// With an observer or a display name, the protect object is given both just
// before the last step; a failure there is reported as any step's and keeps
// the file from being written.
TEST_F(ProtectMediaFileTest, TheObserverAndDisplayNameReachAnObjectThatTakesThem) {
    RegisterAll();
    const CProtectObserver observer;
    const CProtectObserver* seen = nullptr;
    // The action runs within the last step, so it sees the observer the object holds by then.
    m_rights->SetProtectAction([&](const CHandOver& run) {
        seen = run.observer;
        return S_OK;
    });
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ProtectMediaFile("/proc/self/fd/9", "/out/clip_drm.wmv", "http://h/", "7", &observer,
                               "/src/clip 1.wmv"),
              S_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> expected = kAllSteps;
    expected[13] = "protect.InputFile(/proc/self/fd/9)";
    expected[5] = "header.URL(http://h/)";
    // Inserted after the two replacements, since it moves the entry behind it. It lands just
    // before ProtectFile and makes sixteen calls.
    expected.insert(expected.end() - 1, "protect.SetObserver(/src/clip 1.wmv)");
    EXPECT_EQ(m_rights->Calls(), expected);
    EXPECT_EQ(seen, &observer);
    EXPECT_EQ(m_rights->Runs().back().displayName, "/src/clip 1.wmv");

    // A display name alone is handed over too, with no observer.
    m_rights->ClearCalls();
    EXPECT_EQ(ProtectMediaFile("/in", "/out/x.wmv", "http://h/", "7", nullptr, "shown.wmv"), S_OK);
    EXPECT_EQ(m_rights->Calls().end()[-2], "protect.SetObserver(shown.wmv)");
    // seen still held the first observer's address, so null shows that the action ran again and
    // was given none.
    EXPECT_EQ(seen, nullptr);

    CScopedMessageText text(kStepFailure, "The observer was refused.");
    m_setup.m_failStep = "protect.SetObserver";
    m_setup.m_failStatus = kStepFailure;
    RegisterAll();
    m_ui.Clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ProtectMediaFile("/in", "/out/x.wmv", "http://h/", "7", &observer, nullptr), E_FAIL);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "COM Exception: The observer was refused.\n");
    // A null display name arrives as empty text. No run is recorded after it, so the last step was
    // not reached.
    EXPECT_EQ(m_rights->Calls().back(), "protect.SetObserver()");
    EXPECT_TRUE(m_rights->Runs().empty());
    EXPECT_EQ(m_ui.Boxes().size(), 1u);
}

// A protect object of another implementation, without the optional
// interface: the four-argument routine runs its fifteen steps as ever, and
// the observed one does without the observer, quietly.
TEST_F(ProtectMediaFileTest, AnObjectWithoutTheObserverInterfaceProtectsUnobserved) {
    m_setup.m_protectObserved = false;
    RegisterAll();
    std::string err;
    EXPECT_EQ(Run(&err), S_OK);
    EXPECT_EQ(m_rights->Calls(), kAllSteps);
    EXPECT_EQ(err, "");

    m_rights->ClearCalls();
    // Cancelling is already requested, so a run that still succeeds shows that the flag was not
    // heeded.
    std::atomic<bool> cancel{true};
    const CProtectObserver observer{nullptr, &cancel};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ProtectMediaFile("/in/clip.wmv", "/out/clip_drm.wmv",
                               "http://h/drm.aspx?id=7&dlgx=502&dlgy=370", "7", &observer,
                               "/src/clip.wmv"),
              S_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(m_rights->Calls(), kAllSteps);
    EXPECT_EQ(m_rights->Runs().back().displayName, "");
    EXPECT_TRUE(m_ui.Boxes().empty());
}
