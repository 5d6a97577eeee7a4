#pragma once
// What the player's media engine reads: the bytes of a media file by offset.
// A plain file serves its own bytes; a protected file is served as the
// original it was made from, decrypted as it is read, so the decrypted
// bytes never touch the disk.

#include <cstddef>
#include <cstdint>
#include <string>

class IMediaSource {
public:
    virtual ~IMediaSource() = default;

    // How many bytes the source serves.
    [[nodiscard]] virtual std::uint64_t Size() const = 0;
    // Copies up to size bytes from offset into buffer and returns how many
    // (0 at or past the end), or -1 when the file cannot be read, with
    // Failure() saying why. One caller at a time.
    [[nodiscard]] virtual std::int64_t ReadAt(std::uint64_t offset, void* buffer,
                                              std::size_t size) = 0;
    // Why the last ReadAt failed (UTF-8); empty after a read that did not.
    [[nodiscard]] virtual std::string Failure() const = 0;
};
