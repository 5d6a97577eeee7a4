// The file-system kit: CAtomicFile replaces a file all or nothing, with an
// unnamed temporary file and with the named fallback, whichever step fails;
// it writes into the folder it opened even when that folder's name is
// swapped for a symbolic link; and the sweep removes only temporaries that
// no writer holds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/FolderWalk.h"
#include "tests/support/TestFiles.h"
#include "tests/support/faults/FaultyFileIo.h"

namespace fs = std::filesystem;

namespace {

// Writes text to path with writer as given; the fault of the first failing step.
CFileFault WriteFile(const std::string& path, const std::string& text, CFileIo& io,
                     EFilePlacement placement = EFilePlacement::Replace) {
    CAtomicFile file(path, EFolderLink::Refuse, io);
    CFileFault fault = file.Create(0644);
    if (fault.Ok()) {
        fault = file.Write(text.data(), text.size());
    }
    if (fault.Ok()) {
        fault = file.Commit(placement);
    }
    return fault;
}

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Each case runs with unnamed temporary files and with the named fallback.
class AtomicFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            m_io.RefuseUnnamedFiles();
        }
        m_io.HalveWrites();
        m_target = m_tree.File("out/clip.wmv");
    }

    CTempFolder m_tree;
    CFaultyFileIo m_io;
    std::string m_target;
};

TEST_P(AtomicFileTest, ReplacesOrCreatesTheFileWholeAndLeavesNothingElse) {
    ASSERT_TRUE(WriteFile(m_target, "first", m_io).Ok());
    EXPECT_EQ(ReadFileText(m_target), "first");
    ASSERT_TRUE(WriteFile(m_target, std::string(100000, 'x'), m_io).Ok());
    EXPECT_EQ(ReadFileText(m_target), std::string(100000, 'x'));
    EXPECT_EQ(Entries(m_tree / "out"), std::set<std::string>{"clip.wmv"});
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(m_target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644 & ~mask);
}

TEST_P(AtomicFileTest, AStepThatFailsLeavesTheTargetAsItWas) {
    const EIoCall calls[] = {EIoCall::Create, EIoCall::Write, EIoCall::SyncFile, EIoCall::Link,
                             EIoCall::Rename};
    for (bool existing : {true, false}) {
        for (EIoCall call : calls) {
            SCOPED_TRACE(::testing::Message() << "call " << static_cast<int>(call)
                                              << (existing ? " over a file" : " new file"));
            fs::remove(m_target);
            if (existing) {
                WriteFileText(m_target, "old");
            }
            m_io.Fail(call, EIO);
            const CFileFault fault = WriteFile(m_target, "new contents", m_io);
            m_io.Heal();
            // Without unnamed files nothing is linked: that step cannot fail.
            if (call == EIoCall::Link && GetParam()) {
                EXPECT_TRUE(fault.Ok());
                continue;
            }
            EXPECT_FALSE(fault.Ok());
            EXPECT_EQ(fault.error, EIO);
            EXPECT_EQ(Entries(m_tree / "out"),
                      existing ? std::set<std::string>{"clip.wmv"} : std::set<std::string>{});
            if (existing) {
                EXPECT_EQ(ReadFileText(m_target), "old");
            }
        }
    }
}

// Every call of every kind the writer makes, failed in turn (the first,
// then the second... until the writer makes no such call any more): the
// target holds the old file or the new one whole, and nothing else is left.
TEST_P(AtomicFileTest, WhicheverCallFailsTheTargetIsOldOrNewAndNothingElse) {
    const EIoCall calls[] = {EIoCall::Create,     EIoCall::Write, EIoCall::SyncFile,
                             EIoCall::SyncFolder, EIoCall::Link,  EIoCall::Rename,
                             EIoCall::Unlink};
    const std::string contents(10000, 'n');
    for (bool existing : {true, false}) {
        for (EIoCall call : calls) {
            for (unsigned nth = 1;; ++nth) {
                SCOPED_TRACE(::testing::Message()
                             << "call " << static_cast<int>(call) << " #" << nth
                             << (existing ? " over a file" : " new file"));
                fs::remove(m_target);
                if (existing) {
                    WriteFileText(m_target, "old");
                }
                const unsigned faultsBefore = m_io.Faults();
                m_io.Fail(call, EIO, nth, EFaultSpan::Once);
                const CFileFault fault = WriteFile(m_target, contents, m_io);
                m_io.Heal();
                const bool failedOne = m_io.Faults() != faultsBefore;
                const std::set<std::string> entries = Entries(m_tree / "out");
                if (fault.Ok()) {
                    EXPECT_EQ(ReadFileText(m_target), contents);
                    EXPECT_EQ(entries, std::set<std::string>{"clip.wmv"});
                } else {
                    EXPECT_TRUE(failedOne);
                    EXPECT_EQ(fault.error, EIO);
                    EXPECT_EQ(entries, existing ? std::set<std::string>{"clip.wmv"}
                                                : std::set<std::string>{});
                    if (existing) {
                        EXPECT_EQ(ReadFileText(m_target), "old");
                    }
                }
                if (!failedOne) {
                    break;  // the writer made fewer such calls than nth
                }
                ASSERT_LT(nth, 1000u) << "the writer never stops making such calls";
            }
        }
    }
}

TEST_P(AtomicFileTest, ANewNameIsNeverTakenFromAFileThere) {
    WriteFileText(m_target, "someone else's");
    CAtomicFile file(m_target, EFolderLink::Refuse, m_io);
    ASSERT_TRUE(file.Create(0600).Ok());
    ASSERT_TRUE(file.Write("mine", 4).Ok());
    const CFileFault taken = file.Commit(EFilePlacement::NewName);
    EXPECT_EQ(taken.step, EFileStep::Place);
    EXPECT_EQ(taken.error, EEXIST);
    file.SetName("clip (1).wmv");
    ASSERT_TRUE(file.Commit(EFilePlacement::NewName).Ok());
    EXPECT_EQ(ReadFileText(m_target), "someone else's");
    EXPECT_EQ(ReadFileText(m_tree / "out/clip (1).wmv"), "mine");
    EXPECT_EQ(Entries(m_tree / "out"), (std::set<std::string>{"clip.wmv", "clip (1).wmv"}));
}

TEST_P(AtomicFileTest, WritesIntoTheFolderItOpenedWhateverItsNameNowNames) {
    const std::string elsewhere = m_tree.Folder("elsewhere");
    CAtomicFile file(m_target, EFolderLink::Refuse, m_io);
    ASSERT_TRUE(file.Create(0600).Ok());
    // The folder is moved away and a link to elsewhere takes its name.
    fs::rename(m_tree / "out", m_tree / "moved");
    fs::create_directory_symlink(elsewhere, m_tree / "out");
    ASSERT_TRUE(file.Write("copy", 4).Ok());
    ASSERT_TRUE(file.Commit(EFilePlacement::Replace).Ok());
    EXPECT_EQ(ReadFileText(m_tree / "moved/clip.wmv"), "copy");
    EXPECT_TRUE(Entries(elsewhere).empty());
    // A folder given as a link is refused, unless the caller follows it.
    EXPECT_EQ(WriteFile(m_target, "x", m_io).step, EFileStep::OpenFolder);
    CAtomicFile followed(m_target, EFolderLink::Follow, m_io);
    EXPECT_TRUE(followed.Create(0600).Ok());
}

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicFileTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Named" : "Unnamed";
                         });

TEST(FolderPath, APathThroughAnOpenFolderShowsTheFolderWhereItIs) {
    CTempFolder tree;
    const std::string folder = tree.Folder("out/a");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string through = PathThroughFolder(fd, "clip.wmv");
    EXPECT_EQ(through, "/proc/self/fd/" + std::to_string(fd) + "/clip.wmv");
    EXPECT_EQ(ShownPath(through), folder + "/clip.wmv");
    fs::rename(folder, tree / "out/b");
    EXPECT_EQ(ShownPath(through), tree / "out/b/clip.wmv");
    // The kit's writer reaches the folder through the descriptor.
    CAtomicFile file(through);
    ASSERT_TRUE(file.Create(0600).Ok());
    ASSERT_TRUE(file.Write("x", 1).Ok());
    ASSERT_TRUE(file.Commit(EFilePlacement::Replace).Ok());
    EXPECT_EQ(ReadFileText(tree / "out/b/clip.wmv"), "x");
    EXPECT_EQ(ShownPath("/srv/out/clip.wmv"), "/srv/out/clip.wmv");
    EXPECT_EQ(ShownPath("/proc/self/fdx/1/clip.wmv"), "/proc/self/fdx/1/clip.wmv");
    ::close(fd);
}

TEST(SweepStaleTemporaries, RemovesOnlyTemporariesThatNoWriterHolds) {
    CTempFolder tree;
    const std::string out = tree.Folder("out");
    for (const char* name :
         {".clip.wmv.Ab12Cd.part", ".other.wmv.Zz99zz.part", ".clip.wmv.held01.part",
          ".clip.wmv.short.part", "clip.wmv", ".clip.wmv.Ab12Cd.partial"}) {
        tree.Write(std::string("out/") + name, "x");
    }
    fs::create_directory(out + "/.clip.wmv.folder.part");
    fs::create_symlink(out + "/clip.wmv", out + "/.clip.wmv.linked.part");
    // A living writer (here: this process through another open file) holds
    // its lock.
    const int held = ::open((out + "/.clip.wmv.held01.part").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    // Of one output name only, then of every name.
    EXPECT_EQ(SweepStaleTemporaries(folder, "clip.wmv"),
              std::vector<std::string>{".clip.wmv.Ab12Cd.part"});
    EXPECT_EQ(SweepStaleTemporaries(folder), std::vector<std::string>{".other.wmv.Zz99zz.part"});
    EXPECT_EQ(Entries(out),
              (std::set<std::string>{".clip.wmv.held01.part", ".clip.wmv.short.part", "clip.wmv",
                                     ".clip.wmv.Ab12Cd.partial", ".clip.wmv.folder.part",
                                     ".clip.wmv.linked.part"}));
    ::close(held);
    EXPECT_EQ(SweepStaleTemporaries(folder), std::vector<std::string>{".clip.wmv.held01.part"});

    // The tree: every folder below, named as shown.
    tree.Write("out/a/b/.deep.wmv.QwErTy.part", "x");
    EXPECT_EQ(SweepStaleTemporaryTree(folder, "OUT", 8),
              std::vector<std::string>{"OUT/a/b/.deep.wmv.QwErTy.part"});
    ::close(folder);
}

TEST(SweepStaleTemporaries, NeverTakesTheFileOfAWriterAtWork) {
    CTempFolder tree;
    CFaultyFileIo io;
    io.RefuseUnnamedFiles();
    CAtomicFile file(tree.File("out/clip.wmv"), EFolderLink::Refuse, io);
    ASSERT_TRUE(file.Create(0600).Ok());
    ASSERT_TRUE(file.Write("x", 1).Ok());
    EXPECT_TRUE(SweepStaleTemporaries(file.FolderFd()).empty());
    ASSERT_TRUE(file.Commit(EFilePlacement::Replace).Ok());
    EXPECT_EQ(Entries(tree / "out"), std::set<std::string>{"clip.wmv"});
}

}  // namespace
