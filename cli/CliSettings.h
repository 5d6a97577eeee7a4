#pragma once
// The settings file a command works with: the --config value, or the
// conf.ini the desktop program uses (ConfigLocation.h): beside the
// executable, or in the user's configuration folder.

#include <string>

#include "cli/CliArguments.h"
#include "config/LicenceSettings.h"

class CKeySeed;
class CPublicKey;

// The conf.ini the desktop program would read now: beside the executable
// where that folder can keep it, else $XDG_CONFIG_HOME/Pravoly/conf.ini
// (~/.config/Pravoly/conf.ini), which falls back to the copy beside the
// executable while it does not exist.
std::string DefaultSettingsPath();

// The path of the settings file the arguments name.
std::string SettingsPath(const CCliArguments& args);

// Points g_iniFile at the settings file. False, with a message naming the
// file, when it does not exist, cannot be read or is no settings file by the
// store's rule (a folder, a FIFO, a device, over INI_FILE_SIZE_MAX bytes),
// or naming the setting when one the commands use is not valid text in the
// code page: a command never runs on settings it could not find, since they
// hold the secrets it needs.
[[nodiscard]] bool OpenSettings(const CCliArguments& args, std::string& path, std::string& error);

// OpenSettings for the settings file at path; given tells whether the user
// named it (--config), else the message suggests doing so.
[[nodiscard]] bool OpenSettingsFile(const std::string& path, bool given, std::string& error);

// Reads the licence settings (LicenseUrl, Width, Height) of the settings
// file g_iniFile points at, which is path, by the settings dialog's rules
// (LicenceSettings.h). False, with a message naming the setting, its value,
// the rule and the file, when one breaks its rule: the command then writes
// nothing.
[[nodiscard]] bool ReadCliLicenceSettings(const std::string& path, CLicenceSettings& settings,
                                          std::string& error);

// The message ReadCliLicenceSettings gives for fault in the settings file at
// path.
std::string CliLicenceSettingFaultMessage(const std::string& path,
                                          const CLicenceSettingFault& fault);

// Opens the settings file (as OpenSettings does) and reads its key seed.
// False, with a message naming the file and what is wrong with the seed
// (never its value), when the file cannot be had or the seed is missing or
// malformed.
[[nodiscard]] bool OpenKeySeed(const CCliArguments& args, CKeySeed& seed, std::string& error);

// The key seed of the settings file g_iniFile points at, which is path.
// False, with OpenKeySeed's messages, when it is missing or malformed.
[[nodiscard]] bool ReadKeySeed(const std::string& path, CKeySeed& seed, std::string& error);

// The public key of the SigningKey of the settings file g_iniFile points at,
// which is path: the key the files this publisher protects are signed with.
// False, with a message naming the setting and the file (never the key),
// when there is none or it is not a key.
[[nodiscard]] bool PublicKeyFromSettings(const std::string& path, CPublicKey& key,
                                         std::string& error);
