#pragma once
// Resource and control identifiers shared by the dialogs and the resource
// module. Control identifiers are unique within one template and reused
// across templates.

// Dialog templates, icon and strings.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDD_MAIN_DIALOG = 102;
constexpr int IDR_MAINFRAME = 128;
constexpr int IDD_SINGLEFILE_DIALOG = 129;
constexpr int IDD_FOLDER_DIALOG = 130;
constexpr int IDD_SETTING_DIALOG = 131;

// System-menu command of the About item.
constexpr unsigned IDM_ABOUTBOX = 0x0010;

// Main dialog (102).
constexpr int IDC_BTN_SETTING = 1000;
constexpr int IDC_BTN_SINGLEFILE = 1019;
constexpr int IDC_BTN_BATCH = 1020;

// Single-file encryption dialog (129).
constexpr int IDC_EDIT_OUTPUTDIR = 1004;
constexpr int IDC_BTN_BROWSEDIR = 1005;
constexpr int IDC_EDIT_SUFFIX = 1006;
constexpr int IDC_BTN_BROWSEFILE = 1016;
constexpr int IDC_EDIT_INPUTFILE = 1017;
constexpr int IDC_EDIT_VIDEOID = 1018;

// Batch encryption dialog (130).
constexpr int IDC_EDIT_SOURCEDIR = 1001;
constexpr int IDC_BTN_BROWSESOURCE = 1002;
constexpr int IDC_EDIT_TARGETDIR = 1003;
constexpr int IDC_BTN_BROWSETARGET = 1004;
constexpr int IDC_EDIT_DONEDIR = 1005;
constexpr int IDC_BTN_BROWSEDONE = 1006;
constexpr int IDC_EDIT_LOG = 1007;

// Settings dialog (131).
constexpr int IDC_EDIT_LICENCEURL = 1008;
constexpr int IDC_EDIT_HEIGHT = 1009;
constexpr int IDC_EDIT_WIDTH = 1010;
