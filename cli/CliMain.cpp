// pravoly-cli: the protection work of the desktop program from a shell.

#include <clocale>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "cli/CliCommand.h"
#include "cli/WatchCommand.h"
#include "platform/com/ComError.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"
#include "res/PravolyVersion.h"
#include "rights/RightsRegistration.h"

namespace {

// The watch command parses its own arguments (WatchCommand.h).
constexpr char kWatchName[] = "watch";
constexpr char kWatchSummary[] = N_("protect every media file arriving in a folder");

// Serves both as the list the overview prints and as the table FindCommand searches, so a command
// without an entry here can be neither seen nor run. The watch command is not in it, because it
// has no CCliCommand; main and PrintOverview handle it by name.
const CCliCommand* const kCommands[] = {
    &g_protectCommand, &g_inspectCommand,      &g_decryptCommand,
    &g_keygenCommand,  &g_licenceCheckCommand, &g_certifyLicenceKeyCommand,
};

// The stream depends on the caller: standard output when the overview was asked for, standard
// error when it accompanies a usage error.
void PrintOverview(std::FILE* stream) {
    const std::string head = TrFormat(
        "usage: {1} COMMAND [ARGUMENTS]\n"
        "       {1} --help | --version\n\n"
        "Writes and reads protected copies of WMV, WMA and ASF files.\n\n"
        "Commands:\n",
        {CLI_PROGRAM_NAME});
    std::fputs(head.c_str(), stream);
    for (const CCliCommand* command : kCommands) {
        // The width of 19 is exactly the length of "certify-license-key"; a longer name would push
        // its summary out of the column.
        std::fprintf(stream, "  %-19s %s\n", command->m_name, Tr(command->m_summary));
    }
    std::fprintf(stream, "  %-19s %s\n", kWatchName, Tr(kWatchSummary));
    const std::string tail = TrFormat(
        "\n'{1} COMMAND --help' describes a command.\n\n"
        "Settings: --config FILE, by default the desktop program's conf.ini: beside\n"
        "{1} when that folder can keep it, else $XDG_CONFIG_HOME/Pravoly/conf.ini\n"
        "(by default ~/.config/Pravoly/conf.ini).\n\n"
        "Exit status: 0 success, 1 failure, 2 bad usage, 3 no input at the index of\n"
        "protect --list, 128 + N when stopped by signal N (130 for Ctrl-C).\n",
        {CLI_PROGRAM_NAME});
    std::fputs(tail.c_str(), stream);
    std::fflush(stream);
}

// Names must match in full: abbreviations are not accepted, and an unknown name gives null.
const CCliCommand* FindCommand(const std::string& name) {
    for (const CCliCommand* command : kCommands) {
        if (name == command->m_name) {
            return command;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // A program starts in the "C" locale; this adopts the user's own before any message is
    // printed.
    std::setlocale(LC_ALL, "");
    // Chinese messages under a zh_* locale, English otherwise.
    InitMessageLanguage(EMessageLanguage::FromLocale, argc > 0 ? argv[0] : nullptr);
    const std::vector<std::string> args(argv + 1, argv + argc);

    // Registration comes before the arguments are looked at, so when it fails even --help and
    // --version end with status 1.
    if (const HRESULT registered = RegisterRightsObjects(); FAILED(registered)) {
        std::fprintf(stderr, "%s: %s\n", CLI_PROGRAM_NAME, MakeErrorMessage(registered).c_str());
        return CLI_EXIT_FAILED;
    }

    // A bare call counts as bad usage, so it prints the same overview as --help but to standard
    // error and with status 2.
    if (args.empty()) {
        PrintOverview(stderr);
        return CLI_EXIT_USAGE;
    }
    const std::string& first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        // "help protect" is run as "protect --help". A name that is not known falls through to the
        // general overview and still exits with 0.
        if (args.size() > 1) {
            if (args[1] == kWatchName) {
                return RunWatchCommand({"--help"});
            }
            if (const CCliCommand* command = FindCommand(args[1])) {
                const std::string help[] = {"--help"};
                return RunCliCommand(*command, help);
            }
        }
        PrintOverview(stdout);
        return CLI_EXIT_OK;
    }
    if (first == "--version") {
        std::printf("%s %s\n", CLI_PROGRAM_NAME, PRAVOLY_VERSION_TEXT);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? CLI_EXIT_OK : CLI_EXIT_FAILED;
    }
    // Tested before FindCommand, which would report this name as unknown. The command gets its
    // arguments without its own name.
    if (first == kWatchName) {
        return RunWatchCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    const CCliCommand* command = FindCommand(first);
    if (!command) {
        // The name is escaped because it is printed as typed and could hold control characters.
        const std::string unknown = TrFormat("unknown command '{1}'", {EscapeForLog(first)});
        std::fprintf(stderr, "%s: %s\n\n", CLI_PROGRAM_NAME, unknown.c_str());
        PrintOverview(stderr);
        return CLI_EXIT_USAGE;
    }
    // The span views args, which outlives the call; it is empty when only the command's name was
    // given.
    return RunCliCommand(*command, std::span(args).subspan(1));
}
