#include "protect/ProtectMediaFile.h"

#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "platform/com/Bstr.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/ComError.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ComRuntime.h"
#include "platform/uicore/UiServices.h"
#include "rights/api/RightsInterfaces.h"

namespace {

// The attribute every protected file carries.
constexpr char16_t kCopyrightName[] = u"Copyright";
constexpr char16_t kCopyrightValue[] = u"Kestrune软件";

// Creates the object registered under progId and asks it for T. An object
// without T stays empty and S_OK is returned: the first step on it fails
// with E_POINTER. Any other failure is returned.
template <class T>
HRESULT CreateRightsObject(const char16_t* progId, CComPtr<T>& object) {
    CLSID clsid{};
    CComPtr<IUnknown> unknown;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                              reinterpret_cast<void**>(&unknown));
    }
    if (SUCCEEDED(hr)) {
        hr = OleRun(unknown.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = unknown->QueryInterface(UuidOf<T>(), reinterpret_cast<void**>(&object));
    }
    return FAILED(hr) && hr != E_NOINTERFACE ? hr : S_OK;
}

// One step that gives a text to an object: an empty object is E_POINTER; the
// narrow text is converted from the ANSI code page, and a conversion that
// fails is the step's status.
template <class T>
HRESULT Give(T* object, HRESULT (T::*step)(BSTR), std::string_view ansi) {
    if (object == nullptr) {
        return E_POINTER;
    }
    CComBSTR text;
    const HRESULT converted = text.AssignAnsi(ansi);
    return FAILED(converted) ? converted : (object->*step)(text.Get());
}

// One step that reads a text from an object, as narrow text in the ANSI code
// page; a step that returns no text gives an empty one.
template <class T>
HRESULT Take(T* object, HRESULT (T::*step)(BSTR*), std::string& ansi) {
    if (object == nullptr) {
        return E_POINTER;
    }
    CComBSTR text;
    const HRESULT hr = (object->*step)(&text);
    return FAILED(hr) ? hr : text.ToAnsi(&ansi);
}

// Step 7: the fixed attribute, name first, then value.
HRESULT GiveCopyright(IRightsHeader* header) {
    if (header == nullptr) {
        return E_POINTER;
    }
    CComBSTR name;
    CComBSTR value;
    HRESULT hr = name.Assign(kCopyrightName);
    if (SUCCEEDED(hr)) {
        hr = value.Assign(kCopyrightValue);
    }
    return FAILED(hr) ? hr : header->put_Attribute(name.Get(), value.Get());
}

// Hands the observer and the input's display name to a protect object that
// takes them; one that does not offer the interface protects without them.
HRESULT ObserveProtection(IRightsProtect* protect, const CProtectObserver* observer,
                          const char* displayName) {
    if (protect == nullptr) {
        return E_POINTER;
    }
    CComPtr<IRightsProtectObserved> observed;
    const HRESULT hr = protect->QueryInterface(UuidOf<IRightsProtectObserved>(),
                                               reinterpret_cast<void**>(&observed));
    if (hr == E_NOINTERFACE) {
        return S_OK;
    }
    if (FAILED(hr)) {
        return hr;
    }
    CComBSTR name;
    const HRESULT converted = name.AssignAnsi(displayName ? displayName : "");
    return FAILED(converted) ? converted : observed->SetObserver(observer, name.Get());
}

// The three objects' creation and the fifteen steps, in order; returns the
// status of the last step, or that of the first that failed, which ends the
// run. With an observer or a display name, the protect object is given them
// before the last step.
HRESULT RunSteps(const char* inputPath, const char* outputPath, const char* licenceUrl,
                 const char* contentId, const CProtectObserver* observer, const char* displayName) {
    const std::string seed = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, "");
    const std::string signingKey = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_SIGNING_KEY, "");
    const std::string_view id = contentId ? contentId : "";

    // Declared in creation order, so they are released protect, header, keys.
    CComPtr<IRightsKeys> keys;
    CComPtr<IRightsHeader> header;
    CComPtr<IRightsProtect> protect;
    std::string contentKey;
    CComBSTR headerText;
    const std::function<HRESULT()> steps[] = {
        [&] { return CreateRightsObject(PROGID_RIGHTS_KEYS, keys); },
        [&] { return CreateRightsObject(PROGID_RIGHTS_HEADER, header); },
        [&] { return CreateRightsObject(PROGID_RIGHTS_PROTECT, protect); },
        [&] { return Give(keys.Get(), &IRightsKeys::put_KeyID, id); },
        [&] { return Give(keys.Get(), &IRightsKeys::put_Seed, seed); },
        [&] { return Take(keys.Get(), &IRightsKeys::get_ContentKey, contentKey); },
        [&] { return Give(header.Get(), &IRightsHeader::put_ContentID, id); },
        [&] { return Give(header.Get(), &IRightsHeader::put_KeyID, id); },
        [&] {
            return Give(header.Get(), &IRightsHeader::put_LicenceAcqURL,
                        licenceUrl ? licenceUrl : "");
        },
        [&] { return GiveCopyright(header.Get()); },
        [&] { return Give(header.Get(), &IRightsHeader::SetContentKey, contentKey); },
        [&] { return Give(header.Get(), &IRightsHeader::Sign, signingKey); },
        [&] { return header ? header->get_Header(&headerText) : E_POINTER; },
        [&] { return protect ? protect->put_Header(headerText.Get()) : E_POINTER; },
        [&] { return Give(protect.Get(), &IRightsProtect::put_Key, contentKey); },
        [&] { return Give(protect.Get(), &IRightsProtect::put_KeyID, id); },
        [&] {
            return Give(protect.Get(), &IRightsProtect::put_InputFile, inputPath ? inputPath : "");
        },
        [&] {
            const bool observed =
                observer != nullptr || (displayName != nullptr && *displayName != '\0');
            return observed ? ObserveProtection(protect.Get(), observer, displayName) : S_OK;
        },
        [&] {
            return Give(protect.Get(), &IRightsProtect::ProtectFile, outputPath ? outputPath : "");
        },
    };
    HRESULT status = S_OK;
    for (const std::function<HRESULT()>& step : steps) {
        status = step();
        if (FAILED(status)) {
            return status;
        }
    }
    return status;
}

thread_local CProtectReportCapture* t_pReportCapture = nullptr;

// The report of a failed run: one line on standard error, then the same
// message in a box without owner or title.
void Report(const std::string& message) {
    std::fprintf(stderr, "COM Exception: %s\n", message.c_str());
    std::fflush(stderr);
    MessageBoxA(nullptr, message.c_str(), "", MB_OK);
}

}  // namespace

bool CProtectReportCapture::Hand(const std::string& message, HRESULT status) {
    if (t_pReportCapture == nullptr) {
        return false;
    }
    t_pReportCapture->m_message = message;
    t_pReportCapture->m_status = status;
    return true;
}

CProtectReportCapture::CProtectReportCapture() : m_pOuter(t_pReportCapture) {
    t_pReportCapture = this;
}

CProtectReportCapture::~CProtectReportCapture() {
    t_pReportCapture = m_pOuter;
}

HRESULT ProtectMediaFile(const char* inputPath, const char* outputPath, const char* licenceUrl,
                         const char* contentId) {
    return ProtectMediaFile(inputPath, outputPath, licenceUrl, contentId, nullptr, nullptr);
}

HRESULT ProtectMediaFile(const char* inputPath, const char* outputPath, const char* licenceUrl,
                         const char* contentId, const CProtectObserver* observer,
                         const char* displayName) {
    const HRESULT init = CoInitialize(nullptr);
    if (FAILED(init)) {
        return init;
    }
    // The one edge: a failed step's status becomes the report and E_FAIL.
    // Only an allocation in the standard library throws here.
    HRESULT result = E_FAIL;
    try {
        result = RunSteps(inputPath, outputPath, licenceUrl, contentId, observer, displayName);
    } catch (const std::bad_alloc&) {
        result = E_OUTOFMEMORY;
    }
    if (FAILED(result)) {
        const std::string message = MakeErrorMessage(result);
        if (!CProtectReportCapture::Hand(message, result)) {
            Report(message);
        }
        result = E_FAIL;
    }
    CoUninitialize();
    return result;
}
