#pragma once
// The settings file a command works with: the --config value, or conf.ini
// beside the executable, as the desktop program uses it.

#include <string>

#include "CliArguments.h"

// The path of the settings file the arguments name.
std::string SettingsPath(const CCliArguments& args);

// Points g_iniFile at the settings file. False, with a message naming the
// file, when it does not exist or cannot be read: a command never runs on
// settings it could not find, since they hold the secrets it needs.
[[nodiscard]] bool OpenSettings(const CCliArguments& args, std::string& path, std::string& error);
