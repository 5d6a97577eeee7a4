#pragma once
// Protects one media file: drives the keys, header and protect objects,
// created by ProgID, to write a protected copy of the input at the output
// path. Texts are narrow, in the ANSI code page.

#include <string>

#include "platform/com/HResult.h"
#include "rights/api/ProtectObserver.h"

// Returns the protect object's final status (S_OK once the protected copy is
// complete), the failing status of the thread's COM initialisation, or
// E_FAIL after any other failure, which it has then reported: one line
// "COM Exception: <message>" on standard error and the same message in a box
// without owner or title.
HRESULT ProtectMediaFile(const char* inputPath, const char* outputPath, const char* licenceUrl,
                         const char* contentId);

// The same, with someone watching: before the last step the protect object
// is asked (QueryInterface) for IRightsProtectObserved and given observer
// (may be null) and displayName, the name its messages give the input (null
// or empty: the input path). A protect object without that interface
// protects unobserved and names the input by its path. Given neither, this
// is the four-argument routine exactly.
HRESULT ProtectMediaFile(const char* inputPath, const char* outputPath, const char* licenceUrl,
                         const char* contentId, const CProtectObserver* observer,
                         const char* displayName);

// While one is alive on a thread, ProtectMediaFile on that thread hands its
// report of a failure to it instead of writing the line and showing the
// box: for callers that say it in words of their own, once (the command
// line, the watch mode). Captures nest; the innermost takes the report.
class CProtectReportCapture {
public:
    CProtectReportCapture();
    ~CProtectReportCapture();
    CProtectReportCapture(const CProtectReportCapture&) = delete;
    CProtectReportCapture& operator=(const CProtectReportCapture&) = delete;

    // The message the last failed run would have reported (the message
    // table's words and the detail, in the message language, ANSI); empty
    // when none failed.
    const std::string& Message() const { return m_message; }
    // The failing status of that run (before it became E_FAIL); S_OK when
    // none failed.
    HRESULT Status() const { return m_status; }

private:
    friend HRESULT ProtectMediaFile(const char*, const char*, const char*, const char*,
                                    const CProtectObserver*, const char*);
    // Hands message to the innermost capture of this thread; false when
    // there is none.
    static bool Hand(const std::string& message, HRESULT status);

    CProtectReportCapture* m_pOuter;
    std::string m_message;
    HRESULT m_status = S_OK;
};
