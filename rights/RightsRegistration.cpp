#include "RightsRegistration.h"

#include "ClassRegistry.h"
#include "ComObject.h"
#include "RightsErrors.h"
#include "RightsHeader.h"
#include "RightsInterfaces.h"
#include "RightsKeys.h"
#include "RightsProtect.h"

namespace {

template <class T>
HRESULT Register(REFCLSID clsid, const char16_t* progId) {
    return CClassRegistry::Instance().Register(
        clsid, progId, CLSCTX_INPROC_SERVER,
        [](IUnknown** ppUnknown) { return CreateComObject<T>(ppUnknown); });
}

}  // namespace

HRESULT RegisterRightsObjects() {
    RegisterRightsMessages();
    HRESULT hr = Register<CRightsKeys>(CLSID_RightsKeys, PROGID_RIGHTS_KEYS);
    if (SUCCEEDED(hr)) {
        hr = Register<CRightsHeader>(CLSID_RightsHeader, PROGID_RIGHTS_HEADER);
    }
    if (SUCCEEDED(hr)) {
        hr = Register<CRightsProtect>(CLSID_RightsProtect, PROGID_RIGHTS_PROTECT);
    }
    return hr;
}
