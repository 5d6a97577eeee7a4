/*
 * Builds a window's system menu on a QMenu and sends a chosen item's command to the owner as
 * WM_SYSCOMMAND. A command item keeps its identifier in the action's data, where the lookups read
 * it. The QMenu is a child of the owner's widget, so Qt may delete it first; the QPointer then
 * turns null and the public methods give an empty or failed result.
 */
#include "platform/ui/Menu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "platform/ui/GuardedCall.h"
#include "platform/ui/MessageMap.h"
#include "platform/ui/QtText.h"
#include "platform/ui/Wnd.h"

CMenu::CMenu(CWnd* pOwner) : m_pOwner(pOwner), m_pMenu(new QMenu(pOwner->GetSafeHwnd())) {
    m_pMenu->setObjectName(QStringLiteral("SystemMenu"));
    RestoreSystemMenu();
}

CMenu::~CMenu() {
    // Deleting null does nothing, so it does not matter whether the owner's widget has already
    // taken the menu with it.
    delete m_pMenu.data();
}

QMenu* CMenu::GetSafeHmenu() const {
    return m_pMenu.data();
}

void CMenu::RestoreSystemMenu() {
    if (m_pMenu == nullptr) {
        return;
    }
    // Deletes the menu's actions, appended ones included, so QAction pointers taken earlier
    // dangle.
    m_pMenu->clear();
    AddItem(SC_CLOSE, QStringLiteral("关闭(&C)\tAlt+F4"), true);
}

void CMenu::AddItem(UINT nID, const QString& text, bool bEnabled) {
    QAction* action = m_pMenu->addAction(text);
    action->setData(nID);
    action->setEnabled(bEnabled);
    CWnd* pOwner = m_pOwner;
    // The connection ends with the action, but pOwner is captured raw and must outlive the menu.
    QObject::connect(action, &QAction::triggered, action, [pOwner, nID] {
        AfxGuardedCall([&] { pOwner->SendMessage(WM_SYSCOMMAND, nID, 0); });
    });
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const char* lpszNewItem) {
    if (m_pMenu == nullptr) {
        return FALSE;
    }
    // Tested first, so a separator needs no text and its identifier is ignored.
    if (nFlags & MF_SEPARATOR) {
        m_pMenu->addSeparator();
        return TRUE;
    }
    if (lpszNewItem == nullptr) {
        return FALSE;
    }
    AddItem(static_cast<UINT>(nIDNewItem), AnsiToQString(lpszNewItem),
            (nFlags & (MF_GRAYED | MF_DISABLED)) == 0);
    return TRUE;
}

UINT CMenu::GetMenuItemCount() const {
    return m_pMenu ? static_cast<UINT>(m_pMenu->actions().size()) : 0;
}

UINT CMenu::GetMenuItemID(int nPos) const {
    if (m_pMenu == nullptr || nPos < 0 || nPos >= m_pMenu->actions().size()) {
        return static_cast<UINT>(-1);
    }
    const QAction* action = m_pMenu->actions().at(nPos);
    return action->isSeparator() ? 0 : action->data().toUInt();
}

int CMenu::GetMenuString(UINT nIDItem, std::string& rString, UINT nFlags) const {
    rString.clear();
    if (m_pMenu == nullptr) {
        return 0;
    }
    const QList<QAction*> actions = m_pMenu->actions();
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QAction* action = actions.at(i);
        // Separators count by position; by command they are skipped, because their empty data
        // reads as 0 and would match a search for 0.
        const bool match = (nFlags & MF_BYPOSITION)
                               ? i == static_cast<qsizetype>(nIDItem)
                               : !action->isSeparator() && action->data().toUInt() == nIDItem;
        if (match) {
            rString = QStringToAnsi(action->text());
            break;
        }
    }
    // Counts bytes of ANSI text, not characters.
    return static_cast<int>(rString.size());
}
