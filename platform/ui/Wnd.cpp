#include "platform/ui/Wnd.h"

#include <QIcon>
#include <QPainter>
#include <QVariant>
#include <QWidget>
#include <cstdio>

#include "platform/ui/ControlText.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/GuardedCall.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PaintDC.h"
#include "platform/ui/QtText.h"
#include "platform/ui/WinApp.h"
#include "res/DialogTemplate.h"

namespace {

// The dynamic property of a framework-made widget that points back to its
// window object.
constexpr const char* kWindowProperty = "pravolyCWnd";

}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // Detach writes to the widget, so a widget that is still attached must be alive at this point.
    Detach();
    // A main window that goes away stops being the application's.
    if (CWinApp* pApp = AfxGetApp(); pApp != nullptr && pApp->m_pMainWnd == this) {
        pApp->m_pMainWnd = nullptr;
    }
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (hWnd == nullptr) {
        return nullptr;
    }
    // A widget without the property gives an invalid QVariant, which converts to 0 and so to
    // nullptr.
    return reinterpret_cast<CWnd*>(hWnd->property(kWindowProperty).value<quintptr>());
}

void CWnd::Attach(HWND hWnd, int nID, DWORD dwStyle) {
    m_hWnd = hWnd;
    m_nID = nID;
    m_dwStyle = dwStyle;
    if (hWnd != nullptr) {
        // The property holds a bare address and owns nothing, so it must be cleared through Detach
        // before this object goes away.
        hWnd->setProperty(kWindowProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    }
}

HWND CWnd::Detach() {
    m_pSystemMenu.reset();
    // Destroying a control runs its own Detach, which touches its widget, so the controls' widgets
    // must still exist here.
    m_controls.clear();
    HWND hWnd = m_hWnd;
    if (hWnd != nullptr) {
        hWnd->setProperty(kWindowProperty, QVariant());
    }
    m_hWnd = nullptr;
    // The icons are forgotten, not freed, and the widget is handed back to the caller undeleted.
    m_hIconBig = nullptr;
    m_hIconSmall = nullptr;
    return hWnd;
}

void CWnd::SetWindowText(const char* lpszString) {
    SetControlText(m_hWnd, AnsiToQString(lpszString ? lpszString : ""));
}

void CWnd::GetWindowText(std::string& rString) const {
    rString = QStringToAnsi(GetControlText(m_hWnd));
}

std::string CWnd::GetWindowText() const {
    std::string text;
    GetWindowText(text);
    return text;
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    if (m_hWnd == nullptr) {
        return FALSE;
    }
    // Read before the change. Qt also counts a widget as disabled while an ancestor is, so a
    // control in a disabled dialog gives nonzero.
    const BOOL bWasDisabled = !m_hWnd->isEnabled();
    m_hWnd->setEnabled(bEnable != FALSE);
    return bWasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    return m_hWnd != nullptr && m_hWnd->isEnabled();
}

BOOL CWnd::IsIconic() const {
    // The state belongs to the top-level window, so a control answers for the dialog it sits in.
    return m_hWnd != nullptr && m_hWnd->window()->isMinimized();
}

CWnd* CWnd::SetFocus() {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    // Taken before setFocus changes it; a focus widget that has no window object gives nullptr.
    CWnd* pPrevious = FromHandle(m_hWnd->window()->focusWidget());
    m_hWnd->setFocus(Qt::OtherFocusReason);
    return pPrevious;
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    if (lpRect == nullptr) {
        return;
    }
    *lpRect = RECT{0, 0, m_hWnd ? m_hWnd->width() : 0, m_hWnd ? m_hWnd->height() : 0};
}

CWnd* CWnd::GetDlgItem(int nID) const {
    // Searches the direct controls in template order, so the first of several with the same
    // identifier wins.
    for (const auto& pControl : m_controls) {
        if (pControl->m_nID == nID) {
            return pControl.get();
        }
    }
    return nullptr;
}

void CWnd::SetDlgItemText(int nID, const char* lpszString) {
    if (CWnd* pControl = GetDlgItem(nID)) {
        pControl->SetWindowText(lpszString);
    }
}

int CWnd::GetDlgItemText(int nID, std::string& rString) const {
    // Cleared first, so a missing control gives an empty text and length 0. The length counts ANSI
    // bytes, not characters.
    rString.clear();
    if (CWnd* pControl = GetDlgItem(nID)) {
        pControl->GetWindowText(rString);
    }
    return static_cast<int>(rString.size());
}

std::string CWnd::GetDlgItemText(int nID) const {
    std::string text;
    GetDlgItemText(nID, text);
    return text;
}

void CWnd::SetDlgItemInt(int nID, UINT nValue, BOOL bSigned) {
    // The longest result, "-2147483648", takes 11 characters and the terminator. With bSigned,
    // 4294967295 is written as "-1"; without it, as "4294967295".
    char buffer[16];
    if (bSigned) {
        std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(nValue));
    } else {
        std::snprintf(buffer, sizeof buffer, "%u", nValue);
    }
    SetDlgItemText(nID, buffer);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    // The replaced icon comes back as the message's result, so an override that handles WM_SETICON
    // also decides what is returned here.
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    return bBigIcon ? m_hIconBig : m_hIconSmall;
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
    if (m_hWnd == nullptr || (m_dwStyle & WS_SYSMENU) == 0) {
        return nullptr;
    }
    // Made on first request and kept until Detach. Reverting restores this same object, so a
    // pointer handed out earlier stays valid.
    if (m_pSystemMenu == nullptr) {
        m_pSystemMenu = std::make_unique<CMenu>(this);
    }
    if (bRevert) {
        m_pSystemMenu->RestoreSystemMenu();
        return nullptr;
    }
    return m_pSystemMenu.get();
}

int CWnd::MessageBox(const char* lpszText, const char* lpszCaption, UINT nType) {
    return MessageBoxA(this, lpszText, lpszCaption ? lpszCaption : AfxGetAppName(), nType);
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    // A failure reported by the guarded call and one recorded in dx both end as FALSE.
    if (!AfxGuardedCall([&] { DoDataExchange(&dx); })) {
        return FALSE;
    }
    return !dx.Failed();
}

void CWnd::DoDataExchange(CDataExchange* /*pDX*/) {}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT lResult = 0;
    if (!OnWndMsg(message, wParam, lParam, &lResult)) {
        lResult = DefWindowProc(message, wParam, lParam);
    }
    return lResult;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    *pResult = 0;
    // WM_COMMAND branches off first because its entries are found by notification code and
    // identifier, while the lookup below passes 0 for both.
    if (message == WM_COMMAND) {
        return OnCommand(wParam, lParam);
    }
    const AFX_MSGMAP_ENTRY* pEntry = AfxFindMessageEntry(GetMessageMap(), message, 0, 0);
    if (pEntry == nullptr) {
        return FALSE;
    }
    // The message decides which handler signature is expected. If the entry holds another type,
    // get_if gives nullptr and the message falls through to FALSE, and so to the default
    // processing.
    switch (message) {
        case WM_SYSCOMMAND:
            if (auto pfn = std::get_if<AFX_PMSG_SYSCOMMAND>(&pEntry->handler)) {
                (this->**pfn)(static_cast<UINT>(wParam), lParam);
                return TRUE;
            }
            break;
        case WM_PAINT:
            if (auto pfn = std::get_if<AFX_PMSG>(&pEntry->handler)) {
                (this->**pfn)();
                return TRUE;
            }
            break;
        case WM_QUERYDRAGICON:
            if (auto pfn = std::get_if<AFX_PMSG_QUERYICON>(&pEntry->handler)) {
                *pResult = reinterpret_cast<LRESULT>((this->**pfn)());
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM /*lParam*/) {
    // For wParam 0x000003E8 the code is 0 (BN_CLICKED) and the identifier is 1000.
    const AFX_MSGMAP_ENTRY* pEntry =
        AfxFindMessageEntry(GetMessageMap(), WM_COMMAND, HIWORD(wParam), LOWORD(wParam));
    if (pEntry == nullptr) {
        return FALSE;
    }
    if (auto pfn = std::get_if<AFX_PMSG>(&pEntry->handler)) {
        (this->**pfn)();
        return TRUE;
    }
    return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SYSCOMMAND:
            // The low four bits are not part of the command, so 0xF063 is treated as 0xF060,
            // SC_CLOSE.
            switch (static_cast<UINT>(wParam) & 0xFFF0) {
                case SC_CLOSE:
                    // Sent as a new message rather than handled here, so it passes through
                    // WindowProc and a subclass can act on it.
                    return SendMessage(WM_CLOSE);
                case SC_MINIMIZE:
                    if (m_hWnd != nullptr) {
                        m_hWnd->window()->showMinimized();
                    }
                    return 0;
                case SC_RESTORE:
                    if (m_hWnd != nullptr) {
                        m_hWnd->window()->showNormal();
                    }
                    return 0;
                default:
                    return 0;
            }
        case WM_SETICON: {
            HICON hIcon = reinterpret_cast<HICON>(lParam);
            // A reference, so that the old handle can be read and the new one stored in the same
            // member. A small icon reaches the widget only while no large one is set.
            HICON& slot = wParam == ICON_BIG ? m_hIconBig : m_hIconSmall;
            HICON hPrevious = slot;
            slot = hIcon;
            // Qt keeps one window icon and picks the size it needs from it.
            if (m_hWnd != nullptr && (wParam == ICON_BIG || m_hIconBig == nullptr)) {
                m_hWnd->setWindowIcon(hIcon ? *hIcon : QIcon());
            }
            return reinterpret_cast<LRESULT>(hPrevious);
        }
        case WM_ICONERASEBKGND: {
            // wParam carries the painter; without an active one nothing is filled, yet the result
            // is still 1.
            auto painter = reinterpret_cast<HDC>(wParam);
            if (painter != nullptr && painter->isActive() && m_hWnd != nullptr) {
                painter->fillRect(m_hWnd->rect(), m_hWnd->palette().window());
            }
            return 1;
        }
        default:
            return 0;
    }
}

// Calls DefWindowProc directly; going through SendMessage would find the subclass's handler again
// and recurse.
void CWnd::OnSysCommand(UINT nID, LPARAM lParam) {
    DefWindowProc(WM_SYSCOMMAND, nID, lParam);
}

void CWnd::OnPaint() {
    DefWindowProc(WM_PAINT, 0, 0);
}

HCURSOR CWnd::OnQueryDragIcon() {
    return nullptr;
}
