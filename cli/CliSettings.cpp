/*
 * Chooses the settings file for a command, checks that it can be read, and then points the shared
 * g_iniFile at it. The readers further down take their values from g_iniFile, so OpenSettings or
 * OpenSettingsFile has to succeed before they are called; OpenKeySeed does both steps itself. The
 * path handed to those readers does not select a file, it only appears in their messages. Faults
 * come back as a CStatus with finished text, and printing it is left to the caller.
 */
#include "cli/CliSettings.h"

#include <cerrno>

#include <openssl/crypto.h>

#include "config/ConfigKeys.h"
#include "config/ConfigLocation.h"
#include "config/IniFile.h"
#include "jobs/WatchFolderRules.h"
#include "platform/fs/PathHelpers.h"
#include "platform/text/CodePage.h"
#include "platform/text/Translate.h"
#include "rights/KeySeed.h"
#include "rights/PublicKey.h"
#include "rights/RightsErrors.h"
#include "rights/SigningKey.h"

std::string DefaultSettingsPath() {
    return LocateConfigFile(GetExeDir()).ReadPath();
}

// An empty "--config=" counts as given and yields an empty path; it does not fall back to the
// default file.
std::string SettingsPath(const CCliArguments& args) {
    if (args.Has("--config")) {
        return args.Value("--config");
    }
    return DefaultSettingsPath();
}

// path is filled in before the file is tried, so it names the file even when opening fails.
// Whether --config was given is passed on because it changes the advice in the error message.
CStatus OpenSettings(const CCliArguments& args, std::string& path) {
    path = SettingsPath(args);
    return OpenSettingsFile(path, args.Has("--config"));
}

namespace {

// The settings the commands use as text; a value that is not text in the
// code page would break a conversion far from the file that holds it.
constexpr const char* kTextSettings[] = {CONFIG_KEY_LICENCE_URL, CONFIG_KEY_WIDTH,
                                         CONFIG_KEY_HEIGHT, CONFIG_KEY_KEY_SEED,
                                         CONFIG_KEY_SIGNING_KEY};

}  // namespace

CStatus OpenSettingsFile(const std::string& path, bool given) {
    // The store's own reading rule decides (a regular file of at most
    // INI_FILE_SIZE_MAX bytes), so that the command and the desktop program
    // agree on what a settings file is.
    CIniFile probe;
    // The checks run on a separate object, so g_iniFile keeps the file it had if any of them
    // fails.
    probe.SetFileName(path.c_str());
    CIniStatus status = probe.Read();
    // NoPath is replaced by the fault for ENOENT, so the user gets the message for a file that is
    // not there.
    if (status.m_code == IniFault::NoPath) {
        status = SettingsFileOpenFault(path, ENOENT);
    }
    if (!status.Ok()) {
        // The hint about --config is added only when the default file is missing or cannot be
        // opened. It would be no help to someone who has already given the option, or when the
        // fault is of another kind.
        if (!given &&
            (status.m_code == IniFault::Missing || status.m_code == IniFault::CannotOpen)) {
            return Fail(status.m_detail + Tr(" (give one with --config FILE)"));
        }
        return Fail(std::move(status.m_detail));
    }
    // Only whether each value is valid text matters here; the values themselves are dropped. A key
    // that is absent reads as the empty default.
    for (const char* key : kTextSettings) {
        std::string value;
        if (status = probe.GetText(CONFIG_SECTION, key, "", value); !status.Ok()) {
            return Fail(std::move(status.m_detail));
        }
    }
    // Reached only after all checks have passed; from here on the readers below see this file.
    g_iniFile.SetFileName(path.c_str());
    return {};
}

CStatus ReadCliLicenceSettings(const std::string& path, CLicenceSettings& settings) {
    CLicenceSettingFault fault;
    if (ReadLicenceSettings(g_iniFile, settings, fault)) {
        return {};
    }
    return Fail(CliLicenceSettingFaultMessage(path, fault));
}

std::string CliLicenceSettingFaultMessage(const std::string& path,
                                          const CLicenceSettingFault& fault) {
    // Building a std::string from a null pointer is undefined, so a null key becomes an empty one,
    // which then takes the wording for sizes below.
    const std::string key = fault.m_key != nullptr ? fault.m_key : "";
    const std::string value = "'" + EscapeForLog(fault.m_value) + "'";
    // Any key other than the licence URL is described as a whole number within the size limits, so
    // a setting of a new kind needs its own branch here.
    if (key == CONFIG_KEY_LICENCE_URL) {
        return fault.m_value.empty()
                   ? TrFormat(
                         "{1} in section {2} of the settings file '{3}' is empty; it must be "
                         "an http:// or https:// address with a host",
                         {key, CONFIG_SECTION, path})
                   : TrFormat(
                         "{1} in section {2} of the settings file '{3}' is {4}; it must be an "
                         "http:// or https:// address with a host",
                         {key, CONFIG_SECTION, path, value});
    }
    const std::string low = std::to_string(LICENCE_SIZE_MIN);
    const std::string high = std::to_string(LICENCE_SIZE_MAX);
    // The placeholders are numbered differently in the two texts: without a value to quote the
    // limits are {4} and {5}, with one they move to {5} and {6}.
    return fault.m_value.empty()
               ? TrFormat(
                     "{1} in section {2} of the settings file '{3}' is empty; it must be a "
                     "whole number from {4} to {5} (0: the default size)",
                     {key, CONFIG_SECTION, path, low, high})
               : TrFormat(
                     "{1} in section {2} of the settings file '{3}' is {4}; it must be a "
                     "whole number from {5} to {6} (0: the default size)",
                     {key, CONFIG_SECTION, path, value, low, high});
}

CStatus OpenKeySeed(const CCliArguments& args, CKeySeed& seed) {
    std::string settingsPath;
    PRAVOLY_RETURN_IF_FAILED(OpenSettings(args, settingsPath));
    return ReadKeySeed(settingsPath, seed);
}

// Expects g_iniFile to be on the right file already. A missing seed and an empty one are reported
// alike.
CStatus ReadKeySeed(const std::string& settingsPath, CKeySeed& seed) {
    const std::string seedText = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, "");
    if (seedText.empty()) {
        return Fail(TrFormat("the settings file '{1}' has no {2} in section {3}",
                             {settingsPath, CONFIG_KEY_KEY_SEED, CONFIG_SECTION}));
    }
    // The status names what is wrong with the seed, never its value.
    if (const HRESULT status = CKeySeed::Parse(seedText, seed); FAILED(status)) {
        return Fail(TrFormat("{1} in '{2}': {3}", {CONFIG_KEY_KEY_SEED, settingsPath,
                                                   Utf8ToAnsi(TakeRightsDetail(status))}));
    }
    return {};
}

// Derives the public key from the publisher's signing key, so a file can be checked without
// --public-key. On failure key is left unchanged.
CStatus PublicKeyFromSettings(const std::string& settingsPath, CPublicKey& key) {
    std::string text = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_SIGNING_KEY, "");
    if (text.empty()) {
        return Fail(
            TrFormat("'{1}' has no {2} in section CONFIG, whose public key the file's "
                     "signature is checked with; give the publisher's public key with "
                     "--public-key KEY",
                     {settingsPath, CONFIG_KEY_SIGNING_KEY}));
    }
    CSigningKey signingKey;
    const HRESULT status = CSigningKey::Parse(std::string_view(text), signingKey);
    // As in RunCertify, the text is wiped between parsing and testing the status, so neither way
    // out skips it.
    OPENSSL_cleanse(text.data(), text.size());
    if (FAILED(status)) {
        return Fail(TrFormat("{1} in '{2}': {3}", {CONFIG_KEY_SIGNING_KEY, settingsPath,
                                                   Utf8ToAnsi(TakeRightsDetail(status))}));
    }
    // Only the public half is handed out; the signing key stays in this function's local object.
    key = signingKey.PublicKey();
    return {};
}
