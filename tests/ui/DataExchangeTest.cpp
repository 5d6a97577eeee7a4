// Integer dialog data exchange with range checks: what each field text reads
// as, the message shown for a bad one, focus and selection on the field at
// fault, and the exchange stopping at the first failure.

#include <QLineEdit>
#include <QPushButton>
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "platform/ui/DataExchange.h"
#include "platform/ui/Dialog.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/ui/TestTemplates.h"

namespace {

using namespace test_templates;

constexpr const char* kIntegerPrompt = "Please enter an integer.";
// The limits in this text are those DoDataExchange passes to DDV_MinMaxInt; change them together.
constexpr const char* kRangePrompt = "Please enter an integer between 0 and 2000.";

// Two integer fields exchanged in a fixed order, width (1010) before height (1009). The tests
// below rely on that order to tell which field fails first.
class CNumbersDialog : public CDialog {
public:
    CNumbersDialog() { InitModalIndirect(&kNumbers); }
    int m_nWidth = 0;
    int m_nHeight = 0;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        // Each range check comes right after its own field's transfer, so a range failure falls on
        // that field and the next one is not reached.
        DDX_Text(pDX, 1010, m_nWidth);
        DDV_MinMaxInt(pDX, m_nWidth, 0, 2000);
        DDX_Text(pDX, 1009, m_nHeight);
        DDV_MinMaxInt(pDX, m_nHeight, 0, 2000);
    }
};

class DataExchangeTest : public QtWidgetTest {
protected:
    // Collects the message boxes the exchange raises, so the tests can count them and look at
    // text, caption, type and owner.
    CRecordingUiServices m_ui;
};

// Null when the control is missing or is not a single-line edit.
QLineEdit* Edit(QWidget* w, int id) {
    return qobject_cast<QLineEdit*>(FindControl(w, id));
}

// Leading white space is skipped, text after the digits is ignored, and a number too large is
// clamped rather than refused: 2147483648 is INT_MAX + 1 and reads as INT_MAX. Only a text without
// a number at its start fails.
TEST(ParseDialogIntTest, ReadsLikeTheCLibrary) {
    struct Case {
        std::string text;
        bool ok;
        int value;
    };
    const Case cases[] = {
        {"600", true, 600},
        {" 600px", true, 600},
        {"\t\n\v\f\r 42", true, 42},
        {"+5", true, 5},
        {"-1", true, -1},
        {"007", true, 7},
        {"12 34", true, 12},
        {"2147483647", true, INT_MAX},
        {"2147483648", true, INT_MAX},
        {"99999999999999999999999999", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"-99999999999999999999999999", true, INT_MIN},
        {"", false, 0},
        {"abc", false, 0},
        {"+", false, 0},
        {"- 5", false, 0},
        {"x5", false, 0},
        {std::string(63, ' ') + "1234567", false, 0},  // the digits start after character 63
        {std::string(62, ' ') + "1234567", true, 1},   // only the first 63 count
    };
    for (const Case& c : cases) {
        // No case expects -777, so finding it afterwards proves that a failed parse leaves the
        // caller's variable alone.
        int value = -777;
        EXPECT_EQ(ParseDialogInt(c.text, value), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(value, -777) << '"' << c.text << '"';
        }
    }
}

TEST_F(DataExchangeTest, EachFieldTextGivesItsValueOrItsMessage) {
    struct Case {
        std::string text;
        const char* message;  // nullptr: accepted
        int value;
    };
    // A number too large for int still parses, clamped, so "99999999999" fails the range check and
    // shows the range prompt, not the integer one. The value column is compared for accepted texts
    // only.
    const Case cases[] = {
        {"600", nullptr, 600},
        {" 600px", nullptr, 600},
        {"", kIntegerPrompt, 0},
        {"abc", kIntegerPrompt, 0},
        {"-1", kRangePrompt, 0},
        {"2001", kRangePrompt, 0},
        {"2000", nullptr, 2000},
        {"0", nullptr, 0},
        {"+5", nullptr, 5},
        {std::string(63, ' ') + "7", kIntegerPrompt, 0},
        {std::string(63, ' ') + "1234567", kIntegerPrompt, 0},  // 70 characters
        {"99999999999", kRangePrompt, 0},
        {"-99999999999", kRangePrompt, 0},
    };
    CNumbersDialog dialog;
    // The callback has to be set before DoModal, which does not return until EndDialog is called
    // inside it. One dialog serves all the cases.
    WhenModalShown([&](QWidget* w) {
        for (const Case& c : cases) {
            // Drops the previous case's box, so the count of one below belongs to this case alone.
            m_ui.Clear();
            Edit(w, 1010)->setText(QString::fromStdString(c.text));
            // A valid height means only the width can fail, and reading back 5 shows that the
            // exchange went on to the second field.
            Edit(w, 1009)->setText("5");
            // Focus starts elsewhere, so finding it on the edit later proves that the failure
            // moved it there.
            FindControl(w, IDOK)->setFocus();
            const BOOL bPassed = dialog.UpdateData(TRUE);
            const auto boxes = m_ui.Boxes();
            if (c.message == nullptr) {
                EXPECT_TRUE(bPassed) << '"' << c.text << '"';
                EXPECT_TRUE(boxes.empty()) << '"' << c.text << '"';
                EXPECT_EQ(dialog.m_nWidth, c.value) << '"' << c.text << '"';
                EXPECT_EQ(dialog.m_nHeight, 5);
                continue;
            }
            EXPECT_FALSE(bPassed) << '"' << c.text << '"';
            ASSERT_EQ(boxes.size(), 1u) << '"' << c.text << '"';
            EXPECT_EQ(boxes[0].text, c.message) << '"' << c.text << '"';
            EXPECT_EQ(boxes[0].caption, AfxGetAppName());
            EXPECT_EQ(boxes[0].type, MB_ICONEXCLAMATION);
            EXPECT_EQ(boxes[0].owner, &dialog);
            // The field at fault has the focus with all its text selected.
            EXPECT_EQ(w->focusWidget(), Edit(w, 1010)) << '"' << c.text << '"';
            EXPECT_EQ(Edit(w, 1010)->selectedText(), QString::fromStdString(c.text));
            // QLineEdit reports -1 when nothing is selected, which is all an empty field can give.
            EXPECT_EQ(Edit(w, 1010)->selectionStart(), c.text.empty() ? -1 : 0);
        }
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

TEST_F(DataExchangeTest, ExchangeStopsAtTheFirstFailure) {
    CNumbersDialog dialog;
    WhenModalShown([&](QWidget* w) {
        // Both bad: only the width is reported; the height is never read.
        dialog.m_nHeight = 33;
        // Either text alone would raise a box, so exactly one box shows that the exchange ended at
        // the width. The 33 set above would not survive a successful read of the height.
        Edit(w, 1010)->setText("abc");
        Edit(w, 1009)->setText("xyz");
        EXPECT_FALSE(dialog.UpdateData(TRUE));
        ASSERT_EQ(m_ui.Boxes().size(), 1u);
        EXPECT_EQ(w->focusWidget(), Edit(w, 1010));
        EXPECT_EQ(dialog.m_nHeight, 33);

        // A good width and a bad height: the width was read, the height is at fault.
        m_ui.Clear();
        Edit(w, 1010)->setText("600");
        Edit(w, 1009)->setText("4000");
        EXPECT_FALSE(dialog.UpdateData(TRUE));
        ASSERT_EQ(m_ui.Boxes().size(), 1u);
        EXPECT_EQ(m_ui.Boxes()[0].text, kRangePrompt);
        // The width keeps its new value although UpdateData returned FALSE: fields read before the
        // failure are not rolled back.
        EXPECT_EQ(dialog.m_nWidth, 600);
        EXPECT_EQ(w->focusWidget(), Edit(w, 1009));
        EXPECT_EQ(Edit(w, 1009)->selectedText(), "4000");
        dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
}

// The width starts at -42, outside 0 to 2000, yet it is written to its field: the range is
// enforced when reading the fields, not when filling them.
TEST_F(DataExchangeTest, OpeningWritesTheMembersAndOkReadsThemBack) {
    CNumbersDialog dialog;
    dialog.m_nWidth = -42;
    dialog.m_nHeight = 370;
    WhenModalShown([&](QWidget* w) {
        // The base OnInitDialog wrote the members with "%d".
        EXPECT_EQ(dialog.GetDlgItemText(1010), "-42");
        EXPECT_EQ(dialog.GetDlgItemText(1009), "370");

        // OK with a bad field keeps the dialog open.
        auto* ok = qobject_cast<QPushButton*>(FindControl(w, IDOK));
        ok->click();
        EXPECT_TRUE(w->isVisible());
        // The single box comes from the click on OK, so opening the dialog with the out-of-range
        // width raised none.
        ASSERT_EQ(m_ui.Boxes().size(), 1u);
        EXPECT_EQ(m_ui.Boxes()[0].text, kRangePrompt);

        Edit(w, 1010)->setText("502");
        // 502 is in range, so this second click passes the exchange and ends the dialog with IDOK;
        // no EndDialog call is needed.
        ok->click();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.m_nWidth, 502);
    EXPECT_EQ(dialog.m_nHeight, 370);
}

}  // namespace
