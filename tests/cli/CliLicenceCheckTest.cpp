// pravoly-cli license-check on real protected files: the check a licence
// server makes passes for the publisher's own file and fails, naming the
// step, for another seed, another public key or another content ID; the
// content key it derives is the one an independent HKDF gives.

#include <cctype>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/CliFixture.h"

namespace {

// The bytes of standard base64 text, as upper-case hex; empty when the text
// is not base64.
std::string Base64ToHex(const std::string& text) {
    static const std::string kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    unsigned bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string::npos) {
            return {};
        }
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            const unsigned byte = (bits >> count) & 0xFF;
            hex += kDigits[byte >> 4];
            hex += kDigits[byte & 0xF];
        }
    }
    return hex;
}

// The value after "<name>: " on its own line of text; empty when absent.
std::string LineValue(const std::string& text, const std::string& name) {
    const std::string lines = "\n" + text;
    const std::size_t at = lines.find("\n" + name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t start = at + name.size() + 3;
    return lines.substr(start, lines.find('\n', start) - start);
}

using CCliLicenceCheckTest = CCliProtectedCopyTest;

TEST_F(CCliLicenceCheckTest, EachStepPassesOrFailsOnItsOwn) {
    // Another publisher's secrets: a seed and a public key that are not ours.
    const CCliSecrets other = Keygen();
    CCliSecrets otherSeed = m_secrets;
    otherSeed.m_seed = other.m_seed;
    const std::string otherSeedConfig = WriteConfig("other-seed.ini", otherSeed);

    struct Case {
        const char* name;
        std::vector<std::string> options;  // after FILE
        int exitCode;
        const char* signature;  // the start of the "signature: " line
        const char* checksum;   // the start of the "key checksum: " line
        const char* requested;  // the start of the "requested ID: " line, "" when absent
    };
    const Case cases[] = {
        {"the publisher's own file",
         {"--public-key", m_secrets.m_publicKey, "--config", m_config},
         0,
         "valid",
         "matches",
         ""},
        {"the ID asked about",
         {"--public-key", m_secrets.m_publicKey, "--config", m_config, "--id", kId},
         0,
         "valid",
         "matches",
         "V12345 (matches"},
        {"a wrong seed",
         {"--public-key", m_secrets.m_publicKey, "--config", otherSeedConfig},
         1,
         "valid",
         "MISMATCH",
         ""},
        {"another public key",
         {"--public-key", other.m_publicKey, "--config", m_config},
         1,
         "INVALID",
         "matches",
         ""},
        {"another ID",
         {"--public-key", m_secrets.m_publicKey, "--config", m_config, "--id", "V12346"},
         1,
         "valid",
         "matches",
         "V12346 (DIFFERS"},
        // Content IDs compare exactly, letter case included.
        {"the ID in other letter case",
         {"--public-key", m_secrets.m_publicKey, "--config", m_config, "--id", "v12345"},
         1,
         "valid",
         "matches",
         "v12345 (DIFFERS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"license-check", m_protected};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("--show-key");
        const CRunResult result = Cli(args);
        EXPECT_EQ(result.m_exitCode, c.exitCode) << result.m_stdout << result.m_stderr;
        EXPECT_EQ(result.m_stderr, "");
        const std::string& out = result.m_stdout;
        EXPECT_EQ(LineValue(out, "content ID"), kId) << out;
        EXPECT_EQ(LineValue(out, "key ID"), kId) << out;
        EXPECT_EQ(LineValue(out, "signature").rfind(c.signature, 0), 0u) << out;
        EXPECT_EQ(LineValue(out, "key checksum").rfind(c.checksum, 0), 0u) << out;
        EXPECT_EQ(LineValue(out, "requested ID").rfind(c.requested, 0), 0u) << out;
        EXPECT_EQ(LineValue(out, "requested ID").empty(), std::string(c.requested).empty());
        const std::string verdict = LineValue(out, "result");
        EXPECT_EQ(verdict.rfind(c.exitCode == 0 ? "verified" : "REFUSED (", 0), 0u) << out;
        // The key is shown only for a header that passed every step.
        EXPECT_EQ(LineValue(out, "content key").empty(), c.exitCode != 0) << out;
    }
}

TEST_F(CCliLicenceCheckTest, ShowsTheDerivedKeyOnlyWhenAsked) {
    const std::vector<std::string> args{"license-check",       m_protected, "--public-key",
                                        m_secrets.m_publicKey, "--config",  m_config};
    const CRunResult plain = Cli(args);
    ASSERT_EQ(plain.m_exitCode, 0) << plain.m_stdout << plain.m_stderr;
    EXPECT_EQ(plain.m_stdout.find("content key"), std::string::npos) << plain.m_stdout;

    std::vector<std::string> showing = args;
    showing.push_back("--show-key");
    const CRunResult shown = Cli(showing);
    ASSERT_EQ(shown.m_exitCode, 0) << shown.m_stderr;
    const std::string key = LineValue(shown.m_stdout, "content key");
    ASSERT_EQ(key.size(), 24u) << shown.m_stdout;

    // The same key from OpenSSL's own HKDF, with the parameters the format
    // names: the seed as input key, the fixed salt, the key ID as info.
    const CRunResult hkdf =
        RunProgram("openssl",
                   {"openssl", "kdf", "-keylen", "16", "-kdfopt", "digest:SHA256", "-kdfopt",
                    "key:" + m_secrets.m_seed, "-kdfopt", "salt:Pravoly content key v1", "-kdfopt",
                    std::string("info:") + kId, "HKDF"},
                   m_work, m_capture);
    if (hkdf.m_exitCode != 0) {
        GTEST_SKIP() << "openssl kdf is not available: " << hkdf.m_stderr;
    }
    std::string expected;
    for (const char c : hkdf.m_stdout) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            expected += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    EXPECT_EQ(Base64ToHex(key), expected);

    // The same check as one JSON object.
    showing.push_back("--json");
    const CRunResult json = Cli(showing);
    ASSERT_EQ(json.m_exitCode, 0) << json.m_stderr;
    nlohmann::json value = nlohmann::json::parse(json.m_stdout, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << json.m_stdout;
    EXPECT_EQ(value.at("contentId").get<std::string>(), kId);
    EXPECT_EQ(value.at("keyId").get<std::string>(), kId);
    EXPECT_EQ(value.at("signature").get<std::string>(), "valid");
    EXPECT_EQ(value.at("checksum").get<std::string>(), "match");
    EXPECT_TRUE(value.at("verified").get<bool>());
    EXPECT_EQ(value.at("contentKey").get<std::string>(), key);
}

TEST_F(CCliLicenceCheckTest, RefusesWhatItCannotCheck) {
    const std::string noSeed = WriteConfig("no-seed.ini", CCliSecrets{});
    CCliSecrets badSeed = m_secrets;
    badSeed.m_seed[3] = '*';
    const std::string badSeedConfig = WriteConfig("bad-seed.ini", badSeed);
    const std::string& key = m_secrets.m_publicKey;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;  // a part of standard error
    };
    const Case cases[] = {
        {{"license-check", m_protected, "--config", m_config}, 2, "missing --public-key"},
        {{"license-check", m_protected, "--public-key", "AAAA", "--config", m_config},
         2,
         "--public-key"},
        {{"license-check", "--public-key", key, "--config", m_config}, 2, "missing FILE"},
        {{"license-check", m_input, "--public-key", key, "--config", m_config},
         1,
         "is not protected"},
        {{"license-check", Path("missing.wmv"), "--public-key", key, "--config", m_config},
         1,
         "missing.wmv"},
        {{"license-check", m_protected, "--public-key", key, "--config", noSeed}, 1, "no KeySeed"},
        {{"license-check", m_protected, "--public-key", key, "--config", badSeedConfig},
         1,
         "KeySeed in"},
        {{"license-check", m_protected, "--public-key", key, "--config", Path("missing.ini")},
         1,
         "missing.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] + " " + c.args.back() : "");
        const CRunResult result = Cli(c.args);
        EXPECT_EQ(result.m_exitCode, c.exitCode) << result.m_stderr;
        EXPECT_NE(result.m_stderr.find(c.message), std::string::npos) << result.m_stderr;
        EXPECT_EQ(result.m_stdout, "");
    }
}

}  // namespace
