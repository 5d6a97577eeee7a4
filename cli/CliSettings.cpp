#include "CliSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CodePage.h"
#include "ConfigKeys.h"
#include "ConfigLocation.h"
#include "IniFile.h"
#include "KeySeed.h"
#include "PathHelpers.h"
#include "WatchFolderRules.h"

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

bool OpenSettingsFile(const std::string& path, bool given, std::string& error) {
    struct stat info {};
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        const int code = path.empty() ? ENOENT : errno;
        error = "cannot use the settings file '" + path + "': " + std::strerror(code);
        if (!given) {
            error += " (give one with --config FILE)";
        }
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "the settings file '" + path + "' is a folder";
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the settings file '" + path + "': " + std::strerror(errno);
        return false;
    }
    close(fd);
    g_iniFile.SetFileName(path.c_str());
    return true;
}

bool ReadCliLicenseSettings(const std::string& path, CLicenseSettings& settings,
                            std::string& error) {
    CLicenseSettingFault fault;
    if (ReadLicenseSettings(g_iniFile, settings, fault)) {
        return true;
    }
    const std::string key = fault.m_key != nullptr ? fault.m_key : "";
    error = key + " in section " + CONFIG_SECTION + " of the settings file '" + path + "' is ";
    error += fault.m_value.empty() ? std::string("empty") : "'" + EscapeForLog(fault.m_value) + "'";
    if (key == CONFIG_KEY_LICENSE_URL) {
        error += "; it must be an http:// or https:// address with a host";
    } else {
        error += "; it must be a whole number from " + std::to_string(LICENSE_SIZE_MIN) + " to " +
                 std::to_string(LICENSE_SIZE_MAX) + " (0: the default size)";
    }
    return false;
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
    if (const CRightsStatus status = CKeySeed::Parse(seedText, seed); status.Failed()) {
        error = std::string(CONFIG_KEY_KEY_SEED) + " in '" + settingsPath +
                "': " + Utf8ToAnsi(status.Message());
        return false;
    }
    return true;
}
