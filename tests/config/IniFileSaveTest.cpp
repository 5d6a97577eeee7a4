// Saving conf.ini: all or nothing, permissions, symbolic links, files that
// may not be written, faults part way, and use from several threads.

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/config/IniFileFixture.h"
#include "tests/support/faults/FaultyFileIo.h"

namespace {

using IniFileSave = IniFileFixture;

// Already in the form a save writes, with CR LF after each line, so loading and saving it
// unchanged gives the same bytes.
const std::string kOld = "; kept\r\n[CONFIG]\r\nWidth=480\r\nHeight=360\r\n";

// Keeps the permission bits and drops the file type. stat follows links, so a link gives its
// target's mode; a missing file gives 0, which matches no mode expected here.
mode_t ModeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST_F(IniFileSave, FaultPartWayLeavesTheOldFileWhole) {
    struct Case {
        EIoCall call;
        int error;
        std::size_t goodBytes;  // a write fails only after this many bytes
        const char* message;    // without the path
    };
    const Case cases[] = {
        {EIoCall::Write, ENOSPC, 0, "Disk full while accessing "},
        {EIoCall::Write, ENOSPC, 20, "Disk full while accessing "},
        {EIoCall::Write, EDQUOT, 20, "Disk full while accessing "},
        {EIoCall::Write, EIO, 20, "An unknown error occurred while accessing "},
        {EIoCall::SyncFile, ENOSPC, 0, "Disk full while accessing "},
        {EIoCall::SyncFile, EIO, 0, "An unknown error occurred while accessing "},
        {EIoCall::Link, EIO, 0, "An unknown error occurred while accessing "},
        {EIoCall::Rename, EIO, 0, "An unknown error occurred while accessing "},
    };
    // Each fault runs twice: over an existing file, which must keep its bytes, and with no file,
    // where none may appear.
    for (bool existing : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "call " << static_cast<int>(c.call) << " errno " << c.error << " after "
                         << c.goodBytes << (existing ? " over a file" : " new file"));
            std::filesystem::remove(m_path);
            if (existing) {
                WriteFileText(m_path, kOld);
            }
            // With no file this load fails and the store keeps the lines of the case before; the
            // checks below do not depend on them.
            m_store.Load();
            CFaultyFileIo io;
            // A write can fail in the middle of the data; the other calls fail outright.
            if (c.call == EIoCall::Write) {
                io.FailAfterBytes(c.call, c.goodBytes, c.error);
            } else {
                io.Fail(c.call, c.error);
            }
            m_store.SetIo(&io);
            Reports().clear();
            // The new line alone is over 100 bytes, so a fault after 20 bytes strikes inside the
            // text. SetString changes only the lines in memory; the save comes with the next call.
            m_store.SetString("CONFIG", "LicenseUrl", std::string(100, 'u').c_str());
            EXPECT_EQ(m_store.Save(), FALSE);
            // io ends with this pass of the loop, and the next Load would otherwise go through a
            // dead object.
            m_store.SetIo(nullptr);

            EXPECT_EQ(Reports(), std::vector<std::string>{c.message + m_path + "."});
            if (existing) {
                EXPECT_EQ(ReadFileText(m_path), kOld);
                // A save first builds a new file in the folder, so a failed one has to remove that
                // as well.
                EXPECT_EQ(ListFolder(m_folder), std::set<std::string>{"conf.ini"});
            } else {
                EXPECT_TRUE(ListFolder(m_folder).empty());
            }
        }
    }
}

TEST_F(IniFileSave, ShortWritesStillWriteEverything) {
    WriteFileText(m_path, kOld);
    m_store.Load();
    CFaultyFileIo io;
    // The 41 bytes of the result then need at least 14 writes, so a save that took one short write
    // for success would cut the file off.
    io.LimitTransfers(3);
    m_store.SetIo(&io);
    m_store.SetInt("CONFIG", "Width", 500);
    EXPECT_EQ(ReadFileText(m_path), "; kept\r\n[CONFIG]\r\nWidth=500\r\nHeight=360\r\n");
    EXPECT_EQ(m_store.GetInt("CONFIG", "Height", 0), 360);  // reads in small pieces too
    EXPECT_TRUE(Reports().empty());
}

TEST_F(IniFileSave, ReadFailingPartWayGivesDefaultsAndKeepsTheLines) {
    WriteFileText(m_path, kOld);
    ASSERT_EQ(m_store.Load(), TRUE);
    CFaultyFileIo io;
    // The first line takes 8 bytes, so the fault comes after "[CON", before the section header is
    // complete.
    io.FailAfterBytes(EIoCall::Read, 12, EIO);
    m_store.SetIo(&io);
    // Each lookup reads the file again. When that fails the caller gets its default, not the 480
    // still held from the last good load.
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 502), 502);
    EXPECT_EQ(Reports(), std::vector<std::string>{"An unknown error occurred while accessing " +
                                                  m_path + "."});
    m_store.SetIo(nullptr);
    // The lines of the last good load are still there to be saved.
    WriteFileText(m_path, "");
    EXPECT_EQ(m_store.Save(), TRUE);
    // The file was emptied before the save, so this text can only have come from the lines in
    // memory.
    EXPECT_EQ(ReadFileText(m_path), kOld);
}

TEST_F(IniFileSave, FileThatCannotBeOpenedGivesDefaultsSilently) {
    WriteFileText(m_path, kOld);
    CFaultyFileIo io;
    // Failing to open is treated more quietly than failing to read: defaults again, but no report.
    io.Fail(EIoCall::Open, EACCES);
    m_store.SetIo(&io);
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 502), 502);
    EXPECT_EQ(m_store.Load(), FALSE);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(IniFileSave, FolderThatTakesNoFileFailsSilently) {
    WriteFileText(m_path, kOld);
    m_store.Load();
    CFaultyFileIo io;
    io.Fail(EIoCall::Create, EACCES);
    m_store.SetIo(&io);
    // SetInt saves by itself, and that save fails without a word; the explicit Save shows the
    // result.
    m_store.SetInt("CONFIG", "Width", 1);
    EXPECT_EQ(m_store.Save(), FALSE);
    m_store.SetIo(nullptr);
    EXPECT_EQ(ReadFileText(m_path), kOld);
    // The lookup loads the file again, which drops the change that could not be saved.
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 0), 480);

    CIniFile elsewhere(CP_UTF8);
    // A store given its path by SetFileName does not make the missing folder, so the save has
    // nowhere to put its file.
    elsewhere.SetFileName((m_folder + "/missing/conf.ini").c_str());
    elsewhere.SetInt("CONFIG", "Width", 1);
    EXPECT_EQ(elsewhere.Save(), FALSE);
    EXPECT_EQ(ListFolder(m_folder), std::set<std::string>{"conf.ini"});
    EXPECT_TRUE(Reports().empty());
}

TEST_F(IniFileSave, FolderWithoutWriteAccessFailsSilently) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not stop the super-user";
    }
    WriteFileText(m_path, kOld);
    m_store.Load();
    chmod(m_folder.c_str(), 0555);
    m_store.SetInt("CONFIG", "Width", 1);
    EXPECT_EQ(m_store.Save(), FALSE);
    // Write access must be back before TearDown, or the folder's contents could not be removed.
    chmod(m_folder.c_str(), 0755);
    EXPECT_EQ(ReadFileText(m_path), kOld);
    EXPECT_TRUE(Reports().empty());
}

// A file without write permission stays as it is, also for the super-user,
// and although a rename into the folder would be allowed.
TEST_F(IniFileSave, ReadOnlyFileIsLeftAlone) {
    WriteFileText(m_path, kOld);
    chmod(m_path.c_str(), 0444);
    m_store.Load();
    m_store.SetInt("CONFIG", "Width", 600);
    EXPECT_EQ(m_store.Save(), FALSE);
    EXPECT_EQ(ReadFileText(m_path), kOld);
    EXPECT_EQ(ModeOf(m_path), 0444u);
    // The refused 600 is gone once the lookup has read the file again.
    EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 0), 480);
    EXPECT_EQ(ListFolder(m_folder), std::set<std::string>{"conf.ini"});
    EXPECT_TRUE(Reports().empty());
}

TEST_F(IniFileSave, NewFileIsPrivateAndAnOldOneKeepsItsMode) {
    // With no mask in force, the 0600 below must come from the save itself and not from the
    // caller's umask.
    mode_t oldMask = umask(0);
    m_store.SetInt("CONFIG", "Width", 1);
    umask(oldMask);
    EXPECT_EQ(ModeOf(m_path), 0600u);

    // The old mask is back here. Under a common mask of 022, a file merely created with 0666 would
    // end up 0644, so the mode has to be set on the new file explicitly. Each mode also serves as
    // the value, 0640 being 416, so each pass writes a different text.
    for (mode_t mode : {0640u, 0604u, 0600u, 0666u}) {
        chmod(m_path.c_str(), mode);
        m_store.SetInt("CONFIG", "Width", static_cast<int>(mode));
        EXPECT_EQ(ModeOf(m_path), mode);
        EXPECT_EQ(m_store.GetInt("CONFIG", "Width", 0), static_cast<int>(mode));
    }
}

TEST_F(IniFileSave, SymbolicLinksSurvive) {
    // The target sits in its own folder, so the last check can tell whether a save left anything
    // beside it.
    std::filesystem::create_directory(m_folder + "/real");
    std::string target = m_folder + "/real/target.ini";
    WriteFileText(target, kOld);
    chmod(target.c_str(), 0640);

    struct Case {
        std::string link;   // the link at conf.ini
        std::string chain;  // a second link the first one names, or empty
    };
    // A relative link, which counts from the folder of the link, an absolute one, and a chain of
    // two links.
    const Case cases[] = {
        {"real/target.ini", ""},
        {target, ""},
        {m_folder + "/second", "real/target.ini"},
    };
    // Rises with each case, so the text left by the case before cannot pass for a new save.
    int width = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // Removes the link itself; the target stays for the next case.
        std::filesystem::remove(m_path);
        std::filesystem::remove(m_folder + "/second");
        std::filesystem::create_symlink(c.link, m_path);
        if (!c.chain.empty()) {
            std::filesystem::create_symlink(c.chain, m_folder + "/second");
        }
        m_store.Load();
        m_store.SetInt("CONFIG", "Width", ++width);
        // Renaming a new file onto conf.ini would replace the link, so the save has to resolve it
        // first and replace the target.
        EXPECT_TRUE(std::filesystem::is_symlink(m_path));
        EXPECT_EQ(std::filesystem::read_symlink(m_path).string(), c.link);
        EXPECT_EQ(ReadFileText(target),
                  "; kept\r\n[CONFIG]\r\nWidth=" + std::to_string(width) + "\r\nHeight=360\r\n");
        EXPECT_EQ(ModeOf(target), 0640u);
        EXPECT_EQ(ListFolder(m_folder + "/real"), std::set<std::string>{"target.ini"});
    }
}

TEST_F(IniFileSave, DanglingLinkGetsItsTargetCreated) {
    std::filesystem::create_symlink("made.ini", m_path);
    // Nothing was loaded, so the created target holds just the new section and key.
    m_store.SetInt("CONFIG", "Width", 1);
    EXPECT_TRUE(std::filesystem::is_symlink(m_path));
    EXPECT_EQ(ReadFileText(m_folder + "/made.ini"), "[CONFIG]\r\nWidth=1\r\n");
    EXPECT_EQ(ModeOf(m_folder + "/made.ini"), 0600u);
}

TEST_F(IniFileSave, LinkToReadOnlyFileChangesNothing) {
    WriteFileText(m_folder + "/locked.ini", kOld);
    chmod((m_folder + "/locked.ini").c_str(), 0444);
    std::filesystem::create_symlink("locked.ini", m_path);
    m_store.Load();
    m_store.SetInt("CONFIG", "Width", 1);
    // The mode that counts is that of the target, not of the link, whose own bits do not restrict
    // writing.
    EXPECT_EQ(ReadFileText(m_folder + "/locked.ini"), kOld);
    EXPECT_TRUE(std::filesystem::is_symlink(m_path));
}

TEST_F(IniFileSave, ManyThreadsShareOneStore) {
    WriteFileText(m_path, kOld);
    m_store.Load();
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    // One slot for each thread, so counting needs no lock; the slots are read after the joins.
    std::vector<int> wrongReads(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &wrongReads] {
            std::string key = "Key" + std::to_string(t);
            for (int round = 1; round <= kRounds; ++round) {
                m_store.SetInt("CONFIG", key.c_str(), round);
                // Each lookup reloads the shared lines while other threads change and save them. A
                // half-written file, or a reload between a change and its save, would lose Width
                // or this thread's key.
                if (m_store.GetInt("CONFIG", "Width", 0) != 480 ||
                    m_store.GetInt("CONFIG", key.c_str(), 0) != round) {
                    ++wrongReads[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrongReads, std::vector<int>(kThreads, 0));
    for (int t = 0; t < kThreads; ++t) {
        // No save may have dropped another thread's key: all eight must hold their last round, 40.
        EXPECT_EQ(m_store.GetInt("CONFIG", ("Key" + std::to_string(t)).c_str(), 0), kRounds);
    }
    EXPECT_EQ(ListFolder(m_folder), std::set<std::string>{"conf.ini"});
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
