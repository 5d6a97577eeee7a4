#pragma once
// pravoly-license-server's commands: the administration of viewers and
// their entitlements on the licence database, and serve. Each is a function
// of its parsed arguments; RunLicenceServerCommand is the program's main.

#include <memory>
#include <string>
#include <vector>

class ILicenceDatabase;

// Exit statuses, as pravoly-cli's.
inline constexpr int SERVER_EXIT_OK = 0;
inline constexpr int SERVER_EXIT_FAILED = 1;
inline constexpr int SERVER_EXIT_USAGE = 2;

// The program's name as its messages begin.
inline constexpr char SERVER_PROGRAM_NAME[] = "pravoly-license-server";

// The most devices a grant may allow, and how many it allows by default.
inline constexpr int GRANT_DEVICES_MAX = 1000;
inline constexpr int GRANT_DEVICES_DEFAULT = 3;

// A command's failure: "pravoly-license-server COMMAND: MESSAGE" on
// standard error; gives SERVER_EXIT_FAILED.
int FailCommand(const std::string& command, const std::string& message);
// Opens the licence database for a command, or says why not.
[[nodiscard]] bool OpenCommandStore(const std::string& command, const std::string& url,
                                    std::unique_ptr<ILicenceDatabase>& store);

// Parses the arguments after the program's name and runs the command.
int RunLicenceServerCommand(const std::vector<std::string>& args);
