// The language of pravoly-cli's messages follows the locale as gettext reads
// it: Chinese when LANGUAGE, LC_ALL, LC_MESSAGES or LANG asks for zh_*, even
// though no Chinese locale is installed, English otherwise, with the English
// texts exactly as they have always been.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;

namespace {

const CLocaleCase kLocales[] = {
    {"plain locale", {"LANG=C"}, false},
    {"no locale at all", {}, false},
    {"English locale", {"LANG=en_US.UTF-8"}, false},
    {"Chinese LANG", {"LANG=zh_CN.UTF-8"}, true},
    {"Chinese LANGUAGE over C.UTF-8", {"LANGUAGE=zh_CN", "LANG=C.UTF-8"}, true},
    {"Chinese LC_MESSAGES", {"LC_MESSAGES=zh_CN.UTF-8", "LANG=en_US.UTF-8"}, true},
    {"Chinese LC_ALL over English LANG", {"LC_ALL=zh_CN.UTF-8", "LANG=en_US.UTF-8"}, true},
    {"LC_ALL=C over Chinese LANG", {"LC_ALL=C", "LANG=zh_CN.UTF-8"}, false},
    // gettext reads no LANGUAGE under the plain locale.
    {"Chinese LANGUAGE under LANG=C", {"LANGUAGE=zh_CN", "LANG=C"}, false},
    {"English first in LANGUAGE", {"LANGUAGE=en:zh_CN", "LANG=zh_CN.UTF-8"}, false},
};

class CliLanguageTest : public CCliTest {
protected:
    // pravoly-cli with args under the locale variables of locale.
    CRunResult CliUnder(const CLocaleCase& locale, const std::vector<std::string>& args) {
        CRunResult result = RunUnderLocale(locale, PRAVOLY_CLI_PATH, args, m_work, m_capture);
        Record(result);
        return result;
    }
};

TEST_F(CliLanguageTest, MessagesAreChineseUnderAChineseLocaleAndEnglishOtherwise) {
    const std::string truncated = Path("cut.wmv");
    fs::copy_file(m_input, truncated);
    fs::resize_file(truncated, fs::file_size(truncated) * 2 / 3);
    const std::string missing = Path("missing.ini");

    struct CCommand {
        std::vector<std::string> m_args;
        int m_exitCode;
        std::string m_english;  // the start of standard error
        std::string m_chinese;  // found in standard error
    };
    const CCommand commands[] = {
        // The message table's text and the container's detail.
        {{"protect", truncated, "--id", "T1", "--config", m_config},
         1,
         "pravoly-cli protect: The input file is truncated: it ends before its contents do. "
         "File \"" +
             truncated + "\": the file is truncated",
         "pravoly-cli protect: 输入文件不完整：文件在内容结束之前就结束了。 文件 \"" + truncated +
             "\"：文件在 Data Object 中被截断"},
        // The settings store's message, with the system's error text.
        {{"protect", m_input, "--id", "T1", "--config", missing},
         1,
         "pravoly-cli protect: cannot use the settings file '" + missing +
             "': No such file or directory\n",
         "pravoly-cli protect: 无法使用设置文件“" + missing + "”："},
        // A usage error and its hint.
        {{"protect", m_input},
         2,
         "pravoly-cli protect: missing --id ID (or --id-from-name)\nusage: pravoly-cli protect "
         "{INPUT | --list FILE [--index N]} {--id ID | --id-from-name}",
         "pravoly-cli protect: 缺少 --id ID（或 --id-from-name）\n用法：pravoly-cli protect "
         "{INPUT | --list FILE [--index N]} {--id ID | --id-from-name}"},
    };
    for (const CLocaleCase& locale : kLocales) {
        for (const CCommand& command : commands) {
            SCOPED_TRACE(std::string(locale.m_name) + ": " + command.m_args[0] + " " +
                         command.m_args[1]);
            const CRunResult result = CliUnder(locale, command.m_args);
            EXPECT_EQ(result.m_exitCode, command.m_exitCode) << result.m_stderr;
            if (locale.m_chinese) {
                EXPECT_NE(result.m_stderr.find(command.m_chinese), std::string::npos)
                    << result.m_stderr;
            } else {
                EXPECT_EQ(result.m_stderr.substr(0, command.m_english.size()), command.m_english)
                    << result.m_stderr;
            }
        }
    }
    EXPECT_FALSE(fs::exists(Path("cut_drm.wmv")));
}

// The system's error text in a message follows the message language, not the
// C library's own choice: with LANGUAGE=en:zh_CN under an installed Chinese
// locale the C library finds no English catalogue of its own and falls to
// zh_CN, while the line around its text stays English. A zh_CN.UTF-8 locale
// compiled into the test's folder stands in for a Chinese system.
TEST_F(CliLanguageTest, TheSystemsErrorTextFollowsTheMessageLanguage) {
    const std::string locales = Path("locale");
    fs::create_directory(locales);
    const CRunResult compiled = RunProgram(
        "localedef", {"localedef", "-f", "UTF-8", "-i", "zh_CN", locales + "/zh_CN.UTF-8"}, ".",
        m_capture);
    if (compiled.m_exitCode != 0 || !PathExists(locales + "/zh_CN.UTF-8")) {
        GTEST_SKIP() << "localedef cannot build a zh_CN.UTF-8 locale here: " << compiled.m_stderr;
    }
    const std::string missing = Path("missing.ini");
    const std::vector<std::string> args{"protect", m_input, "--id", "T1", "--config", missing};
    const std::string locpath = "LOCPATH=" + locales;

    // Under the Chinese locale the whole line is Chinese, the system's text
    // too, when the C library has its Chinese messages.
    const CRunResult chinese =
        CliUnder({"Chinese LANG", {locpath, "LANG=zh_CN.UTF-8"}, true}, args);
    const std::string chineseLine = "pravoly-cli protect: 无法使用设置文件“" + missing + "”：";
    ASSERT_EQ(chinese.m_stderr.substr(0, chineseLine.size()), chineseLine) << chinese.m_stderr;
    if (chinese.m_stderr.find("No such file or directory") != std::string::npos) {
        GTEST_SKIP() << "the C library's Chinese messages (libc.mo of zh_CN) are not installed, so "
                        "its texts are English under every locale";
    }

    const CLocaleCase englishCases[] = {
        {"English first in LANGUAGE", {locpath, "LANGUAGE=en:zh_CN", "LANG=zh_CN.UTF-8"}, false},
        {"English first in LANGUAGE over Chinese LC_MESSAGES",
         {locpath, "LANGUAGE=en_GB:zh_CN", "LC_MESSAGES=zh_CN.UTF-8", "LANG=C.UTF-8"},
         false},
    };
    for (const CLocaleCase& locale : englishCases) {
        SCOPED_TRACE(locale.m_name);
        const CRunResult result = CliUnder(locale, args);
        EXPECT_EQ(result.m_exitCode, 1);
        EXPECT_EQ(result.m_stderr, "pravoly-cli protect: cannot use the settings file '" + missing +
                                       "': No such file or directory\n");
        const bool ascii = std::all_of(result.m_stderr.begin(), result.m_stderr.end(),
                                       [](char c) { return (c & 0x80) == 0; });
        EXPECT_TRUE(ascii) << "Chinese in an English line: " << result.m_stderr;
    }
}

}  // namespace
