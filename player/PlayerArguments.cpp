/*
 * Turns the command line into one action with its data, and holds the usage text. The parser walks
 * the arguments once from left to right and returns at the first error or request for help or
 * version, so what follows goes unread. A walk that reaches the end gives Play, or Trust when a
 * key was given without a file.
 */
#include "player/PlayerArguments.h"

#include "platform/text/Translate.h"

CPlayerArguments ParsePlayerArguments(const std::vector<std::string>& args) {
    CPlayerArguments parsed;
    bool optionsEnd = false;
    // Kept apart from trustKey because "--trust=" gives an empty key and still counts as the
    // option.
    bool trust = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnd && (arg == "--trust" || arg.rfind("--trust=", 0) == 0)) {
            if (arg == "--trust" && i + 1 == args.size()) {
                parsed.action = CPlayerArguments::EAction::Error;
                parsed.error = Tr("--trust needs the publisher's public key.");
                return parsed;
            }
            // The ++i consumes the key, so the loop does not take it for a file; the word is taken
            // as it stands, even with a leading dash. 8 is the length of "--trust=", so
            // "--trust=abc" gives "abc". When the option is repeated, the last key wins.
            parsed.trustKey = arg == "--trust" ? args[++i] : arg.substr(8);
            trust = true;
        } else if (!optionsEnd && arg == "--") {
            // From here each argument is a file name: "-- -a.wmv" opens -a.wmv.
            optionsEnd = true;
        } else if (!optionsEnd && (arg == "--help" || arg == "-h")) {
            parsed.action = CPlayerArguments::EAction::Help;
            return parsed;
        } else if (!optionsEnd && arg == "--version") {
            parsed.action = CPlayerArguments::EAction::Version;
            return parsed;
        } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this branch and counts as a file name.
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
    // Waits for the end of the loop because the file may stand before or after the option.
    if (trust) {
        if (!parsed.file.empty()) {
            parsed.action = CPlayerArguments::EAction::Error;
            parsed.error = TrFormat("--trust opens no file; {1} is one.", {parsed.file});
            return parsed;
        }
        parsed.action = CPlayerArguments::EAction::Trust;
    }
    return parsed;
}

std::string PlayerHelpText() {
    // The options listed here are written by hand, so a change in ParsePlayerArguments needs one
    // here too.
    return Tr(
        "usage: pravoly-player [FILE]\n"
        "       pravoly-player --trust PUBLIC_KEY\n"
        "\n"
        "Plays a WMV, WMA or ASF file. A protected file plays with a licence for\n"
        "this device: one stored before, or one from the licence page the file\n"
        "names, where the viewer logs in.\n"
        "\n"
        "Options:\n"
        "  --trust PUBLIC_KEY  trust the publisher with this public key (base64,\n"
        "                      its PublicKey), so its files open without asking;\n"
        "                      prints the key's fingerprint and exits\n"
        "  -h, --help          show this text and exit\n"
        "  --version           show the version and exit\n"
        "\n"
        "Keys: Space play/pause (from the start at the end), Left/Right seek 5 s\n"
        "(with Shift 30 s, with Ctrl 60 s), [ and ] speed 0.5 to 2, . and , a\n"
        "frame on or back, Up/Down or the wheel volume, M mute, F full screen,\n"
        "Esc leave full screen, N/P (PgDn/PgUp) the next or previous file, Ctrl+O\n"
        "open, Ctrl+Q quit. A click on the seek bar jumps there. The volume and\n"
        "the mute are kept for the next start.\n");
}
