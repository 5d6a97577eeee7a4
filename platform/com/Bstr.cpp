/*
 * Length-prefixed UTF-16 strings are built on malloc, with an owning wrapper and conversions to
 * and from narrow text on top. A block holds a 4-byte byte count, the characters and a terminating
 * zero, and callers get a pointer to the characters, so freeing and measuring step back over the
 * count. Creation goes through SysAllocStringLen, where a per-thread counter can make allocations
 * fail on purpose. Ownership is single: the wrapper frees what it holds unless Detach gives it
 * away.
 */
#include "platform/com/Bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace {

using BstrPrefix = std::uint32_t;

// Allocations left before they fail on this thread; negative means never.
thread_local long t_allocationsLeft = -1;

// bstr must not be null and must come from SysAllocStringLen; the block malloc returned starts at
// this address.
BstrPrefix* PrefixOf(BSTR bstr) {
    return reinterpret_cast<BstrPrefix*>(reinterpret_cast<char*>(bstr) - sizeof(BstrPrefix));
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Leaves room for the prefix and the terminator, so the block's size fits in 32 bits as well:
    // at most 2147483644 characters are accepted.
    constexpr std::size_t kOverhead = sizeof(BstrPrefix) + sizeof(OLECHAR);
    // The byte length must fit the 4-byte prefix.
    if (length > (std::numeric_limits<BstrPrefix>::max() - kOverhead) / sizeof(OLECHAR)) {
        return nullptr;
    }
    if (t_allocationsLeft == 0) {
        return nullptr;
    }
    if (t_allocationsLeft > 0) {
        --t_allocationsLeft;
    }
    // For three characters this is 6: the block takes 4 + 6 + 2 = 12 bytes and the prefix stores
    // 6, leaving out the terminator.
    const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
    void* block = std::malloc(sizeof(BstrPrefix) + bytes + sizeof(OLECHAR));
    if (block == nullptr) {
        return nullptr;
    }
    const BstrPrefix prefix = static_cast<BstrPrefix>(bytes);
    std::memcpy(block, &prefix, sizeof prefix);
    BSTR bstr = reinterpret_cast<BSTR>(static_cast<char*>(block) + sizeof(BstrPrefix));
    // Copying by length keeps zero characters inside the text. Without a source the buffer is
    // zeroed for the caller to fill.
    if (text != nullptr) {
        std::memcpy(bstr, text, bytes);
    } else {
        std::memset(bstr, 0, bytes);
    }
    bstr[length] = u'\0';
    return bstr;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    return SysAllocStringLen(text, static_cast<UINT>(std::u16string_view(text).size()));
}

void SysFreeString(BSTR bstr) {
    if (bstr != nullptr) {
        std::free(PrefixOf(bstr));
    }
}

UINT SysStringByteLen(BSTR bstr) {
    if (bstr == nullptr) {
        return 0;
    }
    BstrPrefix prefix;
    std::memcpy(&prefix, PrefixOf(bstr), sizeof prefix);
    return prefix;
}

UINT SysStringLen(BSTR bstr) {
    return SysStringByteLen(bstr) / sizeof(OLECHAR);
}

// With 2, the next two allocations on this thread pass and later ones fail until this object ends.
// Nested objects must end in reverse order, on the thread that made them, for the saved counter to
// be right.
CSysAllocFailure::CSysAllocFailure(unsigned successes) : m_previous(t_allocationsLeft) {
    t_allocationsLeft = static_cast<long>(successes);
}

CSysAllocFailure::~CSysAllocFailure() {
    t_allocationsLeft = m_previous;
}

// Overwrites *pbstr without freeing it, so the caller must not leave an owned string there. Text
// that converts to nothing still gives a non-null, empty string.
HRESULT AnsiToBstr(std::string_view text, BSTR* pbstr, UINT codePage) {
    if (pbstr == nullptr) {
        return E_POINTER;
    }
    *pbstr = nullptr;
    std::u16string wide;
    DWORD win32Error = 0;
    try {
        if (!MultiByteToUtf16(codePage, text, wide, win32Error)) {
            return HRESULT_FROM_WIN32(win32Error);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (wide.size() > std::numeric_limits<UINT>::max()) {
        return E_OUTOFMEMORY;
    }
    *pbstr = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return *pbstr != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT BstrToAnsi(BSTR bstr, std::string* out, UINT codePage) {
    if (out == nullptr) {
        return E_POINTER;
    }
    out->clear();
    DWORD win32Error = 0;
    try {
        // A null bstr has length 0 and is converted as empty text.
        if (!Utf16ToMultiByte(codePage, std::u16string_view(bstr, SysStringLen(bstr)), *out,
                              win32Error)) {
            out->clear();
            return HRESULT_FROM_WIN32(win32Error);
        }
    } catch (const std::bad_alloc&) {
        out->clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

CComBSTR::CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept {
    // std::addressof is needed because this class's own & operator would empty other before its
    // string could be taken.
    if (this != std::addressof(other)) {
        Attach(std::exchange(other.m_str, nullptr));
    }
    return *this;
}

CComBSTR::~CComBSTR() {
    SysFreeString(m_str);
}

// The old string is freed first, so text must not point into it, and a failure leaves the object
// empty.
HRESULT CComBSTR::Assign(std::u16string_view text) {
    Empty();
    if (text.size() > std::numeric_limits<UINT>::max()) {
        return E_OUTOFMEMORY;
    }
    m_str = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return m_str != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CComBSTR::AssignAnsi(std::string_view text, UINT codePage) {
    Empty();
    return AnsiToBstr(text, &m_str, codePage);
}

HRESULT CComBSTR::ToAnsi(std::string* out, UINT codePage) const {
    return BstrToAnsi(m_str, out, codePage);
}

// Takes ownership of bstr. Attaching the string already held does nothing; without the test it
// would be freed and then kept.
void CComBSTR::Attach(BSTR bstr) noexcept {
    if (bstr != m_str) {
        SysFreeString(m_str);
        m_str = bstr;
    }
}

BSTR CComBSTR::Detach() noexcept {
    return std::exchange(m_str, nullptr);
}

void CComBSTR::Empty() noexcept {
    SysFreeString(std::exchange(m_str, nullptr));
}

// A null string is copied as null with S_OK, so callers can still tell it from an empty one.
HRESULT CComBSTR::CopyTo(BSTR* pbstr) const {
    if (pbstr == nullptr) {
        return E_POINTER;
    }
    *pbstr = nullptr;
    if (m_str == nullptr) {
        return S_OK;
    }
    *pbstr = SysAllocStringLen(m_str, Length());
    return *pbstr != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Meant for passing the object as an output argument: the old string is freed first, since the
// callee overwrites the pointer, and the object then owns what was written.
BSTR* CComBSTR::operator&() noexcept {
    Empty();
    return &m_str;
}
