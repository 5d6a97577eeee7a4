// Several pravoly-cli watch processes on one source folder that keeps
// receiving files, one of them killed with SIGKILL now and then and started
// again: every file is protected exactly once, under its own name (a second
// file of a name that was done gets the next number in both folders), no
// output is ever replaced, and each source ends in the done folder beside
// its complete protected copy, which decrypts to the very source.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class CliWatchRaceTest : public CCliTest {
protected:
    std::vector<std::string> WatchArgs() const {
        return {"watch",  Path("src"),   Path("out"), Path("done"), "--config",
                m_config, "--settle-ms", "80",        "--jobs",     "2"};
    }

    void StartWatcher(std::unique_ptr<CChildProcess>& child) {
        child = std::make_unique<CChildProcess>();
        // The log read below is the Chinese one.
        ASSERT_TRUE(StartCli(*child, WatchArgs(), {"LANGUAGE=zh_CN"}));
        // Running, with its signals in hand, once it says it watches.
        for (int i = 0; i < 400 && child->StdoutSoFar().find(" 开始监视：") == std::string::npos;
             ++i) {
            std::this_thread::sleep_for(5ms);
        }
    }

    // A file arrives whole: written beside its name, then renamed to it.
    void Arrive(const std::string& relativePath) {
        const fs::path target = Path("src/" + relativePath);
        fs::create_directories(target.parent_path());
        const fs::path part = target.string() + ".part";
        fs::copy_file(m_input, part);
        fs::rename(part, target);
    }

    // Whether a watcher's log shows a file taken and not yet moved.
    static bool InHand(const std::string& log) {
        std::map<std::string, int> open;
        std::size_t at = 0;
        for (std::size_t end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = log.substr(at, end - at);
            for (const auto& [mark, step] :
                 {std::pair{" 开始加密：", 1}, std::pair{" 已移动：", -1}}) {
                const std::size_t found = line.find(mark);
                if (found != std::string::npos) {
                    std::string path = line.substr(found + std::strlen(mark));
                    path = path.substr(0, path.find(" → "));
                    open[path] += step;
                }
            }
        }
        for (const auto& [path, count] : open) {
            if (count > 0) {
                return true;
            }
        }
        return false;
    }

    // Every output's inode as first seen; FALSE once a name holds another file.
    bool WatchOutputs(std::map<std::string, ino_t>* pSeen) const {
        bool kept = true;
        for (const std::string& name : FilesBelow(Path("out"))) {
            struct stat st {};
            if (::stat(Path("out/" + name).c_str(), &st) != 0) {
                continue;
            }
            const auto [it, inserted] = pSeen->try_emplace(name, st.st_ino);
            kept = kept && (inserted || it->second == st.st_ino);
        }
        return kept;
    }
};

TEST_F(CliWatchRaceTest, EveryFileIsProtectedExactlyOnceWhileWatchersAreKilled) {
    fs::create_directories(Path("src"));
    constexpr int kWatchers = 3;
    std::unique_ptr<CChildProcess> watchers[kWatchers];
    for (auto& watcher : watchers) {
        StartWatcher(watcher);
    }

    // 24 files in four waves, one in a sub-folder, and a second clip_3.wmv
    // once the first is done; between the waves one watcher is killed.
    std::set<std::string> expected;
    std::map<std::string, ino_t> outputs;
    bool neverReplaced = true;
    std::vector<CRunResult> runs;
    std::mt19937 random(1234);
    int kills = 0;
    for (int wave = 0; wave < 4; ++wave) {
        for (int i = 0; i < 6; ++i) {
            const int n = wave * 6 + i;
            const std::string name =
                (n % 5 == 4 ? "sub/clip_" : "clip_") + std::to_string(n) + ".wmv";
            Arrive(name);
            expected.insert(name);
        }
        // The victim is one caught with a file in hand when there is one.
        std::unique_ptr<CChildProcess>* pVictim = &watchers[random() % kWatchers];
        const auto until = std::chrono::steady_clock::now() + 3s;
        for (bool caught = false; !caught && std::chrono::steady_clock::now() < until;) {
            for (auto& watcher : watchers) {
                if (InHand(watcher->StdoutSoFar())) {
                    pVictim = &watcher;
                    caught = true;
                    break;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        auto& victim = *pVictim;
        victim->Signal(SIGKILL);
        runs.push_back(victim->Wait(10s));
        ++kills;
        StartWatcher(victim);
        neverReplaced = WatchOutputs(&outputs) && neverReplaced;
        if (wave == 1) {
            for (int i = 0; i < 200 && !PathExists(Path("done/clip_3.wmv")); ++i) {
                std::this_thread::sleep_for(25ms);
                neverReplaced = WatchOutputs(&outputs) && neverReplaced;
            }
            Arrive("clip_3.wmv");
            expected.insert("clip_3 (1).wmv");
        }
    }
    // Until everything is done.
    for (int i = 0; i < 600 && FilesBelow(Path("done")).size() < expected.size(); ++i) {
        std::this_thread::sleep_for(25ms);
        neverReplaced = WatchOutputs(&outputs) && neverReplaced;
    }
    for (auto& watcher : watchers) {
        watcher->Signal(SIGTERM);
    }
    for (auto& watcher : watchers) {
        const CRunResult result = watcher->Wait(20s);
        EXPECT_EQ(result.m_exitCode, 0) << result.m_stderr;
        runs.push_back(result);
    }
    for (const CRunResult& run : runs) {
        Record(run);
    }
    neverReplaced = WatchOutputs(&outputs) && neverReplaced;

    std::string logs;
    for (const CRunResult& run : runs) {
        logs += run.m_stdout;
    }
    EXPECT_EQ(kills, 4);
    EXPECT_TRUE(neverReplaced) << logs;
    EXPECT_EQ(FilesBelow(Path("done")), expected) << logs;
    EXPECT_EQ(FilesBelow(Path("out")), expected) << logs;
    EXPECT_EQ(FilesBelow(Path("src")), std::set<std::string>{}) << logs;
    // The instances that stopped took their claim folders with them; the
    // killed ones' were taken back by those started after them.
    EXPECT_FALSE(PathExists(Path("src/.pravoly-claims"))) << logs;
    // No copy was completed twice, and none but the second clip_3 was numbered.
    for (const std::string& name : expected) {
        const std::regex completed(
            " 加密完成：[^\n]* → " +
            std::regex_replace(Path("out/" + name), std::regex(R"([()\[\].+*?^$\\|])"), R"(\$&)") +
            "\n");
        const auto count = std::distance(std::sregex_iterator(logs.begin(), logs.end(), completed),
                                         std::sregex_iterator());
        EXPECT_LE(count, 1) << name << "\n" << logs;
    }
    // Each copy is complete: it decrypts to the very source.
    const std::string original = ReadFileText(m_input);
    for (const std::string& name : expected) {
        const std::string restored = Path("restored.wmv");
        fs::remove(restored);
        const CRunResult decrypted =
            Cli({"decrypt", Path("out/" + name), restored, "--config", m_config});
        ASSERT_EQ(decrypted.m_exitCode, 0) << name << ": " << decrypted.m_stderr;
        EXPECT_EQ(ReadFileText(restored), original) << name;
        EXPECT_EQ(ReadFileText(Path("done/" + name)), original) << name;
    }
}

}  // namespace
