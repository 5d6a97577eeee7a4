#pragma once
// Whether a program's output shows a secret: any run of kSecretWindow
// characters of it counts, so that a secret cut into pieces, wrapped or
// quoted in part is still found.

#include <cstddef>
#include <string>

// How many characters of a secret in a row count as showing it.
inline constexpr std::size_t kSecretWindow = 12;

// Whether text holds the secret, or kSecretWindow characters of it in a row
// (the whole of a shorter one); an empty secret is never shown.
[[nodiscard]] bool ShowsSecret(const std::string& text, const std::string& secret);
