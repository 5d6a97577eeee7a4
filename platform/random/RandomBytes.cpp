#include "platform/random/RandomBytes.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstddef>

namespace {

// OpenSSL takes a count as an int: a longer span is filled a piece at a time.
template <int (*Generate)(unsigned char*, int)>
bool Fill(std::span<std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - done, INT_MAX);
        if (Generate(bytes.data() + done, static_cast<int>(piece)) != 1) {
            return false;
        }
        done += piece;
    }
    return true;
}

}  // namespace

bool RandomBytes(std::span<std::uint8_t> bytes) {
    return Fill<RAND_bytes>(bytes);
}

bool SecretRandomBytes(std::span<std::uint8_t> bytes) {
    return Fill<RAND_priv_bytes>(bytes);
}
