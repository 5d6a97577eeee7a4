// The Qt UI services: real message boxes, Open dialogs and folder browsers,
// driven headless; message boxes from a worker thread; the file-error box.

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/text/FileError.h"
#include "platform/ui/QtUiServices.h"
#include "platform/ui/WinApp.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"

namespace {

// The test framework builds a new fixture for each test, so no test sees another's services
// object. The worker-thread test is the one that installs it with SetUiServices; the others call
// its methods directly.
class QtUiServicesTest : public QtWidgetTest {
protected:
    CQtUiServices m_services;
};

// Returns the captions sorted, so a comparison doesn't depend on the order in which the box holds
// its buttons.
QStringList ButtonTexts(QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* button : box->buttons()) {
        texts << button->text();
    }
    // The default sort compares UTF-16 code units, and the lists in the test table must follow the
    // same order: 取消 (U+53D6) comes before 确定 (U+786E), 否 (U+5426) before 是 (U+662F).
    texts.sort();
    return texts;
}

TEST_F(QtUiServicesTest, MessageBoxIconsButtonsAndResults) {
    struct Case {
        UINT type;
        QMessageBox::Icon icon;
        QStringList buttons;  // sorted
        const char* click;    // the text of the button to click
        const char* defaultButton;
        int expected;
    };
    // The default button is the first of its pair unless the type says otherwise: MB_YESNO expects
    // 是, while MB_OKCANCEL with MB_DEFBUTTON2 expects the second button, 取消. In the yes/no row the
    // clicked button differs from the default, so the result must come from the click.
    const Case cases[] = {
        {MB_OK, QMessageBox::NoIcon, {"确定"}, "确定", "确定", IDOK},
        {MB_OK | MB_ICONEXCLAMATION, QMessageBox::Warning, {"确定"}, "确定", "确定", IDOK},
        {MB_OK | MB_ICONHAND, QMessageBox::Critical, {"确定"}, "确定", "确定", IDOK},
        {MB_OK | MB_ICONASTERISK, QMessageBox::Information, {"确定"}, "确定", "确定", IDOK},
        {MB_YESNO | MB_ICONQUESTION,
         QMessageBox::Question,
         {"否(&N)", "是(&Y)"},
         "否(&N)",
         "是(&Y)",
         IDNO},
        {MB_OKCANCEL | MB_DEFBUTTON2,
         QMessageBox::NoIcon,
         {"取消", "确定"},
         "取消",
         "取消",
         IDCANCEL},
        {MB_RETRYCANCEL,
         QMessageBox::NoIcon,
         {"取消", "重试(&R)"},
         "重试(&R)",
         "重试(&R)",
         IDRETRY},
    };
    for (const Case& c : cases) {
        // The driver is armed before the call, because MessageBox returns only after the box has
        // closed. Capturing by reference works since c and m_services outlive that call.
        WhenModalShown([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("标题"));
            EXPECT_EQ(box->text(), QStringLiteral("第一行\n<b>不是粗体</b>"));
            // Plain text keeps the <b> tag in the message as visible characters instead of
            // treating it as markup.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            EXPECT_EQ(box->icon(), c.icon);
            EXPECT_EQ(ButtonTexts(box), c.buttons);
            EXPECT_EQ(box->defaultButton()->text(), QString::fromUtf8(c.defaultButton));
            EXPECT_EQ(box->parentWidget(), nullptr);
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QString::fromUtf8(c.click)) {
                    // The click closes the box, and the chosen button then determines the value
                    // that MessageBox returns.
                    button->click();
                }
            }
        });
        // The type is streamed into the failure message, since it's what tells the rows of the
        // table apart.
        EXPECT_EQ(m_services.MessageBox(nullptr, "第一行\n<b>不是粗体</b>", "标题", c.type),
                  c.expected)
            << c.type;
    }
}

// An OK box has no cancel button, yet Esc must still close it, and the caller then gets the code
// of the only button there is.
TEST_F(QtUiServicesTest, EscapeOnAnOkBoxAnswersOk) {
    WhenModalShown([](QWidget* w) { PressKey(w, Qt::Key_Escape); });
    EXPECT_EQ(m_services.MessageBox(nullptr, "text", "caption", MB_OK), IDOK);
}

TEST_F(QtUiServicesTest, MessageBoxFromAWorkerThreadRunsOnTheGuiThread) {
    // The worker writes done and result while the GUI thread is polling, so both are atomic.
    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    QThread* boxThread = nullptr;
    WhenModalShown([&](QWidget* w) {
        // A widget belongs to the thread that created it, so this records where the box was built
        // and not where MessageBoxA was called.
        boxThread = w->thread();
        qobject_cast<QMessageBox*>(w)->buttons().first()->click();
    });
    // The services are installed before the worker starts, so its
    // MessageBoxA always reaches them.
    IUiServices* previous = SetUiServices(&m_services);
    std::thread worker([&] {
        // This blocks the worker until the box is answered. The result is stored before done is
        // set, so once the GUI thread sees done it also sees the final result.
        result = MessageBoxA(nullptr, "from a worker", "", MB_OK);
        done = true;
    });
    QEventLoop loop;
    // The GUI thread has to keep handling events while the worker waits for its answer; joining
    // straight away would leave nobody to run the box. The 10 ms limit on each pass makes the loop
    // come back to check done.
    while (!done) {
        loop.processEvents(QEventLoop::AllEvents, 10);
    }
    // By now the worker has its answer and no longer needs the services, so the previous ones can
    // go back before the join.
    SetUiServices(previous);
    worker.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(boxThread, qApp->thread());
}

// The input is a list of label|patterns pairs. A label that already shows its patterns in
// parentheses keeps them, with semicolons turned into the spaces Qt expects; otherwise the
// patterns are appended, so Media|*.wmv;*.asf;*.wma|| becomes Media (*.wmv *.asf *.wma). The
// closing bars may be absent, and an empty filter gives an empty list.
TEST(ConvertFileFilterTest, OpenDialogFiltersBecomeQtNameFilters) {
    const std::pair<const char*, QStringList> cases[] = {
        {"WMV File(*.wmv)|*.wmv||", {"WMV File(*.wmv)"}},
        {"Media|*.wmv;*.asf;*.wma||", {"Media (*.wmv *.asf *.wma)"}},
        {"Media (*.wmv;*.asf)|*.wmv;*.asf|All files (*.*)|*.*||",
         {"Media (*.wmv *.asf)", "All files (*.*)"}},
        {"Text|*.txt", {"Text (*.txt)"}},
        {"", {}},
    };
    for (const auto& [filter, expected] : cases) {
        EXPECT_EQ(ConvertFileFilter(QString::fromUtf8(filter)), expected) << filter;
    }
}

TEST_F(QtUiServicesTest, OpenDialogAnswersTheChosenFileOrNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The non-ASCII name also checks that the path survives the conversion to std::string and
    // back.
    const QString file = dir.filePath(QStringLiteral("视频.wmv"));
    {
        // Leaving the block closes the file, so an empty one is on disk before the dialog opens.
        // The dialog is in ExistingFile mode and needs a name that exists.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const COpenFileRequest request{"wmv", "*.wmv",
                                   OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_EXPLORER,
                                   "WMV File(*.wmv)|*.wmv||"};
    WhenModalShown([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->nameFilters(), QStringList{"WMV File(*.wmv)"});
        EXPECT_EQ(dialog->defaultSuffix(), "wmv");
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        dialog->setDirectory(dir.path());
        dialog->selectFile(file);
        // The call is virtual, so QFileDialog's own accept still runs and handles the selection.
        static_cast<QDialog*>(dialog)->accept();  // protected in QFileDialog
    });
    const std::optional<std::string> chosen = m_services.GetOpenFileName(nullptr, request);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(QString::fromStdString(*chosen), file);

    // The same request is used again, so the only difference from the first call is that the
    // dialog is rejected; the answer is then an empty optional, not an empty string.
    WhenModalShown([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(m_services.GetOpenFileName(nullptr, request).has_value());
}

TEST_F(QtUiServicesTest, FolderBrowserAnswersTheChosenFolderOrCancel) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("输出")));
    const QString folder = dir.filePath(QStringLiteral("输出"));
    WhenModalShown([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("请选择加密后的文件保存目录:"));
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        // Nothing is selected inside the folder: the directory being shown is itself the answer.
        dialog->setDirectory(folder);
        static_cast<QDialog*>(dialog)->accept();  // protected in QFileDialog
    });
    const CFolderChoice choice =
        m_services.BrowseForFolder(nullptr, "请选择加密后的文件保存目录:", BIF_RETURNONLYFSDIRS);
    EXPECT_EQ(choice.kind, CFolderChoice::Kind::Path);
    EXPECT_EQ(QString::fromStdString(choice.path), folder);

    WhenModalShown([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
    EXPECT_EQ(m_services.BrowseForFolder(nullptr, "t", BIF_RETURNONLYFSDIRS).kind,
              CFolderChoice::Kind::Cancelled);
}

// Uses the recorder in place of real boxes, so this test needs no widget fixture.
TEST(FileErrorBoxTest, FileErrorsAreShownInABox) {
    CRecordingUiServices ui;
    const FileErrorReporter previous = SetFileErrorReporter(&AfxShowFileError);
    ReportFileError(FileErrorCause::DiskFull, "/data/conf.ini");
    ReportFileError(FileErrorCause::Generic, "/data/conf.ini");
    // The reporter is global, so the earlier one is put back before the checks, where a failing
    // ASSERT would leave the test early.
    SetFileErrorReporter(previous);
    const auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Disk full while accessing /data/conf.ini.");
    EXPECT_EQ(boxes[1].text, "An unknown error occurred while accessing /data/conf.ini.");
    EXPECT_EQ(boxes[0].caption, AfxGetAppName());
    EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    // The name comes from the running executable, so this literal must match the name of the test
    // binary.
    EXPECT_STREQ(AfxGetAppName(), "pravoly_ui_tests");
}

}  // namespace
