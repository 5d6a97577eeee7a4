// Client addresses and the keys the limits count them under.

#include "server/ClientAddress.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace {

// Turns written addresses into 16 bytes, IPv4 in the mapped form ::ffff:a.b.c.d, so that one
// comparison of leading bits serves both families. ParseAddress is the base: CAddressSet::Parse
// builds networks from it, Contains compares an address with them, and ClientKey writes the bytes
// back in one fixed form. ForwardedClient uses Contains to walk back through the proxies and
// returns the address as it was written; ClientKey is what brings different spellings together.
constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool IsMapped(const unsigned char bytes[16]) {
    return std::memcmp(bytes, kMappedPrefix, sizeof kMappedPrefix) == 0;
}

// Compares the whole bytes first, then the leading bits of the next one; bits must lie in 0 to
// 128. For 116 (an IPv4 /20) that is 14 bytes and 4 bits under the mask 0xf0. For 128 the rest is
// 0, and the early return keeps a[16], past the end, from being read.
bool SamePrefix(const unsigned char a[16], const unsigned char b[16], int bits) {
    const int whole = bits / 8;
    if (std::memcmp(a, b, static_cast<std::size_t>(whole)) != 0) {
        return false;
    }
    const int rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const unsigned mask = (0xffu << (8 - rest)) & 0xffu;
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

bool ParseAddress(std::string_view text, unsigned char bytes[16]) {
    text = Trim(text);
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (const std::size_t zone = text.find('%'); zone != std::string_view::npos) {
        text = text.substr(0, zone);
    }
    if (text.empty() || text.size() > 45) {
        return false;
    }
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    in_addr v4{};
    if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
        std::memcpy(bytes, kMappedPrefix, sizeof kMappedPrefix);
        std::memcpy(bytes + 12, &v4, 4);
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
        std::memcpy(bytes, &v6, 16);
        return true;
    }
    return false;
}

std::string ClientKey(std::string_view address) {
    unsigned char bytes[16];
    if (!ParseAddress(address, bytes)) {
        return std::string(address);
    }
    char text[INET6_ADDRSTRLEN + 4] = {};
    if (IsMapped(bytes)) {
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
        return text;
    }
    // Clears the lower half, so that hosts of one /64 share a key: 2001:db8::7 and 2001:db8::8
    // both give "2001:db8::/64".
    std::memset(bytes + 8, 0, 8);
    in6_addr v6{};
    std::memcpy(&v6, bytes, 16);
    inet_ntop(AF_INET6, &v6, text, sizeof text);
    return std::string(text) + "/64";
}

CAddressSet CAddressSet::Loopback() {
    CAddressSet set;
    static_cast<void>(Parse("127.0.0.0/8 ::1", set));
    return set;
}

CStatus CAddressSet::Parse(std::string_view text, CAddressSet& set) {
    CAddressSet made;
    std::size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop. Repeated or trailing separators
    // only make empty entries, which are skipped, so an empty text gives an empty set and
    // succeeds.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(", \t", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) {
            continue;
        }
        CNetwork network;
        std::string_view address = entry;
        int prefix = -1;
        if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
            address = entry.substr(0, slash);
            const std::string_view digits = entry.substr(slash + 1);
            prefix = 0;
            for (const char c : digits) {
                if (c < '0' || c > '9' || prefix > 128) {
                    // 1000 marks a malformed prefix: it is above both limits, so the check against
                    // most refuses it. Stopping once the value passes 128 also keeps a long run of
                    // digits from overflowing.
                    prefix = 1000;
                    break;
                }
                prefix = prefix * 10 + (c - '0');
            }
            if (digits.empty() || digits.size() > 3) {
                prefix = 1000;
            }
        }
        if (!ParseAddress(address, network.m_bytes)) {
            return Fail("'" + std::string(entry) + "' is not an IP address or network");
        }
        const bool v4 = IsMapped(network.m_bytes) && address.find(':') == std::string_view::npos;
        const int most = v4 ? 32 : 128;
        if (prefix == -1) {
            prefix = most;
        }
        if (prefix > most) {
            return Fail("'" + std::string(entry) + "' has a prefix length above " +
                        std::to_string(most));
        }
        network.m_prefix = v4 ? 96 + prefix : prefix;
        made.m_networks.push_back(network);
    }
    // Assigned only here, so a failure leaves the caller's set as it was.
    set = std::move(made);
    return {};
}

bool CAddressSet::Contains(std::string_view address) const {
    unsigned char bytes[16];
    if (!ParseAddress(address, bytes)) {
        return false;
    }
    for (const CNetwork& network : m_networks) {
        if (SamePrefix(bytes, network.m_bytes, network.m_prefix)) {
            return true;
        }
    }
    return false;
}

std::string ForwardedClient(const std::string& peer, const std::vector<std::string>& forwardedFor,
                            const CAddressSet& trusted) {
    if (!trusted.Contains(peer)) {
        return peer;
    }
    std::vector<std::string_view> entries;
    for (const std::string& line : forwardedFor) {
        std::size_t start = 0;
        while (start <= line.size()) {
            std::size_t end = line.find(',', start);
            if (end == std::string::npos) {
                end = line.size();
            }
            entries.push_back(Trim(std::string_view(line).substr(start, end - start)));
            start = end + 1;
        }
    }
    std::string hop = peer;  // the nearest proxy that is trusted
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        unsigned char bytes[16];
        if (!ParseAddress(*it, bytes)) {
            return hop;
        }
        if (!trusted.Contains(*it)) {
            return std::string(Trim(*it));
        }
        hop = std::string(Trim(*it));
    }
    return hop;
}
