// The rules of the watch-folder mode that need no running mode: media names,
// content identifiers, numbered names, log escaping, and the start checks of
// the three folders against real folders.

#include "jobs/WatchFolderRules.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "jobs/MessageBoxCapture.h"
#include "jobs/WatchFileTable.h"
#include "tests/batch/BatchTestSupport.h"
#include "tests/support/RecordingUiServices.h"

namespace fs = std::filesystem;
using batch_test::CTempTree;

namespace {

// Tests the helpers of the watch mode apart from the running engine. Name and log functions are
// checked by tables of input and result, in UTF-8 and, where a trail byte could mislead, in GBK.
// The file table receives its times as arguments, so settling and retry delays are tested without
// sleeping: a path is observed, taken once settled, then failed for good or for a time. The
// message box capture is tested for nesting, for other threads and for restoring what it replaced.
// The folder checks run against a real temporary tree through one helper that also ties the result
// code to the message.
TEST(WatchFolderRulesTest, ContentIdIsTheDigitsAfterTheLastUnderscoreOrTheWholeName) {
    const std::pair<const char*, const char*> cases[] = {
        {"clip_123.wmv", "123"},
        {"a_b_7.wmv", "7"},
        {"clip_.wmv", "clip_"},        // nothing after the underscore
        {"clip_12a.wmv", "clip_12a"},  // not only digits
        {"视频_5.wmv", "5"},
        {"plain.wmv", "plain"},
        {"clip_007.WMA", "007"},  // leading zeros kept
        {"_5.asf", "5"},
        {"a.b_9.wmv", "9"},            // only the last dot starts the extension
        {"clip_9_x.wmv", "clip_9_x"},  // the last underscore counts
        {"noext_42", "42"},
        {"节目_2024_01.wmv", "01"},
    };
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(ContentIdFromFileName(name, CP_UTF8), id) << name;
    }
    // In GBK 0x81 0x5F is one character whose second byte has the code of
    // '_': it is no underscore.
    EXPECT_EQ(ContentIdFromFileName("a\x81\x5F"
                                    "5.wmv",
                                    CP_GBK),
              "a\x81\x5F"
              "5");
    // The true underscore here is followed by the two-byte character, not by digits alone, so the
    // whole name is the identifier; a search by bytes would wrongly give "5". The literals are
    // split because a hex escape takes in every hex digit after it, and the 5 would join \x5F.
    EXPECT_EQ(ContentIdFromFileName("a_\x81\x5F"
                                    "5.wmv",
                                    CP_GBK),
              "a_\x81\x5F"
              "5");
}

TEST(WatchFolderRulesTest, MediaNamesAreWmvAsfWmaInAnyCase) {
    // Only the part after the last dot decides: "a.tar.wma" is media and "a.wmv.part" is not. A
    // dot is required but a name before it is not, so ".wmv" counts and "wmv" does not.
    const std::pair<const char*, bool> cases[] = {
        {"a.wmv", true},   {"a.WMV", true},       {"a.Asf", true},     {"a.wma", true},
        {".wmv", true},    {"a.wmv.part", false}, {"a.mp4", false},    {"wmv", false},
        {"a.wmvx", false}, {"a.", false},         {"a.tar.wma", true}, {"视频.WmA", true},
    };
    for (const auto& [name, media] : cases) {
        EXPECT_EQ(IsMediaFileName(name, CP_UTF8), media) << name;
    }
}

TEST(WatchFolderRulesTest, NumberedNamesGoBeforeTheExtension) {
    EXPECT_EQ(NumberedFileName("clip.wmv", 1, CP_UTF8), "clip (1).wmv");
    // Only the last dot starts the extension, so the number goes after "a.b". Without an
    // extension, as in the next case, it goes at the end.
    EXPECT_EQ(NumberedFileName("a.b.wmv", 12, CP_UTF8), "a.b (12).wmv");
    EXPECT_EQ(NumberedFileName("clip", 2, CP_UTF8), "clip (2)");
}

TEST(WatchFolderRulesTest, LogTextEscapesControlCharactersOnly) {
    // The literal is split before "e" because e is a hex digit and would be read into the \x01
    // escape. 0x7F is escaped like the codes below the space.
    EXPECT_EQ(EscapeForLog("a\nb\rc\td\x01"
                           "e\x7F",
                           CP_UTF8),
              "a\\nb\\rc\\td\\x01e\\x7F");
    EXPECT_EQ(EscapeForLog("视频/片段 1.wmv", CP_UTF8), "视频/片段 1.wmv");
    // A GBK character whose second byte would be a control character cannot
    // exist, but one with a backslash or underscore trail byte stays whole.
    EXPECT_EQ(EscapeForLog("\x81\x5C\n", CP_GBK), "\x81\x5C\\n");
}

TEST(WatchFileTableTest, SettlesOnlyAfterTheIntervalWithoutChange) {
    using Clock = CWatchFileTable::Clock;
    CWatchFileTable table;
    // The start is arbitrary; the table is given each moment as an argument, so the test needs no
    // waiting.
    const Clock::time_point t0 = Clock::now();
    const auto interval = std::chrono::milliseconds(100);
    CFileSignature sig{1, 2, 10, 5};
    table.Observe("a.wmv", sig, t0);
    // 99 ms is one short of the interval, so nothing is handed out.
    EXPECT_TRUE(table.TakeSettled(t0 + std::chrono::milliseconds(99), interval).empty());
    sig.size = 20;  // grew
    table.Observe("a.wmv", sig, t0 + std::chrono::milliseconds(99));
    // 150 ms have passed since the first sight but only 51 since the change at 99 ms: a change
    // restarts the interval.
    EXPECT_TRUE(table.TakeSettled(t0 + std::chrono::milliseconds(150), interval).empty());
    table.Observe("a.wmv", sig, t0 + std::chrono::milliseconds(200));
    // 199 ms is the change at 99 ms plus the full 100 ms, so the limit itself is enough. The
    // unchanged observation at 200 ms did not restart the count.
    EXPECT_EQ(table.TakeSettled(t0 + std::chrono::milliseconds(199), interval),
              std::vector<std::string>{"a.wmv"});
    // Taken: neither observation nor a scan that misses it changes that.
    table.Observe("a.wmv", {1, 2, 30, 5}, t0);
    // An empty set stands for a scan that found nothing. A taken entry must survive it, because
    // the file is still being worked on.
    table.KeepOnly({});
    CWatchFileTable::State state;
    ASSERT_TRUE(table.Find("a.wmv", &state));
    EXPECT_EQ(state, CWatchFileTable::State::Taken);
    // Failed: kept until the signature changes.
    table.Fail("a.wmv", sig);
    table.Observe("a.wmv", sig, t0 + std::chrono::seconds(5));
    // Time does not free a failed file: long after the interval it is still not handed out, as its
    // signature is the one that failed.
    EXPECT_TRUE(table.TakeSettled(t0 + std::chrono::seconds(50), interval).empty());
    // A failed file counts as no work, otherwise a run that waits for the work to end would never
    // finish.
    EXPECT_FALSE(table.HasWork());
    // A signature other than the failed one puts the path back to settling.
    table.Observe("a.wmv", {1, 2, 20, 6}, t0 + std::chrono::seconds(60));
    EXPECT_TRUE(table.HasWork());
    // Skipped paths are reported once.
    EXPECT_TRUE(table.MarkSkipped("x.txt"));
    EXPECT_FALSE(table.MarkSkipped("x.txt"));
}

// An output-side failure is retried after a delay that doubles up to its
// most, logged once for each cause; a change of the file starts afresh.
TEST(WatchFileTableTest, AnOutputSideFailureIsRetriedLaterWithAGrowingDelay) {
    using Clock = CWatchFileTable::Clock;
    using std::chrono::seconds;
    CWatchFileTable table;
    const Clock::time_point t0 = Clock::now();
    const CFileSignature sig{1, 2, 10, 5};
    // One full round for the file: seen, taken and failed at the same moment. Its result tells
    // whether this failure should be logged.
    const auto fail = [&](const std::string& cause, Clock::time_point at) {
        table.Observe("a.wmv", sig, at);
        // The empty interval is zero, so the file counts as settled at the moment it is observed.
        EXPECT_EQ(table.TakeSettled(at, {}), std::vector<std::string>{"a.wmv"});
        // The last two arguments are the first delay, 1 second, and the longest, 5 seconds.
        return table.FailForNow("a.wmv", sig, cause, at, seconds(1), seconds(5));
    };
    // The cause, when the failure comes, whether it is logged, and the
    // delay after which the file is retried.
    struct CStep {
        const char* cause;
        int at;
        bool logged;
        int delay;
    };
    // The delays run 1, 2, 4, then 5 where doubling would give 8. Each step starts when the
    // previous delay ends: 0+1=1, 1+2=3, 3+4=7, 7+5=12, 12+5=17, 17+5=22. A new cause is logged
    // but does not shorten the delay, and "disk full" at 22 is logged again because the cause
    // before it was another.
    const CStep steps[] = {
        {"disk full", 0, true, 1},  {"disk full", 1, false, 2},  {"disk full", 3, false, 4},
        {"disk full", 7, false, 5}, {"disk full", 12, false, 5}, {"I/O error", 17, true, 5},
        {"disk full", 22, true, 5},
    };
    for (const CStep& step : steps) {
        SCOPED_TRACE(step.at);
        const Clock::time_point at = t0 + seconds(step.at);
        EXPECT_EQ(fail(step.cause, at), step.logged);
        EXPECT_FALSE(table.HasWork());  // a run of RunOnce does not wait for it
        // One millisecond before the delay ends the path must still be waiting; at the exact end
        // it is settling again.
        table.RetryDue(at + seconds(step.delay) - std::chrono::milliseconds(1));
        EXPECT_TRUE(table.SettlingPaths().empty());
        table.RetryDue(at + seconds(step.delay));
        EXPECT_EQ(table.SettlingPaths(), std::vector<std::string>{"a.wmv"});
    }
    // A file changed since is a new one: its failure is logged again.
    table.TakeSettled(t0 + seconds(100), {});
    // The cause is the same "disk full" as at 22 seconds, so the true result comes from the
    // changed signature alone.
    EXPECT_TRUE(table.FailForNow("a.wmv", {1, 2, 20, 6}, "disk full", t0 + seconds(100), seconds(1),
                                 seconds(5)));
    // The file's own failure is never retried by time.
    table.Observe("a.wmv", {1, 2, 20, 6}, t0 + seconds(101));
    table.TakeSettled(t0 + seconds(101), {});
    table.Fail("a.wmv", {1, 2, 20, 6});
    // Far beyond the longest delay of 5 seconds, so a retry left over from the earlier failures
    // would show here.
    table.RetryDue(t0 + seconds(10000));
    EXPECT_TRUE(table.SettlingPaths().empty());
}

TEST(MessageBoxCaptureTest, RecordsThisThreadsBoxesAndForwardsTheOthers) {
    CRecordingUiServices ui;
    {
        CMessageBoxCapture capture;
        EXPECT_NE(GetUiServices(), &ui);  // the route is in front
        // The capture answers IDOK by itself even where the box offers Cancel, so code that asks
        // goes on without a user.
        EXPECT_EQ(MessageBoxA(nullptr, "first", "", MB_OKCANCEL), IDOK);
        {
            // A second capture on the same thread takes over until it ends; its box is missing
            // from the outer list checked below.
            CMessageBoxCapture inner;
            MessageBoxA(nullptr, "inner", "", MB_OK);
            EXPECT_EQ(inner.Messages(), std::vector<std::string>{"inner"});
        }
        std::thread other([] { MessageBoxA(nullptr, "other thread", "T", MB_OK); });
        // Joined at once, so the forwarded box is recorded before the checks and the order of the
        // boxes is fixed.
        other.join();
        MessageBoxA(nullptr, "second", "", MB_OK);
        EXPECT_EQ(capture.Messages(), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(capture.Joined(), "first; second");
    }
    EXPECT_EQ(GetUiServices(), &ui);  // put back
    // One box only: those of the capturing thread never reached the services behind it.
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].text, "other thread");
    EXPECT_EQ(ui.Boxes()[0].caption, "T");
}

TEST(MessageBoxCaptureTest, RecordsAlsoWhenNoServicesAreInstalled) {
    // The services in place are taken away for this test and put back at its end, so that later
    // tests are not left without them.
    IUiServices* previous = SetUiServices(nullptr);
    {
        CMessageBoxCapture capture;
        MessageBoxA(nullptr, "headless", "", MB_OK);
        EXPECT_EQ(capture.Joined(), "headless");
    }
    // The capture must restore exactly what it found, even when that was null.
    EXPECT_EQ(GetUiServices(), nullptr);
    SetUiServices(previous);
}

// Each test gets its own tree, so folders made by one check cannot influence another.
class WatchFolderCheckTest : public ::testing::Test {
protected:
    // Returns the message, so comparing with an empty string means that the check succeeded.
    // Callers that do not need the resulting paths leave folders null and a local takes them.
    std::string Check(const std::string& source, const std::string& output, const std::string& done,
                      CCheckedFolders* folders = nullptr) {
        CCheckedFolders ignored;
        std::string message;
        const HRESULT hr =
            CheckWatchFolders(source, output, done, folders ? folders : &ignored, &message);
        // Holds for each call: a refusal without a reason, or a success that still sets a message,
        // fails the test.
        EXPECT_EQ(SUCCEEDED(hr), message.empty()) << message;
        return message;
    }
    std::string Dir(const std::string& name) {
        fs::create_directories(m_tree / name);
        return m_tree / name;
    }
    CTempTree m_tree;
};

TEST_F(WatchFolderCheckTest, RefusesWithAMessageNamingTheProblem) {
    const std::string src = Dir("src");
    const std::string out = m_tree / "out";
    const std::string done = m_tree / "done";
    std::ofstream(m_tree / "file") << "x";
    struct Case {
        std::string source, output, done, message;
    };
    // Equality is tried for each pair of folders and nesting in both directions for source and
    // output. Paths are reported in cleaned form: src with a trailing slash comes back as src.
    // Most output and done paths here do not exist, so the comparison cannot depend on their being
    // there.
    const Case cases[] = {
        {"", out, done, "请选择要加密的文件目录"},
        {src, "", done, "请选择加密后文件保存的目录"},
        {src, out, "", "请选择源文件处理完毕后移动到的目录"},
        {m_tree / "missing", out, done,
         "要加密的文件目录不存在或不是目录：" + (m_tree / "missing")},
        {m_tree / "file", out, done, "要加密的文件目录不存在或不是目录：" + (m_tree / "file")},
        {src, src, done, "要加密的文件目录和加密后文件保存的目录不能是同一个目录：" + src},
        {src, out, src + "/",
         "要加密的文件目录和源文件处理完毕后移动到的目录不能是同一个目录：" + src},
        {src, done, done,
         "加密后文件保存的目录和源文件处理完毕后移动到的目录不能是同一个目录：" + done},
        {src, src + "/out", done,
         "加密后文件保存的目录不能位于要加密的文件目录之内：" + src + "/out"},
        {src, out, src + "/a/b",
         "源文件处理完毕后移动到的目录不能位于要加密的文件目录之内：" + src + "/a/b"},
        {src, m_tree.Root(), done, "要加密的文件目录不能位于加密后文件保存的目录之内：" + src},
        {src, out, out + "/done",
         "源文件处理完毕后移动到的目录不能位于加密后文件保存的目录之内：" + out + "/done"},
        {src, m_tree / "file", done, "加密后文件保存的目录不是目录：" + (m_tree / "file")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.source, c.output, c.done), c.message) << c.source << " " << c.output;
    }
    // No refused start created a folder.
    EXPECT_FALSE(fs::exists(out));
    // Several cases have a usable output folder and fail on the done folder, so these checks show
    // that nothing is created until all three have passed.
    EXPECT_FALSE(fs::exists(done));
    EXPECT_FALSE(fs::exists(src + "/out"));
}

TEST_F(WatchFolderCheckTest, ComparesCanonicalPathsThroughLinksAndDots) {
    const std::string src = Dir("src");
    fs::create_directory_symlink(src, m_tree / "alias");
    // "out" does not exist yet, but the link above it is still resolved: the message names
    // src/out, not alias/out. Comparing the text as given would have let the nested folder
    // through.
    EXPECT_EQ(Check(src, m_tree / "alias/out", m_tree / "done"),
              "加密后文件保存的目录不能位于要加密的文件目录之内：" + src + "/out");
    // Two different spellings, a link and a path with "..", both lead to src and so count as the
    // same folder.
    EXPECT_EQ(Check(m_tree / "alias", m_tree / "src/../src", m_tree / "done"),
              "要加密的文件目录和加密后文件保存的目录不能是同一个目录：" + src);
}

TEST_F(WatchFolderCheckTest, CreatesMissingOutputAndDoneFolders) {
    const std::string src = Dir("src");
    CCheckedFolders folders;
    // The parent "new" is missing as well, so whole paths have to be created. The slash after src
    // is gone in the path handed back.
    EXPECT_EQ(Check(src + "/", m_tree / "new/out", m_tree / "new/done", &folders), "");
    EXPECT_TRUE(fs::is_directory(m_tree / "new/out"));
    EXPECT_TRUE(fs::is_directory(m_tree / "new/done"));
    EXPECT_EQ(folders.source, src);
    EXPECT_EQ(folders.output, m_tree / "new/out");
    EXPECT_EQ(folders.done, m_tree / "new/done");
}

TEST_F(WatchFolderCheckTest, RefusesAnOutputFolderThatCannotBeCreated) {
    // Root may write to a folder whatever its mode, so the refusals below could not occur.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    const std::string src = Dir("src");
    const std::string locked = Dir("locked");
    ::chmod(locked.c_str(), 0500);
    const std::string message = Check(src, locked + "/out", m_tree / "done");
    // Only the start is compared, since the system's own reason follows the last colon.
    EXPECT_EQ(message.rfind("无法创建加密后文件保存的目录：" + locked + "/out：", 0), 0u)
        << message;
    // The folder exists here, so nothing has to be created; it is refused for not being writable,
    // with a different message from the one above.
    EXPECT_EQ(Check(src, locked, m_tree / "done"), "没有写入加密后文件保存的目录的权限：" + locked);
    ::chmod(locked.c_str(), 0700);
}

}  // namespace
