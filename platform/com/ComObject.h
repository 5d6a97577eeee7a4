#pragma once
// CComObjectBase<Interfaces...>: the IUnknown half of an object class. A
// class derives from it with the interfaces it offers, implements their own
// methods and gets QueryInterface, AddRef and Release:
//
//     class CKeys : public CComObjectBase<IKeys> { ... };
//
// QueryInterface answers IID_IUnknown and the IID of each listed interface
// (its Uuid()), nothing else; an interface's base interfaces other than
// IUnknown are answered only when they are listed too. The reference count
// is atomic, so references may be taken and given back on several threads.
// A new object has the count 0: the first QueryInterface (or AddRef) takes
// it to 1, and the Release that brings it back to 0 deletes the object, so
// objects must be made with new.

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/Unknown.h"

// Number of objects made from CComObjectBase that are alive in the process,
// so tests can check that everything made was destroyed.
inline std::atomic<long>& ComObjectCount() {
    static std::atomic<long> count{0};
    return count;
}

template <class First, class... Rest>
class CComObjectBase : public First, public Rest... {
    static_assert((std::is_base_of_v<IUnknown, First> && ... && std::is_base_of_v<IUnknown, Rest>),
                  "every listed interface derives IUnknown");

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            // One identity: the IUnknown of the first interface.
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!Find<First, Rest...>(riid, ppv)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    ULONG AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override {
        const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) {
            delete this;
        }
        return count;
    }

protected:
    CComObjectBase() { ComObjectCount().fetch_add(1, std::memory_order_relaxed); }
    CComObjectBase(const CComObjectBase&) = delete;
    CComObjectBase& operator=(const CComObjectBase&) = delete;
    ~CComObjectBase() override { ComObjectCount().fetch_sub(1, std::memory_order_relaxed); }

private:
    template <class I, class... More>
    bool Find(REFIID riid, void** ppv) {
        if (riid == UuidOf<I>()) {
            *ppv = static_cast<I*>(this);
            return true;
        }
        if constexpr (sizeof...(More) > 0) {
            return Find<More...>(riid, ppv);
        } else {
            return false;
        }
    }

    std::atomic<ULONG> m_refCount{0};
};

// Makes a T with new (nothrow) and stores its IUnknown with one reference in
// *ppUnknown: S_OK, E_OUTOFMEMORY when memory runs out, E_POINTER for a null
// out pointer. Meant as a class factory for the class registry.
template <class T, class... Args>
HRESULT CreateComObject(IUnknown** ppUnknown, Args&&... args) {
    if (ppUnknown == nullptr) {
        return E_POINTER;
    }
    *ppUnknown = nullptr;
    T* object = nullptr;
    try {
        object = new (std::nothrow) T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnknown));
}
