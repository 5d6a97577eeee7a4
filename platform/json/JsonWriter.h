#pragma once
// JSON as pravoly-cli writes it (--json), and as the licence protocol is to
// carry it: values are nlohmann::ordered_json, whose members keep the order
// they were set in, so that a reader sees them in the order of the listing.

#include <string>

#include <nlohmann/json.hpp>

// One JSON text (RFC 8259) of value on a single line. Strings are taken as
// UTF-8 and written with '"', '\' and the control characters escaped; a
// malformed UTF-8 sequence is written as U+FFFD, so the output is always
// valid UTF-8, whatever bytes a file name or a header brought. Numbers are
// written the same way whatever the locale; a NaN or an infinity as null.
[[nodiscard]] std::string JsonText(const nlohmann::ordered_json& value);

// value rounded to the given number of digits after the point, for a
// figure such as a duration whose further digits say nothing.
[[nodiscard]] double JsonRounded(double value, int decimals);
