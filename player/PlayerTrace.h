#pragma once
// The player's trace: with PRAVOLY_PLAYER_TRACE=1, main gives the trace a
// sink that prints each line on standard output, and the end-to-end tests
// follow the player by them. Without a sink a line goes nowhere.
//
// Lines: "window ID", "position SECONDS", "duration SECONDS", "paused 0|1",
// "started", "ended", "failed" (the engine); "trust question FINGERPRINT"
// when the player asks whether to trust a publisher, "licence window" when
// the licence window opens, "licence found" when a stored licence is used,
// "licence stored" once a licence received is saved, "message TEXT"
// (on one line, UTF-8) for every message box the player shows, and "page
// TEXT" with the visible text of each page the licence window shows.

#include <functional>
#include <string>

// Sends every later line to sink (an empty one: nowhere).
void SetPlayerTraceSink(std::function<void(const std::string&)> sink);
// Traces one line (a line break in it becomes a space).
void PlayerTrace(const std::string& line);
