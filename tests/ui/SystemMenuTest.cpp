// The system menu: the window's context menu with "关闭" and the appended
// items; choosing an item sends its command to OnSysCommand.

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/ui/TestTemplates.h"

namespace {

using namespace test_templates;

// A dialog that extends its system menu while it initializes and logs the system commands reaching
// it, so tests can compare both the menu's contents and the order of commands.
class CMenuDialog : public CDialog {
public:
    // Passes on the address of t. The templates used here are namespace-scope constants, so they
    // outlive the dialog.
    explicit CMenuDialog(const DialogTemplate& t = kAllKinds) { InitModalIndirect(&t); }
    std::vector<UINT> m_commands;

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // The pointer is null for a template without WS_SYSMENU, such as kBare, and then nothing
        // is appended.
        if (CMenu* pMenu = GetSystemMenu(FALSE)) {
            pMenu->AppendMenu(MF_SEPARATOR);
            pMenu->AppendMenu(MF_STRING, 0x10, "关于 Test(&A)...");
            pMenu->AppendMenu(MF_STRING | MF_GRAYED, 0x20, "灰色");
            // A string item without text is refused and adds no entry, which is why the menu holds
            // four items: close, the separator, 0x10 and 0x20.
            EXPECT_FALSE(pMenu->AppendMenu(MF_STRING, 0x30, nullptr));
        }
        return TRUE;
    }

protected:
    void OnSysCommand(UINT nID, LPARAM lParam) {
        // Logged before the base class acts, and exactly as received, including the low bits.
        m_commands.push_back(nID);
        CDialog::OnSysCommand(nID, lParam);
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CMenuDialog, CDialog)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

class SystemMenuTest : public QtWidgetTest {
protected:
    CRecordingUiServices m_ui;
};

// Finds an item through the command ID stored as the action's data, or returns null if no item
// carries it.
QAction* ActionFor(CMenu* pMenu, UINT nID) {
    for (QAction* action : pMenu->GetSafeHmenu()->actions()) {
        // Data that isn't set converts to 0, so separators are skipped to keep them from matching
        // an ID of 0.
        if (!action->isSeparator() && action->data().toUInt() == nID) {
            return action;
        }
    }
    return nullptr;
}

TEST_F(SystemMenuTest, HoldsCloseAndTheAppendedItems) {
    CMenuDialog dialog;
    WhenModalShown([&](QWidget*) {
        CMenu* pMenu = dialog.GetSystemMenu(FALSE);
        ASSERT_NE(pMenu, nullptr);
        ASSERT_EQ(pMenu->GetMenuItemCount(), 4u);
        EXPECT_EQ(pMenu->GetMenuItemID(0), SC_CLOSE);
        EXPECT_EQ(pMenu->GetMenuItemID(1), 0u);  // separator
        EXPECT_EQ(pMenu->GetMenuItemID(2), 0x10u);
        EXPECT_EQ(pMenu->GetMenuItemID(3), 0x20u);
        // Positions run from 0 to 3, so 4 is just past the end and yields -1, unlike the
        // separator's 0.
        EXPECT_EQ(pMenu->GetMenuItemID(4), static_cast<UINT>(-1));
        std::string text;
        pMenu->GetMenuString(0x10, text, MF_BYCOMMAND);
        EXPECT_EQ(text, "关于 Test(&A)...");
        pMenu->GetMenuString(0, text, MF_BYPOSITION);
        EXPECT_EQ(text, "关闭(&C)\tAlt+F4");
        EXPECT_FALSE(ActionFor(pMenu, 0x20)->isEnabled());

        // Choosing the item sends its command; the dialog stays.
        ActionFor(pMenu, 0x10)->trigger();
        EXPECT_EQ(dialog.m_commands, std::vector<UINT>{0x10});
        EXPECT_TRUE(dialog.GetSafeHwnd()->isVisible());

        // Reverting puts back the standard menu.
        EXPECT_EQ(dialog.GetSystemMenu(TRUE), nullptr);
        // The pointer fetched earlier is still used after the revert: the same menu has gone from
        // four items to the close item alone.
        EXPECT_EQ(pMenu->GetMenuItemCount(), 1u);
        // Close ends the dialog with IDCANCEL.
        ActionFor(pMenu, SC_CLOSE)->trigger();
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Close appears in the log as well, so choosing it goes through OnSysCommand and doesn't end
    // the dialog directly.
    EXPECT_EQ(dialog.m_commands, (std::vector<UINT>{0x10, SC_CLOSE}));
}

TEST_F(SystemMenuTest, RightClickOpensIt) {
    CMenuDialog dialog;
    WhenModalShown([&](QWidget* w) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                w->mapToGlobal(QPoint(5, 5)));
        // sendEvent delivers synchronously, so the menu must already be open when it returns,
        // without blocking until an item is chosen.
        QApplication::sendEvent(w, &event);
        QMenu* menu = dialog.GetSystemMenu(FALSE)->GetSafeHmenu();
        EXPECT_TRUE(menu->isVisible());
        // The popup is hidden first so that it isn't left open when the dialog ends.
        menu->hide();
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

TEST_F(SystemMenuTest, SystemCommandsCanBeSentDirectly) {
    CMenuDialog dialog;
    WhenModalShown([&](QWidget* w) {
        dialog.SendMessage(WM_SYSCOMMAND, 0x1F, 0);
        dialog.SendMessage(WM_SYSCOMMAND, SC_MOVE, 0);  // the window manager's business
        EXPECT_TRUE(w->isVisible());
        dialog.SendMessage(WM_SYSCOMMAND, SC_CLOSE | 0x3, 0);  // low bits are ignored
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // The log keeps the IDs as sent: SC_CLOSE | 0x3 still has its low bits here, although the
    // default processing ignored them and closed the dialog.
    EXPECT_EQ(dialog.m_commands, (std::vector<UINT>{0x1F, SC_MOVE, SC_CLOSE | 0x3}));
}

// Checks two separate reasons for a null menu: before DoModal there is no window, and inside it
// the window exists but kBare lacks WS_SYSMENU.
TEST_F(SystemMenuTest, NoSystemMenuWithoutTheStyleOrAWindow) {
    CMenuDialog bare(kBare);
    EXPECT_EQ(bare.GetSystemMenu(FALSE), nullptr);  // no window yet
    WhenModalShown([&](QWidget*) {
        EXPECT_EQ(bare.GetSystemMenu(FALSE), nullptr);
        bare.EndDialog(IDOK);
    });
    bare.DoModal();
}

}  // namespace
