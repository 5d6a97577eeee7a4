// Dialogs built from templates: the controls, their geometry in dialog
// units, tab order and focus, and how the dialog ends (Enter, Esc, close box).

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <functional>

#include <gtest/gtest.h>

#include "platform/text/CodePage.h"
#include "platform/ui/Dialog.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/ui/TestTemplates.h"

namespace {

using namespace test_templates;

// A dialog on a test template whose OnInitDialog the test may replace.
class CTemplateDialog : public CDialog {
public:
    explicit CTemplateDialog(const DialogTemplate& dialogTemplate, CWnd* pParent = nullptr) {
        InitModalIndirect(&dialogTemplate, pParent);
    }
    // Optional; when empty, the base class's result stands.
    std::function<BOOL(CTemplateDialog&)> onInit;

    // The base class runs first, so the hook finds the controls made and filled. The hook's return
    // value then replaces the base's: FALSE keeps the focus the hook has set.
    BOOL OnInitDialog() override {
        const BOOL bResult = CDialog::OnInitDialog();
        return onInit ? onInit(*this) : bResult;
    }
};

class DialogBuildTest : public QtWidgetTest {
protected:
    // Takes the place of the real UI services for the length of each test.
    CRecordingUiServices m_ui;
};

// Finds the widget for an entry of kAllKindsItems. Static items share the ID IDC_STATIC and can't
// be told apart by it, so they are looked up by an object name that carries their index, such as
// "IDC_STATIC_9" for item 9; the rest are found by ID.
QWidget* Control(QWidget* dialog, int index) {
    const DialogItemTemplate& item = kAllKindsItems[index];
    return item.id == IDC_STATIC ? FindControl(dialog, QStringLiteral("IDC_STATIC_%1").arg(index))
                                 : FindControl(dialog, item.id);
}

TEST_F(DialogBuildTest, ControlsFollowTheTemplate) {
    CTemplateDialog dialog(kAllKinds);
    WhenModalShown([&](QWidget* w) {
        EXPECT_EQ(DialogOf(w), &dialog);
        EXPECT_EQ(w->objectName(), "IDD_900");
        EXPECT_EQ(w->windowTitle(), QStringLiteral("测试对话框"));

        // Kind and name of each control, in template order.
        const char* kinds[] = {"QLabel",      "QLineEdit",      "QGroupBox",      "QLabel",
                               "QLabel",      "QPlainTextEdit", "QPlainTextEdit", "QPushButton",
                               "QPushButton", "QLabel",         "QPushButton",    "QPushButton",
                               "QLineEdit"};
        // kinds is indexed in step with kAllKindsItems, so an item added to the template needs its
        // class name at the same place in kinds.
        for (int i = 0; i < static_cast<int>(std::size(kAllKindsItems)); ++i) {
            QWidget* control = Control(w, i);
            // ASSERT rather than EXPECT, because the next lines dereference the control.
            ASSERT_NE(control, nullptr) << "item " << i;
            EXPECT_STREQ(control->metaObject()->className(), kinds[i]) << "item " << i;
            EXPECT_EQ(control->parentWidget(), w);
            EXPECT_EQ(dialog.GetDlgItem(kAllKindsItems[i].id) != nullptr, true);
        }
        EXPECT_EQ(FindControl(w, "IDC_STATIC_9")->objectName(), "IDC_STATIC_9");
        // The wrapper's handle and the Qt widget are the same object, so the tests may act through
        // either side.
        EXPECT_EQ(dialog.GetDlgItem(1001)->GetSafeHwnd(), FindControl(w, 1001));
        EXPECT_EQ(dialog.GetDlgItem(4242), nullptr);

        // Labels: '&' marks a mnemonic unless SS_NOPREFIX, "&&" is one '&';
        // every label wraps like a static does and starts at the top left.
        auto* nameLabel = qobject_cast<QLabel*>(Control(w, 0));
        EXPECT_EQ(nameLabel->text(), QStringLiteral("名称(&N)："));
        // QLabel treats '&' as a mnemonic mark only when it has a buddy. This label has the edit
        // 1001 as its buddy and keeps "&N" in its text; item 3 has none, so its "A&B" shows the
        // '&' as it is.
        EXPECT_EQ(nameLabel->buddy(), FindControl(w, 1001));
        EXPECT_EQ(qobject_cast<QLabel*>(Control(w, 3))->text(), "A&B");
        EXPECT_EQ(qobject_cast<QLabel*>(Control(w, 3))->buddy(), nullptr);
        EXPECT_EQ(qobject_cast<QLabel*>(Control(w, 4))->text(), "R&D");
        for (int i : {0, 3, 4}) {
            auto* label = qobject_cast<QLabel*>(Control(w, i));
            EXPECT_TRUE(label->wordWrap());
            EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
        EXPECT_EQ(qobject_cast<QGroupBox*>(Control(w, 2))->title(), QStringLiteral("分组"));
        EXPECT_EQ(qobject_cast<QLineEdit*>(Control(w, 1))->text(), QStringLiteral("初始文字"));

        // Edits: read-only, multi-line, wrapping and scroll bars by style.
        auto* log = qobject_cast<QPlainTextEdit*>(Control(w, 5));
        EXPECT_TRUE(log->isReadOnly());
        EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // In a read-only QPlainTextEdit, selecting by keyboard is a flag of its own; without it
        // the text could be selected with the mouse only.
        EXPECT_TRUE(log->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        auto* notes = qobject_cast<QPlainTextEdit*>(Control(w, 6));
        EXPECT_FALSE(notes->isReadOnly());
        EXPECT_EQ(notes->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_EQ(notes->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        auto* readOnly = qobject_cast<QLineEdit*>(Control(w, 12));
        EXPECT_TRUE(readOnly->isReadOnly());
        EXPECT_FALSE(readOnly->hasFrame());
        EXPECT_TRUE(qobject_cast<QLineEdit*>(Control(w, 1))->hasFrame());

        // Buttons: default, disabled, hidden.
        EXPECT_TRUE(qobject_cast<QPushButton*>(FindControl(w, IDOK))->isDefault());
        EXPECT_FALSE(qobject_cast<QPushButton*>(FindControl(w, IDCANCEL))->isDefault());
        EXPECT_FALSE(FindControl(w, 1004)->isEnabled());
        // The same disabled state, seen through the CWnd wrapper instead of the widget.
        EXPECT_FALSE(dialog.GetDlgItem(1004)->IsWindowEnabled());
        // isHidden tells whether this control itself was hidden, whatever the state of its
        // parents, which is what the template's style decides.
        EXPECT_TRUE(FindControl(w, 1005)->isHidden());
        EXPECT_FALSE(FindControl(w, IDOK)->isHidden());

        // The icon control shows the icon resource at the large-icon size.
        auto* icon = qobject_cast<QLabel*>(Control(w, 9));
        EXPECT_FALSE(icon->pixmap().isNull());
        // Fixed pixels, not dialog units, which is why the geometry test leaves the icon's size
        // out.
        EXPECT_EQ(icon->size(), QSize(32, 32));

        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // Once DoModal returns the window is gone: the handle is null and control lookups find
    // nothing, so values must be taken while the dialog is open.
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
    EXPECT_EQ(dialog.GetDlgItem(1001), nullptr);
}

TEST_F(DialogBuildTest, GeometryInDialogUnitsOfTheTemplateFont) {
    CTemplateDialog dialog(kAllKinds);
    WhenModalShown([&](QWidget* w) {
        const QFont font = w->font();
        // Without this font the system puts another in its place, so the family is checked only
        // where it is installed. The sizes below hold for either, being worked out from the font
        // in use.
        if (QFontDatabase::hasFamily("WenQuanYi Micro Hei")) {
            EXPECT_EQ(font.family(), "WenQuanYi Micro Hei");
        }
        EXPECT_EQ(font.pointSize(), 9);

        // The base units, worked out here from the font's own metrics.
        const QFontMetrics metrics(font);
        // The average width of the 52 letters, rounded to the nearest pixel: dividing by 26 gives
        // twice the average, and adding 1 before halving rounds it. An advance of 390 gives 15,
        // then 16 / 2 = 8; 364 gives 14, then 15 / 2 = 7.
        const int cx =
            (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") /
                 26 +
             1) /
            2;
        const int cy = metrics.height();
        EXPECT_EQ(dialog.GetDialogBaseUnits().cx, cx);
        EXPECT_EQ(dialog.GetDialogBaseUnits().cy, cy);
        // Guards against a font with degenerate metrics, with which the comparisons below would
        // prove little.
        EXPECT_GT(cx, 3);
        EXPECT_GT(cy, 8);

        // The window's client area and every control, x*cx/4 and y*cy/8, rounded.
        EXPECT_EQ(w->size(), QSize(MulDiv(200, cx, 4), MulDiv(110, cy, 8)));
        // Equal limits mean that the user cannot resize the window.
        EXPECT_EQ(w->minimumSize(), w->maximumSize());
        for (int i = 0; i < static_cast<int>(std::size(kAllKindsItems)); ++i) {
            const DialogItemTemplate& item = kAllKindsItems[i];
            QWidget* control = Control(w, i);
            EXPECT_EQ(control->pos(), QPoint(MulDiv(item.x, cx, 4), MulDiv(item.y, cy, 8)))
                << "item " << i;
            // Both tests are needed: the SS_ bits have this meaning for a Static only, and the
            // same bits in another class's style say something else.
            if ((item.style & SS_TYPEMASK) != SS_ICON || item.cls != ControlClass::Static) {
                EXPECT_EQ(control->size(), QSize(MulDiv(item.cx, cx, 4), MulDiv(item.cy, cy, 8)))
                    << "item " << i;
            }
        }
        // 4 units across and 8 down are exactly one base unit, so the mapped edges are whole
        // multiples of cx and cy and no rounding can blur the result.
        RECT rect{4, 8, 8, 16};
        dialog.MapDialogRect(&rect);
        EXPECT_EQ(rect.left, cx);
        EXPECT_EQ(rect.right, 2 * cx);
        EXPECT_EQ(rect.top, cy);
        EXPECT_EQ(rect.bottom, 2 * cy);

        // A top-level window with a taskbar entry, a close box and no
        // minimise or maximise box.
        EXPECT_EQ(w->windowType(), Qt::Window);
        EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_TRUE(w->windowFlags() & Qt::WindowTitleHint);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
        dialog.EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// Neither dialog is given a parent, so the ownership found here comes from the outer dialog being
// open when the inner one starts.
TEST_F(DialogBuildTest, DialogWithoutAppWindowStyleIsOwnedByTheOpenDialog) {
    CTemplateDialog outer(kAllKinds);
    CTemplateDialog inner(kNumbers);
    // The two callbacks are nested and each names its dialog's window, so the inner one cannot be
    // run for the outer dialog. The inner callback is set just before inner.DoModal, which blocks
    // inside the outer callback until the inner dialog ends.
    WhenModalShown(
        [&](QWidget*) {
            WhenModalShown(
                [&](QWidget* w) {
                    EXPECT_EQ(w->windowType(), Qt::Dialog);
                    EXPECT_EQ(w->parentWidget(), outer.GetSafeHwnd());
                    inner.EndDialog(IDOK);
                },
                "IDD_901");
            EXPECT_EQ(inner.DoModal(), IDOK);
            outer.EndDialog(IDCANCEL);
        },
        "IDD_900");
    EXPECT_EQ(outer.DoModal(), IDCANCEL);
}

TEST_F(DialogBuildTest, FocusStartsOnTheFirstTabStopAndTabFollowsTemplateOrder) {
    CTemplateDialog dialog(kAllKinds);
    WhenModalShown([&](QWidget* w) {
        // The base OnInitDialog's result is used here, and the focus goes to the first tab stop,
        // the edit 1001.
        EXPECT_EQ(w->focusWidget(), FindControl(w, 1001));
        // The chain holds every tab stop in template order; Tab skips the
        // disabled and the hidden one.
        const QStringList expected = {"IDC_1002", "IDC_1003", "IDC_1",   "IDC_2",
                                      "IDC_1006", "IDC_1001", "IDC_1002"};
        QStringList visited;
        // Seven presses from 1001 visit the five other reachable stops, come back to 1001 and go
        // on to 1002, so the wrap-around is covered too. Tab also leaves the multi-line edit 1002
        // instead of typing a tab character there.
        for (int i = 0; i < expected.size(); ++i) {
            PressKey(w, Qt::Key_Tab);
            // An empty name stands for lost focus, so that shows up as a mismatch in the list
            // rather than a crash.
            visited << (w->focusWidget() ? w->focusWidget()->objectName() : QString());
        }
        EXPECT_EQ(visited, expected);
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

// The counterpart of the previous test: the hook puts the focus on Cancel, and its FALSE stops it
// from being moved to the first tab stop.
TEST_F(DialogBuildTest, OnInitDialogReturningFalseKeepsItsOwnFocus) {
    CTemplateDialog dialog(kAllKinds);
    dialog.onInit = [](CTemplateDialog& d) {
        d.GetDlgItem(IDCANCEL)->SetFocus();
        return FALSE;
    };
    WhenModalShown([&](QWidget* w) {
        EXPECT_EQ(w->focusWidget(), FindControl(w, IDCANCEL));
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

TEST_F(DialogBuildTest, KeysAndCloseBoxEndTheDialog) {
    struct Case {
        const char* name;
        std::function<void(QWidget*)> act;
        INT_PTR expected;
    };
    // Each action has to end the dialog by itself, since no EndDialog call follows; the expected
    // value is what DoModal then returns.
    const Case cases[] = {
        {"Enter in an edit clicks the default button",
         [](QWidget* w) { PressKey(FindControl(w, 1001), Qt::Key_Return); }, IDOK},
        {"keypad Enter too", [](QWidget* w) { PressKey(FindControl(w, 1001), Qt::Key_Enter); },
         IDOK},
        {"Enter on a focused push button clicks it",
         [](QWidget* w) {
             // Cancel needs the focus first. With the result IDCANCEL, this shows that Enter goes
             // to the focused button rather than to the default one, OK.
             FindControl(w, IDCANCEL)->setFocus();
             PressKey(FindControl(w, IDCANCEL), Qt::Key_Return);
         },
         IDCANCEL},
        {"Esc", [](QWidget* w) { PressKey(FindControl(w, 1001), Qt::Key_Escape); }, IDCANCEL},
        {"the close box", [](QWidget* w) { w->close(); }, IDCANCEL},
        {"clicking OK",
         [](QWidget* w) { qobject_cast<QPushButton*>(FindControl(w, IDOK))->click(); }, IDOK},
        {"WM_CLOSE", [](QWidget* w) { DialogOf(w)->SendMessage(WM_CLOSE); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        // A fresh dialog for each case, so no focus or ending carries over to the next.
        CTemplateDialog dialog(kAllKinds);
        WhenModalShown(c.act);
        EXPECT_EQ(dialog.DoModal(), c.expected) << c.name;
    }
}

TEST_F(DialogBuildTest, DoModalWithoutTemplateOrEndedEarly) {
    // No template is registered under this ID, so DoModal returns -1 without showing a window.
    EXPECT_EQ(CDialog(4242).DoModal(), -1);

    CTemplateDialog dialog(kAllKinds);
    dialog.onInit = [](CTemplateDialog& d) {
        // Ending the dialog during initialisation makes 7 the result, even though the hook then
        // returns TRUE. No WhenModalShown callback is set, as there is no shown window for it to
        // act on.
        d.EndDialog(7);
        return TRUE;
    };
    EXPECT_EQ(dialog.DoModal(), 7);  // never shown, so nothing had to close it
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

TEST_F(DialogBuildTest, AnsiTextRoundTripsThroughTheControls) {
    CTemplateDialog dialog(kAllKinds);
    WhenModalShown([&](QWidget* w) {
        // Text crosses the CWnd calls as bytes in the ANSI code page and reaches Qt as Unicode, so
        // each pass encodes its strings in the page it has just set.
        for (UINT codePage : {CP_UTF8, CP_GBK}) {
            const UINT previous = SetAnsiCodePage(codePage);
            const std::string text = Utf8ToAnsi("中文测试：加密", codePage);
            dialog.SetDlgItemText(1001, text.c_str());
            EXPECT_EQ(qobject_cast<QLineEdit*>(FindControl(w, 1001))->text(),
                      QStringLiteral("中文测试：加密"));
            EXPECT_EQ(dialog.GetDlgItemText(1001), text);
            std::string read;
            // The count is in bytes, not characters: these seven characters take 21 bytes in UTF-8
            // and 14 in GBK.
            EXPECT_EQ(dialog.GetDlgItemText(1001, read), static_cast<int>(text.size()));
            EXPECT_EQ(read, text);

            dialog.SetWindowText(Utf8ToAnsi("新标题", codePage).c_str());
            EXPECT_EQ(w->windowTitle(), QStringLiteral("新标题"));
            EXPECT_EQ(dialog.GetWindowText(), Utf8ToAnsi("新标题", codePage));

            dialog.SetDlgItemText(IDOK, Utf8ToAnsi("开始", codePage).c_str());
            EXPECT_EQ(qobject_cast<QPushButton*>(FindControl(w, IDOK))->text(),
                      QStringLiteral("开始"));
            // Puts the former code page back before the next pass, and before the checks after the
            // loop, which rely on it.
            SetAnsiCodePage(previous);
        }

        // A multi-line edit takes and gives CR LF line ends.
        dialog.SetDlgItemText(1002, "日志\r\nline 2");
        // The widget keeps a bare LF; the CR is taken out when the text is set and put back when
        // it is read.
        EXPECT_EQ(qobject_cast<QPlainTextEdit*>(FindControl(w, 1002))->toPlainText(),
                  QStringLiteral("日志\nline 2"));
        EXPECT_EQ(dialog.GetDlgItemText(1002), "日志\r\nline 2");

        // The value is taken as signed unless told otherwise, so the bit pattern of -42
        // (4294967254 as a UINT) prints as "-42".
        dialog.SetDlgItemInt(1001, static_cast<UINT>(-42));
        EXPECT_EQ(dialog.GetDlgItemText(1001), "-42");
        // FALSE asks for unsigned output. The number is above INT_MAX and would print as
        // -294967296 if taken as signed.
        dialog.SetDlgItemInt(1001, 4000000000u, FALSE);
        EXPECT_EQ(dialog.GetDlgItemText(1001), "4000000000");

        CWnd* pCancel = dialog.GetDlgItem(IDCANCEL);
        // EnableWindow returns whether the window was disabled before the call, not whether the
        // call succeeded.
        EXPECT_FALSE(pCancel->EnableWindow(FALSE));  // was enabled
        EXPECT_FALSE(FindControl(w, IDCANCEL)->isEnabled());
        EXPECT_TRUE(pCancel->EnableWindow(TRUE));  // was disabled
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

}  // namespace
