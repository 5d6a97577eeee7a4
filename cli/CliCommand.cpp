/*
 * Carries a subcommand from its raw arguments to an exit status and holds the message helpers that
 * commands share. RunCliCommand parses the arguments against the command's table, answers --help,
 * checks the positional count and only then calls the command's own function. Problems are printed
 * to standard error by the Report functions, whose return value serves as the exit status, so a
 * caller can report and return in one statement. Commands that print results end with
 * FinishOutput, which turns a failed write into a failure status.
 */
#include "cli/CliCommand.h"

#include <cerrno>
#include <cstdio>

#include "platform/text/CodePage.h"
#include "platform/text/MessageText.h"
#include "platform/text/Translate.h"

int ReportUsageError(const CCliCommand& command, const std::string& message) {
    const std::string more =
        TrFormat("Try '{1} {2} --help' for more.", {CLI_PROGRAM_NAME, command.m_name});
    // Only the message is escaped, since it may quote what the user typed; the usage line comes
    // from the command's own table and is printed as it stands.
    std::fprintf(stderr, "%s %s: %s\n%s%s\n%s\n", CLI_PROGRAM_NAME, command.m_name,
                 EscapeForLog(message).c_str(), Tr("usage: "), command.m_usage, more.c_str());
    std::fflush(stderr);
    return CLI_EXIT_USAGE;
}

void ReportNote(const CCliCommand& command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\n", CLI_PROGRAM_NAME, command.m_name,
                 EscapeForLog(message).c_str());
    std::fflush(stderr);
}

int ReportFailure(const CCliCommand& command, const std::string& message) {
    ReportNote(command, message);
    return CLI_EXIT_FAILED;
}

// An option that was not given passes, so callers need not test for it first.
CStatus CheckTextOption(const CCliArguments& args, const char* option) {
    if (!args.Has(option) || IsValidText(args.Value(option))) {
        return {};
    }
    const std::string codePage = CodePageCharset(CP_ACP);
    return Fail(codePage.empty()
                    ? TrFormat("{1}: the value is not valid text in the code page", {option})
                    : TrFormat("{1}: the value is not valid text in the code page ({2})",
                               {option, codePage}));
}

int FinishOutput(const CCliCommand& command) {
    // ferror catches a write that failed earlier, when the buffer filled during printing; the last
    // fflush can succeed even then.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return ReportFailure(
            command, TrFormat("cannot write to standard output: {1}", {SystemErrorText(errno)}));
    }
    return CLI_EXIT_OK;
}

int RunCliCommand(const CCliCommand& command, std::span<const std::string> args) {
    CCliArguments parsed;
    if (const CStatus status = parsed.Parse(args, command.m_options); !status.Ok()) {
        return ReportUsageError(command, status.m_detail);
    }
    // Help is answered before the positionals are counted, so it works without the required
    // arguments. A parse error still comes first.
    if (parsed.Has("--help")) {
        std::printf("%s%s\n\n%s", Tr("usage: "), command.m_usage, Tr(command.m_help));
        return FinishOutput(command);
    }
    const std::size_t count = parsed.Positionals().size();
    std::size_t wanted = command.m_positionals.size();
    // With the substitute option present no positionals are wanted, so both count tests below pass
    // at zero. The message reads m_positionals[0], so a command that sets m_positionalsOption must
    // name at least one positional.
    if (command.m_positionalsOption && parsed.Has(command.m_positionalsOption)) {
        if (count > 0) {
            return ReportUsageError(
                command, TrFormat("{1} and {2} cannot both be given",
                                  {command.m_positionals[0], command.m_positionalsOption}));
        }
        wanted = 0;
    }
    // The count doubles as the index of the first one missing: with two wanted and one given,
    // m_positionals[1] is named.
    if (count < wanted) {
        return ReportUsageError(command, TrFormat("missing {1}", {command.m_positionals[count]}));
    }
    if (count > wanted) {
        return ReportUsageError(
            command, TrFormat("unexpected argument '{1}'", {parsed.Positionals()[wanted]}));
    }
    return command.m_run(command, parsed);
}

std::string Utf8(std::u16string_view text) {
    return Utf16ToAnsi(text, CP_UTF8);
}

std::string Printable(std::string text) {
    for (char& c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for less
        // than 0x20, turning every non-ASCII letter into '?'.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return text;
}

std::string Printable(std::u16string_view text) {
    return Printable(Utf16ToAnsi(text));
}
