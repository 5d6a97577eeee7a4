// pravoly-license-server's administration commands, run as a publisher runs
// them, on a SQLite file of the test's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestFiles.h"

namespace {

// Runs the real server program once per command. Commands share nothing but the database file, so
// what one prints or refuses depends on what earlier ones stored there. GoogleTest builds a new
// fixture for each test, which gives every test its own folder and database.
class AdminCommandTest : public testing::Test {
protected:
    // Runs the program with args and, when stdinText is set, that text on
    // its standard input.
    CRunResult Run(const std::vector<std::string>& args, const std::string* stdinText = nullptr,
                   bool withDb = true) {
        // The program comes first, then the command with its arguments, and --db last. Tests that
        // pass their own --db, or none, set withDb to false.
        std::vector<std::string> argv{PRAVOLY_LICENCE_SERVER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        if (withDb) {
            argv.push_back("--db");
            argv.push_back(m_url);
        }
        if (stdinText) {
            m_folder.Write("stdin", *stdinText);
            // sh takes the first word after the script as $0, here the input file, and the rest as
            // "$@", the real command. The quotes keep arguments with blanks, or empty ones, whole.
            // Because of exec the program replaces the shell, so the exit code is its own.
            std::vector<std::string> shell{"sh", "-c", "exec \"$@\" < \"$0\"", m_folder / "stdin"};
            shell.insert(shell.end(), argv.begin(), argv.end());
            argv = shell;
        }
        // argv.front() is read only now because it is sh when input is redirected, and the server
        // otherwise.
        return RunProgram(argv.front(), argv, m_folder.Root(), m_folder.Folder("capture"),
                          std::chrono::seconds(30));
    }

    // The password goes through standard input and never through the arguments. The caller
    // supplies the line end, so tests can vary it.
    CRunResult AddUser(const std::string& name, const std::string& password) {
        return Run({"user", "add", name}, &password);
    }

    // Must stay declared before m_url, whose initializer uses it: members are initialized in order
    // of declaration.
    CTempFolder m_folder;
    std::string m_url = "sqlite:" + m_folder / "db/licences.db";
};

TEST_F(AdminCommandTest, UsersAndGrantsFromAddToList) {
    const CRunResult added = AddUser("alice", "s3cret-Pass\n");
    ASSERT_EQ(added.m_exitCode, 0) << added.m_stderr;
    EXPECT_EQ(added.m_stdout.find("s3cret"), std::string::npos);
    // Only the hash is stored.
    EXPECT_EQ(ReadFileText(m_folder / "db/licences.db").find("s3cret-Pass"), std::string::npos);
    // A password line ending in CR LF is accepted too.
    ASSERT_EQ(AddUser("bob", "another\r\n").m_exitCode, 0);

    // bob's grant is made first, yet the list below shows alice first, so the listing does not
    // follow the order of the commands. The grant revoked here must be missing from it.
    EXPECT_EQ(Run({"grant", "bob", "VID-2", "--devices", "5"}).m_exitCode, 0);
    EXPECT_EQ(Run({"grant", "alice", "VID-1", "--days", "30"}).m_exitCode, 0);
    EXPECT_EQ(Run({"grant", "alice", "VID-2"}).m_exitCode, 0);
    EXPECT_EQ(Run({"revoke", "alice", "VID-2"}).m_exitCode, 0);

    const CRunResult list = Run({"list"});
    ASSERT_EQ(list.m_exitCode, 0) << list.m_stderr;
    const std::string::size_type tab = list.m_stdout.find('\t');
    ASSERT_NE(tab, std::string::npos) << list.m_stdout;
    // alice's grant: an ISO date 30 days ahead, the default of 3 devices.
    EXPECT_TRUE(testing::internal::RE::PartialMatch(
        list.m_stdout, testing::internal::RE("^alice\tVID-1\t20[0-9][0-9]-[01][0-9]-[0-3][0-9]T"
                                             "[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z\t3\n"
                                             "bob\tVID-2\tnever\t5\n$")))
        << list.m_stdout;

    // Deleting a user takes her grants along: alice still held VID-1, and only bob's line is left.
    EXPECT_EQ(Run({"user", "del", "alice"}).m_exitCode, 0);
    EXPECT_EQ(Run({"list"}).m_stdout, "bob\tVID-2\tnever\t5\n");
}

// Exit code 2 means that the command line itself is wrong, 1 that a well-formed command could not
// be carried out. The message must name the cause in both cases.
TEST_F(AdminCommandTest, FailuresAndUsageErrorsSayWhatIsWrong) {
    ASSERT_EQ(AddUser("carol", "pw\n").m_exitCode, 0);
    // No input at all and a line with nothing on it are different failures with different
    // messages.
    const std::string empty;
    const std::string blankLine = "\n";
    // The blank password given for carol and for "has space" shows which complaint wins: the name
    // is reported, not the password.
    const struct {
        std::vector<std::string> m_args;
        const std::string* m_stdin;
        int m_exit;
        const char* m_message;
    } cases[] = {
        {{"user", "add", "carol"}, &blankLine, 1, "exists already"},
        {{"user", "add", "dave"}, &empty, 1, "no password on standard input"},
        {{"user", "add", "dave"}, &blankLine, 1, "the password is empty"},
        {{"user", "add", "has space"}, &blankLine, 2, "user name"},
        {{"user", "del", "nobody"}, nullptr, 1, "there is no user 'nobody'"},
        {{"grant", "nobody", "V"}, nullptr, 1, "there is no user 'nobody'"},
        {{"grant", "carol", "V", "--days", "0"}, nullptr, 2, "--days"},
        {{"grant", "carol", "V", "--devices", "x"}, nullptr, 2, "--devices"},
        {{"revoke", "carol", "V"}, nullptr, 1, "holds no grant for 'V'"},
        {{"frobnicate"}, nullptr, 2, "--help"},
        {{"user"}, nullptr, 2, "--help"},
    };
    for (const auto& c : cases) {
        const CRunResult result = Run(c.m_args, c.m_stdin);
        EXPECT_EQ(result.m_exitCode, c.m_exit) << c.m_args.front() << ": " << result.m_stderr;
        EXPECT_NE(result.m_stderr.find(c.m_message), std::string::npos)
            << c.m_args.front() << ": " << result.m_stderr;
    }
    // The user that failed to be added was not added.
    EXPECT_EQ(Run({"user", "del", "dave"}).m_exitCode, 1);

    // The fixture's --db is left out so that this address is the only one given.
    const CRunResult badUrl = Run({"list", "--db", "mysql://u:hunter2@h/db"}, nullptr, false);
    EXPECT_EQ(badUrl.m_exitCode, 1);
    EXPECT_NE(badUrl.m_stderr.find("neither sqlite:PATH nor postgresql://"), std::string::npos)
        << badUrl.m_stderr;
    // The refused address contains a password, which must not be repeated in the error output.
    EXPECT_EQ(badUrl.m_stderr.find("hunter2"), std::string::npos) << badUrl.m_stderr;
}

// docs/licence-protocol.md, section 4: the ranges of grant's --days and
// --devices, read from the document, taken at both ends and refused one
// past them; a grant of N days expires N x 86400 seconds after the command.
TEST_F(AdminCommandTest, GrantTakesTheRangesTheDocumentGives) {
    std::string doc = ReadFileText(PRAVOLY_PROTOCOL_DOC);
    ASSERT_FALSE(doc.empty()) << PRAVOLY_PROTOCOL_DOC;
    // A sentence in the document may wrap anywhere, so line ends become blanks before the pattern,
    // which is written with single blanks, is searched.
    std::replace(doc.begin(), doc.end(), '\n', ' ');
    const auto range = [&doc](const std::string& option) {
        // The group for the wording is non-capturing, so captures 1 and 2 are the two ends of the
        // range.
        const std::regex pattern("`" + option + " N` (?:with|takes) N from ([0-9]+) to ([0-9]+)");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(doc, match, pattern)) << option;
        // When nothing matched, the failure is already recorded; a harmless range is returned so
        // that std::stol never sees an empty text.
        return match.empty() ? std::pair<long, long>{1, 1}
                             : std::pair<long, long>{std::stol(match[1]), std::stol(match[2])};
    };
    const auto [daysLow, daysHigh] = range("--days");
    const auto [devicesLow, devicesHigh] = range("--devices");
    ASSERT_EQ(AddUser("erin", "pw\n").m_exitCode, 0);
    // Order matters. Each accepted grant replaces the one before it, and the last row names no
    // days and the lowest device count, which is exactly what the list must show afterwards. The
    // lowest number of days is left to the expiry check further down.
    const struct {
        const char* m_option;
        long m_value;
        int m_exit;
    } cases[] = {
        {"--days", daysLow - 1, 2},       {"--days", daysHigh + 1, 2},
        {"--devices", devicesLow - 1, 2}, {"--devices", devicesHigh + 1, 2},
        {"--days", daysHigh, 0},          {"--devices", devicesHigh, 0},
        {"--devices", devicesLow, 0},
    };
    for (const auto& c : cases) {
        const CRunResult result =
            Run({"grant", "erin", "V", c.m_option, std::to_string(c.m_value)});
        EXPECT_EQ(result.m_exitCode, c.m_exit)
            << c.m_option << " " << c.m_value << ": " << result.m_stderr;
        if (c.m_exit != 0) {
            EXPECT_NE(result.m_stderr.find(c.m_option), std::string::npos) << result.m_stderr;
        }
    }
    // Refusals changed nothing: the last grant, for ever, on the fewest devices.
    EXPECT_EQ(Run({"list"}).m_stdout, "erin\tV\tnever\t" + std::to_string(devicesLow) + "\n");

    // The command reads the clock somewhere between before and after, so the expiry must lie
    // between the two, each moved on by the days granted; two days would add 172800 seconds. An
    // exact comparison would fail whenever a second ticks over.
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(Run({"grant", "erin", "V", "--days", std::to_string(daysLow)}).m_exitCode, 0);
    const std::time_t after = std::time(nullptr);
    const std::string list = Run({"list"}).m_stdout;
    // Zeroed first because strptime fills in only the fields its format names.
    std::tm expiry{};
    ASSERT_NE(strptime(list.c_str(), "erin\tV\t%Y-%m-%dT%H:%M:%SZ", &expiry), nullptr) << list;
    // The listed time ends in Z, so it is converted as UTC; mktime would shift it by the machine's
    // time zone.
    const std::time_t expires = timegm(&expiry);
    EXPECT_GE(expires, before + daysLow * 86400) << list;
    EXPECT_LE(expires, after + daysLow * 86400) << list;
}

// All of these run without --db: help and version must not depend on a database.
TEST_F(AdminCommandTest, HelpAndVersion) {
    const CRunResult version = Run({"--version"}, nullptr, false);
    EXPECT_EQ(version.m_exitCode, 0);
    EXPECT_EQ(version.m_stdout,
              std::string("pravoly-license-server ") + PRAVOLY_EXPECTED_VERSION + "\n");
    const CRunResult help = Run({"--help"}, nullptr, false);
    EXPECT_EQ(help.m_exitCode, 0);
    for (const char* command : {"user", "grant", "revoke", "list", "serve"}) {
        EXPECT_NE(help.m_stdout.find(command), std::string::npos) << command;
    }
    // Help is answered although grant's user and video are missing, so it comes before the check
    // of the arguments.
    const CRunResult grantHelp = Run({"grant", "--help"}, nullptr, false);
    EXPECT_EQ(grantHelp.m_exitCode, 0);
    EXPECT_NE(grantHelp.m_stdout.find("--devices"), std::string::npos) << grantHelp.m_stdout;
}

}  // namespace

// The shop's commands as an administrator types them: the catalogue, money
// in and out, the ledger's lines and check, the takings, and devices.
TEST_F(AdminCommandTest, TheShopFromCatalogueToLedger) {
    ASSERT_EQ(AddUser("alice", "s3cret-Pass\n").m_exitCode, 0);
    EXPECT_EQ(Run({"video", "set", "V1", "--title", "第一集", "--price", "3.5", "--days", "7"})
                  .m_exitCode,
              0);
    // V2 gets no title, days or devices, and the list shows the defaults: an empty title, '-' for
    // no time limit and 3 devices.
    EXPECT_EQ(Run({"video", "set", "V2", "--price", "10"}).m_exitCode, 0);
    // What is not given stays.
    EXPECT_EQ(Run({"video", "set", "V1", "--devices", "2"}).m_exitCode, 0);
    EXPECT_EQ(Run({"video", "list"}).m_stdout, "V1\t3.50\t7\t2\t第一集\nV2\t10.00\t-\t3\t\n");

    // 0.1 and 0.2 are stored as 10 and 20 fen and add up to exactly 30; binary fractions would not
    // give an exact 0.3.
    EXPECT_EQ(Run({"balance", "add", "alice", "0.1", "--note", "cash"}).m_exitCode, 0);
    EXPECT_EQ(Run({"balance", "add", "alice", "0.2"}).m_exitCode, 0);
    EXPECT_EQ(Run({"balance", "show", "alice"}).m_stdout, "0.30\n") << "exact, in fen";
    EXPECT_EQ(Run({"balance", "add", "alice", "99999999.99"}).m_exitCode, 0);
    EXPECT_EQ(Run({"balance", "correct", "alice", "-99999999.99", "--note", "typo"}).m_exitCode, 0);
    // The balance is 0.30 at this point, so taking off 1 would leave it below zero. The correction
    // is refused whole.
    const CRunResult below = Run({"balance", "correct", "alice", "-1", "--note", "x"});
    EXPECT_EQ(below.m_exitCode, 1);
    EXPECT_NE(below.m_stderr.find("nothing was changed"), std::string::npos) << below.m_stderr;
    // Refused as malformed, hence 2: a third decimal, a sign, an exponent, zero, nothing, and a
    // full-width digit. A negative amount is for balance correct only.
    for (const char* amount : {"3.505", "-1", "1e3", "0", "", "１"}) {
        EXPECT_EQ(Run({"balance", "add", "alice", amount}).m_exitCode, 2) << amount;
    }
    EXPECT_EQ(Run({"balance", "add", "nobody", "1"}).m_exitCode, 1);

    const CRunResult ledger = Run({"ledger", "alice"});
    ASSERT_EQ(ledger.m_exitCode, 0) << ledger.m_stderr;
    std::vector<std::string> lines;
    // Splits the output at line ends. Text after the last '\n' would not be counted, so each entry
    // has to end with one.
    for (std::size_t start = 0, end; (end = ledger.m_stdout.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(ledger.m_stdout.substr(start, end - start));
    }
    // Three top-ups and one correction: the refused commands above left no line. The oldest entry
    // comes first.
    ASSERT_EQ(lines.size(), 4u) << ledger.m_stdout;
    // time, viewer, kind, video, amount, balance after, source, note
    EXPECT_NE(lines[0].find("\talice\ttopup\t-\t0.10\t0.10\tadmin\tcash"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[3].find("\talice\tcorrection\t-\t-99999999.99\t0.30\tadmin\ttypo"),
              std::string::npos)
        << lines[3];
    EXPECT_EQ(Run({"ledger", "--from", "2999-01-01"}).m_stdout, "");
    // The date has the right shape but does not exist, and counts as a usage error.
    EXPECT_EQ(Run({"ledger", "--to", "2027-02-30"}).m_exitCode, 2);
    EXPECT_EQ(Run({"ledger", "check"}).m_exitCode, 0);

    EXPECT_EQ(Run({"refund", "alice", "V1"}).m_exitCode, 1) << "nothing was bought";
    // Money paid into a balance is not a sale, so the takings stay at zero despite the top-ups.
    EXPECT_EQ(Run({"report"}).m_stdout, "in all\t0\t0\t0.00\n");
    EXPECT_EQ(Run({"devices", "alice"}).m_stdout, "");
    // Sixteen hex digits are a well-formed device that is not there, which gives 1; four digits
    // are no device identifier at all, which gives 2.
    EXPECT_EQ(Run({"device", "del", "alice", "0123456789abcdef"}).m_exitCode, 1);
    EXPECT_EQ(Run({"device", "del", "alice", "0123"}).m_exitCode, 2);
    EXPECT_EQ(Run({"video", "del", "V2"}).m_exitCode, 0);
    EXPECT_EQ(Run({"video", "del", "V2"}).m_exitCode, 1);
}
