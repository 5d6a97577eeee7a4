/*
 * Builds the inputs of licence tests by running the command-line programs and reading what they
 * print. MakePublisher() comes first, since its secrets and settings file feed Protect(),
 * MakeLicenceServerKey() and ServerSettings(). Those steps go through Run(), which stores the
 * reason of a failure in m_error, and each stops at its first failure.
 */
#include "tests/support/PublisherWorld.h"

#include <chrono>

#include "licence/LicenceVerifier.h"
#include "rights/RightsErrors.h"
#include "server/ServerSettings.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MediaFiles.h"

CPublisherWorld::CPublisherWorld(std::string cli, std::string server, const char* prefix)
    : m_cli(std::move(cli)), m_server(std::move(server)), m_folder(prefix) {}

// args needs at least two entries, as the failure message reads args[1].
bool CPublisherWorld::Run(const std::vector<std::string>& args, std::string& out) {
    const CRunResult result = RunProgram(args.front(), args, m_folder.Root(),
                                         m_folder.Folder("capture"), std::chrono::seconds(60));
    out = result.m_stdout;
    if (result.m_exitCode != 0) {
        m_error = args.front() + " " + args[1] + " failed: " + result.m_stderr;
        return false;
    }
    return true;
}

bool CPublisherWorld::MakeInput(const std::string& name, std::string& path) {
    // The file is shared under its name, so inputs that should differ need different names.
    path = SharedToolFile(name, TEST_FFMPEG_AV "-f asf %OUT%");
    if (path.empty()) {
        m_error = "ffmpeg made no input";
        return false;
    }
    return true;
}

bool CPublisherWorld::MakePublisher(const std::string& config, const std::string& licenseUrl,
                                    CPublisher& publisher) {
    std::string out;
    if (!Run({m_cli, "keygen"}, out)) {
        return false;
    }
    publisher.m_config = m_folder / config;
    publisher.m_seed = KeyLine(out, "KeySeed");
    publisher.m_signingKey = KeyLine(out, "SigningKey");
    publisher.m_publicKey = KeyLine(out, "PublicKey");
    // The same file later serves protect and certify-license-key through --config.
    m_folder.Write(config, "[CONFIG]\nLicenseUrl=" + licenseUrl + "\nKeySeed=" + publisher.m_seed +
                               "\nSigningKey=" + publisher.m_signingKey + "\n");
    return true;
}

bool CPublisherWorld::Protect(const CPublisher& publisher, const std::string& input,
                              const std::string& id, const std::string& out, std::string& path,
                              std::vector<std::uint8_t>& header) {
    std::string printed;
    if (!Run({m_cli, "protect", input, "--id", id, "--out", m_folder.Folder(out), "--config",
              publisher.m_config},
             printed)) {
        return false;
    }
    // The path is the first line printed; without a newline, find gives npos and substr keeps the
    // whole text.
    path = printed.substr(0, printed.find('\n'));
    if (const HRESULT read = ReadHeaderObjectOfFile(path, header); FAILED(read)) {
        m_error = "the header of " + path + ": " + TakeRightsDetail(read);
        return false;
    }
    return true;
}

bool CPublisherWorld::MakeLicenceServerKey(const CPublisher& publisher, int days,
                                           CLicenceServerKey& key) {
    std::string out;
    if (!Run({m_server, "keygen"}, out)) {
        return false;
    }
    // Both keys must be read before the next Run(), which overwrites out with the certificate's
    // output.
    key.m_key = KeyLine(out, SERVER_KEY_LICENCE_SIGNING_KEY);
    key.m_publicKey = KeyLine(out, "LicensePublicKey");
    // Only the public half goes to the publisher's program; the certificate is made with the
    // publisher's own settings file.
    if (!Run({m_cli, "certify-license-key", "--public-key", key.m_publicKey, "--days",
              std::to_string(days), "--config", publisher.m_config},
             out)) {
        return false;
    }
    key.m_certificate = KeyLine(out, SERVER_KEY_LICENCE_CERTIFICATE);
    return true;
}

// The publisher's SigningKey is left out: the server gets only the certificate made with it.
// [SERVER] stands last so that the lines of moreServer fall into that section.
std::string CPublisherWorld::ServerSettings(const CPublisher& publisher,
                                            const CLicenceServerKey& key,
                                            const std::string& moreServer) {
    return "[CONFIG]\nKeySeed=" + publisher.m_seed + "\nPublicKey=" + publisher.m_publicKey +
           "\n[SERVER]\n" + SERVER_KEY_LICENCE_SIGNING_KEY + "=" + key.m_key + "\n" +
           SERVER_KEY_LICENCE_CERTIFICATE + "=" + key.m_certificate + "\n" + moreServer;
}
