// pravoly-cli's watch command, run in-process with stand-in rights objects:
// usage errors, an unusable settings file or licence setting, --once with
// and without failures, and a watching run ended by SIGTERM.

#include "cli/WatchCommand.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "config/IniFile.h"
#include "platform/fs/FileIo.h"
#include "platform/text/Translate.h"
#include "tests/batch/BatchTestSupport.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/support/ScopedMessageLanguage.h"
#include "tests/support/faults/FaultyFileIo.h"

namespace fs = std::filesystem;
using namespace batch_test;
using namespace std::chrono_literals;

namespace {

// Exercises RunWatchCommand inside the test process and judges it by exit status, by what it
// prints, and by the files it leaves in a temporary tree. Most tests build their arguments with
// Folders and pass them to Run, which captures both streams around the call. The SIGTERM test
// calls the command on a second thread instead, because the test thread has to act while the
// command is still running. Statuses seen here are 0 for success, 1 for a refused start or a
// failed file, and 2 for bad usage.
class WatchCommandTest : public ::testing::Test {
protected:
    void SetUp() override { UseConfig(m_tree.Root()); }
    // g_iniFile is a global that outlives the fixture, so its file name is reset here rather than
    // left for the next test. The message box check applies to every test of the fixture.
    void TearDown() override {
        g_iniFile.SetFileName("");
        EXPECT_TRUE(m_ui.Boxes().empty());
    }

    // Runs the command; its standard output and error in *pOut and *pErr.
    int Run(const std::vector<std::string>& args, std::string* pOut = nullptr,
            std::string* pErr = nullptr) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // No assertion that could return stands between starting and ending the captures:
        // googletest allows one capture of a stream at a time, so one left open would break the
        // next Run.
        const int status = RunWatchCommand(args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Both streams are captured even when the caller passes null; the text is then dropped
        // instead of reaching the test's own output.
        if (pOut != nullptr) {
            *pOut = out;
        }
        if (pErr != nullptr) {
            *pErr = err;
        }
        return status;
    }

    // Tests replace single arguments by position, so the order is part of the contract: index 1 is
    // OUT and index 4 is the path after --config. Anything in more comes last. The folders
    // themselves are not created here.
    std::vector<std::string> Folders(std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {m_tree / "src",
                                         m_tree / "out",
                                         m_tree / "done",
                                         "--config",
                                         m_tree / "conf.ini",
                                         "--settle-ms",
                                         "30"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // Members are destroyed in reverse order, so the tree goes first and the message box recorder
    // last. TearDown runs before that, while all three still exist.
    CRecordingUiServices m_ui;
    CFakeRightsObjects m_objects;
    CTempTree m_tree;
};

TEST_F(WatchCommandTest, BadUsageExitsTwoNamingTheProblem) {
    // Each pair holds the arguments and a piece of the expected message. The cases cover both
    // spellings of a value, "--jobs 0" and "--jobs=x", a value missing at the end of the line, and
    // a value given to a switch that takes none.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "expected three folders"},
        {{"a", "b"}, "expected three folders"},
        {{"a", "b", "c", "d"}, "expected three folders"},
        {{"a", "b", "c", "--jobs", "0"}, "--jobs needs a whole number"},
        {{"a", "b", "c", "--jobs=x"}, "--jobs needs a whole number"},
        {{"a", "b", "c", "--jobs"}, "option --jobs needs a value"},
        {{"a", "b", "c", "--once=yes"}, "option --once takes no value"},
        {{"a", "b", "c", "--fast"}, "unknown option --fast"},
    };
    for (const auto& [args, message] : cases) {
        std::string err;
        // The message is streamed so that a failure shows which case broke.
        EXPECT_EQ(Run(args, nullptr, &err), 2) << message;
        EXPECT_NE(err.find(message), std::string::npos) << err;
        EXPECT_NE(err.find("usage: pravoly-cli watch"), std::string::npos);
    }
    std::string out;
    EXPECT_EQ(Run({"--help"}, &out), 0);
    // rfind with position 0 can match only at the start, so this demands that the usage text opens
    // the output.
    EXPECT_EQ(out.rfind("usage: pravoly-cli watch SRC OUT DONE", 0), 0u);
}

TEST_F(WatchCommandTest, AnUnusableSettingsFileOrFolderExitsOne) {
    fs::create_directories(m_tree / "src");
    std::string err;
    // The list is written out because Folders would pass conf.ini; none.ini is never created.
    EXPECT_EQ(Run({m_tree / "src", m_tree / "out", m_tree / "done", "--config", m_tree / "none.ini",
                   "--once"},
                  nullptr, &err),
              1);
    EXPECT_NE(err.find("cannot use the settings file '" + (m_tree / "none.ini") + "'"),
              std::string::npos)
        << err;
    // A missing settings file must be noticed before OUT is made, so a failed start leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(m_tree / "out"));

    // The folders' check speaks the command's language: under Chinese
    // messages the batch dialog's words.
    std::vector<std::string> nested = Folders({"--once"});
    // Index 1 of the list from Folders is OUT, which now lies below SRC.
    nested[1] = m_tree / "src/out";
    const std::string inside = ": " + (m_tree / "src/out") + "\n";
    EXPECT_EQ(Run(nested, nullptr, &err), 1);
    // The whole of standard error is compared, so a second message or a stray line would fail the
    // test too.
    EXPECT_EQ(err,
              "pravoly-cli watch: the output folder OUT cannot lie inside the source folder "
              "SRC" +
                  inside);
    {
        // The language holds until the end of this block. The Chinese text ends in a full-width
        // colon, which is why the tail built for the English message is not reused.
        const CScopedMessageLanguage chinese(EMessageLanguage::Chinese, {"LANG=zh_CN.UTF-8"});
        EXPECT_EQ(Run(nested, nullptr, &err), 1);
        EXPECT_EQ(err, "pravoly-cli watch: 加密后文件保存的目录不能位于要加密的文件目录之内：" +
                           (m_tree / "src/out") + "\n");
    }
}

TEST_F(WatchCommandTest, LicenceSettingsTheSettingsDialogWouldRefuseExitOneBeforeAnyFolderIsMade) {
    // A media file is waiting in SRC, so a command that started in spite of the bad setting would
    // have something to move.
    m_tree.Write("src/clip_1.wmv", "media");
    // '%' stands for the settings file's path.
    const std::pair<const char*, const char*> cases[] = {
        {"LicenseUrl=",
         "LicenseUrl in section CONFIG of the settings file '%' is empty; "
         "it must be an http:// or https:// address with a host"},
        {"LicenseUrl=drm/drm.aspx",
         "LicenseUrl in section CONFIG of the settings file '%' "
         "is 'drm/drm.aspx'; it must be an http:// or https://"},
        {"LicenseUrl=javascript:alert(1)",
         "LicenseUrl in section CONFIG of the settings file '%' is 'javascript:alert(1)'"},
        {"LicenseUrl=file:///etc/passwd",
         "LicenseUrl in section CONFIG of the settings file '%' is 'file:///etc/passwd'"},
        {"Width=-5",
         "Width in section CONFIG of the settings file '%' is '-5'; "
         "it must be a whole number from 0 to 2000"},
        {"Height=-99999999999",
         "Height in section CONFIG of the settings file '%' is "
         "'-99999999999'; it must be a whole number from 0 to 2000"},
    };
    const std::string config = m_tree / "bad.ini";
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        // The file is rewritten for each case and holds that one setting, so the refusal can come
        // from no other line.
        m_tree.Write("bad.ini", std::string("[CONFIG]\r\n") + line + "\r\n");
        std::vector<std::string> args = Folders({"--once"});
        // Index 4 is the value after --config in the list from Folders, counting src, out, done
        // and the option itself as 0 to 3.
        args[4] = config;
        std::string out;
        std::string err;
        EXPECT_EQ(Run(args, &out, &err), 1);
        std::string message = expected;
        // Each expected text must contain a '%': without one, find gives npos and replace throws
        // std::out_of_range.
        message.replace(message.find('%'), 1, config);
        EXPECT_EQ(err.rfind("pravoly-cli watch: " + message, 0), 0u) << err;
        EXPECT_EQ(out, "");
        EXPECT_FALSE(fs::exists(m_tree / "out"));
        EXPECT_FALSE(fs::exists(m_tree / "done"));
        EXPECT_TRUE(m_tree.Exists("src/clip_1.wmv"));
    }
}

TEST_F(WatchCommandTest, OnceExitsZeroWhenEveryFileSucceededAndOneOtherwise) {
    // The log in Chinese, as a Chinese locale has it.
    const CScopedMessageLanguage chinese(EMessageLanguage::Chinese, {"LANG=zh_CN.UTF-8"});
    m_tree.Write("src/a/one_1.wmv", "one");
    m_tree.Write("src/two_2.asf", "two");
    std::string out;
    EXPECT_EQ(Run(Folders({"--once", "--jobs", "2"}), &out), 0) << out;
    // Comparing whole sets also shows that no temporary or numbered file was left beside the two
    // results.
    EXPECT_EQ(m_tree.Files("out"), (std::set<std::string>{"a/one_1.wmv", "two_2.asf"}));
    EXPECT_EQ(m_tree.Files("done"), (std::set<std::string>{"a/one_1.wmv", "two_2.asf"}));
    EXPECT_NE(out.find(" 加密完成：a/one_1.wmv → " + (m_tree / "out/a/one_1.wmv") + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" 已停止\n"), std::string::npos);

    // Set between the two runs, so the first one succeeds throughout and the second meets exactly
    // one failure.
    m_objects.Behaviour().failNames = {"bad_3.wmv"};
    m_tree.Write("src/bad_3.wmv", "bad");
    m_tree.Write("src/good_4.wmv", "good");
    std::string err;
    // One failed file is enough for status 1, though good_4.wmv is still protected and moved in
    // the same run.
    EXPECT_EQ(Run(Folders({"--once"}), &out, &err), 1);
    EXPECT_NE(out.find(" 加密失败：bad_3.wmv：" + std::string(kFakeFailureText)), std::string::npos)
        << out;
    EXPECT_TRUE(m_tree.Exists("done/good_4.wmv"));
    // A failed source stays where it was, so nothing is lost and it can be tried again.
    EXPECT_TRUE(m_tree.Exists("src/bad_3.wmv"));
}

TEST_F(WatchCommandTest, OnceFailsWhenAFolderBelowSrcCouldNotBeWalked) {
    // 70 levels, deeper than the walk goes; a file at the top is protected.
    std::string deep = "src";
    // Each round adds one folder named d, making a single chain, which is why the message below
    // counts one folder and not several.
    for (int level = 0; level < 70; ++level) {
        deep += "/d";
    }
    m_tree.Write(deep + "/deep_1.wmv", "deep");
    m_tree.Write("src/top_2.wmv", "top");
    std::string out;
    std::string err;
    // The reachable file succeeds, yet the status is 1: files that were never looked at must not
    // pass as a complete run.
    EXPECT_EQ(Run(Folders({"--once"}), &out, &err), 1) << out;
    EXPECT_NE(err.find("pravoly-cli watch: 1 folder(s) below SRC could not be walked"),
              std::string::npos)
        << err;
    // The log speaks the language of the message on standard error.
    EXPECT_NE(out.find(" warning: d/d/"), std::string::npos) << out;
    EXPECT_NE(out.find(": the folders go too deep; not walked further, the files in them were "
                       "not protected\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(m_tree.Exists("done/top_2.wmv"));
    // The file below the limit is neither protected nor moved.
    EXPECT_TRUE(m_tree.Exists(deep + "/deep_1.wmv"));
}

// A reason the engine words itself (here a source it cannot open: the nth
// open of a file fails, for each n until the source's is hit) comes in the
// command's language like the line around it.
TEST_F(WatchCommandTest, TheEnginesOwnReasonsSpeakTheCommandsLanguage) {
    const std::pair<EMessageLanguage, std::string> cases[] = {
        {EMessageLanguage::English, " failed: clip_1.wmv: cannot open it: "},
        {EMessageLanguage::Chinese, " 加密失败：clip_1.wmv：无法打开："},
    };
    for (const auto& [language, expected] : cases) {
        const CScopedMessageLanguage scoped(
            language, {language == EMessageLanguage::Chinese ? "LANG=zh_CN.UTF-8" : "LANG=C"});
        // Built after the language has been set, so SystemErrorText is called under the same
        // language as the command.
        const std::string line = expected + SystemErrorText(EACCES) + "\n";
        bool seen = false;
        // Trying the first open, then the second and so on avoids fixing the source's place among
        // the opens. The loop ends at the first hit or after 20 tries.
        for (unsigned nth = 1; nth <= 20 && !seen; ++nth) {
            // Written anew for each try, since a try in which the source was not hit may have
            // moved it to the done folder.
            m_tree.Write("src/clip_1.wmv", "media");
            CFaultyFileIo faulty;
            faulty.Fail(EIoCall::Open, EACCES, nth, EFaultSpan::Once);
            std::string out;
            CFileIo::SetCurrent(&faulty);
            const int status = Run(Folders({"--once"}), &out);
            // faulty is a local of this round, so it must be uninstalled before the round ends or
            // later file calls would go through a dead object.
            CFileIo::SetCurrent(nullptr);
            seen = out.find(line) != std::string::npos;
            // The status is checked just for the hit; in other rounds the failing open belongs to
            // something else and may end differently.
            if (seen) {
                EXPECT_EQ(status, 1) << out;
                EXPECT_TRUE(m_tree.Exists("src/clip_1.wmv"));
            }
            // Leftovers of this try would give the next one taken names to number around.
            fs::remove_all(m_tree / "done");
            fs::remove_all(m_tree / "out");
        }
        // Without this, a loop that never hit the source's open would pass unnoticed.
        EXPECT_TRUE(seen) << line;
    }
}

TEST_F(WatchCommandTest, WatchingRunsUntilSigtermThenStopsCleanly) {
    // The log in Chinese, as a Chinese locale has it.
    const CScopedMessageLanguage chinese(EMessageLanguage::Chinese, {"LANG=zh_CN.UTF-8"});
    // SIGTERM is blocked in this thread too, so it waits for the command's
    // signal descriptor instead of ending the test program.
    sigset_t set, previous;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    // The mask must be set before the thread is created, because a new thread inherits it from its
    // creator. SIGTERM is sent to the whole process, and any thread that did not block it could
    // receive it.
    pthread_sigmask(SIG_BLOCK, &set, &previous);

    fs::create_directories(m_tree / "src");
    int status = -1;
    ::testing::internal::CaptureStdout();
    // Without --once the command keeps watching. status is read again after join, so the two
    // threads never touch it at the same time.
    std::thread runner([&] { status = RunWatchCommand(Folders()); });
    // The appearance of OUT shows that the start checks are past, so the file below arrives at a
    // command already starting up. The wait gives up after 500 rounds of 5 ms, about 2.5 seconds.
    for (int i = 0; i < 500 && !fs::exists(m_tree / "out"); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    m_tree.Write("src/later_5.wmv", "later");
    // On a timeout the test goes on to send the signal, so the command still ends and the checks
    // below report the failure.
    for (int i = 0; i < 1000 && !m_tree.Exists("done/later_5.wmv"); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ::kill(::getpid(), SIGTERM);
    // The command writes to standard output until it returns, so the capture is ended after the
    // join.
    runner.join();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Restored after the command has ended: a SIGTERM still pending at this point would be
    // delivered once it is unblocked.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(m_tree.Read("out/later_5.wmv"), "later");
    EXPECT_NE(out.find(" 已移动：later_5.wmv"), std::string::npos) << out;
    EXPECT_NE(out.find(" 已停止\n"), std::string::npos) << out;
}

}  // namespace
