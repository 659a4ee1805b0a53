// Answers per second ingested through the manager's real listener socket on loopback, against a bare
// recvfrom loop on a socket of its own, both fed by the same sender for the same time. Prints the ratio.

#include "discovery/DiscoveryManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

using namespace std::chrono;

namespace {

// Both rates are measured over this window and divided by it, not by the time that actually
// elapsed.
constexpr auto kRun = milliseconds(1500);

std::vector<std::string> Answers() {
    std::vector<std::string> v;
    for (int i = 0; i < 1000; ++i) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "00:0E:53:00:%02X:%02X", (i >> 8) & 255, i & 255);
        v.push_back(std::string("REPLY * CTP/1.0\r\n-sn E1\r\n-name Cam\r\n-ip 10.0.") +
                    std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) +
                    "\r\n-netmask 255.0.0.0\r\n-portctp 80\r\n-mac " + mac +
                    "\r\n-gw 10.0.0.1\r\n-version 1.0\r\n\r\n");
    }
    return v;
}

// Sends answers to port as fast as the socket takes them until stop.
void Blast(std::uint16_t port, const std::atomic<bool>& stop) {
    qm::net::TUdpSocket s;
    // Port 0 lets the system choose one; if opening fails the sender quits at once and the
    // receiver counts nothing.
    if (!s.Open("127.0.0.1", 0)) return;
    auto answers = Answers();
    // stop is checked before every datagram, and SendTo's result is ignored, so a datagram the
    // socket refuses is simply skipped.
    for (std::size_t i = 0; !stop; i = (i + 1) % answers.size())
        s.SendTo("127.0.0.1", port, answers[i]);
}

double BareRecvRate() {
    qm::net::TUdpSocket r;
    r.Open("127.0.0.1", 0);
    std::atomic<bool> stop{false};
    std::thread sender(Blast, r.LocalPort(), std::cref(stop));
    char buf[1024];
    std::uint64_t n = 0;
    auto end = steady_clock::now() + kRun;
    while (steady_clock::now() < end) {
        pollfd p{r.Fd(), POLLIN, 0};
        // The 50 ms poll timeout lets the loop re-check the deadline even when nothing arrives.
        if (::poll(&p, 1, 50) <= 0) continue;
        if (::recvfrom(r.Fd(), buf, sizeof buf, 0, nullptr, nullptr) > 0) ++n;
    }
    stop = true;
    sender.join();
    // For example, 300,000 datagrams over 1.5 s gives 200,000 per second.
    return n / duration<double>(kRun).count();
}

double ManagerRate() {
    std::mutex m;
    std::condition_variable cv;
    bool woken = false;
    // Stands in for the window's wake-up: woken is set under the mutex before notifying, so the
    // waiting loop cannot miss it.
    qm::THandOver ui([&] {
        {
            std::lock_guard l(m);
            woken = true;
        }
        cv.notify_one();
    });
    qm::TDiscoveryConfig cfg = qm::TDiscoveryConfig::Loopback(44000);
    qm::TDiscoveryManager mgr(ui, cfg);
    mgr.StartDiscovery();
    std::atomic<bool> stop{false};
    // The sender aims at the manager's IdUDPServer4 listener.
    std::thread sender(Blast, mgr.ListenerPort(qm::TDiscoveryManager::IdUDPServer4), std::cref(stop));
    auto end = steady_clock::now() + kRun;
    // Only the difference in Ingested is counted, so anything taken in before this point is left
    // out.
    std::uint64_t start = mgr.Ingested();
    while (steady_clock::now() < end) { // the UI thread: pump whenever woken
        {
            std::unique_lock l(m);
            // The predicate catches a notification that came before the wait began; the 50 ms
            // limit bounds how long a missed wake-up can stall the loop.
            cv.wait_for(l, milliseconds(50), [&] { return woken; });
            woken = false;
        }
        // Pump runs after every wait, whether or not the wait was woken.
        ui.Pump();
    }
    // Sampled before the sender stops, so datagrams after the deadline are not counted.
    std::uint64_t n = mgr.Ingested() - start;
    stop = true;
    sender.join();
    mgr.StopDiscovery();
    return n / duration<double>(kRun).count();
}

} // namespace

int main() {
    // The two runs are sequential, so they never compete for the CPU or the loopback.
    double bare = BareRecvRate();
    double mgr = ManagerRate();
    std::printf("bare recvfrom loop: %.0f datagrams/s\n", bare);
    std::printf("discovery manager:  %.0f datagrams/s\n", mgr);
    // A bare rate of 0 makes this division print inf or nan.
    std::printf("ratio manager/bare: %.2f (goal >= 0.5)\n", mgr / bare);
    return 0;
}
