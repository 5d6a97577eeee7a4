#pragma once
// A dialog template as data: what a resource compiler would have turned a
// DIALOGEX block into. Positions and sizes are dialog units; texts are UTF-8.
// The dialog framework builds a window from it; the resource module holds the
// program's five templates.

#include <cstdint>
#include <span>

#include "platform/text/WinTypes.h"

// Window styles.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;  // same bit as WS_GROUP, on top-level windows
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;  // same bit as WS_TABSTOP, on top-level windows
constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

// Dialog styles.
constexpr DWORD DS_FIXEDSYS = 0x0008;
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// Button styles.
constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD BS_TYPEMASK = 0x000F;

// Edit styles.
constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_MULTILINE = 0x0004;
constexpr DWORD ES_AUTOVSCROLL = 0x0040;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr DWORD ES_READONLY = 0x0800;

// Static styles.
constexpr DWORD SS_LEFT = 0x0000;
constexpr DWORD SS_ICON = 0x0003;
constexpr DWORD SS_TYPEMASK = 0x001F;
constexpr DWORD SS_NOPREFIX = 0x0080;

// The window class of a control in a template.
enum class ControlClass : std::uint8_t { Button, Edit, Static };

// One control of a template, in template order (= tab order).
struct DialogItemTemplate {
    int id;            // control identifier; IDC_STATIC for none
    ControlClass cls;  // BUTTON, EDIT or STATIC
    const char* text;  // UTF-8; for an SS_ICON static, unused
    int x, y, cx, cy;  // dialog units
    DWORD style;       // WS_*, BS_*, ES_*, SS_* bits, WS_CHILD implied
    int iconId;        // the icon resource of an SS_ICON static, else 0
};

// A whole dialog template.
struct DialogTemplate {
    int id;                // resource identifier
    const char* caption;   // UTF-8
    int cx, cy;            // dialog units
    const char* fontName;  // typeface named by the template
    int pointSize;         // its size in points
    DWORD style;           // WS_* and DS_* bits
    DWORD exStyle;         // WS_EX_* bits
    std::span<const DialogItemTemplate> items;
};
