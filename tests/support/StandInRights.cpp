#include "tests/support/StandInRights.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComObject.h"
#include "rights/api/RightsInterfaces.h"

// The mutex guards everything that changes after construction. In setup that is only
// m_finalStatus, so m_codePage and m_keyIsNull are read without it.
struct CStandInRights::CState {
    CStandInSetup setup;
    ProtectAction action;
    mutable std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<CHandOver> runs;
    std::map<std::string, std::string> urls;
    // The run being put together by each thread.
    std::map<std::thread::id, CHandOver> current;
    int created = 0;

    std::string Text(BSTR text) const {
        std::string out;
        // A text that can't be converted fails the running test, but the call goes on with
        // whatever out holds.
        EXPECT_EQ(BstrToAnsi(text, &out, setup.m_codePage), S_OK);
        return out;
    }

    HRESULT Step(const std::string& name, const std::string& argument = {}) {
        std::lock_guard<std::mutex> lock(mutex);
        // Logged before the failure is decided, so the failing call is in the log as well.
        // Step("header.KeyID", "7") adds "header.KeyID(7)", while m_failStep is compared with the
        // name alone, "header.KeyID".
        calls.push_back(name + "(" + argument + ")");
        return name == setup.m_failStep ? setup.m_failStatus : S_OK;
    }

    // Succeeds with a null string when text is null, which is how m_keyIsNull gives a missing key
    // without an error. The caller owns the string.
    HRESULT GiveText(const std::string& name, const char16_t* text, BSTR* out) {
        const HRESULT hr = Step(name);
        *out = nullptr;
        if (SUCCEEDED(hr) && text != nullptr) {
            *out = SysAllocString(text);
        }
        return hr;
    }

    // Notes a value of this thread's run.
    void Note(std::string CHandOver::*field, const std::string& value) {
        std::lock_guard<std::mutex> lock(mutex);
        // The first note creates the thread's record. Parallel runs stay apart this way, but a
        // run's setters must be called on the thread that calls ProtectFile.
        current[std::this_thread::get_id()].*field = value;
    }
};

namespace {

using CState = CStandInRights::CState;

class CKeysStandIn : public CComObjectBase<IRightsKeys> {
public:
    explicit CKeysStandIn(CState* state) : m_state(state) {}
    HRESULT put_KeyID(BSTR v) override {
        const std::string text = m_state->Text(v);
        // Noted before the step is judged, so the record has the value even when this step is the
        // one that fails.
        m_state->Note(&CHandOver::keyId, text);
        return m_state->Step("keys.KeyID", text);
    }
    HRESULT put_Seed(BSTR v) override { return m_state->Step("keys.Seed", m_state->Text(v)); }
    HRESULT get_ContentKey(BSTR* out) override {
        return m_state->GiveText("keys.ContentKey", m_state->setup.m_keyIsNull ? nullptr : u"S0VZ",
                                 out);
    }

private:
    CState* m_state;
};

// Keeps its id and address itself, since get_Header pairs them for Urls().
class CHeaderStandIn : public CComObjectBase<IRightsHeader> {
public:
    explicit CHeaderStandIn(CState* state) : m_state(state) {}
    HRESULT put_ContentID(BSTR v) override {
        m_id = m_state->Text(v);
        m_state->Note(&CHandOver::id, m_id);
        return m_state->Step("header.ContentID", m_id);
    }
    HRESULT put_KeyID(BSTR v) override { return m_state->Step("header.KeyID", m_state->Text(v)); }
    HRESULT put_LicenceAcqURL(BSTR v) override {
        m_url = m_state->Text(v);
        m_state->Note(&CHandOver::url, m_url);
        return m_state->Step("header.URL", m_url);
    }
    HRESULT put_Attribute(BSTR n, BSTR v) override {
        return m_state->Step("header.Attribute", m_state->Text(n) + "=" + m_state->Text(v));
    }
    HRESULT SetContentKey(BSTR v) override {
        return m_state->Step("header.SetContentKey", m_state->Text(v));
    }
    HRESULT Sign(BSTR v) override { return m_state->Step("header.Sign", m_state->Text(v)); }
    HRESULT get_Header(BSTR* out) override {
        {
            // The lock ends with this block because GiveText takes the same mutex, which isn't
            // recursive; holding it on would deadlock. A later header with the same id replaces
            // the address.
            std::lock_guard<std::mutex> lock(m_state->mutex);
            m_state->urls[m_id] = m_url;
        }
        return m_state->GiveText("header.Header", u"<H/>", out);
    }

private:
    CState* m_state;
    std::string m_id, m_url;
};

class CProtectStandIn : public CComObjectBase<IRightsProtect, IRightsProtectObserved> {
public:
    explicit CProtectStandIn(CState* state) : m_state(state) {}
    HRESULT SetObserver(const CProtectObserver* observer, BSTR v) override {
        const std::string name = m_state->Text(v);
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            // Set directly because Note only takes string fields; the block releases the mutex
            // before Note locks it.
            m_state->current[std::this_thread::get_id()].observer = observer;
        }
        m_state->Note(&CHandOver::displayName, name);
        return m_state->Step("protect.SetObserver", name);
    }
    HRESULT put_Header(BSTR v) override {
        return m_state->Step("protect.Header", m_state->Text(v));
    }
    HRESULT put_Key(BSTR v) override { return m_state->Step("protect.Key", m_state->Text(v)); }
    HRESULT put_KeyID(BSTR v) override { return m_state->Step("protect.KeyID", m_state->Text(v)); }
    HRESULT put_InputFile(BSTR v) override {
        const std::string text = m_state->Text(v);
        m_state->Note(&CHandOver::input, text);
        return m_state->Step("protect.InputFile", text);
    }
    HRESULT ProtectFile(BSTR v) override {
        const std::string output = m_state->Text(v);
        // The status is acted on only after the run is recorded, so a failing ProtectFile still
        // counts as a run and leaves no values behind for the thread's next one.
        const HRESULT hr = m_state->Step("protect.ProtectFile", output);
        CHandOver run;
        CStandInRights::ProtectAction action;
        HRESULT finalStatus;
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            const auto mine = m_state->current.find(std::this_thread::get_id());
            // Without a record, because nothing was noted on this thread, the run holds only the
            // output.
            if (mine != m_state->current.end()) {
                run = mine->second;
                m_state->current.erase(mine);
            }
            run.output = output;
            m_state->runs.push_back(run);
            // The stored copy drops the borrowed observer, which may be gone when a test reads
            // Runs(). The local run keeps it for the action.
            m_state->runs.back().observer = nullptr;
            // Copied so that it can run without the mutex: an action may then call Calls() or
            // SetFinalStatus(), and runs on other threads aren't held up.
            action = m_state->action;
            finalStatus = m_state->setup.m_finalStatus;
        }
        if (FAILED(hr)) {
            return hr;
        }
        // An action, when set, decides the result alone, and m_finalStatus is not used.
        return action ? action(run) : finalStatus;
    }

private:
    CState* m_state;
};

// The protect object of another implementation, without the optional
// interface.
class CPlainProtectStandIn : public CComObjectBase<IRightsProtect> {
public:
    explicit CPlainProtectStandIn(CState* state) : m_inner(state) {}
    HRESULT put_Header(BSTR v) override { return m_inner.put_Header(v); }
    HRESULT put_Key(BSTR v) override { return m_inner.put_Key(v); }
    HRESULT put_KeyID(BSTR v) override { return m_inner.put_KeyID(v); }
    HRESULT put_InputFile(BSTR v) override { return m_inner.put_InputFile(v); }
    HRESULT ProtectFile(BSTR v) override { return m_inner.ProtectFile(v); }

private:
    // Does the work, so calls and runs are logged under the same names as with the observed
    // variant.
    CProtectStandIn m_inner;
};

// An object that offers none of the rights interfaces.
struct IUnrelated : IUnknown {
    static constexpr IID Uuid() { return "{6A3F1C52-0D4B-4E8A-9B1F-2C7D5E8A9B10}"_guid; }
};
// Registered in place of the header when m_headerHasInterface is false: the object can be created
// but isn't an IRightsHeader.
class CUnrelated : public CComObjectBase<IUnrelated> {
public:
    // Takes the state only because Factory passes it to every class.
    explicit CUnrelated(CState*) {}
};

constexpr CLSID kKeysClsid = "{A1A1A1A1-0000-4000-8000-000000000001}"_guid;
constexpr CLSID kHeaderClsid = "{A1A1A1A1-0000-4000-8000-000000000002}"_guid;
constexpr CLSID kProtectClsid = "{A1A1A1A1-0000-4000-8000-000000000003}"_guid;

// The factory shares ownership of the state, but the objects get a bare pointer. They must be
// released before the last factory and the CStandInRights are gone.
template <class T>
ClassFactory Factory(const std::shared_ptr<CState>& state) {
    return [state](IUnknown** out) {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Counted before the object is made, so Created() counts requests to the factories,
            // whatever their result.
            ++state->created;
        }
        return CreateComObject<T>(out, state.get());
    };
}

}  // namespace

CStandInRights::CStandInRights(const CStandInSetup& setup) : m_state(std::make_shared<CState>()) {
    m_state->setup = setup;
    // Without this registration the class table keeps whatever it had for the keys, so a test can
    // see how its code copes.
    if (setup.m_registerKeys) {
        m_registrations.push_back(std::make_unique<CScopedClassRegistration>(
            kKeysClsid, PROGID_RIGHTS_KEYS, CLSCTX_INPROC_SERVER, Factory<CKeysStandIn>(m_state)));
    }
    m_registrations.push_back(std::make_unique<CScopedClassRegistration>(
        kHeaderClsid, PROGID_RIGHTS_HEADER, CLSCTX_INPROC_SERVER,
        setup.m_headerHasInterface ? Factory<CHeaderStandIn>(m_state)
                                   : Factory<CUnrelated>(m_state)));
    m_registrations.push_back(std::make_unique<CScopedClassRegistration>(
        kProtectClsid, PROGID_RIGHTS_PROTECT, CLSCTX_INPROC_SERVER,
        setup.m_protectObserved ? Factory<CProtectStandIn>(m_state)
                                : Factory<CPlainProtectStandIn>(m_state)));
    // A failed registration fails the test but doesn't stop the constructor.
    for (const auto& registration : m_registrations) {
        EXPECT_EQ(registration->Status(), S_OK);
    }
}

CStandInRights::~CStandInRights() {
    // Each registration restores the table it found, so they go last first.
    while (!m_registrations.empty()) {
        // Done by hand because a vector's destructor promises no such order.
        m_registrations.pop_back();
    }
}

// Applies to runs that reach the end of ProtectFile from now on, also those already begun.
void CStandInRights::SetFinalStatus(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->setup.m_finalStatus = hr;
}

// An empty action brings the final status back into use.
void CStandInRights::SetProtectAction(ProtectAction action) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->action = std::move(action);
}

std::vector<std::string> CStandInRights::Calls() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->calls;
}

// Runs, addresses and the count of created objects stay.
void CStandInRights::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->calls.clear();
}

// In the order in which the ProtectFile calls were recorded, which with several threads may differ
// from the order they began.
std::vector<CHandOver> CStandInRights::Runs() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->runs;
}

std::map<std::string, std::string> CStandInRights::Urls() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->urls;
}

int CStandInRights::Created() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->created;
}
