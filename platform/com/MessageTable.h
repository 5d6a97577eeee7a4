#pragma once
// The process's table of message texts for statuses, the source that error
// messages are made from. It starts with texts of our own for the standard
// statuses (several end in "\r\n", the way message tables store their
// lines); other modules add texts for their own statuses at start-up, and
// tests may add and restore entries. All functions are safe to call from
// several threads at once.

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/HResult.h"

// Gives status the message text (UTF-8, as the program's literals are),
// replacing any text it had. An empty text removes the entry.
void SetMessageText(HRESULT status, std::string_view utf8Text);

// Removes the status's text, if any.
void RemoveMessageText(HRESULT status);

// The status's text in the message language (Translate.h), trailing line ends
// included, converted to narrow text in the ANSI code page; nothing when the
// table has no text for it.
std::optional<std::string> FormatMessageText(HRESULT status);

// Gives a status a text for the lifetime of this object (an empty text
// hides the status's text), then puts back what the table held before.
// The error detail: the table holds one text per status, so what is
// particular to one failure (which file, which packet, which field) travels
// beside it. Code that is about to return a failure status sets the detail
// for that status on its own thread; MakeErrorMessage (ComError.h) appends it
// to the status's text and clears it. At most one detail is pending per
// thread: setting one replaces the one before.

// Makes utf8Detail the calling thread's pending detail for status. A
// status that is not a failure, or an empty detail, clears it instead.
void SetErrorDetail(HRESULT status, std::string_view utf8Detail);

// Forgets the calling thread's pending detail, if any (called at the start
// of every operation that may set one, so none is left over from before).
void ClearErrorDetail();

// The calling thread's pending detail when it was set for status, as narrow
// text in the ANSI code page; nothing otherwise. The detail is cleared in
// either case.
std::optional<std::string> TakeErrorDetail(HRESULT status);

// The same detail as TakeErrorDetail, as the UTF-8 it was set in (for code
// that passes it on rather than shows it).
std::optional<std::string> TakeErrorDetailUtf8(HRESULT status);

class CScopedMessageText {
public:
    CScopedMessageText(HRESULT status, std::string_view utf8Text);
    ~CScopedMessageText();
    CScopedMessageText(const CScopedMessageText&) = delete;
    CScopedMessageText& operator=(const CScopedMessageText&) = delete;

private:
    HRESULT m_status;
    std::optional<std::string> m_previous;  // UTF-8
};
