// Every refusal through ProtectMediaFile with the real objects: E_FAIL, one
// "COM Exception: " line and one box whose message names the problem and
// holds no secret, nothing at the output name, no temporary file left in
// the output folder, and the source untouched.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "asf/AsfBytes.h"
#include "asf/AsfHeader.h"
#include "asf/AsfIo.h"
#include "asf/AsfRewriter.h"
#include "platform/uicore/UiServices.h"
#include "rights/ContentKey.h"
#include "tests/objects/ObjectsTestSupport.h"

namespace objects_test {
namespace {

// A snapshot of a file for comparing before and after a call. The modification time also shows a
// rewrite that put the same bytes back.
struct CFileState {
    bool m_exists = false;
    std::vector<std::uint8_t> m_bytes;
    timespec m_mtime{};
};

CFileState StateOf(const std::string& path) {
    CFileState state;
    struct stat info;
    // A missing name, an empty one and a folder all give the default state, so callers can pass
    // any output name. stat follows links, so a symlink gives the state of its target.
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        state.m_exists = true;
        state.m_bytes = ReadFileBytes(path);
        state.m_mtime = info.st_mtim;
    }
    return state;
}

void ExpectSameState(const CFileState& before, const std::string& path, const char* what) {
    const CFileState after = StateOf(path);
    EXPECT_EQ(after.m_exists, before.m_exists) << what;
    EXPECT_TRUE(after.m_bytes == before.m_bytes) << what << " changed";
    EXPECT_EQ(after.m_mtime.tv_sec, before.m_mtime.tv_sec) << what;
    // The nanoseconds catch a rewrite within the same second, which a test this quick could
    // otherwise miss.
    EXPECT_EQ(after.m_mtime.tv_nsec, before.m_mtime.tv_nsec) << what;
}

// Each test gets its own copy of the small media file and an empty output folder beside it, so the
// listing of that folder shows only what a run, or the test itself, put there.
class ProtectRefusal : public CObjectsTest {
protected:
    void SetUp() override {
        // Must come first, because the paths below are built from m_dir, which the base creates.
        CObjectsTest::SetUp();
        // A skip here also keeps the test body from running, so the bodies can rely on m_media
        // being filled.
        if (!HaveFfmpeg() || SmallMediaFile().empty()) {
            GTEST_SKIP() << "ffmpeg/ffprobe not available";
        }
        m_media = ReadFileBytes(SmallMediaFile());
        m_input = *m_dir / "in.wmv";
        WriteFileBytes(m_input, m_media);
        m_outputFolder = *m_dir / "out";
        std::filesystem::create_directory(m_outputFolder);
        m_output = m_outputFolder + "/in_drm.wmv";
    }

    // The texts that must never appear in a message.
    std::vector<std::string> Secrets(const std::string& seedText,
                                     const std::string& signingKeyText) const {
        // Both the texts configured for the case and the good ones count as secret, since a bad
        // text is often a good one with a small change.
        std::vector<std::string> secrets = {seedText, signingKeyText, m_secrets->m_seedText,
                                            m_secrets->m_signingKeyText};
        CContentKey key;
        // V12345 is the content ID Protect uses by default, so this is the content key of the run
        // itself; it is looked for in base64 and in hex.
        if (SUCCEEDED(CContentKey::Derive(m_secrets->m_seed, u"V12345", key))) {
            secrets.push_back(key.ToBase64());
            secrets.push_back(Hex(key.Bytes().data(), key.Bytes().size()));
        }
        return secrets;
    }

    // Runs ProtectMediaFile and checks everything a refusal promises.
    // outputIsInput: the output name is (a link to) the input, which stays.
    void ExpectRefused(const std::string& input, const std::string& output, const char* phrase,
                       bool outputIsInput = false, const std::string& seedText = {},
                       const std::string& signingKeyText = {}) {
        // For a name without a slash rfind gives npos and the whole name is kept, so the empty
        // name gives an empty folder.
        const std::string folder = output.substr(0, output.rfind('/'));
        const std::set<std::string> listingBefore = ListFolder(folder);
        const CFileState inputBefore = StateOf(input);
        const CFileState outputBefore = StateOf(output);
        // Tests call this in a loop and may protect a file first, so earlier boxes must not count
        // towards the single one expected below.
        m_ui->Clear();

        std::string err;
        EXPECT_EQ(Protect(input, output, &err), E_FAIL);

        const std::string prefix = "COM Exception: ";
        // The prefix has 15 characters, so at least 17 are needed: prefix, one character of
        // message and the newline. Stopping here keeps the substr arithmetic below from wrapping
        // round.
        ASSERT_GT(err.size(), prefix.size() + 1) << err;
        EXPECT_EQ(err.substr(0, prefix.size()), prefix) << err;
        // The first newline being the last character proves both that there is one and that the
        // line ends with it.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "not exactly one line: " << err;
        const std::string message = err.substr(prefix.size(), err.size() - prefix.size() - 1);
        EXPECT_NE(message.find(phrase), std::string::npos)
            << "message lacks \"" << phrase << "\": " << message;
        const auto boxes = m_ui->Boxes();
        // Fatal, because boxes[0] is read next.
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, message);
        EXPECT_EQ(boxes[0].caption, "");
        EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK));

        // A window of 8 characters slides over each secret: one of 44 characters gives 37 pieces,
        // one of 8 gives a single piece. Shorter texts, such as the empty defaults, are passed
        // over, as they would match by accident.
        for (const std::string& secret : Secrets(seedText, signingKeyText)) {
            // Not the whole secret, and no piece of it of 8 characters.
            for (std::size_t pos = 0; secret.size() >= 8 && pos + 8 <= secret.size(); ++pos) {
                EXPECT_EQ(err.find(secret.substr(pos, 8)), std::string::npos)
                    << "a piece of a secret is in the message: " << err;
            }
        }

        ExpectSameState(inputBefore, input, "the input");
        // When both names lead to one file, the check of the input has covered it already.
        if (!outputIsInput) {
            ExpectSameState(outputBefore, output, "the output name");
        }
        // Compares names, so a leftover temporary file shows up even if the output name itself is
        // untouched.
        EXPECT_EQ(ListFolder(folder), listingBefore) << "a file was left in the output folder";
    }

    std::vector<std::uint8_t> m_media;
    std::string m_input, m_outputFolder, m_output;
};

// In each case one secret is wrong and the other good, so the phrase can only come from the one
// under test.
TEST_F(ProtectRefusal, SecretsThatAreNotOfTheirForm) {
    struct CCase {
        std::string seed, signingKey;
        const char* phrase;
    };
    const std::string goodSeed = m_secrets->m_seedText;
    const std::string goodKey = m_secrets->m_signingKeyText;
    // The bad texts keep the rest of their form, so that the intended check is the one that
    // answers. 42 good characters and "!=" still make 44, with the fault at character 43. 44
    // characters without padding are 11 groups of 3 bytes, so 33. In "B=" the B sets a bit that
    // one '=' leaves unused, hence not canonical.
    const CCase cases[] = {
        {"", goodKey, "key seed is not valid"},
        {"Qx7Zp3wK", goodKey, "key seed is not valid"},
        {goodSeed.substr(0, 39) + "-", goodKey, "key seed is not valid"},
        {goodSeed + "Z", goodKey, "key seed is not valid"},
        {goodSeed, "", "44 characters of base64"},
        {goodSeed, "Qx7Zp3wK", "has 8 characters"},
        {goodSeed, goodKey.substr(0, 42) + "!=", "character 43 of the configured value"},
        {goodSeed, goodKey.substr(0, 43), "has 43 characters"},
        {goodSeed, std::string(44, 'A'), "decodes to 33 bytes"},
        // A key of the first version's form, and what is wrong with one.
        {goodSeed, std::string(26, 'A') + "!=", "character 27 of the configured value"},
        {goodSeed, std::string(26, 'A') + "B=", "not in canonical form"},
        {goodSeed, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "not a valid 20-byte private key"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.seed + " / " + c.signingKey);
        // Rewrites the file g_iniFile already names, so only its content changes from case to
        // case.
        WriteConf(c.seed, c.signingKey);
        ExpectRefused(m_input, m_output, c.phrase, false, c.seed, c.signingKey);
    }
}

TEST_F(ProtectRefusal, InputsThatCannotBeProtected) {
    CAsfHeader header;
    CAsfMemorySource source(m_media);
    ASSERT_TRUE(CAsfRewriter::ReadHeader(source, header).Ok());
    // The offsets below come from the parsed header, so the cases fit whatever layout ffmpeg
    // wrote.
    const std::size_t headerSize = header.Bytes().size();
    const std::size_t packetSize = header.FileProperties().m_maxPacketSize;
    // The head of an ASF Data Object takes 50 bytes; the packets follow directly.
    const std::size_t dataStart = headerSize + 50;
    // An ASF object starts with a 16-byte GUID and then its 64-bit size, which counts the head
    // too, so start plus size is the end.
    const std::size_t dataEnd =
        headerSize + static_cast<std::size_t>(AsfLoad64(&m_media[headerSize + 16]));
    // The index cases patch at dataEnd + 16; without an object there the write would land outside
    // the buffer.
    ASSERT_LT(dataEnd, m_media.size()) << "the test file has no index after its packets";

    auto truncated = [&](std::size_t size) {
        return std::vector<std::uint8_t>(m_media.begin(), m_media.begin() + size);
    };
    // Changes a size field in a copy while the length of the file stays, so only the claim is
    // wrong.
    auto patched64 = [&](std::size_t offset, std::uint64_t value) {
        std::vector<std::uint8_t> bytes = m_media;
        AsfStore64(&bytes[offset], value);
        return bytes;
    };
    std::vector<std::uint8_t> noise(5000);
    // A fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (std::uint8_t& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    std::vector<std::uint8_t> badPacket = m_media;
    // Hits the fourth packet; the header and the three packets before it stay well formed.
    badPacket[dataStart + packetSize * 3] = 0x7F;  // an error-correction byte that cannot be
    badPacket[dataStart + packetSize * 3 + 1] = 0xFF;

    struct CCase {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* phrase;
    };
    // Cuts at 20 bytes into an object leave its GUID whole but split the size field, so the file
    // is still known as ASF and counts as truncated. The packet case keeps two whole packets and
    // half of the third. A Data Object size equal to the file size overshoots by headerSize, as
    // the object starts there.
    const CCase cases[] = {
        {"empty", {}, "not an ASF file"},
        {"random bytes", noise, "not an ASF file"},
        {"cut in the Header Object's head", truncated(20), "truncated"},
        {"cut inside the header", truncated(headerSize / 2), "truncated"},
        {"cut in the Data Object's head", truncated(headerSize + 20), "truncated"},
        {"cut inside a packet", truncated(dataStart + packetSize * 2 + packetSize / 2),
         "truncated"},
        {"cut inside the index", truncated(m_media.size() - 1), "truncated"},
        {"Header Object size past the end", patched64(16, m_media.size() + 1000), "truncated"},
        {"Data Object size past the end", patched64(headerSize + 16, m_media.size()), "truncated"},
        {"index size past the end", patched64(dataEnd + 16, 1u << 30), "truncated"},
        {"a packet whose fields lie", badPacket, "damaged"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = *m_dir / "bad.wmv";
        WriteFileBytes(input, c.bytes);
        ExpectRefused(input, m_output, c.phrase);
    }

    SCOPED_TRACE("missing");
    ExpectRefused(*m_dir / "no such file.wmv", m_output, "does not exist");
    SCOPED_TRACE("a folder");
    ExpectRefused(m_outputFolder, m_output, "not a regular file");
}

TEST_F(ProtectRefusal, AnAlreadyProtectedFile) {
    const std::string once = *m_dir / "once.wmv";
    std::string err;
    // Written outside the output folder, so m_output is still free when the refusal is checked.
    ASSERT_EQ(Protect(m_input, once, &err), S_OK) << err;
    ExpectRefused(once, m_output, "already protected");
}

TEST_F(ProtectRefusal, AnOutputThatIsTheInput) {
    const std::string symlink = m_outputFolder + "/link.wmv";
    // The links are made before ExpectRefused lists the folder, so they belong to the listing that
    // must not change.
    ASSERT_EQ(::symlink(m_input.c_str(), symlink.c_str()), 0);
    const std::string hardLink = m_outputFolder + "/hard.wmv";
    ASSERT_EQ(::link(m_input.c_str(), hardLink.c_str()), 0);
    // The last part of the folder's path, used to leave the folder and come back: /tmp/x becomes
    // /tmp/x/../x/in.wmv.
    const std::string dirName = m_dir->Root().substr(m_dir->Root().rfind('/') + 1);
    // Apart from the first, none of these equals the input's name as text, and the hard link does
    // not even resolve to its path, so comparing names is not enough to find them.
    const std::string outputs[] = {
        m_input,
        symlink,
        hardLink,
        m_dir->Root() + "/../" + dirName + "/in.wmv",
        m_outputFolder + "/../in.wmv",
        m_dir->Root() + "//./in.wmv",
    };
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        ExpectRefused(m_input, output, "is the input file", true);
    }
}

TEST_F(ProtectRefusal, AnOutputFolderThatIsNotThere) {
    ExpectRefused(m_input, *m_dir / "missing/in_drm.wmv", "output folder does not exist");
    // Here the parent exists but is a regular file, which gets the same answer as a missing
    // folder.
    ExpectRefused(m_input, m_input + "/in_drm.wmv", "output folder does not exist");
    // From here on the name itself is at fault: an existing folder, a trailing slash and an empty
    // name leave no file to write.
    ExpectRefused(m_input, m_outputFolder, "does not name a file");
    ExpectRefused(m_input, m_outputFolder + "/", "does not name a file");
    ExpectRefused(m_input, "", "does not name a file");
}

// A refusal part way through the file leaves an earlier output as it was.
TEST_F(ProtectRefusal, AnEarlierOutputStaysWhenTheNewOneFails) {
    const std::vector<std::uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    WriteFileBytes(m_output, earlier);
    const std::string input = *m_dir / "cut.wmv";
    // Drops only the last byte, so the header and all packets are whole and the fault lies at the
    // very end.
    WriteFileBytes(input, std::vector<std::uint8_t>(m_media.begin(), m_media.end() - 1));
    ExpectRefused(input, m_output, "truncated");
    // Checked against the literal bytes, so this does not depend on the snapshot taken in
    // ExpectRefused.
    EXPECT_EQ(ReadFileBytes(m_output), earlier);
}

}  // namespace
}  // namespace objects_test
