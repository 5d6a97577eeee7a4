#include "rights/NonceRegistry.h"

#include <mutex>
#include <unordered_set>

namespace {

std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Eight bytes a file; a process that protects a million files holds a few
// tens of megabytes at most.
std::unordered_set<std::uint64_t>& Registry() {
    static std::unordered_set<std::uint64_t> used;
    return used;
}

}  // namespace

CNonceReservation::CNonceReservation(const CPayloadCipher::CNonce& nonce) {
    for (const std::uint8_t b : nonce) {
        m_value = m_value << 8 | b;
    }
    const std::lock_guard<std::mutex> lock(RegistryMutex());
    m_reserved = Registry().insert(m_value).second;
}

CNonceReservation::~CNonceReservation() {
    if (m_reserved && !m_keep) {
        const std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry().erase(m_value);
    }
}
