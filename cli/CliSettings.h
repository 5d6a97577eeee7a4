#pragma once
// The settings file a command works with: the --config value, or the
// conf.ini the desktop program uses (ConfigLocation.h): beside the
// executable, or in the user's configuration folder.

#include <string>

#include "cli/CliArguments.h"
#include "config/LicenceSettings.h"
#include "platform/text/Status.h"

class CKeySeed;
class CPublicKey;

// The conf.ini the desktop program would read now: beside the executable
// where that folder can keep it, else $XDG_CONFIG_HOME/Pravoly/conf.ini
// (~/.config/Pravoly/conf.ini), which falls back to the copy beside the
// executable while it does not exist.
std::string DefaultSettingsPath();

// The path of the settings file the arguments name.
std::string SettingsPath(const CCliArguments& args);

// Points g_iniFile at the settings file, whose path is set in path. A
// failure naming the file when it does not exist, cannot be read or is no
// settings file by the store's rule (a folder, a FIFO, a device, over
// INI_FILE_SIZE_MAX bytes), or naming the setting when one the commands use
// is not valid text in the code page: a command never runs on settings it
// could not find, since they hold the secrets it needs.
[[nodiscard]] CStatus OpenSettings(const CCliArguments& args, std::string& path);

// OpenSettings for the settings file at path; given tells whether the user
// named it (--config), else the message suggests doing so.
[[nodiscard]] CStatus OpenSettingsFile(const std::string& path, bool given);

// Reads the licence settings (LicenseUrl, Width, Height) of the settings
// file g_iniFile points at, which is path, by the settings dialog's rules
// (LicenceSettings.h). A failure naming the setting, its value, the rule and
// the file when one breaks its rule: the command then writes nothing.
[[nodiscard]] CStatus ReadCliLicenceSettings(const std::string& path, CLicenceSettings& settings);

// The message ReadCliLicenceSettings gives for fault in the settings file at
// path.
std::string CliLicenceSettingFaultMessage(const std::string& path,
                                          const CLicenceSettingFault& fault);

// Opens the settings file (as OpenSettings does) and reads its key seed. A
// failure naming the file and what is wrong with the seed (never its value)
// when the file cannot be had or the seed is missing or malformed.
[[nodiscard]] CStatus OpenKeySeed(const CCliArguments& args, CKeySeed& seed);

// The key seed of the settings file g_iniFile points at, which is path. A
// failure with OpenKeySeed's messages when it is missing or malformed.
[[nodiscard]] CStatus ReadKeySeed(const std::string& path, CKeySeed& seed);

// The public key of the SigningKey of the settings file g_iniFile points at,
// which is path: the key the files this publisher protects are signed with.
// A failure naming the setting and the file (never the key) when there is
// none or it is not a key.
[[nodiscard]] CStatus PublicKeyFromSettings(const std::string& path, CPublicKey& key);
