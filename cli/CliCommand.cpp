#include "CliCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "MessageText.h"

int ReportUsageError(const CCliCommand& command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\nusage: %s\nTry '%s %s --help' for more.\n", CLI_PROGRAM_NAME,
                 command.m_name, EscapeForLog(message).c_str(), command.m_usage, CLI_PROGRAM_NAME,
                 command.m_name);
    std::fflush(stderr);
    return CLI_EXIT_USAGE;
}

int ReportFailure(const CCliCommand& command, const std::string& message) {
    std::fprintf(stderr, "%s %s: %s\n", CLI_PROGRAM_NAME, command.m_name,
                 EscapeForLog(message).c_str());
    std::fflush(stderr);
    return CLI_EXIT_FAILED;
}

bool CheckTextOption(const CCliArguments& args, const char* option, std::string& error) {
    if (!args.Has(option) || IsValidText(args.Value(option))) {
        return true;
    }
    const std::string codePage = CodePageCharset(CP_ACP);
    error = std::string(option) + ": the value is not valid text in the code page" +
            (codePage.empty() ? "" : " (" + codePage + ")");
    return false;
}

int FinishOutput(const CCliCommand& command) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return ReportFailure(
            command, std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    return CLI_EXIT_OK;
}

int RunCliCommand(const CCliCommand& command, std::span<const std::string> args) {
    CCliArguments parsed;
    std::string error;
    if (!parsed.Parse(args, command.m_options, error)) {
        return ReportUsageError(command, error);
    }
    if (parsed.Has("--help")) {
        std::printf("usage: %s\n\n%s", command.m_usage, command.m_help);
        return FinishOutput(command);
    }
    const std::size_t count = parsed.Positionals().size();
    const std::size_t wanted = command.m_positionals.size();
    if (count < wanted) {
        return ReportUsageError(command, std::string("missing ") + command.m_positionals[count]);
    }
    if (count > wanted) {
        return ReportUsageError(command,
                                "unexpected argument '" + parsed.Positionals()[wanted] + "'");
    }
    return command.m_run(command, parsed);
}
