// The protection routine against stand-in rights objects registered under
// the real ProgIDs: the order of the steps and what each receives, and every
// failure path with its report.

#include "ProtectMediaFile.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Bstr.h"
#include "ClassRegistry.h"
#include "ComObject.h"
#include "ComRuntime.h"
#include "IniFile.h"
#include "MessageTable.h"
#include "RightsInterfaces.h"
#include "UiServices.h"

namespace fs = std::filesystem;

namespace {

// What the stand-in objects do, and what they saw.
struct CScript {
    std::string failStep;  // the step that returns failStatus
    HRESULT failStatus = E_FAIL;
    bool keyIsNull = false;          // the keys object hands out no key text
    HRESULT finalStatus = S_OK;      // what ProtectFile returns
    std::vector<std::string> calls;  // "object.step(argument)"
    int created = 0;
};
CScript* g_script = nullptr;

std::string Ansi(BSTR text) {
    std::string out;
    EXPECT_EQ(BstrToAnsi(text, &out, CP_UTF8), S_OK);
    return out;
}

HRESULT Step(const std::string& name, const std::string& argument = {}) {
    g_script->calls.push_back(name + "(" + argument + ")");
    return name == g_script->failStep ? g_script->failStatus : S_OK;
}

HRESULT GiveText(const std::string& name, const char16_t* text, BSTR* out) {
    const HRESULT hr = Step(name);
    *out = nullptr;
    if (SUCCEEDED(hr) && text != nullptr) {
        *out = SysAllocString(text);
    }
    return hr;
}

class CFakeKeys : public CComObjectBase<IRightsKeys> {
public:
    HRESULT put_KeyID(BSTR v) override { return Step("keys.KeyID", Ansi(v)); }
    HRESULT put_Seed(BSTR v) override { return Step("keys.Seed", Ansi(v)); }
    HRESULT get_ContentKey(BSTR* out) override {
        return GiveText("keys.ContentKey", g_script->keyIsNull ? nullptr : u"S0VZ", out);
    }
};

class CFakeHeader : public CComObjectBase<IRightsHeader> {
public:
    HRESULT put_ContentID(BSTR v) override { return Step("header.ContentID", Ansi(v)); }
    HRESULT put_KeyID(BSTR v) override { return Step("header.KeyID", Ansi(v)); }
    HRESULT put_LicenseAcqURL(BSTR v) override { return Step("header.URL", Ansi(v)); }
    HRESULT put_Attribute(BSTR n, BSTR v) override {
        return Step("header.Attribute", Ansi(n) + "=" + Ansi(v));
    }
    HRESULT SetContentKey(BSTR v) override { return Step("header.SetContentKey", Ansi(v)); }
    HRESULT Sign(BSTR v) override { return Step("header.Sign", Ansi(v)); }
    HRESULT get_Header(BSTR* out) override { return GiveText("header.Header", u"<H/>", out); }
};

class CFakeProtect : public CComObjectBase<IRightsProtect> {
public:
    HRESULT put_Header(BSTR v) override { return Step("protect.Header", Ansi(v)); }
    HRESULT put_Key(BSTR v) override { return Step("protect.Key", Ansi(v)); }
    HRESULT put_KeyID(BSTR v) override { return Step("protect.KeyID", Ansi(v)); }
    HRESULT put_InputFile(BSTR v) override { return Step("protect.InputFile", Ansi(v)); }
    HRESULT ProtectFile(BSTR v) override {
        const HRESULT hr = Step("protect.ProtectFile", Ansi(v));
        return FAILED(hr) ? hr : g_script->finalStatus;
    }
};

// An object that offers none of the rights interfaces.
struct IUnrelated : IUnknown {
    static constexpr IID Uuid() { return "{6A3F1C52-0D4B-4E8A-9B1F-2C7D5E8A9B10}"_guid; }
};
class CUnrelated : public CComObjectBase<IUnrelated> {};

constexpr CLSID kKeysClsid = "{A1A1A1A1-0000-4000-8000-000000000001}"_guid;
constexpr CLSID kHeaderClsid = "{A1A1A1A1-0000-4000-8000-000000000002}"_guid;
constexpr CLSID kProtectClsid = "{A1A1A1A1-0000-4000-8000-000000000003}"_guid;

template <class T>
ClassFactory Factory() {
    return [](IUnknown** out) {
        ++g_script->created;
        return CreateComObject<T>(out);
    };
}

// Records every box instead of showing it.
class CBoxRecorder : public IUiServices {
public:
    struct Box {
        CWnd* owner;
        std::string text, caption;
        UINT type;
    };
    std::vector<Box> boxes;

    int MessageBox(CWnd* owner, const std::string& text, const std::string& caption,
                   UINT type) override {
        boxes.push_back({owner, text, caption, type});
        return IDOK;
    }
    std::optional<std::string> GetOpenFileName(CWnd*, const COpenFileRequest&) override {
        return std::nullopt;
    }
    CFolderChoice BrowseForFolder(CWnd*, const std::string&, UINT) override {
        return CFolderChoice::Cancelled();
    }
};

constexpr HRESULT kStepFailure = static_cast<HRESULT>(0x80041234);

class ProtectMediaFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_script = &m_script;
        m_previousUi = SetUiServices(&m_ui);
        m_dir = fs::temp_directory_path() /
                ("pravoly-protect-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        std::ofstream(m_dir / "conf.ini")
            << "[CONFIG]\r\nKeySeed=seed0000\r\nSigningKey=sign0000\r\n";
        g_iniFile.SetFileName((m_dir / "conf.ini").c_str());
        m_objectsBefore = ComObjectCount().load();
    }

    void TearDown() override {
        EXPECT_EQ(ComObjectCount().load(), m_objectsBefore) << "an object was not released";
        g_iniFile.SetFileName("");
        SetUiServices(m_previousUi);
        g_script = nullptr;
        fs::remove_all(m_dir);
    }

    void RegisterAll(bool keys = true, bool headerHasInterface = true) {
        if (keys) {
            m_registrations.push_back(std::make_unique<CScopedClassRegistration>(
                kKeysClsid, PROGID_RIGHTS_KEYS, CLSCTX_INPROC_SERVER, Factory<CFakeKeys>()));
        }
        m_registrations.push_back(std::make_unique<CScopedClassRegistration>(
            kHeaderClsid, PROGID_RIGHTS_HEADER, CLSCTX_INPROC_SERVER,
            headerHasInterface ? Factory<CFakeHeader>() : Factory<CUnrelated>()));
        m_registrations.push_back(std::make_unique<CScopedClassRegistration>(
            kProtectClsid, PROGID_RIGHTS_PROTECT, CLSCTX_INPROC_SERVER, Factory<CFakeProtect>()));
    }

    HRESULT Run(std::string* standardError = nullptr) {
        ::testing::internal::CaptureStderr();
        const HRESULT hr = ProtectMediaFile("/in/clip.wmv", "/out/clip_drm.wmv",
                                            "http://h/drm.aspx?id=7&dlgx=502&dlgy=370", "7");
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (standardError != nullptr) {
            *standardError = err;
        }
        return hr;
    }

    CScript m_script;
    CBoxRecorder m_ui;
    IUiServices* m_previousUi = nullptr;
    fs::path m_dir;
    long m_objectsBefore = 0;
    std::vector<std::unique_ptr<CScopedClassRegistration>> m_registrations;

    // Each registration restores the table it found, so they go last first.
    void UnregisterAll() {
        while (!m_registrations.empty()) {
            m_registrations.pop_back();
        }
    }

public:
    ~ProtectMediaFileTest() override { UnregisterAll(); }
};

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
    EXPECT_EQ(m_script.calls, kAllSteps);
    EXPECT_EQ(m_script.created, 3);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(m_ui.boxes.empty());
    // The routine's own initialisation is undone.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST_F(ProtectMediaFileTest, AFailingStepStopsTheRunAndIsReportedOnce) {
    CScopedMessageText text(kStepFailure, "The step was refused.\r\n");
    for (std::size_t i = 0; i < kAllSteps.size(); ++i) {
        SCOPED_TRACE(kAllSteps[i]);
        m_script = {};
        m_ui.boxes.clear();
        m_script.failStep = kAllSteps[i].substr(0, kAllSteps[i].find('('));
        m_script.failStatus = kStepFailure;
        RegisterAll();
        std::string err;
        EXPECT_EQ(Run(&err), E_FAIL);
        const std::vector<std::string> expected(kAllSteps.begin(), kAllSteps.begin() + i + 1);
        EXPECT_EQ(m_script.calls, expected);
        EXPECT_EQ(err, "COM Exception: The step was refused.\n");
        ASSERT_EQ(m_ui.boxes.size(), 1u);
        EXPECT_EQ(m_ui.boxes[0].owner, nullptr);
        EXPECT_EQ(m_ui.boxes[0].caption, "");
        EXPECT_EQ(m_ui.boxes[0].text, "The step was refused.");
        EXPECT_EQ(m_ui.boxes[0].type, MB_OK);
        UnregisterAll();
    }
}

TEST_F(ProtectMediaFileTest, AMissingClassStopsBeforeAnythingElseIsCreated) {
    RegisterAll(/*keys=*/false);
    std::string err;
    EXPECT_EQ(Run(&err), E_FAIL);
    EXPECT_EQ(m_script.created, 0);
    EXPECT_TRUE(m_script.calls.empty());
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(err, "COM Exception: " + m_ui.boxes[0].text + "\n");
}

TEST_F(ProtectMediaFileTest, AnObjectWithoutItsInterfaceFailsAtItsFirstStep) {
    CScopedMessageText text(E_POINTER, "No object to work on.");
    RegisterAll(true, /*headerHasInterface=*/false);
    std::string err;
    EXPECT_EQ(Run(&err), E_FAIL);
    EXPECT_EQ(m_script.created, 3);
    const std::vector<std::string> expected(kAllSteps.begin(), kAllSteps.begin() + 3);
    EXPECT_EQ(m_script.calls, expected);
    EXPECT_EQ(err, "COM Exception: No object to work on.\n");
}

TEST_F(ProtectMediaFileTest, SigningFailureKeepsTheInputAwayFromTheProtectObject) {
    m_script.failStep = "header.Sign";
    RegisterAll();
    EXPECT_EQ(Run(), E_FAIL);
    for (const std::string& call : m_script.calls) {
        EXPECT_EQ(call.rfind("protect.", 0), std::string::npos) << call;
    }
}

TEST_F(ProtectMediaFileTest, NoKeyTextGivesAnEmptyKey) {
    m_script.keyIsNull = true;
    RegisterAll();
    EXPECT_EQ(Run(), S_OK);
    EXPECT_EQ(m_script.calls[7], "header.SetContentKey()");
    EXPECT_EQ(m_script.calls[11], "protect.Key()");
}

TEST_F(ProtectMediaFileTest, APositiveFinalStatusIsReturnedUnchanged) {
    m_script.finalStatus = 2;
    RegisterAll();
    EXPECT_EQ(Run(), 2);
}

TEST_F(ProtectMediaFileTest, AThreadAlreadyInitialisedKeepsItsApartment) {
    RegisterAll();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(Run(), S_OK);
    // Still initialised once: a further initialisation is counted, not new.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
    CoUninitialize();
}

TEST_F(ProtectMediaFileTest, AMultithreadedThreadIsRefusedSilently) {
    RegisterAll();
    HRESULT hr = S_OK;
    std::string err;
    std::thread worker([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        hr = Run(&err);
        CoUninitialize();
    });
    worker.join();
    EXPECT_EQ(hr, RPC_E_CHANGED_MODE);
    EXPECT_TRUE(m_script.calls.empty());
    EXPECT_EQ(m_script.created, 0);
    EXPECT_EQ(err, "");
    EXPECT_TRUE(m_ui.boxes.empty());
}

TEST_F(ProtectMediaFileTest, SettingsAreReadAfreshOnEveryCall) {
    RegisterAll();
    EXPECT_EQ(Run(), S_OK);
    std::ofstream(m_dir / "conf.ini") << "[CONFIG]\r\nKeySeed=other\r\nSigningKey=sign0000\r\n";
    m_script.calls.clear();
    EXPECT_EQ(Run(), S_OK);
    EXPECT_EQ(m_script.calls[1], "keys.Seed(other)");
}
