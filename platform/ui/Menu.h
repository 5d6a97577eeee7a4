#pragma once
// A window's system menu: the window's own context menu (right click on the
// dialog, or Alt+Space) with the standard "关闭" item and whatever the
// dialog appends. Choosing an item sends WM_SYSCOMMAND with the item's
// identifier to the window. Item texts are narrow ANSI text, like every
// other text of the framework; '&' marks the mnemonic and a tab separates
// the text shown for a shortcut.

#include <QPointer>
#include <string>

#include "platform/text/WinTypes.h"
#include "platform/uicore/RuntimeClass.h"

class CWnd;
class QMenu;
class QString;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

class CMenu : public CObject {
public:
    // The system menu of pOwner, holding the standard items; made by the
    // framework (CWnd::GetSystemMenu).
    explicit CMenu(CWnd* pOwner);
    ~CMenu() override;

    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // Appends a separator (MF_SEPARATOR) or a string item (MF_STRING) with
    // command nIDNewItem and text lpszNewItem; MF_GRAYED or MF_DISABLED
    // appends it disabled. FALSE for a string item without text.
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, const char* lpszNewItem = nullptr);

    // The number of items, separators included.
    UINT GetMenuItemCount() const;

    // The command of the item at nPos; 0 for a separator, (UINT)-1 for no item.
    UINT GetMenuItemID(int nPos) const;

    // The text of the item at position (MF_BYPOSITION) or with the command
    // (MF_BYCOMMAND) nIDItem, as appended; its length, 0 when there is none.
    int GetMenuString(UINT nIDItem, std::string& rString, UINT nFlags) const;

    // The Qt menu itself.
    QMenu* GetSafeHmenu() const;

    // Empties the menu and puts back the standard items.
    void RestoreSystemMenu();

private:
    void AddItem(UINT nID, const QString& text, bool bEnabled);

    CWnd* m_pOwner;
    QPointer<QMenu> m_pMenu;  // a child of the owner's widget; deleted with this object
};
