// The process's ANSI code page follows the environment's locale, whatever
// the program does with setlocale. Each case starts a helper program in a
// clean environment.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

std::string RunHelper(const std::string& environment, const std::string& argument = "") {
    std::string command = "env -i " + environment + " '" PRINT_ANSI_CODE_PAGE "' " + argument;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "popen failed";
    }
    char line[64] = {};
    std::string output = fgets(line, sizeof line, pipe) ? line : "";
    pclose(pipe);
    while (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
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
        char pattern[] = "/tmp/pravoly-locale-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        std::string command =
            "localedef -f GBK -i zh_CN '" + m_folder + "/zh_CN.GBK' >/dev/null 2>&1";
        int status = std::system(command.c_str());
        struct stat built;
        if (status != 0 || stat((m_folder + "/zh_CN.GBK").c_str(), &built) != 0) {
            GTEST_SKIP() << "localedef cannot build a GBK locale here";
        }
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string m_folder;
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
