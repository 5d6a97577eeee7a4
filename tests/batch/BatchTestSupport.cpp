#include "BatchTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Bstr.h"
#include "ComObject.h"
#include "IniFile.h"
#include "MessageTable.h"
#include "ProtectedFile.h"
#include "RightsInterfaces.h"

namespace fs = std::filesystem;

namespace batch_test {

namespace {

std::string Ansi(BSTR text) {
    std::string out;
    EXPECT_EQ(BstrToAnsi(text, &out), S_OK);
    return out;
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class CFakeKeys : public CComObjectBase<IRightsKeys> {
public:
    HRESULT put_KeyID(BSTR) override { return S_OK; }
    HRESULT put_Seed(BSTR) override { return S_OK; }
    HRESULT get_ContentKey(BSTR* out) override {
        *out = SysAllocString(u"S0VZ");
        return S_OK;
    }
};

class CFakeHeader : public CComObjectBase<IRightsHeader> {
public:
    explicit CFakeHeader(CFakeBehaviour* behaviour) : m_behaviour(behaviour) {}
    HRESULT put_ContentID(BSTR v) override {
        m_id = Ansi(v);
        return S_OK;
    }
    HRESULT put_KeyID(BSTR) override { return S_OK; }
    HRESULT put_LicenseAcqURL(BSTR v) override {
        m_url = Ansi(v);
        return S_OK;
    }
    HRESULT put_Attribute(BSTR, BSTR) override { return S_OK; }
    HRESULT SetContentKey(BSTR) override { return S_OK; }
    HRESULT Sign(BSTR) override { return S_OK; }
    HRESULT get_Header(BSTR* out) override {
        std::lock_guard<std::mutex> lock(m_behaviour->mutex);
        m_behaviour->urls[m_id] = m_url;
        *out = SysAllocString(u"<H/>");
        return S_OK;
    }

private:
    CFakeBehaviour* m_behaviour;
    std::string m_id, m_url;
};

// Copies the input to the output through a temporary file beside it.
class CFakeProtect : public CComObjectBase<IRightsProtect> {
public:
    explicit CFakeProtect(CFakeBehaviour* behaviour) : m_behaviour(behaviour) {}
    HRESULT put_Header(BSTR) override { return S_OK; }
    HRESULT put_Key(BSTR) override { return S_OK; }
    HRESULT put_KeyID(BSTR) override { return S_OK; }
    HRESULT put_InputFile(BSTR v) override {
        m_input = Ansi(v);
        return S_OK;
    }
    HRESULT ProtectFile(BSTR v) override {
        const std::string output = Ansi(v);
        const std::string name = NameOf(output);
        bool fail, slow, touch;
        {
            std::lock_guard<std::mutex> lock(m_behaviour->mutex);
            fail = m_behaviour->failNames.count(name) != 0;
            slow = m_behaviour->slowNames.count(name) != 0;
            touch = m_behaviour->touchNames.erase(name) != 0;
        }
        if (fail) {
            SetErrorDetail(kFakeFailure, " cannot read " + m_input);
            return kFakeFailure;
        }
        std::ifstream in(m_input, std::ios::binary);
        if (!in) {
            return E_INVALIDARG;
        }
        std::ostringstream content;
        content << in.rdbuf();
        const std::string temporary = output + ".fake-tmp";
        std::ofstream(temporary, std::ios::binary) << content.str();
        if (touch) {
            const int fd = ::open(m_input.c_str(), O_WRONLY | O_APPEND);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(::write(fd, "+", 1), 1);
            ::close(fd);
        }
        if (slow) {
            ++m_behaviour->slowStarted;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!m_behaviour->release.load() && std::chrono::steady_clock::now() < deadline) {
                const CProtectObserver* observer = CScopedProtectObserver::Current();
                if (observer != nullptr && observer->cancel != nullptr &&
                    observer->cancel->load()) {
                    ::unlink(temporary.c_str());
                    return E_ABORT_FAKE;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (::rename(temporary.c_str(), output.c_str()) != 0) {
            return E_FAIL;
        }
        std::lock_guard<std::mutex> lock(m_behaviour->mutex);
        m_behaviour->protectedNames.push_back(name);
        return S_OK;
    }

    static constexpr HRESULT E_ABORT_FAKE = HResultFromBits(0x80004004u);

private:
    CFakeBehaviour* m_behaviour;
    std::string m_input;
};

constexpr CLSID kKeysClsid = "{B2B2B2B2-0000-4000-8000-000000000001}"_guid;
constexpr CLSID kHeaderClsid = "{B2B2B2B2-0000-4000-8000-000000000002}"_guid;
constexpr CLSID kProtectClsid = "{B2B2B2B2-0000-4000-8000-000000000003}"_guid;

}  // namespace

CTempTree::CTempTree(const std::string& base) {
    std::string pattern =
        ((base.empty() ? fs::temp_directory_path() : fs::path(base)) / "pravoly-batch-XXXXXX")
            .string();
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    m_root = pattern;
}

CTempTree::~CTempTree() {
    std::error_code ignored;
    fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_root, ignored);
}

std::string CTempTree::operator/(const std::string& relativePath) const {
    return m_root + "/" + relativePath;
}

void CTempTree::Write(const std::string& relativePath, const std::string& content) const {
    const fs::path path = *this / relativePath;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string CTempTree::Read(const std::string& relativePath) const {
    std::ifstream in(*this / relativePath, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool CTempTree::Exists(const std::string& relativePath) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(*this / relativePath, ignored));
}

std::set<std::string> CTempTree::Files(const std::string& relativeDir) const {
    std::set<std::string> files;
    const fs::path base = *this / relativeDir;
    std::error_code error;
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_directory(error) || it->is_symlink(error)) {
            files.insert(fs::relative(it->path(), base).string());
        }
    }
    return files;
}

CFakeRightsObjects::CFakeRightsObjects()
    : m_behaviour(std::make_unique<CFakeBehaviour>()), m_saved(CClassRegistry::Instance().Save()) {
    CFakeBehaviour* behaviour = m_behaviour.get();
    CClassRegistry& registry = CClassRegistry::Instance();
    EXPECT_EQ(registry.Register(kKeysClsid, PROGID_RIGHTS_KEYS, CLSCTX_INPROC_SERVER,
                                [](IUnknown** out) { return CreateComObject<CFakeKeys>(out); }),
              S_OK);
    EXPECT_EQ(registry.Register(kHeaderClsid, PROGID_RIGHTS_HEADER, CLSCTX_INPROC_SERVER,
                                [behaviour](IUnknown** out) {
                                    return CreateComObject<CFakeHeader>(out, behaviour);
                                }),
              S_OK);
    EXPECT_EQ(registry.Register(kProtectClsid, PROGID_RIGHTS_PROTECT, CLSCTX_INPROC_SERVER,
                                [behaviour](IUnknown** out) {
                                    return CreateComObject<CFakeProtect>(out, behaviour);
                                }),
              S_OK);
    SetMessageText(kFakeFailure, kFakeFailureText);
}

CFakeRightsObjects::~CFakeRightsObjects() {
    RemoveMessageText(kFakeFailure);
    CClassRegistry::Instance().Restore(m_saved);
}

WatchLogCallback CEventLog::Callback() {
    return [this](const CWatchEvent& event) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(event);
        }
        m_changed.notify_all();
    };
}

std::vector<CWatchEvent> CEventLog::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

int CEventLog::Count(WatchEventKind kind, const std::string& relativePath) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const CWatchEvent& event : m_events) {
        count += event.kind == kind && event.relativePath == relativePath;
    }
    return count;
}

bool CEventLog::WaitFor(WatchEventKind kind, const std::string& relativePath, int count,
                        std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        int seen = 0;
        for (const CWatchEvent& event : m_events) {
            seen += event.kind == kind && event.relativePath == relativePath;
        }
        return seen >= count;
    });
}

std::string CEventLog::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string lines;
    for (const CWatchEvent& event : m_events) {
        lines += event.line + "\n";
    }
    return lines;
}

void UseConfig(const std::string& folder) {
    const std::string path = folder + "/conf.ini";
    std::ofstream(path) << "[CONFIG]\r\nLicenseUrl=http://lic.example/drm/drm.aspx\r\n"
                           "Width=600\r\n";
    g_iniFile.SetFileName(path.c_str());
}

}  // namespace batch_test
