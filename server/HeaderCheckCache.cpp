// The bounded cache of checked Header Objects.

#include "server/HeaderCheckCache.h"

#include <openssl/evp.h>

// Keeps checked results in a recency list, with a map from digest plus video ID to each list
// position. One mutex guards both, and they change together, so each map entry points at a live
// node. A caller makes the digest, tries Find, and after a miss passes its own result to Keep.
bool CHeaderCheckCache::Digest(const std::vector<std::uint8_t>& headerObject,
                               std::array<std::uint8_t, 32>& out) {
    // Fetched once: a fetch per request takes the provider store's lock.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    unsigned int size = 0;
    return sha256 != nullptr &&
           EVP_Digest(headerObject.data(), headerObject.size(), out.data(), &size, sha256,
                      nullptr) == 1 &&
           size == out.size();
}

std::string CHeaderCheckCache::KeyOf(const std::array<std::uint8_t, 32>& digest,
                                     std::string_view videoId) {
    // The digest has a fixed length, so digest and ID cannot run together.
    std::string key(digest.begin(), digest.end());
    key.append(videoId);
    return key;
}

bool CHeaderCheckCache::Find(const std::array<std::uint8_t, 32>& digest, std::string_view videoId,
                             CChecked& out) {
    if (m_capacity == 0) {
        return false;
    }
    const std::string key = KeyOf(digest, videoId);
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        return false;
    }
    // Splicing relinks the node without copying it, so the iterator held in the map stays valid.
    m_order.splice(m_order.begin(), m_order, found->second);
    // Copied under the lock, since a later Keep may drop the entry.
    out = found->second->m_checked;
    return true;
}

void CHeaderCheckCache::Keep(const std::array<std::uint8_t, 32>& digest, std::string_view videoId,
                             const CChecked& checked) {
    // With capacity 0 the full test below would hold on an empty list, and back() would be
    // undefined.
    if (m_capacity == 0) {
        return;
    }
    std::string key = KeyOf(digest, videoId);
    std::lock_guard lock(m_mutex);
    // Two threads may miss on the same header and both call Keep; the second only refreshes its
    // place.
    if (const auto found = m_entries.find(key); found != m_entries.end()) {
        m_order.splice(m_order.begin(), m_order, found->second);
        return;
    }
    if (m_entries.size() >= m_capacity) {
        // The map entry goes first, because its key is read from the node that pop_back destroys.
        m_entries.erase(m_order.back().m_key);
        m_order.pop_back();
    }
    m_order.push_front({key, checked});
    m_entries.emplace(std::move(key), m_order.begin());
}

std::size_t CHeaderCheckCache::Size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}
