/*
 * Slides a fixed-length window over the secret and searches the text for each piece.
 */
#include "tests/support/SecretCheck.h"

bool ShowsSecret(const std::string& text, const std::string& secret) {
    if (secret.size() < kSecretWindow) {
        return !secret.empty() && text.find(secret) != std::string::npos;
    }
    // A secret of 14 characters gives windows at 0, 1 and 2; one of exactly 12 gives one.
    for (std::size_t i = 0; i + kSecretWindow <= secret.size(); ++i) {
        if (text.find(secret.substr(i, kSecretWindow)) != std::string::npos) {
            return true;
        }
    }
    return false;
}
