// The parsers of the adapter sources, over small texts as the system writes them.

#include "netenv/NetSources.h"

#include <bit>
#include <gtest/gtest.h>

namespace qm::netenv {

// ---- interfaces

TEST(SelectAdapters, ListsUpNonLoopbackInterfacesByIndexWithTheirFirstRealAddress) {
    const std::vector<TIfAddr> kernel = {
        {"wlan0", 3, "10.0.0.7", "255.0.0.0", true, false},
        {"lo", 1, "127.0.0.1", "255.0.0.0", true, true},
        {"eth0", 2, "0.0.0.0", "0.0.0.0", true, false},              // DHCP adapter without lease
        {"eth0", 2, "192.168.1.20", "255.255.255.0", true, false},   // its first real address
        {"eth0:1", 2, "192.168.1.21", "255.255.255.0", true, false}, // a labelled second address
        {"eth0", 2, "192.168.1.22", "255.255.255.0", true, false},
        {"eth1", 4, "172.16.0.5", "255.255.0.0", false, false}, // down
        {"eth2", 5, "", "", true, false},                       // no address
        {"eth2", 5, "0.0.0.0", "", true, false},
        {"br0:web", 6, "192.168.50.1", "255.255.255.0", true, false}, // only a label lists br0
        {"br0", 6, "192.168.50.2", "255.255.255.0", true, false},
    };
    const std::vector<TAdapter> expected = {
        {"eth0", 2, "192.168.1.20", "255.255.255.0"},
        {"wlan0", 3, "10.0.0.7", "255.0.0.0"},
        {"br0", 6, "192.168.50.1", "255.255.255.0"},
    };
    EXPECT_EQ(SelectAdapters(kernel), expected);
    // Empty input gives an empty list.
    EXPECT_TRUE(SelectAdapters({}).empty());
}

// A link is kept only if it is up, running, not loopback, flagged broadcast and not
// point-to-point, and has an address. ppp0 drops out although broadcast is set, because it is also
// point-to-point, and docker0 drops out because it is not running. The link-local eth1 stays, and
// the labelled second address of eth0 adds no second entry.
TEST(SelectBroadcastLinks, OnlyLinksThatCarryALimitedBroadcastOnceEach) {
    // Name, index, address, mask, up, loopback, broadcast, point-to-point, running.
    const std::vector<TIfAddr> kernel = {
        {"lo", 1, "127.0.0.1", "255.0.0.0", true, true, false, false, true},
        {"wlan0", 3, "192.168.88.2", "255.255.255.0", true, false, true, false, true},
        {"eth0", 2, "192.168.77.2", "255.255.255.0", true, false, true, false, true},
        {"eth0:1", 2, "192.168.1.5", "255.255.255.0", true, false, true, false, true}, // second address
        {"tun0", 4, "10.8.0.6", "255.255.255.255", true, false, false, true, true},    // VPN, point-to-point
        {"ppp0", 5, "10.64.1.1", "255.255.255.255", true, false, true, true, true},    // dial-up
        {"docker0", 6, "172.17.0.1", "255.255.0.0", true, false, true, false, false},  // bridge, no carrier
        {"eth1", 7, "169.254.12.7", "255.255.0.0", true, false, true, false, true},    // link-local only
        {"eth2", 8, "", "", true, false, true, false, true},                           // no address
        {"eth3", 9, "10.1.1.1", "255.0.0.0", false, false, true, false, false},        // down
    };
    const std::vector<TAdapter> expected = {
        {"eth0", 2, "192.168.77.2", "255.255.255.0"},
        {"wlan0", 3, "192.168.88.2", "255.255.255.0"},
        {"eth1", 7, "169.254.12.7", "255.255.0.0"},
    };
    EXPECT_EQ(SelectBroadcastLinks(kernel), expected);
    // Empty input gives an empty list.
    EXPECT_TRUE(SelectBroadcastLinks({}).empty());
}

// ---- route table

TEST(DefaultRoutes, OnlyUpDefaultRoutesWithAGatewayInTableOrder) {
    // The hex fields of the route table are compared as the host stores the address, so the dotted
    // forms expected below follow only on a little-endian host. Elsewhere the test is skipped
    // rather than failed.
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the fixture is written as a little-endian kernel prints it";
    // 192.168.1.1 = 0101A8C0, 192.168.1.254 = FE01A8C0, 10.0.0.1 = 0100000A, 172.16.0.1 = 010010AC.
    const char* table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t00000000\tFE01A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
        "eth1\t00000000\t010010AC\t0002\t0\t0\t0\t00000000\t0\t0\t0\n" // not up
        "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" // default without gateway
        "tun0\t0000080A\t0100080A\t0003\t0\t0\t0\t0000FFFF\t0\t0\t0\n" // 10.8.0.0/16, not default
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" // on-link net
        "eth3\t00000000\tZZ01A8C0\t0003\n"                             // damaged
        "eth4\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000";           // last line, no newline
    // Only rows with destination 00000000 and flags 0003 survive. eth1 and ppp0 drop by their
    // flags, tun0 and the on-link eth0 row are not default routes, the damaged eth3 row is
    // dropped, and the header row is skipped. The result keeps table order, so wlan0 precedes eth0
    // despite its higher metric, and both eth0 gateways stay. eth4 shows that the last line needs
    // no newline.
    const std::vector<TDefaultRoute> expected = {
        {"wlan0", "10.0.0.1"}, {"eth0", "192.168.1.1"}, {"eth0", "192.168.1.254"}, {"eth4", "192.168.1.1"}};
    const auto routes = ParseDefaultRoutes(table);
    EXPECT_EQ(routes, expected);

    EXPECT_EQ(GatewayOf(routes, "eth0"), "192.168.1.1"); // the first of several
    EXPECT_EQ(GatewayOf(routes, "wlan0"), "10.0.0.1");
    // Every name with no surviving row gives an empty string: interfaces whose rows were dropped,
    // "eth" (a prefix of real names) and the empty name.
    for (const char* none : {"eth1", "ppp0", "tun0", "eth3", "eth", ""})
        EXPECT_EQ(GatewayOf(routes, none), "") << none;
    // An empty table gives no routes.
    EXPECT_TRUE(ParseDefaultRoutes("").empty());
}

// ---- resolv.conf

TEST(NameServers, ResolvConfAndTheStubResolverRule) {
    // The upstream file of a stub resolver: a comment and three servers. The stub cases expect
    // exactly this list in its place.
    const char* kUpstream = "# upstream\nnameserver 192.168.1.1\nnameserver 9.9.9.9\nnameserver 1.1.1.1\n";
    struct Case {
        const char* name;
        const char* resolv;
        // std::nullopt means there is no upstream file at all, which differs from a file that
        // names no server (the "naming none" case).
        std::optional<std::string_view> upstream;
        std::vector<std::string> expected;
    };
    // Rule shown by the cases: if every server listed is a 127.x address and the upstream file
    // names at least one server, the upstream list replaces it. Otherwise the resolv.conf list is
    // kept as it is, so a stub beside a real server keeps both in file order. An empty resolv.conf
    // gives nothing even when an upstream file exists. In the junk case, lines starting with # or
    // ; are ignored, IPv6 is dropped, leading blanks, tab separators and a trailing CR are
    // accepted, an octet of 300 is refused, as are a bare keyword and "nameservers", and a last
    // line without a newline still counts.
    const Case cases[] = {
        {"two servers",
         "nameserver 192.168.1.1\nnameserver 8.8.8.8\n",
         kUpstream,
         {"192.168.1.1", "8.8.8.8"}},
        {"single server", "search lan\nnameserver 10.0.0.1\noptions edns0\n", std::nullopt, {"10.0.0.1"}},
        {"systemd-resolved stub with upstream file",
         "nameserver 127.0.0.53\noptions edns0 trust-ad\nsearch .\n",
         kUpstream,
         {"192.168.1.1", "9.9.9.9", "1.1.1.1"}},
        {"any 127.x is a stub", "nameserver 127.0.1.1\n", kUpstream, {"192.168.1.1", "9.9.9.9", "1.1.1.1"}},
        {"stub without upstream file stays", "nameserver 127.0.0.53\n", std::nullopt, {"127.0.0.53"}},
        {"stub with an upstream file naming none stays",
         "nameserver 127.0.0.53\n",
         "# no servers\n",
         {"127.0.0.53"}},
        {"stub beside a real server is not only a stub",
         "nameserver 127.0.0.53\nnameserver 10.0.0.1\n",
         kUpstream,
         {"127.0.0.53", "10.0.0.1"}},
        {"comments, IPv6, blanks and junk are left out",
         "# nameserver 1.2.3.4\n; nameserver 1.2.3.5\nnameserver ::1\nnameserver fe80::1%eth0\n"
         "  nameserver\t10.1.1.1  \r\nnameserver 300.1.1.1\nnameserver\nnameservers 4.4.4.4\nnameserver "
         "10.2.2.2",
         std::nullopt,
         {"10.1.1.1", "10.2.2.2"}},
        {"no file", "", kUpstream, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseNameServers(c.resolv, c.upstream), c.expected) << c.name;

    // A damaged file: an address followed by a zero byte and more is no address.
    constexpr char kDamaged[] = "nameserver 10.0.0.1\0\0003\nnameserver 10.0.0.2\n";
    // The array also holds the literal's final zero byte, so "sizeof - 1" drops only that byte.
    // The explicit length keeps the embedded zero bytes, where a plain C string would end at the
    // first one. Only the second, intact line yields an address.
    EXPECT_EQ(ParseNameServers({kDamaged, sizeof kDamaged - 1}), std::vector<std::string>{"10.0.0.2"});
}

// ---- sysfs

TEST(Sysfs, MacAddressText) {
    // The accepted form is six two-digit hex groups joined by colons, in either case, with an
    // optional trailing newline; the output is uppercase and joined by dashes. The all-zero
    // address, empty text, a one-digit group, a missing group, dashes as input separators and
    // non-hex digits all give "".
    const std::pair<const char*, const char*> cases[] = {
        {"02:00:5e:10:00:ab\n", "02-00-5E-10-00-AB"},
        {"00:1A:2B:3C:4D:5E", "00-1A-2B-3C-4D-5E"},
        {"00:00:00:00:00:00\n", ""}, // loopback and address-less tunnels
        {"\n", ""},
        {"", ""},
        {"0:1a:2b:3c:4d:5e", ""},
        {"02:00:5e:10:00:", ""},
        {"02-00-5e-10-00-ab", ""},
        {"zz:00:5e:10:00:ab", ""},
    };
    for (const auto& [text, mac] : cases)
        EXPECT_EQ(MacFromSysAddress(text), mac) << text;
}

TEST(Sysfs, Description) {
    // The result is the name, then driver and device type in parentheses, joined by ", ", with
    // either one left out when empty. When both are empty, the last argument decides: false gives
    // "(virtual)" (veth1), true gives the bare name (eth9).
    EXPECT_EQ(DescribeAdapter("eth0", "e1000e", "", true), "eth0 (e1000e)");
    EXPECT_EQ(DescribeAdapter("wlan0", "iwlwifi", "wlan", true), "wlan0 (iwlwifi, wlan)");
    EXPECT_EQ(DescribeAdapter("br0", "", "bridge", false), "br0 (bridge)");
    EXPECT_EQ(DescribeAdapter("veth1", "", "", false), "veth1 (virtual)");
    EXPECT_EQ(DescribeAdapter("eth9", "", "", true), "eth9");
}

// ---- key files

TEST(KeyFiles, SectionsCommentsAndNetworkManagerProfiles) {
    // The value has blanks around "=" and a trailing blank, and the same key appears again under
    // [other]; neither may leak into the result.
    const char* state =
        "# NetworkManager device state\n[device]\nmanaged=true\n"
        "connection-uuid = 5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03 \n[other]\nconnection-uuid=x\n";
    EXPECT_EQ(KeyFileValue(state, "device", "connection-uuid"), "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03");
    EXPECT_EQ(KeyFileValue(state, "device", "nm-owned"), std::nullopt);
    // An empty section name finds only keys that stand before any header, so "managed" under
    // [device] is not found, while a file without headers is read whole.
    EXPECT_EQ(KeyFileValue(state, "", "managed"), std::nullopt);
    EXPECT_EQ(KeyFileValue("INTERFACE=wlan0\nIFINDEX=3\nDEVTYPE=wlan\n", "", "DEVTYPE"), "wlan");

    // In the file the id is written with "\s" and a doubled backslash ("\\\\" in C++ source).
    // These unescape to a leading blank and one backslash. The uuid is uppercase here.
    const char* profile = "[connection]\nid=\\sOffice LAN\\\\2\ntype=ethernet\n"
                          "uuid=5FB06BD0-0BB0-7FFB-45F1-D6EDD65F3E03\n[ipv4]\nmethod=auto\n";
    // The lowercase uuid still matches, and the id comes back unescaped.
    EXPECT_EQ(NmConnectionId(profile, "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03"), " Office LAN\\2");
    EXPECT_EQ(NmConnectionId(profile, "00000000-0000-0000-0000-000000000000"), std::nullopt);
    // id and uuid count only inside [connection]; the same keys under another section give
    // nothing.
    EXPECT_EQ(NmConnectionId("[wifi]\nid=x\nuuid=u\n", "u"), std::nullopt);
}

// ---- DHCP leases

TEST(Leases, NetworkManagerLeaseFileNames) {
    // A NetworkManager lease file is named as prefix, connection uuid, "-", interface name,
    // ".lease".
    const std::string uuid = "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03";
    struct Case {
        std::string file;
        const char* ifname;
        TLeaseFormat format;
    };
    // "internal-" gives KeyValue, "dhclient-" gives Dhclient, and their "6" forms give None. The
    // interface must be the whole text between the uuid's dash and ".lease": "th0", "eth" and ""
    // fail, and the "br-lan" file is not taken for "lan". Unrelated file names give None.
    const Case cases[] = {
        {"internal-" + uuid + "-eth0.lease", "eth0", TLeaseFormat::KeyValue},
        {"dhclient-" + uuid + "-eth0.lease", "eth0", TLeaseFormat::Dhclient},
        {"internal6-" + uuid + "-eth0.lease", "eth0", TLeaseFormat::None},
        {"dhclient6-" + uuid + "-eth0.lease", "eth0", TLeaseFormat::None},
        {"internal-" + uuid + "-eth0.lease", "th0", TLeaseFormat::None},
        {"internal-" + uuid + "-eth0.lease", "eth", TLeaseFormat::None},
        // "br-lan" must not take the file of an interface "lan" (and the other way round)
        {"internal-" + uuid + "-br-lan.lease", "lan", TLeaseFormat::None},
        {"internal-" + uuid + "-br-lan.lease", "br-lan", TLeaseFormat::KeyValue},
        {"internal-" + uuid + "-eth0.lease", "", TLeaseFormat::None},
        {"timestamps", "eth0", TLeaseFormat::None},
        {"NetworkManager.state", "eth0", TLeaseFormat::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NmLeaseFileFormat(c.file, c.ifname), c.format) << c.file << " for " << c.ifname;

    // A name counts when it starts with "dhclient" but not "dhclient6" and ends as a lease file,
    // in ".leases" or ".lease". "dhclient.conf" and names without the prefix do not count.
    for (const char* yes : {"dhclient.leases", "dhclient.eth0.leases", "dhclient-0123-eth0.lease"})
        EXPECT_TRUE(IsDhclientLeaseFileName(yes)) << yes;
    for (const char* no :
         {"dhclient6.leases", "dhclient6.eth0.leases", "dhclient.conf", "leases", "x.leases"})
        EXPECT_FALSE(IsDhclientLeaseFileName(no)) << no;
}

TEST(Leases, DhclientLeaseForInterfaceAndAddress) {
    // The text has a default-duid line whose quoted value holds escapes, a domain-name whose
    // quotes hold ";" and braces, and a lease6 block with nested braces. The parser must keep
    // quoting and nesting apart from block ends. The only IPv4 lease for wlan0 is on a comment
    // line.
    const char* leases = R"(default-duid "\000\"#\304{";
lease {
  interface "eth0";
  fixed-address 192.168.1.50;
  option subnet-mask 255.255.255.0;
  option domain-name "lan; {tricky}";
  renew 2 2023/01/03 10:00:00;
}
lease6 {
  interface "wlan0";
  ia-na 1a:2b:3c:4d {
    iaaddr 2001:db8::5 { max-life 7200; }
  }
}
lease {
  interface "eth1";
}
# lease { interface "wlan0"; fixed-address 10.0.0.9; }
)";
    // A lease counts only if its block names the interface and its fixed-address equals the given
    // address.
    EXPECT_TRUE(DhclientLeaseFor(leases, "eth0", "192.168.1.50"));
    EXPECT_FALSE(DhclientLeaseFor(leases, "eth0", "192.168.1.77")); // stale lease for an old address
    EXPECT_FALSE(DhclientLeaseFor(leases, "eth1", "10.9.9.9"));     // a lease without an address
    EXPECT_FALSE(DhclientLeaseFor(leases, "wlan0", "10.0.0.9"));    // only an IPv6 lease and a comment
    // Interface names are compared whole: "eth" does not match "eth0".
    EXPECT_FALSE(DhclientLeaseFor(leases, "eth", "192.168.1.50"));
    // A block without its closing brace gives false, even though interface and address match.
    EXPECT_FALSE(DhclientLeaseFor("lease { interface \"eth0\"; fixed-address 192.168.1.50;", "eth0",
                                  "192.168.1.50")); // cut off before the block closes
    EXPECT_FALSE(DhclientLeaseFor("", "eth0", "192.168.1.50"));
}

TEST(Leases, KeyValueLeaseForAddress) {
    // KEY=VALUE lines after a comment line; only the ADDRESS value is compared with the given
    // address.
    const char* lease =
        "# This is private data. Do not parse.\nADDRESS=192.168.1.50\nNETMASK=255.255.255.0\n";
    EXPECT_TRUE(KeyValueLeaseFor(lease, "192.168.1.50"));
    EXPECT_FALSE(KeyValueLeaseFor(lease, "192.168.1.51"));
    EXPECT_FALSE(KeyValueLeaseFor("# no address\nLIFETIME=3600\n", "192.168.1.51"));
    // Empty text gives false even for an empty address, because it has no ADDRESS line.
    EXPECT_FALSE(KeyValueLeaseFor("", ""));
}

} // namespace qm::netenv
