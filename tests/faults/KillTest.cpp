// pravoly-cli killed with SIGKILL at random moments, which no handler can
// soften: the kill may come before the work, while the copy is written,
// between its flush and its rename, or after. What must hold after each:
// the source is byte for byte what it was; the output name holds nothing or
// a complete protected copy (never part of one); in the watch mode every
// file is either still in the source folder or in the done folder with its
// complete protected copy, and a restart finishes the work. The random
// moments come from a seed printed with every failure, so a failing
// sequence can be replayed (PRAVOLY_FAULTS_SEED).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "tests/faults/FaultsSupport.h"
#include "tests/support/StatusAssert.h"

namespace fs = std::filesystem;
using namespace faults_test;
using Clock = std::chrono::steady_clock;

namespace {

unsigned RandomSeed() {
    if (const char* given = std::getenv("PRAVOLY_FAULTS_SEED")) {
        return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    }
    return std::random_device()();
}

class KillTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg is not available";
        }
        m_secrets = MakeSecrets();
        m_config = m_tree.File("conf.ini");
        WriteConfig(m_config, *m_secrets);
        m_capture = m_tree.Folder("capture");
        m_scratch = m_tree.Folder("scratch");
    }

    void TearDown() override {
        for (const CRunResult& run : m_runs) {
            EXPECT_TRUE(ShowsNoSecret(run.m_stdout, *m_secrets));
            EXPECT_TRUE(ShowsNoSecret(run.m_stderr, *m_secrets));
        }
    }

    // Starts pravoly-cli, waits until ready(child) holds (checked every
    // 200 us; at most 20 s, or until the program ends), then for delay,
    // kills it, and keeps what it printed. *pWhileWriting (when given) tells
    // whether it was writing a copy below writingFolder when it was killed.
    CRunResult RunAndKill(const std::vector<std::string>& args,
                          const std::function<bool(const CCliProcess&)>& ready,
                          std::chrono::microseconds delay, const std::string& writingFolder = {},
                          bool* pWhileWriting = nullptr) {
        CCliProcess child;
        EXPECT_TRUE(child.Start(args, m_tree.Root(), m_capture, false, m_environment));
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while (!ready(child) && !child.HasEnded() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(delay);
        if (pWhileWriting != nullptr) {
            *pWhileWriting = child.IsWritingBelow(writingFolder);
        }
        child.Signal(SIGKILL);
        m_runs.push_back(child.Wait());
        return m_runs.back();
    }

    CRunResult Run(const std::vector<std::string>& args) {
        m_runs.push_back(RunCli(args, m_tree.Root(), m_capture, false, m_environment));
        return m_runs.back();
    }

    CTempFolder m_tree;
    std::unique_ptr<CSecrets> m_secrets;
    std::string m_config;
    std::string m_capture;
    std::string m_scratch;
    std::vector<CRunResult> m_runs;
    std::vector<std::string> m_environment;  // for every pravoly-cli run
};

// Every entry of folder that is neither the output name nor a temporary
// file of a protection.
std::string Strangers(const std::string& folder, const std::string& outputName) {
    std::string strangers;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != outputName && !IsTemporaryName(name)) {
            strangers += name + "\n";
        }
    }
    return strangers;
}

TEST_F(KillTest, SingleProtectionKilledAtRandomMomentsLeavesTheSourceAndNoPartialOutput) {
    // About 16 MB, so that a protection lasts long enough to be hit.
    const std::string clip = m_tree.File("clip.wmv");
    ASSERT_TRUE(IsOk(MakeMedia(clip,
                               "-f lavfi -i testsrc2=size=320x240:rate=25,noise=alls=100:allf=t "
                               "-t 2 -c:v wmv2 -qscale:v 1 -an")));
    const std::string input = m_tree.File("in/big.wmv");
    ASSERT_TRUE(IsOk(MakeMedia(input, "-stream_loop 1 -i " + clip + " -c copy")));
    fs::remove(clip);
    const std::string source = ReadFileText(input);
    const std::string outFolder = m_tree.Folder("out");
    const std::string output = outFolder + "/big_drm.wmv";
    const std::vector<std::string> args{"protect", input,     "--id",     "V42",
                                        "--out",   outFolder, "--config", m_config};

    // One whole run tells how long the work takes here.
    const Clock::time_point start = Clock::now();
    const CRunResult whole = Run(args);
    const auto duration =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_EQ(whole.m_exitCode, 0) << whole.m_stderr;
    ASSERT_TRUE(IsCompleteCopy(output, source, m_secrets->m_seed, m_scratch));

    const unsigned seed = RandomSeed();
    SCOPED_TRACE("PRAVOLY_FAULTS_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Half the kills come at any moment of a whole run's time; half once the
    // copy is being written, at any moment of half that time.
    std::uniform_int_distribution<long> anyMoment(0, duration.count() * 5 / 4);
    std::uniform_int_distribution<long> writingMoment(0, duration.count() / 2);
    const std::function<bool(const CCliProcess&)> always = [](const CCliProcess&) { return true; };
    const std::function<bool(const CCliProcess&)> writing = [&](const CCliProcess& child) {
        return child.IsWritingBelow(outFolder);
    };
    int killedWhileWriting = 0;
    for (int round = 0; round < 12; ++round) {
        // Every other pair of rounds starts with the earlier copy at the
        // output name.
        if (round % 4 < 2) {
            fs::remove(output);
        }
        const bool whileWriting = round % 2 == 1;
        const std::chrono::microseconds delay(whileWriting ? writingMoment(random)
                                                           : anyMoment(random));
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " +
                     std::to_string(delay.count()) + " us after " +
                     (whileWriting ? "the copy was begun" : "the start"));
        bool killedWriting = false;
        const CRunResult run =
            RunAndKill(args, whileWriting ? writing : always, delay, outFolder, &killedWriting);
        ASSERT_TRUE(run.m_termSignal == SIGKILL || run.m_exitCode == 0) << run.m_stderr;
        killedWhileWriting += killedWriting && run.m_termSignal == SIGKILL ? 1 : 0;

        EXPECT_TRUE(ReadFileText(input) == source) << "the source changed";
        // What a kill leaves is at most a hidden temporary file (none where
        // the copy has no name while it is written), never the output name;
        // the next run removes it.
        EXPECT_EQ(Strangers(outFolder, "big_drm.wmv"), "");
        if (PathExists(output)) {
            EXPECT_TRUE(IsCompleteCopy(output, source, m_secrets->m_seed, m_scratch));
        }
    }
    EXPECT_GT(killedWhileWriting, 0) << "no kill came while the copy was written";

    // The next run after all that does the whole work.
    fs::remove(output);
    const CRunResult last = Run(args);
    EXPECT_EQ(last.m_exitCode, 0) << last.m_stderr;
    EXPECT_TRUE(IsCompleteCopy(output, source, m_secrets->m_seed, m_scratch));
    EXPECT_EQ(FilesBelow(outFolder), std::set<std::string>{"big_drm.wmv"});
}

// The watch mode's folders and what each source file held.
class CBatch {
public:
    // The three folders below folder in tree.
    CBatch(const CTempFolder& tree, const std::string& folder, const CSecrets& secrets,
           const std::string& scratch)
        : m_source(tree.Folder(folder + "/src")),
          m_output(tree.Folder(folder + "/out")),
          m_done(tree.Folder(folder + "/done")),
          m_secrets(secrets),
          m_scratch(scratch) {}

    void Add(const std::string& relative, const std::string& bytes) {
        fs::create_directories(fs::path(m_source + "/" + relative).parent_path());
        WriteFileText(m_source + "/" + relative, bytes);
        m_files[relative] = bytes;
    }

    // Checks that every file is in exactly one place, whole, and that a file
    // in the done folder has its complete copy; counts those done.
    std::size_t CheckEveryFile() {
        std::size_t done = 0;
        for (const auto& [relative, bytes] : m_files) {
            SCOPED_TRACE(relative);
            // A killed instance's claimed file counts as in the source
            // folder: the next instance returns it there.
            const std::string claimed = Claimed(relative);
            const bool inSource = PathExists(m_source + "/" + relative) || !claimed.empty();
            const bool inDone = PathExists(m_done + "/" + relative);
            EXPECT_NE(inSource, inDone) << (inSource ? "in both folders" : "lost");
            EXPECT_FALSE(PathExists(m_source + "/" + relative) && !claimed.empty())
                << "in the source folder and claimed";
            const std::string where = inSource
                                          ? (claimed.empty() ? m_source + "/" + relative : claimed)
                                          : m_done + "/" + relative;
            EXPECT_TRUE(ReadFileText(where) == bytes) << "the source changed";
            const std::string output = m_output + "/" + relative;
            if (inDone) {
                ++done;
                EXPECT_TRUE(PathExists(output)) << "done without its protected copy";
            }
            if (PathExists(output) && !IsKnownComplete(output)) {
                EXPECT_TRUE(IsCompleteCopy(output, bytes, m_secrets.m_seed, m_scratch));
            }
        }
        for (const std::string& relative : FilesBelow(m_source)) {
            // Below the claims folder: INSTANCE/lease or INSTANCE/ENTRY/RELATIVE.
            std::string known = relative;
            if (relative.starts_with(".pravoly-claims/")) {
                const auto parts = std::count(relative.begin(), relative.end(), '/');
                if (parts == 2 && relative.ends_with("/lease")) {
                    continue;
                }
                known = relative.substr(relative.find('/', relative.find('/', 16) + 1) + 1);
            }
            EXPECT_EQ(m_files.count(known), 1u) << "a stranger in the source folder: " << relative;
        }
        for (const std::string& relative : FilesBelow(m_done)) {
            EXPECT_EQ(m_files.count(relative), 1u) << "a stranger in the done folder: " << relative;
        }
        for (const std::string& relative : FilesBelow(m_output)) {
            EXPECT_TRUE(m_files.count(relative) == 1 ||
                        IsTemporaryName(fs::path(relative).filename().string()))
                << "a stranger in the output folder: " << relative;
        }
        return done;
    }

    std::vector<std::string> Args(const std::string& config) const {
        return {"watch", m_source,      m_output, m_done,   "--config",
                config,  "--settle-ms", "20",     "--jobs", "3"};
    }

    std::size_t Count() const { return m_files.size(); }

    // Whether any claim folder is left below the source folder.
    bool HasClaims() const { return PathExists(m_source + "/.pravoly-claims"); }

    // The files in the done folder now.
    std::size_t DoneNow() const { return FilesBelow(m_done).size(); }

    // Whether child is writing a protected copy into the output folder now.
    bool IsWriting(const CCliProcess& child) const { return child.IsWritingBelow(m_output); }

    // The temporary files in the output and done folders now.
    std::set<std::string> Temporaries() const {
        std::set<std::string> found;
        for (const std::string* root : {&m_output, &m_done}) {
            for (const std::string& relative : FilesBelow(*root)) {
                if (IsTemporaryName(fs::path(relative).filename().string())) {
                    found.insert(*root + "/" + relative);
                }
            }
        }
        return found;
    }

private:
    // The path of relative as claimed by some instance, or empty.
    std::string Claimed(const std::string& relative) const {
        const std::string claims = m_source + "/.pravoly-claims";
        for (const std::string& instance : ListFolder(claims)) {
            for (const std::string& entry : ListFolder(claims + "/" + instance)) {
                std::string path = claims + "/" + instance + "/" + entry + "/" + relative;
                if (PathExists(path)) {
                    return path;
                }
            }
        }
        return {};
    }

    // A copy checked before and not replaced since needs no second check.
    bool IsKnownComplete(const std::string& output) {
        struct stat st;
        if (::stat(output.c_str(), &st) != 0) {
            return false;
        }
        const auto identity = std::make_pair(st.st_ino, st.st_mtim.tv_nsec);
        const bool known = m_checked[output] == identity;
        m_checked[output] = identity;
        return known;
    }

    std::string m_source;
    std::string m_output;
    std::string m_done;
    const CSecrets& m_secrets;
    std::string m_scratch;
    std::map<std::string, std::string> m_files;
    std::map<std::string, std::pair<ino_t, long>> m_checked;
};

TEST_F(KillTest, WatchModeKilledAndRestartedLosesNoFileAndFinishes) {
    const std::string mid = m_tree.File("media/mid.wmv");
    const std::string tiny = m_tree.File("media/tiny.wmv");
    ASSERT_TRUE(IsOk(MakeMedia(mid,
                               "-f lavfi -i testsrc2=size=320x240:rate=25,noise=alls=60:allf=t "
                               "-t 1 -c:v wmv2 -qscale:v 2 -an")));
    ASSERT_TRUE(IsOk(MakeMedia(tiny,
                               "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                               "sine=sample_rate=22050 -t 0.5 -c:v wmv2 -c:a wmav2")));
    const std::string midBytes = ReadFileText(mid);
    const std::string tinyBytes = ReadFileText(tiny);
    CBatch batch(m_tree, "batch", *m_secrets, m_scratch);
    CBatch trial(m_tree, "trial", *m_secrets, m_scratch);
    for (int i = 0; i < 30; ++i) {
        const std::string folder = i % 3 == 0 ? "" : (i % 3 == 1 ? "a/" : "a/b/");
        const std::string name = folder + "clip_" + std::to_string(i) + ".wmv";
        batch.Add(name, i % 2 ? midBytes : tinyBytes);
        trial.Add(name, i % 2 ? midBytes : tinyBytes);
    }
    // A whole run on a copy of the folder tells how long the work takes here.
    std::vector<std::string> trialArgs = trial.Args(m_config);
    trialArgs.push_back("--once");
    const Clock::time_point start = Clock::now();
    const CRunResult whole = Run(trialArgs);
    const auto duration =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    ASSERT_EQ(whole.m_exitCode, 0) << whole.m_stdout << whole.m_stderr;
    ASSERT_EQ(trial.CheckEveryFile(), trial.Count());

    const unsigned seed = RandomSeed();
    SCOPED_TRACE("PRAVOLY_FAULTS_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    // Each round gets part of the way, and the next starts again from what
    // the last one left. The kills come in turn: once a chosen number more
    // files are done, once a copy is being written, and at any moment of the
    // time a whole run takes; each after a random delay of its own.
    std::uniform_int_distribution<long> anyMoment(0, duration.count());
    std::uniform_int_distribution<long> shortly(0, 2000);
    bool killedHalfWay = false;
    for (int round = 0; round < 10; ++round) {
        const std::size_t doneBefore = batch.CheckEveryFile();
        if (doneBefore == batch.Count() || HasFailure()) {
            break;
        }
        std::function<bool(const CCliProcess&)> ready = [](const CCliProcess&) { return true; };
        std::string when = "the start";
        if (round % 3 == 0) {
            // At most half of what is left, so that files finishing side by
            // side cannot all be done before the kill lands.
            const std::size_t left = batch.Count() - doneBefore;
            const std::size_t more = std::uniform_int_distribution<std::size_t>(
                1, std::max<std::size_t>(1, left / 2))(random);
            ready = [&batch, target = doneBefore + more](const CCliProcess&) {
                return batch.DoneNow() >= target;
            };
            when = std::to_string(more) + " more files were done";
        } else if (round % 3 == 1) {
            ready = [&batch](const CCliProcess& child) { return batch.IsWriting(child); };
            when = "a copy was begun";
        }
        const std::chrono::microseconds delay(round % 3 == 2 ? anyMoment(random) : shortly(random));
        SCOPED_TRACE("round " + std::to_string(round) + ", killed " +
                     std::to_string(delay.count()) + " us after " + when);
        const CRunResult run = RunAndKill(batch.Args(m_config), ready, delay);
        EXPECT_EQ(run.m_termSignal, SIGKILL) << run.m_stderr;
        const std::size_t done = batch.CheckEveryFile();
        killedHalfWay = killedHalfWay || (done > 0 && done < batch.Count());
    }
    if (HasFailure()) {
        return;
    }
    EXPECT_TRUE(killedHalfWay) << "no kill came part way through the folder";

    // A restart finishes whatever is left.
    std::vector<std::string> once = batch.Args(m_config);
    once.push_back("--once");
    const CRunResult last = Run(once);
    EXPECT_EQ(last.m_exitCode, 0) << last.m_stdout << last.m_stderr;
    EXPECT_EQ(batch.CheckEveryFile(), batch.Count());
    EXPECT_EQ(batch.Temporaries(), std::set<std::string>());
    EXPECT_FALSE(batch.HasClaims()) << "a claim folder was left";
}

TEST_F(KillTest, WithoutUnnamedFilesWhatAKillLeavesIsRemovedByTheNextRun) {
    // The writers fall back to hidden named files, which a kill leaves.
    m_environment = WithoutUnnamedFiles();
    const std::string clip = m_tree.File("media/clip.wmv");
    ASSERT_TRUE(IsOk(MakeMedia(clip,
                               "-f lavfi -i testsrc2=size=320x240:rate=25,noise=alls=100:allf=t "
                               "-t 2 -c:v wmv2 -qscale:v 1 -an")));
    const std::string input = m_tree.File("in/big.wmv");
    ASSERT_TRUE(IsOk(MakeMedia(input, "-stream_loop 1 -i " + clip + " -c copy")));
    const std::string source = ReadFileText(input);
    const std::string outFolder = m_tree.Folder("out");
    const std::vector<std::string> args{"protect", input,     "--id",     "V42",
                                        "--out",   outFolder, "--config", m_config};
    auto temporaries = [](const std::string& folder) {
        std::set<std::string> found;
        for (const std::string& relative : FilesBelow(folder)) {
            if (IsTemporaryName(fs::path(relative).filename().string())) {
                found.insert(relative);
            }
        }
        return found;
    };
    const std::function<bool(const CCliProcess&)> writingOut = [&](const CCliProcess& child) {
        return child.IsWritingBelow(outFolder);
    };
    for (int attempt = 0; attempt < 5 && temporaries(outFolder).empty(); ++attempt) {
        (void)RunAndKill(args, writingOut, std::chrono::microseconds(0));
    }
    ASSERT_EQ(temporaries(outFolder).size(), 1u) << "no kill came while the copy was written";
    const CRunResult again = Run(args);
    EXPECT_EQ(again.m_exitCode, 0) << again.m_stderr;
    EXPECT_TRUE(IsCompleteCopy(outFolder + "/big_drm.wmv", source, m_secrets->m_seed, m_scratch));
    EXPECT_EQ(FilesBelow(outFolder), std::set<std::string>{"big_drm.wmv"});

    // The watch mode: a kill while copies are written, then a restart.
    CBatch batch(m_tree, "batch", *m_secrets, m_scratch);
    const std::string clipBytes = ReadFileText(clip);
    for (int i = 0; i < 4; ++i) {
        batch.Add((i % 2 ? "a/" : "") + std::to_string(i) + ".wmv", clipBytes);
    }
    const std::function<bool(const CCliProcess&)> writing = [&](const CCliProcess& child) {
        return batch.IsWriting(child);
    };
    for (int attempt = 0; attempt < 5 && batch.Temporaries().empty(); ++attempt) {
        (void)RunAndKill(batch.Args(m_config), writing, std::chrono::microseconds(0));
    }
    ASSERT_FALSE(batch.Temporaries().empty()) << "no kill came while a copy was written";
    std::vector<std::string> once = batch.Args(m_config);
    once.push_back("--once");
    m_environment.push_back("LANGUAGE=zh_CN");  // the log read below in Chinese
    const CRunResult last = Run(once);
    EXPECT_EQ(last.m_exitCode, 0) << last.m_stdout << last.m_stderr;
    EXPECT_NE(last.m_stdout.find("已删除中断时留下的临时文件"), std::string::npos) << last.m_stdout;
    EXPECT_EQ(batch.CheckEveryFile(), batch.Count());
    EXPECT_EQ(batch.Temporaries(), std::set<std::string>());
}

}  // namespace
