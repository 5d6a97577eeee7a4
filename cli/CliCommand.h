#pragma once
// The subcommands of pravoly-cli: what each is called, its help, the options
// and positional arguments it takes and the function that runs it, and the
// program's exit statuses and message helpers.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "cli/CliArguments.h"
#include "platform/text/Status.h"

// Exit statuses of pravoly-cli.
inline constexpr int CLI_EXIT_OK = 0;
inline constexpr int CLI_EXIT_FAILED = 1;
inline constexpr int CLI_EXIT_USAGE = 2;
// protect --list: the list gives no input for the index (no list, an index
// past its end, a blank or comment line). Running again does not help until
// the list or the index is mended, so a job engine should not retry it.
inline constexpr int CLI_EXIT_LIST = 3;
// 128 + the signal's number; 130 for SIGINT.
inline constexpr int CLI_EXIT_SIGNAL_BASE = 128;

// The program's name as its messages begin.
inline constexpr char CLI_PROGRAM_NAME[] = "pravoly-cli";

struct CCliCommand {
    const char* m_name;     // "protect"
    const char* m_summary;  // one line for the overview
    const char* m_usage;    // "pravoly-cli protect INPUT --id ID ..."
    const char* m_help;     // what follows the usage line in --help
    std::span<const CCliOption> m_options;
    // The names of the positional arguments, all required, in order.
    std::span<const char* const> m_positionals;
    // Runs the command on parsed arguments (positional count already checked)
    // and returns the exit status.
    int (*m_run)(const CCliCommand& command, const CCliArguments& args);
    // An option that stands for the positional arguments ("--list"): when
    // it is given, none may be.
    const char* m_positionalsOption = nullptr;
};

// The subcommands, in the order the overview lists them.
extern const CCliCommand g_protectCommand;
extern const CCliCommand g_inspectCommand;
extern const CCliCommand g_decryptCommand;
extern const CCliCommand g_keygenCommand;
extern const CCliCommand g_licenceCheckCommand;
extern const CCliCommand g_certifyLicenceKeyCommand;

// Parses args (those after the subcommand's name), answers --help, checks
// the number of positional arguments and runs the command.
int RunCliCommand(const CCliCommand& command, std::span<const std::string> args);

// Writes "pravoly-cli <command>: <message>", then the usage line, to
// standard error and returns CLI_EXIT_USAGE. The message is one line: its
// control characters (a file name's ESC or line feed) are written out.
int ReportUsageError(const CCliCommand& command, const std::string& message);

// Writes "pravoly-cli <command>: <message>" to standard error, as
// ReportFailure does, for a note that is no failure.
void ReportNote(const CCliCommand& command, const std::string& message);

// Writes "pravoly-cli <command>: <message>" to standard error and returns
// CLI_EXIT_FAILED. message is narrow text in the ANSI code page and must
// hold no secret; its control characters are written out, as above.
int ReportFailure(const CCliCommand& command, const std::string& message);

// Whether the value of option, when args hold it, is valid text in the
// ANSI code page: a failure naming the option (and not the bytes) when it
// is not.
[[nodiscard]] CStatus CheckTextOption(const CCliArguments& args, const char* option);

// Flushes standard output: CLI_EXIT_OK, or CLI_EXIT_FAILED with a message
// when what was printed could not be written (a full disk, say).
int FinishOutput(const CCliCommand& command);

// A text of a file's header in UTF-8, for JSON output.
std::string Utf8(std::u16string_view text);

// Narrow text for the terminal: the locale's code page, with control
// characters (which a file may hold in its texts) shown as '?', so that no
// text from a file can move the cursor or end a line of a listing.
std::string Printable(std::string text);
std::string Printable(std::u16string_view text);
