// The CGI search and setting against a fake camera on 127.0.0.1.

#include "discovery/CgiSearch.h"

#include "discovery/CgiWire.h"
#include "discovery/WireHex.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace qm;
using namespace std::chrono_literals;
using qm::test::Hex;

namespace {

// The window system's loop: the hand-over wakes it, the test thread pumps.
class TestLoop {
  public:
    TestLoop() : handOver([this] { Wake(); }) {}
    void Wake() {
        {
            std::lock_guard l(m_);
            ++wakes_;
        }
        cv_.notify_all();
    }
    bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 5000ms) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            handOver.Pump();
            if (pred()) return true;
            std::unique_lock l(m_);
            // Woken by a hand-over, or every 20 ms to look at pred again.
            cv_.wait_until(l, std::min(end, std::chrono::steady_clock::now() + 20ms),
                           [&] { return wakes_ > 0; });
            wakes_ = 0;
            if (std::chrono::steady_clock::now() >= end) return pred();
        }
    }
    // Waits, without pumping, until a hand-over is queued.
    bool WaitForWake(std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock l(m_);
        return cv_.wait_for(l, limit, [&] { return wakes_ > 0; });
    }
    THandOver handOver;

  private:
    std::mutex m_;
    std::condition_variable cv_;
    int wakes_ = 0;
};

// A camera on 127.0.0.1 that answers every datagram it receives through respond(request, reply), run on
// its own thread. Misbehaving modes are written as respond functions.
class FakeCamera {
  public:
    using Reply = std::function<void(std::span<const std::uint8_t>)>;
    using Respond = std::function<void(const std::vector<std::uint8_t>&, const Reply&)>;

    explicit FakeCamera(Respond respond) : respond_(std::move(respond)) {
        if (!sock_.Open("127.0.0.1", 0)) throw std::runtime_error("camera socket");
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeCamera() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t Port() const { return sock_.LocalPort(); }
    std::vector<std::vector<std::uint8_t>> Received() {
        std::lock_guard l(m_);
        return received_;
    }

  private:
    void Run() {
        std::vector<std::uint8_t> buf(2048);
        while (!stop_) {
            pollfd p{sock_.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n =
                ::recvfrom(sock_.Fd(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            std::vector<std::uint8_t> got(buf.begin(), buf.begin() + n);
            {
                std::lock_guard l(m_);
                received_.push_back(got);
            }
            const std::uint16_t port = ntohs(from.sin_port);
            respond_(got, [&](std::span<const std::uint8_t> d) { sock_.SendTo("127.0.0.1", port, d); });
        }
    }

    Respond respond_;
    net::TUdpSocket sock_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::vector<std::uint8_t>> received_;
};

std::vector<std::uint8_t> Answer(std::uint8_t macLast, std::string_view ip) {
    std::vector<std::uint8_t> d(516, 0);
    d[0] = 'D', d[1] = 'H', d[2] = 0x01, d[3] = 0x08;
    std::copy(ip.begin(), ip.end(), d.begin() + 4);
    std::uint8_t mac[6] = {0x00, 0x62, 0x6E, 0x00, 0x00, macLast};
    std::copy(std::begin(mac), std::end(mac), d.begin() + 4 + 80);
    d[4 + 86] = 80;
    return d;
}

std::vector<std::uint8_t> SettingAnswer(std::uint32_t value) {
    std::vector<std::uint8_t> d(328, 0);
    d[0] = 'D', d[1] = 'H', d[2] = 0x02, d[3] = 0x08;
    for (int i = 0; i < 4; ++i)
        d[324 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return d;
}

cgi::TCgiNetConfig LoopbackConfig(std::uint16_t cameraPort) {
    cgi::TCgiNetConfig c;
    c.bindAddress = "127.0.0.1";
    c.broadcastAddress = "127.0.0.1";
    c.cameraPort = cameraPort;
    c.searchPort = 0;
    c.settingPort = 0;
    return c;
}

TDevInfo NewSettings() {
    TDevInfo n;
    n.Family = dfCgi;
    n.Mac = "00:62:6E:00:00:07";
    n.MacKey = "00626E000007";
    n.IP = "192.168.1.91";
    n.Netmask = "255.255.255.0";
    n.Gateway = "192.168.1.1";
    n.Dns1 = "8.8.8.8";
    n.Dns2 = "208.67.222.222";
    n.HttpPort = 81;
    n.IpMode = 2;
    return n;
}

bool IsKind(const std::vector<std::uint8_t>& d, std::uint16_t kind) {
    return cgi::KindOf(d) == kind;
}

} // namespace

TEST(CgiSearch, HandsEachAnswerToTheUiThreadAndEndsByItself) {
    FakeCamera camera([](const std::vector<std::uint8_t>& got, const FakeCamera::Reply& reply) {
        if (!IsKind(got, cgi::kKindSearch)) return;
        reply(Hex("00112233")); // garbage
        reply(Hex("44480101")); // a search, as another program's would arrive
        reply(Answer(1, "10.0.0.1"));
        reply(Answer(2, "10.0.0.2/admin")); // refused: not an address
        reply(Answer(3, "10.0.0.3"));
    });
    TestLoop loop;
    cgi::TCgiSearch search(loop.handOver, LoopbackConfig(camera.Port()));
    std::vector<TDevInfo> got;
    bool onUiThread = true;
    ASSERT_TRUE(search.SearchCgiCameras([&](const TDevInfo& r) {
        onUiThread = onUiThread && loop.handOver.IsUiThread();
        got.push_back(r);
    }));
    ASSERT_TRUE(loop.PumpUntil([&] { return !search.Running(); }));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(got[0].Mac, "00:62:6E:00:00:01");
    EXPECT_EQ(got[0].IP, "10.0.0.1");
    EXPECT_EQ(got[1].Mac, "00:62:6E:00:00:03");
    auto received = camera.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], Hex("44480101"));

    // A finished pass makes room for the next one.
    ASSERT_TRUE(search.SearchCgiCameras(nullptr));
    EXPECT_TRUE(loop.PumpUntil([&] { return !search.Running(); }));
}

TEST(CgiSearch, SkipsAPassWhileThePortIsHeld) {
    TestLoop loop;
    net::TUdpSocket busy;
    ASSERT_TRUE(busy.Open("127.0.0.1", 0));
    auto config = LoopbackConfig(busy.LocalPort()); // nobody answers
    config.searchPort = busy.LocalPort();
    cgi::TCgiSearch held(loop.handOver, config);
    EXPECT_FALSE(held.SearchCgiCameras(nullptr));
    EXPECT_FALSE(held.Running());

    cgi::TCgiSearch search(loop.handOver, LoopbackConfig(busy.LocalPort()));
    ASSERT_TRUE(search.SearchCgiCameras(nullptr));
    EXPECT_FALSE(search.SearchCgiCameras(nullptr)); // the previous pass still listens
    search.Stop();
    EXPECT_FALSE(search.Running());
}

TEST(CgiSearch, StopsWhileAHandOverWaitsForTheUiThread) {
    FakeCamera camera([](const std::vector<std::uint8_t>& got, const FakeCamera::Reply& reply) {
        if (IsKind(got, cgi::kKindSearch)) reply(Answer(1, "10.0.0.1"));
    });
    TestLoop loop;
    bool ran = false;
    {
        cgi::TCgiSearch search(loop.handOver, LoopbackConfig(camera.Port()));
        ASSERT_TRUE(search.SearchCgiCameras([&](const TDevInfo&) { ran = true; }));
        // The receive thread now waits for this thread, which does not pump but shuts down.
        ASSERT_TRUE(loop.WaitForWake());
        search.Stop();
        EXPECT_FALSE(search.Running());
    }
    loop.handOver.Pump(); // the dropped hand-over never runs
    EXPECT_FALSE(ran);
}

TEST(CgiSetting, ConfirmedLateAfterOwnBroadcastAndNoise) {
    FakeCamera camera([](const std::vector<std::uint8_t>& got, const FakeCamera::Reply& reply) {
        if (!IsKind(got, cgi::kKindSetting)) return;
        reply(got);                   // what our own broadcast looks like when it comes back
        reply(Hex("4448 0108 00*8")); // a short search answer of some other camera
        // A slow camera: confirms well after the first 30 ms slice.
        std::this_thread::sleep_for(300ms);
        reply(SettingAnswer(0x8000));
    });
    TDevInfo n = NewSettings();
    EXPECT_EQ(cgi::SetCgiNetwork("admin", "secret", n, n, LoopbackConfig(camera.Port())),
              cgi::TSettingAnswer::Taken);
    auto received = camera.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], cgi::BuildSetting("admin", "secret", n));
}

TEST(CgiSetting, RefusalAndSilence) {
    FakeCamera refusing([](const std::vector<std::uint8_t>& got, const FakeCamera::Reply& reply) {
        if (IsKind(got, cgi::kKindSetting)) reply(SettingAnswer(0x0001));
    });
    TDevInfo n = NewSettings();
    EXPECT_EQ(cgi::SetCgiNetwork("admin", "secret", n, n, LoopbackConfig(refusing.Port())),
              cgi::TSettingAnswer::Refused);

    FakeCamera silent([](const std::vector<std::uint8_t>&, const FakeCamera::Reply&) {});
    auto config = LoopbackConfig(silent.Port());
    config.settingWait = 400ms;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cgi::SetCgiNetwork("admin", "secret", n, n, config), cgi::TSettingAnswer::NoAnswer);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2000ms); // the wait is bounded
    EXPECT_EQ(silent.Received().size(), 1u);

    // Settings that cannot be written are not sent.
    n.IP = "";
    EXPECT_EQ(cgi::SetCgiNetwork("admin", "secret", n, n, config), cgi::TSettingAnswer::NotSent);
    EXPECT_EQ(silent.Received().size(), 1u);
}

TEST(CgiSetting, OwnDatagramOnTheSameSocketIsSkipped) {
    // Sending from the camera port to the camera port: the datagram comes back to our own socket, as
    // the broadcast does. Taking it for an answer would end at once with a refusal.
    net::TUdpSocket probe;
    ASSERT_TRUE(probe.Open("127.0.0.1", 0));
    const std::uint16_t port = probe.LocalPort();
    probe.Close();
    auto config = LoopbackConfig(port);
    config.settingPort = port;
    config.settingWait = 300ms;
    TDevInfo n = NewSettings();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cgi::SetCgiNetwork("admin", "secret", n, n, config), cgi::TSettingAnswer::NoAnswer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}
