/*
 * Pins down the numeric layout of HRESULT: the sign bit marks failure, the facility sits above the
 * low 16 bits, and those bits hold the code. Fixed constants are checked while compiling; the
 * macros that test, convert, build and split a status are checked at run time. Expected values are
 * mostly written as unsigned hexadecimal, hence the casts from the signed type.
 */
#include "platform/com/HResult.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The statuses keep the bit patterns other programs and logs know them by.
static_assert(static_cast<std::uint32_t>(E_FAIL) == 0x80004005u);
static_assert(static_cast<std::uint32_t>(E_POINTER) == 0x80004003u);
static_assert(static_cast<std::uint32_t>(E_NOINTERFACE) == 0x80004002u);
// Facility 7 carries Win32 codes: 0x0E is 14, and 0x57 in the next line is 87.
static_assert(static_cast<std::uint32_t>(E_OUTOFMEMORY) == 0x8007000Eu);
static_assert(static_cast<std::uint32_t>(E_INVALIDARG) == 0x80070057u);
static_assert(static_cast<std::uint32_t>(E_UNEXPECTED) == 0x8000FFFFu);
static_assert(static_cast<std::uint32_t>(RPC_E_CHANGED_MODE) == 0x80010106u);
static_assert(static_cast<std::uint32_t>(CO_E_NOTINITIALIZED) == 0x800401F0u);
static_assert(static_cast<std::uint32_t>(CO_E_CLASSSTRING) == 0x800401F3u);
static_assert(static_cast<std::uint32_t>(REGDB_E_CLASSNOTREG) == 0x80040154u);
static_assert(static_cast<std::uint32_t>(CLASS_E_NOAGGREGATION) == 0x80040110u);
static_assert(S_OK == 0 && S_FALSE == 1);

TEST(HResult, SucceededAndFailedSplitOnTheSign) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    // The largest positive value still succeeds, and 0x80000000, the most negative one, fails; the
    // boundary lies between them.
    EXPECT_TRUE(SUCCEEDED(0x7FFFFFFF));
    EXPECT_FALSE(FAILED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(FAILED(HResultFromBits(0x80000000u)));
}

TEST(HResult, FromWin32) {
    struct Case {
        DWORD win32;
        std::uint32_t expected;
    };
    // A value that is zero or negative as a signed number passes through unchanged. Otherwise the
    // low 16 bits are joined to 0x80070000: 1113 is 0x459 and gives 0x80070459, and 0x12345678
    // keeps just 0x5678.
    const Case cases[] = {
        {0, 0},                      // success stays success
        {5, 0x80070005u},            // access denied
        {1113, 0x80070459u},         // no Unicode translation
        {87, 0x80070057u},           // invalid parameter is E_INVALIDARG
        {0x12345678u, 0x80075678u},  // only the low 16 bits are kept
        {0x80004005u, 0x80004005u},  // already a failure status
        {0xFFFFFFFFu, 0xFFFFFFFFu},  // negative as a signed number
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(c.win32)), c.expected)
            << "Win32 error " << c.win32;
    }
}

TEST(HResult, MakeHResultComposesModuleStatuses) {
    EXPECT_EQ(static_cast<std::uint32_t>(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x201)),
              0x80040201u);
    // The same facility and code without the sign bit: 4 shifted left by 16, plus 0x201.
    EXPECT_EQ(MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x201), 0x00040201);
    const HRESULT hr = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, 1113);
    // Building from parts and converting the Win32 code must give the same status, and the two
    // checks below take it apart again.
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(1113));
    EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
    EXPECT_EQ(HRESULT_CODE(hr), 1113u);
}

}  // namespace
