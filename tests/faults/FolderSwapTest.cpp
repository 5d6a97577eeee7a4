// A folder below the output and done folders swapped for a symbolic link to
// a folder elsewhere, again and again, while the watch mode works through a
// batch. The watch mode checks each folder without following links and then
// writes only through the folder it checked, so whatever the moment of a
// swap: nothing appears outside the output and done folders, and each
// source is either protected into the output folder and moved to the done
// folder, or left in the source folder with a log line saying why.

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "tests/faults/FaultsSupport.h"
#include "tests/support/StatusAssert.h"

namespace fs = std::filesystem;
using namespace faults_test;

namespace {

// Swaps folder/name with folder/name.link, a symbolic link to elsewhere, in
// one atomic exchange after another until stopped; leaves the real folder
// at its name.
class CFolderSwapper {
public:
    CFolderSwapper(const std::string& folder, const std::string& name, const std::string& elsewhere)
        : m_real(folder + "/" + name), m_link(folder + "/" + name + ".link") {
        fs::create_directories(m_real);
        fs::create_directory_symlink(elsewhere, m_link);
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                if (::renameat2(AT_FDCWD, m_real.c_str(), AT_FDCWD, m_link.c_str(),
                                RENAME_EXCHANGE) == 0) {
                    ++m_swaps;
                }
                std::this_thread::yield();
            }
            if (m_swaps % 2 != 0) {
                (void)::renameat2(AT_FDCWD, m_real.c_str(), AT_FDCWD, m_link.c_str(),
                                  RENAME_EXCHANGE);
            }
        });
    }
    ~CFolderSwapper() { Stop(); }

    // Stops swapping; the number of swaps made.
    long Stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_swaps;
    }

private:
    std::string m_real;
    std::string m_link;
    std::atomic<bool> m_stop{false};
    long m_swaps = 0;
    std::thread m_thread;
};

TEST(FolderSwapTest, ASubFolderSwappedForALinkNeverTakesACopyOutside) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not available";
    }
    CTempFolder tree;
    const std::unique_ptr<CSecrets> secrets = MakeSecrets();
    const std::string config = tree.File("conf.ini");
    WriteConfig(config, *secrets);
    const std::string tiny = tree.File("media/tiny.wmv");
    ASSERT_TRUE(IsOk(MakeMedia(tiny,
                               "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                               "sine=sample_rate=22050 -t 0.5 -c:v wmv2 -c:a wmav2")));
    const std::string bytes = ReadFileText(tiny);
    const std::string source = tree.Folder("src");
    const std::string output = tree.Folder("out");
    const std::string done = tree.Folder("done");
    const std::string outside = tree.Folder("outside");
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) {
        tree.Write("src/a/clip_" + std::to_string(i) + ".wmv", bytes);
    }

    CRunResult run;
    long swaps = 0;
    {
        CFolderSwapper outputSwap(output, "a", outside + "/out");
        CFolderSwapper doneSwap(done, "a", outside + "/done");
        fs::create_directories(outside + "/out");
        fs::create_directories(outside + "/done");
        run = RunCli({"watch", source, output, done, "--config", config, "--settle-ms", "0",
                      "--jobs", "4", "--once"},
                     tree.Root(), tree.Folder("capture"), false,
                     {"LANGUAGE=zh_CN"});  // its Chinese log is read below
        swaps = outputSwap.Stop() + doneSwap.Stop();
    }
    EXPECT_GT(swaps, 0);
    EXPECT_TRUE(ShowsNoSecret(run.m_stdout + run.m_stderr, *secrets));
    EXPECT_EQ(FilesBelow(outside), std::set<std::string>()) << run.m_stdout;

    const std::string scratch = tree.Folder("scratch");
    int protectedFiles = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string relative = "a/clip_" + std::to_string(i) + ".wmv";
        SCOPED_TRACE(relative);
        const bool inSource = PathExists(source + "/" + relative);
        const bool inDone = PathExists(done + "/" + relative);
        EXPECT_NE(inSource, inDone)
            << (inSource ? "in both folders" : "lost") << run.m_stdout << run.m_stderr;
        if (inDone) {
            ++protectedFiles;
            EXPECT_TRUE(IsCompleteCopy(output + "/" + relative, bytes, secrets->m_seed, scratch));
        } else if (inSource) {
            EXPECT_NE(run.m_stdout.find("加密失败：" + relative + "："), std::string::npos)
                << run.m_stdout;
        }
    }
    // Copies of files that failed at their move may be there too; nothing else.
    for (const std::string& relative : FilesBelow(output)) {
        EXPECT_TRUE(relative.starts_with("a/clip_")) << relative;
    }
    RecordProperty("protected", protectedFiles);
}

}  // namespace
