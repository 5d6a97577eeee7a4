#pragma once
// pravoly-cli watch SRC OUT DONE [--config FILE] [--once] [--jobs N]
//                   [--settle-ms MS]
//
// The batch dialog's watch-folder mode without a window: every media file
// in SRC and its sub-folders, and every one that arrives later, is
// protected into OUT under the same relative path and then moved into DONE,
// one log line per event on standard output. The settings (licence page,
// window size, key seed, signing key) come from --config, by default
// conf.ini beside the executable, read afresh for every file.
//
// Without --once it runs until SIGINT or SIGTERM, then stops cleanly (files
// in progress finish within a short grace or are cancelled, leaving no
// partial output) and exits 0. With --once it processes what is there, each
// file once it has settled, and exits 0 when every file succeeded, 1 when
// any failed, 128 + the signal's number when interrupted. A settings file
// or folders that cannot be used exit 1, as do licence settings (LicenseUrl,
// Width, Height) that break the settings dialog's rules, before any folder
// is made; bad usage exits 2.

#include <string>
#include <vector>

// Runs the command; args are the words after "watch". Returns the exit
// status.
int RunWatchCommand(const std::vector<std::string>& args);
