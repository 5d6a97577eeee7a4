#pragma once
// The one source of random bytes: OpenSSL's generator, seeded by the
// operating system. Nonces, salts, licence IDs, tokens and their keys take
// RandomBytes; keys and seeds that outlive the process take
// SecretRandomBytes, OpenSSL's generator kept apart for private values, so
// what a peer sees of the public one says nothing about them.

#include <cstdint>
#include <span>

// Fills bytes with random bytes; false when the generator fails (bytes are
// then undefined and must not be used).
[[nodiscard]] bool RandomBytes(std::span<std::uint8_t> bytes);

// The same from the generator for private values.
[[nodiscard]] bool SecretRandomBytes(std::span<std::uint8_t> bytes);
