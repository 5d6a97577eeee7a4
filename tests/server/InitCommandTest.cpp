// pravoly-license-server init, run as a publisher runs it: on the machine
// with conf.ini in one step, or across two machines with the one command it
// prints; the file it writes is read as serve reads it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "server/ServerSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

// Runs the built server and command-line programs as child processes and judges init by its exit
// code, its output and the file it leaves. SetUp makes a fresh publisher key set before each test,
// and the tests call init through Init, pick values out of text with Value and hand finished files
// to ExpectServable. That last step goes through ReadServerSecrets, so a file passes only if the
// server's own reader accepts it. The tests share no files, since googletest builds a new fixture,
// and so a new m_folder, for each one.
class InitCommandTest : public testing::Test {
protected:
    void SetUp() override {
        // The publisher's conf.ini, made by pravoly-cli keygen.
        const CRunResult keys = Run(PRAVOLY_CLI_PATH, {"keygen"});
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with
        // missing keys.
        ASSERT_EQ(keys.m_exitCode, 0) << keys.m_stderr;
        m_folder.Write("conf.ini", "[CONFIG]\n" + keys.m_stdout);
        // keygen prints the public key on a commented line, so the "; " is part of the key to look
        // for. Value anchors at a line start and would not find plain "PublicKey" there.
        m_publicKey = Value(keys.m_stdout, "; PublicKey");
        m_keySeed = Value(keys.m_stdout, "KeySeed");
        ASSERT_FALSE(m_publicKey.empty());
    }

    CRunResult Run(const std::string& program, const std::vector<std::string>& args) {
        // Element 0 of argv is the program itself, by convention; the caller's arguments follow
        // from 1.
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(program, argv, m_folder.Root(), m_folder.Folder("capture"),
                          std::chrono::seconds(30));
    }
    CRunResult Init(const std::vector<std::string>& args) {
        std::vector<std::string> all{"init"};
        all.insert(all.end(), args.begin(), args.end());
        return Run(PRAVOLY_LICENCE_SERVER_PATH, all);
    }

    // The value of the first "key=" line of text.
    static std::string Value(const std::string& text, const std::string& key) {
        // Group 1 is the line start and group 2 the value, which ends before a CR or LF.
        // "SigningKey" therefore does not match inside "LicenseSigningKey=...". A missing key and
        // an empty value both give an empty string, and key goes into the pattern unescaped, so it
        // must hold no regex characters.
        std::smatch match;
        const std::regex line("(^|\n)" + key + "=([^\r\n]*)");
        return std::regex_search(text, match, line) ? match[2].str() : std::string();
    }

    // What serve reads from path: usable, with a licence signing key.
    static void ExpectServable(const std::string& path) {
        CServerSecrets secrets;
        std::string warning;
        const CStatus read = ReadServerSecrets(path, secrets, warning);
        // ASSERT in a helper returns from the helper only; the calling test is marked failed but
        // runs on.
        ASSERT_TRUE(read.Ok()) << read.m_detail;
        EXPECT_EQ(warning, "");
        EXPECT_FALSE(secrets.m_licenceSigningKey.empty());
        EXPECT_FALSE(secrets.m_licenceCertificate.empty());
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // The mask drops the file type bits, leaving the permissions: read and write for the
        // owner, nothing for others.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }

    CTempFolder m_folder;
    std::string m_publicKey;
    std::string m_keySeed;
};

TEST_F(InitCommandTest, WithThePublishersConfIniOneCommandMakesAServableFile) {
    const std::string server = m_folder / "server.ini";
    const CRunResult init = Init({"--config", server, "--publisher-config", m_folder / "conf.ini"});
    ASSERT_EQ(init.m_exitCode, 0) << init.m_stderr;
    ExpectServable(server);
    // The search for SigningKey below starts with a newline so that a LicenseSigningKey line,
    // which ends in the same letters, does not count as a hit.
    const std::string text = ReadFileText(server);
    EXPECT_EQ(Value(text, "KeySeed"), m_keySeed);
    EXPECT_EQ(Value(text, "PublicKey"), m_publicKey);
    // The publisher's own signing key never reaches the server's file.
    EXPECT_EQ(text.find("\nSigningKey="), std::string::npos);
    EXPECT_NE(init.m_stdout.find("serve --config " + server), std::string::npos) << init.m_stdout;
}

TEST_F(InitCommandTest, AcrossTwoMachinesTheOneCommandItPrintsFinishesTheFile) {
    const std::string server = m_folder / "server.ini";
    // The server's machine has the publisher's seed and public key already,
    // beside a setting of its own, in a file others may read.
    m_folder.Write("server.ini", "; the shop's server\n[CONFIG]\nKeySeed=" + m_keySeed +
                                     "\nPublicKey=" + m_publicKey +
                                     "\n[SERVER]\nLoginWindowSeconds=120\n");
    // Starting from 0644 gives the 0600 check in ExpectServable something to prove.
    ASSERT_EQ(chmod(server.c_str(), 0644), 0);
    const CRunResult init = Init({"--config", server, "--days", "30"});
    ASSERT_EQ(init.m_exitCode, 0) << init.m_stderr;
    const std::string text = ReadFileText(server);
    const std::string licenceKey = Value(text, "LicenseSigningKey");
    ASSERT_FALSE(licenceKey.empty()) << text;
    // init must add to an existing file without losing its comments or settings.
    EXPECT_NE(text.find("; the shop's server"), std::string::npos);
    EXPECT_EQ(Value(text, "LoginWindowSeconds"), "120");

    // The command to run on the publisher's machine, as printed.
    std::smatch match;
    // The command is recognised by its layout: a line of its own, indented by two blanks. Group 1
    // is the command without the indent.
    ASSERT_TRUE(std::regex_search(init.m_stdout, match,
                                  std::regex("\n  (pravoly-cli certify-license-key [^\n]*)\n")))
        << init.m_stdout;
    EXPECT_NE(match[1].str().find("--days 30"), std::string::npos);
    std::vector<std::string> words;
    // The iterator below keeps references into this string and to the regex, so both need names
    // that outlive the loop.
    const std::string command = match[1].str();
    const std::regex blankless("[^ ]+");
    // Splits at blanks only and knows nothing of quotes, so it suits a command whose arguments
    // contain no blanks.
    for (std::sregex_iterator word(command.begin(), command.end(), blankless), end; word != end;
         ++word) {
        words.push_back(word->str());
    }
    // The printed program name goes, because Run puts the path of the built program in its place.
    words.erase(words.begin());
    words.push_back("--config");
    words.push_back(m_folder / "conf.ini");
    const CRunResult certified = Run(PRAVOLY_CLI_PATH, words);
    ASSERT_EQ(certified.m_exitCode, 0) << certified.m_stderr;

    // The line it prints, pasted back into [SERVER].
    m_folder.Write("server.ini", text + certified.m_stdout);
    ExpectServable(server);

    // A second init with the publisher's file at hand keeps the key.
    const CRunResult again =
        Init({"--config", server, "--publisher-config", m_folder / "conf.ini"});
    ASSERT_EQ(again.m_exitCode, 0) << again.m_stderr;
    // A fresh key here would differ from the one certified above, so equality shows that init
    // reused it.
    EXPECT_EQ(Value(ReadFileText(server), "LicenseSigningKey"), licenceKey);
    ExpectServable(server);
}

TEST_F(InitCommandTest, WithoutThePublishersFileItSaysWhatIsStillMissing) {
    const std::string server = m_folder / "new server.ini";
    const CRunResult init = Init({"--config", server});
    // An unfinished file is still a success for init; what is missing is told on stdout.
    ASSERT_EQ(init.m_exitCode, 0) << init.m_stderr;
    // The path with a blank is quoted in the commands to copy.
    EXPECT_NE(init.m_stdout.find("'" + server + "'"), std::string::npos) << init.m_stdout;
    EXPECT_NE(init.m_stdout.find("KeySeed and PublicKey"), std::string::npos) << init.m_stdout;
    EXPECT_NE(init.m_stdout.find("LicenseKeyCertificate="), std::string::npos);
    // serve would refuse it as it stands, and says why.
    CServerSecrets secrets;
    std::string warning;
    const CStatus read = ReadServerSecrets(server, secrets, warning);
    EXPECT_FALSE(read.Ok());
    EXPECT_NE(read.m_detail.find("KeySeed"), std::string::npos) << read.m_detail;
}

TEST_F(InitCommandTest, RefusalsLeaveTheFilesAsTheyWere) {
    // A second keygen stands for a different publisher, whose seed and key must clash with those
    // in conf.ini.
    const CRunResult other = Run(PRAVOLY_CLI_PATH, {"keygen"});
    ASSERT_EQ(other.m_exitCode, 0);
    m_folder.Write("other.ini", "[CONFIG]\n" + other.m_stdout);
    m_folder.Write("noseed.ini",
                   "[CONFIG]\nSigningKey=" + Value(other.m_stdout, "SigningKey") + "\n");
    ASSERT_FALSE(m_folder.Folder("a folder").empty());
    const std::string conf = m_folder / "conf.ini";
    // Each case gives the server file beforehand, the arguments after --config, and words that
    // stderr must contain.
    const struct {
        const char* m_name;
        std::string m_existing;  // the server file before; empty: none
        std::vector<std::string> m_args;
        const char* m_said;
    } cases[] = {
        {"another publisher's seed",
         "[CONFIG]\nKeySeed=" + Value(other.m_stdout, "KeySeed") + "\n",
         {"--publisher-config", conf},
         "a KeySeed other than"},
        {"another publisher's key",
         "[CONFIG]\nPublicKey=" + Value(other.m_stdout, "; PublicKey") + "\n",
         {"--publisher-config", conf},
         "a PublicKey other than"},
        {"a damaged licence key",
         "[SERVER]\nLicenseSigningKey=not-a-key\n",
         {},
         "does not replace it"},
        {"a certificate without its key",
         "[SERVER]\nLicenseKeyCertificate=abc\n",
         {},
         "but no LicenseSigningKey"},
        {"a publisher file without a seed",
         "",
         {"--publisher-config", m_folder / "noseed.ini"},
         "has no KeySeed"},
        {"no publisher file", "", {"--publisher-config", m_folder / "missing.ini"}, "missing.ini"},
        {"a bad --days", "", {"--days", "0"}, "--days"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_name);
        const std::string server = m_folder / "server.ini";
        // Clears what the case before left. The certificate case leaves a file, for example, and
        // the next one expects none. The result is ignored because there may be nothing to remove.
        std::remove(server.c_str());
        if (!c.m_existing.empty()) {
            m_folder.Write("server.ini", c.m_existing);
        }
        std::vector<std::string> args{"--config", server};
        args.insert(args.end(), c.m_args.begin(), c.m_args.end());
        const CRunResult init = Init(args);
        EXPECT_NE(init.m_exitCode, 0);
        EXPECT_NE(init.m_stderr.find(c.m_said), std::string::npos) << init.m_stderr;
        if (c.m_existing.empty()) {
            // With no file before, a refusal must not leave a new or half-written one.
            EXPECT_FALSE(PathExists(server));
        } else {
            // The whole text is compared, so even an added line or a changed comment fails.
            EXPECT_EQ(ReadFileText(server), c.m_existing);
        }
    }
    // Outside the table because here the --config path itself is at fault, and the exit code is
    // checked exactly.
    const CRunResult folder = Init({"--config", m_folder / "a folder"});
    EXPECT_EQ(folder.m_exitCode, 1);
    EXPECT_NE(folder.m_stderr.find("folder"), std::string::npos) << folder.m_stderr;
}

}  // namespace
