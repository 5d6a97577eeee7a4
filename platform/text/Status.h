#pragma once
// TStatus: what a fallible operation came to, passed up as a value. A
// failure carries a code of its layer's own enum and a detail: one sentence
// in the message language naming what is wrong and where (object, field,
// file, setting), never a key, a seed or a password. The first failure wins
// and is passed up unchanged; a caller that adds context says so in a new
// detail around the old one.
//
// Every code enum has Ok as its first value (0), so a default status is a
// success. Code that has no codes of its own to tell apart returns CStatus,
// whose one failure code is Failed.
//
// HRESULT stays where the COM-like object layer's interfaces require it
// (rights/ and its objects); exceptions only where a library throws, caught
// at the edge that called it.

#include <string>
#include <utility>

template <typename TCode>
struct [[nodiscard]] TStatus {
    TCode m_code{};
    std::string m_detail;  // UTF-8, in the message language; empty on success

    [[nodiscard]] bool Ok() const noexcept { return m_code == TCode{}; }
};

// The codes of a status with nothing but success and failure to tell.
enum class EStatus {
    Ok,
    Failed,
};

using CStatus = TStatus<EStatus>;

// A failure with its detail.
[[nodiscard]] inline CStatus Fail(std::string detail) {
    return CStatus{EStatus::Failed, std::move(detail)};
}

// Returns the status from the enclosing function if it is a failure. The
// enclosing function returns the same status type.
#define PRAVOLY_RETURN_IF_FAILED(expr) \
    do {                               \
        auto pravolyStatus_ = (expr);  \
        if (!pravolyStatus_.Ok()) {    \
            return pravolyStatus_;     \
        }                              \
    } while (false)
