#pragma once
// The settings file a command works with: the --config value, or the
// conf.ini the desktop program uses (ConfigLocation.h): beside the
// executable, or in the user's configuration folder.

#include <string>

#include "CliArguments.h"

class CKeySeed;

// The conf.ini the desktop program would read now: beside the executable
// where that folder can keep it, else $XDG_CONFIG_HOME/Pravoly/conf.ini
// (~/.config/Pravoly/conf.ini), which falls back to the copy beside the
// executable while it does not exist.
std::string DefaultSettingsPath();

// The path of the settings file the arguments name.
std::string SettingsPath(const CCliArguments& args);

// Points g_iniFile at the settings file. False, with a message naming the
// file, when it does not exist or cannot be read: a command never runs on
// settings it could not find, since they hold the secrets it needs.
[[nodiscard]] bool OpenSettings(const CCliArguments& args, std::string& path, std::string& error);

// Opens the settings file (as OpenSettings does) and reads its key seed.
// False, with a message naming the file and what is wrong with the seed
// (never its value), when the file cannot be had or the seed is missing or
// malformed.
[[nodiscard]] bool OpenKeySeed(const CCliArguments& args, CKeySeed& seed, std::string& error);
