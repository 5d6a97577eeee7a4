#pragma once
// The table of object classes the process can create: each class has a
// CLSID, optionally a ProgID (its name, matched without regard to the case
// of ASCII letters), the server contexts it is registered for and a factory
// that makes an instance. The program fills it at start-up; tests put their
// own classes under the same names and restore the table afterwards.
// All members are safe to call from several threads at once.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/com/Unknown.h"

// Server contexts, as CoCreateInstance's class-context mask names them.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
// Every kind of server (23).
inline constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Makes one instance and stores its IUnknown with one reference in
// *ppUnknown (never null when called), or returns a failure status and
// leaves *ppUnknown null.
using ClassFactory = std::function<HRESULT(IUnknown** ppUnknown)>;

// One registered class.
struct CClassEntry {
    CLSID m_clsid = GUID_NULL;
    std::u16string m_progId;  // empty when the class has no name
    DWORD m_contexts = 0;     // CLSCTX_ bits the class is registered for
    ClassFactory m_factory;
};

class CClassRegistry {
public:
    // A copy of the whole table, for Restore.
    class CState;

    // The process's table.
    static CClassRegistry& Instance();

    // Registers a class, replacing whatever was registered under the same
    // CLSID and pointing the ProgID (when not empty) at this class: S_OK;
    // E_INVALIDARG for GUID_NULL, no context bit or an empty factory;
    // E_OUTOFMEMORY when memory runs out.
    [[nodiscard]] HRESULT Register(REFCLSID clsid, std::u16string_view progId, DWORD contexts,
                                   ClassFactory factory);

    // Removes the class and the ProgIDs that name it; S_FALSE when it was not
    // registered.
    HRESULT Unregister(REFCLSID clsid);

    // The CLSID that progId names; false when no class has that name.
    bool FindProgId(std::u16string_view progId, CLSID* pclsid) const;

    // A copy of the class registered under clsid; false when there is none.
    bool FindClass(REFCLSID clsid, CClassEntry* entry) const;

    // The table as it is now.
    [[nodiscard]] std::shared_ptr<const CState> Save() const;

    // Puts back a table that Save returned.
    void Restore(const std::shared_ptr<const CState>& state);

private:
    CClassRegistry();
    ~CClassRegistry();
    CClassRegistry(const CClassRegistry&) = delete;
    CClassRegistry& operator=(const CClassRegistry&) = delete;

    struct CImpl;
    std::unique_ptr<CImpl> m_impl;
};

// Registers a class for the lifetime of this object and then restores the
// whole table as it was before (meant for tests; nest them last in, first
// out).
class CScopedClassRegistration {
public:
    CScopedClassRegistration(REFCLSID clsid, std::u16string_view progId, DWORD contexts,
                             ClassFactory factory);
    ~CScopedClassRegistration();
    CScopedClassRegistration(const CScopedClassRegistration&) = delete;
    CScopedClassRegistration& operator=(const CScopedClassRegistration&) = delete;

    // The status of the registration.
    HRESULT Status() const { return m_status; }

private:
    std::shared_ptr<const CClassRegistry::CState> m_saved;
    HRESULT m_status;
};
