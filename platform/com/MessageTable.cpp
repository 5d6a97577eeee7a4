/*
 * Holds two sources of error text: a process-wide map from status to UTF-8 text, guarded by a
 * shared mutex, and one pending detail per thread, which needs no lock. Texts stay untranslated in
 * the map; FormatMessageText copies one out and then translates and converts it with the lock
 * already released. A detail is handed over once, since both Take functions clear it whether or
 * not the status matched. CScopedMessageText is built on the same map functions and saves the raw
 * text so that it can be stored back unchanged.
 */
#include "platform/com/MessageTable.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"

namespace {

struct CStandardText {
    HRESULT m_status;
    const char* m_text;
};

// Our own words for the standard statuses, translated when they are
// formatted (the catalogue holds each without its line end).
constexpr CStandardText kStandardTexts[] = {
    {S_OK, N_("Everything went as asked.") "\r\n"},
    {S_FALSE, N_("Finished, with a negative or partial answer.") "\r\n"},
    {E_UNEXPECTED, N_("Something happened that the program was not prepared for.") "\r\n"},
    {E_NOINTERFACE, N_("The object does not offer the interface that was asked for.") "\r\n"},
    {E_POINTER, N_("A pointer that the operation needs is missing or not usable.") "\r\n"},
    {E_FAIL, N_("The operation failed, and no reason was given.") "\r\n"},
    {E_OUTOFMEMORY, N_("There was not enough free memory to finish the operation.") "\r\n"},
    {E_INVALIDARG, N_("A value given to the operation is not acceptable.") "\r\n"},
    {HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
     N_("Some text could not be converted: it has characters that the other code page "
        "lacks.") "\r\n"},
    {RPC_E_CHANGED_MODE,
     N_("This thread already runs in the other kind of apartment and cannot switch.") "\r\n"},
    {CO_E_NOTINITIALIZED, N_("The thread has not entered an apartment, so no object can be made.")},
    {CO_E_CLASSSTRING, N_("No class is known by that name or identifier.") "\r\n"},
    {REGDB_E_CLASSNOTREG,
     N_("The class is not registered for the kind of server asked for.") "\r\n"},
    {CLASS_E_NOAGGREGATION, N_("This class cannot be made part of another object.")},
};

// Filled in the constructor, before another thread can reach it. After that, m_mutex must be held
// for each access to m_texts: shared to read, exclusive to change.
class CTable {
public:
    CTable() {
        for (const CStandardText& entry : kStandardTexts) {
            m_texts.emplace(entry.m_status, entry.m_text);
        }
    }

    std::shared_mutex m_mutex;
    std::unordered_map<HRESULT, std::string> m_texts;  // UTF-8
};

CTable& Table() {
    // Built on the first call, so code that adds texts during static initialization finds the
    // standard ones already in place.
    static CTable table;
    return table;
}

std::optional<std::string> LookUp(HRESULT status) {
    CTable& table = Table();
    std::shared_lock lock(table.m_mutex);
    const auto found = table.m_texts.find(status);
    if (found == table.m_texts.end()) {
        return std::nullopt;
    }
    // Returns a copy, because another thread may replace or erase the entry as soon as the lock is
    // released.
    return found->second;
}

// The calling thread's pending error detail (UTF-8) and its status.
struct CPendingDetail {
    HRESULT m_status = S_OK;
    std::string m_text;
};

CPendingDetail& PendingDetail() {
    thread_local CPendingDetail detail;
    return detail;
}

}  // namespace

void SetMessageText(HRESULT status, std::string_view utf8Text) {
    // This runs before the lock is taken: RemoveMessageText locks the same mutex, which is not
    // recursive.
    if (utf8Text.empty()) {
        RemoveMessageText(status);
        return;
    }
    CTable& table = Table();
    // The copy is made before locking, so other threads do not wait for the allocation.
    std::string text(utf8Text);
    std::unique_lock lock(table.m_mutex);
    table.m_texts[status] = std::move(text);
}

void RemoveMessageText(HRESULT status) {
    CTable& table = Table();
    std::unique_lock lock(table.m_mutex);
    table.m_texts.erase(status);
}

std::optional<std::string> FormatMessageText(HRESULT status) {
    std::optional<std::string> text = LookUp(status);
    if (!text) {
        return std::nullopt;
    }
    // The catalogue knows the text without its line end.
    std::size_t end = text->size();
    // Splits off the line end: for "Done.\r\n" end goes from 7 to 5, "Done." is looked up in the
    // catalogue and "\r\n" is put back after the translation.
    while (end > 0 && ((*text)[end - 1] == '\n' || (*text)[end - 1] == '\r')) {
        --end;
    }
    const std::string body = text->substr(0, end);
    return Utf8ToAnsi(Tr(body.c_str()) + text->substr(end));
}

void SetErrorDetail(HRESULT status, std::string_view utf8Detail) {
    CPendingDetail& detail = PendingDetail();
    // S_FALSE is not a failure either, so it clears the detail too.
    if (!FAILED(status) || utf8Detail.empty()) {
        ClearErrorDetail();
        return;
    }
    detail.m_status = status;
    detail.m_text.assign(utf8Detail);
}

void ClearErrorDetail() {
    CPendingDetail& detail = PendingDetail();
    detail.m_status = S_OK;
    detail.m_text.clear();
}

std::optional<std::string> TakeErrorDetail(HRESULT status) {
    CPendingDetail& detail = PendingDetail();
    std::optional<std::string> taken;
    // An empty text is the mark for no pending detail.
    if (!detail.m_text.empty() && detail.m_status == status) {
        taken = Utf8ToAnsi(detail.m_text);
    }
    ClearErrorDetail();
    return taken;
}

std::optional<std::string> TakeErrorDetailUtf8(HRESULT status) {
    CPendingDetail& detail = PendingDetail();
    std::optional<std::string> taken;
    if (!detail.m_text.empty() && detail.m_status == status) {
        taken = std::move(detail.m_text);
    }
    // Also empties m_text after the move above, which leaves its content unspecified.
    ClearErrorDetail();
    return taken;
}

// m_previous is read in the initializer list, before the body replaces the entry. Nested objects
// for one status must end in reverse order, so that each puts back what it found.
CScopedMessageText::CScopedMessageText(HRESULT status, std::string_view utf8Text)
    : m_status(status), m_previous(LookUp(status)) {
    SetMessageText(status, utf8Text);
}

CScopedMessageText::~CScopedMessageText() {
    if (m_previous) {
        SetMessageText(m_status, *m_previous);
    } else {
        RemoveMessageText(m_status);
    }
}
