#include "discovery/DiscoveryManager.h"

#include "discovery/BinaryFixtures.h"
#include "discovery/CtpWire.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// A stand-in for the window system's loop: the hand-over wakes it, and the test pumps on its thread.
class TestLoop {
  public:
    TestLoop() : handOver([this] { Wake(); }) {}
    void Wake() {
        {
            std::lock_guard l(m);
            ++wakes;
        }
        cv.notify_all();
    }
    // Pumps until pred holds or the time is up.
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 3000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            handOver.Pump();
            if (pred()) return true;
            std::unique_lock l(m);
            if (!cv.wait_until(l, end, [&] { return wakes > 0; })) return pred();
            wakes = 0;
        }
    }
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    THandOver handOver;
};

TDevInfo Ctp(std::string mac, std::string ip, std::string name = "cam") {
    TDevInfo r;
    r.Family = dfCtp;
    r.Mac = std::move(mac);
    r.IP = std::move(ip);
    r.Name = std::move(name);
    r.IpMode = 2;
    return r;
}

std::string Reply(const std::string& mac, const std::string& ip, const std::string& version = "1.0") {
    return "REPLY * CTP/1.0\r\n-ip " + ip + "\r\n-mac " + mac + "\r\n-version " + version + "\r\n-name n\r\n";
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

TEST(DiscoveryList, MergeAddsUpdatesAndKeepsOneRowPerMac) {
    TestLoop loop;
    TDiscoveryManager m(loop.handOver);
    int changes = 0, ddns = 0;
    m.DevicesChanged = [&] { ++changes; };
    m.DdnsChanged = [&](const TDevInfo&) { ++ddns; };

    EXPECT_FALSE(m.MergeDevice(TDevInfo{})); // family -1: nothing decoded
    EXPECT_EQ(m.Count(), 0u);

    EXPECT_TRUE(m.MergeDevice(Ctp("A1", "10.0.0.1")));
    const TDevInfo* rec = m.FindByMac("A1");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->TimeToLive, 10);
    EXPECT_EQ(changes, 1);

    // A changed address replaces the record in place.
    auto moved = Ctp("A1", "10.0.0.9");
    moved.Version = "2.0";
    EXPECT_FALSE(m.MergeDevice(moved));
    EXPECT_EQ(m.Count(), 1u);
    EXPECT_EQ(m.FindByMac("A1"), rec);
    EXPECT_EQ(rec->IP, "10.0.0.9");
    EXPECT_EQ(rec->Version, "2.0");
    EXPECT_EQ(changes, 2);

    // A change of version alone is not merged.
    auto versionOnly = moved;
    versionOnly.Version = "3.0";
    m.MergeDevice(versionOnly);
    EXPECT_EQ(rec->Version, "2.0");
    EXPECT_EQ(changes, 2);

    // DDNS fields alone: only with a user name, and reported separately.
    auto ddnsNoUser = moved;
    ddnsNoUser.DdnsServer = "x.example.test";
    m.MergeDevice(ddnsNoUser);
    EXPECT_EQ(rec->DdnsServer, "");
    auto withDdns = ddnsNoUser;
    withDdns.DdnsUser = "id42";
    m.MergeDevice(withDdns);
    EXPECT_EQ(rec->DdnsServer, "x.example.test");
    EXPECT_EQ(ddns, 1);
    EXPECT_EQ(changes, 2);

    // Case matters for the key: two rows.
    EXPECT_TRUE(m.MergeDevice(Ctp("a1", "10.0.0.2")));
    EXPECT_EQ(m.Count(), 2u);
    EXPECT_EQ(m.FindByIp("10.0.0.2"), m.FindByMac("a1"));
}

// A camera keeps the adapter it was first found through while that adapter is there, also when it
// answers through a second one; a replaced record takes the adapter of its answer, or keeps the old
// one when the answer does not tell (the vendor library's).
TEST(DiscoveryList, AnswerKeepsTheAdapterItArrivedOn) {
    TestLoop loop;
    TLinks links = {{"eth0", 2, "192.168.77.2", "255.255.255.0"},
                    {"wlan0", 3, "192.168.88.2", "255.255.255.0"}};
    TDiscoveryConfig config = TDiscoveryConfig::Loopback(47100); // never started: nothing is sent
    config.links = [&] { return links; };
    TDiscoveryManager m(loop.handOver, config);
    m.SearchPass(1, false);
    auto via = [](TDevInfo r, std::uint32_t adapter) {
        r.AdapterIndex = adapter;
        return r;
    };
    const TDevInfo cam = Ctp("A1", "192.168.77.40");
    m.MergeDevice(via(cam, 2));
    const TDevInfo* rec = m.FindByMac("A1");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->AdapterIndex, 2u);
    m.MergeDevice(via(cam, 3)); // the same answer through the second adapter
    EXPECT_EQ(rec->AdapterIndex, 2u);
    EXPECT_EQ(m.Count(), 1u);
    EXPECT_EQ(m.LinksFor(*rec), (TLinks{links[0]}));

    links.erase(links.begin()); // the cable is pulled; the camera now answers through Wi-Fi only
    m.SearchPass(2, false);
    EXPECT_EQ(m.LinksFor(*rec), links); // not there: every adapter
    m.MergeDevice(via(cam, 3));
    EXPECT_EQ(rec->AdapterIndex, 3u);

    m.MergeDevice(via(Ctp("A1", "192.168.88.9"), 0)); // replaced by an answer that does not tell
    EXPECT_EQ(rec->IP, "192.168.88.9");
    EXPECT_EQ(rec->AdapterIndex, 3u);
    m.MergeDevice(via(Ctp("A1", "192.168.88.10"), 2)); // replaced through another adapter
    EXPECT_EQ(rec->AdapterIndex, 2u);
}

TEST(DiscoverySilence, CauseFromPassesAnswersAndAdapters) {
    const struct {
        int passes, lastArrival;
        bool broadcasting;
        std::size_t adapters;
        bool echoes;
        TSilence expected;
    } cases[] = {
        {0, 0, true, 0, true, TSilence::Searching}, // too early for anything
        {2, 0, true, 0, true, TSilence::Searching},
        {3, 0, true, 0, true, TSilence::NoAdapter}, // nothing could be sent
        {3, 3, true, 0, true, TSilence::NoAdapter},
        {3, 0, false, 0, true,
         TSilence::NothingReturns}, // searches to one address (tests): adapters do not matter
        {3, 0, true, 2, true,
         TSilence::NothingReturns}, // sent through two adapters, not even our own came back
        {9, 6, true, 2, true, TSilence::NothingReturns}, // it stopped coming back (a firewall switched on)
        {3, 0, true, 2, false, TSilence::NoCamera},      // other programs hold the ports our searches go to
        {9, 7, true, 2, true, TSilence::NoCamera},
        {3, 1, true, 1, true, TSilence::NoCamera},
        {3, 3, true, 1, true, TSilence::NoCamera},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SilenceCause(c.passes, c.lastArrival, c.broadcasting, c.adapters, c.echoes), c.expected)
            << c.passes << " " << c.lastArrival << " " << c.broadcasting << " " << c.adapters << " "
            << c.echoes;
}

TEST(DiscoveryList, AgingDropsSilentCamerasButNotVendorOnes) {
    TestLoop loop;
    TDiscoveryManager m(loop.handOver);
    m.MergeDevice(Ctp("C", "10.0.0.1"));
    TDevInfo bin = Ctp("B", "10.0.0.2");
    bin.Family = dfBinary;
    m.MergeDevice(bin);
    TDevInfo vendor = Ctp("V", "10.0.0.3");
    vendor.Family = dfVendorLib;
    m.MergeDevice(vendor);

    for (int i = 0; i < 9; ++i)
        m.AgeDevices();
    EXPECT_TRUE(m.FindByMac("C"));
    m.MergeDevice(Ctp("C", "10.0.0.1")); // answered again: back to 10
    for (int i = 0; i < 10; ++i)
        m.AgeDevices();
    EXPECT_FALSE(m.FindByMac("C"));
    EXPECT_TRUE(m.FindByMac("B")); // a new binary camera starts with 30
    for (int i = 0; i < 10; ++i)
        m.AgeDevices();
    EXPECT_TRUE(m.FindByMac("B"));
    m.AgeDevices();
    EXPECT_FALSE(m.FindByMac("B"));
    EXPECT_TRUE(m.FindByMac("V"));
    EXPECT_EQ(m.Count(), 1u);
    // Lookups stay consistent after removals.
    EXPECT_TRUE(m.MergeDevice(Ctp("C", "10.0.0.1")));
}

TEST(DiscoveryList, HeldRecordsAreCheckedBeforeUse) {
    TestLoop loop;
    TDiscoveryManager m(loop.handOver);
    m.MergeDevice(Ctp("A", "10.0.0.1"));
    m.MergeDevice(Ctp("B", "10.0.0.2"));
    const TDevInfo* b = m.FindByMac("B");
    EXPECT_EQ(m.IndexOfRecord(b), 1);
    m.RemoveDevice(m.FindByMac("A"));
    EXPECT_EQ(m.IndexOfRecord(b), 0);
    m.ClearDevices();
    EXPECT_EQ(m.IndexOfRecord(b), -1);
    EXPECT_EQ(m.FindByMac("B"), nullptr);
}

TEST(DiscoveryList, DecodeRoutesByFirstBytes) {
    TestLoop loop;
    TDiscoveryManager m(loop.handOver);
    EXPECT_TRUE(m.DecodeReply(Bytes(Reply("00:11", "10.0.0.1"))));
    EXPECT_FALSE(m.DecodeReply(Bytes(std::string(ctp::kSearchText)))); // our own broadcast coming back
    EXPECT_FALSE(m.DecodeReply(Bytes("")));
    // Only the first 1024 bytes count: a key line past them is not seen.
    std::string longReply = "REPLY\r\n-ip 10.0.0.1\r\n" + std::string(1100, 'x') + "\r\n-sn LATE\r\n";
    auto r = m.DecodeReply(Bytes(longReply));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Serial, "");
}

TEST(DiscoveryManagerSockets, AnswerPortsAreTheBoundListenersThenTheCgiPorts) {
    TestLoop loop;
    TDiscoveryManager idle(loop.handOver);
    EXPECT_EQ(idle.AnswerPorts(), (std::vector<std::uint16_t>{3565, 8600})); // nothing bound yet

    TDiscoveryConfig config = TDiscoveryConfig::Loopback(47200);
    config.cgi.searchPort = 47350;
    TDiscoveryManager m(loop.handOver, config);
    m.StartDiscovery();
    std::vector<std::uint16_t> expected;
    for (auto s :
         {TDiscoveryManager::IdUDPServer2, TDiscoveryManager::IdUDPServer1, TDiscoveryManager::IdUDPServer3,
          TDiscoveryManager::IdUDPServer4, TDiscoveryManager::IdUDPServer5}) {
        ASSERT_NE(m.ListenerPort(s), 0);
        expected.push_back(m.ListenerPort(s));
    }
    expected.push_back(47350); // the setting port of the loopback set-up is any free one: not listed
    EXPECT_EQ(m.AnswerPorts(), expected);
    m.StopDiscovery();
}

TEST(DiscoveryManagerSockets, BindFirstFreePortSkipsABusyPort) {
    net::TUdpSocket busy, sock;
    ASSERT_TRUE(BindFirstFreePort(busy, "127.0.0.1", 47000, 50));
    std::uint16_t taken = busy.LocalPort();
    ASSERT_TRUE(BindFirstFreePort(sock, "127.0.0.1", taken, 50));
    EXPECT_GT(sock.LocalPort(), taken);
    net::TUdpSocket none;
    EXPECT_FALSE(BindFirstFreePort(none, "127.0.0.1", taken, 1));
}

// The whole path on loopback: a fake CTP camera answers the search, the receive thread hands the answer
// over, the list holds the camera; it drops out after its time to live.
TEST(DiscoveryManagerSockets, FindsAndAgesACameraOnLoopback) {
    net::TUdpSocket camera;
    ASSERT_TRUE(camera.Open("127.0.0.1", 0));

    TestLoop loop;
    TDiscoveryConfig cfg = TDiscoveryConfig::Loopback(46000);
    cfg.ctpPort = camera.LocalPort();
    TDiscoveryManager m(loop.handOver, cfg);
    m.StartDiscovery();
    ASSERT_NE(m.ListenerPort(TDiscoveryManager::IdUDPServer4), 0);

    std::atomic<bool> answering{true};
    std::atomic<bool> done{false};
    std::thread cam([&] {
        char buf[1500];
        for (int i = 0; i < 200 && !done; ++i) {
            pollfd p{camera.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(camera.Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0 || !answering) continue;
            if (std::string_view(buf, n) != ctp::kSearchText) continue;
            camera.SendTo("127.0.0.1", ntohs(from.sin_port), Reply("00:0E:53:00:00:01", "10.9.8.7"));
        }
    });

    m.Tick();
    EXPECT_TRUE(loop.PumpUntil([&] { return m.Count() == 1; }));
    ASSERT_TRUE(m.FindByMac("000E53000001"));
    EXPECT_EQ(m.FindByMac("000E53000001")->IP, "10.9.8.7");

    answering = false;
    for (int i = 0; i < 10; ++i)
        m.AgeDevices();
    EXPECT_EQ(m.Count(), 0u);
    done = true;
    cam.join();
    m.StopDiscovery();
}

// Closing while a receive thread waits for the UI thread must neither hang nor run the handed-over work
// after the manager is gone.
TEST(DiscoveryManagerSockets, StopsWhileAHandOverIsPending) {
    TestLoop loop;
    TDiscoveryConfig cfg = TDiscoveryConfig::Loopback(46300);
    auto m = std::make_unique<TDiscoveryManager>(loop.handOver, cfg);
    m->StartDiscovery();
    net::TUdpSocket sender;
    ASSERT_TRUE(sender.Open("127.0.0.1", 0));
    std::string reply = Reply("AA:BB", "10.0.0.1");
    sender.SendTo("127.0.0.1", m->ListenerPort(TDiscoveryManager::IdUDPServer4), reply);
    // Wait until the receive thread has queued its hand-over (the loop is woken), without pumping.
    {
        std::unique_lock l(loop.m);
        ASSERT_TRUE(loop.cv.wait_for(l, 3s, [&] { return loop.wakes > 0; }));
    }
    m->StopDiscovery();
    m.reset();
    loop.handOver.Pump(); // the dropped work must not run
    SUCCEED();
}

// The binary family's exchange through the manager's own socket: announcement -> block request,
// device block -> record and DDNS request, DDNS block -> the record's DDNS fields.
TEST(DiscoveryManagerSockets, BinaryExchangeOnLoopback) {
    net::TUdpSocket camera;
    ASSERT_TRUE(camera.Open("127.0.0.1", 0));
    TestLoop loop;
    TDiscoveryConfig cfg = TDiscoveryConfig::Loopback(46600);
    cfg.binaryPort = camera.LocalPort();
    TDiscoveryManager m(loop.handOver, cfg);
    m.StartDiscovery();
    const std::uint16_t listener = m.ListenerPort(TDiscoveryManager::IdUDPServer5);
    ASSERT_NE(listener, 0);

    // Receives what the manager sends the camera, skipping its search requests.
    auto nextRequest = [&](std::uint16_t kind) -> std::vector<std::uint8_t> {
        std::uint8_t buf[1500];
        for (int i = 0; i < 50; ++i) {
            loop.handOver.Pump();
            pollfd p{camera.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::recv(camera.Fd(), buf, sizeof buf, 0);
            if (n >= 4 && buf[2] == (kind & 0xFF) && buf[3] == (kind >> 8)) return {buf, buf + n};
        }
        return {};
    };
    auto send = [&](const std::vector<std::uint8_t>& d) { camera.SendTo("127.0.0.1", listener, d); };

    send(test::kAnnouncement);
    auto blockRequest = nextRequest(0x0F12);
    ASSERT_EQ(blockRequest.size(), 136u);
    EXPECT_EQ(m.Count(), 0u); // an announcement adds nothing

    send(test::kDeviceBlock);
    auto ddnsRequest = nextRequest(0x0F0F);
    ASSERT_EQ(ddnsRequest.size(), 136u);
    ASSERT_TRUE(loop.PumpUntil([&] { return m.Count() == 1; }));
    const TDevInfo* cam = m.FindByMac("00a0b1c2d3e4");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->TimeToLive, 30);

    send(test::kDdnsBlock);
    ASSERT_TRUE(loop.PumpUntil([&] { return cam->DdnsUser == "cam42"; }));
    EXPECT_EQ(cam->DdnsServer, "ddns.example.test");
    EXPECT_EQ(cam->DdnsPassword, "s3cret");
    m.StopDiscovery();
}

TEST(DiscoveryList, MoIAnswersAreAcceptedByVersionOrMac) {
    TestLoop loop;
    TDiscoveryManager m(loop.handOver);
    // A kind-1 answer with body length 64: MAC text, name, addresses, versions 33.1.2.3 : 1.0.0.0, port 80.
    auto answer = [](const char* macHex) {
        return test::Cat({test::Hex("4d4f5f49 0100 00*9 40000000 00*4"), test::Hex(macHex),
                          test::Hex("43616d 00*18" // name "Cam"
                                    " c0a80105 ffffff00 c0a80101 08080808 00*4"
                                    " 21010203 01000000 0050"),
                          test::Hex("00*2")});
    };
    auto a = answer("303042313132323333343435 00"); // "00B112233445"
    auto b = answer("303041313132323333343435 00"); // "00A112233445"
    EXPECT_FALSE(m.DecodeReply(a));
    auto r = m.DecodeReply(b);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Family, dfMoI);
    EXPECT_EQ(r->IP, "192.168.1.5");
    EXPECT_EQ(r->Version, "33.1.2.3:1.0.0.0");
}
