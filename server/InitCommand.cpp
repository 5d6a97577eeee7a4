// pravoly-license-server init: the server's settings file in one step.

#include "server/InitCommand.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "licence/LicenceWire.h"
#include "platform/text/Translate.h"
#include "rights/KeySeed.h"
#include "rights/RightsErrors.h"
#include "rights/SigningKey.h"
#include "server/AdminCommands.h"
#include "server/ServerSettings.h"

namespace {

constexpr char kCommand[] = "init";

// A secret's text, wiped when it goes.
struct CSecretText {
    std::string m_text;
    CSecretText() = default;
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;
    ~CSecretText() { OPENSSL_cleanse(m_text.data(), m_text.size()); }
};

// The word for a path in a command the user copies: as it is when it holds
// only characters no shell reads, otherwise in single quotes.
std::string ShellWord(const std::string& text) {
    bool plain = !text.empty();
    for (const char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("-_./:=+@%,").find(c) != std::string_view::npos;
        plain = plain && safe;
    }
    if (plain) {
        return text;
    }
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Reads a settings file into file. A missing file is an empty one when
// mayBeMissing; anything else that keeps it from being read is an error.
bool ReadSettings(CIniFile& file, const std::string& path, bool mayBeMissing, bool& exists,
                  std::string& error) {
    file.SetFileName(path.c_str());
    const CIniStatus read = file.Read();
    exists = read.Ok();
    if (read.Ok() ||
        (mayBeMissing && read.m_fault == IniFault::CannotOpen && read.m_errno == ENOENT)) {
        return true;
    }
    error = read.Describe();
    return false;
}

bool GetValue(CIniFile& file, const char* section, const char* key, std::string& value,
              std::string& error) {
    if (const CIniStatus status = file.GetText(section, key, "", value); !status.Ok()) {
        error = status.Describe();
        return false;
    }
    return true;
}

// The publisher's key seed and signing key from their conf.ini, both checked.
bool ReadPublisher(const std::string& path, CSecretText& seed, CSigningKey& signingKey,
                   std::string& error) {
    CIniFile file;
    bool exists = false;
    CSecretText keyText;
    if (!ReadSettings(file, path, false, exists, error) ||
        !GetValue(file, CONFIG_SECTION, CONFIG_KEY_KEY_SEED, seed.m_text, error) ||
        !GetValue(file, CONFIG_SECTION, CONFIG_KEY_SIGNING_KEY, keyText.m_text, error)) {
        return false;
    }
    for (const auto& [key, text] : {std::pair{CONFIG_KEY_KEY_SEED, &seed.m_text},
                                    std::pair{CONFIG_KEY_SIGNING_KEY, &keyText.m_text}}) {
        if (text->empty()) {
            error = TrFormat("the publisher's settings file '{1}' has no {2} in [{3}]",
                             {path, key, CONFIG_SECTION});
            return false;
        }
    }
    CKeySeed parsedSeed;
    if (const HRESULT status = CKeySeed::Parse(std::string_view(seed.m_text), parsedSeed);
        FAILED(status)) {
        error =
            TrFormat("{1} in '{2}': {3}", {CONFIG_KEY_KEY_SEED, path, TakeRightsDetail(status)});
        return false;
    }
    if (const HRESULT status = CSigningKey::Parse(std::string_view(keyText.m_text), signingKey);
        FAILED(status)) {
        error =
            TrFormat("{1} in '{2}': {3}", {CONFIG_KEY_SIGNING_KEY, path, TakeRightsDetail(status)});
        return false;
    }
    return true;
}

// What the server's file holds, and what init adds to it.
struct CServerFile {
    CIniFile m_file;
    bool m_exists = false;
    CSecretText m_seed;
    std::string m_publicKey;
    CSecretText m_licenceKeyText;
    std::string m_certificate;
};

bool ReadServerFile(const std::string& path, CServerFile& server, std::string& error) {
    if (!ReadSettings(server.m_file, path, true, server.m_exists, error)) {
        return false;
    }
    if (!server.m_exists) {
        return true;
    }
    return GetValue(server.m_file, CONFIG_SECTION, CONFIG_KEY_KEY_SEED, server.m_seed.m_text,
                    error) &&
           GetValue(server.m_file, CONFIG_SECTION, SERVER_KEY_PUBLIC_KEY, server.m_publicKey,
                    error) &&
           GetValue(server.m_file, SERVER_SECTION, SERVER_KEY_LICENCE_SIGNING_KEY,
                    server.m_licenceKeyText.m_text, error) &&
           GetValue(server.m_file, SERVER_SECTION, SERVER_KEY_LICENCE_CERTIFICATE,
                    server.m_certificate, error);
}

// The server's licence signing key: the file's own, or a new one.
bool LicenceKey(const std::string& path, bool havePublisher, CServerFile& server, CSigningKey& key,
                bool& made, std::string& error) {
    made = server.m_licenceKeyText.m_text.empty();
    if (made && !server.m_certificate.empty() && !havePublisher) {
        error = TrFormat(
            "'{1}' holds a {2} but no {3} it was made for; remove the certificate "
            "or run init with --publisher-config for a new one",
            {path, SERVER_KEY_LICENCE_CERTIFICATE, SERVER_KEY_LICENCE_SIGNING_KEY});
        return false;
    }
    const HRESULT status =
        made ? CSigningKey::Generate(key)
             : CSigningKey::Parse(std::string_view(server.m_licenceKeyText.m_text), key);
    if (FAILED(status)) {
        error = made ? TakeRightsDetail(status)
                     : TrFormat(
                           "{1} in [{2}] of '{3}' is not a signing key ({4}); init does "
                           "not replace it",
                           {SERVER_KEY_LICENCE_SIGNING_KEY, SERVER_SECTION, path,
                            TakeRightsDetail(status)});
        return false;
    }
    if (made) {
        server.m_licenceKeyText.m_text = key.ToBase64();
        server.m_file.SetString(SERVER_SECTION, SERVER_KEY_LICENCE_SIGNING_KEY,
                                server.m_licenceKeyText.m_text.c_str());
    }
    return true;
}

// Takes the publisher's seed and public key into the file, which must not
// already name another publisher's.
bool TakePublisher(const CInitOptions& options, CServerFile& server, const CSecretText& seed,
                   const std::string& publicKey, std::string& error) {
    const bool sameSeed = server.m_seed.m_text.empty() || server.m_seed.m_text == seed.m_text;
    const bool sameKey = server.m_publicKey.empty() || server.m_publicKey == publicKey;
    if (!sameSeed || !sameKey) {
        error = TrFormat(
            "'{1}' already holds a {2} other than that of '{3}', another "
            "publisher's; nothing was changed",
            {options.m_configPath, !sameSeed ? CONFIG_KEY_KEY_SEED : SERVER_KEY_PUBLIC_KEY,
             options.m_publisherConfigPath});
        return false;
    }
    server.m_file.SetString(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, seed.m_text.c_str());
    server.m_file.SetString(CONFIG_SECTION, SERVER_KEY_PUBLIC_KEY, publicKey.c_str());
    server.m_seed.m_text = seed.m_text;
    server.m_publicKey = publicKey;
    return true;
}

// Writes the file back, its owner's alone.
bool SaveServerFile(const std::string& path, CServerFile& server, std::string& error) {
    if (!server.m_file.Save() || chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        error = TrFormat("the settings file '{1}' could not be written; it is as it was", {path});
        return false;
    }
    return true;
}

// Flushes standard output; a failure to write it is the command's failure.
int FinishOutput() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return FailCommand(kCommand, Tr("the result could not be written to standard output"));
    }
    return SERVER_EXIT_OK;
}

// Tells what is still to do when the publisher's key was not at hand.
void PrintNextSteps(const CInitOptions& options, const CServerFile& server,
                    const std::string& licencePublicKey) {
    const std::string file = ShellWord(options.m_configPath);
    if (server.m_certificate.empty()) {
        std::printf("%s\n  pravoly-cli certify-license-key --public-key %s --days %d\n%s\n",
                    Tr("On the publisher's machine, where conf.ini holds SigningKey, run:"),
                    licencePublicKey.c_str(), options.m_days,
                    TrFormat("and add the line it prints (LicenseKeyCertificate=...) to [{1}] "
                             "of {2}.",
                             {SERVER_SECTION, file})
                        .c_str());
    }
    if (server.m_seed.m_text.empty() || server.m_publicKey.empty()) {
        std::printf("%s\n",
                    TrFormat("[{1}] of {2} still needs {3} and {4} from the publisher's "
                             "conf.ini ({4} is the '; PublicKey=' line of pravoly-cli keygen, "
                             "without '; '); or run 'pravoly-license-server init --config {2} "
                             "--publisher-config conf.ini' where that conf.ini is.",
                             {CONFIG_SECTION, file, CONFIG_KEY_KEY_SEED, SERVER_KEY_PUBLIC_KEY})
                        .c_str());
    }
}

}  // namespace

int RunInitCommand(const CInitOptions& options) {
    std::string error;
    CServerFile server;
    if (!ReadServerFile(options.m_configPath, server, error)) {
        return FailCommand(kCommand, error);
    }
    const bool havePublisher = !options.m_publisherConfigPath.empty();
    CSecretText seed;
    CSigningKey publisherKey;
    if (havePublisher && !ReadPublisher(options.m_publisherConfigPath, seed, publisherKey, error)) {
        return FailCommand(kCommand, error);
    }
    if (havePublisher &&
        !TakePublisher(options, server, seed, publisherKey.PublicKey().ToBase64(), error)) {
        return FailCommand(kCommand, error);
    }
    CSigningKey licenceKey;
    bool madeKey = false;
    if (!LicenceKey(options.m_configPath, havePublisher, server, licenceKey, madeKey, error)) {
        return FailCommand(kCommand, error);
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    if (havePublisher) {
        std::string certificate;
        if (const CLicenceStatus made = MakeLicenceKeyCertificate(
                publisherKey, licenceKey.PublicKey(), now,
                now + static_cast<std::int64_t>(options.m_days) * 86400, certificate);
            !made.Ok()) {
            return FailCommand(kCommand, made.m_detail);
        }
        server.m_file.SetString(SERVER_SECTION, SERVER_KEY_LICENCE_CERTIFICATE,
                                certificate.c_str());
        server.m_certificate = certificate;
    }
    if (!SaveServerFile(options.m_configPath, server, error)) {
        return FailCommand(kCommand, error);
    }
    std::printf("%s\n", (madeKey ? TrFormat("{1}: a new licence signing key is in [{2}]; the "
                                            "file is its owner's alone.",
                                            {options.m_configPath, SERVER_SECTION})
                                 : TrFormat("{1}: its licence signing key is kept; the file is "
                                            "its owner's alone.",
                                            {options.m_configPath}))
                            .c_str());
    const bool complete = !server.m_seed.m_text.empty() && !server.m_publicKey.empty() &&
                          !server.m_certificate.empty();
    if (!complete) {
        PrintNextSteps(options, server, licenceKey.PublicKey().ToBase64());
        return FinishOutput();
    }
    // The file is what serve reads: check it as serve will.
    CServerSecrets secrets;
    std::string warning;
    if (!ReadServerSecrets(options.m_configPath, secrets, error, warning, now)) {
        return FailCommand(kCommand, error);
    }
    std::printf(
        "%s\n  pravoly-license-server serve --config %s\n",
        TrFormat("{1} holds all the server needs; start it with:", {options.m_configPath}).c_str(),
        ShellWord(options.m_configPath).c_str());
    return FinishOutput();
}
