// How pravoly-cli reads its arguments: both option forms, values that look
// like options, "--", and for each kind of bad usage the message that names
// the argument at fault, the usage line and exit status 2.

#include <string>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace {

TEST_F(CCliTest, BadUsageNamesTheArgumentAtFault) {
    const struct {
        std::vector<std::string> args;
        std::string message;  // the first line of standard error
    } cases[] = {
        {{"protect", m_input, "--id"}, "pravoly-cli protect: option --id needs a value"},
        {{"protect", m_input, "--id", "V1", "--bogus"},
         "pravoly-cli protect: unknown option --bogus"},
        {{"protect", m_input, "--bogus=3", "--id", "V1"},
         "pravoly-cli protect: unknown option --bogus"},
        {{"protect", m_input, "-x", "--id", "V1"}, "pravoly-cli protect: unknown option -x"},
        {{"protect", m_input, "--id=V1", "--id", "V2"},
         "pravoly-cli protect: option --id given twice"},
        {{"inspect", m_input, "--json", "--json"},
         "pravoly-cli inspect: option --json given twice"},
        {{"inspect", m_input, "-h", "--help"}, "pravoly-cli inspect: option --help given twice"},
        {{"inspect", m_input, "--json=yes"}, "pravoly-cli inspect: option --json takes no value"},
        {{"inspect", m_input, "--json="}, "pravoly-cli inspect: option --json takes no value"},
        {{"protect", "--id", "V1"}, "pravoly-cli protect: missing INPUT"},
        {{"protect", m_input, m_input, "--id", "V1"},
         "pravoly-cli protect: unexpected argument '" + m_input + "'"},
        // After "--" every argument is positional.
        {{"inspect", m_input, "--", "--json"}, "pravoly-cli inspect: unexpected argument '--json'"},
        {{"watch", "a", "b"}, "pravoly-cli watch: expected three folders (SRC OUT DONE), got 2"},
        {{"watch", "a", "b", "c", "--jobs"}, "pravoly-cli watch: option --jobs needs a value"},
        {{"watch", "a", "b", "c", "--jobs=65"},
         "pravoly-cli watch: --jobs needs a whole number from 1 to 64"},
        {{"watch", "a", "b", "c", "--settle-ms", "-1"},
         "pravoly-cli watch: --settle-ms needs a whole number of milliseconds"},
        {{"watch", "a", "b", "c", "--once", "--once"},
         "pravoly-cli watch: option --once given twice"},
        {{"watch", "a", "b", "c", "--bogus"}, "pravoly-cli watch: unknown option --bogus"},
    };
    const auto before = Snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CRunResult result = Cli(c.args);
        EXPECT_EQ(result.m_exitCode, 2) << result.m_stderr;
        EXPECT_EQ(result.m_stdout, "");
        EXPECT_EQ(result.m_stderr.substr(0, result.m_stderr.find('\n')), c.message);
        EXPECT_NE(result.m_stderr.find("\nusage: pravoly-cli " + c.args[0] + " "),
                  std::string::npos)
            << result.m_stderr;
    }
    EXPECT_EQ(ChangesSince(before), "");
}

TEST_F(CCliTest, OptionValuesInEitherFormWhateverTheyLookLike) {
    // "--suffix=" is an empty suffix, not a request for the next argument:
    // the copy would be the input itself and is refused as such.
    const CRunResult empty =
        Cli({"protect", m_input, "--id=V1", "--suffix=", "--config=" + m_config});
    EXPECT_EQ(empty.m_exitCode, 1) << empty.m_stderr;
    EXPECT_NE(empty.m_stderr.find("is the input file"), std::string::npos) << empty.m_stderr;

    // A value may begin with '-', and one after '=' may hold '='.
    const CRunResult dashes =
        Cli({"protect", m_input, "--id", "-V=1", "--suffix", "-x", "--config", m_config});
    ASSERT_EQ(dashes.m_exitCode, 0) << dashes.m_stderr;
    EXPECT_EQ(dashes.m_stdout, Path("in-x.wmv") + "\n");
    const CRunResult listing = Cli({"inspect", Path("in-x.wmv")});
    EXPECT_NE(listing.m_stdout.find("\ncontent ID: -V=1\n"), std::string::npos) << listing.m_stdout;
}

}  // namespace
