#pragma once
// Message maps: each class that handles messages keeps a static table of
// (message, notification code, control identifier, handler) entries, written
// with the macros below in the order the class wants them searched, and
// chained to its base class's table. The framework looks an arriving message
// up from the most derived table to the root; the first entry that matches
// wins, and a message no entry takes gets the default processing.
//
//   BEGIN_MESSAGE_MAP(CMyDialog, CDialog)
//       ON_WM_SYSCOMMAND()
//       ON_BN_CLICKED(IDC_BTN_BROWSE, &CMyDialog::OnBnClickedBrowse)
//   END_MESSAGE_MAP()

#include <cstdint>
#include <variant>

#include "platform/text/WinTypes.h"
#include "platform/ui/Icon.h"

// Messages that the framework dispatches through message maps.
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ICONERASEBKGND = 0x0027;
constexpr UINT WM_QUERYDRAGICON = 0x0037;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;

// Button notification: the button was clicked (also what ON_COMMAND matches).
constexpr UINT BN_CLICKED = 0;

// System commands (WM_SYSCOMMAND's wParam; the low four bits are the
// system's own and are ignored when the command is compared).
constexpr UINT SC_MOVE = 0xF010;
constexpr UINT SC_MINIMIZE = 0xF020;
constexpr UINT SC_CLOSE = 0xF060;
constexpr UINT SC_RESTORE = 0xF120;

// WM_SETICON's wParam.
constexpr WPARAM ICON_SMALL = 0;
constexpr WPARAM ICON_BIG = 1;

constexpr WORD LOWORD(std::uintptr_t value) {
    return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(std::uintptr_t value) {
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}
// WM_COMMAND's wParam: the control identifier with the notification code.
constexpr WPARAM MAKEWPARAM(unsigned low, unsigned high) {
    return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}

class CCmdTarget;

// Handler shapes, by what the message carries.
using AFX_PMSG = void (CCmdTarget::*)();                         // commands, WM_PAINT
using AFX_PMSG_SYSCOMMAND = void (CCmdTarget::*)(UINT, LPARAM);  // WM_SYSCOMMAND
using AFX_PMSG_QUERYICON = HICON (CCmdTarget::*)();              // WM_QUERYDRAGICON
using AFX_MSG_HANDLER =
    std::variant<std::monostate, AFX_PMSG, AFX_PMSG_SYSCOMMAND, AFX_PMSG_QUERYICON>;

// One entry of a message map; an entry with message 0 ends the table.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;            // WM_COMMAND, WM_SYSCOMMAND, WM_PAINT...
    UINT nCode;               // the notification code of a WM_COMMAND entry
    UINT nID;                 // the control identifier of a WM_COMMAND entry
    AFX_MSG_HANDLER handler;  // what to call
};

// A class's message map: its entries and the way to its base class's map.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // nullptr at the root
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The first entry for message (and, for WM_COMMAND, code and id) in pMap or
// the maps it chains to, or nullptr.
const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* pMap, UINT nMessage, UINT nCode,
                                            UINT nID);

// In a class body: the class has a message map of its own.
#define DECLARE_MESSAGE_MAP()                         \
protected:                                            \
    static const AFX_MSGMAP* GetThisMessageMap();     \
                                                      \
public:                                               \
    const AFX_MSGMAP* GetMessageMap() const override; \
                                                      \
protected:

// clang-format off
// In one source file: opens the message map of theClass, chained to baseClass.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                       \
        return GetThisMessageMap();                                           \
    }                                                                         \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                         \
        using ThisClass [[maybe_unused]] = theClass;                          \
        using TheBaseClass = baseClass;                                       \
        static const AFX_MSGMAP_ENTRY s_messageEntries[] = {

// Closes the message map that BEGIN_MESSAGE_MAP opened.
#define END_MESSAGE_MAP()                                                     \
            {0, 0, 0, AFX_MSG_HANDLER{}}                                      \
        };                                                                    \
        static const AFX_MSGMAP s_messageMap = {&TheBaseClass::GetThisMessageMap, \
                                                &s_messageEntries[0]};        \
        return &s_messageMap;                                                 \
    }
// clang-format on

// A command (WM_COMMAND with code 0) from control or menu item id.
#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, 0, static_cast<UINT>(id), AFX_MSG_HANDLER{static_cast<AFX_PMSG>(memberFxn)}},

// A click of button id.
#define ON_BN_CLICKED(id, memberFxn)                \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), \
     AFX_MSG_HANDLER{static_cast<AFX_PMSG>(memberFxn)}},

// WM_SYSCOMMAND to the class's OnSysCommand(UINT nID, LPARAM lParam).
#define ON_WM_SYSCOMMAND() \
    {WM_SYSCOMMAND, 0, 0,  \
     AFX_MSG_HANDLER{static_cast<AFX_PMSG_SYSCOMMAND>(&ThisClass::OnSysCommand)}},

// WM_PAINT to the class's OnPaint().
#define ON_WM_PAINT() {WM_PAINT, 0, 0, AFX_MSG_HANDLER{static_cast<AFX_PMSG>(&ThisClass::OnPaint)}},

// WM_QUERYDRAGICON to the class's OnQueryDragIcon(), which returns the icon.
#define ON_WM_QUERYDRAGICON() \
    {WM_QUERYDRAGICON, 0, 0,  \
     AFX_MSG_HANDLER{static_cast<AFX_PMSG_QUERYICON>(&ThisClass::OnQueryDragIcon)}},
