#pragma once
// A status as a test's assertion sees it: ASSERT_TRUE(IsOk(Start())) fails
// with the status's detail, which says what went wrong.

#include <gtest/gtest.h>

#include "platform/text/Status.h"

template <typename TCode>
[[nodiscard]] ::testing::AssertionResult IsOk(const TStatus<TCode>& status) {
    if (status.Ok()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << status.m_detail;
}
