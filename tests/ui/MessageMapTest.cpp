// Message maps: entries are searched in table order from the most derived
// class to the root, the first match wins, and what no entry takes gets the
// default processing; IDOK and IDCANCEL reach OnOK and OnCancel unless a
// map takes them first. Run-time class information of the dialog classes.

#include <QPushButton>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/Dialog.h"
#include "platform/ui/WinApp.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/ui/TestTemplates.h"

namespace {

using namespace test_templates;

class CBaseMapDialog : public CDialog {
public:
    explicit CBaseMapDialog(std::vector<std::string>& log) : m_log(log) {
        InitModalIndirect(&kAllKinds);
    }

protected:
    void OnFirst() { m_log.push_back("base 1001"); }
    void OnSecond() { m_log.push_back("base 1002"); }
    void OnSysCommand(UINT nID, LPARAM lParam) {
        m_log.push_back("syscommand " + std::to_string(nID));
        CDialog::OnSysCommand(nID, lParam);
    }
    void OnCancel() override {
        m_log.push_back("OnCancel");
        CDialog::OnCancel();
    }

    std::vector<std::string>& m_log;

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CBaseMapDialog, CDialog)
ON_BN_CLICKED(1001, &CBaseMapDialog::OnFirst)
ON_BN_CLICKED(1002, &CBaseMapDialog::OnSecond)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

class CDerivedMapDialog : public CBaseMapDialog {
public:
    using CBaseMapDialog::CBaseMapDialog;
    HICON m_hIcon = LoadIconResource(IDR_MAINFRAME);

protected:
    void OnSecondHere() { m_log.push_back("derived 1002"); }
    void OnSecondAgain() { m_log.push_back("derived 1002 again"); }
    void OnBnClickedOk() { m_log.push_back("derived OK"); }
    HCURSOR OnQueryDragIcon() { return m_hIcon; }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDerivedMapDialog, CBaseMapDialog)
ON_BN_CLICKED(1002, &CDerivedMapDialog::OnSecondHere)
ON_BN_CLICKED(1002, &CDerivedMapDialog::OnSecondAgain)
ON_BN_CLICKED(IDOK, &CDerivedMapDialog::OnBnClickedOk)
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

class CNamedDialog : public CDialog {
    DECLARE_DYNAMIC(CNamedDialog)

public:
    CNamedDialog() : CDialog(IDD_ABOUTBOX) {}
};
IMPLEMENT_DYNAMIC(CNamedDialog, CDialog)

class CUnnamedDialog : public CDialog {
public:
    CUnnamedDialog() : CDialog(IDD_ABOUTBOX) {}
};

class MessageMapTest : public QtWidgetTest {
protected:
    CRecordingUiServices m_ui;
    std::vector<std::string> m_log;
};

TEST_F(MessageMapTest, TablesHoldTheirEntriesInOrderAndChainToTheBase) {
    CDerivedMapDialog dialog(m_log);
    const AFX_MSGMAP* pMap = dialog.GetMessageMap();
    std::vector<std::pair<UINT, UINT>> derived;
    for (const AFX_MSGMAP_ENTRY* e = pMap->lpEntries; e->nMessage != 0; ++e) {
        derived.emplace_back(e->nMessage, e->nID);
    }
    const std::vector<std::pair<UINT, UINT>> expected = {
        {WM_COMMAND, 1002}, {WM_COMMAND, 1002}, {WM_COMMAND, IDOK}, {WM_QUERYDRAGICON, 0}};
    EXPECT_EQ(derived, expected);

    // The chain: derived -> base -> CDialog -> CWnd -> CCmdTarget.
    std::vector<std::size_t> sizes;
    for (const AFX_MSGMAP* p = pMap; p != nullptr;
         p = p->pfnGetBaseMap ? p->pfnGetBaseMap() : nullptr) {
        std::size_t n = 0;
        while (p->lpEntries[n].nMessage != 0) {
            ++n;
        }
        sizes.push_back(n);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 3, 2, 0, 0}));
}

TEST_F(MessageMapTest, DispatchTakesTheFirstMatchFromTheMostDerivedTable) {
    CDerivedMapDialog dialog(m_log);
    WhenModalShown([&](QWidget* w) {
        qobject_cast<QPushButton*>(FindControl(w, 1004))->setEnabled(true);
        // 1004 has no entry anywhere: nothing happens.
        qobject_cast<QPushButton*>(FindControl(w, 1004))->click();
        // 1002 is in both tables, twice in the derived one.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), 0);
        // 1001 only in the base table.
        dialog.SendMessage(WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), 0);
        // IDOK: the derived entry instead of CDialog's OnOK, so the dialog stays.
        qobject_cast<QPushButton*>(FindControl(w, IDOK))->click();
        EXPECT_TRUE(w->isVisible());
        // The icon through the map; the base class has no such entry.
        EXPECT_EQ(reinterpret_cast<HICON>(dialog.SendMessage(WM_QUERYDRAGICON)), dialog.m_hIcon);
        // A system command reaches the base's handler, whose default
        // processing of anything but SC_CLOSE does nothing.
        dialog.SendMessage(WM_SYSCOMMAND, 0x10, 0);
        EXPECT_TRUE(w->isVisible());
        // Esc: IDCANCEL through CDialog's own entry to the OnCancel override.
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    const std::vector<std::string> expected = {"derived 1002", "base 1001", "derived OK",
                                               "syscommand 16", "OnCancel"};
    EXPECT_EQ(m_log, expected);
    EXPECT_NE(dialog.m_hIcon, nullptr);
}

TEST_F(MessageMapTest, CloseBoxIsSystemCommandCloseThroughTheMap) {
    CDerivedMapDialog dialog(m_log);
    WhenModalShown([](QWidget* w) { w->close(); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    const std::vector<std::string> expected = {"syscommand " + std::to_string(SC_CLOSE),
                                               "OnCancel"};
    EXPECT_EQ(m_log, expected);
}

TEST_F(MessageMapTest, MessagesWithoutWindowStillDispatch) {
    CDerivedMapDialog dialog(m_log);
    EXPECT_EQ(dialog.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<LRESULT>(dialog.m_hIcon));
    CBaseMapDialog base(m_log);
    EXPECT_EQ(base.SendMessage(WM_QUERYDRAGICON), 0);  // default: no icon
    base.SendMessage(WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), 0);
    EXPECT_EQ(m_log, (std::vector<std::string>{"base 1002"}));
}

TEST_F(MessageMapTest, RuntimeClasses) {
    CNamedDialog named;
    CUnnamedDialog unnamed;
    EXPECT_STREQ(named.GetRuntimeClass()->m_lpszClassName, "CNamedDialog");
    EXPECT_EQ(named.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CDialog));
    EXPECT_TRUE(named.IsKindOf(RUNTIME_CLASS(CDialog)));
    EXPECT_TRUE(named.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_FALSE(named.IsKindOf(RUNTIME_CLASS(CWinApp)));
    // A dialog class that declares nothing reports CDialog's.
    EXPECT_STREQ(unnamed.GetRuntimeClass()->m_lpszClassName, "CDialog");
    EXPECT_STREQ(RUNTIME_CLASS(CDialog)->m_pBaseClass->m_lpszClassName, "CWnd");
    EXPECT_STREQ(RUNTIME_CLASS(CWnd)->m_pBaseClass->m_lpszClassName, "CCmdTarget");
}

}  // namespace
