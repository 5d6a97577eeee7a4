/*
 * Supplies constant dialog layouts that tests can load in place of the program's own resources.
 * Each layout is an array of items followed by a DialogTemplate that refers to it and adds the
 * caption, size, font and styles, so the array has to be defined first. A test dialog hands the
 * address of a template to InitModalIndirect. The order of the items matters as well as their
 * positions, because tab stops follow it.
 */
#pragma once
// Dialog templates for the framework's tests, built like the program's own.

#include "res/DialogTemplate.h"
#include "res/resource.h"

namespace test_templates {

// Includes WS_VISIBLE, so a control meant to start hidden must use WS_TABSTOP alone, as item 8 of
// kAllKindsItems does.
constexpr DWORD kTabStop = WS_TABSTOP | WS_VISIBLE;
// WS_SYSMENU gives these dialogs their system menu; kBare spells out its styles in order to leave
// it out.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;

// Every kind of control, in an order where the first tab stop is not the
// first control.
inline constexpr DialogItemTemplate kAllKindsItems[] = {
    /* 0 */ {IDC_STATIC, ControlClass::Static, "名称(&N)：", 7, 9, 40, 8, SS_LEFT | WS_VISIBLE, 0},
    /* 1 */
    {1001, ControlClass::Edit, "初始文字", 50, 7, 100, 12,
     ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | kTabStop, 0},
    /* 2 */ {IDC_STATIC, ControlClass::Button, "分组", 5, 24, 160, 62, BS_GROUPBOX | WS_VISIBLE, 0},
    /* 3 */ {IDC_STATIC, ControlClass::Static, "A&&B", 10, 34, 40, 8, SS_LEFT | WS_VISIBLE, 0},
    /* 4 */
    {IDC_STATIC, ControlClass::Static, "R&D", 60, 34, 40, 8, SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 0},
    /* 5 */
    {1002, ControlClass::Edit, "", 10, 44, 70, 20,
     ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_BORDER | WS_VSCROLL | kTabStop, 0},
    /* 6 */ {1003, ControlClass::Edit, "", 85, 44, 70, 20, ES_MULTILINE | WS_BORDER | kTabStop, 0},
    /* 7 */
    {1004, ControlClass::Button, "禁用", 10, 68, 40, 14, BS_PUSHBUTTON | WS_DISABLED | kTabStop, 0},
    /* 8 */ {1005, ControlClass::Button, "隐藏", 55, 68, 40, 14, BS_PUSHBUTTON | WS_TABSTOP, 0},
    /* 9 */
    {IDC_STATIC, ControlClass::Static, "", 170, 7, 20, 20, SS_ICON | WS_VISIBLE, IDR_MAINFRAME},
    /* 10 */ {IDOK, ControlClass::Button, "确定", 60, 90, 50, 14, BS_DEFPUSHBUTTON | kTabStop, 0},
    /* 11 */ {IDCANCEL, ControlClass::Button, "取消", 115, 90, 50, 14, BS_PUSHBUTTON | kTabStop, 0},
    /* 12 */ {1006, ControlClass::Edit, "只读", 170, 40, 25, 12, ES_READONLY | kTabStop, 0},
};

// The size is in dialog units and must enclose the items: the rightmost ends at 170 + 25 = 195 of
// 200, the lowest at 90 + 14 = 104 of 110.
inline constexpr DialogTemplate kAllKinds{
    900, "测试对话框", 200, 110, "MS Shell Dlg", 9, kDialogStyle, WS_EX_APPWINDOW, kAllKindsItems};

// Two integer fields and OK/Cancel, like a settings dialog.
inline constexpr DialogItemTemplate kNumbersItems[] = {
    {IDOK, ControlClass::Button, "应用", 10, 50, 50, 14, BS_DEFPUSHBUTTON | kTabStop, 0},
    {IDC_STATIC, ControlClass::Static, "宽度：", 10, 12, 30, 8, SS_LEFT | WS_VISIBLE, 0},
    {1010, ControlClass::Edit, "", 45, 10, 40, 12, ES_AUTOHSCROLL | WS_BORDER | kTabStop, 0},
    {IDC_STATIC, ControlClass::Static, "高度：", 10, 28, 30, 8, SS_LEFT | WS_VISIBLE, 0},
    {1009, ControlClass::Edit, "", 45, 26, 40, 12, ES_AUTOHSCROLL | WS_BORDER | kTabStop, 0},
    {IDCANCEL, ControlClass::Button, "取消", 70, 50, 50, 14, BS_PUSHBUTTON | kTabStop, 0},
};

// The array order differs from the layout: the default button comes first although it sits at the
// bottom, and field 1010 precedes 1009.
inline constexpr DialogTemplate kNumbers{901, "数字",       130, 70,           "MS Shell Dlg",
                                         8,   kDialogStyle, 0,   kNumbersItems};

// A dialog without a system menu.
inline constexpr DialogItemTemplate kBareItems[] = {
    {IDOK, ControlClass::Button, "OK", 10, 10, 50, 14, BS_DEFPUSHBUTTON | kTabStop, 0},
};

// Without WS_SYSMENU, GetSystemMenu has nothing to return even while the window is open.
inline constexpr DialogTemplate kBare{
    902, "Bare", 70, 34, "MS Shell Dlg", 8, WS_POPUP | WS_CAPTION | DS_MODALFRAME, 0, kBareItems};

}  // namespace test_templates
