// pravoly-cli's refusals: bad usage exits 2, a failed job exits 1 with a
// message and leaves the folder as it was, an interrupted job exits 130
// and leaves nothing; and no secret shows in any of it (the fixture checks
// every run).

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace {

// Binary mode writes "\r\n", NUL and bytes above 0x7F just as given, which the cut media files and
// the hand-made settings below rely on. The stream is a temporary, closed at the end of the
// statement, so the file is complete before the next command is run on it.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The seed is fixed, so each call starts the same sequence and a failing run can be repeated with
// the same bytes; a shorter result is the beginning of a longer one. The cast keeps the low 8 bits
// of each 32-bit number.
std::string RandomBytes(std::size_t count) {
    std::mt19937 generator(12345);
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator());
    }
    return bytes;
}

// Holds the rows only to what bad usage has in common: status 2, nothing on standard output, a
// usage line on standard error, and no change in the folder.
TEST_F(CCliTest, BadUsageExitsTwo) {
    // Several rows give no --config although the default settings file does not exist, which alone
    // would end protect with 1. Status 2 therefore also shows that the arguments are judged before
    // the settings are read.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"protect", m_input, "--config", m_config},          // no --id
        {"protect", "--id", "V1", "--config", m_config},     // no INPUT
        {"protect", m_input, "--config", m_config, "--id"},  // --id without its value
        {"protect", m_input, "--id", "V1", "--bogus"},       // unknown option
        {"protect", m_input, "--id", "V1", "--id", "V2"},    // given twice
        {"protect", m_input, m_input, "--id", "V1"},         // one INPUT too many
        {"decrypt", m_input, "--config", m_config},          // no OUTPUT
        {"inspect"},                                         // no FILE
        {"inspect", m_input, "--json=yes"},                  // a flag with a value
        {"inspect", m_input, "--public-key", "not-a-key"},   // a KEY that is none
        {"keygen", "extra"},
        {"protect", m_input, "--id", "V1", "--id-from-name"},  // two IDs
        {"protect", m_input, "--index", "0", "--id", "V1"},    // an index of no list
        {"protect", m_input, "--skip-verified=yes", "--id", "V1"},
    };
    // One snapshot serves all rows, as none may write anything; the comparison after the loop
    // covers them together.
    const auto before = Snapshot();
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const CRunResult result = Cli(args);
        EXPECT_EQ(result.m_exitCode, 2) << result.m_stderr;
        EXPECT_EQ(result.m_stdout, "");
        // Searched for anywhere in the text, because a message about the fault can stand before
        // the usage line.
        EXPECT_NE(result.m_stderr.find("usage: pravoly-cli"), std::string::npos) << result.m_stderr;
    }
    EXPECT_EQ(ChangesSince(before), "");
}

// Prepares the bad inputs and settings files first, then takes the snapshot, then runs the failing
// jobs one after another in the same folder. A new row's files must be made before the snapshot,
// or they count as changes.
TEST_F(CCliTest, FailuresExitOneWithAMessageAndLeaveTheFolderAsItWas) {
    const std::string random = Path("random.wmv");
    WriteBytes(random, RandomBytes(40000));
    const std::string original = ReadFileText(m_input);
    const std::string truncated = Path("half.wmv");
    WriteBytes(truncated, original.substr(0, original.size() / 2));
    // Cut inside the Header Object: not even inspect can read it.
    const std::string headerOnly = Path("head.wmv");
    WriteBytes(headerOnly, original.substr(0, 100));
    // The decrypt rows and the "already protected" row need a real protected copy, so the test
    // stops here if it cannot be made.
    const CRunResult protect = Cli({"protect", m_input, "--id", "P1", "--config", m_config});
    ASSERT_EQ(protect.m_exitCode, 0) << protect.m_stderr;
    const std::string copy = Path("in_drm.wmv");

    // Freshly generated secrets are well formed but are not those the copy was made with. This
    // keeps a wrong seed apart from a malformed one, whose message must name KeySeed.
    const std::string otherSeed = WriteConfig("other.ini", Keygen());
    // Only one character of one secret is spoilt, so nothing else in the file can cause the
    // refusal. The indexes need a seed of at least 18 characters and a signing key of at least 6.
    CCliSecrets badSeed = m_secrets;
    badSeed.m_seed[17] = '!';
    const std::string badSeedConfig = WriteConfig("badseed.ini", badSeed);
    CCliSecrets badKey = m_secrets;
    badKey.m_signingKey[5] = '*';
    const std::string badKeyConfig = WriteConfig("badkey.ini", badKey);
    const std::string noSecrets = WriteConfig("empty.ini", CCliSecrets{});

    struct Case {
        std::vector<std::string> args;
        std::string message;  // a part of what standard error must say
    };
    // Where the message is only "pravoly-cli protect: The ", the row fixes how the report begins
    // and leaves the rest open. The row that decrypts the copy onto itself must leave it whole,
    // since the row after it reads the copy again.
    const Case cases[] = {
        {{"protect", random, "--id", "R", "--config", m_config}, "pravoly-cli protect: The "},
        {{"protect", truncated, "--id", "R", "--config", m_config}, "pravoly-cli protect: The "},
        {{"protect", copy, "--id", "R", "--config", m_config}, "already protected"},
        {{"protect", Path("missing.wmv"), "--id", "R", "--config", m_config},
         "pravoly-cli protect: The "},
        {{"protect", m_input, "--id", "R", "--config", Path("missing.ini")}, "missing.ini"},
        // The default settings file beside the program does not exist either.
        {{"protect", m_input, "--id", "R"}, "conf.ini"},
        {{"protect", m_input, "--id", "R", "--config", badSeedConfig}, "pravoly-cli protect: The "},
        {{"protect", m_input, "--id", "R", "--config", badKeyConfig}, "pravoly-cli protect: The "},
        {{"protect", m_input, "--id", "R", "--config", noSecrets}, "pravoly-cli protect: The "},
        {{"protect", m_input, "--id", "", "--config", m_config}, "pravoly-cli protect: The "},
        // An empty suffix in the input's own folder names the input.
        {{"protect", m_input, "--id", "R", "--suffix", "", "--config", m_config},
         "is the input file"},
        {{"protect", "in.wmv", "--id", "R", "--out", ".//", "--suffix", "", "--config", m_config},
         "is the input file"},
        {{"protect", m_input, "--id", "R", "--out", Path("no/such/folder"), "--config", m_config},
         "pravoly-cli protect: The "},
        {{"decrypt", copy, Path("back.wmv"), "--config", otherSeed}, "seed"},
        {{"decrypt", copy, Path("back.wmv"), "--config", badSeedConfig}, "KeySeed"},
        {{"decrypt", copy, Path("back.wmv"), "--config", noSecrets}, "KeySeed"},
        {{"decrypt", m_input, Path("back.wmv"), "--config", m_config}, "not protected"},
        {{"decrypt", copy, copy, "--config", m_config}, "is the input file"},
        {{"decrypt", copy, Path("back.wmv"), "--config", Path("missing.ini")}, "missing.ini"},
        {{"inspect", random}, "not an ASF file"},
        {{"inspect", headerOnly}, "pravoly-cli inspect: "},
        {{"inspect", Path("missing.wmv")}, "does not exist"},
        {{"inspect", m_work}, "pravoly-cli inspect: "},
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CRunResult result = Cli(c.args);
        EXPECT_EQ(result.m_exitCode, 1) << result.m_stderr;
        // A successful protect prints the path of its copy here, so a failed job must print
        // nothing that a script could take for a result.
        EXPECT_EQ(result.m_stdout, "");
        EXPECT_FALSE(result.m_stderr.empty());
        EXPECT_NE(result.m_stderr.find(c.message), std::string::npos) << result.m_stderr;
        // One message, the command's: not the routine's own report beside it.
        EXPECT_EQ(result.m_stderr.find("COM Exception"), std::string::npos) << result.m_stderr;
        // Compared after each run, not once at the end, so that the trace names the row that left
        // something behind, such as a partial back.wmv.
        EXPECT_EQ(ChangesSince(before), "");
    }
}

// Runs protect and watch with the same bad setting and expects the same text from both, apart from
// the command's name at the start.
TEST_F(CCliTest, BadLicenceSettingsAreRefusedNamingTheKeyAndTheFile) {
    for (const char* folder : {"src", "out", "done"}) {
        fs::create_directory(Path(folder));
    }
    // With a file waiting in src, a watch that went on despite the setting would have a job to do.
    fs::copy_file(m_input, Path("src/clip.wmv"));
    struct Case {
        std::string line;     // in section CONFIG, besides the secrets
        std::string message;  // what follows the key and the file in the message
    };
    // The numbers probe the edges of 0 to 2000: one above the top, one below zero, one too large
    // for 32 bits, and one with text after its digits. The message must quote the value as it was
    // written, not as a number it was turned into.
    const Case cases[] = {
        {"LicenseUrl=", "is empty; it must be an http:// or https:// address with a host"},
        {"LicenseUrl=drm/drm.aspx", "is 'drm/drm.aspx'; it must be an http:// or https://"},
        {"LicenseUrl=javascript:alert(1)", "is 'javascript:alert(1)'; it must be an http://"},
        {"LicenseUrl=file:///etc/passwd", "is 'file:///etc/passwd'; it must be an http://"},
        {"LicenseUrl=ftp://license.test/drm", "is 'ftp://license.test/drm'; it must be"},
        {"LicenseUrl=https:///drm.aspx", "is 'https:///drm.aspx'; it must be"},
        {"Width=-5", "is '-5'; it must be a whole number from 0 to 2000"},
        {"Height=-99999999999", "is '-99999999999'; it must be a whole number from 0 to 2000"},
        {"Width=2001", "is '2001'; it must be a whole number from 0 to 2000"},
        {"Height=600px", "is '600px'; it must be a whole number from 0 to 2000"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string config = Path("bad" + std::to_string(index++) + ".ini");
        // The secrets are valid, so the line under test is the only thing wrong with the file.
        WriteBytes(config, "[CONFIG]\r\n" + c.line + "\r\nKeySeed=" + m_secrets.m_seed +
                               "\r\nSigningKey=" + m_secrets.m_signingKey + "\r\n");
        // Cuts at the first '=', so "Width=-5" gives "Width". For that row, the seventh, the
        // expected text begins "Width in section CONFIG of the settings file '", goes on with the
        // path of bad6.ini, and ends "' is '-5'; it must be a whole number from 0 to 2000".
        const std::string key = c.line.substr(0, c.line.find('='));
        const std::string named =
            key + " in section CONFIG of the settings file '" + config + "' " + c.message;
        // Taken anew for each row, because the settings file just written lies in the work folder
        // and would otherwise count as a change.
        const auto before = Snapshot();
        for (const std::vector<std::string>& args : {
                 std::vector<std::string>{"protect", m_input, "--id", "V1", "--config", config},
                 std::vector<std::string>{"watch", Path("src"), Path("out"), Path("done"),
                                          "--config", config, "--once", "--settle-ms", "0"},
             }) {
            const CRunResult result = Cli(args);
            EXPECT_EQ(result.m_exitCode, 1) << args[0] << ": " << result.m_stderr;
            EXPECT_EQ(result.m_stdout, "");
            // rfind with position 0 can match only at the very start, so this is a prefix test.
            // That is why the table may hold just the first part of a long message.
            EXPECT_EQ(result.m_stderr.rfind("pravoly-cli " + args[0] + ": " + named, 0), 0u)
                << result.m_stderr;
            EXPECT_EQ(ChangesSince(before), "");
        }
    }
}

// Only a regular file of at most 1 MiB is read as settings, and the settings
// used as text must be text: anything else is refused at once, naming the
// file and what it is, or the setting, for each command that reads settings.
TEST_F(CCliTest, SettingsThatAreNoFileOrNoTextAreRefusedNamingWhatIsWrong) {
    // Outside the work folder, whose snapshots would read the FIFO.
    const std::string fifo = m_root + "/fifo.ini";
    // Nobody opens the FIFO for writing, so a plain open for reading would block for ever. The
    // command has to find out what kind of file it is before it waits on it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = m_root + "/folder.ini";
    fs::create_directory(folder);
    const std::string secrets =
        "KeySeed=" + m_secrets.m_seed + "\r\nSigningKey=" + m_secrets.m_signingKey + "\r\n";
    const std::string large = m_root + "/large.ini";
    // 2 << 20 is 2097152 spaces, twice the limit of 1048576. They stand behind ';' in a comment
    // line after valid secrets, so size is the only reason to refuse the file.
    WriteBytes(large, "[CONFIG]\r\n" + secrets + ";" + std::string(2 << 20, ' ') + "\r\n");
    const std::string notText = m_root + "/nottext.ini";
    // The byte 0xFF never occurs in UTF-8. The secrets are intact, so the refusal must name
    // LicenseUrl.
    WriteBytes(notText, "[CONFIG]\r\n" + secrets + "LicenseUrl=http://license.test/\xFF\r\n");
    const std::string seedNotText = m_root + "/seednottext.ini";
    // C0 AF is an overlong form: its payload bits 00000 and 101111 give 0x2F, a '/', which UTF-8
    // allows only as the single byte 2F. A lenient decoder would accept it. SigningKey is absent
    // too, yet the message must be about KeySeed.
    WriteBytes(seedNotText, "[CONFIG]\r\nKeySeed=\xC0\xAF\r\n");
    fs::create_directories(Path("src"));
    fs::create_directories(Path("out"));
    fs::create_directories(Path("done"));

    const std::string file = "the settings file '";
    const struct {
        std::string config;
        std::string message;
    } cases[] = {
        {"/dev/zero", file + "/dev/zero' is a device, not a regular file"},
        {fifo, file + fifo + "' is a FIFO (named pipe), not a regular file"},
        {folder, file + folder + "' is a folder, not a regular file"},
        {large, file + large +
                    "' is larger than 1048576 bytes (1 MiB), the most a settings file may hold"},
        {notText, "LicenseUrl in section CONFIG of " + file + notText +
                      "' is not valid text in the code page (UTF-8)"},
        {seedNotText, "KeySeed in section CONFIG of " + file + seedNotText +
                          "' is not valid text in the code page (UTF-8)"},
    };
    const auto before = Snapshot();
    for (const auto& c : cases) {
        // decrypt gets the unprotected input on purpose. With good settings it would fail with
        // "not protected", so the expected message shows that the settings are judged first.
        for (const std::vector<std::string>& args : {
                 std::vector<std::string>{"protect", m_input, "--id", "V1"},
                 std::vector<std::string>{"decrypt", m_input, Path("back.wmv")},
                 std::vector<std::string>{"watch", Path("src"), Path("out"), Path("done"), "--once",
                                          "--settle-ms", "0"},
             }) {
            std::vector<std::string> withConfig = args;
            // Appended last, so the same three argument lists serve each settings file.
            withConfig.insert(withConfig.end(), {"--config", c.config});
            SCOPED_TRACE(::testing::PrintToString(withConfig));
            const CRunResult result = Cli(withConfig);
            EXPECT_EQ(result.m_exitCode, 1) << result.m_stderr;
            EXPECT_EQ(result.m_stdout, "");
            // Compares the whole of standard error, so a second line or a report from a lower
            // layer fails the test as well.
            EXPECT_EQ(result.m_stderr, "pravoly-cli " + args[0] + ": " + c.message + "\n");
            EXPECT_EQ(ChangesSince(before), "");
        }
    }
}

// A UTF-8 byte-order mark, as desktop editors save it, is no part of the
// first line: the section is found and its settings are used.
TEST_F(CCliTest, ASettingsFileWithAByteOrderMarkIsReadRight) {
    const std::string config = Path("bom.ini");
    // EF BB BF is the mark U+FEFF in UTF-8. The rest is the fixture's working settings file, so
    // the mark is the only difference.
    WriteBytes(config, "\xEF\xBB\xBF" + ReadFileText(m_config));
    const CRunResult protect = Cli({"protect", m_input, "--id", "B1", "--config", config});
    ASSERT_EQ(protect.m_exitCode, 0) << protect.m_stderr;
    // That protect succeeded does not show which secrets it used. Verifying the copy with the
    // fixture's public key shows that the signing key came from the marked file, and license-check
    // has to read that file too.
    const CRunResult check = Cli({"license-check", Path("in_drm.wmv"), "--public-key",
                                  m_secrets.m_publicKey, "--id", "B1", "--config", config});
    EXPECT_EQ(check.m_exitCode, 0) << check.m_stderr;
    EXPECT_NE(check.m_stdout.find("result: verified"), std::string::npos) << check.m_stdout;
}

// What the user gave goes into a message with its control characters
// written out: a name cannot drive the terminal or forge a line, and an ID
// that is not text is refused naming --id.
TEST_F(CCliTest, MessagesWriteOutControlCharactersOfNamesAndArguments) {
    // ESC [2J clears the screen on common terminals, and the newline would let the rest of the
    // name pass for a line of its own.
    const std::string odd = "odd\x1B[2J\nname";
    // The same name as a message must show it: ESC becomes the four characters \x1B and the
    // newline the two characters \n.
    const std::string shown = "odd\\x1B[2J\\nname";
    fs::create_directories(Path("src"));
    const struct {
        std::vector<std::string> args;
        std::string message;  // a part of what standard error must say
        // Differs by row: a name that cannot be opened is a failed job and gives 1, while an
        // unknown command or an ID that is not text is bad usage and gives 2.
        int exitCode;
    } cases[] = {
        {{"protect", Path(odd + ".wmv"), "--id", "V1", "--config", m_config},
         "\"" + Path(shown + ".wmv") + "\": No such file or directory",
         1},
        {{"protect", m_input, "--id", "V1", "--config", Path(odd + ".ini")},
         "the settings file '" + Path(shown + ".ini") + "'",
         1},
        {{"decrypt", Path(odd + ".wmv"), Path("back.wmv"), "--config", m_config}, shown, 1},
        {{"inspect", Path(odd + ".wmv")}, shown, 1},
        {{odd}, "unknown command '" + shown + "'", 2},
        {{"protect", m_input, "--id", "V\xFF", "--config", m_config},
         "--id: the value is not valid text in the code page (UTF-8)",
         2},
        {{"license-check", m_input, "--public-key", m_secrets.m_publicKey, "--id", "\xFE",
          "--config", m_config},
         "--id: the value is not valid text in the code page (UTF-8)",
         2},
    };
    const auto before = Snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CRunResult result = Cli(c.args);
        EXPECT_EQ(result.m_exitCode, c.exitCode) << result.m_stderr;
        EXPECT_NE(result.m_stderr.find(c.message), std::string::npos) << result.m_stderr;
        EXPECT_EQ(result.m_stderr.find('\x1B'), std::string::npos) << result.m_stderr;
        // In the name ESC stands between "odd" and the newline, so this would match if the
        // sequence were dropped and the newline let through. A raw newline after a written-out
        // sequence fails the comparison with c.message instead.
        EXPECT_EQ(result.m_stderr.find("odd\n"), std::string::npos) << result.m_stderr;
        EXPECT_EQ(ChangesSince(before), "");
    }
}

// watch names files in its log on standard output, so both streams are checked here, not just
// standard error.
TEST_F(CCliTest, WatchLogLinesWriteOutControlCharactersOfNames) {
    const std::string odd = "odd\x1B[2J\nname.wmv";
    for (const char* folder : {"src", "out", "done"}) {
        fs::create_directory(Path(folder));
    }
    // Random bytes are no media file, so the job fails and the run must end with 1, while the log
    // still has to name the file.
    WriteBytes(Path("src/" + odd), RandomBytes(5000));
    const CRunResult result = Cli({"watch", Path("src"), Path("out"), Path("done"), "--once",
                                   "--settle-ms", "0", "--config", m_config});
    EXPECT_EQ(result.m_exitCode, 1) << result.m_stderr;
    EXPECT_NE(result.m_stdout.find("odd\\x1B[2J\\nname.wmv"), std::string::npos) << result.m_stdout;
    for (const std::string* text : {&result.m_stdout, &result.m_stderr}) {
        EXPECT_EQ(text->find('\x1B'), std::string::npos) << *text;
        EXPECT_EQ(text->find("odd\n"), std::string::npos) << *text;
    }
}

// The copy is named after the input with the suffix before the extension: in.wmv with "-x" gives
// in-x.wmv. A suffix of "/../elsewhere/x" would thus lead to in/../elsewhere/x.wmv, in another
// folder than the one asked for.
TEST_F(CCliTest, ASuffixThatLeavesTheFolderIsRefused) {
    // The last two rows use this folder as INPUT. "media/sub/" ends in a separator and has no file
    // name, and "media/sub/.." has the name "..", so an empty suffix leaves nothing usable to call
    // the copy.
    fs::create_directories(Path("media/sub"));
    const struct {
        std::vector<std::string> args;  // after "protect"
        std::string message;
    } cases[] = {
        {{m_input, "--suffix", "/../elsewhere/x"},
         "the suffix '/../elsewhere/x' holds a path separator ('/' or '\\'); the copy must stay "
         "in the folder of --out"},
        {{m_input, "--suffix", "/x"}, "the suffix '/x' holds a path separator"},
        {{m_input, "--suffix", "\\..\\x"}, "the suffix '\\..\\x' holds a path separator"},
        {{m_input, "--suffix", "."}, "the suffix '.' cannot be '.' or '..'; give another --suffix"},
        {{m_input, "--suffix", ".."}, "the suffix '..' cannot be '.' or '..'"},
        {{m_input, "--suffix", "a\nb"}, "the suffix 'a\\nb' holds a control character"},
        {{m_input, "--suffix", "\t"}, "the suffix '\\t' holds a control character"},
        {{Path("media/sub/"), "--suffix", ""},
         "INPUT and the suffix '' leave the copy no file name; give another --suffix"},
        {{Path("media/sub/.."), "--suffix", ""},
         "INPUT and the suffix '' would name the copy '.' or '..', a folder"},
    };
    const auto before = Snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args{"protect"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // These arguments are all valid, so the INPUT and suffix of the row are the only cause of
        // the refusal.
        args.insert(args.end(), {"--id", "V1", "--out", Path("media"), "--config", m_config});
        const CRunResult result = Cli(args);
        // The status is 1, not 2: the option is well formed, and it is the name built from it that
        // is refused.
        EXPECT_EQ(result.m_exitCode, 1) << result.m_stderr;
        EXPECT_EQ(result.m_stdout, "");
        EXPECT_EQ(result.m_stderr.rfind("pravoly-cli protect: " + c.message, 0), 0u)
            << result.m_stderr;
        EXPECT_EQ(ChangesSince(before), "");
    }
}

TEST_F(CCliTest, InterruptStopsTheJobAndLeavesNothing) {
    // Big enough (about 80 MB) that the job is still running when the signal
    // comes, made fast: a short noisy clip repeated without re-encoding.
    ASSERT_FALSE(MakeMedia("clip.wmv",
                           "-f lavfi -i testsrc2=size=320x240:rate=25,noise=alls=100:allf=t "
                           "-t 2 -c:v wmv2 -qscale:v 1 -an")
                     .empty());
    // -stream_loop 9 plays the clip nine more times, ten in all, so its 2 seconds become 20
    // without the cost of encoding them.
    const std::string big =
        MakeMedia("big.wmv", "-stream_loop 9 -i " + Path("clip.wmv") + " -c copy");
    ASSERT_FALSE(big.empty());
    // Not needed any more, and each snapshot below would have to read it.
    fs::remove(Path("clip.wmv"));

    // Ctrl-C, and a closed terminal or dropped ssh session (SIGHUP), and
    // Ctrl-\ (SIGQUIT) alike.
    const struct {
        const char* command;
        int signal;
    } runs[] = {
        {"protect", SIGINT}, {"decrypt", SIGINT}, {"protect", SIGHUP}, {"decrypt", SIGQUIT}};
    // The runs share one folder and their order matters. The second leaves big_drm.wmv behind, so
    // the third, an interrupted protect, must also leave an existing copy of that name as it was.
    for (const auto& [command, signal] : runs) {
        SCOPED_TRACE(std::string(command) + " with signal " + std::to_string(signal));
        std::string input = big;
        std::vector<std::string> args{"protect", big, "--id", "BIG", "--config", m_config};
        // decrypt needs a finished protected copy, so the protect arguments are first run to the
        // end and then replaced. The snapshot comes after this, which makes the copy part of the
        // expected state.
        if (std::string(command) == "decrypt") {
            const CRunResult protect = Cli(args);
            ASSERT_EQ(protect.m_exitCode, 0) << protect.m_stderr;
            input = Path("big_drm.wmv");
            args = {"decrypt", input, Path("back.wmv"), "--config", m_config};
        }
        const auto before = Snapshot();
        CChildProcess child;
        ASSERT_TRUE(StartCli(child, args));
        // Wait until the copy is being written, then interrupt.
        bool started = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Ends when the child is seen writing, when it has ended by itself, or after 20 seconds,
        // so a job that is too quick or stuck cannot keep the loop going.
        while (!started && !child.HasEnded() && std::chrono::steady_clock::now() < deadline) {
            started = child.IsWritingBelow(m_work);
            if (!started) {
                // The pause is short so that the brief time in which the file is being written is
                // not missed between two looks.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        // A signal sent before any writing would not test the clean-up, so without a sighting the
        // child is left to finish.
        if (started) {
            child.Signal(signal);
        }
        // Waiting and recording come before the skip below, which leaves the function: the child
        // is collected and its output kept for the fixture's check in either case.
        const CRunResult result = child.Wait();
        Record(result);
        if (!started) {
            // Skipping returns from the whole test, so the remaining runs are not made either.
            GTEST_SKIP() << command << " ended before its temporary file was seen";
        }
        // The shell's convention for a program ended by a signal: 130 for SIGINT (2), 129 for
        // SIGHUP (1) and 131 for SIGQUIT (3).
        EXPECT_EQ(result.m_exitCode, 128 + signal) << result.m_stderr;
        EXPECT_NE(result.m_stderr.find("interrupted"), std::string::npos) << result.m_stderr;
        EXPECT_EQ(result.m_stdout, "");
        // Neither a temporary file nor a partial output may remain, and the input must be
        // unchanged.
        EXPECT_EQ(ChangesSince(before), "");
    }
}

TEST_F(CCliTest, KeygenPrintsNewSecretsEveryTime) {
    const CRunResult first = Cli({"keygen"});
    const CRunResult second = Cli({"keygen"});
    CCliSecrets a;
    CCliSecrets b;
    // Parsing fills the structure compared below, so the test stops if the output does not have
    // the expected form.
    ASSERT_TRUE(ParseKeygenOutput(first.m_stdout, a)) << first.m_stdout;
    ASSERT_TRUE(ParseKeygenOutput(second.m_stdout, b)) << second.m_stdout;
    EXPECT_EQ(first.m_exitCode, 0);
    EXPECT_EQ(first.m_stderr, "");
    // The three values are compared one by one, so a single one that stays the same between runs
    // is noticed even if the others change.
    EXPECT_NE(a.m_seed, b.m_seed);
    EXPECT_NE(a.m_signingKey, b.m_signingKey);
    EXPECT_NE(a.m_publicKey, b.m_publicKey);
    // The secrets work: the fixture's conf.ini holds keygen's output, and a
    // copy made with it verifies with the printed public key.
    const CRunResult protect = Cli({"protect", m_input, "--id", "K", "--config", m_config});
    ASSERT_EQ(protect.m_exitCode, 0) << protect.m_stderr;
    // Given a public key, inspect also has to verify the copy, so status 0 here means that the
    // printed key fits the signing key.
    const CRunResult check =
        Cli({"inspect", Path("in_drm.wmv"), "--public-key", m_secrets.m_publicKey});
    EXPECT_EQ(check.m_exitCode, 0) << check.m_stdout;
}

// Help that was asked for goes to standard output with status 0, whereas the usage line after a
// mistake goes to standard error with status 2.
TEST_F(CCliTest, HelpAndVersion) {
    const CRunResult overview = Cli({"--help"});
    EXPECT_EQ(overview.m_exitCode, 0);
    for (const char* command : {"protect", "inspect", "decrypt", "keygen", "watch"}) {
        SCOPED_TRACE(command);
        // The newline, two spaces and the trailing space match an entry in the command list, not a
        // mention of the word elsewhere in the text.
        EXPECT_NE(overview.m_stdout.find(std::string("\n  ") + command + " "), std::string::npos)
            << overview.m_stdout;
        const CRunResult help = Cli({command, "--help"});
        EXPECT_EQ(help.m_exitCode, 0);
        EXPECT_EQ(help.m_stdout.rfind(std::string("usage: pravoly-cli ") + command, 0), 0u)
            << help.m_stdout;
        EXPECT_EQ(help.m_stderr, "");
    }
    const CRunResult version = Cli({"--version"});
    EXPECT_EQ(version.m_exitCode, 0);
    // The macro must expand to a string literal, as the compiler joins it with its neighbours. The
    // whole output is compared, so nothing may follow the version but the newline.
    EXPECT_EQ(version.m_stdout, "pravoly-cli " PRAVOLY_EXPECTED_VERSION "\n");
}

}  // namespace
