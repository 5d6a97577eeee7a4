// The main dialog's buttons that open the single-file and settings dialogs:
// each click builds a fresh dialog owned by the main window, and closing it
// returns to the main dialog.

#include <QApplication>
#include <QWidget>
#include <string>

#include <gtest/gtest.h>

#include "config/IniFile.h"
#include "shell/MainDialog.h"
#include "tests/dialogs/DialogTestSupport.h"

namespace {

class MainDialogButtonsTest : public DialogTest {
protected:
    // Opens the main dialog, clicks button, runs inside on the dialog that
    // opens (named dialogName), then closes the main dialog.
    int Open(int button, const QString& dialogName, const std::function<void(QWidget*)>& inside,
             int times = 1) {
        int opened = 0;
        CMainDialog dlg;
        WhenModalShown(
            [&](QWidget* main) {
                // The main dialog points the store at conf.ini beside the
                // test program; this test's own file is used instead.
                g_iniFile.SetFileName(ConfigPath().c_str());
                for (int i = 0; i < times; ++i) {
                    WhenModalShown(
                        [&](QWidget* w) {
                            ++opened;
                            EXPECT_EQ(w->parentWidget(), main);
                            inside(w);
                            if (w->isVisible()) {
                                PressKey(w, Qt::Key_Escape);
                            }
                        },
                        dialogName);
                    if (button == IDOK) {
                        PressKey(main, Qt::Key_Return);
                    } else {
                        ClickButton(main, button);
                    }
                    EXPECT_EQ(QApplication::activeModalWidget(), main);
                }
                dlg.EndDialog(IDCANCEL);
            },
            "IDD_102");
        dlg.DoModal();
        return opened;
    }
};

TEST_F(MainDialogButtonsTest, SingleFileOpensFreshEachTime) {
    const int opened = Open(
        IDC_BTN_SINGLEFILE, "IDD_129",
        [](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), QStringLiteral("加密单个文件"));
            // What was typed the time before is gone.
            EXPECT_EQ(ControlText(w, IDC_EDIT_INPUTFILE), "");
            EXPECT_EQ(ControlText(w, IDC_EDIT_OUTPUTDIR), "");
            EXPECT_EQ(ControlText(w, IDC_EDIT_VIDEOID), "1");
            EXPECT_EQ(ControlText(w, IDC_EDIT_SUFFIX), "_drm");
            TypeText(w, IDC_EDIT_INPUTFILE, "/media/clip.wmv");
            TypeText(w, IDC_EDIT_VIDEOID, "99");
            TypeText(w, IDC_EDIT_SUFFIX, "_x");
        },
        2);
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(m_ui.Boxes().empty());
}

TEST_F(MainDialogButtonsTest, SettingsOpensFromItsButtonAndFromEnter) {
    WriteConfig("[CONFIG]\r\nWidth=640\r\n");
    for (const int how : {IDC_BTN_SETTING, IDOK}) {
        const int opened = Open(how, "IDD_131", [](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), QStringLiteral("设置"));
            EXPECT_EQ(ControlText(w, IDC_EDIT_WIDTH), "640");
        });
        EXPECT_EQ(opened, 1) << how;
    }
    EXPECT_EQ(ReadBytes(ConfigPath()), "[CONFIG]\r\nWidth=640\r\n");
}

TEST_F(MainDialogButtonsTest, SettingsAppliedThroughTheMainDialogReachTheNextJob) {
    WriteConfig("[CONFIG]\r\n");
    Open(IDC_BTN_SETTING, "IDD_131", [](QWidget* w) {
        TypeText(w, IDC_EDIT_WIDTH, "777");
        ClickButton(w, IDOK);
        EXPECT_FALSE(w->isVisible());
    });
    CStandInRights rights;
    Open(IDC_BTN_SINGLEFILE, "IDD_129", [](QWidget* w) {
        TypeText(w, IDC_EDIT_INPUTFILE, "/media/clip.wmv");
        TypeText(w, IDC_EDIT_OUTPUTDIR, "/out");
        ClickButton(w, IDOK);
    });
    ASSERT_EQ(rights.Runs().size(), 1u);
    EXPECT_NE(rights.Runs()[0].url.find("&dlgx=777&dlgy=380"), std::string::npos)
        << rights.Runs()[0].url;
}

}  // namespace
