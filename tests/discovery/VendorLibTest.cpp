// The vendor search library adapter with the project's stand-in library, on loopback only: the
// library is pointed at 127.0.0.1 and at a fake camera's port through its environment variables before
// anything is loaded. The fake camera builds its answers byte by byte from the protocol's layout, so
// the library's own encoder is checked as well.

#include "discovery/VendorLib.h"

#include "camsim/Simulator.h"
#include "discovery/DiscoveryManager.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace qm;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLibrary = QM_VENDORLIB_PATH;

// The window system's loop, reduced to what the hand-over needs.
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
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            handOver.Pump();
            if (pred()) return true;
            std::unique_lock l(m);
            if (!cv.wait_until(l, end, [&] { return wakes > 0; })) return pred();
            wakes = 0;
        }
    }
    // Waits, without pumping, until some worker has queued work.
    bool WaitForWork(std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock l(m);
        return cv.wait_for(l, limit, [&] { return wakes > 0; });
    }
    std::mutex m;
    std::condition_variable cv;
    int wakes = 0;
    THandOver handOver;
};

using Mac = std::array<std::uint8_t, 6>;
constexpr Mac kMac = {0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5};

void Put16(std::string& d, std::size_t at, std::uint16_t v) {
    d[at] = static_cast<char>(v & 0xFF);
    d[at + 1] = static_cast<char>(v >> 8);
}
void PutText(std::string& d, std::size_t at, std::string_view text) {
    d.replace(at, text.size(), text);
}
std::string TextAt(const std::string& d, std::size_t at, std::size_t width) {
    std::string field = d.substr(at, width);
    return field.substr(0, field.find('\0'));
}
std::uint16_t U16At(const std::string& d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(d[at]) | static_cast<std::uint8_t>(d[at + 1])
                                                                             << 8);
}

std::string Header(std::uint8_t kind, std::uint16_t token, std::size_t size) {
    std::string d(size, '\0');
    PutText(d, 0, "DVSN");
    d[4] = 1;
    d[5] = static_cast<char>(kind);
    Put16(d, 6, token);
    return d;
}

// A search answer (172 bytes) of a camera with these values.
std::string Answer(std::uint16_t token, const Mac& mac, std::string_view ip, std::int32_t value = 7) {
    std::string d = Header(2, token, 172);
    d.replace(8, 6, reinterpret_cast<const char*>(mac.data()), 6);
    Put16(d, 14, 8080);
    Put16(d, 16, 9001);
    Put16(d, 18, 9100);
    d[20] = 1; // DHCP
    for (int i = 0; i < 4; ++i)
        d[24 + i] = static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    PutText(d, 28, "Lobby camera");
    PutText(d, 92, ip);
    PutText(d, 108, "255.255.255.0");
    PutText(d, 124, "192.168.1.1");
    PutText(d, 140, "10.0.0.9");
    PutText(d, 156, "192.168.1.254");
    return d;
}

// A camera of the vendor protocol on 127.0.0.1: answers every search with what answers() gives for
// its token, and every setting with the status given, keeping the last setting it saw.
class FakeVendorCamera {
  public:
    explicit FakeVendorCamera(std::function<std::vector<std::string>(std::uint16_t)> answers)
        : answers_(std::move(answers)) {
        EXPECT_TRUE(socket_.Open("127.0.0.1", 0));
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeVendorCamera() {
        done_ = true;
        thread_.join();
    }
    std::uint16_t Port() const { return socket_.LocalPort(); }
    std::atomic<int> searches{0};
    std::atomic<int> answersSent{0};
    std::atomic<std::uint8_t> settingStatus{0};
    std::string LastSetting() {
        std::lock_guard l(m_);
        return lastSetting_;
    }
    int Settings() {
        std::lock_guard l(m_);
        return settings_;
    }

  private:
    void Serve() {
        char buf[2048];
        // Bounded: at most 30 s of 20 ms waits.
        for (int i = 0; i < 1500 && !done_; ++i) {
            pollfd p{socket_.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                ::recvfrom(socket_.Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 8 || std::string_view(buf, 5) != std::string_view("DVSN\x01", 5)) continue;
            const std::string d(buf, static_cast<std::size_t>(n));
            const std::uint16_t token = U16At(d, 6);
            const auto reply = [&](const std::string& bytes) {
                ::sendto(socket_.Fd(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         len);
            };
            if (d[5] == 1 && n == 8) {
                ++searches;
                for (const std::string& a : answers_(token)) {
                    reply(a);
                    ++answersSent;
                }
            } else if (d[5] == 3 && n == 236) {
                {
                    std::lock_guard l(m_);
                    lastSetting_ = d;
                    ++settings_;
                }
                std::string answer = Header(4, token, 16);
                answer.replace(8, 6, d, 8, 6);
                answer[14] = static_cast<char>(settingStatus.load());
                reply(answer);
            }
        }
    }

    std::function<std::vector<std::string>(std::uint16_t)> answers_;
    net::TUdpSocket socket_;
    std::atomic<bool> done_{false};
    std::mutex m_;
    std::string lastSetting_;
    int settings_ = 0;
    std::thread thread_;
};

// Points the library at a camera on loopback; must run before the library's first call.
void AimLibraryAt(std::uint16_t port) {
    ::setenv("QM_VENDORLIB_TARGET", "127.0.0.1", 1);
    ::setenv("QM_VENDORLIB_PORT", std::to_string(port).c_str(), 1);
}

TEST(VendorLibMapping, CallbackArgumentsBecomeARecord) {
    TDevInfo r;
    ASSERT_TRUE(TFind_VendorLib::RecordFromReport("Cam", "10.0.0.5", kMac.data(), 0x10050, 554, "255.0.0.0",
                                                  "10.0.0.1", nullptr, "10.0.0.2", 0xFFFF, -3, 1, r));
    EXPECT_EQ(r.Family, dfVendorLib);
    EXPECT_EQ(r.Mac, "00a1b2c3d4e5");
    EXPECT_EQ(r.Name, "Cam");
    EXPECT_EQ(r.IP, "10.0.0.5");
    EXPECT_EQ(r.Netmask, "255.0.0.0");
    EXPECT_EQ(r.Gateway, "10.0.0.1");
    EXPECT_EQ(r.Extra, ""); // a missing text reads as empty
    EXPECT_EQ(r.Dns1, "10.0.0.2");
    EXPECT_EQ(r.HttpPort, 0x0050); // only the low 16 bits of the slot are the port
    EXPECT_EQ(r.DataPort, 554);
    EXPECT_EQ(r.AuxPort, 0xFFFF);
    EXPECT_EQ(r.VendorValue, -3);
    EXPECT_EQ(r.IpMode, 1);
    EXPECT_EQ(r.TimeToLive, 0);

    for (int dhcp : {0, 2, -1}) {
        ASSERT_TRUE(TFind_VendorLib::RecordFromReport(nullptr, "10.0.0.5", kMac.data(), 0, 0, nullptr,
                                                      nullptr, nullptr, nullptr, 0, 0, dhcp, r));
        EXPECT_EQ(r.IpMode, 2) << dhcp;
    }
    // Addresses are checked as those of every other family: a camera without a usable address of its own
    // is no row; other addresses that are none are left empty.
    for (const char* ip : {static_cast<const char*>(nullptr), "", "010.0.0.5", "evil.test/#", "10.0.0.5 "})
        EXPECT_FALSE(
            TFind_VendorLib::RecordFromReport("x", ip, kMac.data(), 80, 0, "", "", "", "", 0, 0, 0, r))
            << (ip ? ip : "null");
    ASSERT_TRUE(TFind_VendorLib::RecordFromReport("x", "10.0.0.5", kMac.data(), 80, 0, "255.0.0.0/#",
                                                  "01.2.3.4", "", "dns.example", 0, 0, 0, r));
    EXPECT_EQ(r.Netmask, "");
    EXPECT_EQ(r.Gateway, "");
    EXPECT_EQ(r.Dns1, "");
    // No MAC bytes: no camera to key the list on.
    EXPECT_FALSE(
        TFind_VendorLib::RecordFromReport("x", "1.2.3.4", nullptr, 80, 0, "", "", "", "", 0, 0, 0, r));
}

// Every report reaches the delivery target on the UI thread; the settings go back with the very MAC
// bytes that were reported, and only the camera's confirmation counts as success.
TEST(VendorLibAdapter, ReportsCamerasAndConfiguresThemByTheirMacBytes) {
    FakeVendorCamera camera([](std::uint16_t token) {
        return std::vector<std::string>{Answer(token, kMac, "192.168.1.20", 1),
                                        Answer(token, kMac, "192.168.1.20", 2)};
    });
    AimLibraryAt(camera.Port());
    TestLoop loop;
    TFind_VendorLib lib(loop.handOver, kLibrary);
    ASSERT_TRUE(lib.Loaded());
    std::vector<TDevInfo> got;
    bool onUiThread = true;
    lib.SetDeliveryTarget([&](const TDevInfo& r) {
        onUiThread = onUiThread && loop.handOver.IsUiThread();
        got.push_back(r);
    });
    ASSERT_TRUE(lib.Search());
    ASSERT_TRUE(loop.PumpUntil([&] { return got.size() >= 2; }));
    EXPECT_TRUE(onUiThread);
    const TDevInfo& r = got[0];
    EXPECT_EQ(r.Family, dfVendorLib);
    EXPECT_EQ(r.Mac, "00a1b2c3d4e5");
    EXPECT_EQ(r.Name, "Lobby camera");
    EXPECT_EQ(r.IP, "192.168.1.20");
    EXPECT_EQ(r.Netmask, "255.255.255.0");
    EXPECT_EQ(r.Gateway, "192.168.1.1");
    EXPECT_EQ(r.Extra, "10.0.0.9");
    EXPECT_EQ(r.Dns1, "192.168.1.254");
    EXPECT_EQ(r.HttpPort, 8080);
    EXPECT_EQ(r.DataPort, 9001);
    EXPECT_EQ(r.AuxPort, 9100);
    EXPECT_EQ(r.IpMode, 1);
    EXPECT_EQ(r.VendorValue + got[1].VendorValue, 3);

    TDevInfo next = r;
    next.IP = "10.1.2.3";
    next.Name = "Hall";
    next.HttpPort = 81;
    next.AuxPort = 9200;
    next.IpMode = 2;
    next.LoginUser = "admin";
    next.LoginPassword = "pw";
    EXPECT_TRUE(lib.Configure(next));
    const std::string s = camera.LastSetting();
    ASSERT_EQ(s.size(), 236u);
    EXPECT_EQ(s.substr(8, 6), std::string(reinterpret_cast<const char*>(kMac.data()), 6));
    EXPECT_EQ(U16At(s, 14), 81);
    EXPECT_EQ(U16At(s, 16), 9001);
    EXPECT_EQ(U16At(s, 18), 9200);
    EXPECT_EQ(s[20], 0); // static now
    EXPECT_EQ(TextAt(s, 28, 64), "Hall");
    EXPECT_EQ(TextAt(s, 92, 16), "10.1.2.3");
    EXPECT_EQ(TextAt(s, 140, 16), "10.0.0.9");
    EXPECT_EQ(TextAt(s, 172, 32), "admin");
    EXPECT_EQ(TextAt(s, 204, 32), "pw");

    // The upper-case form of the MAC names the same bytes.
    next.Mac = "00A1B2C3D4E5";
    camera.settingStatus = 1; // refused
    EXPECT_FALSE(lib.Configure(next));
    EXPECT_EQ(camera.LastSetting().substr(8, 6), s.substr(8, 6));
    // A MAC that is not 12 hex digits is never sent.
    const int sent = camera.Settings();
    next.Mac = "00a1b2c3d4";
    EXPECT_FALSE(lib.Configure(next));
    EXPECT_EQ(camera.Settings(), sent);
}

// No library, or a library that is not this one: no camera of the family, no failure, and the other
// families are found as before.
TEST(VendorLibAdapter, WithoutTheLibraryTheOtherFamiliesAreUnaffected) {
    FakeVendorCamera vendorCamera(
        [](std::uint16_t token) { return std::vector<std::string>{Answer(token, kMac, "10.0.0.4")}; });
    AimLibraryAt(vendorCamera.Port());
    for (const char* path : {"/nonexistent/lanfind/libDVSNETClient.so", "libm.so.6"}) {
        SCOPED_TRACE(path);
        net::TUdpSocket ctpCamera;
        ASSERT_TRUE(ctpCamera.Open("127.0.0.1", 0));
        TestLoop loop;
        TDiscoveryConfig cfg = TDiscoveryConfig::Loopback(47400);
        cfg.ctpPort = ctpCamera.LocalPort();
        cfg.vendorLibrary = path;
        TDiscoveryManager m(loop.handOver, cfg);
        m.StartDiscovery();
        ASSERT_NE(m.VendorLib(), nullptr);
        EXPECT_FALSE(m.VendorLib()->Loaded());
        TDevInfo next;
        next.Mac = "00a1b2c3d4e5";
        EXPECT_FALSE(m.VendorLib()->Configure(next));

        m.StartSearch();
        // The CTP camera answers the search of this pass.
        char buf[256];
        pollfd p{ctpCamera.Fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 3000), 1);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ASSERT_GT(::recvfrom(ctpCamera.Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len),
                  0);
        ctpCamera.SendTo("127.0.0.1", ntohs(from.sin_port),
                         "REPLY * CTP/1.0\r\n-ip 10.0.0.3\r\n-mac 00:0E:53:00:00:01\r\n");
        ASSERT_TRUE(loop.PumpUntil([&] { return m.Count() == 1; }));
        EXPECT_EQ(m.At(0).Family, dfCtp);
        m.StopDiscovery();
    }
    EXPECT_EQ(vendorCamera.searches, 0);
}

// StartSearch through the manager: the camera, reported twice in one search with a changed address,
// is one row with the later address, is announced as added once, and is not aged out; the next
// StartSearch clears it and finds it again.
TEST(VendorLibAdapter, ManagerMergesReportsOfOneCameraIntoOneRow) {
    FakeVendorCamera camera([](std::uint16_t token) {
        return std::vector<std::string>{Answer(token, kMac, "192.168.1.20"),
                                        Answer(token, kMac, "192.168.1.21")};
    });
    AimLibraryAt(camera.Port());
    TestLoop loop;
    TDiscoveryConfig cfg = TDiscoveryConfig::Loopback(47500);
    cfg.vendorLibrary = kLibrary;
    TDiscoveryManager m(loop.handOver, cfg);
    int added = 0;
    m.DeviceAdded = [&](const TDevInfo& r) {
        ++added;
        EXPECT_EQ(r.Family, dfVendorLib);
    };
    m.StartDiscovery();
    m.Tick(); // the tick's passes leave the vendor search out
    EXPECT_FALSE(loop.PumpUntil([&] { return camera.searches > 0; }, 300ms));

    m.StartSearch();
    ASSERT_TRUE(loop.PumpUntil([&] {
        const TDevInfo* r = m.FindByMac("00a1b2c3d4e5");
        return r && r->IP == "192.168.1.21";
    }));
    EXPECT_EQ(m.Count(), 1u);
    EXPECT_EQ(added, 1);
    for (int i = 0; i < 12; ++i)
        m.AgeDevices();
    EXPECT_EQ(m.Count(), 1u);

    // A new search while the library's search still runs: the list is cleared and the camera found again.
    const int searches = camera.searches;
    m.StartSearch();
    EXPECT_EQ(m.Count(), 0u);
    ASSERT_TRUE(loop.PumpUntil([&] { return m.Count() == 1 && m.At(0).IP == "192.168.1.21"; }));
    EXPECT_GT(camera.searches, searches);
    EXPECT_EQ(added, 2);
    m.StopDiscovery();
}

// Closing while the library's thread waits in the hand-over must neither hang nor run the handed-over
// work afterwards (ASan sees a use of the freed manager), and the library must be stopped before it is
// unloaded: loading it again works.
TEST(VendorLibAdapter, StopsWhileTheLibraryCallsBack) {
    FakeVendorCamera camera([](std::uint16_t token) {
        std::vector<std::string> answers;
        for (std::uint8_t i = 0; i < 20; ++i)
            answers.push_back(Answer(token, {0x02, 0, 0, 0, 0, i}, "10.0.0.1"));
        return answers;
    });
    AimLibraryAt(camera.Port());
    TestLoop loop;
    TDiscoveryConfig cfg = TDiscoveryConfig::Loopback(47600);
    cfg.vendorLibrary = kLibrary;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            std::lock_guard l(loop.m);
            loop.wakes = 0;
        }
        auto m = std::make_unique<TDiscoveryManager>(loop.handOver, cfg);
        m->StartDiscovery();
        m->StartSearch();
        ASSERT_TRUE(loop.WaitForWork()); // the first report is queued, nobody pumps
        m->StopDiscovery();
        m.reset();
        loop.handOver.Pump(); // the dropped report must not run
    }
    EXPECT_GE(camera.searches, 3);
}

// The stand-in library against the simulator's vendor-library cameras: found, then given a new
// address and name, which the camera takes; a wrong account is refused.
TEST(VendorLibAdapter, SimulatedCameraIsFoundAndTakesNewSettings) {
    camsim::SimulatorOptions options;
    options.listenAddress = "127.0.0.1";
    options.vendorPort = 0;
    options.families = {camsim::Family::Vendor};
    options.restartPauseMs = 0;
    options.tcp = camsim::TcpPorts::Off;
    camsim::Simulator sim(options);
    ASSERT_TRUE(sim.cameras().Add(sim.NextCamera(camsim::Family::Vendor)));
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    AimLibraryAt(sim.Port("vendor-search"));

    TestLoop loop;
    TFind_VendorLib lib(loop.handOver, kLibrary);
    std::vector<TDevInfo> got;
    lib.SetDeliveryTarget([&](const TDevInfo& r) { got.push_back(r); });
    ASSERT_TRUE(lib.Search());
    ASSERT_TRUE(loop.PumpUntil([&] { return !got.empty(); }));
    const TDevInfo found = got[0];
    EXPECT_EQ(found.Mac, "02514d040001");
    EXPECT_EQ(found.IP, "192.168.77.101");
    EXPECT_EQ(found.HttpPort, 8001);
    EXPECT_EQ(found.DataPort, 9001);

    TDevInfo next = found;
    next.IP = "192.168.77.150";
    next.Name = "Gate";
    next.Extra = "192.168.77.9";
    next.AuxPort = 7000;
    next.LoginUser = "admin";
    next.LoginPassword = "wrong";
    EXPECT_FALSE(lib.Configure(next));
    next.LoginPassword = "admin";
    EXPECT_TRUE(lib.Configure(next));
    const auto cam = sim.cameras().Find("02:51:4D:04:00:01");
    ASSERT_TRUE(cam);
    EXPECT_EQ(cam->ip, "192.168.77.150");
    EXPECT_EQ(cam->name, "Gate");

    // Searched again, it reports what it took, the values it keeps apart from the camera spec too.
    got.clear();
    ASSERT_TRUE(lib.Search());
    ASSERT_TRUE(loop.PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got[0].IP, "192.168.77.150");
    EXPECT_EQ(got[0].Extra, "192.168.77.9");
    EXPECT_EQ(got[0].AuxPort, 7000);
    EXPECT_NE(sim.Execute("stats").find("vendor.settings=1 vendor.refused=1"), std::string::npos)
        << sim.Execute("stats");
}

} // namespace
