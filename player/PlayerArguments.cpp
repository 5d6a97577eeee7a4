#include "player/PlayerArguments.h"

#include "platform/text/Translate.h"

CPlayerArguments ParsePlayerArguments(const std::vector<std::string>& args) {
    CPlayerArguments parsed;
    bool optionsEnd = false;
    for (const std::string& arg : args) {
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (arg == "--help" || arg == "-h")) {
            parsed.action = CPlayerArguments::EAction::Help;
            return parsed;
        } else if (!optionsEnd && arg == "--version") {
            parsed.action = CPlayerArguments::EAction::Version;
            return parsed;
        } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            parsed.action = CPlayerArguments::EAction::Error;
            parsed.error = TrFormat("Unknown option {1}.", {arg});
            return parsed;
        } else if (parsed.file.empty()) {
            parsed.file = arg;
        } else {
            parsed.action = CPlayerArguments::EAction::Error;
            parsed.error = TrFormat("Only one file can be opened; {1} is a second one.", {arg});
            return parsed;
        }
    }
    return parsed;
}

std::string PlayerHelpText() {
    return Tr(
        "usage: pravoly-player [FILE]\n"
        "\n"
        "Plays a WMV, WMA or ASF file.\n"
        "\n"
        "Options:\n"
        "  -h, --help   show this text and exit\n"
        "  --version    show the version and exit\n"
        "\n"
        "Keys: Space play/pause, Left/Right seek 5 s, Up/Down volume,\n"
        "F full screen, Esc leave full screen.\n");
}
