// The process's ANSI code page follows the environment's locale, whatever
// the program does with setlocale. Each case starts a helper program in a
// clean environment.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

// The helper's first line of output, run by `env -i` with only the given
// variables (NAME=value words).
std::string RunHelper(const std::string& environment, const std::string& argument = "") {
    std::vector<std::string> args{"env", "-i"};
    std::istringstream words(environment);
    for (std::string word; words >> word;) {
        args.push_back(word);
    }
    args.push_back(PRINT_ANSI_CODE_PAGE);
    if (!argument.empty()) {
        args.push_back(argument);
    }
    const CRunResult run = RunProgram("env", args, ".", ProcessTempFolder());
    return run.m_stdout.substr(0, run.m_stdout.find('\n'));
}

TEST(AnsiCodePage, PlainAndMissingLocalesCountAsUtf8) {
    struct Case {
        const char* environment;
        const char* codePage;
    };
    const Case cases[] = {
        {"", "65001"},          // LANG unset, as in CI
        {"LC_ALL=C", "65001"},  // ANSI_X3.4-1968
        {"LANG=POSIX", "65001"},
        {"LANG=C.UTF-8", "65001"},
        {"LC_ALL=xx_YY.GBK", "65001"},  // not installed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunHelper(c.environment), c.codePage) << c.environment;
    }
}

// A GBK locale compiled into a temporary folder stands in for a Simplified
// Chinese system.
class GbkLocale : public ::testing::Test {
protected:
    void SetUp() override {
        m_temp = std::make_unique<CTempFolder>("pravoly-locale-", "/tmp");
        ASSERT_FALSE(m_temp->Root().empty());
        m_folder = m_temp->Root();
        const CRunResult run = RunProgram(
            "localedef", {"localedef", "-f", "GBK", "-i", "zh_CN", m_folder + "/zh_CN.GBK"}, ".",
            ProcessTempFolder());
        if (run.m_exitCode != 0 || !PathExists(m_folder + "/zh_CN.GBK")) {
            GTEST_SKIP() << "localedef cannot build a GBK locale here";
        }
    }
    void TearDown() override { m_temp.reset(); }

    std::unique_ptr<CTempFolder> m_temp;  // removed after the test
    std::string m_folder;                 // its path
};

TEST_F(GbkLocale, GivesCodePage936) {
    std::string locpath = "LOCPATH=" + m_folder + " ";
    EXPECT_EQ(RunHelper(locpath + "LANG=zh_CN.GBK"), "936");
    EXPECT_EQ(RunHelper(locpath + "LC_CTYPE=zh_CN.GBK"), "936");
    EXPECT_EQ(RunHelper(locpath + "LC_ALL=zh_CN.GBK", "after-setlocale"), "936");
    // LC_ALL outranks LANG.
    EXPECT_EQ(RunHelper(locpath + "LC_ALL=C LANG=zh_CN.GBK"), "65001");
}

}  // namespace
