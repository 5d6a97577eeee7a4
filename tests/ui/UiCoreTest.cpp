// The parts of the user interface that code without Qt uses: the services
// switch with MessageBoxA, the application's name, run-time classes and
// dialog-unit arithmetic.

#include <gtest/gtest.h>

#include "platform/uicore/DialogUnits.h"
#include "platform/uicore/FileDialog.h"
#include "platform/uicore/RuntimeClass.h"
#include "platform/uicore/UiServices.h"
#include "tests/support/RecordingUiServices.h"

namespace {

// Rounding works on the magnitude and the sign is applied to the result, so 17.5 gives 18 and
// -17.5 gives -18, whichever argument is negative. A zero denominator and a quotient too large for
// an int both answer -1.
TEST(MulDivTest, RoundsHalfAwayFromZero) {
    struct Case {
        int number, numerator, denominator, expected;
    };
    const Case cases[] = {
        {10, 7, 4, 18},    // 17.5 rounds up
        {9, 7, 4, 16},     // 15.75
        {5, 7, 4, 9},      // 8.75
        {1, 6, 4, 2},      // 1.5 rounds up
        {3, 15, 8, 6},     // 5.625
        {-10, 7, 4, -18},  // -17.5 rounds away from zero
        {10, -7, 4, -18},
        {10, 7, -4, -18},
        {0, 7, 4, 0},
        {5, 7, 0, -1},                   // no denominator
        {0x40000000, 4, 2, -1},          // 2^31 does not fit an int
        {0x40000000, 2, 2, 0x40000000},  // the product is held in 64 bits
    };
    for (const Case& c : cases) {
        // The operands are streamed so that a failure names its row.
        EXPECT_EQ(MulDiv(c.number, c.numerator, c.denominator), c.expected)
            << c.number << " * " << c.numerator << " / " << c.denominator;
    }
}

TEST(DialogUnitsTest, BaseUnitsAndConversion) {
    // 52 letters 364 px wide: (364 / 26 + 1) / 2 = 7; height 16.
    const CDialogBaseUnits units = BaseUnitsFromMetrics(364, 16);
    EXPECT_EQ(units.cx, 7);
    // The height is taken over unchanged; only the width is averaged over the letters.
    EXPECT_EQ(units.cy, 16);
    // Integer division at each step: 363 / 26 = 13, (13 + 1) / 2 = 7.
    EXPECT_EQ(BaseUnitsFromMetrics(363, 15).cx, 7);
    // The last step drops its fraction too: (12 + 1) / 2 is 6.5, cut to 6.
    EXPECT_EQ(BaseUnitsFromMetrics(337, 15).cx, 6);    // 337 / 26 = 12 -> 6
    // A horizontal dialog unit is a quarter of cx and a vertical one an eighth of cy: 295 * 7 / 4
    // = 516.25 gives 516, and 142 * 16 / 8 = 284.
    EXPECT_EQ(DialogUnitsToPixelsX(295, units), 516);  // 516.25
    EXPECT_EQ(DialogUnitsToPixelsY(142, units), 284);
    EXPECT_EQ(DialogUnitsToPixelsX(50, units), 88);  // 87.5 rounds up
    EXPECT_EQ(DialogUnitsToPixelsY(19, units), 38);
}

TEST(AppNameTest, FileNameWithoutExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/pravoly/bin/Pravoly", "Pravoly"},
        {"/opt/app.exe", "app"},
        {"/opt/my.tool.bin", "my.tool"},
        {"/opt/my.dir/tool", "tool"},
        {"/opt/.tool", ".tool"},
        {"Pravoly", "Pravoly"},
        {"", ""},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(AppNameFromExePath(path), name) << path;
    }
}

TEST(UiServicesTest, MessageBoxWithoutServicesShowsNothingAndAnswersOk) {
    // The services pointer is global, so this precondition holds only if every test that installs
    // services also puts the old value back.
    ASSERT_EQ(GetUiServices(), nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "", MB_OK), IDOK);
    // Even a yes/no question answers IDOK without services, a code that matches neither of its
    // buttons.
    EXPECT_EQ(MessageBoxA(nullptr, "text", "", MB_YESNO | MB_ICONQUESTION), IDOK);
    EXPECT_EQ(AfxMessageBox("text"), IDOK);
}

TEST(UiServicesTest, MessageBoxReachesInstalledServices) {
    {
        CRecordingUiServices ui;
        // Only one answer is queued, and the first box takes it; the two boxes after it fall back
        // to IDOK.
        ui.QueueBoxAnswer(IDNO);
        EXPECT_EQ(MessageBoxA(nullptr, "问题", nullptr, MB_YESNO), IDNO);
        EXPECT_EQ(MessageBoxA(nullptr, "出错了", "", MB_OK | MB_ICONHAND), IDOK);
        EXPECT_EQ(AfxMessageBox("注意", MB_ICONEXCLAMATION), IDOK);
        const auto boxes = ui.Boxes();
        ASSERT_EQ(boxes.size(), 3u);
        EXPECT_EQ(boxes[0].text, "问题");
        // A null caption and an empty one differ: null is replaced by the default title, while the
        // empty string in the next box stays empty.
        EXPECT_EQ(boxes[0].caption, "错误");  // no caption given
        EXPECT_EQ(boxes[1].caption, "");
        EXPECT_EQ(boxes[1].type, MB_OK | MB_ICONHAND);
        EXPECT_EQ(boxes[1].owner, nullptr);
        EXPECT_EQ(boxes[2].caption, AfxGetAppName());
        // AfxMessageBox passes the type through unchanged. MB_OK is 0, so an icon flag alone
        // already describes an OK box.
        EXPECT_EQ(boxes[2].type, MB_ICONEXCLAMATION);
    }
    EXPECT_EQ(GetUiServices(), nullptr);  // the recorder put back what was there
}

TEST(UiServicesTest, AppNameIsTheExecutablesName) {
    // This literal has to follow the name of the test executable.
    EXPECT_STREQ(AfxGetAppName(), "pravoly_uicore_tests");
}

TEST(UiServicesTest, PickersAnswerFromTheServicesOrCancel) {
    // The recorder is created further down, so these first two pickers run with no services
    // installed and must cancel.
    CFileDialog noServices(TRUE, "wmv", "*.wmv", OFN_HIDEREADONLY, "WMV File(*.wmv)|*.wmv||");
    EXPECT_EQ(noServices.DoModal(), IDCANCEL);
    EXPECT_EQ(AfxBrowseForFolder(nullptr, "t", BIF_RETURNONLYFSDIRS).kind,
              CFolderChoice::Kind::Cancelled);

    CRecordingUiServices ui;
    ui.QueueOpenFile("/媒体/clip.wmv");
    // Queued answers are used in order, and nullopt stands for a user who cancels.
    ui.QueueOpenFile(std::nullopt);
    CFileDialog dlg(TRUE, "wmv", "*.wmv", OFN_HIDEREADONLY | OFN_FILEMUSTEXIST,
                    "WMV File(*.wmv)|*.wmv||");
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Read right after the successful run, before the same dialog object is shown again and
    // cancelled.
    EXPECT_EQ(dlg.GetPathName(), "/媒体/clip.wmv");
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);  // the queue is empty: cancel
    const auto calls = ui.OpenFileCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].request.defExt, "wmv");
    EXPECT_EQ(calls[0].request.initialFileName, "*.wmv");
    // The constructor was given two flags; CFileDialog adds OFN_EXPLORER itself.
    EXPECT_EQ(calls[0].request.flags, OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_EXPLORER);
    EXPECT_EQ(calls[0].request.filter, "WMV File(*.wmv)|*.wmv||");

    ui.QueueFolder(CFolderChoice::Chosen("/out"));
    // A folder can be chosen and still have no path, which is reported as NoPath and kept apart
    // from Cancelled. The third call finds the queue empty and cancels.
    ui.QueueFolder(CFolderChoice::ChosenWithoutPath());
    const CFolderChoice first = AfxBrowseForFolder(nullptr, "选择目录", BIF_RETURNONLYFSDIRS);
    EXPECT_EQ(first.kind, CFolderChoice::Kind::Path);
    EXPECT_EQ(first.path, "/out");
    EXPECT_EQ(AfxBrowseForFolder(nullptr, "选择目录", BIF_RETURNONLYFSDIRS).kind,
              CFolderChoice::Kind::NoPath);
    EXPECT_EQ(AfxBrowseForFolder(nullptr, "选择目录", BIF_RETURNONLYFSDIRS).kind,
              CFolderChoice::Kind::Cancelled);
    ASSERT_EQ(ui.FolderCalls().size(), 3u);
    EXPECT_EQ(ui.FolderCalls()[0].title, "选择目录");
    EXPECT_EQ(ui.FolderCalls()[0].flags, BIF_RETURNONLYFSDIRS);
}

class CShape : public CObject {
    DECLARE_DYNAMIC(CShape)
};
// The second argument becomes the m_pBaseClass link that IsKindOf depends on, so it must name the
// direct base.
IMPLEMENT_DYNAMIC(CShape, CObject)

class CCircle : public CShape {
    DECLARE_DYNAMIC(CCircle)
};
IMPLEMENT_DYNAMIC(CCircle, CShape)

class CPlainCircle : public CCircle {};  // declares no run-time class of its own

TEST(RuntimeClassTest, NamesAndDerivation) {
    CCircle circle;
    CPlainCircle plain;
    // Going through a CObject reference shows that the class is looked up by the object's actual
    // type, not by the type of the reference.
    const CObject& object = circle;
    EXPECT_STREQ(object.GetRuntimeClass()->m_lpszClassName, "CCircle");
    EXPECT_EQ(object.GetRuntimeClass()->m_pBaseClass, RUNTIME_CLASS(CShape));
    EXPECT_TRUE(object.IsKindOf(RUNTIME_CLASS(CShape)));
    EXPECT_TRUE(object.IsKindOf(RUNTIME_CLASS(CObject)));
    // The search goes from a class up to its bases, so a base object is never a kind of its
    // derived class.
    EXPECT_FALSE(CShape().IsKindOf(RUNTIME_CLASS(CCircle)));
    // A class without its own declaration inherits the nearest one above it, so run-time class
    // information can't tell it from CCircle.
    EXPECT_STREQ(plain.GetRuntimeClass()->m_lpszClassName, "CCircle");
}

}  // namespace
