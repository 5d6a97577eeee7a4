// Every field of a protected file that a reader trusts, through the three
// readers: a copy whose unsigned fields were changed to disagree with its
// signed header, or whose header was changed, is refused by inspect,
// license-check and decrypt with a message naming what is wrong; keys of
// both kinds sign and verify, and never for each other; files written by the
// first version (a committed file) still inspect, check and decrypt.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/CliFixture.h"

namespace {

// The UTF-16LE bytes of ASCII text, as they appear in the header object.
std::string Utf16(const std::string& ascii) {
    std::string out;
    // A zero byte after each character is correct for ASCII only. "<CID>" becomes 10 bytes, which
    // is also why offsets into the header text are counted in twos.
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so a program
    // started next reads the complete file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One change an attacker might make to a protected file's bytes.
struct CTamper {
    const char* name;
    // Changes the bytes; false when what it changes is not found.
    bool (*apply)(std::string& bytes);
    // What every reader's message must name.
    const char* phrase;
};

// Changes the first match only and does not compare the lengths of the two texts. Callers pass
// texts of equal length, so that nothing behind the match moves.
bool Replace(std::string& bytes, const std::string& from, const std::string& to) {
    const std::size_t at = bytes.find(from);
    if (at == std::string::npos) {
        return false;
    }
    bytes.replace(at, from.size(), to);
    return true;
}

// The protection record: the secret data behind "PRV1".
std::size_t Record(const std::string& bytes) {
    // Gives npos when the marker is absent, so callers must check before adding an offset. The
    // offsets used below are 4 for the version, 8 for the nonce and 16 for the original size.
    return bytes.find("PRV1");
}

// One base64 digit of the header's element changed for another digit.
bool ChangeBase64Digit(std::string& bytes, const std::string& element, std::size_t digit) {
    // The search text leaves out the closing bracket, so the element is found even if its tag has
    // attributes.
    const std::size_t at = bytes.find(Utf16("<" + element));
    if (at == std::string::npos) {
        return false;
    }
    // Skips the two bytes of the bracket and then two for each digit before the wanted one: digit
    // 3 lies 2 + 6 = 8 bytes behind the start of the bracket.
    const std::size_t value = bytes.find(Utf16(">"), at) + 2 + 2 * digit;
    // Swapping in A, or B where an A stood, always changes the digit and keeps the text valid
    // base64, so a reader has to object to the value and not to the encoding.
    bytes[value] = bytes[value] == 'A' ? 'B' : 'A';
    return true;
}

// Each row is one change, tried on all three readers. The lambdas capture nothing, which lets them
// convert to the plain function pointers of the struct.
const CTamper kTampers[] = {
    {"licence URL field pointed at another host of the same length",
     [](std::string& b) { return Replace(b, "http://license.test/", "http://attacker.tst/"); },
     "licence URL field"},
    {"key ID field changed",
     [](std::string& b) {
         // The length of 7 takes in the zero byte that ends the field. It keeps the match away
         // from the licence URL, where the ID is followed by other text, and from the header,
         // where a zero byte follows every letter.
         return Replace(b, std::string("V12345\0", 7), std::string("V12346\0", 7));
     },
     "key ID field"},
    {"nonce byte of the record flipped",
     [](std::string& b) {
         const std::size_t at = Record(b);
         if (at == std::string::npos) {
             return false;
         }
         // Flipping one bit with XOR changes the byte whatever it held, so the row does not depend
         // on the random value in the file.
         b[at + 8] ^= 0x01;
         return true;
     },
     "nonce"},
    {"nonce of the signed header changed",
     [](std::string& b) { return ChangeBase64Digit(b, "NONCE", 0); }, "nonce"},
    {"original size of the record changed",
     [](std::string& b) {
         const std::size_t at = Record(b);
         if (at == std::string::npos) {
             return false;
         }
         // Changes the first byte of the stored size, leaving the signed header with a different
         // number to compare it with.
         b[at + 16] ^= 0x01;
         return true;
     },
     "original size"},
    {"record version 2 changed to 1",
     [](std::string& b) {
         const std::size_t at = Record(b);
         if (at == std::string::npos) {
             return false;
         }
         b[at + 4] = 1;
         return true;
     },
     "protection record is of version 1"},
    {"header version 2 changed to 1",
     [](std::string& b) { return Replace(b, Utf16("version=\"2\""), Utf16("version=\"1\"")); },
     "<NONCE>"},
    {"content ID inside the signed data changed",
     [](std::string& b) { return Replace(b, Utf16("<CID>V12345"), Utf16("<CID>V12346")); },
     "signature does not verify"},
    {"signature changed", [](std::string& b) { return ChangeBase64Digit(b, "SIGNATURE", 3); },
     "signature does not verify"},
};

// Builds on a fixture that supplies a finished protected copy besides the input, settings and
// secrets. Its InspectJson always passes a public key, so the exit code of 0 that it expects also
// requires the signature to verify with that key.
class CCliProtectedFieldsTest : public CCliProtectedCopyTest {
protected:
    // inspect --json of a file, read back.
    nlohmann::json InspectJson(const std::string& path, const std::string& publicKey) {
        const CRunResult result = Cli({"inspect", path, "--json", "--public-key", publicKey});
        EXPECT_EQ(result.m_exitCode, 0) << result.m_stdout << result.m_stderr;
        nlohmann::json json = nlohmann::json::parse(result.m_stdout, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << result.m_stdout;
        return json;
    }
};

// Each change is applied by itself to a new copy of the bytes, and inspect, license-check and
// decrypt must all refuse the result, naming the field concerned.
TEST_F(CCliProtectedFieldsTest, ATamperedFieldIsRefusedByEveryReaderNamingTheField) {
    const std::string original = ReadFileText(m_protected);
    // The untouched copy passes all three.
    ASSERT_EQ(Cli({"inspect", m_protected, "--public-key", m_secrets.m_publicKey}).m_exitCode, 0);
    // The unchanged file has to pass first; otherwise a refusal further down could come from the
    // keys or settings and not from the changed field.
    ASSERT_EQ(Cli({"license-check", m_protected, "--public-key", m_secrets.m_publicKey, "--config",
                   m_config})
                  .m_exitCode,
              0);
    ASSERT_EQ(Cli({"decrypt", m_protected, Path("back.wmv"), "--config", m_config}).m_exitCode, 0);
    ASSERT_EQ(ReadFileText(Path("back.wmv")), ReadFileText(m_input));

    for (const CTamper& tamper : kTampers) {
        SCOPED_TRACE(tamper.name);
        std::string bytes = original;
        // Stops at a row whose text or marker is no longer in the file, which would otherwise run
        // the readers on unchanged bytes.
        ASSERT_TRUE(tamper.apply(bytes));
        // Equal length means that the sizes and offsets in the file still fit, so the refusal is
        // about the field and not about a broken structure.
        ASSERT_EQ(bytes.size(), original.size());
        const std::string tampered = Path("tampered.wmv");
        WriteWholeFile(tampered, bytes);
        const std::vector<std::vector<std::string>> runs = {
            {"inspect", tampered, "--public-key", m_secrets.m_publicKey},
            {"license-check", tampered, "--public-key", m_secrets.m_publicKey, "--config",
             m_config},
            {"decrypt", tampered, Path("restored.wmv"), "--config", m_config},
        };
        for (const auto& args : runs) {
            SCOPED_TRACE(args[0]);
            const CRunResult result = Cli(args);
            EXPECT_EQ(result.m_exitCode, 1) << result.m_stdout << result.m_stderr;
            // The readers differ in which stream carries the refusal, so both are searched
            // together.
            const std::string said = result.m_stdout + result.m_stderr;
            EXPECT_NE(said.find(tamper.phrase), std::string::npos) << said;
            EXPECT_EQ(said.find("verified;"), std::string::npos) << said;
        }
        // Decrypt is the last of the three runs and must leave no file behind when it refuses. The
        // untouched copy was decrypted to back.wmv, a different name, so that earlier success
        // cannot disturb this check.
        EXPECT_FALSE(std::ifstream(Path("restored.wmv")).good()) << "decrypt wrote an output";
    }
}

// Makes a second copy signed with a key of the older kind, then crosses the two: each file
// verifies with its own public key, and the other kind's key is refused with a message saying what
// kind it is.
TEST_F(CCliProtectedFieldsTest, KeysOfBothKindsSignAndNeverVerifyForEachOther) {
    const CRunResult legacyKeygen = Cli({"keygen", "--legacy-secp160r1"});
    ASSERT_EQ(legacyKeygen.m_exitCode, 0) << legacyKeygen.m_stderr;
    CCliSecrets legacy;
    ASSERT_TRUE(ParseKeygenOutput(legacyKeygen.m_stdout, legacy)) << legacyKeygen.m_stdout;
    // Base64 turns every 3 bytes into 4 characters, so 21 bytes give 28 characters and 32 bytes
    // give 44. The lengths tell the two kinds of key apart.
    ASSERT_EQ(legacy.m_signingKey.size(), 28u);
    ASSERT_EQ(legacy.m_publicKey.size(), 28u);
    ASSERT_EQ(m_secrets.m_signingKey.size(), 44u);
    ASSERT_EQ(m_secrets.m_publicKey.size(), 44u);
    // Both sets of secrets now share one seed and differ only in the signing keys. That is why
    // m_config can decrypt either file below, and why a refusal there is due to the public key.
    legacy.m_seed = m_secrets.m_seed;
    const std::string legacyConfig = WriteConfig("legacy.ini", legacy);
    ASSERT_EQ(Cli({"protect", m_input, "--id", kId, "--suffix", "_l", "--config", legacyConfig})
                  .m_exitCode,
              0);
    const std::string legacyCopy = Path("in_l.wmv");

    // The pointers refer to objects of the test and its fixture that outlive the loop. The last
    // member describes the key in otherKind, not the one that signed the file.
    const struct {
        const std::string* file;
        const CCliSecrets* secrets;
        const CCliSecrets* otherKind;
        const char* scheme;
        const char* otherKindPhrase;
    } cases[] = {
        {&m_protected, &m_secrets, &legacy, "Ed25519", "a secp160r1 key of the first version"},
        {&legacyCopy, &legacy, &m_secrets, "ECDSA-SHA256-secp160r1", "an Ed25519 key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        const nlohmann::json json = InspectJson(*c.file, c.secrets->m_publicKey);
        // The header version does not follow from the kind of key: a copy signed with a secp160r1
        // key today still gets version 2, and so has no unsigned fields.
        EXPECT_EQ(json.at("headerVersion").get<unsigned>(), 2u);
        EXPECT_EQ(json.at("signatureScheme").get<std::string>(), c.scheme);
        EXPECT_EQ(json.at("signature").get<std::string>(), "valid");
        EXPECT_EQ(json.at("unsignedFields").size(), 0u);

        const CRunResult wrongKind = Cli({"license-check", *c.file, "--public-key",
                                          c.otherKind->m_publicKey, "--config", m_config});
        EXPECT_EQ(wrongKind.m_exitCode, 1);
        EXPECT_NE(wrongKind.m_stdout.find(c.otherKindPhrase), std::string::npos)
            << wrongKind.m_stdout;
        // Decrypt takes a public key as well and must refuse the wrong kind even though the seed
        // is right. Its message goes to standard error, that of license-check to standard output.
        const CRunResult decryptWrongKind =
            Cli({"decrypt", *c.file, Path("back.wmv"), "--config", m_config, "--public-key",
                 c.otherKind->m_publicKey});
        EXPECT_EQ(decryptWrongKind.m_exitCode, 1);
        EXPECT_NE(decryptWrongKind.m_stderr.find(c.otherKindPhrase), std::string::npos)
            << decryptWrongKind.m_stderr;

        const CRunResult decrypt = Cli({"decrypt", *c.file, Path("back.wmv"), "--public-key",
                                        c.secrets->m_publicKey, "--config", m_config});
        ASSERT_EQ(decrypt.m_exitCode, 0) << decrypt.m_stderr;
        EXPECT_EQ(ReadFileText(Path("back.wmv")), ReadFileText(m_input));
        // Removed so that the comparison in the next case can only read what that case's own
        // decrypt wrote.
        std::remove(Path("back.wmv").c_str());
    }
}

// Escaping the percent sign itself keeps the two IDs apart: "a b" is stored as a%20b, and the ID
// that is literally a%20b as a%2520b. Left unescaped, both would give the same field.
TEST_F(CCliProtectedFieldsTest, IdsThatTheFirstVersionConfusedGetDistinctKeyIdFields) {
    const struct {
        const char* id;
        const char* suffix;
        const char* field;
    } cases[] = {{"a b", "_1", "a%20b"}, {"a%20b", "_2", "a%2520b"}};
    for (const auto& c : cases) {
        ASSERT_EQ(
            Cli({"protect", m_input, "--id", c.id, "--suffix", c.suffix, "--config", m_config})
                .m_exitCode,
            0);
        const nlohmann::json json =
            InspectJson(Path(std::string("in") + c.suffix + ".wmv"), m_secrets.m_publicKey);
        // keyId is the ID as the user typed it, keyIdField the encoded text stored in the file.
        EXPECT_EQ(json.at("keyId").get<std::string>(), c.id);
        EXPECT_EQ(json.at("keyIdField").get<std::string>(), c.field);
    }
}

// A file protected by the first version, committed with its original and
// the (test-only) secrets it was made with: its header is of version 1,
// signed with a secp160r1 key, its signature's s in the upper half.
TEST_F(CCliProtectedFieldsTest, FilesOfTheFirstVersionStillInspectCheckAndDecrypt) {
    const std::string v1 = PRAVOLY_TEST_DATA_DIR "/v1_protected.wmv";
    const std::string v1Original = PRAVOLY_TEST_DATA_DIR "/v1_original.wmv";
    const std::string publicKey = "AvwZ701m7leUm6xIyBHLKuv+xqJH";
    CCliSecrets secrets{"2xshCRS8itj1EirDZ18n1Ba8hFCVA4KZ1eQBGoiO", "", publicKey};
    const std::string config = WriteConfig("v1.ini", secrets);
    // The three escapes are the UTF-8 bytes of one Chinese character. A hexadecimal escape runs on
    // while hex digits follow, so the percent sign behind the last one is what ends it.
    const std::string id = "V1 fixture \xe8\xa7\x86%41";

    const nlohmann::json json = InspectJson(v1, publicKey);
    EXPECT_EQ(json.at("headerVersion").get<unsigned>(), 1u);
    EXPECT_EQ(json.at("signatureScheme").get<std::string>(), "ECDSA-SHA256-secp160r1");
    EXPECT_EQ(json.at("signature").get<std::string>(), "valid");
    EXPECT_EQ(json.at("contentId").get<std::string>(), id);
    // The %41 of the ID stands here unchanged, since version 1 did not escape percent signs; a
    // version 2 file would hold %2541. Readers have to accept the old form for old files.
    EXPECT_EQ(json.at("keyIdField").get<std::string>(), "V1%20fixture%20%E8%A7%86%41");
    // In version 1 these two values lie outside the signature, so inspect lists them even though
    // the signature is valid. For version 2 files the list is empty.
    ASSERT_EQ(json.at("unsignedFields").size(), 2u);
    EXPECT_EQ(json.at("unsignedFields").at(0).get<std::string>(), "nonce");
    EXPECT_EQ(json.at("unsignedFields").at(1).get<std::string>(), "original file size");
    const CRunResult text = Cli({"inspect", v1});
    EXPECT_NE(text.m_stdout.find("\nunsigned fields: nonce, original file size\n"),
              std::string::npos)
        << text.m_stdout;
    // Without a key, the listing says that nothing in it is proven.
    EXPECT_NE(text.m_stdout.find("\nsignature: not checked"), std::string::npos) << text.m_stdout;

    const CRunResult check =
        Cli({"license-check", v1, "--public-key", publicKey, "--config", config, "--id", id});
    EXPECT_EQ(check.m_exitCode, 0) << check.m_stdout << check.m_stderr;
    EXPECT_NE(check.m_stdout.find("result: verified"), std::string::npos) << check.m_stdout;

    const CRunResult decrypt =
        Cli({"decrypt", v1, Path("v1_back.wmv"), "--public-key", publicKey, "--config", config});
    ASSERT_EQ(decrypt.m_exitCode, 0) << decrypt.m_stderr;
    EXPECT_EQ(ReadFileText(Path("v1_back.wmv")), ReadFileText(v1Original));

    // Its key ID field, changed, is refused as a version-2 file's would be.
    std::string bytes = ReadFileText(v1);
    ASSERT_TRUE(Replace(bytes, "V1%20fixture", "V2%20fixture"));
    WriteWholeFile(Path("v1_tampered.wmv"), bytes);
    // No public key is given, and the file is still refused: comparing the field with the header's
    // key ID needs no key.
    const CRunResult tampered = Cli({"inspect", Path("v1_tampered.wmv")});
    EXPECT_EQ(tampered.m_exitCode, 1);
    EXPECT_NE(tampered.m_stderr.find("key ID field"), std::string::npos) << tampered.m_stderr;
}

}  // namespace
