/*
 * Enters the three rights classes in the class registry, each with a factory that creates its
 * object, after handing the status texts to the message table.
 */
#include "rights/RightsRegistration.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/ComObject.h"
#include "rights/RightsErrors.h"
#include "rights/RightsHeader.h"
#include "rights/RightsKeys.h"
#include "rights/RightsProtect.h"
#include "rights/api/RightsInterfaces.h"

namespace {

// T appears only inside the factory, so the compiler cannot notice a CLSID or ProgID paired with
// the wrong class.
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
    // The first failure stops the rest and is returned; classes registered before it are not taken
    // back.
    if (SUCCEEDED(hr)) {
        hr = Register<CRightsHeader>(CLSID_RightsHeader, PROGID_RIGHTS_HEADER);
    }
    if (SUCCEEDED(hr)) {
        hr = Register<CRightsProtect>(CLSID_RightsProtect, PROGID_RIGHTS_PROTECT);
    }
    return hr;
}
