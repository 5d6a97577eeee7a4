#pragma once
// A window of the dialog framework: a dialog or one of its controls, over a
// QWidget. Texts passed in and out are narrow ANSI text.
//
// Messages reach a window through SendMessage, which looks them up in the
// window's message map and otherwise gives them the default processing
// (DefWindowProc). The framework itself turns Qt's events into these
// messages: a button click into WM_COMMAND with BN_CLICKED, a system-menu
// choice into WM_SYSCOMMAND, a paint event into WM_PAINT.

#include <memory>
#include <string>
#include <vector>

#include "platform/text/WinTypes.h"
#include "platform/ui/CmdTarget.h"
#include "platform/ui/Icon.h"
#include "platform/ui/Rect.h"
#include "platform/uicore/UiServices.h"

class QWidget;
class CMenu;
class CDataExchange;

// A window's handle: its widget.
using HWND = QWidget*;

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)

public:
    CWnd();
    ~CWnd() override;

    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The window's widget, or nullptr while it has none (a dialog before
    // DoModal builds it and after DoModal returns).
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The framework's window object of a widget it made, or nullptr.
    static CWnd* FromHandle(HWND hWnd);

    // The control identifier (IDC_STATIC for labels and group boxes).
    int GetDlgCtrlID() const { return m_nID; }

    // The template style bits the window was made with (WS_*, BS_*, ES_*...).
    DWORD GetStyle() const { return m_dwStyle; }

    // A dialog's caption or a control's text. A multi-line edit takes and
    // gives lines ending in CR LF.
    void SetWindowText(const char* lpszString);
    void GetWindowText(std::string& rString) const;
    std::string GetWindowText() const;

    // Enables or disables the window; nonzero when it was disabled before.
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    // TRUE while the window is minimised.
    BOOL IsIconic() const;

    // Gives this window the keyboard focus; the window that had it, or nullptr.
    CWnd* SetFocus();

    // The client area: (0, 0) to the widget's width and height.
    void GetClientRect(LPRECT lpRect) const;

    // The control with this identifier, or nullptr. For IDC_STATIC the first
    // control without an identifier.
    CWnd* GetDlgItem(int nID) const;
    void SetDlgItemText(int nID, const char* lpszString);
    int GetDlgItemText(int nID, std::string& rString) const;  // returns the length
    std::string GetDlgItemText(int nID) const;
    // Sets the control's text to the decimal form of nValue (signed or not).
    void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE);

    // Sets the large (title bar, task switcher) or small icon; returns the
    // one it replaces. Sends WM_SETICON.
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;

    // The window's system menu (its context menu: right click or Alt+Space),
    // which the caller may append to; nullptr when the window has no
    // WS_SYSMENU or no widget. bRevert TRUE restores the standard menu and
    // returns nullptr.
    CMenu* GetSystemMenu(BOOL bRevert);

    // A message box owned by this window; a nullptr caption gives the
    // application's name.
    int MessageBox(const char* lpszText, const char* lpszCaption = nullptr, UINT nType = MB_OK);

    // Exchanges the dialog data: members into the controls (FALSE) or the
    // controls into the members with validation (TRUE). FALSE when a field
    // failed validation (its message has been shown and it has the focus).
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

    // Delivers a message now: to the handler of the window's message map, or
    // to DefWindowProc when no entry takes it.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    // The class's dialog data exchange; the base exchanges nothing.
    virtual void DoDataExchange(CDataExchange* pDX);

    // The message router: OnWndMsg, then DefWindowProc for what it left.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Looks the message up in the message map and calls its handler; FALSE
    // when no entry takes it.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // WM_COMMAND: the entry for the code (HIWORD) and identifier (LOWORD).
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // The default processing: SC_CLOSE becomes WM_CLOSE, SC_MINIMIZE and
    // SC_RESTORE act on the window, WM_SETICON sets the icon,
    // WM_ICONERASEBKGND fills the background; all else is ignored.
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // The default processing of the messages, for overrides to fall back on.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();

    // Binds the object to a widget the framework made.
    void Attach(HWND hWnd, int nID, DWORD dwStyle);
    // Unbinds it, dropping its controls and system menu; returns the widget.
    HWND Detach();

    HWND m_hWnd = nullptr;
    std::vector<std::unique_ptr<CWnd>> m_controls;  // the controls, in template order

    DECLARE_MESSAGE_MAP()

private:
    friend class CDialogBuilder;

    int m_nID = 0;
    DWORD m_dwStyle = 0;
    HICON m_hIconBig = nullptr;
    HICON m_hIconSmall = nullptr;
    std::unique_ptr<CMenu> m_pSystemMenu;
};
