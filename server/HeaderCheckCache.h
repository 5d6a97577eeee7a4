#pragma once
// What the licence request's header check derived, kept for the headers
// seen last. Every viewer of one video sends that video's Header Object,
// byte for byte, so the server checks its signature (Ed25519) and derives
// its content key once, not once per licence. An entry is found only by
// the SHA-256 of the exact bytes together with the video ID asked for, and
// only a header that passed the whole check is kept: a changed byte, or
// another video ID, is checked afresh and refused as before. The content
// keys kept are secrets of this process, like the key seed they come from;
// they are wiped as they leave.

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rights/ContentKey.h"

class CHeaderCheckCache {
public:
    // What a header that passed the check gave.
    struct CChecked {
        std::string m_keyIdUtf8;
        CContentKey m_contentKey;
    };

    // Holds at most capacity headers (0: none, every lookup misses).
    explicit CHeaderCheckCache(std::size_t capacity) : m_capacity(capacity) {}

    // The digest a header is known by: SHA-256 of its bytes; false when the
    // digest could not be made (the header is then checked, not kept).
    [[nodiscard]] static bool Digest(const std::vector<std::uint8_t>& headerObject,
                                     std::array<std::uint8_t, 32>& out);

    // The check's result for this header and video ID, if it is kept; the
    // entry becomes the most recently used.
    [[nodiscard]] bool Find(const std::array<std::uint8_t, 32>& digest, std::string_view videoId,
                            CChecked& out);
    // Keeps a header that passed the check, dropping the least recently used
    // one when full.
    void Keep(const std::array<std::uint8_t, 32>& digest, std::string_view videoId,
              const CChecked& checked);

    [[nodiscard]] std::size_t Size() const;

private:
    struct CEntry {
        std::string m_key;
        CChecked m_checked;
    };

    static std::string KeyOf(const std::array<std::uint8_t, 32>& digest, std::string_view videoId);

    const std::size_t m_capacity;
    mutable std::mutex m_mutex;
    std::list<CEntry> m_order;  // most recently used first
    std::unordered_map<std::string, std::list<CEntry>::iterator> m_entries;
};
