#pragma once
// The object runtime: per-thread apartments, creating objects by ProgID and
// CLSID from the class registry (ClassRegistry.h), and putting them into the
// running state.
//
// Every thread has an apartment state of its own: not initialised, single-
// threaded (STA) or multithreaded (MTA), with a count of successful
// initialisations. Several threads may each run their own apartment at once;
// objects are made in the caller's process and thread whatever the apartment.

#include "platform/com/ClassRegistry.h"
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/OleChar.h"
#include "platform/com/Unknown.h"

// Apartment kinds for CoInitializeEx (the other bits are accepted and have no
// effect here).
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;

// The apartment a thread runs in.
enum APTTYPE : int {
    APTTYPE_STA = 0,
    APTTYPE_MTA = 1,
};

// Enters the calling thread into an apartment: S_OK the first time, S_FALSE
// when the thread is already in an apartment of the same kind (each counts
// and needs its own CoUninitialize), RPC_E_CHANGED_MODE when it is in the
// other kind (nothing changes), E_INVALIDARG when reserved is not null.
[[nodiscard]] HRESULT CoInitializeEx(void* reserved, DWORD coInit);

// CoInitializeEx(reserved, COINIT_APARTMENTTHREADED).
[[nodiscard]] HRESULT CoInitialize(void* reserved);

// Undoes one successful CoInitialize(Ex) (S_OK or S_FALSE) of the calling
// thread; the last one leaves the apartment. Does nothing on a thread that
// is not initialised.
void CoUninitialize();

// The kind of apartment of the calling thread: S_OK, or CO_E_NOTINITIALIZED
// when it has none; E_INVALIDARG for a null argument.
[[nodiscard]] HRESULT CoGetApartmentType(APTTYPE* type);

// The CLSID of the class registered under progId: S_OK; CO_E_CLASSSTRING
// (and GUID_NULL) when no class has that name; E_INVALIDARG for a null
// argument. Needs no apartment.
[[nodiscard]] HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID pclsid);

// Makes an instance of the class and stores its interface riid with one
// reference in *ppv (null on every failure). In order of checking:
// E_POINTER for a null ppv; CO_E_NOTINITIALIZED when the calling thread has
// no apartment; REGDB_E_CLASSNOTREG when the CLSID is not registered or not
// for any context in clsContext (CLSCTX_ALL admits every one);
// CLASS_E_NOAGGREGATION when pUnkOuter is not null (no class can be
// aggregated); the factory's failure status; E_NOINTERFACE when the object
// lacks riid (the object is destroyed). The factory's exceptions do not
// escape: out of memory becomes E_OUTOFMEMORY, a CComError its failure
// status, anything else E_UNEXPECTED.
[[nodiscard]] HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD clsContext,
                                       REFIID riid, void** ppv);

// An object that must do something before it runs implements IRunnable;
// OleRun calls Run and gives back its status, which lets an object (or a
// test's stand-in) refuse to run.
// {4B6B4461-75BC-4E69-B529-EE533A446613}
inline constexpr IID IID_IRunnable = {
    0x4B6B4461, 0x75BC, 0x4E69, {0xB5, 0x29, 0xEE, 0x53, 0x3A, 0x44, 0x66, 0x13}};

struct IRunnable : IUnknown {
    static constexpr IID Uuid() { return IID_IRunnable; }

    // Puts the object into the running state: S_OK, or a failure status.
    virtual HRESULT Run() = 0;
};

// Puts an object into the running state: S_OK for an object that needs
// nothing for it (all in-process objects), else the status of its
// IRunnable::Run; E_INVALIDARG for null.
[[nodiscard]] HRESULT OleRun(IUnknown* pUnknown);
