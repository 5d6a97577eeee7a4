// Holds the five dialog templates against the layout the dialogs are drawn
// on: every control field by field, texts byte for byte, the styles that the
// resource-compiler statements give, and the dialogs' own header fields.

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "res/Resources.h"

namespace {

// The resource-compiler statement a control was written with.
enum class Kind { DefPush, Push, Edit, LogEdit, Label, LabelNoPrefix, Group, Icon };

struct ExpectedControl {
    int id;
    Kind kind;
    const char* text;  // UTF-8, byte-exact
    int x, y, cx, cy;
};

struct KindTraits {
    ControlClass cls;
    DWORD style;
};

// Class and style of each statement, every control visible.
KindTraits TraitsOf(Kind kind) {
    switch (kind) {
        case Kind::DefPush:
            return {ControlClass::Button, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE};
        case Kind::Push:
            return {ControlClass::Button, BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE};
        case Kind::Edit:
            return {ControlClass::Edit,
                    ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_VISIBLE};
        case Kind::LogEdit:
            return {ControlClass::Edit, ES_LEFT | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL |
                                            WS_BORDER | WS_TABSTOP | WS_VISIBLE};
        case Kind::Label:
            return {ControlClass::Static, SS_LEFT | WS_GROUP | WS_VISIBLE};
        case Kind::LabelNoPrefix:
            return {ControlClass::Static, SS_LEFT | SS_NOPREFIX | WS_GROUP | WS_VISIBLE};
        case Kind::Group:
            return {ControlClass::Button, BS_GROUPBOX | WS_VISIBLE};
        case Kind::Icon:
            return {ControlClass::Static, SS_ICON | WS_VISIBLE};
    }
    return {};
}

constexpr ExpectedControl kAboutBox[] = {
    {IDC_STATIC, Kind::Icon, "", 11, 17, 20, 20},
    {IDC_STATIC, Kind::LabelNoPrefix, "KestruneDRM视频加密器 1.0", 40, 10, 119, 8},
    {IDC_STATIC, Kind::Label, "Copyright (C) 2026", 40, 25, 119, 8},
    {IDOK, Kind::DefPush, "确定", 178, 7, 50, 16},
    {IDC_STATIC, Kind::Label, "主页：www.example.com", 40, 38, 119, 8},
};

constexpr ExpectedControl kMainDialog[] = {
    {1000, Kind::DefPush, "设置", 159, 119, 50, 16},
    {IDCANCEL, Kind::Push, "关闭", 226, 119, 50, 16},
    {1019, Kind::Push, "单个文件加密", 63, 34, 65, 19},
    {1020, Kind::Push, "批量加密", 157, 34, 65, 19},
};

constexpr ExpectedControl kSingleFileDialog[] = {
    {IDOK, Kind::DefPush, "开始加密", 150, 190, 50, 14},
    {IDC_STATIC, Kind::Group, "选择要加密的文件", 14, 10, 326, 46},
    {IDC_STATIC, Kind::Label, "要加密的文件：", 23, 24, 59, 10},
    {1017, Kind::Edit, "", 85, 22, 204, 12},
    {1016, Kind::Push, "浏览...", 293, 21, 42, 13},
    {IDC_STATIC, Kind::Label, "视频编号：", 22, 38, 50, 10},
    {1018, Kind::Edit, "", 85, 38, 71, 13},
    {IDC_STATIC, Kind::Group, "加密后的文件存放到", 14, 64, 326, 51},
    {IDC_STATIC, Kind::Label, "文件保存到：", 24, 81, 59, 10},
    {1004, Kind::Edit, "", 86, 78, 204, 12},
    {1005, Kind::Push, "浏览...", 295, 78, 42, 13},
    {IDC_STATIC, Kind::Label, "文件后缀：", 23, 94, 50, 10},
    {1006, Kind::Edit, "", 86, 94, 71, 13},
    {IDC_STATIC, Kind::Group, "备注说明：", 14, 117, 326, 59},
    {IDC_STATIC, Kind::Label, "支持wmv、asf、wma格式的文件进行DRM加密", 64, 134, 251, 15},
    {IDC_STATIC, Kind::Label,
     "可以在Windows Media Player/Real "
     "Player/暴风影音等播放器播放时弹出输入用户名和密码的提示，还可以在后台扣费。授权后可正常播放",
     64, 146, 251, 23},
};

constexpr ExpectedControl kFolderDialog[] = {
    {IDOK, Kind::DefPush, "开始加密", 133, 221, 62, 14},
    {IDC_STATIC, Kind::Group, "要监视的文件目录：", 22, 9, 324, 68},
    {IDC_STATIC, Kind::Label, "要加密的文件目录：", 50, 25, 72, 10},
    {1001, Kind::Edit, "", 132, 21, 138, 12},
    {1002, Kind::Push, "浏览...", 282, 21, 40, 13},
    {IDC_STATIC, Kind::Label, "加密后文件保存到：", 53, 43, 73, 10},
    {1003, Kind::Edit, "", 133, 39, 137, 12},
    {1004, Kind::Push, "浏览...", 282, 39, 40, 13},
    {IDC_STATIC, Kind::Label, "源文件处理完毕后移动到：", 30, 60, 99, 10},
    {1005, Kind::Edit, "", 133, 57, 138, 12},
    {1006, Kind::Push, "浏览...", 283, 57, 40, 13},
    {IDC_STATIC, Kind::Group, "说明：", 22, 80, 324, 60},
    {IDC_STATIC, Kind::Label,
     "  "
     "功能：监视指定的文件夹目录，自动将里面的所有文件处理后，放到相应的目录。一旦出现一个新文件，"
     "系统会自动处理。 "
     "文件编号将自动使用文件名（如果文件名是“文件名_id”这种方式，那么编号就自动使用\"_"
     "\"后面的数字部分。子目录结构会保持不变。",
     41, 92, 301, 34},
    {1007, Kind::LogEdit, "", 22, 141, 324, 69},
};

constexpr ExpectedControl kSettingDialog[] = {
    {IDOK, Kind::DefPush, "应用设置", 157, 149, 50, 14},
    {IDC_STATIC, Kind::Group, "常规DRM加密时发放证书网页设置", 15, 11, 320, 122},
    {IDC_STATIC, Kind::Label, "发放证书的网址：", 32, 44, 70, 14},
    {1008, Kind::Edit, "", 109, 42, 211, 12},
    {IDC_STATIC, Kind::Label, "窗口高度：", 67, 79, 40, 14},
    {1009, Kind::Edit, "", 113, 77, 45, 13},
    {IDC_STATIC, Kind::Label, "窗口宽度：", 213, 79, 44, 12},
    {1010, Kind::Edit, "", 255, 76, 36, 13},
    {IDC_STATIC, Kind::Label, "说明：留空为默认大小", 113, 97, 89, 14},
    {IDC_STATIC, Kind::Label, "(10-2000)", 165, 79, 37, 12},
    {IDC_STATIC, Kind::Label, "(10-2000)", 294, 78, 37, 12},
};

struct ExpectedDialog {
    int id;
    const char* caption;
    int cx, cy;
    int pointSize;
    DWORD style;
    DWORD exStyle;
    std::span<const ExpectedControl> controls;
    int focusId;  // the first tab stop, which holds the focus on opening
};

constexpr DWORD kModal =
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

const ExpectedDialog kDialogs[] = {
    {100, "关于 Pravoly", 235, 61, 9, kModal, 0, kAboutBox, IDOK},
    {102, "KestruneDRM视频加密器", 295, 142, 9, kModal | WS_VISIBLE, WS_EX_APPWINDOW, kMainDialog,
     1000},
    {129, "加密单个文件", 349, 211, 8, kModal, 0, kSingleFileDialog, IDOK},
    {130, "批量加密", 382, 242, 8, kModal, 0, kFolderDialog, IDOK},
    {131, "设置", 347, 170, 8, kModal, 0, kSettingDialog, IDOK},
};

// Names the parameter in test output instead of dumping its bytes.
void PrintTo(const ExpectedDialog& dialog, std::ostream* os) {
    *os << "template " << dialog.id;
}

std::string Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

class DialogTemplateTest : public ::testing::TestWithParam<ExpectedDialog> {
protected:
    void SetUp() override {
        m_dialog = FindDialogTemplate(GetParam().id);
        ASSERT_NE(m_dialog, nullptr) << "no template " << GetParam().id;
    }
    const DialogTemplate& Actual() const { return *m_dialog; }

private:
    const DialogTemplate* m_dialog = nullptr;
};

}  // namespace

TEST_P(DialogTemplateTest, HeaderMatches) {
    const ExpectedDialog& expected = GetParam();
    const DialogTemplate& actual = Actual();
    EXPECT_EQ(actual.id, expected.id);
    ASSERT_NE(actual.caption, nullptr);
    EXPECT_EQ(Hex(actual.caption), Hex(expected.caption));
    EXPECT_EQ(actual.cx, expected.cx);
    EXPECT_EQ(actual.cy, expected.cy);
    ASSERT_NE(actual.fontName, nullptr);
    EXPECT_STREQ(actual.fontName, "MS Shell Dlg");
    EXPECT_EQ(actual.pointSize, expected.pointSize);
    EXPECT_EQ(actual.style, expected.style);
    EXPECT_EQ(actual.exStyle, expected.exStyle);
    // Neither a minimise nor a maximise box.
    EXPECT_EQ(actual.style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
}

TEST_P(DialogTemplateTest, ControlsMatchFieldByField) {
    const ExpectedDialog& expected = GetParam();
    const DialogTemplate& actual = Actual();
    ASSERT_EQ(actual.items.size(), expected.controls.size());
    for (size_t i = 0; i < expected.controls.size(); ++i) {
        SCOPED_TRACE("control #" + std::to_string(i) + " of template " +
                     std::to_string(expected.id));
        const ExpectedControl& want = expected.controls[i];
        const DialogItemTemplate& got = actual.items[i];
        const KindTraits traits = TraitsOf(want.kind);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.cls, traits.cls);
        EXPECT_EQ(got.style, traits.style) << std::hex << got.style << " vs " << traits.style;
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.iconId, want.kind == Kind::Icon ? 128 : 0);
        ASSERT_NE(got.text, nullptr);
        if (want.kind != Kind::Icon) {
            // Compared as hex, so a failure shows the bytes that differ.
            EXPECT_EQ(Hex(got.text), Hex(want.text));
        }
    }
}

TEST_P(DialogTemplateTest, ControlIdsAreUniqueExceptStatics) {
    std::set<int> seen;
    for (const DialogItemTemplate& item : Actual().items) {
        const bool isStatic =
            item.cls == ControlClass::Static || (item.style & BS_TYPEMASK) == BS_GROUPBOX;
        if (isStatic) {
            EXPECT_EQ(item.id, IDC_STATIC) << "a label, group box or icon has no identifier";
            continue;
        }
        EXPECT_NE(item.id, IDC_STATIC);
        EXPECT_TRUE(seen.insert(item.id).second) << "identifier " << item.id << " used twice";
    }
}

TEST_P(DialogTemplateTest, FirstTabStopIsTheOneDefaultButton) {
    const DialogTemplate& actual = Actual();
    int firstTabStop = 0;
    int defaultButtons = 0;
    for (const DialogItemTemplate& item : actual.items) {
        if (firstTabStop == 0 && (item.style & WS_TABSTOP) != 0) {
            firstTabStop = item.id;
        }
        if (item.cls == ControlClass::Button && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            ++defaultButtons;
            EXPECT_EQ(item.id, GetParam().focusId);
        }
    }
    EXPECT_EQ(firstTabStop, GetParam().focusId);
    EXPECT_EQ(defaultButtons, 1);
}

TEST_P(DialogTemplateTest, ControlsLieInsideTheDialog) {
    const DialogTemplate& actual = Actual();
    for (const DialogItemTemplate& item : actual.items) {
        SCOPED_TRACE(Hex(item.text));
        EXPECT_GE(item.x, 0);
        EXPECT_GE(item.y, 0);
        EXPECT_GT(item.cx, 0);
        EXPECT_GT(item.cy, 0);
        EXPECT_LE(item.x + item.cx, actual.cx);
        EXPECT_LE(item.y + item.cy, actual.cy);
    }
}

INSTANTIATE_TEST_SUITE_P(AllTemplates, DialogTemplateTest, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<ExpectedDialog>& info) {
                             return "Template" + std::to_string(info.param.id);
                         });

TEST(DialogTemplates, FindAndAllAgree) {
    const auto all = AllDialogTemplates();
    ASSERT_EQ(all.size(), 5u);
    const int ids[] = {100, 102, 129, 130, 131};
    for (size_t i = 0; i < all.size(); ++i) {
        ASSERT_NE(all[i], nullptr);
        EXPECT_EQ(all[i]->id, ids[i]);
        EXPECT_EQ(FindDialogTemplate(ids[i]), all[i]);
    }
    for (int missing : {0, -1, 1, 101, 128, 132, 1000}) {
        EXPECT_EQ(FindDialogTemplate(missing), nullptr) << missing;
    }
}

// The expected tables above are UTF-8 source too; these bytes catch a slip in
// the encoding of either side.
TEST(DialogTemplates, TextsAreUtf8) {
    struct Probe {
        int dialog;
        int item;  // -1 for the caption
        const char* hex;
        bool prefix;  // else anywhere in the text
    };
    const Probe probes[] = {
        {131, -1, "e8aebee7bdae", true},                           // 设置
        {102, -1, "4b65737472756e6544524de8a786e9a291", true},     // KestruneDRM视频
        {100, -1, "e585b3e4ba8e20507261766f6c79", true},           // 关于 Pravoly
        {129, 4, "e6b58fe8a7882e2e2e", true},                      // 浏览...
        {131, 2, "efbc9a", false},                                 // full-width colon
        {130, 12, "2020e58a9fe883bd", true},                       // two spaces, 功能
        {130, 12, "e2809ce69687e4bbb6e5908d5f6964e2809d", false},  // “文件名_id”
        {130, 12, "225f22", false},                                // "_"
    };
    for (const Probe& probe : probes) {
        const DialogTemplate* dialog = FindDialogTemplate(probe.dialog);
        ASSERT_NE(dialog, nullptr);
        const char* text = probe.item < 0 ? dialog->caption : dialog->items[probe.item].text;
        const std::string hex = Hex(text);
        if (probe.prefix) {
            EXPECT_EQ(hex.rfind(probe.hex, 0), 0u) << probe.dialog << ": " << hex;
        } else {
            EXPECT_NE(hex.find(probe.hex), std::string::npos) << probe.dialog << ": " << hex;
        }
    }
}

TEST(DialogTemplates, EditStylesFollowTheirRole) {
    for (const DialogTemplate* dialog : AllDialogTemplates()) {
        for (const DialogItemTemplate& item : dialog->items) {
            if (item.cls != ControlClass::Edit) {
                continue;
            }
            SCOPED_TRACE(std::to_string(dialog->id) + "/" + std::to_string(item.id));
            // Never scroll bars, never wrapping: every edit scrolls horizontally.
            EXPECT_EQ(item.style & (WS_HSCROLL | WS_VSCROLL | ES_AUTOVSCROLL), 0u);
            EXPECT_NE(item.style & ES_AUTOHSCROLL, 0u);
            EXPECT_NE(item.style & WS_BORDER, 0u);
            const bool isLog = dialog->id == 130 && item.id == 1007;
            EXPECT_EQ((item.style & ES_MULTILINE) != 0, isLog);
            EXPECT_EQ((item.style & ES_READONLY) != 0, isLog);
        }
    }
}

TEST(DialogTemplates, AboutIconShowsTheApplicationIcon) {
    const DialogTemplate* about = FindDialogTemplate(100);
    ASSERT_NE(about, nullptr);
    const DialogItemTemplate& icon = about->items[0];
    EXPECT_EQ(icon.style & SS_TYPEMASK, SS_ICON);
    EXPECT_FALSE(FindResourceIcon(icon.iconId).empty());
}
