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

#include "HResult.h"

// Gives status the message text (UTF-8, as the program's literals are),
// replacing any text it had. An empty text removes the entry.
void SetMessageText(HRESULT status, std::string_view utf8Text);

// Removes the status's text, if any.
void RemoveMessageText(HRESULT status);

// The status's text exactly as the table holds it, trailing line ends
// included, converted to narrow text in the ANSI code page; nothing when the
// table has no text for it.
std::optional<std::string> FormatMessageText(HRESULT status);

// Gives a status a text for the lifetime of this object (an empty text
// hides the status's text), then puts back what the table held before.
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
