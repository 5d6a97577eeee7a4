#pragma once
// Where the container's status meets the rights layer's: the ASF code reports
// its failures as CAsfStatus values, and everything above it speaks the
// RIGHTS_E_* statuses with the thread's error detail. This is the one place
// a container failure becomes a rights status.

#include <string_view>

#include "asf/AsfStatus.h"
#include "rights/RightsErrors.h"

// The rights status for a failure of the container work, with detailUtf8
// set as its detail: RIGHTS_E_NOT_ASF, _TRUNCATED, _CORRUPT, _UNSUPPORTED
// (also for an argument the container refused), _ALREADY_PROTECTED,
// _READ_FAILED, _WRITE_FAILED, _DISK_FULL, _CANCELLED; a payload handler's
// refusal gives transformStatus, the status the handler reported (or
// RIGHTS_E_CRYPTO_FAILED when it reported none). A status that is Ok gives
// S_OK and clears the detail.
[[nodiscard]] HRESULT ContainerFail(const CAsfStatus& failure, std::string_view detailUtf8,
                                    HRESULT transformStatus = RIGHTS_E_CRYPTO_FAILED);
