#pragma once
// The root of every object interface: reference counting and asking an
// object for another of its interfaces.
//
// An interface is a struct deriving IUnknown (or another interface) with
// pure virtual methods only, and a static constexpr Uuid() giving its IID,
// which UuidOf<T>() and the object helpers read. An object lives as long as
// someone holds a reference: AddRef takes one, Release gives one back and
// destroys the object when it was the last. QueryInterface on success
// stores the interface pointer with one new reference in *ppv; on failure it
// stores null.

#include <cstdint>

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

using ULONG = std::uint32_t;

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
    static constexpr IID Uuid() { return IID_IUnknown; }

    // Stores in *ppv this object's interface riid with one new reference:
    // S_OK; E_NOINTERFACE with *ppv null when the object has no such
    // interface; E_POINTER when ppv is null.
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;

    // Takes one reference; returns the new count (for diagnostics only).
    virtual ULONG AddRef() = 0;

    // Gives one reference back, destroying the object with the last one;
    // returns the new count (for diagnostics only).
    virtual ULONG Release() = 0;

protected:
    // Objects are destroyed only through Release.
    virtual ~IUnknown() = default;
};

// The IID of an interface type T (T::Uuid()).
template <class T>
constexpr IID UuidOf() {
    return T::Uuid();
}
