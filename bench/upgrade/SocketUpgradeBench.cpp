// Socket upgrade throughput: a 16 MB package sent to a simulated CTP camera on loopback, against a
// plain TCP copy of the same bytes to the same host in the same run. The session's fixed pauses are
// set to nothing and the transfer is timed from its first record to its last reply, so only the
// transfer itself is compared. Prints both rates and their ratio (upgrade / plain).
//
//   bench_socket_upgrade [MB]     (default 16)

#include "camsim/Simulator.h"
#include "upgrade/SocketUpgrade.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace qm::upgrade;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Sends bytes over one TCP connection to a reader on 127.0.0.1 that takes everything; the time until
// the reader has the last byte.
double PlainCopy(const std::vector<std::uint8_t>& bytes) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    Clock::time_point received;
    std::thread reader([&] {
        const int fd = accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 16);
        std::size_t total = 0;
        while (total < bytes.size()) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            total += static_cast<std::size_t>(n);
        }
        received = Clock::now();
        close(fd);
    });
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    reader.join();
    close(fd);
    close(listener);
    return Seconds(received - start);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    std::vector<std::uint8_t> data(megabytes << 20);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const std::vector<std::uint8_t> package =
        BuildPackage(std::vector<TPackageEntry>{{"FILE", "rootfs.img", data}});
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qm_bench_upgrade_" + std::to_string(getpid()) + ".pk2"))
            .string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));

    qm::camsim::SimulatorOptions options;
    options.listenAddress = "127.0.0.1";
    options.ctpPort = 0;
    options.families = {qm::camsim::Family::Ctp};
    options.restartPauseMs = 50;
    options.tcp = qm::camsim::TcpPorts::PerCamera;
    qm::camsim::Simulator sim(options);
    std::string error;
    auto camera = sim.MakeCamera("family=ctp,mac=02:00:00:00:05:99,user=admin,password=tulve", &error);
    if (!camera || !sim.cameras().Add(*camera) || !sim.Start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }

    TUpgradeOptions upgrade;
    upgrade.timings.modeSwitch = upgrade.timings.afterTransfer = upgrade.timings.afterReturn = {};
    upgrade.timings.restart = std::chrono::milliseconds(60);
    upgrade.timings.retryInterval = std::chrono::milliseconds(50);
    Clock::time_point transferStart{}, transferEnd{};
    const TUpgradeResult result =
        UpgradeBySocket(path, {"127.0.0.1", sim.Port("http/02:00:00:00:05:99"), "admin", "tulve"}, upgrade,
                        [&](const TUpgradeProgress& p) {
                            if (p.phase == TUpgradePhase::Transfer && transferStart == Clock::time_point{})
                                transferStart = Clock::now();
                            if (p.phase == TUpgradePhase::Finish) transferEnd = Clock::now();
                        });
    std::remove(path.c_str());
    if (!result.Ok()) {
        std::fprintf(stderr, "upgrade failed: %s (%s)\n", std::string(ToString(result.error)).c_str(),
                     result.detail.c_str());
        return 1;
    }
    const double upgradeSeconds = Seconds(transferEnd - transferStart);
    const double plainSeconds = PlainCopy(package);
    const double mb = static_cast<double>(package.size()) / (1 << 20);
    std::printf("package            %.1f MB\n", mb);
    std::printf("socket upgrade     %.3f s  %.1f MB/s (%zu requests, one reply each)\n", upgradeSeconds,
                mb / upgradeSeconds, data.size() / kDataChunk + 3);
    std::printf("plain TCP copy     %.3f s  %.1f MB/s\n", plainSeconds, mb / plainSeconds);
    std::printf("ratio              %.3f (goal >= 0.8)\n", plainSeconds / upgradeSeconds);
    return 0;
}
