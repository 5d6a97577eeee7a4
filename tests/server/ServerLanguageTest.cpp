// The language of pravoly-license-server's messages follows the locale as
// gettext reads it, as pravoly-cli's does: Chinese when LANGUAGE, LC_ALL,
// LC_MESSAGES or LANG asks for zh_*, English otherwise, with the English
// texts exactly as they have always been.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

const CLocaleCase kLocales[] = {
    {"plain locale", {"LANG=C"}, false},
    {"no locale at all", {}, false},
    {"Chinese LANG", {"LANG=zh_CN.UTF-8"}, true},
    {"Chinese LC_MESSAGES over English LANG",
     {"LC_MESSAGES=zh_CN.UTF-8", "LANG=en_US.UTF-8"},
     true},
};

class ServerLanguageTest : public testing::Test {
protected:
    // pravoly-license-server with args under the locale variables of locale.
    CRunResult ServerUnder(const CLocaleCase& locale, const std::vector<std::string>& args) {
        return RunUnderLocale(locale, PRAVOLY_LICENCE_SERVER_PATH, args, m_folder.Root(),
                              m_folder.Folder("capture"), std::chrono::seconds(30));
    }

    CTempFolder m_folder;
    std::string m_url = "sqlite:" + m_folder / "db/licences.db";
};

TEST_F(ServerLanguageTest, MessagesAreChineseUnderAChineseLocaleAndEnglishOtherwise) {
    struct CCommand {
        std::vector<std::string> m_args;
        int m_exitCode;
        std::string m_english;  // the start of the output, as it always was
        std::string m_chinese;  // found in the output
    };
    const std::string program = "pravoly-license-server";
    const CCommand commands[] = {
        // An administration command's own sentence.
        {{"grant", "nobody", "VID-1", "--db", m_url},
         1,
         program + " grant: there is no user 'nobody' (add it with 'user add')\n",
         program + " grant: 没有用户“nobody”（请用“user add”添加）\n"},
        // The store's status and its detail, the password kept out.
        {{"list", "--db", "mysql://u:hunter2@h/db"},
         1,
         program + " list: the licence database failed: the database URL 'mysql://u:***@h/db' "
                   "is neither sqlite:PATH nor postgresql://...\n",
         program + " list: 证书数据库出错：数据库网址“mysql://u:***@h/db”既不是 sqlite:PATH，"
                   "也不是 postgresql://...\n"},
        // A usage error: CLI11's words, then our hint.
        {{"grant", "alice"},
         2,
         program + ": VIDEO_ID is required\nRun '" + program +
             " --help' for the commands and their options.\n",
         "\n运行“" + program + " --help”查看命令及其选项。\n"},
        // serve refuses its address before it starts.
        {{"serve", "--listen", "nowhere", "--config", m_folder / "conf.ini", "--db", m_url},
         2,
         program + " serve: --listen 'nowhere' is not HOST:PORT (a port from 1 to 65535)\n",
         program + " serve: --listen “nowhere”不是 HOST:PORT（端口为 1 到 65535）\n"},
        // A command's help: its summary and the descriptions of its options.
        {{"grant", "--help"},
         0,
         "entitle a viewer to a video (replacing an earlier grant of it)\n"
         "Usage: " +
             program + " grant [OPTIONS] NAME VIDEO_ID\n",
         "多少天后过期（默认：永不过期）"},
    };
    for (const CLocaleCase& locale : kLocales) {
        for (const CCommand& command : commands) {
            SCOPED_TRACE(std::string(locale.m_name) + ": " + command.m_args[0] + " " +
                         command.m_args[1]);
            const CRunResult result = ServerUnder(locale, command.m_args);
            EXPECT_EQ(result.m_exitCode, command.m_exitCode) << result.m_stderr;
            const std::string output = result.m_stdout + result.m_stderr;
            if (locale.m_chinese) {
                EXPECT_NE(output.find(command.m_chinese), std::string::npos) << output;
            } else {
                EXPECT_EQ(output.substr(0, command.m_english.size()), command.m_english) << output;
            }
        }
    }
}

}  // namespace
