// pravoly-cli protect, inspect and decrypt on real ASF files: where the copy
// goes, what its header says, whose signature it carries, and that decrypt
// gives back the original.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/CliFixture.h"

namespace fs = std::filesystem;

namespace {

// Runs the command-line program on small media files and judges it from outside, by exit code,
// standard output, standard error and the files left behind. Several tests make a copy with
// Protect and read its header back with InspectJson, so they depend on inspect as much as on
// protect. Both helpers build on the base fixture's m_input and m_config, and the signer is
// compared with m_secrets, so settings and secrets have to belong together. Copies made by Protect
// land beside the input in one work folder, so a test that makes several gives each its own
// suffix.
class CCliProtectTest : public CCliTest {
protected:
    // inspect --json of path, read back; fails the test on any other outcome.
    nlohmann::json InspectJson(const std::string& path) {
        // The checks here are EXPECT, not ASSERT: GoogleTest's fatal checks return without a
        // value, so they compile only in functions that return void. After a failure the caller
        // still receives whatever was parsed.
        const CRunResult result = Cli({"inspect", path, "--json"});
        EXPECT_EQ(result.m_exitCode, 0) << result.m_stderr;
        EXPECT_EQ(result.m_stderr, "");
        // With exceptions switched off, text that is not JSON gives a discarded value instead of a
        // throw, so the check below can show the raw output.
        nlohmann::json json = nlohmann::json::parse(result.m_stdout, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << result.m_stdout;
        EXPECT_TRUE(json.is_object());
        return json;
    }

    // Protects m_input with id and a suffix of its own, returning the copy.
    std::string Protect(const std::string& id, const std::string& suffix,
                        const std::string& config) {
        // No --out is given, so the copy goes to the input's own folder.
        const CRunResult result =
            Cli({"protect", m_input, "--id", id, "--suffix", suffix, "--config", config});
        EXPECT_EQ(result.m_exitCode, 0) << result.m_stderr;
        // The expected path is built here and compared with the printed one, not taken from it. It
        // relies on m_input being in.wmv in the work folder: suffix "_t" gives in_t.wmv.
        std::string output = Path("in" + suffix + ".wmv");
        EXPECT_EQ(result.m_stdout, output + "\n");
        return output;
    }
};

TEST_F(CCliProtectTest, OutputPathFollowsFolderAndSuffix) {
    fs::create_directory(Path("out"));
    struct Case {
        std::vector<std::string> args;  // after "protect"
        std::string printed;            // what protect prints
    };
    // The first two cases name the same file, once by full path and once relative to the work
    // folder. The second run therefore meets the copy of the first and must still succeed.
    const Case cases[] = {
        // The default folder is the input's own; a bare name's folder is ".".
        {{m_input}, Path("in_drm.wmv")},
        {{"in.wmv"}, "./in_drm.wmv"},
        // Trailing separators of --out are reduced to one.
        {{m_input, "--out", Path("out") + "///"}, Path("out") + "/in_drm.wmv"},
        {{"in.wmv", "--out", "out/", "--suffix", "-p"}, "out/in-p.wmv"},
        {{m_input, "--suffix", "_x"}, Path("in_x.wmv")},
        // An empty suffix is fine in another folder.
        {{m_input, "--out", Path("out"), "--suffix", ""}, Path("out") + "/in.wmv"},
    };
    // Read once before the first run, so the comparison after the loop covers every case,
    // including the one with an empty suffix, where only the folder keeps the copy apart from the
    // input.
    const std::string original = ReadFileText(m_input);
    for (const Case& c : cases) {
        std::vector<std::string> args{"protect"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--id", "V1", "--config", m_config});
        const CRunResult result = Cli(args);
        EXPECT_EQ(result.m_exitCode, 0) << c.printed << ": " << result.m_stderr;
        EXPECT_EQ(result.m_stdout, c.printed + "\n");
        // Standard error is no terminal here, so no progress is drawn.
        EXPECT_EQ(result.m_stderr, "");
        // Joining handles both kinds of printed path: an absolute one replaces m_work, while a
        // relative one such as "out/in-p.wmv" is taken from m_work.
        const fs::path written = fs::path(m_work) / c.printed;
        EXPECT_TRUE(fs::is_regular_file(written)) << written;
        // Protection adds header data, so a copy no larger than its input would mean that nothing
        // was added.
        EXPECT_GT(fs::file_size(written), fs::file_size(m_input)) << written;
    }
    EXPECT_EQ(ReadFileText(m_input), original) << "the input was changed";
}

TEST_F(CCliProtectTest, InspectJsonShowsTheHeaderOfTheCopy) {
    struct Case {
        std::string id;
        std::string encoded;  // as the licence URL carries it
    };
    // The encoded form is percent-encoded UTF-8, byte by byte: "&" is %26, a space is %20, and 视
    // is the three bytes E8 A7 86, so %E8%A7%86. A bare "&" or "#" would end the id value early in
    // the URL.
    const Case cases[] = {
        {"V12345", "V12345"},
        {"A&B 视频", "A%26B%20%E8%A7%86%E9%A2%91"},
        // Quotes and backslashes must survive JSON's escaping.
        {"q\"uo\\te=1#", "q%22uo%5Cte%3D1%23"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The running index gives the suffixes _0, _1 and _2, so each ID has a copy of its own.
        const std::string copy = Protect(c.id, "_" + std::to_string(index++), m_config);
        const nlohmann::json json = InspectJson(copy);
        EXPECT_TRUE(json.at("protected").get<bool>());
        EXPECT_EQ(json.at("file").get<std::string>(), copy);
        // Two sizes are reported and must not be swapped: size is that of the protected copy,
        // originalFileSize that of the input before protection.
        EXPECT_EQ(json.at("size").get<std::uintmax_t>(), fs::file_size(copy));
        EXPECT_EQ(json.at("originalFileSize").get<std::uintmax_t>(), fs::file_size(m_input));
        // Sizes and numbers are whole numbers, the duration a number, flags booleans.
        EXPECT_TRUE(json.at("size").is_number_unsigned());
        EXPECT_TRUE(json.at("headerVersion").is_number_unsigned());
        EXPECT_TRUE(json.at("durationSeconds").is_number());
        EXPECT_TRUE(json.at("attributes").is_object());
        EXPECT_TRUE(json.at("unsignedFields").is_array());
        EXPECT_EQ(json.at("protectionType").get<std::string>(), "DRM");
        // Content ID and key ID hold the ID as it was given; only the licence URL carries the
        // encoded form.
        EXPECT_EQ(json.at("contentId").get<std::string>(), c.id);
        EXPECT_EQ(json.at("keyId").get<std::string>(), c.id);
        EXPECT_EQ(json.at("licenseUrl").get<std::string>(),
                  std::string(kLicencePage) + "?id=" + c.encoded + "&dlgx=502&dlgy=370");
        EXPECT_EQ(json.at("attributes").at("Copyright").get<std::string>(), "Kestrune软件");
        EXPECT_EQ(json.at("checksum").get<std::string>().size(), 12u);
        EXPECT_EQ(json.at("signerPublicKey").get<std::string>(), m_secrets.m_publicKey);
        // Fatal, because the lines below index both entries, and at() throws when an entry is
        // missing.
        ASSERT_EQ(json.at("streams").size(), 2u);
        EXPECT_EQ(json.at("streams").at(0).at("type").get<std::string>(), "video");
        EXPECT_EQ(json.at("streams").at(1).at("type").get<std::string>(), "audio");
        for (std::size_t i = 0; i < 2; ++i) {
            // Stream numbers start at 1 while the array starts at 0, so entry 0 is stream 1.
            EXPECT_EQ(json.at("streams").at(i).at("number").get<std::size_t>(), i + 1);
            EXPECT_TRUE(json.at("streams").at(i).at("encrypted").get<bool>());
        }
    }

    // The unprotected input goes through the same report. Its contentId must be absent altogether,
    // not present and empty, so a reader of the JSON has to test for the key before using it.
    const nlohmann::json plain = InspectJson(m_input);
    EXPECT_FALSE(plain.at("protected").get<bool>());
    EXPECT_FALSE(plain.contains("contentId"));
    ASSERT_EQ(plain.at("streams").size(), 2u);
    EXPECT_FALSE(plain.at("streams").at(0).at("encrypted").get<bool>());
    // The tolerance accepts 0.8 to 1.2 seconds, since the stored duration of an encoded clip need
    // not be exactly one second.
    EXPECT_NEAR(plain.at("durationSeconds").get<double>(), 1.0, 0.2);
}

TEST_F(CCliProtectTest, InspectListsTheHeaderAsText) {
    const std::string copy = Protect("A&B 视频", "_t", m_config);
    const CRunResult result = Cli({"inspect", copy});
    EXPECT_EQ(result.m_exitCode, 0) << result.m_stderr;
    const std::string url =
        "http://license.test/drm/drm.aspx?id=A%26B%20%E8%A7%86%E9%A2%91"
        "&dlgx=502&dlgy=370";
    // Each text ends in a line break, so a value with anything after it does not match. The order
    // of the lines is not checked.
    for (const std::string& line : std::vector<std::string>{
             "protected: yes\n",
             "content ID: A&B 视频\n",
             "key ID: A&B 视频\n",
             "licence URL: " + url + "\n",
             "attribute Copyright: Kestrune软件\n",
             "  1 video encrypted\n",
             "  2 audio encrypted\n",
             "protection type: DRM\n",
         }) {
        EXPECT_NE(result.m_stdout.find(line), std::string::npos) << line << result.m_stdout;
    }
}

TEST_F(CCliProtectTest, PublicKeyChecksTheSignature) {
    const std::string copy = Protect("V12345", "_s", m_config);
    const CRunResult valid = Cli({"inspect", copy, "--public-key", m_secrets.m_publicKey});
    EXPECT_EQ(valid.m_exitCode, 0) << valid.m_stderr;
    // The leading line break ties the match to the start of a line, and the final one rules out
    // any text after "valid". The INVALID check further down leaves the end open, so more may
    // follow on that line.
    EXPECT_NE(valid.m_stdout.find("\nsignature: valid\n"), std::string::npos) << valid.m_stdout;

    const CRunResult validJson =
        Cli({"inspect", copy, "--json", "--public-key", m_secrets.m_publicKey});
    nlohmann::json json = nlohmann::json::parse(validJson.m_stdout, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << validJson.m_stdout;
    EXPECT_EQ(json.at("signature").get<std::string>(), "valid");

    // The copy stays untouched and only the key asked about changes, so the exit code of 1 comes
    // from the comparison with that key.
    const CCliSecrets other = Keygen();
    const CRunResult invalid = Cli({"inspect", copy, "--public-key", other.m_publicKey});
    EXPECT_EQ(invalid.m_exitCode, 1);
    EXPECT_NE(invalid.m_stdout.find("\nsignature: INVALID"), std::string::npos) << invalid.m_stdout;

    // A header changed after signing (one letter of its content ID, still
    // well-formed) names the right key but no longer verifies.
    std::string bytes = ReadFileText(copy);
    // This is "<CID>V" in UTF-16LE, two bytes for each of its six characters. The length of 12
    // must be given, because a string built from the literal alone would stop at the first zero
    // byte.
    const std::string cid("<\0C\0I\0D\0>\0V\0", 12);
    const std::size_t at = bytes.find(cid);
    // Fatal, because the write below needs a real position; with npos the sum would wrap round to
    // an unrelated byte.
    ASSERT_NE(at, std::string::npos);
    // Offset 10 is the low byte of the sixth character, the V after the tag. Replacing it in place
    // turns V12345 into W12345 and keeps every length in the file as it was.
    bytes[at + 10] = 'W';
    const std::string forged = Path("forged.wmv");
    {
        // Opened in binary mode so the bytes go out unchanged, and closed before inspect runs,
        // since buffered data might otherwise not yet be in the file that the other process reads.
        std::FILE* out = std::fopen(forged.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    const CRunResult tampered =
        Cli({"inspect", forged, "--json", "--public-key", m_secrets.m_publicKey});
    // A failed signature sets the exit code but does not suppress the report: the JSON must still
    // parse and show the altered ID. The state is lower-case "invalid" here, where the text form
    // prints INVALID.
    EXPECT_EQ(tampered.m_exitCode, 1) << tampered.m_stderr;
    json = nlohmann::json::parse(tampered.m_stdout, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << tampered.m_stdout;
    EXPECT_EQ(json.at("contentId").get<std::string>(), "W12345");
    EXPECT_EQ(json.at("signature").get<std::string>(), "invalid");
}

TEST_F(CCliProtectTest, DecryptGivesBackTheOriginalBytes) {
    // A file with sound only, so that the round trip is also tried without a video stream and with
    // the .wma extension.
    const std::string audio =
        MakeMedia("tone.wma", "-f lavfi -i sine=frequency=660:sample_rate=44100 -t 1 -c:a wmav2");
    ASSERT_FALSE(audio.empty());
    for (const std::string& original : {m_input, audio}) {
        SCOPED_TRACE(original);
        const CRunResult protect =
            Cli({"protect", original, "--id", "视频 7", "--config", m_config});
        ASSERT_EQ(protect.m_exitCode, 0) << protect.m_stderr;
        // The path is what protect printed, less its line break, so the test need not know how the
        // copy of a .wma file is named.
        const std::string copy = protect.m_stdout.substr(0, protect.m_stdout.size() - 1);
        // Without this, a protect that merely copied the file and a decrypt that did the same
        // would pass the comparison below.
        EXPECT_NE(ReadFileText(copy), ReadFileText(original));

        // Written under a third name, such as in.wmv.restored, so the original stays in place to
        // be compared with.
        const std::string restored = original + ".restored";
        const CRunResult decrypt = Cli({"decrypt", copy, restored, "--config", m_config});
        EXPECT_EQ(decrypt.m_exitCode, 0) << decrypt.m_stderr;
        EXPECT_EQ(decrypt.m_stdout, "");
        EXPECT_EQ(decrypt.m_stderr, "");
        // Comparing inside EXPECT_TRUE keeps the contents of two binary files out of the failure
        // message.
        EXPECT_TRUE(ReadFileText(restored) == ReadFileText(original))
            << "decrypt did not restore the original bytes";
    }
}

TEST_F(CCliProtectTest, WindowSizeFromSettingsReachesTheUrl) {
    struct Row {
        int width, height;  // in conf.ini; below 0 leaves the key out
        int dlgx, dlgy;
    };
    // Missing keys and zeros both give 502 by 370. In the two rows where just one side equals that
    // default, that side comes out 10 larger: 502 by 400 becomes 512 by 400, and 600 by 370
    // becomes 600 by 380. With neither side at the default, 640 by 480 passes unchanged.
    const Row rows[] = {
        {-1, -1, 502, 370},   {0, 0, 502, 370},     {502, 400, 512, 400},
        {600, 370, 600, 380}, {640, 480, 640, 480},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.width << "x" << row.height);
        // One name serves both the settings file and the copy, as in size0.ini and in_size0.wmv,
        // so each row keeps its own pair.
        const std::string name = "size" + std::to_string(index++);
        const std::string config = WriteConfig(name + ".ini", m_secrets, row.width, row.height);
        const std::string copy = Protect("V9", "_" + name, config);
        const nlohmann::json json = InspectJson(copy);
        EXPECT_EQ(json.at("licenseUrl").get<std::string>(),
                  std::string(kLicencePage) + "?id=V9&dlgx=" + std::to_string(row.dlgx) +
                      "&dlgy=" + std::to_string(row.dlgy));
    }
}

TEST_F(CCliProtectTest, TheLicenceUrlJoinsThePagesQueryAndIsWrittenInUriForm) {
    // A page that already has a query gets "&id=", and one ending in a bare "?" gets "id=" with no
    // "&" before it. A fragment such as #top has to move behind the added parameters, or they
    // would become part of it. Path letters outside ASCII are percent-encoded while the slashes
    // stay.
    const struct {
        std::string page;  // LicenseUrl
        std::string url;   // the copy's licence URL
    } cases[] = {
        {"http://license.test/get.aspx?site=7",
         "http://license.test/get.aspx?site=7&id=V9&dlgx=502&dlgy=370"},
        {"http://license.test/get.aspx?site=7#top",
         "http://license.test/get.aspx?site=7&id=V9&dlgx=502&dlgy=370#top"},
        {"https://license.test/证书/页.aspx?",
         "https://license.test/%E8%AF%81%E4%B9%A6/%E9%A1%B5.aspx?id=V9&dlgx=502&dlgy=370"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string name = "page" + std::to_string(index++);
        // The two zeros stand in for a window size and give the default of 502 by 370 that the
        // expected URLs contain.
        const std::string config = WriteConfig(name + ".ini", m_secrets, 0, 0, c.page);
        const std::string copy = Protect("V9", "_" + name, config);
        const nlohmann::json json = InspectJson(copy);
        EXPECT_EQ(json.at("licenseUrl").get<std::string>(), c.url);
    }
}

TEST_F(CCliProtectTest, IdFromNameTakesTheWatchModesRule) {
    fs::create_directory(Path("out"));
    // The ID is what follows the last underscore when that is one or more digits and nothing else;
    // otherwise it is the whole name without its extension. So a_b_07 gives "07" with its zero
    // kept, while clip_ has nothing after the underscore and clip_7x has a letter there, and both
    // are used whole.
    const struct {
        std::string name;     // the input's file name
        std::string id;       // the copy's content ID
        std::string encoded;  // as the licence URL carries it
    } cases[] = {
        {"clip_123.wmv", "123", "123"},
        {"clip.wmv", "clip", "clip"},
        {"a_b_07.asf", "07", "07"},
        {"clip_.wmv", "clip_", "clip_"},
        {"clip_7x.wma", "clip_7x", "clip_7x"},
        {"视频 8_42.wmv", "42", "42"},
        {"视频 8.wmv", "视频 8", "%E8%A7%86%E9%A2%91%208"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder's name ends in _9 on purpose for the check: a rule applied to the whole path
        // instead of the file name could pick up the 9. Creating a folder that exists is no error,
        // so this may run in each pass.
        fs::create_directories(Path("in/sub_9"));
        fs::copy_file(m_input, Path("in/sub_9/" + c.name));
        // An empty suffix keeps the file name, so the copy is found as out/ plus the input's name.
        // It works only because --out is another folder than the input's.
        const CRunResult result = Cli({"protect", "in/sub_9/" + c.name, "--id-from-name", "--out",
                                       "out", "--suffix", "", "--config", m_config});
        ASSERT_EQ(result.m_exitCode, 0) << result.m_stderr;
        const nlohmann::json json = InspectJson(Path("out/" + c.name));
        EXPECT_EQ(json.at("contentId").get<std::string>(), c.id);
        EXPECT_EQ(json.at("keyId").get<std::string>(), c.id);
        EXPECT_EQ(json.at("licenseUrl").get<std::string>(),
                  std::string(kLicencePage) + "?id=" + c.encoded + "&dlgx=502&dlgy=370");
    }
}

TEST_F(CCliProtectTest, SkipVerifiedLeavesAloneOnlyAVerifiedCopyOfTheSameId) {
    const std::string output = Path("in_drm.wmv");
    // A fresh key set, so a copy made with these settings has the right ID but neither the seed
    // nor the signing key of m_config.
    const std::string otherKeys = WriteConfig("other.ini", Keygen());
    // What the output path holds before the run with --skip-verified and ID V7.
    enum class Before { Nothing, SameId, OtherId, Truncated, OtherKeys, Plain, Folder };
    // Three outcomes are told apart: exit 0 with the file kept is a skip, exit 1 with it kept is a
    // refusal, and exit 0 without it kept means a new copy was written. Only a verified copy of
    // another ID and a folder lead to a refusal.
    const struct {
        const char* label;
        Before before;
        int exitCode;
        bool kept;            // the file there is left as it was
        std::string message;  // a part of standard error; empty: nothing
    } cases[] = {
        {"nothing there", Before::Nothing, 0, false, ""},
        {"a verified copy of V7", Before::SameId, 0, true,
         "is already a verified protected copy of ID 'V7'; it is left as it is"},
        {"a verified copy of V8", Before::OtherId, 1, true,
         "is a verified protected copy of another ID, 'V8', not 'V7'"},
        {"a copy cut short", Before::Truncated, 0, false,
         "is there but is no verified protected copy (The input file is truncated"},
        {"a copy under other keys", Before::OtherKeys, 0, false,
         "is there but is no verified protected copy"},
        {"a plain WMV", Before::Plain, 0, false, "is there but is no verified protected copy"},
        {"a folder", Before::Folder, 1, true, "\"" + output + "\" is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The case before may have left a file or a folder at this path; remove_all clears either
        // and accepts that nothing is there.
        fs::remove_all(output);
        // Gives no suffix or folder, so the copy lands at the default path, the same one that the
        // run under test will write to.
        const auto protect = [&](const char* id, const std::string& config) {
            const CRunResult made = Cli({"protect", m_input, "--id", id, "--config", config});
            ASSERT_EQ(made.m_exitCode, 0) << made.m_stderr;
        };
        switch (c.before) {
            case Before::Nothing:
                break;
            case Before::SameId:
                protect("V7", m_config);
                break;
            case Before::OtherId:
                protect("V8", m_config);
                break;
            case Before::Truncated: {
                protect("V7", m_config);
                const std::string bytes = ReadFileText(output);
                fs::remove(output);
                // The stream is a temporary that closes at the end of this statement, so the
                // shortened file is complete on disk before the next command reads it.
                std::ofstream(output, std::ios::binary) << bytes.substr(0, bytes.size() - 100);
                break;
            }
            case Before::OtherKeys:
                // Same ID as the run below, so the keys are the only difference: a matching ID
                // alone must not be enough for a skip.
                protect("V7", otherKeys);
                break;
            case Before::Plain:
                fs::copy_file(m_input, output);
                break;
            case Before::Folder:
                fs::create_directory(output);
                break;
        }
        // Taken after the case is set up, so the comparison later shows only what the run with
        // --skip-verified did.
        const auto before = Snapshot();
        const CRunResult result =
            Cli({"protect", m_input, "--id", "V7", "--skip-verified", "--config", m_config});
        EXPECT_EQ(result.m_exitCode, c.exitCode) << result.m_stderr;
        // The path is printed on every success, whether the copy was just made or left alone, so a
        // caller reading standard output sees no difference; a refusal prints nothing there.
        EXPECT_EQ(result.m_stdout, c.exitCode == 0 ? output + "\n" : "");
        if (c.message.empty()) {
            EXPECT_EQ(result.m_stderr, "");
        } else {
            EXPECT_NE(result.m_stderr.find(c.message), std::string::npos) << result.m_stderr;
        }
        // A kept case ends here, because what stays may be a copy of V8 or a folder, which the
        // licence check for V7 below would not pass.
        if (c.kept) {
            EXPECT_EQ(ChangesSince(before), "");
            continue;
        }
        // What is there now is a verified copy of V7 under the settings' keys.
        const CRunResult check = Cli({"license-check", output, "--public-key",
                                      m_secrets.m_publicKey, "--id", "V7", "--config", m_config});
        EXPECT_EQ(check.m_exitCode, 0) << check.m_stdout << check.m_stderr;
    }
}

TEST_F(CCliProtectTest, WatchOnceProtectsWhatIsInTheFolder) {
    // All three folders are made beforehand: the one watched, the one for copies and the one for
    // finished originals.
    for (const char* folder : {"src", "out", "done"}) {
        fs::create_directory(Path(folder));
    }
    fs::copy_file(m_input, Path("src/clip.wmv"));
    // With --once the command is expected to end by itself after handling the file already there,
    // so its exit code can be checked like that of any other run.
    const CRunResult result = Cli({"watch", Path("src"), Path("out"), Path("done"), "--config",
                                   m_config, "--once", "--settle-ms", "50"});
    EXPECT_EQ(result.m_exitCode, 0) << result.m_stdout << result.m_stderr;
    // The original must have left the watched folder and be in the done folder byte for byte,
    // while the copy in the out folder keeps the plain name clip.wmv, with no suffix.
    EXPECT_FALSE(fs::exists(Path("src/clip.wmv")));
    EXPECT_TRUE(ReadFileText(Path("done/clip.wmv")) == ReadFileText(m_input));
    const nlohmann::json json = InspectJson(Path("out/clip.wmv"));
    EXPECT_TRUE(json.at("protected").get<bool>());
    EXPECT_EQ(json.at("signerPublicKey").get<std::string>(), m_secrets.m_publicKey);
}

}  // namespace
