#pragma once
// CComPtr<T>: an owning reference to an interface T. It holds at most one
// reference and gives it back when it is destroyed, reset or assigned over.

#include <cassert>
#include <cstddef>
#include <utility>

#include "platform/com/Unknown.h"

template <class T>
class CComPtr {
public:
    // An empty reference.
    CComPtr() noexcept = default;
    CComPtr(std::nullptr_t) noexcept {}

    // Shares p: takes a reference of its own (p may be null).
    CComPtr(T* p) noexcept : m_p(p) {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }

    CComPtr(const CComPtr& other) noexcept : CComPtr(other.m_p) {}
    CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}

    ~CComPtr() { Release(); }

    CComPtr& operator=(const CComPtr& other) noexcept {
        CComPtr(other).Swap(*this);
        return *this;
    }
    CComPtr& operator=(CComPtr&& other) noexcept {
        CComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    CComPtr& operator=(T* p) noexcept {
        CComPtr(p).Swap(*this);
        return *this;
    }
    CComPtr& operator=(std::nullptr_t) noexcept {
        Release();
        return *this;
    }

    // Gives the held reference back and becomes empty.
    void Release() noexcept {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }

    // Takes over a reference the caller owns, without AddRef.
    void Attach(T* p) noexcept {
        Release();
        m_p = p;
    }

    // Hands the held reference to the caller, who then owns it.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(m_p, nullptr); }

    // The interface pointer, still owned by this object.
    T* Get() const noexcept { return m_p; }
    operator T*() const noexcept { return m_p; }
    T* operator->() const noexcept {
        assert(m_p != nullptr);
        return m_p;
    }

    // Where an out-parameter stores a new reference (void** casts included).
    // The held reference, if any, is given back first.
    T** operator&() noexcept {
        Release();
        return &m_p;
    }

    // Asks the held object for interface Q and stores the answer in *pp:
    // E_POINTER when empty or pp is null, else QueryInterface's status.
    template <class Q>
    HRESULT QueryInterface(Q** pp) const noexcept {
        if (pp == nullptr) {
            return E_POINTER;
        }
        *pp = nullptr;
        if (m_p == nullptr) {
            return E_POINTER;
        }
        return m_p->QueryInterface(UuidOf<Q>(), reinterpret_cast<void**>(pp));
    }

    // Stores a new reference to the held object in *pp (null when empty).
    HRESULT CopyTo(T** pp) const noexcept {
        if (pp == nullptr) {
            return E_POINTER;
        }
        *pp = m_p;
        if (m_p != nullptr) {
            m_p->AddRef();
        }
        return S_OK;
    }

    void Swap(CComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
