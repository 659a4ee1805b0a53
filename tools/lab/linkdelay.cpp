// qm-linkdelay: a cable with a delay. Joins two interfaces of one namespace (neither a bridge port
// nor addressed) and hands every frame that arrives on one to the other after a fixed delay, in both
// directions and in order, as "tc qdisc ... netem delay" on both ends of a link would on kernels that
// have netem.
//
//   qm-linkdelay IF_A IF_B MICROSECONDS [SECONDS]
//
// Runs until SIGINT/SIGTERM or for SECONDS (default 600). The frames keep their offload state
// (PACKET_VNET_HDR), so checksums the sender left to the device are still filled in on the way out.
// As root, inside a lab namespace: it sees every frame of both interfaces.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stop = 0;

void OnSignal(int) {
    stop = 1;
}

// A packet socket that takes every frame arriving on the interface (not those it sends itself).
int OpenPort(const char* name) {
    const unsigned index = if_nametoindex(name);
    if (index == 0) {
        std::fprintf(stderr, "qm-linkdelay: no interface %s\n", name);
        return -1;
    }
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    const int on = 1, buffer = 4 << 20;
    if (fd < 0 || setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on) != 0) {
        std::fprintf(stderr, "qm-linkdelay: packet socket on %s: %s\n", name, std::strerror(errno));
        return -1;
    }
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(index);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        std::fprintf(stderr, "qm-linkdelay: bind to %s: %s\n", name, std::strerror(errno));
        return -1;
    }
    return fd;
}

struct TFrame {
    Clock::time_point due;
    int out;
    std::vector<char> bytes;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: qm-linkdelay IF_A IF_B MICROSECONDS [SECONDS]\n");
        return 2;
    }
    const auto delay = std::chrono::microseconds(std::strtol(argv[3], nullptr, 10));
    const auto end = Clock::now() + std::chrono::seconds(argc == 5 ? std::strtol(argv[4], nullptr, 10) : 600);
    if (delay.count() < 0 || delay > std::chrono::seconds(10)) return 2;
    const int a = OpenPort(argv[1]), b = OpenPort(argv[2]);
    if (a < 0 || b < 0) return 1;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    // One delay for both ways: the queue is in order of departure.
    std::deque<TFrame> queue;
    std::vector<char> buffer(1 << 17);
    while (!stop && Clock::now() < end) {
        const auto now = Clock::now();
        while (!queue.empty() && queue.front().due <= now) {
            const TFrame& f = queue.front();
            // A full device queue drops the frame, as a cable would.
            (void)send(f.out, f.bytes.data(), f.bytes.size(), 0);
            queue.pop_front();
        }
        const auto wait = queue.empty() ? std::chrono::nanoseconds(std::chrono::milliseconds(100))
                                        : std::chrono::nanoseconds(queue.front().due - now);
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (ppoll(p, 2, &timeout, nullptr) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & POLLIN)) continue;
            for (;;) {
                const ssize_t n = recv(p[i].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                queue.push_back({Clock::now() + delay, i == 0 ? b : a,
                                 std::vector<char>(buffer.data(), buffer.data() + n)});
            }
        }
    }
    close(a);
    close(b);
    return 0;
}
