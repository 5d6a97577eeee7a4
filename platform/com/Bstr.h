#pragma once
// Automation strings (BSTR): UTF-16 text in a buffer of its own, with the
// text's length in bytes as a 4-byte number just before the first character
// and a NUL after the last. The BSTR points at the first character, so it
// reads as a NUL-terminated UTF-16 string, yet its length comes from the
// prefix and it may hold NULs. A null BSTR is an empty text.
//
// CComBSTR owns one BSTR. Conversions from and to narrow text use the
// checked code-page conversions: text the code page refuses gives
// HRESULT_FROM_WIN32 of the system error code (ERROR_NO_UNICODE_TRANSLATION,
// ERROR_INVALID_PARAMETER for an unknown code page), and a failed
// allocation gives E_OUTOFMEMORY.

#include <string>
#include <string_view>

#include "platform/com/HResult.h"
#include "platform/com/OleChar.h"
#include "platform/text/CodePage.h"

using BSTR = OLECHAR*;

// A new BSTR with a copy of the NUL-terminated text; null for a null text
// or when memory runs out.
BSTR SysAllocString(const OLECHAR* text);

// A new BSTR of length characters copied from text (NULs included); when
// text is null the characters are zero. Null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);

// Frees a BSTR made by SysAllocString(Len); null is allowed.
void SysFreeString(BSTR bstr);

// The length in characters from the prefix; 0 for null.
UINT SysStringLen(BSTR bstr);

// The length in bytes from the prefix; 0 for null.
UINT SysStringByteLen(BSTR bstr);

// Makes BSTR allocations on the calling thread fail, for tests of the
// out-of-memory paths: while an object lives, the first `successes`
// allocations succeed and every later one fails.
class CSysAllocFailure {
public:
    explicit CSysAllocFailure(unsigned successes);
    ~CSysAllocFailure();
    CSysAllocFailure(const CSysAllocFailure&) = delete;
    CSysAllocFailure& operator=(const CSysAllocFailure&) = delete;

private:
    long m_previous;
};

// Narrow text in the code page as a new BSTR in *pbstr (an empty text gives
// an empty BSTR, not null). On failure *pbstr is null.
[[nodiscard]] HRESULT AnsiToBstr(std::string_view text, BSTR* pbstr, UINT codePage = CP_ACP);

// The text of a BSTR (all SysStringLen characters) as narrow text in the
// code page; null gives empty text. On failure *out is empty.
[[nodiscard]] HRESULT BstrToAnsi(BSTR bstr, std::string* out, UINT codePage = CP_ACP);

// An owned BSTR, freed when the object is destroyed or given a new value.
class CComBSTR {
public:
    // Holds nothing (a null BSTR).
    CComBSTR() noexcept = default;
    CComBSTR(CComBSTR&& other) noexcept;
    CComBSTR& operator=(CComBSTR&& other) noexcept;
    CComBSTR(const CComBSTR&) = delete;
    CComBSTR& operator=(const CComBSTR&) = delete;
    ~CComBSTR();

    // Holds a copy of the UTF-16 text: S_OK or E_OUTOFMEMORY (then null).
    [[nodiscard]] HRESULT Assign(std::u16string_view text);

    // Holds the narrow text converted from the code page (see AnsiToBstr).
    [[nodiscard]] HRESULT AssignAnsi(std::string_view text, UINT codePage = CP_ACP);

    // The held text as narrow text in the code page (see BstrToAnsi).
    [[nodiscard]] HRESULT ToAnsi(std::string* out, UINT codePage = CP_ACP) const;

    // Takes over a BSTR that the caller owns.
    void Attach(BSTR bstr) noexcept;

    // Hands the held BSTR to the caller, who must free it.
    [[nodiscard]] BSTR Detach() noexcept;

    // Frees the held BSTR.
    void Empty() noexcept;

    // A new copy of the held BSTR in *pbstr (null for null): S_OK,
    // E_POINTER, or E_OUTOFMEMORY.
    [[nodiscard]] HRESULT CopyTo(BSTR* pbstr) const;

    // The held BSTR, still owned by this object (for passing as an argument).
    BSTR Get() const noexcept { return m_str; }
    operator BSTR() const noexcept { return m_str; }

    // Where an out-parameter stores a BSTR it hands over; the held one is
    // freed first.
    BSTR* operator&() noexcept;

    // The length in characters; 0 for null.
    UINT Length() const noexcept { return SysStringLen(m_str); }

    // The held characters (empty for null).
    std::u16string_view View() const noexcept { return {m_str, Length()}; }

    bool IsNull() const noexcept { return m_str == nullptr; }

private:
    BSTR m_str = nullptr;
};
