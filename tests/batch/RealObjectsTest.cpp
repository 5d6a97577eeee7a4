// The watch-folder mode with the real rights objects on ASF files made by
// ffmpeg: protected copies whose headers carry the identifier and licence URL
// taken from each name, a file that is no ASF failing with the objects' own
// reason and no message box, and a stop in the middle of a protection.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "jobs/WatchFolder.h"
#include "platform/com/ComObject.h"
#include "platform/fs/FileIo.h"
#include "rights/ProtectedFile.h"
#include "tests/batch/BatchTestSupport.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/RealRights.h"
#include "tests/support/RecordingUiServices.h"
#include "tests/support/faults/FaultyFileIo.h"

namespace fs = std::filesystem;
using namespace batch_test;
using namespace std::chrono_literals;

namespace {

// The media files, made once for the whole suite.
struct CMedia {
    // The suite's own tree, apart from the m_tree of each test, so the media outlive the single
    // tests and go when s_media is deleted.
    CTempTree folder;
    std::string small;  // video and audio, two seconds
    std::string audio;  // audio only
    // 8 Mbit/s for 10 seconds is 80 Mbit, about 10 MB. The size gives the stop test a protection
    // long enough to be interrupted.
    std::string noisy;  // ten megabytes that do not compress
};

class RealObjectsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HaveFfmpeg()) {
            return;
        }
        s_media = new CMedia;
        s_media->small = s_media->folder / "small.wmv";
        s_media->audio = s_media->folder / "audio.wma";
        s_media->noisy = s_media->folder / "noisy.wmv";
        const bool made =
            MakeMedia(s_media->small, TEST_LAVFI_VIDEO TEST_LAVFI_AUDIO(
                                          440, 22050) "-t 2 -c:v wmv2 -b:v 200k -c:a wmav2 -f asf")
                .Ok() &&
            MakeMedia(s_media->audio, TEST_LAVFI_AUDIO(660, 22050) "-t 2 -c:a wmav2 -f asf").Ok() &&
            MakeMedia(s_media->noisy,
                      "-f lavfi -i color=c=gray:s=320x240:r=25,noise=alls=100:allf=t -t 10 "
                      "-c:v wmv2 -b:v 8M -f asf")
                .Ok();
        if (!made) {
            delete s_media;
            s_media = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete s_media;
        s_media = nullptr;
    }

    void SetUp() override {
        if (s_media == nullptr) {
            GTEST_SKIP() << "ffmpeg is not available";
        }
        m_objectsBefore = ComObjectCount().load();
        m_rights = std::make_unique<CRealRightsObjects>();
        ASSERT_EQ(m_rights->Status(), S_OK);
        const std::unique_ptr<CSecrets> secrets = MakeSecrets();
        const std::string conf = m_tree / "conf.ini";
        std::ofstream(conf, std::ios::binary)
            << "[" << CONFIG_SECTION << "]\r\n"
            << CONFIG_KEY_KEY_SEED << "=" << secrets->m_seedText << "\r\n"
            << CONFIG_KEY_SIGNING_KEY << "=" << secrets->m_signingKeyText << "\r\n"
            << CONFIG_KEY_LICENCE_URL << "=http://lic.example/drm/drm.aspx\r\n"
            << CONFIG_KEY_HEIGHT << "=400\r\n";
        g_iniFile.SetFileName(conf.c_str());
    }

    void TearDown() override {
        // googletest calls TearDown even after a skip in SetUp, when m_rights was never made and
        // no count was taken.
        if (s_media == nullptr) {
            return;
        }
        g_iniFile.SetFileName("");
        // Released before the count is compared; left to the destructor, the objects would still
        // be counted as alive.
        m_rights.reset();
        EXPECT_EQ(ComObjectCount().load(), m_objectsBefore) << "an object was not released";
        // The message is evaluated only when the check fails, and then there is at least one box
        // to index.
        EXPECT_TRUE(m_ui.Boxes().empty()) << m_ui.Boxes()[0].text;
    }

    void Place(const std::string& from, const std::string& relativePath) {
        fs::create_directories(fs::path(m_tree / relativePath).parent_path());
        // Copied, not moved, because the run moves its sources away while the suite's media are
        // shared. An existing target makes copy_file throw, so each path can be placed only once.
        fs::copy_file(from, m_tree / relativePath);
    }

    CWatchFolderOptions Options() const {
        CWatchFolderOptions options = TreeOptions(m_tree);
        options.settleInterval = 30ms;
        options.stopGrace = 0ms;
        options.jobs = 2;
        return options;
    }

    // Runs the watch mode once over the tree; what it wrote to standard error.
    std::string RunOnce(CWatchFolderSummary& summary) {
        CWatchFolder watch(Options(), m_log.Callback());
        std::string message;
        ::testing::internal::CaptureStderr();
        // A file that fails does not change this result: it is counted in the summary, and the
        // call still returns S_OK.
        const HRESULT result = watch.RunOnce(&summary, &message);
        // Collected before the check below, so that the capture has ended and a failure message is
        // not swallowed by it.
        std::string standardError = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, S_OK) << message;
        return standardError;
    }

    static CMedia* s_media;
    CRecordingUiServices m_ui;
    CTempTree m_tree;
    CEventLog m_log;
    // Held by pointer so that SetUp can create the objects after the count is taken and TearDown
    // can release them before it is compared.
    std::unique_ptr<CRealRightsObjects> m_rights;
    long m_objectsBefore = 0;
};

CMedia* RealObjectsTest::s_media = nullptr;

TEST_F(RealObjectsTest, ProtectsEachFileWithTheIdentifierFromItsName) {
    Place(s_media->small, "src/a/clip_11.wmv");
    Place(s_media->audio, "src/b/c/song_12.wma");
    Place(s_media->small, "src/plain.wmv");
    m_tree.Write("src/broken_13.wmv", "this is no ASF file");

    CWatchFolderSummary summary;
    const std::string standardError = RunOnce(summary);
    EXPECT_EQ(summary.protectedFiles, 3) << m_log.Lines();
    EXPECT_EQ(summary.failedFiles, 1);

    const std::pair<const char*, const char*> expected[] = {
        {"a/clip_11.wmv", "11"}, {"b/c/song_12.wma", "12"}, {"plain.wmv", "plain"}};
    for (const auto& [path, id] : expected) {
        CProtectedFileInfo info;
        ASSERT_EQ(InspectProtectedFile(m_tree / ("out/" + std::string(path)), info), S_OK) << path;
        EXPECT_TRUE(info.isProtected) << path;
        EXPECT_EQ(info.protection.header.ContentId(), AnsiToUtf16(id)) << path;
        EXPECT_EQ(info.protection.header.LicenceUrl(),
                  AnsiToUtf16(std::string("http://lic.example/drm/drm.aspx?id=") + id +
                              "&dlgx=512&dlgy=400"))
            << path;
        // The source went to the done folder untouched.
        EXPECT_FALSE(m_tree.Exists("src/" + std::string(path)));
        EXPECT_EQ(
            fs::file_size(m_tree / ("done/" + std::string(path))),
            fs::file_size(std::string(path).find(".wma") != std::string::npos ? s_media->audio
                                                                              : s_media->small));
    }

    // The broken file stays, with the objects' reason in the log.
    EXPECT_TRUE(m_tree.Exists("src/broken_13.wmv"));
    EXPECT_FALSE(m_tree.Exists("out/broken_13.wmv"));
    std::string reason;
    for (const CWatchEvent& event : m_log.Events()) {
        if (event.kind == WatchEventKind::Failed) {
            reason = event.detail;
        }
    }
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find("/proc/self/fd"), std::string::npos) << reason;
    // The log's line is the failure's one report: the routine writes none.
    EXPECT_EQ(standardError.find("COM Exception"), std::string::npos) << standardError;
    // Nothing but the outputs in the output folder: no temporary file left.
    EXPECT_EQ(m_tree.Files("out"),
              (std::set<std::string>{"a/clip_11.wmv", "b/c/song_12.wma", "plain.wmv"}));
}

// The protection reads each source through its descriptor, yet its message,
// the log's one report of the failure, names the file in the source folder.
TEST_F(RealObjectsTest, AFailureNamesTheSourceFileNeverItsDescriptor) {
    std::ifstream in(s_media->small, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m_tree.Write("src/sub/cut clip_5.wmv", bytes.substr(0, bytes.size() / 2));

    CWatchFolderSummary summary;
    const std::string standardError = RunOnce(summary);
    EXPECT_EQ(summary.failedFiles, 1) << m_log.Lines();

    std::string reason;
    for (const CWatchEvent& event : m_log.Events()) {
        if (event.kind == WatchEventKind::Failed) {
            reason = event.detail;
        }
    }
    const std::string source = "\"" + (m_tree / "src/sub/cut clip_5.wmv") + "\"";
    EXPECT_NE(reason.find(source), std::string::npos) << reason;
    EXPECT_EQ(standardError.find("COM Exception"), std::string::npos) << standardError;
    EXPECT_EQ((reason + standardError).find("/proc/self/fd"), std::string::npos) << reason << "\n"
                                                                                 << standardError;
    EXPECT_TRUE(m_tree.Exists("src/sub/cut clip_5.wmv"));
    EXPECT_EQ(m_tree.Files("out"), std::set<std::string>{});
}

// The copy is written through the output folder's descriptor, yet a failure
// on the output side names the output file where it is.
TEST_F(RealObjectsTest, AnOutputFailureNamesTheOutputFileNeverItsFolderDescriptor) {
    std::ifstream in(s_media->small, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m_tree.Write("src/sub/clip_6.wmv", bytes);
    // The flush of every large file (the protected copy) fails as a full
    // disk on a network file system would.
    CFaultyFileIo full;
    full.OnlyFilesLargerThan(4096);
    full.Fail(EIoCall::SyncFile, ENOSPC);
    CFileIo::SetCurrent(&full);
    CWatchFolderSummary summary;
    const std::string standardError = RunOnce(summary);
    CFileIo::SetCurrent(nullptr);
    EXPECT_EQ(summary.failedFiles, 1) << m_log.Lines();
    std::string reason;
    for (const CWatchEvent& event : m_log.Events()) {
        if (event.kind == WatchEventKind::Failed) {
            reason = event.detail;
        }
    }
    const std::string output = "\"" + (m_tree / "out/sub/clip_6.wmv") + "\"";
    EXPECT_NE(reason.find(output), std::string::npos) << reason;
    EXPECT_EQ((reason + standardError).find("/proc/self/fd"), std::string::npos) << reason << "\n"
                                                                                 << standardError;
    EXPECT_TRUE(m_tree.Exists("src/sub/clip_6.wmv"));
    EXPECT_EQ(m_tree.Files("out"), std::set<std::string>{});
}

// A failure on the output side (the disk full or failing) keeps the
// source, is logged once however often it is retried, and the file is
// protected once the disk takes it again; a file that is itself bad is
// not retried.
TEST_F(RealObjectsTest, AnOutputSideFailureIsRetriedUntilItPassesAndLoggedOnce) {
    std::ifstream in(s_media->small, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const int error : {ENOSPC, EDQUOT, EIO}) {
        const std::string name = "clip_" + std::to_string(error) + ".wmv";
        const std::string cut = "cut_" + std::to_string(error) + ".wmv";
        SCOPED_TRACE(name);
        m_tree.Write("src/sub/" + name, bytes);
        m_tree.Write("src/" + cut, bytes.substr(0, bytes.size() / 2));
        CFaultyFileIo faulty;
        faulty.OnlyFilesLargerThan(4096);
        faulty.Fail(EIoCall::SyncFile, error);
        CFileIo::SetCurrent(&faulty);
        CWatchFolderOptions options = Options();
        options.retryFirst = 10ms;
        options.retryMost = 40ms;
        CWatchFolder watch(options, m_log.Callback());
        std::string message;
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(watch.Start(&message), S_OK) << message;
        // Tried again and again while the disk fails, logged once.
        EXPECT_TRUE(m_log.WaitFor(WatchEventKind::Taken, "sub/" + name, 4)) << m_log.Lines();
        EXPECT_EQ(m_log.Count(WatchEventKind::Failed, "sub/" + name), 1) << m_log.Lines();
        // The source is in its folder or claimed for the next try.
        EXPECT_FALSE(m_tree.Exists("done/sub/" + name));
        EXPECT_FALSE(m_tree.Exists("out/sub/" + name));
        faulty.Heal();
        EXPECT_TRUE(m_log.WaitFor(WatchEventKind::Moved, "sub/" + name)) << m_log.Lines();
        watch.Stop();
        CFileIo::SetCurrent(nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(m_log.Count(WatchEventKind::Failed, "sub/" + name), 1) << m_log.Lines();
        EXPECT_EQ(m_tree.Read("done/sub/" + name), bytes);
        EXPECT_TRUE(m_tree.Exists("out/sub/" + name));
        // The truncated file failed once and waits for a change.
        EXPECT_EQ(m_log.Count(WatchEventKind::Taken, cut), 1) << m_log.Lines();
        EXPECT_EQ(m_log.Count(WatchEventKind::Failed, cut), 1) << m_log.Lines();
        EXPECT_TRUE(m_tree.Exists("src/" + cut));
        EXPECT_EQ(watch.Summary().failedFiles, 2);
        EXPECT_EQ(watch.Summary().protectedFiles, 1);
        fs::remove(m_tree / ("src/" + cut));
    }
}

TEST_F(RealObjectsTest, AFolderAtTheOutputNameIsLeftAndTheCopyTakesTheNextNumber) {
    std::ifstream in(s_media->small, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m_tree.Write("src/sub/clip_6.wmv", bytes);
    (void)m_tree.Folder("out/sub/clip_6.wmv");  // a folder where the copy would go
    CWatchFolderSummary summary;
    (void)RunOnce(summary);
    EXPECT_EQ(summary.protectedFiles, 1) << m_log.Lines();
    // A folder counts as a taken name: it is neither replaced nor written into.
    EXPECT_TRUE(fs::is_directory(m_tree / "out/sub/clip_6.wmv"));
    EXPECT_TRUE(m_tree.Exists("out/sub/clip_6 (1).wmv"));
    // The source is moved under the same number as its copy, so clip_6 (1).wmv in out and in done
    // belong together.
    EXPECT_TRUE(m_tree.Exists("done/sub/clip_6 (1).wmv"));
}

// Puts a file of its own at the copy's name just before the copy is linked
// there, as a writer that reserves nothing would.
class CIntruderIo : public CFileIo {
public:
    int LinkAt(int fromFolderFd, const char* from, int toFolderFd, const char* to,
               int flags) override {
        // The name arrives bare, relative to the folder descriptor. The flag limits the intrusion
        // to one call, so a later link to the same name elsewhere is left alone.
        if (std::string(to) == "clip_6.wmv" && !m_done) {
            m_done = true;
            // O_EXCL makes the open fail if the name is already taken, so the check below also
            // proves that it was still free at this moment.
            const int fd = ::openat(toFolderFd, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            EXPECT_GE(fd, 0);
            EXPECT_EQ(::write(fd, "intruder", 8), 8);
            ::close(fd);
        }
        // The call goes on with its arguments unchanged and now meets a name that was free when it
        // was chosen.
        return CFileIo::LinkAt(fromFolderFd, from, toFolderFd, to, flags);
    }

private:
    bool m_done = false;
};

TEST_F(RealObjectsTest, AFileThatTakesTheCopysNameMeanwhileIsNeverReplaced) {
    std::ifstream in(s_media->small, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    m_tree.Write("src/sub/clip_6.wmv", bytes);
    CIntruderIo intruder;
    CFileIo::SetCurrent(&intruder);
    CWatchFolderSummary summary;
    (void)RunOnce(summary);
    CFileIo::SetCurrent(nullptr);
    EXPECT_EQ(summary.protectedFiles, 1) << m_log.Lines();
    EXPECT_EQ(m_tree.Read("out/sub/clip_6.wmv"), "intruder");
    // The copy has moved on to the next number, and no temporary file remains beside the two.
    EXPECT_EQ(m_tree.Files("out"), (std::set<std::string>{"sub/clip_6.wmv", "sub/clip_6 (1).wmv"}));
    EXPECT_EQ(m_tree.Files("done"), std::set<std::string>{"sub/clip_6 (1).wmv"});
    // Compared byte for byte, so the number in the name is the only thing that changed about the
    // source.
    EXPECT_EQ(m_tree.Read("done/sub/clip_6 (1).wmv"), bytes);
}

TEST_F(RealObjectsTest, StopInTheMiddleLeavesEitherNothingOrTheWholeFile) {
    Place(s_media->noisy, "src/noisy_1.wmv");
    const std::uintmax_t size = fs::file_size(s_media->noisy);
    CWatchFolder watch(Options(), m_log.Callback());
    std::string message;
    ASSERT_EQ(watch.Start(&message), S_OK) << message;
    // Stopping before the file is taken would prove nothing. After this point the protection may
    // still be running or already finished, hence the two outcomes below.
    ASSERT_TRUE(m_log.WaitFor(WatchEventKind::Taken, "noisy_1.wmv"));
    ::testing::internal::CaptureStderr();
    watch.Stop();
    ::testing::internal::GetCapturedStderr();

    // A cancelled file must look as if it had never been taken: no output, the source in place at
    // its full size and nothing in done.
    if (m_log.Count(WatchEventKind::Cancelled, "noisy_1.wmv") == 1) {
        EXPECT_TRUE(m_tree.Files("out").empty());
        EXPECT_EQ(fs::file_size(m_tree / "src/noisy_1.wmv"), size);
        EXPECT_TRUE(m_tree.Files("done").empty());
    } else {
        // Otherwise the protection finished before the stop took hold, and then the file must have
        // gone all the way to the move with a complete, protected copy.
        ASSERT_EQ(m_log.Count(WatchEventKind::Moved, "noisy_1.wmv"), 1) << m_log.Lines();
        CProtectedFileInfo info;
        EXPECT_EQ(InspectProtectedFile(m_tree / "out/noisy_1.wmv", info), S_OK);
        EXPECT_TRUE(info.isProtected);
        EXPECT_EQ(m_tree.Files("out"), std::set<std::string>{"noisy_1.wmv"});
    }
    // Holds for both outcomes: a stop is logged as a cancellation, never as a failure.
    EXPECT_EQ(m_log.Count(WatchEventKind::Failed, "noisy_1.wmv"), 0) << m_log.Lines();
}

}  // namespace
