/*
 * Builds the text for a status from the message table or a numbered fallback, then adds the
 * thread's pending detail; CComError does this only when its message is first asked for.
 */
#include "platform/com/ComError.h"

#include <cstdint>
#include <cstdio>

#include "platform/com/MessageTable.h"

namespace {

// The table's text for the status, or one of the two fallback forms.
std::string TableMessage(HRESULT status) {
    if (std::optional<std::string> text = FormatMessageText(status)) {
        // "Gone\r\n" becomes "Gone", while a lone "\n" stays.
        if (text->size() > 1 && text->back() == '\n') {
            text->pop_back();
            if (!text->empty() && text->back() == '\r') {
                text->pop_back();
            }
        }
        return *text;
    }
    const std::uint32_t bits = static_cast<std::uint32_t>(status);
    char buffer[32];
    // Compared as unsigned, since a failing HRESULT is negative; 0x80040205 gives "IDispatch error
    // #5".
    if (bits >= 0x80040201u && bits <= 0x8004FFFFu) {
        std::snprintf(buffer, sizeof buffer, "IDispatch error #%u",
                      static_cast<unsigned>(bits - 0x80040200u));
    } else {
        std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0lX",
                      static_cast<unsigned long>(bits));
    }
    return buffer;
}

}  // namespace

std::string MakeErrorMessage(HRESULT status) {
    std::string message = TableMessage(status);
    if (std::optional<std::string> detail = TakeErrorDetail(status)) {
        message += ' ';
        message += *detail;
    }
    return message;
}

// The text is kept because making it takes the pending detail, which a second making would miss.
// The pointer must not be used after the error object is gone.
const char* CComError::ErrorMessage() const {
    if (!m_message) {
        m_message = MakeErrorMessage(m_status);
    }
    return m_message->c_str();
}

void ComIssueError(HRESULT status) {
    throw CComError(status);
}
