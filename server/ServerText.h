#pragma once
// The rules for the texts the licence server takes from people and from
// requests: user names, video IDs, and how times are written.

#include <string>
#include <string_view>

#include "platform/text/Status.h"

// Whether name may be a viewer's user name: 1 to 64 bytes of UTF-8 without
// Unicode control or format characters (Cc, Cf: U+0085, U+200B, U+202E,
// U+FEFF, ...) or spaces (Zs, Zl, Zp: U+0020, U+00A0, U+3000, U+2028, ...).
// A failure says what is wrong.
[[nodiscard]] CStatus CheckUserName(const std::string& name);

// Whether id may be a video ID: 1 to 256 bytes of UTF-8 without control or
// format characters or spaces, but for the plain space U+0020. A failure
// says what is wrong.
[[nodiscard]] CStatus CheckVideoId(const std::string& id);

// Text for one line of the log: every control character (C0, DEL, and the
// line breaks U+0085, U+2028, U+2029) and the backslash written as \xNN, so
// that text from a request can neither add a line nor pass for an escape.
[[nodiscard]] std::string EscapeForLog(std::string_view text);

// Text as one word of a shell command line: in single quotes (a quote in
// it written '\''), and as it is for ShellWord when it holds only
// characters no shell reads specially.
[[nodiscard]] std::string ShellQuoted(std::string_view text);
[[nodiscard]] std::string ShellWord(std::string_view text);

// A time as an ISO 8601 date and time in UTC: "2027-01-18T09:30:00Z".
[[nodiscard]] std::string IsoTime(long long seconds);
