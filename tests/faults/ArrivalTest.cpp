// A thousand files arriving in a watched folder while pravoly-cli watch
// runs, in new sub-folders too, some of them written in two parts with a
// pause between: shorter than the settling interval for most, longer for a
// few, which then look settled half-written and may be taken so (their
// protection fails, or finds the file changed under it) and are taken again
// once complete. What must hold: every file is protected from its complete
// content and moved to the done folder exactly once, and every file written
// without a long pause is protected exactly once; nothing is lost, nothing
// is left in the source folder, and the log shows no secret.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/faults/FaultsSupport.h"
#include "tests/support/StatusAssert.h"

namespace fs = std::filesystem;
using namespace faults_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFiles = 1000;
constexpr int kSettleMs = 300;

// A file written in two parts: its descriptor stays open until the rest
// is due.
struct CPartialWrite {
    int m_fd = -1;
    std::string m_rest;
};

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// How many times each file is named in the log lines that begin with
// prefix (the engine's own words for an event).
std::map<std::string, int> CountEvents(const std::string& log, const std::string& prefix) {
    std::map<std::string, int> counts;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(prefix);
        if (at == std::string::npos) {
            continue;
        }
        const std::size_t start = at + prefix.size();
        const std::size_t end = line.find(" → ", start);
        ++counts[line.substr(start, end == std::string::npos ? std::string::npos : end - start)];
    }
    return counts;
}

// The log lines that name relative, for a failure's message.
std::string LinesAbout(const std::string& log, const std::string& relative) {
    std::istringstream lines(log);
    std::string about;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("：" + relative) != std::string::npos) {
            about += line + "\n";
        }
    }
    return about;
}

TEST(ArrivalTest, AThousandFilesArrivingWhileWatchingAreEachProtectedOnce) {
    if (!HaveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is not available";
    }
    CTempFolder tree;
    const std::unique_ptr<CSecrets> secrets = MakeSecrets();
    const std::string config = tree.File("conf.ini");
    WriteConfig(config, *secrets);
    const std::string capture = tree.Folder("capture");
    const std::string scratch = tree.Folder("scratch");
    const std::string media = tree.File("media/tiny.wmv");
    ASSERT_TRUE(IsOk(MakeMedia(media,
                               "-f lavfi -i testsrc=size=32x24:rate=5 -t 0.6 -c:v wmv2 "
                               "-b:v 20k -packet_size 512")));
    const std::string bytes = ReadFileText(media);
    const std::string source = tree.Folder("src");
    const std::string output = tree.Folder("out");
    const std::string done = tree.Folder("done");

    CCliProcess watch;
    ASSERT_TRUE(watch.Start({"watch", source, output, done, "--config", config, "--settle-ms",
                             std::to_string(kSettleMs), "--jobs", "8"},
                            tree.Root(), capture, false, {"LANGUAGE=zh_CN"}));  // its Chinese log
    const Clock::time_point started = Clock::now();
    while (watch.StdoutSoFar().find("开始监视") == std::string::npos) {
        ASSERT_FALSE(watch.HasEnded()) << "watch ended at once";
        ASSERT_LT(Clock::now() - started, std::chrono::seconds(10)) << "watch did not start";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::multimap<Clock::time_point, CPartialWrite> partial;  // by due time
    auto finishDue = [&] {
        while (!partial.empty() && partial.begin()->first <= Clock::now()) {
            EXPECT_TRUE(WriteAll(partial.begin()->second.m_fd, partial.begin()->second.m_rest));
            ::close(partial.begin()->second.m_fd);
            partial.erase(partial.begin());
        }
    };
    std::vector<std::string> names;
    std::set<std::string> pausedLong;
    for (int i = 0; i < kFiles; ++i) {
        const std::string relative =
            "batch" + std::to_string(i % 10) + "/clip_" + std::to_string(i) + ".wmv";
        names.push_back(relative);
        fs::create_directories((fs::path(source) / relative).parent_path());
        const std::string path = source + "/" + relative;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        if (i % 10 == 3) {
            // Half now, the rest after a pause: mostly shorter than the
            // settling interval, for every 50th file longer.
            const std::size_t half = bytes.size() / 2;
            ASSERT_TRUE(WriteAll(fd, bytes.substr(0, half)));
            const bool pauseLong = i % 50 == 3;
            if (pauseLong) {
                pausedLong.insert(relative);
            }
            const auto pause = std::chrono::milliseconds(pauseLong ? kSettleMs * 3 : kSettleMs / 4);
            partial.emplace(Clock::now() + pause, CPartialWrite{fd, bytes.substr(half)});
        } else {
            ASSERT_TRUE(WriteAll(fd, bytes));
            ::close(fd);
        }
        finishDue();
        if (i % 4 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    while (!partial.empty()) {
        std::this_thread::sleep_until(partial.begin()->first);
        finishDue();
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (FilesBelow(done).size() < static_cast<std::size_t>(kFiles) && Clock::now() < deadline &&
           !watch.HasEnded()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Nothing more may happen once all is done: let a stray second run show.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kSettleMs));
    watch.Signal(SIGTERM);
    const CRunResult run = watch.Wait();
    EXPECT_EQ(run.m_exitCode, 0) << run.m_stderr;
    EXPECT_TRUE(ShowsNoSecret(run.m_stdout, *secrets));
    EXPECT_TRUE(ShowsNoSecret(run.m_stderr, *secrets));

    EXPECT_EQ(FilesBelow(source), std::set<std::string>()) << "files left in the source folder";
    const std::map<std::string, int> protectedCounts = CountEvents(run.m_stdout, "加密完成：");
    const std::map<std::string, int> movedCounts = CountEvents(run.m_stdout, "已移动：");
    int checked = 0;
    for (const std::string& relative : names) {
        SCOPED_TRACE(relative);
        const auto protectedCount = protectedCounts.find(relative);
        const auto movedCount = movedCounts.find(relative);
        const int protections =
            protectedCount == protectedCounts.end() ? 0 : protectedCount->second;
        if (pausedLong.count(relative)) {
            EXPECT_GE(protections, 1) << LinesAbout(run.m_stdout, relative);
        } else {
            EXPECT_EQ(protections, 1) << LinesAbout(run.m_stdout, relative);
        }
        EXPECT_EQ(movedCount == movedCounts.end() ? 0 : movedCount->second, 1)
            << LinesAbout(run.m_stdout, relative);
        EXPECT_TRUE(ReadFileText(done + "/" + relative) == bytes) << "not in the done folder whole";
        EXPECT_TRUE(IsCompleteCopy(output + "/" + relative, bytes, secrets->m_seed, scratch));
        if (::testing::Test::HasFailure() && ++checked > 5) {
            break;  // the first few failures tell the story
        }
    }
    EXPECT_EQ(FilesBelow(output).size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
