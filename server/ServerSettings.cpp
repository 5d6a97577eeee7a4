// The licence server's settings file.

#include "server/ServerSettings.h"

#include <cctype>

#include "config/ConfigKeys.h"
#include "config/IniFile.h"
#include "server/PasswordHash.h"

namespace {

constexpr std::size_t kSeedLength = 40;
// An Ed25519 key as keygen writes it, or a first-version compressed point.
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kLegacyPublicKeySize = 21;

bool IsSeed(const std::string& text) {
    if (text.size() != kSeedLength) {
        return false;
    }
    for (const char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// A whole number from 1 to 10^9, or false.
bool ParseLimit(const std::string& text, std::int64_t& value) {
    if (text.empty() || text.size() > 10) {
        return false;
    }
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 1'000'000'000;
}

}  // namespace

bool ReadLoginLimits(const std::string& path, CLoginLimits& limits, std::string& error) {
    CIniFile file;
    file.SetFileName(path.c_str());
    const struct {
        const char* m_key;
        std::int64_t* m_wide;
        int* m_narrow;
    } keys[] = {
        {SERVER_KEY_FAILURES_PER_USER, nullptr, &limits.m_failuresPerUser},
        {SERVER_KEY_ATTEMPTS_PER_ADDRESS, nullptr, &limits.m_attemptsPerAddress},
        {SERVER_KEY_LOGIN_WINDOW, &limits.m_windowSeconds, nullptr},
    };
    for (const auto& key : keys) {
        std::string text;
        if (const CIniStatus status = file.GetText(SERVER_SECTION, key.m_key, "", text);
            !status.Ok()) {
            error = status.Describe();
            return false;
        }
        if (text.empty()) {
            continue;
        }
        std::int64_t value = 0;
        if (!ParseLimit(text, value)) {
            error = std::string(key.m_key) + " in [" + SERVER_SECTION + "] of the settings file '" +
                    path + "' is not a whole number above 0";
            return false;
        }
        if (key.m_wide) {
            *key.m_wide = value;
        } else {
            *key.m_narrow = static_cast<int>(value);
        }
    }
    return true;
}

bool ReadServerSecrets(const std::string& path, CServerSecrets& secrets, std::string& error,
                       std::string& warning) {
    CIniFile file;
    file.SetFileName(path.c_str());
    if (const CIniStatus read = file.Read(); !read.Ok()) {
        error = read.Describe();
        return false;
    }
    const std::string where =
        "in [" + std::string(CONFIG_SECTION) + "] of the settings file '" + path + "'";
    std::string seed;
    std::string publicKey;
    if (const CIniStatus status = file.GetText(CONFIG_SECTION, CONFIG_KEY_KEY_SEED, "", seed);
        !status.Ok()) {
        error = status.Describe();
        return false;
    }
    if (seed.empty()) {
        error = std::string("there is no ") + CONFIG_KEY_KEY_SEED + " " + where;
        return false;
    }
    if (!IsSeed(seed)) {
        error = std::string(CONFIG_KEY_KEY_SEED) + " " + where + " is not 40 letters and digits";
        return false;
    }
    if (const CIniStatus status =
            file.GetText(CONFIG_SECTION, SERVER_KEY_PUBLIC_KEY, "", publicKey);
        !status.Ok()) {
        error = status.Describe();
        return false;
    }
    if (publicKey.empty()) {
        error = std::string("there is no ") + SERVER_KEY_PUBLIC_KEY + " " + where +
                " (the '; PublicKey=' line that pravoly-cli keygen prints, without '; ')";
        return false;
    }
    std::string keyBytes;
    if (!DecodeBase64(publicKey, keyBytes) ||
        (keyBytes.size() != kPublicKeySize && keyBytes.size() != kLegacyPublicKeySize)) {
        error = std::string(SERVER_KEY_PUBLIC_KEY) + " " + where +
                " is not a public key in base64 (44 characters, as keygen prints it)";
        return false;
    }
    std::string signingKey;
    if (file.GetText(CONFIG_SECTION, CONFIG_KEY_SIGNING_KEY, "", signingKey).Ok() &&
        !signingKey.empty()) {
        warning = std::string("the settings file '") + path + "' also holds " +
                  CONFIG_KEY_SIGNING_KEY +
                  ", which the licence server never reads; keep the signing key off the server";
    }
    secrets.m_keySeed = std::move(seed);
    secrets.m_publicKey = std::move(publicKey);
    return true;
}
