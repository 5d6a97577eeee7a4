#include "protect/ProtectMediaFile.h"

#include <cstdio>
#include <new>
#include <string>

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

void Check(HRESULT hr) {
    if (FAILED(hr)) {
        ComIssueError(hr);
    }
}

// The object a step runs on; an object that could not be had is E_POINTER.
template <class T>
T* Require(const CComPtr<T>& object) {
    if (!object) {
        ComIssueError(E_POINTER);
    }
    return object.Get();
}

// An automation string holding narrow text converted from the ANSI code page.
CComBSTR Text(const std::string& ansi) {
    CComBSTR text;
    Check(text.AssignAnsi(ansi));
    return text;
}

CComBSTR Text(const char16_t* wide) {
    CComBSTR text;
    Check(text.Assign(wide));
    return text;
}

// Creates the object registered under progId and asks it for T. An object
// without T stays empty, and the first step on it fails with E_POINTER; any
// other failure is raised at once.
template <class T>
void CreateRightsObject(const char16_t* progId, CComPtr<T>& object) {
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
    if (FAILED(hr) && hr != E_NOINTERFACE) {
        ComIssueError(hr);
    }
}

// Hands the observer and the input's display name to a protect object that
// takes them; one that does not offer the interface protects without them.
void ObserveProtection(IRightsProtect* protect, const CProtectObserver* observer,
                       const char* displayName) {
    CComPtr<IRightsProtectObserved> observed;
    const HRESULT hr = protect->QueryInterface(UuidOf<IRightsProtectObserved>(),
                                               reinterpret_cast<void**>(&observed));
    if (hr == E_NOINTERFACE) {
        return;
    }
    Check(hr);
    Check(observed->SetObserver(observer, Text(displayName ? displayName : "")));
}

// The fifteen steps; returns the status of the last one. With an observer or
// a display name, the protect object is given them before the last step.
HRESULT RunSteps(const char* inputPath, const char* outputPath, const char* licenceUrl,
                 const char* contentId, const CProtectObserver* observer, const char* displayName) {
    const std::string seed = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, "");
    const std::string signingKey = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_SIGNING_KEY, "");
    const std::string id = contentId ? contentId : "";

    // Declared in creation order, so they are released protect, header, keys.
    CComPtr<IRightsKeys> keys;
    CComPtr<IRightsHeader> header;
    CComPtr<IRightsProtect> protect;
    CreateRightsObject(PROGID_RIGHTS_KEYS, keys);
    CreateRightsObject(PROGID_RIGHTS_HEADER, header);
    CreateRightsObject(PROGID_RIGHTS_PROTECT, protect);

    Check(Require(keys)->put_KeyID(Text(id)));
    Check(Require(keys)->put_Seed(Text(seed)));
    std::string contentKey;
    {
        CComBSTR key;
        Check(Require(keys)->get_ContentKey(&key));
        Check(key.ToAnsi(&contentKey));
    }

    Check(Require(header)->put_ContentID(Text(id)));
    Check(Require(header)->put_KeyID(Text(id)));
    Check(Require(header)->put_LicenceAcqURL(Text(licenceUrl ? licenceUrl : "")));
    Check(Require(header)->put_Attribute(Text(kCopyrightName), Text(kCopyrightValue)));
    Check(Require(header)->SetContentKey(Text(contentKey)));
    Check(Require(header)->Sign(Text(signingKey)));
    CComBSTR headerText;
    Check(Require(header)->get_Header(&headerText));

    Check(Require(protect)->put_Header(headerText.Get()));
    Check(Require(protect)->put_Key(Text(contentKey)));
    Check(Require(protect)->put_KeyID(Text(id)));
    Check(Require(protect)->put_InputFile(Text(inputPath ? inputPath : "")));
    if (observer != nullptr || (displayName != nullptr && *displayName != '\0')) {
        ObserveProtection(protect.Get(), observer, displayName);
    }
    const HRESULT result = Require(protect)->ProtectFile(Text(outputPath ? outputPath : ""));
    Check(result);
    return result;
}

void Report(const CComError& error) {
    const char* message = error.ErrorMessage();
    std::fprintf(stderr, "COM Exception: %s\n", message);
    std::fflush(stderr);
    MessageBoxA(nullptr, message, "", MB_OK);
}

}  // namespace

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
    HRESULT result = E_FAIL;
    try {
        result = RunSteps(inputPath, outputPath, licenceUrl, contentId, observer, displayName);
    } catch (const CComError& error) {
        Report(error);
        result = E_FAIL;
    } catch (const std::bad_alloc&) {
        Report(CComError(E_OUTOFMEMORY));
        result = E_FAIL;
    }
    CoUninitialize();
    return result;
}
