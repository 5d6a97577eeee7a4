#pragma once
// The publishers whose files the player opens without asking, kept in the
// player's settings file (pravoly-player.ini, beside the last folder) under
// TrustedPublishers: the publishers' public keys in their base64 text
// (rights/PublicKey.h), a list. A publisher is known by its key; the
// viewer is shown its fingerprint (PublisherFingerprint).

#include <QString>
#include <string>

#include "rights/PublicKey.h"

// The settings key of the list.
inline constexpr const char* kTrustedPublishersKey = "TrustedPublishers";

// Whether key is in the settings file's list.
[[nodiscard]] bool IsTrustedPublisher(const QString& settingsFile, const CPublicKey& key);

// What adding a key to the list came to.
enum class ETrustOutcome { Added, AlreadyTrusted, NotSaved };

// Adds key to the settings file's list; NotSaved with error (UTF-8, naming
// the file) when the settings cannot be written.
[[nodiscard]] ETrustOutcome TrustPublisher(const QString& settingsFile, const CPublicKey& key,
                                           std::string& error);

// pravoly-player --trust KEY: adds the key given as text and says what came
// of it, on out (added, trusted already: status 0) or on err (not a key: 2;
// the settings cannot be saved: 1). Returns the exit status.
[[nodiscard]] int TrustPublisherFromShell(const QString& settingsFile, const std::string& keyText,
                                          std::string& out, std::string& err);
