// The main dialog and the About box: what the user sees when the program
// opens, the system menu's About item, closing, and the minimised icon.

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <string>

#include <gtest/gtest.h>

#include "platform/text/CodePage.h"
#include "platform/ui/Menu.h"
#include "shell/AboutDialog.h"
#include "shell/MainDialog.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"

namespace {

class MainDialogTest : public QtWidgetTest {
protected:
    CRecordingUiServices m_ui;
};

QPushButton* Button(QWidget* w, int id) {
    return qobject_cast<QPushButton*>(FindControl(w, id));
}

TEST_F(MainDialogTest, OpensWithCaptionButtonsAndFocus) {
    CMainDialog dlg;
    // The callback has to be registered before DoModal, which blocks until the dialog ends. The
    // Escape at the end of the callback is what lets DoModal return, here with IDCANCEL.
    WhenModalShown([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("KestruneDRM视频加密器"));
        EXPECT_EQ(w->windowType(), Qt::Window);  // a taskbar entry of its own
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);

        // The four buttons in template order, which is the tab order.
        const std::pair<int, const char*> buttons[] = {
            {IDC_BTN_SETTING, "设置"},
            {IDCANCEL, "关闭"},
            {IDC_BTN_SINGLEFILE, "单个文件加密"},
            {IDC_BTN_BATCH, "批量加密"},
        };
        // Each button is compared with the one before it: that one's next widget in the focus
        // chain must be this button, so nothing else may take a place between them. The first has
        // no predecessor to check.
        QWidget* previous = nullptr;
        for (const auto& [id, text] : buttons) {
            QPushButton* button = Button(w, id);
            ASSERT_NE(button, nullptr) << id;
            EXPECT_EQ(button->text(), QString::fromUtf8(text));
            EXPECT_FALSE(button->isHidden());
            EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
            if (previous != nullptr) {
                EXPECT_EQ(previous->nextInFocusChain(), button);
            }
            previous = button;
        }
        EXPECT_TRUE(Button(w, IDC_BTN_SETTING)->isDefault());
        EXPECT_EQ(w->focusWidget(), Button(w, IDC_BTN_SETTING));

        // Both icons are the application icon.
        EXPECT_FALSE(w->windowIcon().isNull());
        EXPECT_NE(dlg.GetIcon(TRUE), nullptr);
        // TRUE asks for the big icon and FALSE for the small one; both must give the same handle,
        // as must the query for the drag icon below.
        EXPECT_EQ(dlg.GetIcon(TRUE), dlg.GetIcon(FALSE));
        EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessage(WM_QUERYDRAGICON)), dlg.GetIcon(TRUE));
        EXPECT_TRUE(m_ui.Boxes().empty());  // opening shows no message, conf.ini or not
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(MainDialogTest, SystemMenuEndsWithTheAboutItem) {
    CMainDialog dlg;
    WhenModalShown([&](QWidget*) {
        CMenu* pMenu = dlg.GetSystemMenu(FALSE);
        ASSERT_NE(pMenu, nullptr);
        const UINT count = pMenu->GetMenuItemCount();
        // Beyond checking that the menu has entries of its own before the two added ones, this
        // keeps the unsigned count - 2 below from wrapping round.
        ASSERT_GE(count, 3u);
        EXPECT_EQ(pMenu->GetMenuItemID(count - 2), 0u);  // separator
        EXPECT_EQ(pMenu->GetMenuItemID(count - 1), IDM_ABOUTBOX);
        std::string text;
        pMenu->GetMenuString(count - 1, text, MF_BYPOSITION);
        EXPECT_EQ(text, Utf8ToAnsi("关于 Pravoly(&A)..."));
        dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
}

TEST_F(MainDialogTest, EveryCommandFrom0x10To0x1FOpensTheAboutBox) {
    CMainDialog dlg;
    int opened = 0;
    WhenModalShown(
        [&](QWidget* main) {
            // The sixteen values differ in their low four bits alone, which Win32 reserves for the
            // system in WM_SYSCOMMAND, so a handler has to ignore those bits when it compares
            // commands.
            for (UINT nID = 0x10; nID <= 0x1F; ++nID) {
                // Registered anew in each round and before the message is sent, because
                // SendMessage does not return until the About box is closed. The dialog's name
                // tells this callback apart from the outer one, which waits for IDD_102.
                WhenModalShown(
                    [&](QWidget* about) {
                        ++opened;
                        EXPECT_EQ(about->windowTitle(), QStringLiteral("关于 Pravoly"));
                        EXPECT_EQ(about->parentWidget(), main);  // owned by the main window
                        Button(about, IDOK)->click();
                    },
                    "IDD_100");
                dlg.SendMessage(WM_SYSCOMMAND, nID, 0);
                // The About box has closed by now, so the main dialog must be the active modal
                // window again before the next round.
                EXPECT_EQ(QApplication::activeModalWidget(), main) << nID;
            }
            // 0x20 is not the About command.
            dlg.SendMessage(WM_SYSCOMMAND, 0x20, 0);
            // The menu item itself.
            WhenModalShown([](QWidget* about) { PressKey(about, Qt::Key_Escape); }, "IDD_100");
            // This goes through the menu's own action instead of a message sent by hand, so it
            // also covers the link from the item to the command. The callback waiting for this box
            // does not count it in opened.
            CMenu* pMenu = dlg.GetSystemMenu(FALSE);
            for (QAction* action : pMenu->GetSafeHmenu()->actions()) {
                if (!action->isSeparator() && action->data().toUInt() == IDM_ABOUTBOX) {
                    action->trigger();
                }
            }
            EXPECT_TRUE(main->isVisible());
            dlg.EndDialog(IDCANCEL);
        },
        "IDD_102");
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // One for each value from 0x10 to 0x1F. A box opened by a callback that does not count, such
    // as the menu item's, leaves the number alone.
    EXPECT_EQ(opened, 16);
}

TEST_F(MainDialogTest, CloseButtonCloseBoxAndSystemCloseEndTheDialog) {
    // Four ways for a user or the system to close the window. Each must end DoModal with IDCANCEL,
    // so a caller cannot tell them apart.
    const std::pair<const char*, std::function<void(QWidget*)>> closers[] = {
        {"button 关闭", [](QWidget* w) { Button(w, IDCANCEL)->click(); }},
        {"close box", [](QWidget* w) { w->close(); }},
        {"SC_CLOSE", [](QWidget* w) { DialogOf(w)->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"Esc", [](QWidget* w) { PressKey(w, Qt::Key_Escape); }},
    };
    for (const auto& [name, close] : closers) {
        // A new dialog for each way of closing, so that none starts from the state the one before
        // left behind.
        CMainDialog dlg;
        WhenModalShown(close, "IDD_102");
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << name;
    }
}

TEST_F(MainDialogTest, AboutBoxShowsIconAndNameAndClosesOnOk) {
    CAboutDialog about;
    WhenModalShown([&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("关于 Pravoly"));
        EXPECT_EQ(w->windowType(), Qt::Dialog);
        auto* icon = qobject_cast<QLabel*>(FindControl(w, "IDC_STATIC_0"));
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->pixmap().isNull());
        auto* name = qobject_cast<QLabel*>(FindControl(w, "IDC_STATIC_1"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), QStringLiteral("KestruneDRM视频加密器 1.0"));
        EXPECT_EQ(w->focusWidget(), Button(w, IDOK));
        EXPECT_TRUE(Button(w, IDOK)->isDefault());
        Button(w, IDOK)->click();
    });
    EXPECT_EQ(about.DoModal(), IDOK);
    // The About box reports the class name of its base, so code that looks at the runtime class
    // sees a plain CDialog.
    EXPECT_STREQ(about.GetRuntimeClass()->m_lpszClassName, "CDialog");
}

// Plain arithmetic on two numbers, so it needs neither the fixture nor a window.
TEST(CenteredIconOriginTest, TruncatesTowardZero) {
    struct Case {
        int client, icon, expected;
    };
    // The expected values follow (client - icon + 1) / 2 in C++ integer division, which drops the
    // fraction toward zero. For 33 and 32 that is 2 / 2 = 1, for 100 and 32 it is 69 / 2 = 34, and
    // for 0 and 32 it is -31 / 2 = -15. Rounding down instead would give -16 for the last and -1
    // for a client of 30.
    const Case cases[] = {
        {32, 32, 0},   // exactly as wide as the icon
        {33, 32, 1},   // one pixel wider
        {31, 32, 0},   // one narrower
        {30, 32, 0},   // two narrower: (-1) / 2 is 0, not -1
        {29, 32, -1},  // three narrower
        {100, 32, 34}, {0, 32, -15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CenteredIconOrigin(c.client, c.icon), c.expected) << c.client;
    }
}

TEST_F(MainDialogTest, MinimisedWindowPaintsTheIconInTheMiddle) {
    CMainDialog dlg;
    WhenModalShown([&](QWidget* w) {
        const QColor background = w->palette().window().color();
        // The origin is the icon's top left corner, so half of its 32 pixels is added to reach its
        // centre.
        const QPoint middle(CenteredIconOrigin(w->width(), 32) + 16,
                            CenteredIconOrigin(w->height(), 32) + 16);
        // Not minimised: the base painting, nothing in the middle.
        const QImage normal = w->grab().toImage();
        // The grabbed image is in device pixels while the points are in widget coordinates, so
        // each point is multiplied by this ratio before it is looked up.
        const qreal ratio = normal.devicePixelRatio();
        EXPECT_EQ(normal.pixelColor(middle * ratio), background);

        w->setWindowState(Qt::WindowMinimized);
        ASSERT_TRUE(dlg.IsIconic());
        const QImage minimised = w->grab().toImage();
        // Counts over the 32 by 32 square round the middle, 1024 points, how many are no longer
        // background. A threshold is used because the icon may have transparent parts, where the
        // background shows through.
        int differing = 0;
        for (int dy = -16; dy < 16; ++dy) {
            for (int dx = -16; dx < 16; ++dx) {
                if (minimised.pixelColor((middle + QPoint(dx, dy)) * ratio) != background) {
                    ++differing;
                }
            }
        }
        EXPECT_GT(differing, 100);  // the icon's artwork
        // A point near the corner must stay background, which shows that the icon is painted in
        // the middle and does not fill the window.
        EXPECT_EQ(minimised.pixelColor(QPoint(2, 2) * ratio), background);
        w->setWindowState(Qt::WindowNoState);
        dlg.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
}

}  // namespace
