#pragma once
// CPublisherWorld: what the tests of the licence path make before they
// start, with the real programs and nothing else: a publisher's secrets
// from `pravoly-cli keygen` in a conf.ini naming a licence page, files that
// publisher protected with `pravoly-cli protect` (and their Header
// Objects), and the licence server's key from `pravoly-license-server
// keygen` with the publisher's certificate of it. Every program runs in the
// world's own folder; the first step that fails says why in Error().

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestFiles.h"

// A publisher as keygen made it, and its conf.ini in the world's folder.
struct CPublisher {
    std::string m_config;  // the path of its conf.ini
    std::string m_seed;
    std::string m_signingKey;
    std::string m_publicKey;
};

// The licence server's signing key and the publisher's certificate of it.
struct CLicenceServerKey {
    std::string m_key;
    std::string m_publicKey;
    std::string m_certificate;
};

class CPublisherWorld {
public:
    // A world that runs cli (pravoly-cli) and server
    // (pravoly-license-server), in a new folder named with prefix.
    CPublisherWorld(std::string cli, std::string server, const char* prefix = "pravoly-test-");

    // The world's folder.
    [[nodiscard]] CTempFolder& Folder() { return m_folder; }
    // Why the last step failed.
    [[nodiscard]] const std::string& Error() const { return m_error; }
    // Sets the reason of a failure found by the caller.
    void SetError(std::string error) { m_error = std::move(error); }

    // Runs args (args[0] the program, args[1] its command) in the world's
    // folder with a minute to finish; its standard output in out, or false
    // with the command and its standard error in Error().
    [[nodiscard]] bool Run(const std::vector<std::string>& args, std::string& out);

    // A video and tone that ffmpeg made once for the test run under name
    // (SharedToolFile); false when ffmpeg made none.
    [[nodiscard]] bool MakeInput(const std::string& name, std::string& path);
    // New secrets from keygen, and config in the world's folder holding the
    // licence page licenseUrl, the key seed and the signing key.
    [[nodiscard]] bool MakePublisher(const std::string& config, const std::string& licenseUrl,
                                     CPublisher& publisher);
    // Protects input as video id into the world's folder out; the protected
    // file's path and its Header Object.
    [[nodiscard]] bool Protect(const CPublisher& publisher, const std::string& input,
                               const std::string& id, const std::string& out, std::string& path,
                               std::vector<std::uint8_t>& header);
    // A new key of the licence server, certified by publisher for days.
    [[nodiscard]] bool MakeLicenceServerKey(const CPublisher& publisher, int days,
                                            CLicenceServerKey& key);

    // The server's settings file as serve reads it: the publisher's seed and
    // public key in [CONFIG], the licence key and its certificate in
    // [SERVER], then the lines of moreServer.
    [[nodiscard]] static std::string ServerSettings(const CPublisher& publisher,
                                                    const CLicenceServerKey& key,
                                                    const std::string& moreServer = "");

private:
    std::string m_cli;
    std::string m_server;
    CTempFolder m_folder;
    std::string m_error;
};
