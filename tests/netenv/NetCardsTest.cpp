// The adapter records as a whole: the file-system layer over a fixture tree, and the live list.

#include "netenv/Net2.h"
#include "netenv/NetSources.h"

#include <arpa/inet.h>
#include <bit>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>

namespace qm {

// Defined in namespace qm so that Google Test finds it by argument-dependent lookup and prints a
// failing TNET_CARD field by field, in the same order as the brace initializers below.
void PrintTo(const TNET_CARD& c, std::ostream* os) {
    *os << "{" << c.Description << " | " << c.MacAddress << " | gw " << c.DefaultGateway << " | "
        << c.IPAddress << "/" << c.SubnetMask << " | dns " << c.NameServer1 << "," << c.NameServer2 << " | "
        << c.ConnectionName << " | dhcp " << c.EnableDHCP << " | if " << c.Index << "}";
}

namespace {
namespace fs = std::filesystem;
using netenv::TAdapter;

// A throw-away root folder standing in for "/".
class FixtureRoot {
  public:
    // mkdtemp swaps the trailing XXXXXX for a unique name and creates the folder in place, which
    // is why the template lives in a writable string passed through data(). If it throws here, the
    // destructor never runs, and nothing was created to remove.
    FixtureRoot() {
        std::string tmpl = (fs::temp_directory_path() / "qm-netenv.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
    }
    ~FixtureRoot() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Copies would both remove the same tree when they are destroyed.
    FixtureRoot(const FixtureRoot&) = delete;
    FixtureRoot& operator=(const FixtureRoot&) = delete;

    const fs::path& Path() const { return root_; }

    // Parent folders are made first, so any relative path can be written. An existing file is
    // truncated, which lets a test rewrite a fixture between calls.
    void Write(const std::string& rel, const std::string& text) const {
        const fs::path p = root_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    void Dir(const std::string& rel) const { fs::create_directories(root_ / rel); }
    // A symbolic link at `rel` to the folder `targetRel` of the tree, as sysfs links devices and drivers.
    void Link(const std::string& rel, const std::string& targetRel) const {
        // The target folder is created under the root before the link, so the absolute link at
        // root_/rel resolves the way a sysfs device or driver link does.
        Dir(targetRel);
        fs::create_directories((root_ / rel).parent_path());
        fs::create_directory_symlink(root_ / targetRel, root_ / rel);
    }

  private:
    fs::path root_;
};

// One UUID ties together the NetworkManager device state, the connection profile and the internal
// lease file name, so the code under test can only connect them through this value.
constexpr const char* kUuidOffice = "5fb06bd0-0bb0-7ffb-45f1-d6edd65f3e03";
constexpr const char* kUuidOther = "0d5b1b7a-56a5-4d4b-9a9c-4f6a0c8f3b11";

TEST(BuildNetCards, ReadsEveryValueFromItsFile) {
    if constexpr (std::endian::native != std::endian::little)
        GTEST_SKIP() << "the route fixture is written as a little-endian kernel prints it";
    FixtureRoot t;
    // 192.168.1.1 = 0101A8C0, 192.168.1.254 = FE01A8C0, 10.0.0.1 = 0100000A
    t.Write("proc/net/route",
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            "eth0\t00000000\tFE01A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n");
    t.Write("etc/resolv.conf", "# stub\nnameserver 127.0.0.53\noptions edns0\n");
    t.Write("run/systemd/resolve/resolv.conf",
            "nameserver 192.168.1.1\nnameserver 9.9.9.9\nnameserver 8.8.8.8\n");

    // Descriptions come from the driver link and DEVTYPE: "eth0 (e1000e)", "wlan0 (iwlwifi,
    // wlan)". An adapter with no device link reads "(virtual)". MACs come out upper case with
    // dashes.
    t.Write("sys/class/net/eth0/address", "00:1a:2b:3c:4d:5e\n");
    t.Write("sys/class/net/eth0/uevent", "INTERFACE=eth0\nIFINDEX=2\n");
    t.Link("sys/class/net/eth0/device", "devices/pci0000:00/0000:00:19.0");
    t.Link("devices/pci0000:00/0000:00:19.0/driver", "bus/pci/drivers/e1000e");
    t.Write("sys/class/net/wlan0/address", "a0:b1:c2:d3:e4:f5\n");
    t.Write("sys/class/net/wlan0/uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\nIFINDEX=3\n");
    t.Link("sys/class/net/wlan0/device", "devices/pci0000:00/0000:03:00.0");
    t.Link("devices/pci0000:00/0000:03:00.0/driver", "bus/pci/drivers/iwlwifi");
    // An empty address line leaves tun0's MAC empty.
    t.Write("sys/class/net/tun0/address", "\n");
    t.Write("sys/class/net/tun0/uevent", "INTERFACE=tun0\nIFINDEX=5\n");
    // eth1 has no uevent and no device link. Its index 7 comes from the adapter list and picks out
    // the systemd-networkd lease named 7.
    t.Write("sys/class/net/eth1/address", "02:00:00:00:00:07\n");

    // NetworkManager: eth0 runs the "Office" connection; wlan0 is not managed.
    t.Write("run/NetworkManager/devices/2",
            std::string("[device]\nmanaged=true\nconnection-uuid=") + kUuidOffice + "\n");
    // An unmanaged device gets no profile, so the connection name falls back to "wlan0".
    t.Write("run/NetworkManager/devices/3", "[device]\nmanaged=false\n");
    // A profile under run with a different UUID must not match. The etc profile with the matching
    // UUID supplies "Office wired".
    t.Write("run/NetworkManager/system-connections/other.nmconnection",
            std::string("[connection]\nid=Other\nuuid=") + kUuidOther + "\n");
    t.Write("etc/NetworkManager/system-connections/office.nmconnection",
            std::string("[connection]\nid=Office wired\nuuid=") + kUuidOffice + "\ntype=ethernet\n");

    // Leases: NetworkManager's internal client for eth0, dhclient for wlan0 (next to a stale one for
    // tun0), systemd-networkd for eth1 and a stale one for tun0.
    t.Write(std::string("var/lib/NetworkManager/internal-") + kUuidOffice + "-eth0.lease",
            "# This is private data. Do not parse.\nADDRESS=192.168.1.20\n");
    t.Write("var/lib/dhcp/dhclient.wlan0.leases",
            "lease {\n  interface \"wlan0\";\n  fixed-address 10.0.0.7;\n}\n");
    t.Write("var/lib/dhcp/dhclient.leases", "lease {\n  interface \"tun0\";\n  fixed-address 10.8.0.2;\n}\n");
    t.Write("run/systemd/netif/leases/7", "ADDRESS=172.16.4.4\nNETMASK=255.255.0.0\n");
    t.Write("run/systemd/netif/leases/5", "ADDRESS=10.8.0.2\n");

    // Each adapter is given as name, interface index, address and mask.
    const std::vector<TAdapter> adapters = {{"eth0", 2, "192.168.1.20", "255.255.255.0"},
                                            {"wlan0", 3, "10.0.0.7", "255.0.0.0"},
                                            {"tun0", 5, "10.8.0.6", "255.255.255.255"},
                                            {"eth1", 7, "172.16.4.4", "255.255.0.0"}};
    const std::vector<TNET_CARD> expected = {
        {"eth0 (e1000e)", "00-1A-2B-3C-4D-5E", "192.168.1.1", "192.168.1.20", "255.255.255.0", "192.168.1.1",
         "9.9.9.9", "Office wired", true, 2},
        {"wlan0 (iwlwifi, wlan)", "A0-B1-C2-D3-E4-F5", "10.0.0.1", "10.0.0.7", "255.0.0.0", "192.168.1.1",
         "9.9.9.9", "wlan0", true, 3},
        {"tun0 (virtual)", "", "", "10.8.0.6", "255.255.255.255", "192.168.1.1", "9.9.9.9", "tun0", false, 5},
        {"eth1 (virtual)", "02-00-00-00-00-07", "", "172.16.4.4", "255.255.0.0", "192.168.1.1", "9.9.9.9",
         "eth1", true, 7},
    };
    EXPECT_EQ(netenv::BuildNetCards(adapters, t.Path()), expected);
}

// On an empty tree, the description is the bare name, the connection name is the interface name,
// and DHCP is off.
TEST(BuildNetCards, MissingFilesLeaveValuesEmpty) {
    FixtureRoot t;
    const std::vector<TAdapter> adapters = {{"eth0", 2, "192.168.1.20", "255.255.255.0"}};
    const TNET_CARD bare{"eth0", "", "", "192.168.1.20", "255.255.255.0", "", "", "eth0", false, 2};
    EXPECT_EQ(netenv::BuildNetCards(adapters, t.Path()), std::vector<TNET_CARD>{bare});

    // A single DNS server leaves the second one empty; a stub-only resolv.conf without the upstream
    // file keeps the stub.
    t.Write("etc/resolv.conf", "nameserver 10.0.0.1\n");
    auto cards = netenv::BuildNetCards(adapters, t.Path());
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].NameServer1, "10.0.0.1");
    EXPECT_EQ(cards[0].NameServer2, "");
    // Without the upstream file, the stub server itself is reported.
    t.Write("etc/resolv.conf", "nameserver 127.0.0.53\n");
    cards = netenv::BuildNetCards(adapters, t.Path());
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].NameServer1, "127.0.0.53");

    // A device state that names a connection no profile has, and unreadable places: the name stays.
    t.Write("run/NetworkManager/devices/2", std::string("[device]\nconnection-uuid=") + kUuidOffice + "\n");
    // A folder where a lease file would be, a file where NetworkManager's folder would be, and an
    // empty dhclient file must all be passed over, leaving DHCP off. No profile exists for the
    // UUID, so the name stays "eth0".
    t.Dir("run/systemd/netif/leases/2");
    t.Write("var/lib/NetworkManager", "not a folder");
    t.Write("var/lib/dhcp/dhclient.leases", "");
    cards = netenv::BuildNetCards(adapters, t.Path());
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].ConnectionName, "eth0");
    EXPECT_FALSE(cards[0].EnableDHCP);

    // No adapters give no records.
    EXPECT_TRUE(netenv::BuildNetCards({}, t.Path()).empty());
}

// Results are positions in cards, or -1. An arrival index that matches a card's Index wins even
// when its network does not hold the camera. Index 0 or an unknown index falls back to the card
// whose address and mask contain the camera's address.
TEST(AdapterOfCamera, TheAdapterTheAnswerArrivedOnElseTheOneWhoseNetworkHoldsTheCamera) {
    const std::vector<TNET_CARD> cards = {
        {"wlan0", "", "192.168.88.1", "192.168.88.2", "255.255.255.0", "", "", "", true, 3},
        {"eth0", "", "", "192.168.77.2", "255.255.255.0", "", "", "", false, 2},
        {"eth1", "", "", "10.20.0.2", "255.255.0.0", "", "", "", false, 7},
        {"odd", "", "", "172.16.0.2", "", "", "", "", false, 9}, // no mask: holds nothing
    };
    const struct {
        unsigned index;
        const char* ip;
        int expected;
    } cases[] = {
        {2, "192.168.1.126", 1}, // a factory address on the cable: the arrival adapter decides
        {3, "192.168.77.40", 0}, // found through Wi-Fi, whatever its address says
        {0, "192.168.77.40", 1}, // not known (vendor library): by network
        {0, "10.20.99.3", 2},    // a /16
        {9, "10.20.99.3", 3},     {42, "192.168.88.7", 0}, // an adapter gone since: by network
        {0, "192.168.1.126", -1}, {0, "not an address", -1}, {0, "172.16.0.3", -1},
    };
    // Streaming the inputs names the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(AdapterOfCamera(cards, c.index, c.ip), c.expected) << c.index << " " << c.ip;
    EXPECT_EQ(AdapterOfCamera({}, 2, "192.168.77.40"), -1);
}

// The real list of this machine: only read, nothing sent.
TEST(GetNetCards, AppendsValidRecordsInAStableOrderAndFreeEmpties) {
    // Index is left to its default. The kept record checks that GetNetCards appends to the vector
    // and leaves earlier entries untouched.
    const TNET_CARD mine{"kept", "", "", "192.0.2.1", "", "", "", "", false};
    std::vector<TNET_CARD> cards{mine};
    ASSERT_TRUE(GetNetCards(cards));
    ASSERT_FALSE(cards.empty());
    EXPECT_EQ(cards.front(), mine);
    // Starting at 1 skips the kept record.
    for (std::size_t i = 1; i < cards.size(); ++i) {
        const TNET_CARD& c = cards[i];
        in_addr addr{};
        // inet_pton returns 1 only for a well-formed dotted IPv4 address.
        EXPECT_EQ(inet_pton(AF_INET, c.IPAddress.c_str(), &addr), 1) << c.IPAddress;
        EXPECT_NE(c.IPAddress, "0.0.0.0");
        EXPECT_NE(c.IPAddress.rfind("127.", 0), 0u) << "loopback listed: " << c.Description;
        EXPECT_FALSE(c.Description.empty());
        EXPECT_FALSE(c.ConnectionName.empty());
    }

    std::vector<TNET_CARD> again;
    ASSERT_TRUE(GetNetCards(again));
    // A second call into an empty vector must produce the same records in the same order.
    EXPECT_EQ(again, std::vector<TNET_CARD>(cards.begin() + 1, cards.end()));

    // FreeNetCards is called through both a reference and a pointer, and the test expects both to
    // empty the vector and a null pointer to be accepted.
    FreeNetCards(cards);
    EXPECT_TRUE(cards.empty());
    FreeNetCards(&again);
    EXPECT_TRUE(again.empty());
    FreeNetCards(nullptr);
}

} // namespace
} // namespace qm
