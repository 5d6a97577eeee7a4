// The log of pravoly-cli watch, run for real on a good ASF file and a
// truncated one: in English under a plain locale, in the batch dialog's
// Chinese words under a Chinese one, each failure said once (on standard
// output, the routine's own report on standard error gives way to it);
// and a refused start in the same languages.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace {

// The lines of a log without their date and time ("2027-01-04 17:15:29 ").
std::vector<std::string> LogTexts(const std::string& log) {
    std::vector<std::string> texts;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        texts.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return texts;
}

int CountStartingWith(const std::vector<std::string>& texts, const std::string& start) {
    int count = 0;
    for (const std::string& text : texts) {
        count += text.rfind(start, 0) == 0 ? 1 : 0;
    }
    return count;
}

class CliWatchLogTest : public CCliTest {};

TEST_F(CliWatchLogTest, TheLogSpeaksTheLocalesLanguageAndSaysEachFailureOnce) {
    struct CCase {
        CLocaleCase locale;
        std::vector<std::string> lines;   // each found once, in this order
        std::string failed;               // the failure's line starts so
        std::string reason;               // and holds this
        std::vector<std::string> absent;  // found nowhere in the log
    };
    const std::string src = Path("src");
    const std::string out = Path("out");
    const std::string done = Path("done");
    const CCase cases[] = {
        {{"plain locale", {"LANG=C"}, false},
         {"watching: " + src, "protecting: good_1.wmv",
          "protected: good_1.wmv → " + out + "/good_1.wmv",
          "moved: good_1.wmv → " + done + "/good_1.wmv", "skipped: notes.txt (not a media file)",
          "stopped watching"},
         "failed: bad_2.wmv: ",
         "The input file is truncated",
         {"加密", "监视", "跳过", "已停止", "截断"}},
        {{"Chinese LANG", {"LANG=zh_CN.UTF-8"}, true},
         {"开始监视：" + src, "开始加密：good_1.wmv",
          "加密完成：good_1.wmv → " + out + "/good_1.wmv",
          "已移动：good_1.wmv → " + done + "/good_1.wmv", "跳过：notes.txt（不是媒体文件）",
          "已停止"},
         "加密失败：bad_2.wmv：",
         "输入文件不完整",
         {"watching", "protected:", "failed:", "stopped"}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.locale.m_name);
        fs::remove_all(src);
        fs::remove_all(out);
        fs::remove_all(done);
        fs::create_directories(src);
        fs::copy_file(m_input, src + "/good_1.wmv");
        fs::copy_file(m_input, src + "/bad_2.wmv");
        fs::resize_file(src + "/bad_2.wmv", fs::file_size(m_input) * 2 / 3);
        WriteFileText(src + "/notes.txt", "not media");

        const CRunResult run = RunUnderLocale(
            c.locale, PRAVOLY_CLI_PATH,
            {"watch", src, out, done, "--config", m_config, "--once", "--settle-ms", "0"}, m_work,
            m_capture, std::chrono::seconds(50));
        Record(run);
        EXPECT_EQ(run.m_exitCode, 1) << run.m_stdout << run.m_stderr;
        // The one report of the failure is the log's line.
        EXPECT_EQ(run.m_stderr, "");
        const std::vector<std::string> texts = LogTexts(run.m_stdout);
        for (const std::string& line : c.lines) {
            EXPECT_EQ(CountStartingWith(texts, line), 1) << line << "\n" << run.m_stdout;
        }
        EXPECT_EQ(CountStartingWith(texts, c.failed), 1) << run.m_stdout;
        for (const std::string& text : texts) {
            if (text.rfind(c.failed, 0) == 0) {
                EXPECT_NE(text.find(c.reason), std::string::npos) << text;
                EXPECT_NE(text.find(src + "/bad_2.wmv"), std::string::npos) << text;
            }
        }
        for (const std::string& word : c.absent) {
            EXPECT_EQ(run.m_stdout.find(word), std::string::npos) << word << "\n" << run.m_stdout;
        }
        // Nothing lost: the bad source stays, the good one has its copy.
        EXPECT_TRUE(fs::exists(src + "/bad_2.wmv"));
        EXPECT_TRUE(fs::exists(done + "/good_1.wmv"));
        EXPECT_TRUE(fs::exists(out + "/good_1.wmv"));
        EXPECT_FALSE(fs::exists(out + "/bad_2.wmv"));
    }
}

// The start checks' refusals speak the locale's language too.
TEST_F(CliWatchLogTest, ARefusedStartSpeaksTheLocalesLanguage) {
    const std::string missing = Path("nowhere");
    const std::pair<CLocaleCase, std::string> cases[] = {
        {{"plain locale", {"LANG=C"}, false},
         "pravoly-cli watch: the source folder SRC does not exist or is not a folder: " + missing +
             "\n"},
        {{"Chinese LANG", {"LANG=zh_CN.UTF-8"}, true},
         "pravoly-cli watch: 要加密的文件目录不存在或不是目录：" + missing + "\n"},
    };
    for (const auto& [locale, expected] : cases) {
        SCOPED_TRACE(locale.m_name);
        const CRunResult run = RunUnderLocale(
            locale, PRAVOLY_CLI_PATH,
            {"watch", missing, Path("out"), Path("done"), "--config", m_config, "--once"}, m_work,
            m_capture, std::chrono::seconds(50));
        Record(run);
        EXPECT_EQ(run.m_exitCode, 1);
        EXPECT_EQ(run.m_stderr, expected);
        EXPECT_EQ(run.m_stdout, "");
    }
}

}  // namespace
