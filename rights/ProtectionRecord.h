#pragma once
// The secret data of a protected file's Content Encryption Object: a small
// record of our own, 24 bytes, little-endian:
//
//   offset 0  4 bytes  magic "PRV1"
//   offset 4  WORD     record version: 2, or 1 in files of the first
//                      version (the same as the file's header version)
//   offset 6  WORD     reserved, 0
//   offset 8  8 bytes  the file's payload nonce
//   offset 16 QWORD    the File Size of the unprotected file's File
//                      Properties Object
//
// Nothing in it is secret: the nonce is useless without the content key.
// In version 2 both fields are copies that a reader checks: the nonce
// against the signed header's, the size against the container's File Size.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rights/PayloadCipher.h"
#include "rights/RightsErrors.h"

struct CProtectionRecord {
    static constexpr std::size_t kSize = 24;
    static constexpr std::uint16_t kVersion = 2;

    std::uint16_t version = kVersion;  // 1 or 2
    CPayloadCipher::CNonce nonce{};
    std::uint64_t originalFileSize = 0;

    // The record's 24 bytes.
    std::vector<std::uint8_t> Encode() const;
    // Reads a record; refuses another size, magic, a version other than 1
    // or 2, or a reserved field that is not zero.
    [[nodiscard]] static HRESULT Parse(std::span<const std::uint8_t> data, CProtectionRecord& out);
};
