// The input failing the protection: a file that is cut short, replaced,
// grown or written over while it is read, and a file that cannot be read at
// all. What must hold: a change to the opened file is a clear failure naming
// the file, with nothing at the output name and no temporary file (never a
// copy that is half the old file and half the new); a new file under the
// input's name leaves the opened one whole, and the copy is complete and of
// exactly what was opened; the watch mode takes a source written during its
// protection again and protects what it finally holds; an unreadable input
// is refused by every command and by the watch mode, which goes on with the
// other files.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "asf/AsfRewriter.h"
#include "platform/com/ComError.h"
#include "platform/com/HResult.h"
#include "rights/HeaderBuilder.h"
#include "rights/ProtectedFile.h"
#include "rights/RightsErrors.h"
#include "tests/faults/FaultsSupport.h"
#include "tests/support/StatusAssert.h"

namespace fs = std::filesystem;
using namespace faults_test;

namespace {

enum class EChange { CutInHalf, CutToNothing, NameReplaced, Grown, WrittenOver };

struct CChangeCase {
    const char* m_name;
    EChange m_change;
    HRESULT m_status;  // S_OK: the copy of what was opened is complete
};

const CChangeCase kChangeCases[] = {
    {"cut in half", EChange::CutInHalf, RIGHTS_E_TRUNCATED},
    {"cut to nothing", EChange::CutToNothing, RIGHTS_E_TRUNCATED},
    {"name given to another file", EChange::NameReplaced, S_OK},
    {"bytes added at the end", EChange::Grown, RIGHTS_E_READ_FAILED},
    {"written over in place", EChange::WrittenOver, RIGHTS_E_READ_FAILED},
};

class InputFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg is not available";
        }
        m_secrets = MakeSecrets();
        ASSERT_TRUE(
            SUCCEEDED(CContentKey::Derive(m_secrets->m_seed, std::u16string_view(u"V7"), m_key)));
        CHeaderBuilder builder;
        ASSERT_TRUE(SUCCEEDED(builder.SetContentId(u"V7")));
        ASSERT_TRUE(SUCCEEDED(builder.SetKeyId(u"V7")));
        ASSERT_TRUE(SUCCEEDED(builder.TakeContentKey(m_key)));
        ASSERT_TRUE(SUCCEEDED(builder.Sign(m_secrets->m_signingKey)));
        ASSERT_TRUE(SUCCEEDED(builder.GetHeaderText(m_header)));
        m_scratch = m_tree.Folder("scratch");
        m_capture = m_tree.Folder("capture");
    }

    // A clip of several megabytes, so the work reads it in several blocks.
    std::string MakeClip(const std::string& relative) {
        std::string path = m_tree.File(relative);
        EXPECT_TRUE(IsOk(MakeMedia(path,
                                   "-f lavfi -i testsrc2=size=320x240:rate=25,noise=alls=80:allf=t "
                                   "-t 2 -c:v wmv2 -qscale:v 1 -an")));
        return path;
    }

    CTempFolder m_tree;
    std::unique_ptr<CSecrets> m_secrets;
    CContentKey m_key;
    std::u16string m_header;
    std::string m_scratch;
    std::string m_capture;
};

void Change(EChange change, const std::string& path, const std::string& original) {
    switch (change) {
        case EChange::CutInHalf:
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(original.size() / 2)), 0);
            break;
        case EChange::CutToNothing:
            ASSERT_EQ(::truncate(path.c_str(), 0), 0);
            break;
        case EChange::NameReplaced:
            ASSERT_EQ(::unlink(path.c_str()), 0);
            WriteFileText(path, "another file now");
            break;
        case EChange::Grown: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "tail", 4), 4);
            ::close(fd);
            break;
        }
        case EChange::WrittenOver: {
            // Packets from the start of the Data Object copied over packets
            // of its second half, where the reading has not been: every
            // packet still reads, but the file is another one.
            CAsfHeader header;
            CAsfMemorySource source(reinterpret_cast<const std::uint8_t*>(original.data()),
                                    original.size());
            ASSERT_TRUE(CAsfRewriter::ReadHeader(source, header).Ok());
            const std::size_t packetSize = header.FileProperties().m_maxPacketSize;
            const std::size_t firstPacket = header.Bytes().size() + 50;
            const std::size_t packets = (original.size() - firstPacket) / packetSize;
            const std::string copied = original.substr(firstPacket, packetSize * (packets / 8));
            const int fd = ::open(path.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            const off_t at = static_cast<off_t>(firstPacket + packetSize * (packets * 5 / 8));
            ASSERT_EQ(::pwrite(fd, copied.data(), copied.size(), at),
                      static_cast<ssize_t>(copied.size()));
            ::close(fd);
            break;
        }
    }
}

TEST_F(InputFaultTest, AnInputChangedWhileItIsReadFailsClearlyOrGivesWhatWasOpened) {
    const std::string clip = MakeClip("media/clip.wmv");
    const std::string original = ReadFileText(clip);
    ASSERT_GT(original.size(), 4u << 20) << "the clip is too small to be read in blocks";
    for (const CChangeCase& c : kChangeCases) {
        SCOPED_TRACE(c.m_name);
        const std::string folder = m_tree.Folder(std::string("case ") + c.m_name);
        const std::string input = folder + "/in.wmv";
        const std::string outFolder = folder + "/out";
        fs::create_directories(outFolder);
        const std::string output = outFolder + "/in_drm.wmv";
        WriteFileText(input, original);
        // An old modification time, so that a change made within the same
        // tick of the file system's clock still shows.
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), old, 0), 0);

        bool changed = false;
        CProtectObserver observer;
        observer.progress = [&](std::uint64_t done, std::uint64_t total) {
            if (!changed && done >= total / 8 && done < total / 2) {
                changed = true;
                Change(c.m_change, input, original);
            }
        };
        const HRESULT hr = ProtectToFile(input, output, m_header, m_key, &observer);
        const std::string message = MakeErrorMessage(hr);
        ASSERT_TRUE(changed) << "the work never reported progress part way";
        EXPECT_EQ(hr, c.m_status) << message;
        if (c.m_status == S_OK) {
            EXPECT_TRUE(IsCompleteCopy(output, original, m_secrets->m_seed, m_scratch));
            EXPECT_EQ(FilesBelow(outFolder), std::set<std::string>{"in_drm.wmv"});
        } else {
            EXPECT_NE(message.find(input), std::string::npos) << message;
            EXPECT_EQ(FilesBelow(outFolder), std::set<std::string>()) << message;
        }
        if (c.m_change == EChange::NameReplaced) {
            EXPECT_EQ(ReadFileText(input), "another file now");
        }
    }
}

TEST_F(InputFaultTest, TheWatchModeTakesASourceWrittenDuringItsProtectionAgain) {
    // About 40 MB, so that the protection is still running when the source
    // is written.
    const std::string clip = MakeClip("media/clip.wmv");
    const std::string source = m_tree.File("src/big_9.wmv");
    ASSERT_TRUE(IsOk(MakeMedia(source, "-stream_loop 5 -i '" + clip + "' -c copy")));
    const std::string original = ReadFileText(source);
    const std::string out = m_tree.Folder("out");
    const std::string done = m_tree.Folder("done");
    const std::string config = m_tree.File("conf.ini");
    WriteConfig(config, *m_secrets);

    // The writer holds the file open, as a copy still at work does; the
    // watch mode claims the file by its name, which the writer never uses again.
    const int fd = ::open(source.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    CCliProcess watch;
    ASSERT_TRUE(watch.Start({"watch", m_tree.Root() + "/src", out, done, "--config", config,
                             "--settle-ms", "50", "--jobs", "1"},
                            m_tree.Root(), m_capture, false,
                            {"LANGUAGE=zh_CN"}));  // its Chinese log is read below
    // Once the copy is being written, the source is written too: the same
    // bytes again, so only its modification time tells.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool written = false;
    while (!written && !watch.HasEnded() && std::chrono::steady_clock::now() < deadline) {
        if (watch.IsWritingBelow(out)) {
            EXPECT_EQ(::pwrite(fd, original.data(), 4096, 0), 4096);
            written = true;
        }
    }
    ::close(fd);
    ASSERT_TRUE(written) << "the protection was never seen at work";
    while (!PathExists(done + "/big_9.wmv") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    watch.Signal(SIGTERM);
    const CRunResult run = watch.Wait();
    EXPECT_EQ(run.m_exitCode, 0) << run.m_stderr;
    EXPECT_TRUE(ShowsNoSecret(run.m_stdout, *m_secrets));
    EXPECT_EQ(run.m_stdout.find("加密失败"), std::string::npos) << run.m_stdout;
    EXPECT_NE(run.m_stdout.find("源文件在加密期间被修改，稍后重新加密：big_9.wmv"),
              std::string::npos)
        << run.m_stdout;
    ASSERT_TRUE(PathExists(done + "/big_9.wmv")) << run.m_stdout;
    EXPECT_TRUE(ReadFileText(done + "/big_9.wmv") == original);
    EXPECT_TRUE(IsCompleteCopy(out + "/big_9.wmv", original, m_secrets->m_seed, m_scratch));
    EXPECT_EQ(FilesBelow(out), std::set<std::string>{"big_9.wmv"});
}

// Who runs the commands: the unprivileged user when the tests run as the
// super-user (whom no permission stops), else the tests' own user.
class UnreadableInputTest : public InputFaultTest {
protected:
    void SetUp() override {
        InputFaultTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_asNobody = ::geteuid() == 0;
        m_config = m_tree.File("conf.ini");
        WriteConfig(m_config, *m_secrets);
    }

    // Hands the whole tree to the user who runs the commands, then locks
    // path away from that user.
    void Lock(const std::string& path) {
        if (m_asNobody) {
            for (const fs::directory_entry& entry :
                 fs::recursive_directory_iterator(m_tree.Root())) {
                ASSERT_EQ(
                    ::lchown(entry.path().c_str(), CCliProcess::kNobody, CCliProcess::kNobody), 0);
            }
            ASSERT_EQ(::chown(m_tree.Root().c_str(), CCliProcess::kNobody, CCliProcess::kNobody),
                      0);
            ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
            ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        }
    }

    CRunResult Cli(const std::vector<std::string>& args,
                   const std::vector<std::string>& environment = {}) {
        CRunResult run = RunCli(args, m_tree.Root(), m_capture, m_asNobody, environment);
        EXPECT_TRUE(ShowsNoSecret(run.m_stdout, *m_secrets));
        EXPECT_TRUE(ShowsNoSecret(run.m_stderr, *m_secrets));
        return run;
    }

    bool m_asNobody = false;
    std::string m_config;
};

TEST_F(UnreadableInputTest, EveryCommandRefusesItAndWritesNothing) {
    const std::string input = MakeClip("in/locked.wmv");
    const std::string original = ReadFileText(input);
    const std::string outFolder = m_tree.Folder("out");
    Lock(input);
    if (HasFatalFailure()) {
        return;
    }
    const std::vector<std::vector<std::string>> commands = {
        {"protect", input, "--id", "V7", "--out", outFolder, "--config", m_config},
        {"decrypt", input, outFolder + "/plain.wmv", "--config", m_config},
        {"inspect", input},
    };
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        const CRunResult run = Cli(command);
        EXPECT_EQ(run.m_exitCode, 1) << run.m_stdout << run.m_stderr;
        EXPECT_NE(run.m_stderr.find("cannot be opened for reading"), std::string::npos)
            << run.m_stderr;
        EXPECT_NE(run.m_stderr.find(input), std::string::npos) << run.m_stderr;
        EXPECT_NE(run.m_stderr.find("Permission denied"), std::string::npos) << run.m_stderr;
        EXPECT_EQ(FilesBelow(outFolder), std::set<std::string>());
    }
    EXPECT_TRUE(ReadFileText(input) == original);
}

TEST_F(UnreadableInputTest, TheWatchModeLeavesItInPlaceAndProtectsTheRest) {
    const std::string readable = MakeClip("src/open_1.wmv");
    const std::string locked = m_tree.File("src/locked_2.wmv");
    fs::copy_file(readable, locked);
    const std::string original = ReadFileText(readable);
    const std::string out = m_tree.Folder("out");
    const std::string done = m_tree.Folder("done");
    Lock(locked);
    if (HasFatalFailure()) {
        return;
    }
    // The watch's log in Chinese, read below.
    const CRunResult run = Cli({"watch", m_tree.Root() + "/src", out, done, "--config", m_config,
                                "--once", "--settle-ms", "0"},
                               {"LANGUAGE=zh_CN"});
    EXPECT_EQ(run.m_exitCode, 1) << run.m_stdout << run.m_stderr;
    EXPECT_NE(run.m_stdout.find("加密失败：locked_2.wmv："), std::string::npos) << run.m_stdout;
    EXPECT_EQ(FilesBelow(m_tree.Root() + "/src"), std::set<std::string>{"locked_2.wmv"});
    EXPECT_EQ(FilesBelow(done), std::set<std::string>{"open_1.wmv"});
    EXPECT_EQ(FilesBelow(out), std::set<std::string>{"open_1.wmv"});
    EXPECT_TRUE(IsCompleteCopy(out + "/open_1.wmv", original, m_secrets->m_seed, m_scratch));
    EXPECT_TRUE(ReadFileText(locked) == original);
}

}  // namespace
