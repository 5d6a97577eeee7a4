/*
 * Tracks each thread's apartment and creates objects through the class registry. The apartment
 * state is thread-local, so it needs no lock, and CoCreateInstance refuses a thread that has not
 * entered one. By name, a caller goes from CLSIDFromProgID to CoCreateInstance, which runs the
 * factory, swaps its reference for the requested interface and turns the factory's exceptions into
 * statuses. OleRun then starts an object that offers IRunnable.
 */
#include "platform/com/ComRuntime.h"

#include <new>
#include <string_view>

#include "platform/com/ComError.h"

namespace {

// The calling thread's apartment.
struct CApartment {
    bool m_initialised = false;
    APTTYPE m_type = APTTYPE_STA;
    unsigned long m_count = 0;  // successful initialisations not yet undone
};

thread_local CApartment t_apartment;

// The status for the exception being handled; called inside a catch block.
HRESULT StatusOfCurrentException() {
    // Rethrowing lets the catch clauses sort the exception by type. A CComError with a success
    // status becomes E_UNEXPECTED, since CoCreateInstance has no object to give at that point.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const CComError& error) {
        return FAILED(error.Error()) ? error.Error() : E_UNEXPECTED;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    if (reserved != nullptr) {
        return E_INVALIDARG;
    }
    // Only bit 0x2 decides: 0x6 asks for STA, 0x4 for MTA.
    const APTTYPE wanted = (coInit & COINIT_APARTMENTTHREADED) != 0 ? APTTYPE_STA : APTTYPE_MTA;
    CApartment& apartment = t_apartment;
    if (apartment.m_initialised) {
        if (apartment.m_type != wanted) {
            return RPC_E_CHANGED_MODE;
        }
        ++apartment.m_count;
        return S_FALSE;
    }
    apartment.m_initialised = true;
    apartment.m_type = wanted;
    apartment.m_count = 1;
    return S_OK;
}

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    CApartment& apartment = t_apartment;
    if (!apartment.m_initialised) {
        return;
    }
    // After two successful initialisations the first call takes the count from 2 to 1; the second
    // resets the state, and the thread may then enter either kind.
    if (--apartment.m_count == 0) {
        apartment = CApartment{};
    }
}

HRESULT CoGetApartmentType(APTTYPE* type) {
    if (type == nullptr) {
        return E_INVALIDARG;
    }
    if (!t_apartment.m_initialised) {
        return CO_E_NOTINITIALIZED;
    }
    *type = t_apartment.m_type;
    return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID pclsid) {
    if (progId == nullptr || pclsid == nullptr) {
        return E_INVALIDARG;
    }
    try {
        if (CClassRegistry::Instance().FindProgId(std::u16string_view(progId), pclsid)) {
            return S_OK;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *pclsid = GUID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD clsContext, REFIID riid,
                         void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!t_apartment.m_initialised) {
        return CO_E_NOTINITIALIZED;
    }
    // Declared outside the try block so that the handler can release what the factory stored
    // before it threw.
    IUnknown* object = nullptr;
    try {
        CClassEntry entry;
        // A class registered for 0x1 but asked for with 0x4 counts as not registered.
        if (!CClassRegistry::Instance().FindClass(rclsid, &entry) ||
            (entry.m_contexts & clsContext) == 0) {
            return REGDB_E_CLASSNOTREG;
        }
        if (pUnkOuter != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        const HRESULT hr = entry.m_factory(&object);
        if (FAILED(hr)) {
            if (object != nullptr) {
                object->Release();
            }
            return hr;
        }
        if (object == nullptr) {
            return E_UNEXPECTED;  // a factory that reports success must give an object
        }
    } catch (...) {
        // A factory that threw after handing over an object still owns none.
        if (object != nullptr) {
            object->Release();
        }
        return StatusOfCurrentException();
    }
    // The caller's reference is taken before the factory's is given back, so the object survives
    // the swap: a new CComObjectBase object counts 1, 2, 1. If it lacks riid the count goes 1, 0
    // and it is destroyed.
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    if (FAILED(hr)) {
        *ppv = nullptr;
    }
    return hr;
}

HRESULT OleRun(IUnknown* pUnknown) {
    if (pUnknown == nullptr) {
        return E_INVALIDARG;
    }
    IRunnable* runnable = nullptr;
    // A refused query is no error here: the object simply has nothing to run.
    if (FAILED(pUnknown->QueryInterface(IID_IRunnable, reinterpret_cast<void**>(&runnable))) ||
        runnable == nullptr) {
        return S_OK;
    }
    const HRESULT hr = runnable->Run();
    runnable->Release();
    return hr;
}
