/*
 * Moves integers between a dialog's members and its edit controls, in the direction
 * m_bSaveAndValidate gives. DDX_Text notes its control through PrepareEditCtrl, and a
 * DDV_MinMaxInt placed right after it relies on that note: when the range check fails, Fail puts
 * the focus on the control noted last. The failed flag is never cleared, so each exchange needs a
 * fresh CDataExchange.
 */
#include "platform/ui/DataExchange.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/text/Translate.h"
#include "platform/ui/Wnd.h"

namespace {

// A field holds at most this many characters of text that count.
constexpr std::size_t kMaxFieldText = 63;

// The stock prompts of the integer exchange.
constexpr const char* kIntegerPrompt = N_("Please enter an integer.");
constexpr const char* kRangePrompt = N_("Please enter an integer between {1} and {2}.");

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string FormatInt(int value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

void ShowExchangeMessage(CDataExchange* pDX, const std::string& text) {
    pDX->m_pDlgWnd->MessageBox(text.c_str(), nullptr, MB_ICONEXCLAMATION);
}

}  // namespace

CDataExchange::CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

CWnd* CDataExchange::PrepareCtrl(int nIDC) {
    m_idLastControl = nIDC;
    // Cleared here and set by PrepareEditCtrl after it has called this method, so the order there
    // matters.
    m_bEditLastControl = FALSE;
    return m_pDlgWnd->GetDlgItem(nIDC);
}

CWnd* CDataExchange::PrepareEditCtrl(int nIDC) {
    CWnd* pControl = PrepareCtrl(nIDC);
    m_bEditLastControl = TRUE;
    return pControl;
}

void CDataExchange::Fail() {
    m_bFailed = TRUE;
    CWnd* pControl = m_pDlgWnd->GetDlgItem(m_idLastControl);
    if (pControl == nullptr || pControl->GetSafeHwnd() == nullptr) {
        return;
    }
    QWidget* widget = pControl->GetSafeHwnd();
    widget->setFocus(Qt::OtherFocusReason);
    if (m_bEditLastControl) {
        if (auto edit = qobject_cast<QLineEdit*>(widget)) {
            edit->selectAll();
        } else if (auto edit = qobject_cast<QPlainTextEdit*>(widget)) {
            edit->selectAll();
        }
    }
}

bool ParseDialogInt(std::string_view text, int& value) {
    text = text.substr(0, kMaxFieldText);
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t firstDigit = i;
    // Accumulated as a magnitude that stops growing past the int range, so
    // any number of digits clamps instead of overflowing.
    constexpr std::int64_t kLimit = static_cast<std::int64_t>(INT_MAX) + 1;
    // The limit is 2147483648, one more than INT_MAX, so "-2147483648" keeps its full magnitude
    // and gives INT_MIN. The same digits without the sign are cut to 2147483647 below. Clamping
    // after each digit keeps the next multiplication by ten far inside 64 bits.
    std::int64_t magnitude = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > kLimit) {
            magnitude = kLimit;
        }
        ++i;
    }
    // Blank text or a lone sign ends here with value untouched, while "12abc" goes on with 12.
    if (i == firstDigit) {
        return false;
    }
    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    value = static_cast<int>(signedValue > INT_MAX ? INT_MAX : signedValue);
    return true;
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    if (pDX->Failed()) {
        return;
    }
    CWnd* pControl = pDX->PrepareEditCtrl(nIDC);
    if (!pDX->m_bSaveAndValidate) {
        if (pControl != nullptr) {
            pControl->SetWindowText(FormatInt(value).c_str());
        }
        return;
    }
    // A missing control reads as empty text, and so fails with the integer prompt.
    const std::string text = pControl ? pControl->GetWindowText() : std::string();
    int parsed = 0;
    if (!ParseDialogInt(text, parsed)) {
        ShowExchangeMessage(pDX, Tr(kIntegerPrompt));
        pDX->Fail();
        return;
    }
    // Written only after a successful parse, so text without a number leaves the member as it was.
    value = parsed;
}

// When this follows DDX_Text, the member already holds the value being checked; a failure does not
// put the old one back.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
    if (pDX->Failed() || !pDX->m_bSaveAndValidate) {
        return;
    }
    if (value >= minVal && value <= maxVal) {
        return;
    }
    ShowExchangeMessage(pDX, TrFormat(kRangePrompt, {FormatInt(minVal), FormatInt(maxVal)}));
    pDX->Fail();
}
