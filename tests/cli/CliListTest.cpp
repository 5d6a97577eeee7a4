// pravoly-cli protect as one unit of work of a job engine: the line of a
// list that an index picks (from --index, JOB_COMPLETION_INDEX or
// SLURM_ARRAY_TASK_ID), and a list run by GNU parallel that is killed
// mid-way and run again, finishing only what has no verified copy.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace {

// The index variables unset (an empty value counts as unset), so that the
// test's own environment cannot choose the line.
const std::vector<std::string> kNoIndexVariables = {"JOB_COMPLETION_INDEX=",
                                                    "SLURM_ARRAY_TASK_ID="};

TEST_F(CCliTest, ListIndexPicksTheLineOfTheRun) {
    for (const char* name : {"a_1.wmv", "b_2.wmv", "c_3.wmv"}) {
        fs::copy_file(m_input, Path(name));
    }
    fs::create_directory(Path("out"));
    // Six lines: a blank one, a comment, one of spaces, one ending in CRLF
    // and a last one without a line end.
    std::ofstream(Path("list.txt"), std::ios::binary)
        << "a_1.wmv\n\n# the second batch\n  \t\nb_2.wmv\r\n" + Path("c_3.wmv");

    struct Case {
        std::vector<std::string> args;         // after the common ones
        std::vector<std::string> environment;  // beside kNoIndexVariables
        int exitCode;
        std::string printed;  // on standard output; empty for a failure
        std::string message;  // a part of standard error
    };
    const std::string a = "out/a_1_drm.wmv\n";
    const std::string b = "out/b_2_drm.wmv\n";
    const std::string c = "out/c_3_drm.wmv\n";
    const Case cases[] = {
        {{"--index", "0"}, {}, 0, a, ""},
        {{"--index", "4"}, {}, 0, b, ""},
        {{"--index", "5"}, {}, 0, c, ""},
        {{}, {"JOB_COMPLETION_INDEX=5"}, 0, c, ""},
        {{}, {"SLURM_ARRAY_TASK_ID=0"}, 0, a, ""},
        // JOB_COMPLETION_INDEX before SLURM_ARRAY_TASK_ID, --index before both.
        {{}, {"JOB_COMPLETION_INDEX=4", "SLURM_ARRAY_TASK_ID=0"}, 0, b, ""},
        {{"--index", "0"}, {"JOB_COMPLETION_INDEX=5"}, 0, a, ""},
        // No input at the index: exit 3.
        {{"--index", "6"}, {}, 3, "", "has 6 lines (indexes 0 to 5): there is no line for index 6"},
        {{}, {"JOB_COMPLETION_INDEX=1"}, 3, "", "line 2 of the list 'list.txt' (index 1) is blank"},
        {{"--index", "2"}, {}, 3, "", "(index 2) is a comment"},
        {{"--index", "3"}, {}, 3, "", "(index 3) is blank"},
        {{"--index", "0", "--list", "missing.txt"},
         {},
         3,
         "",
         "cannot read the list 'missing.txt'"},
        {{"--index", "0", "--list", "."}, {}, 3, "", "cannot read the list '.'"},
        // No index, or one that is none: bad usage.
        {{}, {}, 2, "", "--list needs an index"},
        {{"--index", "-1"}, {}, 2, "", "--index: '-1' is not an index"},
        {{"--index", "1e3"}, {}, 2, "", "--index: '1e3' is not an index"},
        {{},
         {"JOB_COMPLETION_INDEX=x1", "SLURM_ARRAY_TASK_ID=0"},
         2,
         "",
         "JOB_COMPLETION_INDEX: 'x1' is not an index"},
        {{"--index", "0", "in.wmv"}, {}, 2, "", "INPUT and --list cannot both be given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args) + " " +
                     ::testing::PrintToString(c.environment));
        std::vector<std::string> args{"protect", "--id-from-name", "--out",
                                      "out",     "--config",       m_config};
        if (std::find(c.args.begin(), c.args.end(), "--list") == c.args.end()) {
            args.insert(args.end(), {"--list", "list.txt"});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> environment = kNoIndexVariables;
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());

        const auto before = Snapshot();
        const CRunResult result = Cli(args, environment);
        EXPECT_EQ(result.m_exitCode, c.exitCode) << result.m_stderr;
        EXPECT_EQ(result.m_stdout, c.printed);
        EXPECT_NE(result.m_stderr.find(c.message), std::string::npos) << result.m_stderr;
        if (c.exitCode != 0) {
            EXPECT_EQ(ChangesSince(before), "");
            continue;
        }
        EXPECT_EQ(result.m_stderr, "");
        // The ID is the digits of the file's name.
        const std::string output = Path(c.printed.substr(0, c.printed.size() - 1));
        const CRunResult inspect = Cli({"inspect", output});
        const std::string id = c.printed.substr(6, 1);
        EXPECT_NE(inspect.m_stdout.find("content ID: " + id + "\n"), std::string::npos)
            << inspect.m_stdout;
        fs::remove(output);
    }
}

// Each output's inode and modification time, which a protection that
// rewrites it changes.
std::map<std::string, std::string> OutputStamps(const std::string& folder) {
    std::map<std::string, std::string> stamps;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) == 0) {
            stamps[entry.path().filename().string()] = std::to_string(status.st_ino) + "@" +
                                                       std::to_string(status.st_mtim.tv_sec) + "." +
                                                       std::to_string(status.st_mtim.tv_nsec);
        }
    }
    return stamps;
}

// The processes of session sid, which GNU parallel's jobs stay in though
// each has a process group of its own.
std::vector<pid_t> SessionProcesses(pid_t sid) {
    std::vector<pid_t> pids;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // A process that ends while its stat is read fails the read
        // (ESRCH): it is no longer in the session.
        std::string text;
        try {
            std::ifstream in(entry.path() / "stat");
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        // pid (comm) state ppid pgrp session ...; comm may hold spaces.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        long ppid = 0, pgrp = 0, session = 0;
        fields >> state >> ppid >> pgrp >> session;
        if (session == sid && state != "Z") {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// The Seq column of each line of a --joblog, counted.
std::map<int, int> JoblogRuns(const std::string& path, std::map<int, int>* pFailed) {
    std::map<int, int> runs;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> columns;
        for (std::string column; std::getline(fields, column, '\t');) {
            columns.push_back(column);
        }
        if (columns.size() >= 8) {
            const int seq = std::stoi(columns[0]);
            ++runs[seq];
            if (columns[6] != "0" && pFailed) {
                ++(*pFailed)[seq];
            }
        }
    }
    return runs;
}

bool HaveParallel() {
    return std::system("parallel --version >/dev/null 2>&1") == 0;
}

TEST_F(CCliTest, AListKilledMidwayIsFinishedByARerunThatSkipsVerifiedCopies) {
    if (!HaveParallel()) {
        GTEST_SKIP() << "GNU parallel is not installed (scripts/setup.sh installs it)";
    }
    constexpr int kFiles = 40;
    fs::create_directories(Path("src/a"));
    fs::create_directory(Path("out"));
    std::ofstream list(Path("list.txt"));
    for (int i = 0; i < kFiles; ++i) {
        const std::string name =
            (i % 2 ? "src/a/clip_" : "src/clip_") + std::to_string(100 + i) + ".wmv";
        fs::copy_file(m_input, Path(name));
        list << name << "\n";
    }
    list.close();
    const std::vector<std::string> protect = {PRAVOLY_CLI_PATH,  "protect", "{}",  "--id-from-name",
                                              "--skip-verified", "--out",   "out", "--config",
                                              m_config};
    const auto run = [&](const std::vector<std::string>& engine) {
        std::vector<std::string> argv = engine;
        argv.insert(argv.end(), protect.begin(), protect.end());
        argv.insert(argv.end(), {"::::", "list.txt"});
        return argv;
    };

    // The first run, in a session of its own so that it can be killed
    // whole, as a machine that goes down stops every job.
    CChildProcess first;
    ASSERT_TRUE(first.Start("setsid",
                            run({"setsid", "parallel", "-j", "3", "--joblog", "jobs.log"}), m_work,
                            m_capture));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t done = 0;
    while ((done = OutputStamps(Path("out")).size()) < kFiles / 4 &&
           std::chrono::steady_clock::now() < deadline && !first.HasEnded()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const pid_t session = first.Pid();
    for (int round = 0; round < 100; ++round) {
        const std::vector<pid_t> left = SessionProcesses(session);
        if (left.empty()) {
            break;
        }
        for (const pid_t pid : left) {
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const CRunResult killed = first.Wait(std::chrono::seconds(10));
    Record(killed);
    EXPECT_EQ(killed.m_termSignal, SIGKILL) << killed.m_stderr;
    const std::map<std::string, std::string> before = OutputStamps(Path("out"));
    ASSERT_GE(before.size(), 1u);
    ASSERT_LT(before.size(), static_cast<std::size_t>(kFiles)) << "the run ended before the kill";
    std::map<int, int> failed;
    const std::map<int, int> logged = JoblogRuns(Path("jobs.log"), &failed);
    EXPECT_TRUE(failed.empty()) << "a job of the first run failed";

    // The rerun with the same job log runs what the log lacks or has as failed.
    const CRunResult rerun = RunProgram(
        "parallel", run({"parallel", "-j", "3", "--joblog", "jobs.log", "--resume-failed"}), m_work,
        m_capture, std::chrono::seconds(120));
    Record(rerun);
    EXPECT_EQ(rerun.m_exitCode, 0) << rerun.m_stderr;
    // No copy the kill left was damaged, so none was replaced.
    EXPECT_EQ(rerun.m_stderr.find("replaced"), std::string::npos) << rerun.m_stderr;
    const std::map<std::string, std::string> after = OutputStamps(Path("out"));
    EXPECT_EQ(after.size(), static_cast<std::size_t>(kFiles));
    for (const auto& [name, stamp] : before) {
        EXPECT_EQ(after.at(name), stamp) << name << " was written again";
    }
    std::map<int, int> failedAfter;
    const std::map<int, int> runs = JoblogRuns(Path("jobs.log"), &failedAfter);
    EXPECT_TRUE(failedAfter.empty());
    for (int seq = 1; seq <= kFiles; ++seq) {
        EXPECT_EQ(runs.count(seq) ? runs.at(seq) : 0, 1) << "job " << seq;
    }
    EXPECT_GE(logged.size(), 1u);

    // A run of the whole list without the log leaves every copy alone, each
    // with a line saying so; every copy decrypts to its source.
    const CRunResult again = RunProgram("parallel", run({"parallel", "-j", "3"}), m_work, m_capture,
                                        std::chrono::seconds(120));
    Record(again);
    EXPECT_EQ(again.m_exitCode, 0) << again.m_stderr;
    std::size_t notes = 0;
    for (std::size_t at = 0;
         (at = again.m_stderr.find("it is left as it is", at)) != std::string::npos; ++at) {
        ++notes;
    }
    EXPECT_EQ(notes, static_cast<std::size_t>(kFiles)) << again.m_stderr;
    EXPECT_EQ(OutputStamps(Path("out")), after);
    for (const char* name : {"clip_100_drm.wmv", "clip_139_drm.wmv"}) {
        const CRunResult decrypt = Cli(
            {"decrypt", Path(std::string("out/") + name), Path("back.wmv"), "--config", m_config});
        EXPECT_EQ(decrypt.m_exitCode, 0) << decrypt.m_stderr;
        EXPECT_TRUE(ReadFileText(Path("back.wmv")) == ReadFileText(m_input)) << name;
    }
}

}  // namespace
