// The batch encryption dialog driven headless: its opening state, the
// folder browsers, refused starts, a run with the log filling and the button
// turning into "停止" and back, closing while a protection is in progress,
// and the log's cap.

#include "dialogs/FolderDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "config/IniFile.h"
#include "platform/text/CodePage.h"
#include "shell/MainDialog.h"
#include "tests/batch/BatchTestSupport.h"
#include "tests/support/ModalDriver.h"
#include "tests/support/RecordingUiServices.h"

namespace fs = std::filesystem;
using namespace batch_test;
using namespace std::chrono_literals;

namespace {

// Yields null when the ID is missing or belongs to another kind of control. The tests mostly
// dereference the result at once, so an ID passed here must really name a push button.
QPushButton* Button(QWidget* w, int id) {
    return qobject_cast<QPushButton*>(FindControl(w, id));
}
QLineEdit* Edit(QWidget* w, int id) {
    return qobject_cast<QLineEdit*>(FindControl(w, id));
}
QPlainTextEdit* Log(QWidget* w) {
    return qobject_cast<QPlainTextEdit*>(FindControl(w, IDC_EDIT_LOG));
}

// Runs the event loop until done() holds; FALSE after timeoutMs.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    // The condition is tested before the clock, so one that already holds returns true without
    // handling an event. Otherwise each pass handles pending events for up to about 10 ms and
    // tests again. Sleeping instead would not do, since log lines reach the widget through this
    // thread's event loop.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Searches the whole text as it stands now, so a line the cap has already dropped no longer
// counts.
bool LogHas(QWidget* w, const QString& text) {
    return Log(w)->toPlainText().contains(text);
}

class FolderDialogTest : public QtWidgetTest {
protected:
    void SetUp() override {
        // Has to come first: it writes the conf.ini whose text and time are recorded below.
        UseConfig(m_tree.Root());
        std::error_code ignored;
        m_configBefore = ReadConfig();
        m_configTime = fs::last_write_time(m_tree / "conf.ini", ignored);
    }
    void TearDown() override {
        EXPECT_EQ(ReadConfig(), m_configBefore) << "conf.ini was changed";
        std::error_code ignored;
        // The time is compared as well as the text, because a rewrite with identical content would
        // pass the first check.
        EXPECT_EQ(fs::last_write_time(m_tree / "conf.ini", ignored), m_configTime);
        g_iniFile.SetFileName("");
        QtWidgetTest::TearDown();
    }
    std::string ReadConfig() const { return m_tree.Read("conf.ini"); }

    // Short intervals, so a run is quick.
    static CWatchFolderOptions FastOptions() {
        CWatchFolderOptions options;
        options.settleInterval = 30ms;
        options.stopGrace = 0ms;
        options.jobs = 2;
        return options;
    }

    // Types the three paths and creates nothing, so a test can tell from a missing out or done
    // folder that a refused start made neither.
    void FillFolders(QWidget* w) {
        Edit(w, IDC_EDIT_SOURCEDIR)->setText(QString::fromStdString(m_tree / "src"));
        Edit(w, IDC_EDIT_TARGETDIR)->setText(QString::fromStdString(m_tree / "out"));
        Edit(w, IDC_EDIT_DONEDIR)->setText(QString::fromStdString(m_tree / "done"));
    }

    CRecordingUiServices m_ui;
    CFakeRightsObjects m_objects;
    CTempTree m_tree;
    std::string m_configBefore;
    fs::file_time_type m_configTime;
};

TEST_F(FolderDialogTest, OpensEmptyWithTheLogTitleAndClosesOnEscWithoutAWord) {
    for (int opening = 0; opening < 2; ++opening) {
        CFolderDialog dlg;
        // Registered before DoModal, which does not return until the dialog closes. The checks
        // therefore run inside the dialog's own event loop, and each lambda has to end by closing
        // the dialog.
        WhenModalShown([&](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), QStringLiteral("批量加密"));
            EXPECT_EQ(Log(w)->toPlainText(), QStringLiteral("日志"));
            EXPECT_TRUE(Log(w)->isReadOnly());
            for (const int id : {IDC_EDIT_SOURCEDIR, IDC_EDIT_TARGETDIR, IDC_EDIT_DONEDIR}) {
                // An ASSERT here because the next lines dereference the edit. It returns from the
                // lambda, not from the test.
                ASSERT_NE(Edit(w, id), nullptr) << id;
                EXPECT_TRUE(Edit(w, id)->text().isEmpty()) << id << " opening " << opening;
                EXPECT_FALSE(Edit(w, id)->isReadOnly());
            }
            EXPECT_EQ(Button(w, IDOK)->text(), QStringLiteral("开始加密"));
            EXPECT_EQ(w->focusWidget(), Button(w, IDOK));
            // Something typed here is gone at the next opening.
            Edit(w, IDC_EDIT_SOURCEDIR)->setText("/typed");
            PressKey(w, Qt::Key_Escape);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_STREQ(dlg.GetRuntimeClass()->m_lpszClassName, "CFolderDialog");
    }
    EXPECT_TRUE(m_ui.Boxes().empty());
}

TEST_F(FolderDialogTest, BrowseButtonsFillTheirEditsOnlyWithARealPath) {
    CFolderDialog dlg;
    WhenModalShown([&](QWidget* w) {
        const std::pair<int, int> rows[] = {{IDC_BTN_BROWSESOURCE, IDC_EDIT_SOURCEDIR},
                                            {IDC_BTN_BROWSETARGET, IDC_EDIT_TARGETDIR},
                                            {IDC_BTN_BROWSEDONE, IDC_EDIT_DONEDIR}};
        for (const auto& [button, edit] : rows) {
            // The button's ID makes the path different in each row, so text meant for another row
            // would not match.
            const std::string path = "/media/" + std::to_string(button);
            // The answer is queued before the click, since the browse call takes it while click()
            // is still running.
            m_ui.QueueFolder(CFolderChoice::Chosen(path));
            Button(w, button)->click();
            EXPECT_EQ(Edit(w, edit)->text().toStdString(), path);
            m_ui.QueueFolder(CFolderChoice::ChosenWithoutPath());
            Button(w, button)->click();
            m_ui.QueueFolder(CFolderChoice::Cancelled());
            Button(w, button)->click();
            // One check covers both clicks above: had either the choice without a path or the
            // cancel touched the edit, the first path would be gone.
            EXPECT_EQ(Edit(w, edit)->text().toStdString(), path) << button;
        }
        const auto calls = m_ui.FolderCalls();
        // Three rows of three clicks make nine calls, so the rows begin at indexes 0, 3 and 6, the
        // ones whose titles are checked below.
        ASSERT_EQ(calls.size(), 9u);
        EXPECT_EQ(calls[0].owner, &dlg);
        EXPECT_EQ(calls[0].title, Utf8ToAnsi("请选择要加密的文件目录:"));
        EXPECT_EQ(calls[3].title, Utf8ToAnsi("请选择加密后的文件保存目录:"));
        EXPECT_EQ(calls[6].title, Utf8ToAnsi("请选择源文件处理完毕后移动到的目录:"));
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(m_ui.Boxes().empty());
}

TEST_F(FolderDialogTest, ARefusedStartShowsTheReasonAndChangesNothing) {
    // The source folder exists so that the second start is refused for its nested target and not
    // for a missing source.
    fs::create_directories(m_tree / "src");
    CFolderDialog dlg;
    WhenModalShown([&](QWidget* w) {
        // All three edits are empty, yet one box is expected for this click, asking for the source
        // folder.
        Button(w, IDOK)->click();  // nothing filled in
        Edit(w, IDC_EDIT_SOURCEDIR)->setText(QString::fromStdString(m_tree / "src"));
        Edit(w, IDC_EDIT_TARGETDIR)->setText(QString::fromStdString(m_tree / "src/out"));
        Edit(w, IDC_EDIT_DONEDIR)->setText(QString::fromStdString(m_tree / "done"));
        Button(w, IDOK)->click();  // nested
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(Button(w, IDOK)->text(), QStringLiteral("开始加密"));
        EXPECT_FALSE(Edit(w, IDC_EDIT_SOURCEDIR)->isReadOnly());
        EXPECT_FALSE(dlg.IsWatching());
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    const auto boxes = m_ui.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, Utf8ToAnsi("请选择要加密的文件目录"));
    // The offending path follows the message just as it was typed; only the fixed text goes
    // through the code page conversion.
    EXPECT_EQ(boxes[1].text, Utf8ToAnsi("加密后文件保存的目录不能位于要加密的文件目录之内：") +
                                 (m_tree / "src/out"));
    for (const auto& box : boxes) {
        EXPECT_EQ(box.owner, &dlg);
        EXPECT_EQ(box.caption, AfxGetAppName());
        EXPECT_EQ(box.type, MB_OK);
    }
    // A refusal has to come before any folder is made, even though the done path itself was
    // acceptable.
    EXPECT_FALSE(fs::exists(m_tree / "done"));
}

TEST_F(FolderDialogTest, AStoredLicenceSettingTheSettingsDialogWouldRefuseStopsTheStart) {
    m_tree.Write("src/clip_1.wmv", "media");
    // Another settings file, so that the fixture's stays as it was.
    m_tree.Write("bad.ini", "[CONFIG]\r\nLicenseUrl=javascript:alert(1)\r\n");
    g_iniFile.SetFileName((m_tree / "bad.ini").c_str());
    CFolderDialog dlg;
    dlg.SetWatchOptions(FastOptions());
    WhenModalShown([&](QWidget* w) {
        FillFolders(w);
        Button(w, IDOK)->click();
        EXPECT_FALSE(dlg.IsWatching());
        EXPECT_EQ(Button(w, IDOK)->text(), QStringLiteral("开始加密"));
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    const auto boxes = m_ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The text says conf.ini although the store reads bad.ini here, so the name belongs to the
    // message and does not follow the store. The rejected value is quoted in it.
    EXPECT_EQ(boxes[0].text,
              Utf8ToAnsi("设置文件 conf.ini 中的 LicenseUrl 无效（javascript:alert(1)）"
                         "：请在“设置”中输入以 http:// 或 https:// 开头的发放证书网址"));
    EXPECT_EQ(boxes[0].owner, &dlg);
    EXPECT_FALSE(fs::exists(m_tree / "out"));
    EXPECT_FALSE(fs::exists(m_tree / "done"));
    EXPECT_TRUE(m_tree.Exists("src/clip_1.wmv"));
}

TEST_F(FolderDialogTest, StartRunsTheModeWithALogAndStopTurnsItBack) {
    m_tree.Write("src/sub/clip_8.wmv", "media");
    m_tree.Write("src/readme.txt", "text");
    CFolderDialog dlg;
    dlg.SetWatchOptions(FastOptions());
    WhenModalShown([&](QWidget* w) {
        FillFolders(w);
        Button(w, IDOK)->click();
        EXPECT_TRUE(w->isVisible());  // the start button does not close the dialog
        // Checked with no event handling in between: the dialog must count as watching by the time
        // the click returns.
        EXPECT_TRUE(dlg.IsWatching());
        EXPECT_EQ(Button(w, IDOK)->text(), QStringLiteral("停止"));
        for (const int id : {IDC_EDIT_SOURCEDIR, IDC_EDIT_TARGETDIR, IDC_EDIT_DONEDIR}) {
            EXPECT_TRUE(Edit(w, id)->isReadOnly()) << id;
        }
        EXPECT_FALSE(Button(w, IDC_BTN_BROWSESOURCE)->isEnabled());

        // The work happens off this thread; its lines arrive here, newest last.
        ASSERT_TRUE(PumpUntil([&] { return LogHas(w, QStringLiteral("已移动：sub/clip_8.wmv")); }))
            << Log(w)->toPlainText().toStdString();
        EXPECT_TRUE(LogHas(w, QStringLiteral("跳过：readme.txt（不是媒体文件）")));
        EXPECT_EQ(Log(w)->document()->firstBlock().text(), QStringLiteral("日志"));
        EXPECT_TRUE(Log(w)->document()->lastBlock().text().contains(QStringLiteral("已移动")));
        EXPECT_TRUE(m_tree.Exists("out/sub/clip_8.wmv"));

        // A file that arrives while it runs is taken too.
        m_tree.Write("src/later_9.wmv", "later");
        ASSERT_TRUE(PumpUntil([&] { return LogHas(w, QStringLiteral("已移动：later_9.wmv")); }));

        Button(w, IDOK)->click();  // 停止
        // The click may return before the watch has ended, so the controls are checked only once
        // IsWatching() turns false.
        ASSERT_TRUE(PumpUntil([&] { return !dlg.IsWatching(); }));
        EXPECT_EQ(Button(w, IDOK)->text(), QStringLiteral("开始加密"));
        EXPECT_TRUE(Button(w, IDOK)->isEnabled());
        EXPECT_FALSE(Edit(w, IDC_EDIT_DONEDIR)->isReadOnly());
        EXPECT_TRUE(Button(w, IDC_BTN_BROWSEDONE)->isEnabled());
        EXPECT_TRUE(Log(w)->document()->lastBlock().text().endsWith(QStringLiteral("已停止")));

        // And it starts again.
        Button(w, IDOK)->click();
        EXPECT_TRUE(dlg.IsWatching());
        // Closes the dialog during the second run; the check after DoModal shows that closing
        // ended that run too.
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(dlg.IsWatching());
    EXPECT_TRUE(m_ui.Boxes().empty());
    EXPECT_EQ(m_tree.Read("done/later_9.wmv"), "later");
}

TEST_F(FolderDialogTest, ClosingWhileAProtectionRunsStopsItFirstWithoutPartialOutput) {
    // Set before the start, while no worker can be reading the set, so the mutex is not taken. The
    // release flag stays false throughout this test, so the protection can end only by being
    // stopped.
    m_objects.Behaviour().slowNames = {"slow_1.wmv"};
    m_tree.Write("src/slow_1.wmv", "slow content");
    CFolderDialog dlg;
    dlg.SetWatchOptions(FastOptions());
    WhenModalShown([&](QWidget* w) {
        FillFolders(w);
        Button(w, IDOK)->click();
        // Without this wait the close could come before the file was taken, and the test would
        // pass without interrupting anything.
        ASSERT_TRUE(PumpUntil([&] { return m_objects.Behaviour().slowStarted.load() > 0; }));
        w->close();  // the close box
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(dlg.IsWatching());
    EXPECT_TRUE(m_tree.Files("out").empty());
    EXPECT_EQ(m_tree.Read("src/slow_1.wmv"), "slow content");
    EXPECT_TRUE(m_ui.Boxes().empty());
}

TEST_F(FolderDialogTest, TheLogKeepsOnlyTheNewestLines) {
    // Each non-media file is one line.
    for (int i = 0; i < CFolderDialog::kMaxLogLines + 100; ++i) {
        // Counting from 10000 gives names of equal length, note10000, note10001 and so on, so
        // their text order is also their number order.
        m_tree.Write("src/note" + std::to_string(10000 + i) + ".txt", "");
    }
    CFolderDialog dlg;
    dlg.SetWatchOptions(FastOptions());
    WhenModalShown([&](QWidget* w) {
        FillFolders(w);
        Button(w, IDOK)->click();
        // The opening "日志" and the start line are the first to go.
        ASSERT_TRUE(PumpUntil([&] {
            // Both halves are needed: the start line is also absent before it is first written,
            // and a note as last line rules that moment out. The title, the start line and
            // kMaxLogLines notes are two lines over the cap, which pushes out the first two; the
            // 100 further notes leave a margin.
            return Log(w)->document()->lastBlock().text().contains(QStringLiteral(".txt")) &&
                   !LogHas(w, QStringLiteral("开始监视"));
        })) << Log(w)->document()->blockCount();
        EXPECT_EQ(Log(w)->document()->blockCount(), CFolderDialog::kMaxLogLines);
        EXPECT_FALSE(LogHas(w, QStringLiteral("日志")));
        PressKey(w, Qt::Key_Escape);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(FolderDialogTest, TheMainDialogsBatchButtonOpensAFreshDialogEachTime) {
    int opened = 0;
    CMainDialog main;
    WhenModalShown(
        [&](QWidget* w) {
            // The main dialog points the store at conf.ini beside the test
            // program; this test's own file is used instead.
            g_iniFile.SetFileName((m_tree / "conf.ini").c_str());
            for (int i = 0; i < 2; ++i) {
                // The inner driver is set up before each click, because the click returns only
                // after the batch dialog has closed. The resource name keeps the two drivers apart
                // while both dialogs are open.
                WhenModalShown(
                    [&](QWidget* batch) {
                        // Counted so that the test fails if these checks never ran.
                        ++opened;
                        EXPECT_EQ(batch->parentWidget(), w);
                        EXPECT_EQ(Log(batch)->toPlainText(), QStringLiteral("日志"));
                        // In the second round this shows that the "/typed" left by the first did
                        // not survive.
                        EXPECT_TRUE(Edit(batch, IDC_EDIT_SOURCEDIR)->text().isEmpty());
                        Edit(batch, IDC_EDIT_SOURCEDIR)->setText("/typed");
                        PressKey(batch, Qt::Key_Escape);
                    },
                    "IDD_130");
                Button(w, IDC_BTN_BATCH)->click();
                EXPECT_EQ(QApplication::activeModalWidget(), w);
            }
            // Ends the main dialog's loop, without which the DoModal call below would not return.
            main.EndDialog(IDCANCEL);
        },
        "IDD_102");
    main.DoModal();
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(m_ui.Boxes().empty());
}

}  // namespace
