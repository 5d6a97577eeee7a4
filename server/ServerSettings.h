#pragma once
// The publisher's secrets the licence server reads at start: KeySeed and
// PublicKey in [CONFIG] of a settings file in conf.ini's form. The values
// are never printed: messages name the file and the key only.

#include <string>

// The key that holds the publisher's public key, as `pravoly-cli keygen`
// prints it ("; PublicKey=..."), uncommented.
inline constexpr char SERVER_KEY_PUBLIC_KEY[] = "PublicKey";

struct CServerSecrets {
    std::string m_keySeed;    // 40 letters and digits
    std::string m_publicKey;  // 44 base64 characters
};

// Reads and checks the secrets. False, with a message naming the file and
// the key that is missing or malformed, when they are not usable; warning
// is set (the call still succeeds) when the file also holds the signing
// key, which a server has no use for.
[[nodiscard]] bool ReadServerSecrets(const std::string& path, CServerSecrets& secrets,
                                     std::string& error, std::string& warning);
