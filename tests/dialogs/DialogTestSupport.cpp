#include "DialogTestSupport.h"

#include <unistd.h>
#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "Bstr.h"
#include "ClassRegistry.h"
#include "ComObject.h"
#include "IniFile.h"
#include "RightsInterfaces.h"

namespace fs = std::filesystem;

namespace {

// The one set of stand-ins registered at a time.
struct CRecord {
    std::vector<CHandOver> runs;
    CHandOver current;
    int created = 0;
    HRESULT finalStatus = S_OK;
};
CRecord* g_record = nullptr;

std::string Ansi(BSTR text) {
    std::string out;
    EXPECT_EQ(BstrToAnsi(text, &out), S_OK);
    return out;
}

HRESULT GiveText(const char16_t* text, BSTR* out) {
    *out = SysAllocString(text);
    return S_OK;
}

class CKeysStandIn : public CComObjectBase<IRightsKeys> {
public:
    HRESULT put_KeyID(BSTR v) override {
        g_record->current.keyId = Ansi(v);
        return S_OK;
    }
    HRESULT put_Seed(BSTR) override { return S_OK; }
    HRESULT get_ContentKey(BSTR* out) override { return GiveText(u"S0VZ", out); }
};

class CHeaderStandIn : public CComObjectBase<IRightsHeader> {
public:
    HRESULT put_ContentID(BSTR v) override {
        g_record->current.id = Ansi(v);
        return S_OK;
    }
    HRESULT put_KeyID(BSTR) override { return S_OK; }
    HRESULT put_LicenseAcqURL(BSTR v) override {
        g_record->current.url = Ansi(v);
        return S_OK;
    }
    HRESULT put_Attribute(BSTR, BSTR) override { return S_OK; }
    HRESULT SetContentKey(BSTR) override { return S_OK; }
    HRESULT Sign(BSTR) override { return S_OK; }
    HRESULT get_Header(BSTR* out) override { return GiveText(u"<H/>", out); }
};

class CProtectStandIn : public CComObjectBase<IRightsProtect> {
public:
    HRESULT put_Header(BSTR) override { return S_OK; }
    HRESULT put_Key(BSTR) override { return S_OK; }
    HRESULT put_KeyID(BSTR) override { return S_OK; }
    HRESULT put_InputFile(BSTR v) override {
        g_record->current.input = Ansi(v);
        return S_OK;
    }
    HRESULT ProtectFile(BSTR v) override {
        g_record->current.output = Ansi(v);
        g_record->runs.push_back(g_record->current);
        g_record->current = {};
        return g_record->finalStatus;
    }
};

constexpr CLSID kKeysClsid = "{D1A1A1A1-0000-4000-8000-000000000001}"_guid;
constexpr CLSID kHeaderClsid = "{D1A1A1A1-0000-4000-8000-000000000002}"_guid;
constexpr CLSID kProtectClsid = "{D1A1A1A1-0000-4000-8000-000000000003}"_guid;

template <class T>
ClassFactory Factory() {
    return [](IUnknown** out) {
        ++g_record->created;
        return CreateComObject<T>(out);
    };
}

}  // namespace

CStandInRights::CStandInRights() {
    g_record = new CRecord;
    m_registrations.push_back(std::make_unique<CScopedClassRegistration>(
        kKeysClsid, PROGID_RIGHTS_KEYS, CLSCTX_INPROC_SERVER, Factory<CKeysStandIn>()));
    m_registrations.push_back(std::make_unique<CScopedClassRegistration>(
        kHeaderClsid, PROGID_RIGHTS_HEADER, CLSCTX_INPROC_SERVER, Factory<CHeaderStandIn>()));
    m_registrations.push_back(std::make_unique<CScopedClassRegistration>(
        kProtectClsid, PROGID_RIGHTS_PROTECT, CLSCTX_INPROC_SERVER, Factory<CProtectStandIn>()));
}

CStandInRights::~CStandInRights() {
    // Each registration restores the table it found, so they go last first.
    while (!m_registrations.empty()) {
        m_registrations.pop_back();
    }
    delete g_record;
    g_record = nullptr;
}

const std::vector<CHandOver>& CStandInRights::Runs() const {
    return g_record->runs;
}

int CStandInRights::Created() const {
    return g_record->created;
}

void CStandInRights::SetFinalStatus(HRESULT hr) {
    g_record->finalStatus = hr;
}

void DialogTest::SetUp() {
    m_dir = fs::temp_directory_path() /
            ("pravoly-dialogs-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    // The store keeps its lines when a file cannot be read, so an empty file
    // is loaded first: every test starts as the program does, with none.
    const fs::path empty = m_dir / "empty.ini";
    std::ofstream(empty).close();
    g_iniFile.SetFileName(empty.c_str());
    g_iniFile.Load();
    fs::remove(empty);
    g_iniFile.SetFileName(ConfigPath().c_str());
}

void DialogTest::TearDown() {
    g_iniFile.SetFileName("");
    std::error_code error;
    fs::remove_all(m_dir, error);
    QtWidgetTest::TearDown();
}

INT_PTR DialogTest::Run(CDialog& dlg, const std::function<void(QWidget*)>& body) {
    WhenModalShown([&](QWidget* w) {
        body(w);
        if (dlg.GetSafeHwnd() != nullptr && w->isVisible()) {
            dlg.EndDialog(IDCANCEL);
        }
    });
    return dlg.DoModal();
}

void DialogTest::WriteConfig(const std::string& bytes) const {
    std::ofstream(ConfigPath(), std::ios::binary) << bytes;
}

std::string DialogTest::ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ControlText(QWidget* window, int id) {
    QWidget* control = FindControl(window, id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text().toStdString();
    }
    ADD_FAILURE() << "no edit or button " << id;
    return {};
}

void TypeText(QWidget* window, int id, const std::string& utf8) {
    auto* edit = qobject_cast<QLineEdit*>(FindControl(window, id));
    ASSERT_NE(edit, nullptr) << id;
    edit->setFocus();
    edit->selectAll();
    edit->insert(QString::fromStdString(utf8));
}

void ClickButton(QWidget* window, int id) {
    auto* button = qobject_cast<QAbstractButton*>(FindControl(window, id));
    ASSERT_NE(button, nullptr) << id;
    button->click();
}
