#pragma once
// pravoly-license-server's commands: the administration of viewers and
// their entitlements on the licence database, and serve. Each is a function
// of its parsed arguments; RunLicenseServerCommand is the program's main.

#include <string>
#include <vector>

// Exit statuses, as pravoly-cli's.
inline constexpr int SERVER_EXIT_OK = 0;
inline constexpr int SERVER_EXIT_FAILED = 1;
inline constexpr int SERVER_EXIT_USAGE = 2;

// The program's name as its messages begin.
inline constexpr char SERVER_PROGRAM_NAME[] = "pravoly-license-server";

// The most devices a grant may allow, and how many it allows by default.
inline constexpr int GRANT_DEVICES_MAX = 1000;
inline constexpr int GRANT_DEVICES_DEFAULT = 3;

// Parses the arguments after the program's name and runs the command.
int RunLicenseServerCommand(const std::vector<std::string>& args);
