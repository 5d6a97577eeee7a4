#pragma once
// A protected file served as the original it was made from: byte for byte
// what `pravoly-cli decrypt` writes for it, decrypted as it is read and
// never written anywhere.

#include <memory>
#include <string>

#include "playback/MediaSource.h"
#include "rights/ContentKey.h"
#include "rights/KeySeed.h"
#include "rights/PublicKey.h"

// Opens the protected file at path for playing with its content key (from a
// licence). The file is checked as decrypt checks it: the protection, the
// key against the header's checksum, the signature (with publisherKey; with
// the key the header names when publisherKey is unset, which finds damage
// but not a header signed anew), and one pass over the file that reads every
// packet's headers (no payload is decrypted at open). nullptr with error set
// (UTF-8, naming the file and what is wrong) when any check fails.
[[nodiscard]] std::unique_ptr<IMediaSource> OpenProtectedFile(const std::string& path,
                                                              const CContentKey& key,
                                                              std::string& error);
[[nodiscard]] std::unique_ptr<IMediaSource> OpenProtectedFile(const std::string& path,
                                                              const CContentKey& key,
                                                              const CPublicKey& publisherKey,
                                                              std::string& error);

// The same with the publisher's key seed, as decrypt takes it: the content
// key is derived from it and the header's key ID.
[[nodiscard]] std::unique_ptr<IMediaSource> OpenProtectedFileWithSeed(
    const std::string& path, const CKeySeed& seed, const CPublicKey& publisherKey,
    std::string& error);
