#pragma once
// The payload nonces this process has protected files under. A version-2
// header carries the nonce it signs, so a header text used for two files
// would encrypt both with the same keystream; the registry lets the
// protection refuse the second use. A nonce is reserved while a protection
// runs and kept once the file is written; a protection that fails gives it
// back, so the same header may be tried again.

#include <cstdint>

#include "rights/PayloadCipher.h"

class CNonceReservation {
public:
    // Reserves nonce; Reserved() is false when this process has already
    // used it or is using it now.
    explicit CNonceReservation(const CPayloadCipher::CNonce& nonce);
    // Gives the nonce back unless Keep was called.
    ~CNonceReservation();
    CNonceReservation(const CNonceReservation&) = delete;
    CNonceReservation& operator=(const CNonceReservation&) = delete;

    bool Reserved() const { return m_reserved; }
    // The file was written: the nonce stays used for the life of the process.
    void Keep() { m_keep = true; }

private:
    std::uint64_t m_value = 0;
    bool m_reserved = false;
    bool m_keep = false;
};
