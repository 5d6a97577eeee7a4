#pragma once
// The publishers whose files the player opens without asking, kept in the
// player's settings file (pravoly-player.ini, beside the last folder) under
// TrustedPublishers: the publishers' public keys in their base64 text
// (rights/PublicKey.h), a list. A publisher is known by its key; the
// viewer is shown its fingerprint (PublisherFingerprint).

#include <QString>
#include <string>

#include "platform/text/Status.h"
#include "rights/PublicKey.h"

// The settings key of the list.
inline constexpr const char* kTrustedPublishersKey = "TrustedPublishers";

// Whether key is in the settings file's list.
[[nodiscard]] bool IsTrustedPublisher(const QString& settingsFile, const CPublicKey& key);

// What adding a key to the list came to, when the settings could be written.
enum class ETrustOutcome { Added, AlreadyTrusted };

// Adds key to the settings file's list, telling in outcome (when given)
// whether it was there already; fails (UTF-8, naming the file) when the
// settings cannot be written.
[[nodiscard]] CStatus TrustPublisher(const QString& settingsFile, const CPublicKey& key,
                                     ETrustOutcome* outcome = nullptr);

// pravoly-player --trust KEY: adds the key given as text and says what came
// of it, on out (added, trusted already: status 0) or on err (not a key: 2;
// the settings cannot be saved: 1). Returns the exit status.
[[nodiscard]] int TrustPublisherFromShell(const QString& settingsFile, const std::string& keyText,
                                          std::string& out, std::string& err);
