#pragma once
// Status values in the HRESULT convention: a 32-bit signed number whose top
// bit marks failure, a facility in bits 16..28 and a code in the low 16 bits.
// The values are the established ones of that convention, so a status reads
// the same in a message, a log line and a test on every platform.

#include <cstdint>

#include "platform/text/WinTypes.h"

using HRESULT = std::int32_t;

// The status with the bit pattern of the unsigned number (two's complement).
constexpr HRESULT HResultFromBits(std::uint32_t bits) {
    return static_cast<HRESULT>(bits);
}

// Severity bit and facilities used by the system's statuses.
inline constexpr UINT SEVERITY_SUCCESS = 0;
inline constexpr UINT SEVERITY_ERROR = 1;
inline constexpr UINT FACILITY_ITF = 4;  // statuses an interface or module defines for itself
inline constexpr UINT FACILITY_WIN32 = 7;

// A status made of severity, facility and code.
constexpr HRESULT MAKE_HRESULT(UINT severity, UINT facility, UINT code) {
    return HResultFromBits((static_cast<std::uint32_t>(severity & 1) << 31) |
                           (static_cast<std::uint32_t>(facility & 0x1FFF) << 16) |
                           static_cast<std::uint32_t>(code & 0xFFFF));
}

// True for every status that is not a failure (0 and the positive ones).
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}

// True for a failure status (negative).
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// The code (low 16 bits) of a status.
constexpr UINT HRESULT_CODE(HRESULT hr) {
    return static_cast<std::uint32_t>(hr) & 0xFFFF;
}

// The facility of a status.
constexpr UINT HRESULT_FACILITY(HRESULT hr) {
    return (static_cast<std::uint32_t>(hr) >> 16) & 0x1FFF;
}

// The status for a system error code: 0 stays 0 and a value that is already a
// status (zero or negative as a signed number) is kept; any other code
// becomes a failure of the system-error facility with the code's low 16 bits.
constexpr HRESULT HRESULT_FROM_WIN32(DWORD win32Error) {
    const HRESULT asStatus = HResultFromBits(win32Error);
    if (asStatus <= 0) {
        return asStatus;
    }
    return HResultFromBits(0x80070000u | (win32Error & 0xFFFFu));
}

// Success.
inline constexpr HRESULT S_OK = 0;
// Success with a negative or partial answer ("already done", "no").
inline constexpr HRESULT S_FALSE = 1;

// Generic failures.
inline constexpr HRESULT E_UNEXPECTED = HResultFromBits(0x8000FFFFu);
inline constexpr HRESULT E_NOINTERFACE = HResultFromBits(0x80004002u);
inline constexpr HRESULT E_POINTER = HResultFromBits(0x80004003u);
inline constexpr HRESULT E_FAIL = HResultFromBits(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = HResultFromBits(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = HResultFromBits(0x80070057u);

// Object-layer failures.
inline constexpr HRESULT RPC_E_CHANGED_MODE = HResultFromBits(0x80010106u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = HResultFromBits(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = HResultFromBits(0x800401F3u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = HResultFromBits(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = HResultFromBits(0x80040110u);
