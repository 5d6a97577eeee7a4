// pravoly-license-server init: the server's settings file in one step.

#include "server/InitCommand.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "licence/LicenceWire.h"
#include "platform/text/Status.h"
#include "platform/text/Translate.h"
#include "rights/KeySeed.h"
#include "rights/RightsErrors.h"
#include "rights/SigningKey.h"
#include "server/AdminCommands.h"
#include "server/ServerSettings.h"
#include "server/ServerText.h"

namespace {

// Builds or completes the server's settings file in memory and writes it once, at the end, so a
// step that fails earlier leaves the file on disk untouched. Values already there are read first,
// then the publisher's seed and public key are merged in if a publisher's file was given, then the
// licence key is parsed or generated, and last the publisher signs a certificate for it. One
// CServerFile carries the state through these steps, and what it holds after saving decides what
// is printed: the remaining steps, or, once the file passes the check, the command that starts the
// server.
constexpr char kCommand[] = "init";

// A secret's text, wiped when it goes.
struct CSecretText {
    // Copying the struct is deleted so that a secret is not duplicated by accident; code that
    // needs a second copy assigns m_text to another CSecretText, which wipes its own.
    std::string m_text;
    CSecretText() = default;
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;
    ~CSecretText() { OPENSSL_cleanse(m_text.data(), m_text.size()); }
};

// Reads a settings file into file. A missing file is an empty one when
// mayBeMissing; anything else that keeps it from being read is a failure.
CStatus ReadSettings(CIniFile& file, const std::string& path, bool mayBeMissing, bool& exists) {
    file.SetFileName(path.c_str());
    const CIniStatus read = file.Read();
    exists = read.Ok();
    if (read.Ok() || (mayBeMissing && read.m_code == IniFault::Missing)) {
        return {};
    }
    return Fail(read.m_detail);
}

CStatus GetValue(CIniFile& file, const char* section, const char* key, std::string& value) {
    // The default is empty text, and callers take an empty value to mean that the key is not set.
    if (const CIniStatus status = file.GetText(section, key, "", value); !status.Ok()) {
        return Fail(status.m_detail);
    }
    return {};
}

// The publisher's key seed and signing key from their conf.ini, both checked.
CStatus ReadPublisher(const std::string& path, CSecretText& seed, CSigningKey& signingKey) {
    CIniFile file;
    bool exists = false;
    CSecretText keyText;
    PRAVOLY_RETURN_IF_FAILED(ReadSettings(file, path, false, exists));
    PRAVOLY_RETURN_IF_FAILED(GetValue(file, CONFIG_SECTION, CONFIG_KEY_KEY_SEED, seed.m_text));
    PRAVOLY_RETURN_IF_FAILED(
        GetValue(file, CONFIG_SECTION, CONFIG_KEY_SIGNING_KEY, keyText.m_text));
    // The pairs hold pointers, so the loop makes no further copies of the secrets. Checking for
    // empty text before parsing lets the message name the absent key; when both are absent, the
    // seed is the one reported.
    for (const auto& [key, text] : {std::pair{CONFIG_KEY_KEY_SEED, &seed.m_text},
                                    std::pair{CONFIG_KEY_SIGNING_KEY, &keyText.m_text}}) {
        if (text->empty()) {
            return Fail(TrFormat("the publisher's settings file '{1}' has no {2} in [{3}]",
                                 {path, key, CONFIG_SECTION}));
        }
    }
    // Parsed only to prove the seed is well formed; the result is dropped.
    CKeySeed parsedSeed;
    if (const HRESULT status = CKeySeed::Parse(std::string_view(seed.m_text), parsedSeed);
        FAILED(status)) {
        return Fail(
            TrFormat("{1} in '{2}': {3}", {CONFIG_KEY_KEY_SEED, path, TakeRightsDetail(status)}));
    }
    if (const HRESULT status = CSigningKey::Parse(std::string_view(keyText.m_text), signingKey);
        FAILED(status)) {
        return Fail(TrFormat("{1} in '{2}': {3}",
                             {CONFIG_KEY_SIGNING_KEY, path, TakeRightsDetail(status)}));
    }
    return {};
}

// What the server's file holds, and what init adds to it.
struct CServerFile {
    // The texts below mirror values in m_file. A step that sets one must set both, because m_file
    // is what gets saved while the texts decide what is still lacking.
    CIniFile m_file;
    bool m_exists = false;
    CSecretText m_seed;
    std::string m_publicKey;
    CSecretText m_licenceKeyText;
    std::string m_certificate;
};

CStatus ReadServerFile(const std::string& path, CServerFile& server) {
    PRAVOLY_RETURN_IF_FAILED(ReadSettings(server.m_file, path, true, server.m_exists));
    // With no file yet the texts stay empty, just as for a file that sets none of these keys, so
    // later steps need no separate case for a first run.
    if (!server.m_exists) {
        return {};
    }
    // Each row ties a key to the field that receives it; the pointers let the secrets land
    // directly in fields that wipe themselves.
    const struct {
        const char* m_section;
        const char* m_key;
        std::string* m_value;
    } values[] = {
        {CONFIG_SECTION, CONFIG_KEY_KEY_SEED, &server.m_seed.m_text},
        {CONFIG_SECTION, SERVER_KEY_PUBLIC_KEY, &server.m_publicKey},
        {SERVER_SECTION, SERVER_KEY_LICENCE_SIGNING_KEY, &server.m_licenceKeyText.m_text},
        {SERVER_SECTION, SERVER_KEY_LICENCE_CERTIFICATE, &server.m_certificate},
    };
    for (const auto& value : values) {
        PRAVOLY_RETURN_IF_FAILED(
            GetValue(server.m_file, value.m_section, value.m_key, *value.m_value));
    }
    return {};
}

// The server's licence signing key: the file's own, or a new one.
CStatus LicenceKey(const std::string& path, bool havePublisher, CServerFile& server,
                   CSigningKey& key, bool& made) {
    // An empty text is the only case in which a key is generated. One that is present but does not
    // parse is an error, so a damaged key is never overwritten.
    made = server.m_licenceKeyText.m_text.empty();
    // A certificate vouches for one particular key, so a newly generated key would not match the
    // one in the file. With a publisher at hand this is no obstacle, as Certify then replaces the
    // certificate.
    if (made && !server.m_certificate.empty() && !havePublisher) {
        return Fail(
            TrFormat("'{1}' holds a {2} but no {3} it was made for; remove the certificate "
                     "or run init with --publisher-config for a new one",
                     {path, SERVER_KEY_LICENCE_CERTIFICATE, SERVER_KEY_LICENCE_SIGNING_KEY}));
    }
    const HRESULT status =
        made ? CSigningKey::Generate(key)
             : CSigningKey::Parse(std::string_view(server.m_licenceKeyText.m_text), key);
    if (FAILED(status)) {
        return Fail(made ? TakeRightsDetail(status)
                         : TrFormat("{1} in [{2}] of '{3}' is not a signing key ({4}); init does "
                                    "not replace it",
                                    {SERVER_KEY_LICENCE_SIGNING_KEY, SERVER_SECTION, path,
                                     TakeRightsDetail(status)}));
    }
    if (made) {
        server.m_licenceKeyText.m_text = key.ToBase64();
        server.m_file.SetString(SERVER_SECTION, SERVER_KEY_LICENCE_SIGNING_KEY,
                                server.m_licenceKeyText.m_text.c_str());
    }
    return {};
}

// Takes the publisher's seed and public key into the file, which must not
// already name another publisher's.
CStatus TakePublisher(const CInitOptions& options, CServerFile& server, const CSecretText& seed,
                      const std::string& publicKey) {
    // An empty value agrees with anything, so a half-filled file can be completed: with the same
    // seed and no public key, both tests pass and the key is added. The comparison is by exact
    // text, and running again with the same publisher changes neither value.
    const bool sameSeed = server.m_seed.m_text.empty() || server.m_seed.m_text == seed.m_text;
    const bool sameKey = server.m_publicKey.empty() || server.m_publicKey == publicKey;
    if (!sameSeed || !sameKey) {
        return Fail(
            TrFormat("'{1}' already holds a {2} other than that of '{3}', another "
                     "publisher's; nothing was changed",
                     {options.m_configPath, !sameSeed ? CONFIG_KEY_KEY_SEED : SERVER_KEY_PUBLIC_KEY,
                      options.m_publisherConfigPath}));
    }
    server.m_file.SetString(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, seed.m_text.c_str());
    server.m_file.SetString(CONFIG_SECTION, SERVER_KEY_PUBLIC_KEY, publicKey.c_str());
    server.m_seed.m_text = seed.m_text;
    server.m_publicKey = publicKey;
    return {};
}

// The publisher's certificate for the licence key, from now for days.
CStatus Certify(const CSigningKey& publisherKey, const CSigningKey& licenceKey, int days,
                std::int64_t now, CServerFile& server) {
    std::string certificate;
    if (const CLicenceStatus made =
            MakeLicenceKeyCertificate(publisherKey, licenceKey.PublicKey(), now,
                                      now + static_cast<std::int64_t>(days) * 86400, certificate);
        !made.Ok()) {
        return Fail(made.m_detail);
    }
    server.m_file.SetString(SERVER_SECTION, SERVER_KEY_LICENCE_CERTIFICATE, certificate.c_str());
    server.m_certificate = certificate;
    return {};
}

// Writes the file back, its owner's alone.
CStatus SaveServerFile(const std::string& path, CServerFile& server) {
    // chmod runs only after a successful Save, since a new file has to exist first; an existing
    // file with mode 0644 ends up as 0600.
    if (!server.m_file.Save() || chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
        return Fail(
            TrFormat("the settings file '{1}' could not be written; it is as it was", {path}));
    }
    return {};
}

// Everything init changes, in the file and nowhere else until it is saved.
CStatus CompleteServerFile(const CInitOptions& options, std::int64_t now, CServerFile& server,
                           CSigningKey& licenceKey, bool& madeKey) {
    PRAVOLY_RETURN_IF_FAILED(ReadServerFile(options.m_configPath, server));
    // An empty path means that no publisher's file was given.
    const bool havePublisher = !options.m_publisherConfigPath.empty();
    CSecretText seed;
    // The publisher's private key stays in this function and is used only to sign; what reaches
    // the server's file is the seed, the public key and the certificate.
    CSigningKey publisherKey;
    if (havePublisher) {
        PRAVOLY_RETURN_IF_FAILED(ReadPublisher(options.m_publisherConfigPath, seed, publisherKey));
        PRAVOLY_RETURN_IF_FAILED(
            TakePublisher(options, server, seed, publisherKey.PublicKey().ToBase64()));
    }
    // Has to come before Certify, which signs the public half of the key set here.
    PRAVOLY_RETURN_IF_FAILED(
        LicenceKey(options.m_configPath, havePublisher, server, licenceKey, madeKey));
    if (havePublisher) {
        PRAVOLY_RETURN_IF_FAILED(Certify(publisherKey, licenceKey, options.m_days, now, server));
    }
    return SaveServerFile(options.m_configPath, server);
}

// Flushes standard output; a failure to write it is the command's failure.
int FinishOutput() {
    // printf buffers, so a full disk may show only at the flush; ferror also catches a write that
    // failed earlier, when the buffer was emptied midway.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return FailCommand(kCommand, Tr("the result could not be written to standard output"));
    }
    return SERVER_EXIT_OK;
}

// Tells what is still to do when the publisher's key was not at hand.
void PrintNextSteps(const CInitOptions& options, const CServerFile& server,
                    const std::string& licencePublicKey) {
    const std::string file = ShellWord(options.m_configPath);
    // The two hints are independent, and a first run without a publisher prints both.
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
    // Read once, so the certificate's start and the final check use the same instant.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    CServerFile server;
    CSigningKey licenceKey;
    bool madeKey = false;
    if (const CStatus done = CompleteServerFile(options, now, server, licenceKey, madeKey);
        !done.Ok()) {
        return FailCommand(kCommand, done.m_detail);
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
    // An incomplete file is still a success: the licence key is saved, and the exit code reports
    // only whether the output was written.
    if (!complete) {
        PrintNextSteps(options, server, licenceKey.PublicKey().ToBase64());
        return FinishOutput();
    }
    // The file is what serve reads: check it as serve will.
    CServerSecrets secrets;
    std::string warning;
    // The file is already saved here, so a failure changes the exit code but does not undo what
    // was written.
    if (const CStatus read = ReadServerSecrets(options.m_configPath, secrets, warning, now);
        !read.Ok()) {
        return FailCommand(kCommand, read.m_detail);
    }
    std::printf(
        "%s\n  pravoly-license-server serve --config %s\n",
        TrFormat("{1} holds all the server needs; start it with:", {options.m_configPath}).c_str(),
        ShellWord(options.m_configPath).c_str());
    return FinishOutput();
}
