// Runs in the lab's PC namespace with three simulated CTP cameras next door: the discovery manager, as
// the program runs it (broadcasts, real ports, the 1-second tick), must list all three within two ticks,
// and drop one that stops answering after its time to live while the others stay.

#include "discovery/DiscoveryManager.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono;

namespace {

// The UI thread's loop: pumps the hand-over when woken and ticks every second.
class TickLoop {
  public:
    TickLoop() : handOver([this] { Wake(); }) {}
    void Wake() {
        {
            std::lock_guard l(m_);
            woken_ = true;
        }
        cv_.notify_one();
    }
    // Runs ticks of manager until pred holds after a tick or maxTicks ticks ran; returns the ticks run.
    // observe runs after every pump.
    int RunTicks(qm::TDiscoveryManager& mgr, int maxTicks, const std::function<bool()>& pred,
                 const std::function<void()>& observe = nullptr) {
        for (int tick = 1; tick <= maxTicks; ++tick) {
            mgr.Tick();
            auto end = steady_clock::now() + milliseconds(1000);
            while (steady_clock::now() < end) {
                std::unique_lock l(m_);
                cv_.wait_until(l, end, [&] { return woken_; });
                woken_ = false;
                l.unlock();
                handOver.Pump();
                if (observe) observe();
            }
            if (pred()) return tick;
        }
        return -1;
    }
    qm::THandOver handOver;

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool woken_ = false;
};

std::string Control(const std::string& command) {
    const char* path = std::getenv("QM_SIM_CONTROL");
    if (!path) return "ERR no QM_SIM_CONTROL";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return "ERR connect";
    }
    std::string line = command + "\n";
    [[maybe_unused]] auto n = ::write(fd, line.data(), line.size());
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        reply += c;
    ::close(fd);
    return reply;
}

} // namespace

TEST(LabDiscovery, ThreeCtpCamerasFoundAndOneAgedOut) {
    ASSERT_NE(std::getenv("QM_SIM_CONTROL"), nullptr) << "run through qm-lab with --sim \"--ctp 3\"";
    TickLoop loop;
    qm::TDiscoveryManager mgr(loop.handOver);
    mgr.StartDiscovery();
    ASSERT_NE(mgr.ListenerPort(qm::TDiscoveryManager::IdUDPServer4), 0);

    int ticks = loop.RunTicks(mgr, 5, [&] { return mgr.Count() == 3; });
    ASSERT_NE(ticks, -1) << "found only " << mgr.Count();
    EXPECT_LE(ticks, 2);
    for (std::size_t i = 0; i < mgr.Count(); ++i) {
        EXPECT_EQ(mgr.At(i).Family, qm::dfCtp);
        EXPECT_FALSE(mgr.At(i).IP.empty());
    }

    std::string gone = mgr.At(0).Mac;
    ASSERT_EQ(Control("stop " + gone).rfind("OK", 0), 0u);
    int dropped = loop.RunTicks(mgr, 14, [&] { return mgr.FindByMac(gone) == nullptr; });
    ASSERT_NE(dropped, -1);
    EXPECT_GE(dropped, 9); // its time to live of 10 ticks
    EXPECT_EQ(mgr.Count(), 2u);
    mgr.StopDiscovery();
}

// 100 simulated cameras of each of the five families: all of them in the list within two ticks after
// the search the user starts (which alone runs the vendor library's search), each with its family's
// series letter. Prints the time from that search to the full list.
TEST(LabDiscovery, MixOfFamilies) {
    ASSERT_NE(std::getenv("QM_SIM_CONTROL"), nullptr) << "run through qm-lab with --sim \"--mix 500\"";
    ASSERT_EQ(std::getenv("QM_VENDORLIB_TARGET"), nullptr) << "the vendor library must broadcast here";
    const std::size_t expected = 500;
    TickLoop loop;
    qm::TDiscoveryConfig config;
    config.vendorLibrary = QM_VENDORLIB_PATH;
    qm::TDiscoveryManager mgr(loop.handOver, config);
    mgr.StartDiscovery();
    ASSERT_TRUE(mgr.VendorLib() && mgr.VendorLib()->Loaded()) << QM_VENDORLIB_PATH;
    auto start = steady_clock::now();
    mgr.StartSearch();
    steady_clock::time_point full{};
    int ticks = loop.RunTicks(
        mgr, 5, [&] { return mgr.Count() >= expected; },
        [&] {
            if (mgr.Count() >= expected && full == steady_clock::time_point{}) full = steady_clock::now();
        });
    ASSERT_NE(ticks, -1) << "found only " << mgr.Count();
    EXPECT_LE(ticks, 2);
    std::map<std::int32_t, int> perFamily;
    std::map<std::string, int> perSeries;
    for (std::size_t i = 0; i < mgr.Count(); ++i) {
        ++perFamily[mgr.At(i).Family];
        ++perSeries[std::string(qm::SeriesLetter(mgr.At(i).Family))];
    }
    for (std::int32_t family : {qm::dfCtp, qm::dfMoI, qm::dfBinary, qm::dfCgi, qm::dfVendorLib})
        EXPECT_EQ(perFamily[family], 100) << family;
    // Each answer keeps the adapter it arrived on (the vendor library does not tell).
    if (const char* camIf = std::getenv("QM_LAB_CAM_IF")) {
        const unsigned index = if_nametoindex(camIf);
        int elsewhere = 0;
        for (std::size_t i = 0; i < mgr.Count(); ++i)
            if (mgr.At(i).Family != qm::dfVendorLib && mgr.At(i).AdapterIndex != index) ++elsewhere;
        EXPECT_EQ(elsewhere, 0) << "cameras not on " << camIf;
    }
    EXPECT_EQ(perSeries["E"], 100); // CTP
    EXPECT_EQ(perSeries["F"], 100); // MO_I
    EXPECT_EQ(perSeries["H"], 200); // binary and vendor library
    EXPECT_EQ(perSeries["T"], 100); // CGI
    std::printf("all %zu cameras listed after %d tick(s), %lld ms after the first search pass\n", mgr.Count(),
                ticks, static_cast<long long>(duration_cast<milliseconds>(full - start).count()));
    mgr.StopDiscovery();
}
