#pragma once
// A protected file served as the original it was made from: byte for byte
// what `pravoly-cli decrypt` writes for it, decrypted as it is read and
// never written anywhere.

#include <memory>
#include <string>

#include "platform/text/Status.h"
#include "playback/MediaFile.h"
#include "playback/MediaSource.h"
#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/PublicKey.h"

// Opens the protected file at path for playing with its content key (from a
// licence). The file is checked as decrypt checks it: the protection, the
// key against the header's checksum, the signature (with publisherKey; with
// the key the header names when publisherKey is unset, which finds damage
// but not a header signed anew), and one pass over the file that reads every
// packet's headers (no payload is decrypted at open). Fails (UTF-8, naming
// the file and what is wrong) when any check fails.
[[nodiscard]] CStatus OpenProtectedFile(const std::string& path, const CContentKey& key,
                                        std::unique_ptr<IMediaSource>& source);
[[nodiscard]] CStatus OpenProtectedFile(const std::string& path, const CContentKey& key,
                                        const CPublicKey& publisherKey,
                                        std::unique_ptr<IMediaSource>& source);

// The same with the publisher's key seed, as decrypt takes it: the content
// key is derived from it and the header's key ID.
[[nodiscard]] CStatus OpenProtectedFileWithSeed(const std::string& path, const CKeySeed& seed,
                                                const CPublicKey& publisherKey,
                                                std::unique_ptr<IMediaSource>& source);

// The same for a file the player has opened and whose protection it has
// read and checked (OpenMediaFile, MediaFile.h): the key and the signature
// with publisherKey, then the pass, through the descriptor it was opened
// with.
[[nodiscard]] CStatus OpenProtectedSource(CMediaFile file, const CContentKey& key,
                                          const CPublicKey& publisherKey,
                                          std::unique_ptr<IMediaSource>& source);
