// The settings dialog, driven headless against conf.ini files written by
// hand: what it shows, the exact bytes it writes, every refusal (which
// writes nothing and keeps the dialog open), and Esc.

#include <QLineEdit>
#include <QWidget>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/ConfigKeys.h"
#include "dialogs/SettingDialog.h"
#include "platform/text/CodePage.h"
#include "platform/ui/MessageMap.h"
#include "platform/uicore/UiServices.h"
#include "tests/dialogs/DialogTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kPage = DEFAULT_LICENCE_URL;
constexpr char kIntegerPrompt[] = "Please enter an integer.";
constexpr char kRangePrompt[] = "Please enter an integer between 0 and 2000.";
constexpr char kUrlPrompt[] = "请输入以 http:// 或 https:// 开头的发放证书网址";

// A hand-written file: another section, a comment, a secret and LF endings.
const std::string kHandWritten =
    "; settings\n"
    "[CONFIG]\n"
    "Width=640\n"
    "KeySeed=abc\n"
    "Height = 480\n"
    "LicenseUrl=http://lic.example.net/drm/drm.aspx\n"
    "[OTHER]\n"
    "Width=1\n";

class SettingDialogTest : public DialogTest {
protected:
    // Opens the dialog, fills the three edits, presses "应用设置" and checks
    // what came of it inside the modal loop.
    INT_PTR Apply(const std::string& width, const std::string& height, const std::string& url,
                  const std::function<void(QWidget*, CSettingDialog&)>& check = {}) {
        CSettingDialog dlg;
        return Run(dlg, [&](QWidget* w) {
            TypeText(w, IDC_EDIT_WIDTH, width);
            TypeText(w, IDC_EDIT_HEIGHT, height);
            TypeText(w, IDC_EDIT_LICENCEURL, url);
            ClickButton(w, IDOK);
            if (check) {
                check(w, dlg);
            }
        });
    }

    // The one box of a refusal, and the field at fault focused and selected.
    void ExpectRefused(QWidget* w, CSettingDialog& dlg, int field, const char* utf8Text) {
        const auto boxes = m_ui.Boxes();
        // Exactly one box is expected, so a caller that presses more than once must clear the
        // recorder in between. The assertion also guards the reads of boxes[0] below.
        ASSERT_EQ(boxes.size(), 1u);
        // The recorded text is in the ANSI code page while the literals here are UTF-8, so the
        // literal is converted before comparing.
        EXPECT_EQ(boxes[0].text, Utf8ToAnsi(utf8Text));
        EXPECT_EQ(boxes[0].owner, &dlg);
        EXPECT_EQ(boxes[0].caption, AfxGetAppName());
        EXPECT_EQ(boxes[0].type, MB_ICONEXCLAMATION);
        EXPECT_TRUE(w->isVisible());
        auto* edit = qobject_cast<QLineEdit*>(FindControl(w, field));
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(w->focusWidget(), edit);
        // With the whole text selected, the next typing replaces it. For an empty field both sides
        // are empty and the check still holds.
        EXPECT_EQ(edit->selectedText(), edit->text());
    }
};

TEST_F(SettingDialogTest, OpensWithDefaultsWhenThereIsNoFile) {
    CSettingDialog dlg;
    EXPECT_STREQ(dlg.GetRuntimeClass()->m_lpszClassName, "CSettingDialog");
    EXPECT_TRUE(dlg.IsKindOf(RUNTIME_CLASS(CDialog)));
    EXPECT_EQ(dlg.m_nWidth, 0);
    EXPECT_EQ(dlg.m_nHeight, 0);
    const AFX_MSGMAP_ENTRY* entries = dlg.GetMessageMap()->lpEntries;
    EXPECT_EQ(entries[0].nMessage, WM_COMMAND);
    EXPECT_EQ(entries[0].nCode, BN_CLICKED);
    EXPECT_EQ(entries[0].nID, static_cast<UINT>(IDOK));
    EXPECT_EQ(entries[1].nMessage, 0u);

    const INT_PTR result = Run(dlg, [&](QWidget* w) {
        EXPECT_EQ(w->objectName(), QStringLiteral("IDD_131"));
        EXPECT_EQ(w->windowTitle(), QStringLiteral("设置"));
        EXPECT_EQ(ControlText(w, IDC_EDIT_LICENCEURL), kPage);
        EXPECT_EQ(ControlText(w, IDC_EDIT_WIDTH), "0");
        EXPECT_EQ(ControlText(w, IDC_EDIT_HEIGHT), "0");
        EXPECT_EQ(ControlText(w, IDOK), "应用设置");
        EXPECT_EQ(w->focusWidget(), FindControl(w, IDOK));
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(fs::exists(ConfigPath()));
}

TEST_F(SettingDialogTest, ShowsWhatTheFileHolds) {
    const struct {
        const char* file;
        const char* width;
        const char* height;
        std::string url;
    } cases[] = {
        {kHandWritten.c_str(), "640", "480", "http://lic.example.net/drm/drm.aspx"},
        {"[CONFIG]\r\nWidth=abc\r\nHeight=-7x\r\n", "0", "-7", kPage},  // abc shows as 0
        {"[CONFIG]\r\nLicenseUrl=\r\n", "0", "0", ""},
        {"[OTHER]\r\nWidth=9\r\n", "0", "0", kPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteConfig(c.file);
        CSettingDialog dlg;
        Run(dlg, [&](QWidget* w) {
            EXPECT_EQ(ControlText(w, IDC_EDIT_WIDTH), c.width);
            EXPECT_EQ(ControlText(w, IDC_EDIT_HEIGHT), c.height);
            EXPECT_EQ(ControlText(w, IDC_EDIT_LICENCEURL), c.url);
        });
        EXPECT_EQ(ReadBytes(ConfigPath()), c.file);  // opening writes nothing
    }
}

TEST_F(SettingDialogTest, ApplyWritesTheExactLinesAndCloses) {
    // No file: it is created with the three settings in this order.
    EXPECT_EQ(Apply("600", "400", kPage), IDOK);
    EXPECT_EQ(ReadBytes(ConfigPath()),
              "[CONFIG]\r\nWidth=600\r\nHeight=400\r\nLicenseUrl=" + kPage + "\r\n");

    // A hand-written file keeps its other lines; every line now ends in CR LF.
    WriteConfig(kHandWritten);
    EXPECT_EQ(Apply("2000", "0", "https://lic.example.org:8443/drm/drm.aspx"), IDOK);
    EXPECT_EQ(ReadBytes(ConfigPath()),
              "; settings\r\n"
              "[CONFIG]\r\n"
              "Width=2000\r\n"
              "KeySeed=abc\r\n"
              "Height=0\r\n"
              "LicenseUrl=https://lic.example.org:8443/drm/drm.aspx\r\n"
              "[OTHER]\r\n"
              "Width=1\r\n");

    // Opening again shows what was applied.
    CSettingDialog dlg;
    Run(dlg, [&](QWidget* w) {
        EXPECT_EQ(ControlText(w, IDC_EDIT_WIDTH), "2000");
        EXPECT_EQ(ControlText(w, IDC_EDIT_HEIGHT), "0");
        EXPECT_EQ(ControlText(w, IDC_EDIT_LICENCEURL), "https://lic.example.org:8443/drm/drm.aspx");
    });
    EXPECT_TRUE(m_ui.Boxes().empty());
}

TEST_F(SettingDialogTest, SizeFieldsReadAsTheIntegerExchangeDoes) {
    // Leading blanks and a sign are taken, then digits up to the first other character: " 600px"
    // gives 600. Text with no number at its start gets the integer prompt, and a number outside 0
    // to 2000 the range prompt, even 99999999999, which does not fit in 32 bits. An empty field
    // counts as 0, but a lone blank is refused.
    const struct {
        const char* text;
        const char* stored;   // nullptr: refused
        const char* message;  // when refused
    } cases[] = {
        {"2000", "2000", nullptr},
        {"0", "0", nullptr},
        {"5", "5", nullptr},  // below the labels' 10, still accepted
        {" 600px", "600", nullptr},
        {"+12", "12", nullptr},
        {"", "0", nullptr},  // left empty: the default size
        {"2001", nullptr, kRangePrompt},
        {"-1", nullptr, kRangePrompt},
        {"99999999999", nullptr, kRangePrompt},
        {"abc", nullptr, kIntegerPrompt},
        {" ", nullptr, kIntegerPrompt},
        {"px600", nullptr, kIntegerPrompt},
    };
    // 7 and 8 differ from every value applied below, so a write of even one field would show.
    // There is no LicenseUrl line, so an accepted press has to add one.
    const std::string before = "[CONFIG]\r\nWidth=7\r\nHeight=8\r\n";
    for (const auto& c : cases) {
        for (const int field : {IDC_EDIT_WIDTH, IDC_EDIT_HEIGHT}) {
            SCOPED_TRACE(std::string("'") + c.text + "' in " + std::to_string(field));
            WriteConfig(before);
            // ExpectRefused wants exactly one box, so those of the previous case must go first.
            m_ui.Clear();
            const bool width = field == IDC_EDIT_WIDTH;
            // The other field holds a valid 300, so a refusal can only come from the field under
            // test.
            const INT_PTR result = Apply(width ? c.text : "300", width ? "300" : c.text, kPage,
                                         [&](QWidget* w, CSettingDialog& dlg) {
                                             if (c.stored == nullptr) {
                                                 ExpectRefused(w, dlg, field, c.message);
                                             }
                                         });
            if (c.stored != nullptr) {
                EXPECT_EQ(result, IDOK);
                const std::string w = width ? c.stored : "300";
                const std::string h = width ? "300" : c.stored;
                // The file gets the number that was read, not the typed text: " 600px" is stored
                // as 600 and "+12" as 12.
                EXPECT_EQ(ReadBytes(ConfigPath()), "[CONFIG]\r\nWidth=" + w + "\r\nHeight=" + h +
                                                       "\r\nLicenseUrl=" + kPage + "\r\n");
                EXPECT_TRUE(m_ui.Boxes().empty());
            } else {
                // Nothing written, the valid width of a bad height included.
                EXPECT_EQ(result, IDCANCEL);
                EXPECT_EQ(ReadBytes(ConfigPath()), before);
            }
        }
    }
}

TEST_F(SettingDialogTest, ABadWidthLeavesTheHeightUnread) {
    WriteConfig("[CONFIG]\r\n");
    // Both sizes are bad, yet one box about the width is expected: checking stops at the first
    // field at fault.
    Apply("abc", "also bad", kPage, [&](QWidget* w, CSettingDialog& dlg) {
        ExpectRefused(w, dlg, IDC_EDIT_WIDTH, kIntegerPrompt);  // one message only

        // Correcting the field lets the next press through.
        m_ui.Clear();
        TypeText(w, IDC_EDIT_WIDTH, "800");
        TypeText(w, IDC_EDIT_HEIGHT, "600");
        ClickButton(w, IDOK);
        // The second press closed the dialog, so Run has nothing left to cancel.
        EXPECT_FALSE(w->isVisible());
    });
    EXPECT_EQ(ReadBytes(ConfigPath()),
              "[CONFIG]\r\nWidth=800\r\nHeight=600\r\nLicenseUrl=" + kPage + "\r\n");
}

TEST_F(SettingDialogTest, ABadLicenceUrlIsRefusedAndNothingIsWritten) {
    const char* refused[] = {
        "",
        "   ",
        "license.example.com/drm/drm.aspx",
        "ftp://license.example.com/drm/drm.aspx",
        "http://",
        "https:///drm/drm.aspx",
        "http://user@/drm.aspx",
        "http://host:80a/drm.aspx",
        "http://lic example.com/drm.aspx",
        "http:/license.example.com/drm.aspx",
    };
    const std::string before = "[CONFIG]\r\nWidth=7\r\nLicenseUrl=http://old.example.com/d\r\n";
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        WriteConfig(before);
        m_ui.Clear();
        const INT_PTR result = Apply("600", "400", url, [&](QWidget* w, CSettingDialog& dlg) {
            ExpectRefused(w, dlg, IDC_EDIT_LICENCEURL, kUrlPrompt);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(ReadBytes(ConfigPath()), before);
    }

    const struct {
        const char* typed;
        const char* stored;
    } accepted[] = {
        {"http://h/drm/drm.aspx", "http://h/drm/drm.aspx"},
        {"HTTPS://Lic.Example.org/drm/drm.aspx?site=2",
         "HTTPS://Lic.Example.org/drm/drm.aspx?site=2"},
        {"  http://192.0.2.7:8080/drm.aspx  ", "http://192.0.2.7:8080/drm.aspx"},
        {"http://[2001:db8::1]/drm.aspx", "http://[2001:db8::1]/drm.aspx"},
        {"http://h", "http://h"},
        {"http://h/证书", "http://h/证书"},
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.typed);
        WriteConfig(before);
        m_ui.Clear();
        EXPECT_EQ(Apply("600", "400", c.typed), IDOK);
        EXPECT_TRUE(m_ui.Boxes().empty());
        EXPECT_EQ(ReadBytes(ConfigPath()), std::string("[CONFIG]\r\nWidth=600\r\nLicenseUrl=") +
                                               c.stored + "\r\nHeight=400\r\n");
    }
}

TEST_F(SettingDialogTest, EscAndTheCloseBoxWriteNothing) {
    const std::string before = "[CONFIG]\nWidth=7\n";
    WriteConfig(before);
    fs::last_write_time(ConfigPath(), fs::last_write_time(ConfigPath()) - std::chrono::hours(1));
    const auto time = fs::last_write_time(ConfigPath());
    const std::function<void(QWidget*)> closers[] = {
        [](QWidget* w) { PressKey(w, Qt::Key_Escape); },
        [](QWidget* w) { w->close(); },
    };
    for (const auto& close : closers) {
        CSettingDialog dlg;
        const INT_PTR result = Run(dlg, [&](QWidget* w) {
            TypeText(w, IDC_EDIT_WIDTH, "900");
            TypeText(w, IDC_EDIT_LICENCEURL, "http://changed.example.com/");
            close(w);
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_EQ(ReadBytes(ConfigPath()), before);
        EXPECT_EQ(fs::last_write_time(ConfigPath()), time);
    }
    EXPECT_TRUE(m_ui.Boxes().empty());
}

TEST(LicencePageUrl, NeedsHttpOrHttpsAndAHost) {
    EXPECT_TRUE(IsLicencePageUrl("http://a"));
    EXPECT_TRUE(IsLicencePageUrl("https://a:1/"));
    EXPECT_TRUE(IsLicencePageUrl("http://u:p@a/x"));
    EXPECT_TRUE(IsLicencePageUrl("http://a?x=1"));
    EXPECT_FALSE(IsLicencePageUrl("http://?x=1"));
    EXPECT_FALSE(IsLicencePageUrl("http://#x"));
    EXPECT_FALSE(IsLicencePageUrl("http://[::1"));
    EXPECT_FALSE(IsLicencePageUrl("http://[::1]x/"));
    EXPECT_FALSE(IsLicencePageUrl("httpx://a"));
    EXPECT_FALSE(IsLicencePageUrl("http://a/\tb"));
    EXPECT_FALSE(IsLicencePageUrl("mailto:a@b"));
}

}  // namespace
