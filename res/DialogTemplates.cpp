// The program's five dialog templates, as a resource compiler lays them out
// from the usual statements (DEFPUSHBUTTON, PUSHBUTTON, EDITTEXT, LTEXT,
// GROUPBOX, ICON). Template order is tab order.

#include <array>

#include "res/Resources.h"

namespace {

// Styles the resource-compiler statements give; every control is visible.
constexpr DWORD kDefPushButton = BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE;
// BS_PUSHBUTTON is zero, so this adds no type bits: the low four bits under BS_TYPEMASK stay 0,
// against 1 for the default button. Give kDefPushButton to just one item of a template, as all
// five do, since Enter goes to the default button.
constexpr DWORD kPushButton = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;
// ES_AUTOHSCROLL lets a long path or URL scroll inside the box; without it a single-line edit
// stops taking text once its width is full.
constexpr DWORD kEdit = ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE;
// Multi-line and read-only; lines do not wrap, and there are no scroll bars.
constexpr DWORD kLogEdit =
    ES_LEFT | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE;
// Without WS_TABSTOP, Tab passes over labels. WS_GROUP starts a new group at each label, which
// ends the arrow-key group of the controls before it.
constexpr DWORD kLabel = SS_LEFT | WS_GROUP | WS_VISIBLE;
// SS_NOPREFIX draws "&" as itself; with kLabel it would vanish and underline the next character.
constexpr DWORD kLabelNoPrefix = SS_LEFT | SS_NOPREFIX | WS_GROUP | WS_VISIBLE;
// The frame belongs to the BUTTON class, so its items pair this style with kButton, not kStatic.
// It takes no tab stop.
constexpr DWORD kGroupBox = BS_GROUPBOX | WS_VISIBLE;
// Picks the picture through the item's iconId, so an item with this style needs a valid icon
// identifier there.
constexpr DWORD kIcon = SS_ICON | WS_VISIBLE;

// Comes to 0x80C800C8. WS_VISIBLE is left out here and added by the main dialog alone.
// DS_SHELLFONT contains DS_SETFONT, the bit which says that a template carries a typeface and
// point size.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
// A logical face name that Windows maps to an installed font. Dialog units are measured from the
// dialog's font, so a change of face or point size rescales every position and size in the
// templates.
constexpr const char* kShellFont = "MS Shell Dlg";

constexpr auto kButton = ControlClass::Button;
// Named apart from kEdit, which is the style used beside it in the same items.
constexpr auto kEditClass = ControlClass::Edit;
constexpr auto kStatic = ControlClass::Static;

// About box.
constexpr std::array kAboutItems = {
    DialogItemTemplate{IDC_STATIC, kStatic, "", 11, 17, 20, 20, kIcon, IDR_MAINFRAME},
    DialogItemTemplate{IDC_STATIC, kStatic, "KestruneDRM视频加密器 1.0", 40, 10, 119, 8,
                       kLabelNoPrefix, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "Copyright (C) 2026", 40, 25, 119, 8, kLabel, 0},
    DialogItemTemplate{IDOK, kButton, "确定", 178, 7, 50, 16, kDefPushButton, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "主页：www.example.com", 40, 38, 119, 8, kLabel, 0},
};

// Main dialog.
constexpr std::array kMainItems = {
    DialogItemTemplate{IDC_BTN_SETTING, kButton, "设置", 159, 119, 50, 16, kDefPushButton, 0},
    DialogItemTemplate{IDCANCEL, kButton, "关闭", 226, 119, 50, 16, kPushButton, 0},
    DialogItemTemplate{IDC_BTN_SINGLEFILE, kButton, "单个文件加密", 63, 34, 65, 19, kPushButton, 0},
    DialogItemTemplate{IDC_BTN_BATCH, kButton, "批量加密", 157, 34, 65, 19, kPushButton, 0},
};

// Single-file encryption dialog. The edits' opening values are set by code.
constexpr std::array kSingleFileItems = {
    DialogItemTemplate{IDOK, kButton, "开始加密", 150, 190, 50, 14, kDefPushButton, 0},
    DialogItemTemplate{IDC_STATIC, kButton, "选择要加密的文件", 14, 10, 326, 46, kGroupBox, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "要加密的文件：", 23, 24, 59, 10, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_INPUTFILE, kEditClass, "", 85, 22, 204, 12, kEdit, 0},
    DialogItemTemplate{IDC_BTN_BROWSEFILE, kButton, "浏览...", 293, 21, 42, 13, kPushButton, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "视频编号：", 22, 38, 50, 10, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_VIDEOID, kEditClass, "", 85, 38, 71, 13, kEdit, 0},
    DialogItemTemplate{IDC_STATIC, kButton, "加密后的文件存放到", 14, 64, 326, 51, kGroupBox, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "文件保存到：", 24, 81, 59, 10, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_OUTPUTDIR, kEditClass, "", 86, 78, 204, 12, kEdit, 0},
    DialogItemTemplate{IDC_BTN_BROWSEDIR, kButton, "浏览...", 295, 78, 42, 13, kPushButton, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "文件后缀：", 23, 94, 50, 10, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_SUFFIX, kEditClass, "", 86, 94, 71, 13, kEdit, 0},
    DialogItemTemplate{IDC_STATIC, kButton, "备注说明：", 14, 117, 326, 59, kGroupBox, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "支持wmv、asf、wma格式的文件进行DRM加密", 64, 134, 251,
                       15, kLabel, 0},
    DialogItemTemplate{IDC_STATIC, kStatic,
                       "可以在Windows Media Player/Real Player/"
                       "暴风影音等播放器播放时弹出输入用户名和密码的提示，还可以在后台扣费。"
                       "授权后可正常播放",
                       64, 146, 251, 23, kLabel, 0},
};

// Batch encryption dialog. The log box's opening text is set by code.
constexpr std::array kFolderItems = {
    DialogItemTemplate{IDOK, kButton, "开始加密", 133, 221, 62, 14, kDefPushButton, 0},
    DialogItemTemplate{IDC_STATIC, kButton, "要监视的文件目录：", 22, 9, 324, 68, kGroupBox, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "要加密的文件目录：", 50, 25, 72, 10, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_SOURCEDIR, kEditClass, "", 132, 21, 138, 12, kEdit, 0},
    DialogItemTemplate{IDC_BTN_BROWSESOURCE, kButton, "浏览...", 282, 21, 40, 13, kPushButton, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "加密后文件保存到：", 53, 43, 73, 10, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_TARGETDIR, kEditClass, "", 133, 39, 137, 12, kEdit, 0},
    DialogItemTemplate{IDC_BTN_BROWSETARGET, kButton, "浏览...", 282, 39, 40, 13, kPushButton, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "源文件处理完毕后移动到：", 30, 60, 99, 10, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_DONEDIR, kEditClass, "", 133, 57, 138, 12, kEdit, 0},
    DialogItemTemplate{IDC_BTN_BROWSEDONE, kButton, "浏览...", 283, 57, 40, 13, kPushButton, 0},
    DialogItemTemplate{IDC_STATIC, kButton, "说明：", 22, 80, 324, 60, kGroupBox, 0},
    DialogItemTemplate{IDC_STATIC, kStatic,
                       "  "
                       "功能：监视指定的文件夹目录，自动将里面的所有文件处理后，放到相应的目录。一"
                       "旦出现一个新文件，系统会自动处理。 "
                       "文件编号将自动使用文件名（如果文件名是“文件名_"
                       "id”这种方式，那么编号就自动使用\"_\"后面的数字部分。子目录结构会保持不变。",
                       41, 92, 301, 34, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_LOG, kEditClass, "", 22, 141, 324, 69, kLogEdit, 0},
};

// Settings dialog.
constexpr std::array kSettingItems = {
    DialogItemTemplate{IDOK, kButton, "应用设置", 157, 149, 50, 14, kDefPushButton, 0},
    DialogItemTemplate{IDC_STATIC, kButton, "常规DRM加密时发放证书网页设置", 15, 11, 320, 122,
                       kGroupBox, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "发放证书的网址：", 32, 44, 70, 14, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_LICENCEURL, kEditClass, "", 109, 42, 211, 12, kEdit, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "窗口高度：", 67, 79, 40, 14, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_HEIGHT, kEditClass, "", 113, 77, 45, 13, kEdit, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "窗口宽度：", 213, 79, 44, 12, kLabel, 0},
    DialogItemTemplate{IDC_EDIT_WIDTH, kEditClass, "", 255, 76, 36, 13, kEdit, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "说明：留空为默认大小", 113, 97, 89, 14, kLabel, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "(10-2000)", 165, 79, 37, 12, kLabel, 0},
    DialogItemTemplate{IDC_STATIC, kStatic, "(10-2000)", 294, 78, 37, 12, kLabel, 0},
};

// The items member is only a view of the array, which works because the arrays have static
// storage. Widths must hold the items: the OK button ends at 178 + 50 = 228, leaving 7 units of
// the 235.
constexpr DialogTemplate kAboutBox{
    IDD_ABOUTBOX, "关于 Pravoly", 235, 61, kShellFont, 9, kDialogStyle, 0, kAboutItems};
// The one template that is visible from creation; WS_EX_APPWINDOW gives its window a taskbar
// button.
constexpr DialogTemplate kMainDialog{
    IDD_MAIN_DIALOG,           "KestruneDRM视频加密器", 295,       142, kShellFont, 9,
    kDialogStyle | WS_VISIBLE, WS_EX_APPWINDOW,         kMainItems};
// Look up controls within their own dialog: 1004 is the output folder edit here but a browse
// button in the batch dialog.
constexpr DialogTemplate kSingleFileDialog{
    IDD_SINGLEFILE_DIALOG, "加密单个文件", 349, 211, kShellFont, 8, kDialogStyle, 0,
    kSingleFileItems};
// The stacking is tight: the description frame ends at 80 + 60 = 140, the log starts at 141 and
// ends at 210, and the start button follows at 221.
constexpr DialogTemplate kFolderDialog{
    IDD_FOLDER_DIALOG, "批量加密", 382, 242, kShellFont, 8, kDialogStyle, 0, kFolderItems};
constexpr DialogTemplate kSettingDialog{
    IDD_SETTING_DIALOG, "设置", 347, 170, kShellFont, 8, kDialogStyle, 0, kSettingItems};

// Keep identifiers ascending (100, 102, 129, 130, 131), as AllDialogTemplates hands out this
// order. A new template is found only once listed here, and the count must match: surplus slots
// would hold null pointers, which FindDialogTemplate dereferences.
constexpr std::array<const DialogTemplate*, 5> kAllTemplates = {
    &kAboutBox, &kMainDialog, &kSingleFileDialog, &kFolderDialog, &kSettingDialog};

}  // namespace

// Scans in table order and returns the first match, so identifiers must be unique. For 130 it
// passes 100, 102 and 129, then returns kFolderDialog; 101, a string identifier, gives nullptr.
// The result points to static data that the caller must not free.
const DialogTemplate* FindDialogTemplate(int id) {
    for (const DialogTemplate* dialog : kAllTemplates) {
        if (dialog->id == id) {
            return dialog;
        }
    }
    return nullptr;
}

// Returns a view of the static table without copying, so it stays valid for the whole run.
std::span<const DialogTemplate* const> AllDialogTemplates() {
    return kAllTemplates;
}
