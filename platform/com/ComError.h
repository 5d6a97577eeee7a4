#pragma once
// CComError: an error of the object layer, carrying the failing status, and
// the message made from it.
//
// A module may raise a CComError (ComIssueError) inside its own code and
// must catch it at its own boundary: no exception leaves a module, a thread
// or a slot; between modules statuses travel as HRESULT values.

#include <optional>
#include <string>

#include "platform/com/HResult.h"

class CComError {
public:
    // An error with this status.
    explicit CComError(HRESULT status) noexcept : m_status(status) {}

    // The status the error carries.
    HRESULT Error() const noexcept { return m_status; }

    // The error's message as narrow text in the ANSI code page, made on the
    // first call and kept for the later ones (see MakeErrorMessage). An error
    // object is used by one thread at a time.
    const char* ErrorMessage() const;

private:
    HRESULT m_status;
    mutable std::optional<std::string> m_message;
};

// The message for a status: the message table's text with one trailing
// line end cut (a text longer than one character that ends in "\n" loses the
// "\n", then a "\r" just before it); for a status without text
// "IDispatch error #N" when it lies in 0x80040201..0x8004FFFF (N = status -
// 0x80040200), else "Unknown error 0x" and the status in upper-case hex
// without leading zeros. When the calling thread has a detail pending for
// this status (SetErrorDetail in MessageTable.h), the message is followed by
// one space and the detail: "<text> <detail>". The pending detail is taken
// in every case, so none outlives the message it was meant for.
std::string MakeErrorMessage(HRESULT status);

// Raises a CComError carrying the status (to be caught in the same module).
[[noreturn]] void ComIssueError(HRESULT status);
