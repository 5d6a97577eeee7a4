#pragma once
// The curve of header signatures, secp160r1, and the sizes that follow from
// it. Its order n is a 161-bit number, so a private scalar of 20 bytes is
// always below n, while the signature values r and s take 21 bytes each.

#include <cstddef>
#include <cstdint>
#include <span>

#include "rights/OpenSslHandles.h"

// The curve's name as OpenSSL knows it.
inline constexpr const char* kCurveName = "secp160r1";
// Bytes of a private scalar as the signing key holds it.
inline constexpr std::size_t kScalarSize = 20;
// Bytes of one signature value (r or s): the length of n.
inline constexpr std::size_t kSignatureValueSize = 21;
// Bytes of a signature: r then s, each big-endian in 21 bytes.
inline constexpr std::size_t kSignatureSize = 2 * kSignatureValueSize;
// Bytes of a compressed public point: 02 or 03, then x in 20 bytes.
inline constexpr std::size_t kCompressedPointSize = 21;
// Bytes of an uncompressed public point: 04, then x and y in 20 bytes each.
inline constexpr std::size_t kUncompressedPointSize = 41;

// A new handle on the curve's group (null if the library lacks it).
CEcGroupPtr NewCurveGroup();

// Whether a signature value s (big-endian) lies in the upper half, above
// n/2. (r, s) and (r, n - s) both verify; headers of version 2 take only
// the lower one, so their signatures have a single form.
bool IsHighS(std::span<const std::uint8_t> s);
