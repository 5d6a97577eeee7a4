#pragma once
// The publisher's secrets the licence server reads at start: KeySeed and
// PublicKey in [CONFIG] of a settings file in conf.ini's form. The values
// are never printed: messages name the file and the key only.

#include <string>

#include "server/LoginThrottle.h"

// The key that holds the publisher's public key, as `pravoly-cli keygen`
// prints it ("; PublicKey=..."), uncommented.
inline constexpr char SERVER_KEY_PUBLIC_KEY[] = "PublicKey";

struct CServerSecrets {
    std::string m_keySeed;    // 40 letters and digits
    std::string m_publicKey;  // 44 base64 characters
};

// The optional section of the login limits, and its keys (whole numbers
// above 0); a key that is missing keeps the limit's default.
inline constexpr char SERVER_SECTION[] = "SERVER";
inline constexpr char SERVER_KEY_FAILURES_PER_USER[] = "LoginFailuresPerUser";
inline constexpr char SERVER_KEY_ATTEMPTS_PER_ADDRESS[] = "LoginAttemptsPerAddress";
inline constexpr char SERVER_KEY_LOGIN_WINDOW[] = "LoginWindowSeconds";

// Reads the login limits of [SERVER] into limits; false with a message
// naming the key whose value is not a whole number above 0.
[[nodiscard]] bool ReadLoginLimits(const std::string& path, CLoginLimits& limits,
                                   std::string& error);

// Reads and checks the secrets. False, with a message naming the file and
// the key that is missing or malformed, when they are not usable; warning
// is set (the call still succeeds) when the file also holds the signing
// key, which a server has no use for.
[[nodiscard]] bool ReadServerSecrets(const std::string& path, CServerSecrets& secrets,
                                     std::string& error, std::string& warning);
