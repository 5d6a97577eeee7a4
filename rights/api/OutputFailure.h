#pragma once
// The statuses with which a protect object says that the output side
// failed rather than the input: the output folder gone or closed to
// writing, its disk full or failing. Their users (the watch mode) try such
// a file again later, since the cause may pass while the file stays good.

#include "platform/com/HResult.h"

inline constexpr HRESULT RIGHTS_E_OUTPUT_FOLDER_MISSING =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x8000 | 0x20);
inline constexpr HRESULT RIGHTS_E_OUTPUT_FOLDER_NOT_WRITABLE =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x8000 | 0x21);
inline constexpr HRESULT RIGHTS_E_DISK_FULL =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x8000 | 0x24);
inline constexpr HRESULT RIGHTS_E_WRITE_FAILED =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x8000 | 0x26);

// TRUE for the four statuses above.
constexpr bool IsOutputSideFailure(HRESULT status) {
    return status == RIGHTS_E_OUTPUT_FOLDER_MISSING ||
           status == RIGHTS_E_OUTPUT_FOLDER_NOT_WRITABLE || status == RIGHTS_E_DISK_FULL ||
           status == RIGHTS_E_WRITE_FAILED;
}
