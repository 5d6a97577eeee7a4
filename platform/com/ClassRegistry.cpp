/*
 * Keeps the process's table of creatable classes as two maps, CLSID to entry and folded ProgID to
 * CLSID, under one reader-writer lock. Creation by name takes two lookups, FindProgId and then
 * FindClass; each locks separately, so the table may change between them. Lookups and Save share
 * the lock, while changes hold it exclusively. A scoped registration saves a copy of the table and
 * puts it back at the end.
 */
#include "platform/com/ClassRegistry.h"

#include <map>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

namespace {

// ProgIDs are compared without regard to the case of ASCII letters.
std::u16string ProgIdKey(std::u16string_view progId) {
    std::u16string key(progId);
    for (char16_t& c : key) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return key;
}

}  // namespace

class CClassRegistry::CState {
public:
    std::unordered_map<CLSID, CClassEntry> m_classes;
    std::map<std::u16string, CLSID> m_progIds;  // key: ProgIdKey
};

struct CClassRegistry::CImpl {
    mutable std::shared_mutex m_mutex;
    CState m_state;
};

CClassRegistry::CClassRegistry() : m_impl(std::make_unique<CImpl>()) {}

CClassRegistry::~CClassRegistry() = default;

CClassRegistry& CClassRegistry::Instance() {
    static CClassRegistry registry;
    return registry;
}

HRESULT CClassRegistry::Register(REFCLSID clsid, std::u16string_view progId, DWORD contexts,
                                 ClassFactory factory) {
    // Bits outside CLSCTX_ALL do not count: a mask of 0x8 alone gives 0x8 & 0x17 = 0 and is
    // refused.
    if (clsid == GUID_NULL || (contexts & CLSCTX_ALL) == 0 || !factory) {
        return E_INVALIDARG;
    }
    try {
        CClassEntry entry{clsid, std::u16string(progId), contexts & CLSCTX_ALL, std::move(factory)};
        const std::u16string key = ProgIdKey(progId);
        std::unique_lock lock(m_impl->m_mutex);
        CState& state = m_impl->m_state;
        if (!key.empty()) {
            state.m_progIds[key] = clsid;
        }
        state.m_classes[clsid] = std::move(entry);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CClassRegistry::Unregister(REFCLSID clsid) {
    std::unique_lock lock(m_impl->m_mutex);
    CState& state = m_impl->m_state;
    if (state.m_classes.erase(clsid) == 0) {
        return S_FALSE;
    }
    // Register adds a name without dropping earlier ones, so one CLSID may have several; the map
    // is keyed by name, hence the full scan.
    std::erase_if(state.m_progIds, [&clsid](const auto& item) { return item.second == clsid; });
    return S_OK;
}

bool CClassRegistry::FindProgId(std::u16string_view progId, CLSID* pclsid) const {
    const std::u16string key = ProgIdKey(progId);
    std::shared_lock lock(m_impl->m_mutex);
    const CState& state = m_impl->m_state;
    const auto found = state.m_progIds.find(key);
    if (found == state.m_progIds.end()) {
        return false;
    }
    if (pclsid != nullptr) {
        *pclsid = found->second;
    }
    return true;
}

// Copies the entry under the lock, so a caller can run the factory after the lock is released and
// the factory may use the registry itself.
bool CClassRegistry::FindClass(REFCLSID clsid, CClassEntry* entry) const {
    std::shared_lock lock(m_impl->m_mutex);
    const CState& state = m_impl->m_state;
    const auto found = state.m_classes.find(clsid);
    if (found == state.m_classes.end()) {
        return false;
    }
    if (entry != nullptr) {
        *entry = found->second;
    }
    return true;
}

std::shared_ptr<const CClassRegistry::CState> CClassRegistry::Save() const {
    std::shared_lock lock(m_impl->m_mutex);
    return std::make_shared<const CState>(m_impl->m_state);
}

void CClassRegistry::Restore(const std::shared_ptr<const CState>& state) {
    if (!state) {
        return;
    }
    // Copied before locking, so a failed allocation leaves the current table as it was, and the
    // saved one can be restored again.
    CState copy = *state;
    std::unique_lock lock(m_impl->m_mutex);
    m_impl->m_state = std::move(copy);
}

// m_saved is declared before m_status, so Save runs before Register; the other order would save
// the new class too.
CScopedClassRegistration::CScopedClassRegistration(REFCLSID clsid, std::u16string_view progId,
                                                   DWORD contexts, ClassFactory factory)
    : m_saved(CClassRegistry::Instance().Save()),
      m_status(CClassRegistry::Instance().Register(clsid, progId, contexts, std::move(factory))) {}

// Other registrations made in the meantime are lost too. If A is destroyed before the B nested in
// it, B's restore brings A's class back.
CScopedClassRegistration::~CScopedClassRegistration() {
    CClassRegistry::Instance().Restore(m_saved);
}
