// The watch-folder engine on real folders with stand-in rights objects: what
// is taken and when, where outputs and sources go, failures, stopping,
// symbolic links and odd names. No test may see a message box.

#include "jobs/WatchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "config/IniFile.h"
#include "jobs/WatchClaims.h"
#include "tests/batch/BatchTestSupport.h"
#include "tests/support/RecordingUiServices.h"

namespace fs = std::filesystem;
using namespace batch_test;
using namespace std::chrono_literals;

namespace {

class WatchFolderTest : public ::testing::Test {
protected:
    void SetUp() override { UseConfig(m_tree.Root()); }
    // The index into Boxes is evaluated only when the check fails, and then the list has at least
    // one element. g_iniFile is global, so its name is reset for the next test.
    void TearDown() override {
        g_iniFile.SetFileName("");
        EXPECT_TRUE(m_ui.Boxes().empty()) << "a message box was shown: " << m_ui.Boxes()[0].text;
    }

    // Settling is cut to 40 ms to keep the tests short. With a grace of zero, Stop cancels running
    // protections instead of waiting, and with three jobs files are worked on side by side, so the
    // events of different files may mix.
    CWatchFolderOptions Options() const {
        CWatchFolderOptions options = TreeOptions(m_tree);
        options.settleInterval = 40ms;
        options.rescanInterval = 1h;  // notification only, unless a test asks
        options.stopGrace = 0ms;
        options.jobs = 3;
        return options;
    }

    // Uses EXPECT because the ASSERT macros return from the function and need one that returns
    // void. The engine is a local, so it is gone before the caller looks at the folders.
    CWatchFolderSummary RunOnce(CWatchFolderOptions options) {
        CWatchFolder watch(std::move(options), m_log.Callback());
        CWatchFolderSummary summary;
        std::string message;
        EXPECT_EQ(watch.RunOnce(&summary, &message), S_OK) << message;
        return summary;
    }

    void Start(CWatchFolder& watch) {
        std::string message;
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_EQ(watch.Start(&message), S_OK) << message;
    }

    CRecordingUiServices m_ui;
    CFakeRightsObjects m_objects;
    CTempTree m_tree;
    // The engines hold a callback into this log. They are locals of the tests and so are destroyed
    // before it.
    CEventLog m_log;
};

TEST_F(WatchFolderTest, MirrorsSubFoldersMovesSourcesAndLeavesOtherFiles) {
    m_tree.Write("src/top_1.wmv", "one");
    m_tree.Write("src/a/b/deep_22.WMA", "two");
    m_tree.Write("src/a/视频_5.asf", "three");
    m_tree.Write("src/a/readme.txt", "text");
    m_tree.Write("src/a/b/clip.wmv.part", "partial");
    fs::create_directories(m_tree / "src/empty");

    const CWatchFolderSummary summary = RunOnce(Options());
    EXPECT_EQ(summary.protectedFiles, 3);
    EXPECT_EQ(summary.failedFiles, 0);

    // One set serves for both folders: the copy and the moved source keep the same path relative
    // to their roots, including the case of the extension.
    const std::set<std::string> media = {"top_1.wmv", "a/b/deep_22.WMA", "a/视频_5.asf"};
    EXPECT_EQ(m_tree.Files("out"), media);
    EXPECT_EQ(m_tree.Files("done"), media);
    EXPECT_EQ(m_tree.Files("src"), (std::set<std::string>{"a/readme.txt", "a/b/clip.wmv.part"}));
    EXPECT_EQ(m_tree.Read("out/a/b/deep_22.WMA"), "two");
    EXPECT_EQ(m_tree.Read("done/a/视频_5.asf"), "three");

    // Identifiers from the names, licence URL by the shared rule with the
    // settings read from conf.ini.
    EXPECT_EQ(m_objects.Urls(),
              (std::map<std::string, std::string>{
                  {"1", "http://lic.example/drm/drm.aspx?id=1&dlgx=600&dlgy=380"},
                  {"22", "http://lic.example/drm/drm.aspx?id=22&dlgx=600&dlgy=380"},
                  {"5", "http://lic.example/drm/drm.aspx?id=5&dlgx=600&dlgy=380"},
              }));

    // One line per step, in order for each file.
    const std::vector<WatchEventKind> steps = {WatchEventKind::Taken, WatchEventKind::Protected,
                                               WatchEventKind::Moved};
    std::vector<WatchEventKind> seen;
    for (const CWatchEvent& event : m_log.Events()) {
        // The order of events is checked for one file alone, because three jobs may interleave the
        // lines of different files.
        if (event.relativePath == "a/b/deep_22.WMA") {
            seen.push_back(event.kind);
        }
    }
    EXPECT_EQ(seen, steps);
    EXPECT_EQ(m_log.Count(WatchEventKind::Skipped, "a/readme.txt"), 1);
    EXPECT_NE(m_log.Lines().find("加密完成：a/视频_5.asf → " + (m_tree / "out/a/视频_5.asf")),
              std::string::npos)
        << m_log.Lines();
    EXPECT_NE(m_log.Lines().find("已移动：top_1.wmv → " + (m_tree / "done/top_1.wmv")),
              std::string::npos);
    // Nothing may be logged after Stopped, so it must be the last event.
    EXPECT_EQ(m_log.Events().back().kind, WatchEventKind::Stopped);
}

TEST_F(WatchFolderTest, NonMediaFilesAreLoggedOnceAcrossRescans) {
    m_tree.Write("src/notes.txt", "x");
    CWatchFolderOptions options = Options();
    options.rescanInterval = 20ms;
    CWatchFolder watch(options, m_log.Callback());
    Start(watch);
    // 200 ms at a rescan every 20 ms gives about ten chances to log the same file again.
    std::this_thread::sleep_for(200ms);  // several rescans
    watch.Stop();
    EXPECT_EQ(m_log.Count(WatchEventKind::Skipped, "notes.txt"), 1);
    EXPECT_TRUE(m_tree.Exists("src/notes.txt"));
}

TEST_F(WatchFolderTest, AFileStillGrowingIsTakenOnlyOnceItHasSettled) {
    CWatchFolderOptions options = Options();
    // Writing takes about 480 ms in steps of 40 ms. That is longer than the settling time, so an
    // engine that counted from the first sight would take the file half written, while the pauses
    // are far too short to settle in.
    options.settleInterval = 400ms;
    CWatchFolder watch(options, m_log.Callback());
    fs::create_directories(m_tree / "src");
    Start(watch);

    std::string whole;
    std::thread writer([&] {
        std::ofstream out(m_tree / "src/growing_9.wmv", std::ios::binary);
        for (int piece = 0; piece < 12; ++piece) {
            const std::string chunk(1000, static_cast<char>('a' + piece));
            out << chunk << std::flush;
            whole += chunk;
            std::this_thread::sleep_for(40ms);
        }
    });
    // whole is filled by the writer, so it may be read only after the join.
    writer.join();
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "growing_9.wmv"));
    watch.Stop();
    // Taken once: no attempt was made on a shorter state of the file.
    EXPECT_EQ(m_log.Count(WatchEventKind::Taken, "growing_9.wmv"), 1);
    EXPECT_EQ(m_tree.Read("out/growing_9.wmv"), whole);
    EXPECT_EQ(m_tree.Read("done/growing_9.wmv"), whole);
}

TEST_F(WatchFolderTest, FilesArrivingAfterStartAreTakenFromNewSubFoldersToo) {
    fs::create_directories(m_tree / "src");
    CWatchFolder watch(Options(), m_log.Callback());
    Start(watch);
    ASSERT_TRUE(watch.IsRunning());

    m_tree.Write("src/later_3.wmv", "late");
    // A folder tree that appears at once (moved in) and one made step by step.
    m_tree.Write("staging/x/y/moved_4.wmv", "moved");
    // The rename brings in a whole tree in one step, so there is no separate arrival to notice for
    // the file inside; the new folder has to be searched.
    fs::rename(m_tree / "staging/x", m_tree / "src/x");
    fs::create_directories(m_tree / "src/p/q");
    // The file may be written before the new folders p and q are being watched, so it must be
    // found in that case as well.
    m_tree.Write("src/p/q/made_5.wmv", "made");

    for (const char* path : {"later_3.wmv", "x/y/moved_4.wmv", "p/q/made_5.wmv"}) {
        EXPECT_TRUE(m_log.WaitFor(WatchEventKind::Moved, path)) << path << "\n" << m_log.Lines();
    }
    watch.Stop();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(m_tree.Read("out/x/y/moved_4.wmv"), "moved");
    EXPECT_EQ(m_tree.Read("done/p/q/made_5.wmv"), "made");
}

TEST_F(WatchFolderTest, ThePeriodicRescanFindsWhatNotificationMissed) {
    // Without notification (as on a network share) only the rescan finds it.
    CWatchFolderOptions options = Options();
    // With notification off and the file written after Start, a rescan every 50 ms is the way left
    // to find it.
    options.notify = false;
    options.rescanInterval = 50ms;
    fs::create_directories(m_tree / "src");
    CWatchFolder watch(options, m_log.Callback());
    Start(watch);
    m_tree.Write("src/seen_1.wmv", "x");
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "seen_1.wmv"));
    watch.Stop();
}

TEST_F(WatchFolderTest, ATakenNameInTheDoneFolderGetsTheNextNumber) {
    m_tree.Write("src/sub/clip.wmv", "new");
    m_tree.Write("done/sub/clip.wmv", "first");
    m_tree.Write("done/sub/clip (1).wmv", "second");
    EXPECT_EQ(RunOnce(Options()).protectedFiles, 1);
    EXPECT_EQ(m_tree.Read("done/sub/clip.wmv"), "first");
    EXPECT_EQ(m_tree.Read("done/sub/clip (1).wmv"), "second");
    // The plain name and number 1 are taken in the done folder, so the source becomes number 2 and
    // both older files keep their content.
    EXPECT_EQ(m_tree.Read("done/sub/clip (2).wmv"), "new");
    EXPECT_FALSE(m_tree.Exists("src/sub/clip.wmv"));
    // The event carries the path the source had in src; the numbered name shows up in the target
    // of the log line.
    EXPECT_EQ(m_log.Count(WatchEventKind::Moved, "sub/clip.wmv"), 1);
    EXPECT_NE(m_log.Lines().find(m_tree / "done/sub/clip (2).wmv"), std::string::npos);
}

TEST_F(WatchFolderTest, ANameTakenInTheOutputOrDoneFolderGivesCopyAndSourceTheNextFreeNumber) {
    // What the output and done folders hold before a new clip_7.wmv arrives,
    // and the name its copy and its source both get; nothing there is replaced.
    struct CCase {
        std::set<std::string> out;
        std::set<std::string> done;
        const char* name;
    };
    // A number must be free in both folders at once. In the fourth case the plain name is taken in
    // done and number 1 in out, so copy and source both become number 2.
    const CCase cases[] = {
        {{"clip_7.wmv"}, {"clip_7.wmv"}, "clip_7 (1).wmv"},  // the first one was done
        {{"clip_7.wmv"}, {}, "clip_7 (1).wmv"},              // its source was taken away
        {{}, {"clip_7.wmv", "clip_7 (1).wmv"}, "clip_7 (2).wmv"},
        {{"clip_7 (1).wmv"}, {"clip_7.wmv"}, "clip_7 (2).wmv"},
        {{}, {}, "clip_7.wmv"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case so that names from the previous one do not count; src is already
        // empty because the last run moved its file.
        fs::remove_all(m_tree / "out");
        fs::remove_all(m_tree / "done");
        for (const std::string& name : c.out) {
            // The content repeats the name, so a replaced or exchanged file would be noticed when
            // it is read back.
            m_tree.Write("out/sub/" + name, "old output " + name);
        }
        for (const std::string& name : c.done) {
            m_tree.Write("done/sub/" + name, "old source " + name);
        }
        m_tree.Write("src/sub/clip_7.wmv", "new");
        EXPECT_EQ(RunOnce(Options()).protectedFiles, 1) << m_log.Lines();
        // The expected listing starts with the new name and gains the old ones, so both a missing
        // file and an extra one fail.
        std::set<std::string> out = {"sub/" + std::string(c.name)};
        std::set<std::string> done = out;
        for (const std::string& name : c.out) {
            EXPECT_EQ(m_tree.Read("out/sub/" + name), "old output " + name);
            out.insert("sub/" + name);
        }
        for (const std::string& name : c.done) {
            EXPECT_EQ(m_tree.Read("done/sub/" + name), "old source " + name);
            done.insert("sub/" + name);
        }
        EXPECT_EQ(m_tree.Files("out"), out);
        EXPECT_EQ(m_tree.Files("done"), done);
        EXPECT_EQ(m_tree.Read("out/sub/" + std::string(c.name)), "new");
        EXPECT_EQ(m_tree.Read("done/sub/" + std::string(c.name)), "new");
        EXPECT_NE(
            m_log.Lines().find("加密完成：sub/clip_7.wmv → " + (m_tree / "out/sub/") + c.name),
            std::string::npos)
            << m_log.Lines();
    }
    // The content ID is the source's own name's, never the numbered one's.
    EXPECT_EQ(m_objects.Urls().size(), 1u);
    // All five cases used the source name clip_7.wmv, so one identifier is expected, even where
    // the copy was called "clip_7 (1).wmv".
    EXPECT_EQ(m_objects.Urls().count("7"), 1u);
}

TEST_F(WatchFolderTest, ADoneFolderOnAnotherFileSystemGetsAFlushedCopyBeforeTheSourceGoes) {
    struct stat here {
    }, there{};
    // The test needs a writable folder with another device number; on the same device the move
    // could be a plain rename and the copying would not be tested.
    if (::stat(m_tree.Root().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    CTempTree other("/dev/shm");
    m_tree.Write("src/sub/clip_1.wmv", "across");
    ::chmod((m_tree / "src/sub/clip_1.wmv").c_str(), 0640);
    // Read before the run, because the source is gone afterwards.
    const fs::file_time_type modified = fs::last_write_time(m_tree / "src/sub/clip_1.wmv");
    other.Write("done/sub/clip_1.wmv", "already there");

    CWatchFolderOptions options = Options();
    // Only the done folder lies on the other file system. A rename cannot cross that border, so
    // the source has to be copied and then removed.
    options.doneDir = other / "done";
    EXPECT_EQ(RunOnce(options).protectedFiles, 1) << m_log.Lines();
    EXPECT_FALSE(m_tree.Exists("src/sub/clip_1.wmv"));
    EXPECT_EQ(other.Read("done/sub/clip_1.wmv"), "already there");
    EXPECT_EQ(other.Read("done/sub/clip_1 (1).wmv"), "across");
    // No partly written or temporary file may remain beside the finished copy.
    EXPECT_EQ(other.Files("done"), (std::set<std::string>{"sub/clip_1.wmv", "sub/clip_1 (1).wmv"}));
    // Mode 0640, set on the source above, and the modification time below must both survive the
    // copying, which a rename would have kept by itself.
    EXPECT_EQ(fs::status(other / "done/sub/clip_1 (1).wmv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(other / "done/sub/clip_1 (1).wmv"), modified);
}

TEST_F(WatchFolderTest, AFailingFileStaysIsLoggedWithItsReasonAndWaitsUntilItChanges) {
    // Set without the mutex because no engine is running yet; the later change while one runs
    // takes it.
    m_objects.Behaviour().failNames = {"bad_2.wmv"};
    m_tree.Write("src/good_1.wmv", "good");
    m_tree.Write("src/bad_2.wmv", "bad");
    m_tree.Write("src/more/good_3.wmv", "good too");

    CWatchFolderOptions options = Options();
    options.rescanInterval = 20ms;
    CWatchFolder watch(options, m_log.Callback());
    Start(watch);
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Failed, "bad_2.wmv"));
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "good_1.wmv"));
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "more/good_3.wmv"));
    std::this_thread::sleep_for(200ms);  // rescans and settling rounds
    // A rescan every 20 ms sees the same failed file again and again, yet it must not be taken a
    // second time while it is unchanged.
    EXPECT_EQ(m_log.Count(WatchEventKind::Taken, "bad_2.wmv"), 1);
    EXPECT_TRUE(m_tree.Exists("src/bad_2.wmv"));
    EXPECT_FALSE(m_tree.Exists("out/bad_2.wmv"));
    EXPECT_FALSE(m_tree.Exists("done/bad_2.wmv"));

    // The reason is the error's message with its detail, naming the file by
    // its own path.
    std::string reason;
    for (const CWatchEvent& event : m_log.Events()) {
        if (event.kind == WatchEventKind::Failed) {
            reason = event.detail;
        }
    }
    EXPECT_NE(reason.find(kFakeFailureText), std::string::npos) << reason;
    EXPECT_NE(reason.find("cannot read " + (m_tree / "src/bad_2.wmv")), std::string::npos)
        << reason;
    EXPECT_EQ(reason.find("/proc/"), std::string::npos) << reason;

    // Once it changes, it is taken again.
    {
        // The engine's threads may be reading the names at this moment, hence the lock.
        std::lock_guard<std::mutex> lock(m_objects.Behaviour().mutex);
        m_objects.Behaviour().failNames.clear();
    }
    std::ofstream(m_tree / "src/bad_2.wmv", std::ios::app) << " fixed";
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "bad_2.wmv")) << m_log.Lines();
    watch.Stop();
    EXPECT_EQ(m_tree.Read("out/bad_2.wmv"), "bad fixed");
    // The earlier failure stays in the count after the file has succeeded, so the file appears in
    // both totals.
    EXPECT_EQ(watch.Summary().failedFiles, 1);
    EXPECT_EQ(watch.Summary().protectedFiles, 3);
}

TEST_F(WatchFolderTest, RunOnceCountsFailuresAndGoesOnWithTheRest) {
    m_objects.Behaviour().failNames = {"b.wmv", "d.wmv"};
    for (const char* name : {"a.wmv", "b.wmv", "c.wmv", "d.wmv", "e.wmv"}) {
        m_tree.Write(std::string("src/") + name, name);
    }
    const CWatchFolderSummary summary = RunOnce(Options());
    EXPECT_EQ(summary.protectedFiles, 3);
    // Two of the five files fail and the other three are still finished, wherever the failures
    // fall in the order.
    EXPECT_EQ(summary.failedFiles, 2);
    EXPECT_EQ(m_tree.Files("src"), (std::set<std::string>{"b.wmv", "d.wmv"}));
    EXPECT_EQ(m_tree.Files("out"), (std::set<std::string>{"a.wmv", "c.wmv", "e.wmv"}));
}

TEST_F(WatchFolderTest, StopCancelsALongProtectionLeavingNoOutputAndTheSourceInPlace) {
    m_objects.Behaviour().slowNames = {"long_1.wmv"};
    m_tree.Write("src/long_1.wmv", "long content");
    CWatchFolder watch(Options(), m_log.Callback());
    Start(watch);
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Taken, "long_1.wmv"));
    while (m_objects.Behaviour().slowStarted.load() == 0) {
        std::this_thread::sleep_for(2ms);
    }
    const auto before = std::chrono::steady_clock::now();
    watch.Stop();
    // The slow protection is never released here, so a Stop that waited for it would not return in
    // time.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(m_log.Count(WatchEventKind::Cancelled, "long_1.wmv"), 1);
    // A cancelled file is not a failed one: it has its own event and its own count.
    EXPECT_EQ(m_log.Count(WatchEventKind::Failed, "long_1.wmv"), 0);
    EXPECT_TRUE(m_tree.Files("out").empty());
    EXPECT_TRUE(m_tree.Files("done").empty());
    // The source was claimed while it was worked on, so being found here with its content means it
    // was put back.
    EXPECT_EQ(m_tree.Read("src/long_1.wmv"), "long content");
    EXPECT_EQ(watch.Summary().cancelledFiles, 1);
    EXPECT_EQ(m_log.Events().back().kind, WatchEventKind::Stopped);
}

TEST_F(WatchFolderTest, StopLetsAProtectionFinishWithinTheGrace) {
    m_objects.Behaviour().slowNames = {"long_1.wmv"};
    m_tree.Write("src/long_1.wmv", "long content");
    CWatchFolderOptions options = Options();
    // Replaces the zero grace of Options, leaving Stop up to 5 seconds for the file in progress.
    options.stopGrace = 5s;
    CWatchFolder watch(options, m_log.Callback());
    Start(watch);
    while (m_objects.Behaviour().slowStarted.load() == 0) {
        std::this_thread::sleep_for(2ms);
    }
    // The release has to come from another thread because this one is blocked inside Stop. At 50
    // ms it falls well inside the grace.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        m_objects.Behaviour().release = true;
    });
    watch.Stop();
    releaser.join();
    EXPECT_EQ(m_log.Count(WatchEventKind::Moved, "long_1.wmv"), 1);
    EXPECT_EQ(m_tree.Read("out/long_1.wmv"), "long content");
}

TEST_F(WatchFolderTest, ASourceChangedDuringItsProtectionIsTakenAgain) {
    m_objects.Behaviour().touchNames = {"touched_1.wmv"};
    m_tree.Write("src/touched_1.wmv", "v1");
    const CWatchFolderSummary summary = RunOnce(Options());
    // Two attempts but one success: the attempt during which the source changed is not counted.
    EXPECT_EQ(summary.protectedFiles, 1);
    EXPECT_EQ(m_log.Count(WatchEventKind::Changed, "touched_1.wmv"), 1);
    EXPECT_EQ(m_log.Count(WatchEventKind::Taken, "touched_1.wmv"), 2);
    // The content is that of the second attempt; a copy made from "v1" must not remain beside a
    // source that says "v1+".
    EXPECT_EQ(m_tree.Read("out/touched_1.wmv"), "v1+");
    EXPECT_EQ(m_tree.Read("done/touched_1.wmv"), "v1+");
}

// The claimed file of a running mode: below src/.pravoly-claims.
std::string ClaimedPath(const CTempTree& tree, const std::string& name) {
    // The iterator throws if the claim folder does not exist, so this may be called only while a
    // file is claimed. The first file with that name is returned, so names must be unique among
    // the claims.
    for (const auto& entry : fs::recursive_directory_iterator(tree / "src/.pravoly-claims")) {
        if (entry.path().filename() == name) {
            return entry.path();
        }
    }
    return {};
}

TEST_F(WatchFolderTest, ASourceRemovedOrChangedDuringItsProtectionLeavesNoCopyWithoutItsSource) {
    m_objects.Behaviour().slowNames = {"gone_1.wmv", "changed_2.wmv"};
    m_tree.Write("src/gone_1.wmv", "gone");
    m_tree.Write("src/changed_2.wmv", "v1");
    CWatchFolder watch(Options(), m_log.Callback());
    Start(watch);
    // Both files must be in progress at the same time, which works because Options allows three
    // jobs; with one, the second would never start while the first is held.
    while (m_objects.Behaviour().slowStarted.load() < 2) {
        std::this_thread::sleep_for(2ms);
    }
    // Both are claimed while they are protected; one is removed, one changes.
    const std::string gone = ClaimedPath(m_tree, "gone_1.wmv");
    // Stops the test before fs::remove is given an empty path.
    ASSERT_FALSE(gone.empty());
    fs::remove(gone);
    // The change is made to the claimed file, since that is where the source is during its
    // protection.
    std::ofstream(ClaimedPath(m_tree, "changed_2.wmv"), std::ios::app) << "+v2";
    {
        std::lock_guard<std::mutex> lock(m_objects.Behaviour().mutex);
        // Cleared before the release, so that the second attempt on changed_2.wmv is not a slow
        // one.
        m_objects.Behaviour().slowNames.clear();
    }
    m_objects.Behaviour().release = true;
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Discarded, "gone_1.wmv")) << m_log.Lines();
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "changed_2.wmv")) << m_log.Lines();
    watch.Stop();
    EXPECT_EQ(m_tree.Files("out"), std::set<std::string>{"changed_2.wmv"});
    // The changed file was protected again, so its copy has the appended text; the copy of the
    // removed file is gone from out.
    EXPECT_EQ(m_tree.Read("out/changed_2.wmv"), "v1+v2");
    EXPECT_EQ(m_tree.Files("done"), std::set<std::string>{"changed_2.wmv"});
    EXPECT_EQ(m_log.Count(WatchEventKind::Changed, "changed_2.wmv"), 1);
    EXPECT_NE(m_log.Lines().find("源文件在加密期间已不存在，已删除其加密文件：gone_1.wmv → " +
                                 (m_tree / "out/gone_1.wmv")),
              std::string::npos)
        << m_log.Lines();
    // Stopping also removes the claim folder, so src is left as the user arranged it.
    EXPECT_FALSE(fs::exists(m_tree / "src/.pravoly-claims"));
}

TEST_F(WatchFolderTest, AFolderThatKeepsFlippingToASymbolicLinkIsLoggedOnce) {
    fs::create_directories(m_tree / "outside");
    fs::create_directories(m_tree / "src/flip");
    CWatchFolderOptions options = Options();
    // A rescan every 5 ms against a change about every millisecond makes the engine meet the name
    // both as a link and as a folder many times.
    options.rescanInterval = 5ms;
    CWatchFolder watch(options, m_log.Callback());
    Start(watch);
    for (int i = 0; i < 300; ++i) {
        fs::remove(m_tree / "src/flip");
        // Even rounds make a link and odd ones a real folder, so the last round, 299, leaves a
        // folder. fs::remove takes away the link itself, never its target.
        if (i % 2 == 0) {
            fs::create_directory_symlink(m_tree / "outside", m_tree / "src/flip");
        } else {
            fs::create_directory(m_tree / "src/flip");
        }
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(50ms);
    watch.Stop();
    EXPECT_EQ(m_log.Count(WatchEventKind::Skipped, "flip"), 1) << m_log.Lines();
    // Whether a change falls in the middle of a look at the folder is chance, so there may be no
    // warning at all, but never a repeated one.
    EXPECT_LE(m_log.Count(WatchEventKind::Warning, "flip"), 1) << m_log.Lines();
}

TEST_F(WatchFolderTest, TheFilesOfAnInstanceWhoseLeaseLapsedAreReturnedOrMovedOn) {
    // Claim folders of other instances: one elsewhere that keeps its lease
    // fresh, one elsewhere that stopped refreshing it, one on this machine
    // whose process is gone (its lock is free).
    std::string boot;
    // The current boot identifier makes the lease of "near-3-3" look like one written on this
    // machine since it was started.
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    struct CInstance {
        const char* name;
        std::string boot;
        bool refreshed;
    };
    const CInstance instances[] = {
        {"far-1-1", "another-machine", true},
        {"far-2-2", "another-machine", false},
        {"near-3-3", boot, false},
    };
    for (const CInstance& instance : instances) {
        const std::string folder = std::string("src/.pravoly-claims/") + instance.name;
        // The lease is written like that of another instance; its boot line is what differs
        // between the near and the far ones.
        m_tree.Write(folder + "/lease", "host=x\nboot=" + instance.boot + "\npid=1\n");
        // Only claimed; claimed with its name reserved and its copy in place.
        m_tree.Write(folder + "/t0/a/" + instance.name + "_1.wmv", "claimed");
        // The name of this claim's folder is derived from the file's relative path and marks the
        // output name as reserved. Together with the copy written below, it stands for an instance
        // that stopped after placing the copy but before moving the source.
        m_tree.Write(folder + "/" +
                         ClaimReservationKey("a/" + std::string(instance.name) + "_2.wmv") + "/a/" +
                         instance.name + "_2.wmv",
                     "copied");
        m_tree.Write("out/a/" + std::string(instance.name) + "_2.wmv", "copied");
    }
    CWatchFolderOptions options = Options();
    // A short lease lets the abandoned one run out within the test.
    options.lease = 150ms;
    options.rescanInterval = 20ms;
    CWatchFolder watch(options, m_log.Callback());
    std::atomic<bool> done{false};
    std::thread refresher([&] {
        while (!done.load()) {
            // The lease is kept alive by its modification time, renewed every 10 ms and so well
            // inside the 150 ms.
            fs::last_write_time(m_tree / "src/.pravoly-claims/far-1-1/lease",
                                fs::file_time_type::clock::now());
            std::this_thread::sleep_for(10ms);
        }
    });
    Start(watch);
    // Given less time than the far one: its process can be found gone on this machine, while for
    // another machine the lease has to run out first.
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "a/near-3-3_1.wmv", 1, 2s)) << m_log.Lines();
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "a/far-2-2_1.wmv", 1, 5s)) << m_log.Lines();
    // Twice the lease, so a live instance wrongly judged by its first sight alone would have been
    // taken over by now.
    std::this_thread::sleep_for(300ms);  // the live one's lease outlasts its interval
    done = true;
    refresher.join();
    watch.Stop();
    // The lapsed instances' files: the claimed one protected, the copied one
    // moved on to the done folder without a second protection.
    for (const char* name : {"far-2-2", "near-3-3"}) {
        const std::string claimed = std::string("a/") + name + "_1.wmv";
        const std::string copied = std::string("a/") + name + "_2.wmv";
        EXPECT_EQ(m_tree.Read("out/" + claimed), "claimed") << name;
        EXPECT_EQ(m_tree.Read("done/" + claimed), "claimed") << name;
        EXPECT_EQ(m_tree.Read("done/" + copied), "copied") << name;
        EXPECT_EQ(m_log.Count(WatchEventKind::Recovered, claimed), 1) << m_log.Lines();
        EXPECT_EQ(m_log.Count(WatchEventKind::Recovered, copied), 1) << m_log.Lines();
        // The copy was already in place, so taking the file again would protect it twice and leave
        // a second, numbered result.
        EXPECT_EQ(m_log.Count(WatchEventKind::Taken, copied), 0) << m_log.Lines();
        // Each source that reached the done folder is logged as moved there,
        // whoever protected it.
        EXPECT_EQ(m_log.Count(WatchEventKind::Moved, claimed), 1) << m_log.Lines();
        EXPECT_EQ(m_log.Count(WatchEventKind::Moved, copied), 1) << m_log.Lines();
        EXPECT_NE(m_log.Lines().find("已移动：" + copied + " → " + (m_tree / ("done/" + copied))),
                  std::string::npos)
            << m_log.Lines();
        // An emptied claim folder is removed together with its lease.
        EXPECT_FALSE(fs::exists(m_tree / ("src/.pravoly-claims/" + std::string(name)))) << name;
    }
    // The live instance's files stay its own.
    EXPECT_TRUE(m_tree.Exists("src/.pravoly-claims/far-1-1/t0/a/far-1-1_1.wmv"));
    // The live instance has a copy in out as well; its source must still not be moved on by
    // someone else.
    EXPECT_FALSE(m_tree.Exists("done/a/far-1-1_2.wmv"));
    EXPECT_EQ(m_log.Count(WatchEventKind::Recovered, "a/far-1-1_1.wmv"), 0);
    // A file that was merely claimed goes back to its own place in src and is then taken in the
    // usual way.
    EXPECT_NE(m_log.Lines().find("接管中断实例的文件：a/near-3-3_1.wmv → " +
                                 (m_tree / "src/a/near-3-3_1.wmv")),
              std::string::npos)
        << m_log.Lines();
}

TEST_F(WatchFolderTest, AnInstanceKilledBeforeItsLeaseLeavesNoFolderBehind) {
    // Claim folders without a lease, as an instance killed between making
    // its folder and placing its lease leaves them: of this machine with its
    // process gone, of this machine with its process running, of another
    // machine. Only the first is known to be gone at once.
    char host[256] = {};
    // One byte is held back and the array starts out as zeros, so the name is terminated even if
    // it is cut off.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    // Waiting for the child also removes its process entry; until then its number would still look
    // like an existing process.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // Without a lease the folder's name is the only evidence: host, process number and a counter.
    const std::string dead = std::string(host) + "-" + std::to_string(child) + "-1";
    const std::string live = std::string(host) + "-" + std::to_string(::getpid()) + "-2";
    // Uses the number of the ended child on purpose: with another host name, a process missing on
    // this machine proves nothing.
    const std::string far = "another-machine-" + std::to_string(child) + "-3";
    for (const std::string& name : {dead, live, far}) {
        fs::create_directories(m_tree / ("src/.pravoly-claims/" + name));
    }
    m_tree.Write("src/clip_1.wmv", "clip");

    EXPECT_EQ(RunOnce(Options()).protectedFiles, 1);
    // Only the first folder may go. Removing either of the others could take it from an instance
    // that is just about to place its lease.
    EXPECT_FALSE(fs::exists(m_tree / ("src/.pravoly-claims/" + dead)));
    EXPECT_TRUE(fs::exists(m_tree / ("src/.pravoly-claims/" + live)));
    EXPECT_TRUE(fs::exists(m_tree / ("src/.pravoly-claims/" + far)));
}

TEST_F(WatchFolderTest, SymbolicLinksAreNotFollowed) {
    m_tree.Write("outside/secret_1.wmv", "secret");
    m_tree.Write("outside/dir/inner_2.wmv", "inner");
    m_tree.Write("src/real_3.wmv", "real");
    fs::create_symlink(m_tree / "outside/secret_1.wmv", m_tree / "src/link_1.wmv");
    fs::create_directory_symlink(m_tree / "outside/dir", m_tree / "src/linkdir");
    // This link points to a file inside src, and it is skipped all the same; following it would
    // protect real_3.wmv twice under two names.
    fs::create_symlink("real_3.wmv", m_tree / "src/inside_3.wmv");

    EXPECT_EQ(RunOnce(Options()).protectedFiles, 1);
    EXPECT_EQ(m_tree.Files("out"), std::set<std::string>{"real_3.wmv"});
    // The targets outside src must be neither moved nor altered.
    EXPECT_EQ(m_tree.Read("outside/secret_1.wmv"), "secret");
    EXPECT_EQ(m_tree.Read("outside/dir/inner_2.wmv"), "inner");
    EXPECT_TRUE(fs::is_symlink(m_tree / "src/link_1.wmv"));
    for (const char* link : {"link_1.wmv", "linkdir", "inside_3.wmv"}) {
        // Links are reported, once each, so a user can see why nothing happened to them.
        EXPECT_EQ(m_log.Count(WatchEventKind::Skipped, link), 1) << link;
    }
    EXPECT_NE(m_log.Lines().find("跳过：linkdir（符号链接，不跟随）"), std::string::npos);
}

TEST_F(WatchFolderTest, NamesWithControlCharactersStayInsideAndAreLoggedEscaped) {
    // The line break and the 0x01 byte are part of the file name itself; the identifier after the
    // underscore is still 7.
    const std::string name = "line\nbreak\x01_7.wmv";
    m_tree.Write("src/" + name, "odd");
    // Starts with two dots but is an ordinary name, so a check against leaving the folder must not
    // refuse it.
    m_tree.Write("src/..x_8.wmv", "dots");
    EXPECT_EQ(RunOnce(Options()).protectedFiles, 2);
    // The files keep their names unchanged on disk; escaping is for the log alone.
    EXPECT_EQ(m_tree.Read("out/" + name), "odd");
    EXPECT_EQ(m_tree.Read("done/..x_8.wmv"), "dots");
    EXPECT_FALSE(fs::exists(fs::path(m_tree.Root()).parent_path() / name));
    for (const CWatchEvent& event : m_log.Events()) {
        // A raw line break would let a file name forge a log line of its own.
        EXPECT_EQ(event.line.find('\n'), std::string::npos) << event.line;
        EXPECT_EQ(event.line.find('\x01'), std::string::npos) << event.line;
    }
    EXPECT_NE(m_log.Lines().find("开始加密：line\\nbreak\\x01_7.wmv"), std::string::npos);
    EXPECT_EQ(m_objects.Urls().count("7"), 1u);
}

TEST_F(WatchFolderTest, StartRefusesBadFoldersWithTheCheckMessage) {
    CWatchFolderOptions options = Options();
    options.outputDir = m_tree / "src/out";
    fs::create_directories(m_tree / "src");
    CWatchFolder watch(options, m_log.Callback());
    std::string message;
    // Failures are negative HRESULT values, hence the comparison with zero.
    EXPECT_LT(watch.Start(&message), 0);
    EXPECT_EQ(message, "加密后文件保存的目录不能位于要加密的文件目录之内：" + (m_tree / "src/out"));
    EXPECT_FALSE(watch.IsRunning());
    // A refused start logs nothing, not even Stopped; the reason is returned in the message alone.
    EXPECT_TRUE(m_log.Events().empty());
}

TEST_F(WatchFolderTest, BadLicenceSettingsRefuseTheStartAndFailFilesOnceRunning) {
    m_tree.Write("src/clip_1.wmv", "media");
    const std::string config = m_tree / "conf.ini";
    std::ofstream(config) << "[CONFIG]\r\nWidth=-5\r\n";
    // Both ways of starting must refuse with the same message, so the check cannot sit in just one
    // of them.
    for (const bool once : {false, true}) {
        CWatchFolder watch(Options(), m_log.Callback());
        std::string message;
        CWatchFolderSummary summary;
        EXPECT_LT(once ? watch.RunOnce(&summary, &message) : watch.Start(&message), 0);
        EXPECT_EQ(message,
                  "设置文件 conf.ini 中的 Width 无效（-5）：证书窗口的宽度须为 0 到 "
                  "2000 之间的整数，请在“设置”中修改");
        EXPECT_FALSE(watch.IsRunning());
    }
    // Checked after both attempts: neither logged an event or created a folder.
    EXPECT_TRUE(m_log.Events().empty());
    EXPECT_FALSE(fs::exists(m_tree / "out"));
    EXPECT_FALSE(fs::exists(m_tree / "done"));

    // The settings are read for every file: spoilt while the mode runs, the
    // next file fails with the reason and gets no output, not even a folder.
    UseConfig(m_tree.Root());
    CWatchFolder watch(Options(), m_log.Callback());
    Start(watch);
    // Waiting for the first file proves that the mode started with good settings before they are
    // spoilt.
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "clip_1.wmv"));
    std::ofstream(config) << "[CONFIG]\r\nLicenseUrl=file:///etc/passwd\r\n";
    m_tree.Write("src/sub/clip_2.wmv", "media");
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Failed, "sub/clip_2.wmv")) << m_log.Lines();
    watch.Stop();
    EXPECT_NE(m_log.Lines().find("加密失败：sub/clip_2.wmv：设置文件 conf.ini 中的 LicenseUrl "
                                 "无效（file:///etc/passwd）"),
              std::string::npos)
        << m_log.Lines();
    // The settings are judged before the sub-folder is made, so the failed file leaves no empty
    // folder in out.
    EXPECT_FALSE(fs::exists(m_tree / "out/sub"));
    EXPECT_TRUE(m_tree.Exists("src/sub/clip_2.wmv"));
}

TEST_F(WatchFolderTest, ASecondStartWhileRunningIsRefused) {
    fs::create_directories(m_tree / "src");
    CWatchFolder watch(Options(), m_log.Callback());
    Start(watch);
    std::string message;
    // The refusal must leave the running engine alone; it is stopped normally below.
    EXPECT_LT(watch.Start(&message), 0);
    EXPECT_EQ(message, "批量加密已在运行");
    watch.Stop();
    // And once stopped it starts again.
    Start(watch);
    watch.Stop();
    // Stopped belongs to no file, so its path is empty. Two are expected, one for each successful
    // start; the refused one adds none.
    EXPECT_EQ(m_log.Count(WatchEventKind::Stopped, ""), 2);
}

TEST_F(WatchFolderTest, MessageBoxesOfOtherThreadsStillReachTheServices) {
    fs::create_directories(m_tree / "src");
    // The slow file keeps a worker busy, so the box below is asked for while a protection may be
    // in progress.
    m_objects.Behaviour().slowNames = {"slow.wmv"};
    m_tree.Write("src/slow.wmv", "x");
    CWatchFolder watch(Options(), m_log.Callback());
    Start(watch);
    // While the mode runs, a box asked for on this thread is shown.
    EXPECT_EQ(MessageBoxA(nullptr, "from the GUI thread", "Pravoly", MB_OK), IDOK);
    // The grace is zero, so Stop cancels the slow file, which is never released.
    watch.Stop();
    ASSERT_EQ(m_ui.Boxes().size(), 1u);
    EXPECT_EQ(m_ui.Boxes()[0].text, "from the GUI thread");
    // TearDown demands that no box was shown, so the expected one is removed after it has been
    // checked.
    m_ui.Clear();
}

}  // namespace
