// The client keys the limits count under, and the client behind proxies.

#include <gtest/gtest.h>

#include "server/ClientAddress.h"

TEST(ClientAddress, OneHostIsOneKeyWhateverTheFormOfItsAddress) {
    const struct {
        const char* m_address;
        const char* m_key;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"::FFFF:c000:0207", "192.0.2.7"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"[2001:DB8:1:2::9]", "2001:db8:1:2::/64"},
        {"fe80::1%eth0", "fe80::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClientKey(c.m_address), c.m_key) << c.m_address;
    }
    EXPECT_NE(ClientKey("2001:db8:1:2::1"), ClientKey("2001:db8:1:3::1"));
}

TEST(ClientAddress, NetworksHoldTheirAddressesInEveryForm) {
    CAddressSet set;
    CStatus parsed = CAddressSet::Parse("10.0.0.0/8, 192.0.2.1 2001:db8::/32", set);
    ASSERT_TRUE(parsed.Ok()) << parsed.m_detail;
    EXPECT_TRUE(set.Contains("10.200.3.4"));
    EXPECT_TRUE(set.Contains("::ffff:10.1.1.1"));
    EXPECT_TRUE(set.Contains("192.0.2.1"));
    EXPECT_FALSE(set.Contains("192.0.2.2"));
    EXPECT_TRUE(set.Contains("2001:db8:ffff::1"));
    EXPECT_FALSE(set.Contains("2001:db9::1"));
    EXPECT_FALSE(set.Contains("garbage"));
    EXPECT_TRUE(CAddressSet::Loopback().Contains("127.9.9.9"));
    EXPECT_TRUE(CAddressSet::Loopback().Contains("::1"));
    EXPECT_FALSE(CAddressSet::Loopback().Contains("::2"));
    for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "host.example"}) {
        parsed = CAddressSet::Parse(bad, set);
        EXPECT_FALSE(parsed.Ok()) << bad;
        EXPECT_NE(parsed.m_detail.find(bad), std::string::npos) << parsed.m_detail;
    }
}

TEST(ClientAddress, BehindProxiesTheClientIsTheRightMostEntryNotTrusted) {
    const CAddressSet trusted = CAddressSet::Loopback();
    const struct {
        const char* m_peer;
        std::vector<std::string> m_lines;
        const char* m_client;
    } cases[] = {
        // A client that talks to us directly is its own address, whatever it writes.
        {"203.0.113.9", {"198.51.100.1"}, "203.0.113.9"},
        {"127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        // What the client wrote itself is to the left of what the proxy added.
        {"127.0.0.1", {"6.6.6.6, 198.51.100.1"}, "198.51.100.1"},
        // Lines are one list: a second line the client sent first does not win.
        {"127.0.0.1", {"6.6.6.6", "198.51.100.1"}, "198.51.100.1"},
        // Trusted hops on the right are skipped.
        {"127.0.0.1", {"198.51.100.1, 127.0.0.2"}, "198.51.100.1"},
        // No header, only trusted hops, garbage where the address should be.
        {"127.0.0.1", {}, "127.0.0.1"},
        {"127.0.0.1", {"127.0.0.3"}, "127.0.0.3"},
        {"127.0.0.1", {"6.6.6.6, junk"}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ForwardedClient(c.m_peer, c.m_lines, trusted), c.m_client)
            << c.m_peer << " " << (c.m_lines.empty() ? "" : c.m_lines.back());
    }
}
