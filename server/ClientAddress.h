#pragma once
// Who a request comes from, as the server's limits count clients: the
// address the connection came from, or, behind trusted reverse proxies, the
// client's address they forwarded; and the key under which one client is
// counted, so that one host does not get a fresh allowance for each form of
// its address.

#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Status.h"

// A set of networks (the trusted proxies): addresses with an optional prefix
// length, "127.0.0.0/8", "::1", "10.1.2.3".
class CAddressSet {
public:
    // The loopback networks, 127.0.0.0/8 and ::1.
    [[nodiscard]] static CAddressSet Loopback();
    // Parses a list separated by commas or blanks; a failure with a message
    // naming the entry that is not an address or a network.
    [[nodiscard]] static CStatus Parse(std::string_view text, CAddressSet& set);

    // Whether address (in any of its written forms) lies in one of the
    // networks.
    [[nodiscard]] bool Contains(std::string_view address) const;
    [[nodiscard]] bool Empty() const { return m_networks.empty(); }

private:
    struct CNetwork {
        unsigned char m_bytes[16] = {};  // IPv4 as ::ffff:a.b.c.d
        int m_prefix = 128;              // of the 128 bits
    };
    std::vector<CNetwork> m_networks;
};

// The 16 bytes of an IPv4 or IPv6 address in text ("a.b.c.d", "::1",
// "[::1]", "::ffff:a.b.c.d", an IPv6 zone "%eth0" ignored); IPv4 as
// ::ffff:a.b.c.d. False when text is not an address.
[[nodiscard]] bool ParseAddress(std::string_view text, unsigned char bytes[16]);

// The key under which the server counts a client: an IPv4 address (mapped
// ones too) as "a.b.c.d"; an IPv6 address by its /64, "2001:db8:1:2::/64".
// Text that is not an address is kept as it is.
[[nodiscard]] std::string ClientKey(std::string_view address);

// The client of a request that came from peer through proxies whose
// addresses are trusted: the right-most entry of X-Forwarded-For (all of
// the request's lines of it, taken in order as one list) that is not a
// trusted proxy, when peer is one; else peer. Entries to the left of that
// one are the client's own word and never count. When that entry is not an
// address, the trusted proxy that wrote it is taken as the client.
[[nodiscard]] std::string ForwardedClient(const std::string& peer,
                                          const std::vector<std::string>& forwardedFor,
                                          const CAddressSet& trusted);
