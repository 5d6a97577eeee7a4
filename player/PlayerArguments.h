#pragma once
// The player's command line, read before any window is made, so that
// --help and --version work without a display:
//   pravoly-player [FILE]
//   pravoly-player --trust PUBLIC_KEY
//   pravoly-player --help | --version

#include <string>
#include <vector>

struct CPlayerArguments {
    enum class EAction { Play, Trust, Help, Version, Error };
    EAction action = EAction::Play;
    std::string file;      // the file to open at start; empty for none
    std::string trustKey;  // the publisher's public key to trust (EAction::Trust)
    std::string error;     // what is wrong with the command line (EAction::Error)
};

// Reads the arguments after the program's name.
[[nodiscard]] CPlayerArguments ParsePlayerArguments(const std::vector<std::string>& args);

// The text of --help, in the message language.
[[nodiscard]] std::string PlayerHelpText();
