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

std::string SettingsPath(const CCliArguments& args) {
    if (args.Has("--config")) {
        return args.Value("--config");
    }
    return DefaultSettingsPath();
}

bool OpenSettings(const CCliArguments& args, std::string& path, std::string& error) {
    path = SettingsPath(args);
    return OpenSettingsFile(path, args.Has("--config"), error);
}

namespace {

// The settings the commands use as text; a value that is not text in the
// code page would break a conversion far from the file that holds it.
constexpr const char* kTextSettings[] = {CONFIG_KEY_LICENCE_URL, CONFIG_KEY_WIDTH,
                                         CONFIG_KEY_HEIGHT, CONFIG_KEY_KEY_SEED,
                                         CONFIG_KEY_SIGNING_KEY};

}  // namespace

bool OpenSettingsFile(const std::string& path, bool given, std::string& error) {
    // The store's own reading rule decides (a regular file of at most
    // INI_FILE_SIZE_MAX bytes), so that the command and the desktop program
    // agree on what a settings file is.
    CIniFile probe;
    probe.SetFileName(path.c_str());
    CIniStatus status = probe.Read();
    if (status.m_code == IniFault::NoPath) {
        status = SettingsFileOpenFault(path, ENOENT);
    }
    if (!status.Ok()) {
        error = status.m_detail;
        if (!given &&
            (status.m_code == IniFault::Missing || status.m_code == IniFault::CannotOpen)) {
            error += Tr(" (give one with --config FILE)");
        }
        return false;
    }
    for (const char* key : kTextSettings) {
        std::string value;
        if (status = probe.GetText(CONFIG_SECTION, key, "", value); !status.Ok()) {
            error = status.m_detail;
            return false;
        }
    }
    g_iniFile.SetFileName(path.c_str());
    return true;
}

bool ReadCliLicenceSettings(const std::string& path, CLicenceSettings& settings,
                            std::string& error) {
    CLicenceSettingFault fault;
    if (ReadLicenceSettings(g_iniFile, settings, fault)) {
        return true;
    }
    error = CliLicenceSettingFaultMessage(path, fault);
    return false;
}

std::string CliLicenceSettingFaultMessage(const std::string& path,
                                          const CLicenceSettingFault& fault) {
    const std::string key = fault.m_key != nullptr ? fault.m_key : "";
    const std::string value = "'" + EscapeForLog(fault.m_value) + "'";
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

bool OpenKeySeed(const CCliArguments& args, CKeySeed& seed, std::string& error) {
    std::string settingsPath;
    return OpenSettings(args, settingsPath, error) && ReadKeySeed(settingsPath, seed, error);
}

bool ReadKeySeed(const std::string& settingsPath, CKeySeed& seed, std::string& error) {
    const std::string seedText = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, "");
    if (seedText.empty()) {
        error = TrFormat("the settings file '{1}' has no {2} in section {3}",
                         {settingsPath, CONFIG_KEY_KEY_SEED, CONFIG_SECTION});
        return false;
    }
    // The status names what is wrong with the seed, never its value.
    if (const HRESULT status = CKeySeed::Parse(seedText, seed); FAILED(status)) {
        error = TrFormat("{1} in '{2}': {3}",
                         {CONFIG_KEY_KEY_SEED, settingsPath, Utf8ToAnsi(TakeRightsDetail(status))});
        return false;
    }
    return true;
}

bool PublicKeyFromSettings(const std::string& settingsPath, CPublicKey& key, std::string& error) {
    std::string text = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_SIGNING_KEY, "");
    if (text.empty()) {
        error = TrFormat(
            "'{1}' has no {2} in section CONFIG, whose public key the file's "
            "signature is checked with; give the publisher's public key with "
            "--public-key KEY",
            {settingsPath, CONFIG_KEY_SIGNING_KEY});
        return false;
    }
    CSigningKey signingKey;
    const HRESULT status = CSigningKey::Parse(std::string_view(text), signingKey);
    OPENSSL_cleanse(text.data(), text.size());
    if (FAILED(status)) {
        error = TrFormat("{1} in '{2}': {3}", {CONFIG_KEY_SIGNING_KEY, settingsPath,
                                               Utf8ToAnsi(TakeRightsDetail(status))});
        return false;
    }
    key = signingKey.PublicKey();
    return true;
}
