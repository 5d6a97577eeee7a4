#include "cli/CliSettings.h"

#include <cerrno>

#include "platform/text/CodePage.h"
#include "config/ConfigKeys.h"
#include "config/ConfigLocation.h"
#include "config/IniFile.h"
#include "rights/KeySeed.h"
#include "shell/PathHelpers.h"
#include "jobs/WatchFolderRules.h"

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
constexpr const char* kTextSettings[] = {CONFIG_KEY_LICENSE_URL, CONFIG_KEY_WIDTH,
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
    if (status.m_fault == IniFault::NoPath) {
        status.m_fault = IniFault::CannotOpen;
        status.m_errno = ENOENT;
    }
    if (!status.Ok()) {
        error = status.Describe();
        if (!given && status.m_fault == IniFault::CannotOpen) {
            error += " (give one with --config FILE)";
        }
        return false;
    }
    for (const char* key : kTextSettings) {
        std::string value;
        if (status = probe.GetText(CONFIG_SECTION, key, "", value); !status.Ok()) {
            error = status.Describe();
            return false;
        }
    }
    g_iniFile.SetFileName(path.c_str());
    return true;
}

bool ReadCliLicenseSettings(const std::string& path, CLicenseSettings& settings,
                            std::string& error) {
    CLicenseSettingFault fault;
    if (ReadLicenseSettings(g_iniFile, settings, fault)) {
        return true;
    }
    error = CliLicenseSettingFaultMessage(path, fault);
    return false;
}

std::string CliLicenseSettingFaultMessage(const std::string& path,
                                          const CLicenseSettingFault& fault) {
    const std::string key = fault.m_key != nullptr ? fault.m_key : "";
    std::string error =
        key + " in section " + CONFIG_SECTION + " of the settings file '" + path + "' is ";
    error += fault.m_value.empty() ? std::string("empty") : "'" + EscapeForLog(fault.m_value) + "'";
    if (key == CONFIG_KEY_LICENSE_URL) {
        error += "; it must be an http:// or https:// address with a host";
    } else {
        error += "; it must be a whole number from " + std::to_string(LICENSE_SIZE_MIN) + " to " +
                 std::to_string(LICENSE_SIZE_MAX) + " (0: the default size)";
    }
    return error;
}

bool OpenKeySeed(const CCliArguments& args, CKeySeed& seed, std::string& error) {
    std::string settingsPath;
    if (!OpenSettings(args, settingsPath, error)) {
        return false;
    }
    const std::string seedText = g_iniFile.GetString(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, "");
    if (seedText.empty()) {
        error = "the settings file '" + settingsPath + "' has no " + CONFIG_KEY_KEY_SEED +
                " in section " + CONFIG_SECTION;
        return false;
    }
    // The status names what is wrong with the seed, never its value.
    if (const HRESULT status = CKeySeed::Parse(seedText, seed); FAILED(status)) {
        error = std::string(CONFIG_KEY_KEY_SEED) + " in '" + settingsPath +
                "': " + Utf8ToAnsi(TakeRightsDetail(status));
        return false;
    }
    return true;
}
