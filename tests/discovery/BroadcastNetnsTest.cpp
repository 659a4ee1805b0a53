// Broadcasts through every adapter, with real sockets in a network namespace of this process's own
// (nothing leaves it): two adapters, no default route, as on a PC cabled straight to its cameras.
// Each copy of a broadcast comes back to this host's own socket with the interface it went out of,
// which is how these tests see where it went. Exits 77 (skipped) where no namespace can be made.

#include "discovery/Broadcast.h"
#include "discovery/CtpWire.h"
#include "discovery/DiscoveryManager.h"
#include "netenv/NetSources.h"
#include "protocols/Udp.h"
#include "support/PrivateNetwork.h"

#include <array>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <net/if.h>
#include <poll.h>
#include <thread>

using namespace qm;

namespace {

constexpr std::uint16_t kPort = 47999;
const std::string kBroadcast(kLimitedBroadcast);

// The links of the namespace, once the kernel shows both test adapters with carrier (at most 2 s).
TLinks WaitForLinks(std::size_t count) {
    TLinks links;
    for (int i = 0; i < 200 && (links = netenv::ReadBroadcastLinks()).size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return links;
}

// What arrived at sock within a short while: count per (arrival interface, payload).
std::map<std::pair<unsigned, std::string>, int> Drain(const net::TUdpSocket& sock) {
    std::map<std::pair<unsigned, std::string>, int> seen;
    std::array<std::uint8_t, 256> buf;
    for (;;) {
        pollfd p{sock.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) return seen;
        unsigned ifindex = 0;
        const long n = sock.ReceiveFrom(buf, &ifindex);
        if (n < 0) return seen;
        ++seen[{ifindex, std::string(buf.begin(), buf.begin() + n)}];
    }
}

std::span<const std::uint8_t> Bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class PrivateLan : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(qmtest::AddLink(cable, "192.168.77.2/24"));
        ASSERT_TRUE(qmtest::AddLink(wifi, "192.168.88.2/24"));
        links = WaitForLinks(2);
        ASSERT_EQ(links.size(), 2u);
        ASSERT_TRUE(sock.Open("0.0.0.0", kPort));
        ASSERT_TRUE(sock.ReportArrivalInterface());
    }
    void TearDown() override {
        qmtest::Ip("link del " + cable);
        qmtest::Ip("link del " + wifi);
    }
    std::string cable = "cam0", wifi = "wifi0";
    TLinks links;
    net::TUdpSocket sock;
};

TEST_F(PrivateLan, OneCopyThroughEachAdapterAlsoWithoutADefaultRoute) {
    // Why: Linux routes the limited broadcast by the table, and there is no default route here.
    EXPECT_FALSE(sock.SendTo(kBroadcast, kPort, Bytes("plain")));

    ASSERT_TRUE(SendToLinks(sock, links, kBroadcast, kPort, Bytes("each")));
    const auto seen = Drain(sock);
    for (const char* name : {"cam0", "wifi0"}) {
        const unsigned index = if_nametoindex(name);
        const auto it = seen.find({index, "each"});
        EXPECT_TRUE(it != seen.end() && it->second == 1) << name;
    }

    // A setting for a camera found through the cable goes out there only.
    ASSERT_TRUE(SendToLinks(sock, LinksFor(links, if_nametoindex("cam0")), kBroadcast, kPort, Bytes("one")));
    const auto one = Drain(sock);
    EXPECT_EQ(one.count({if_nametoindex("cam0"), "one"}), 1u);
    EXPECT_EQ(one.count({if_nametoindex("wifi0"), "one"}), 0u);
}

TEST_F(PrivateLan, AnAdapterGoneSinceTheListDoesNotStopTheOthers) {
    const unsigned wifiIndex = if_nametoindex("wifi0");
    ASSERT_TRUE(qmtest::Ip("link del " + cable));
    EXPECT_TRUE(SendToLinks(sock, links, kBroadcast, kPort, Bytes("left")));
    EXPECT_EQ(Drain(sock).count({wifiIndex, "left"}), 1u);

    ASSERT_TRUE(qmtest::Ip("link del " + wifi));
    EXPECT_FALSE(SendToLinks(sock, links, kBroadcast, kPort, Bytes("none"))); // every one gone: told
}

// The manager as the program runs it: each search pass goes out through both adapters, its own
// broadcasts come back (so "nothing returns" is not claimed), and with no adapter left it says so.
TEST_F(PrivateLan, SearchPassesReachEveryAdapterAndTheSilenceIsExplained) {
    TDiscoveryConfig config; // the real set-up: broadcasts, inside this namespace
    config.firstPort = {48001, 48000, 48002, 48100, 48200};
    config.ctpPort = kPort; // the CTP search lands on the test's socket,
    config.moiPort = 48000; // the MO_I search on the manager's own listener, as 10000 does
    config.cgi.searchPort = 48300;
    config.vendorLibrary = "-";
    THandOver handOver([] {});
    TDiscoveryManager m(handOver, config);
    m.StartDiscovery();
    for (int pass = 0; pass < 3; ++pass)
        m.SearchPass(pass, false);
    const auto seen = Drain(sock);
    const std::string search(ctp::kSearchText);
    EXPECT_EQ(seen.count({if_nametoindex("cam0"), search}) + seen.count({if_nametoindex("wifi0"), search}),
              2u);
    EXPECT_EQ(seen.at({if_nametoindex("cam0"), search}), 3);
    EXPECT_EQ(seen.at({if_nametoindex("wifi0"), search}), 3);
    handOver.Pump(); // the listeners' own echoes
    EXPECT_GT(m.Ingested(), 0u);
    EXPECT_EQ(m.WhyEmpty(), TSilence::NoCamera);

    ASSERT_TRUE(qmtest::Ip("link del " + cable));
    ASSERT_TRUE(qmtest::Ip("link del " + wifi));
    for (int pass = 3; pass < 6; ++pass)
        m.SearchPass(pass, false);
    EXPECT_TRUE(m.Links().empty());
    EXPECT_EQ(m.WhyEmpty(), TSilence::NoAdapter);
    m.StopDiscovery();
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!qmtest::EnterPrivateNetwork() || !qmtest::Ip("link set lo up")) {
        std::puts("no network namespace of our own can be made here; skipped");
        return 77;
    }
    return RUN_ALL_TESTS();
}
