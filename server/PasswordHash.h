#pragma once
// Viewers' passwords as the store keeps them: a salted scrypt hash (OpenSSL
// 3), with its parameters, in one text field:
//
//     scrypt$N$r$p$<salt, base64>$<hash, base64>
//
// so that stronger parameters later leave the older hashes readable. A
// password is never logged or shown; only this text is stored.

#include <cstdint>
#include <string>
#include <string_view>

// The cost of a hash: N (a power of two), r and p, as scrypt takes them.
struct CScryptCost {
    std::uint64_t m_n = std::uint64_t{1} << 15;  // 32 MiB with r = 8
    std::uint32_t m_r = 8;
    std::uint32_t m_p = 1;
};

// Hashes password with a fresh random salt. False (hash untouched) when
// OpenSSL fails.
[[nodiscard]] bool HashPassword(std::string_view password, std::string& hash,
                                const CScryptCost& cost = {});

// Whether password matches a stored hash, compared in constant time. A hash
// that is not of this form, or asks for more than a server may spend
// (N above 2^20, r * p above 64), matches nothing.
[[nodiscard]] bool VerifyPassword(std::string_view password, std::string_view hash);
