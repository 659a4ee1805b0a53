// Socket upgrade throughput against the protocol's own limit. The camera answers every request
// before the next may go out, so the limit is a bare loop that makes the same exchange over the same
// kind of socket (TCP, no delay) with the same camera: the echo, each FILE, its "DATA c" requests
// (head and scrambled payload in one write, the payload's MD5 kept as it goes), its MD5 and the CMD
// records, waiting for each final "REPLY" line. Both are timed from the transfer connection's connect
// to its close; the session's fixed pauses are set to nothing and its S1 and S3 (and the bare loop's
// login and return check) lie outside the timing. Rounds alternate which of the two goes first.
//
//   bench_socket_upgrade [--target ADDR:PORT] [--mb N] [--rounds N] [--label TEXT]
//
// Without --target the simulated CTP camera runs in this process on 127.0.0.1; with it, the camera at
// ADDR:PORT must be the simulator's CTP camera "admin"/"tulve" (bench/upgrade/socket_upgrade.sh runs
// it so in the lab). Prints each round, then the medians, the ratio bare / session (median of the
// rounds' ratios and their spread) and a "result" line for scripts.

#include "camsim/Simulator.h"
#include "discovery/CtpSession.h"
#include "upgrade/SocketUpgrade.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace qm::upgrade;

constexpr const char* kMac = "02:00:00:00:05:99";
constexpr const char* kUser = "admin";
constexpr const char* kPassword = "tulve";

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A blocking TCP connection with no delay; every receive and send gives up after 10 s.
class TConnection {
  public:
    explicit TConnection(const sockaddr_in& to) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const timeval limit{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    }
    ~TConnection() {
        if (fd_ >= 0) close(fd_);
    }
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;

    bool Connected() const { return connected_; }

    bool Send(const void* data, std::size_t size) {
        const char* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = send(fd_, at, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    bool Send(std::string_view text) { return Send(text.data(), text.size()); }

    // Reads reply lines up to the final one: true for "REPLY OK", after any "REPLY Continue".
    bool ReplyOk() {
        for (;;) {
            const std::size_t end = in_.find("\r\n");
            if (end == std::string::npos) {
                if (!Fill()) return false;
                continue;
            }
            const TReplyKind kind = ClassifyReply(std::string_view(in_).substr(0, end));
            in_.erase(0, end + 2);
            if (kind == TReplyKind::Ok) return true;
            if (kind != TReplyKind::Continue) return false;
        }
    }

    // One whole CTP reply; true for status 200.
    bool CtpOk() {
        for (;;) {
            qm::ctp::TCtpReply reply;
            std::size_t consumed = 0;
            switch (qm::ctp::ParseReply(in_, false, reply, consumed)) {
            case qm::ctp::TReplyParse::Complete:
                in_.erase(0, consumed);
                return reply.Ok();
            case qm::ctp::TReplyParse::Malformed:
                return false;
            case qm::ctp::TReplyParse::Incomplete:
                if (!Fill()) return false;
            }
        }
    }

  private:
    bool Fill() {
        char buffer[512];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        in_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    std::string in_;
};

// Until the camera answers a keepalive (it restarts after each transfer); false after 10 s.
bool WaitForCamera(const sockaddr_in& to) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        TConnection c(to);
        if (c.Connected() && c.Send(qm::ctp::FrameRequest("keepalive", "\r\n")) && c.CtpOk()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The bare loop: S1 (login, "exit") untimed, then the transfer; its seconds, or a negative number.
double BareTransfer(const sockaddr_in& to, const TPackage& package, const TScrambleKey& key) {
    {
        TConnection s1(to);
        const std::string login =
            qm::ctp::FrameRequest("cfgusr", std::string("-login ") + kUser + ":" + kPassword + "\r\n\r\n");
        if (!s1.Connected() || !s1.Send(login) || !s1.CtpOk() || !s1.Send("CMD exit CTP/1.0\r\n") ||
            !s1.CtpOk())
            return -1;
    }
    std::vector<std::uint8_t> request(kMaxRequestSize);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // "WORD n\r\n" and the payload, scrambled when key is given, in one write.
    auto exchange = [&](TConnection& c, const char* word, std::span<const std::uint8_t> payload,
                        const TScrambleKey* scramble) {
        const int head = std::snprintf(reinterpret_cast<char*>(request.data()), request.size(), "%s %zu\r\n",
                                       word, payload.size());
        std::uint8_t* out = request.data() + head;
        for (std::size_t i = 0; i < payload.size(); ++i)
            out[i] = scramble ? payload[i] ^ (*scramble)[i % 8] : payload[i];
        if (std::strcmp(word, "DATA") == 0) EVP_DigestUpdate(md5.get(), out, payload.size());
        return c.Send(request.data(), static_cast<std::size_t>(head) + payload.size()) && c.ReplyOk();
    };

    const auto start = Clock::now();
    {
        TConnection s2(to);
        if (!s2.Connected()) return -1;
        const std::string_view echo = "echo hello";
        if (!exchange(s2, "CMD", {reinterpret_cast<const std::uint8_t*>(echo.data()), echo.size()}, nullptr))
            return -1;
        for (const TPackageRecord& record : package.records) {
            const auto data = package.Data(record);
            if (record.type == TRecordType::Command) {
                if (!exchange(s2, "CMD", data, &key)) return -1;
                continue;
            }
            if (record.type != TRecordType::File) continue;
            const std::string text = record.name + " " + std::to_string(data.size());
            if (!exchange(s2, "FILE", {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                          nullptr))
                return -1;
            EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
            for (std::size_t at = 0; at < data.size(); at += kDataChunk)
                if (!exchange(s2, "DATA", data.subspan(at, std::min(kDataChunk, data.size() - at)), &key))
                    return -1;
            std::uint8_t digest[16];
            unsigned int length = 0;
            EVP_DigestFinal_ex(md5.get(), digest, &length);
            if (!exchange(s2, "MD5", digest, nullptr)) return -1;
        }
    }
    return Seconds(Clock::now() - start);
}

// The session with its pauses set to nothing; the seconds from its transfer connect to the close, or
// a negative number.
double SessionTransfer(const std::string& path, const std::string& host, std::uint16_t port) {
    TUpgradeOptions upgrade;
    upgrade.timings.modeSwitch = upgrade.timings.afterTransfer = upgrade.timings.afterReturn = {};
    upgrade.timings.restart = std::chrono::milliseconds(60);
    upgrade.timings.retryInterval = std::chrono::milliseconds(50);
    Clock::time_point start{}, end{};
    const TUpgradeResult result =
        UpgradeBySocket(path, {host, port, kUser, kPassword}, upgrade, [&](const TUpgradeProgress& p) {
            if (p.phase == TUpgradePhase::Connect) start = Clock::now();
            if (p.phase == TUpgradePhase::Finish) end = Clock::now();
        });
    if (!result.Ok()) {
        std::fprintf(stderr, "upgrade failed: %s (%s)\n", std::string(ToString(result.error)).c_str(),
                     result.detail.c_str());
        return -1;
    }
    return Seconds(end - start);
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_socket_upgrade [--target ADDR:PORT] [--mb N] [--rounds N] [--label TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string target, label = "loopback";
    std::size_t megabytes = 16;
    int rounds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const char* value = argv[++i];
        if (arg == "--target")
            target = value;
        else if (arg == "--mb")
            megabytes = std::strtoul(value, nullptr, 10);
        else if (arg == "--rounds")
            rounds = std::atoi(value);
        else if (arg == "--label")
            label = value;
        else
            return Usage();
    }
    if (megabytes == 0 || megabytes > 200 || rounds < 1 || rounds > 50) return Usage();

    std::vector<std::uint8_t> data(megabytes << 20);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    const std::string command = "flash rootfs.img";
    const std::vector<std::uint8_t> bytes = BuildPackage(
        std::vector<TPackageEntry>{{"FILE", "rootfs.img", data},
                                   {"CMD ", "", std::vector<std::uint8_t>(command.begin(), command.end())}});
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qm_bench_upgrade_" + std::to_string(getpid()) + ".pk2"))
            .string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    TPackage package;
    if (!ReadPackage(path, package).Ok()) {
        std::fprintf(stderr, "the package does not read back\n");
        return 1;
    }

    std::unique_ptr<qm::camsim::Simulator> sim;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    if (target.empty()) {
        qm::camsim::SimulatorOptions options;
        options.listenAddress = "127.0.0.1";
        options.ctpPort = 0;
        options.families = {qm::camsim::Family::Ctp};
        options.restartPauseMs = 50;
        options.tcp = qm::camsim::TcpPorts::PerCamera;
        sim = std::make_unique<qm::camsim::Simulator>(options);
        std::string error;
        auto camera = sim->MakeCamera(
            std::string("family=ctp,mac=") + kMac + ",user=" + kUser + ",password=" + kPassword, &error);
        if (!camera || !sim->cameras().Add(*camera) || !sim->Start(&error)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return 1;
        }
        port = sim->Port(std::string("http/") + kMac);
    } else {
        const std::size_t colon = target.rfind(':');
        if (colon == std::string::npos) return Usage();
        host = target.substr(0, colon);
        port = static_cast<std::uint16_t>(std::strtoul(target.c_str() + colon + 1, nullptr, 10));
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (port == 0 || inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) return Usage();

    const double mb = static_cast<double>(package.FileDataBytes()) / (1 << 20);
    std::printf("%s: %.1f MB of file data, %zu requests a transfer, %d rounds\n", label.c_str(), mb,
                static_cast<std::size_t>(package.FileDataBytes() / kDataChunk + 5), rounds);
    std::vector<double> sessionTimes, bareTimes, ratios;
    int rc = 0;
    for (int round = 0; round < rounds && rc == 0; ++round) {
        double session = -1, bare = -1;
        for (int k = 0; k < 2; ++k) {
            if (!WaitForCamera(to)) {
                std::fprintf(stderr, "the camera does not answer\n");
                rc = 1;
                break;
            }
            if ((k == 0) == (round % 2 == 0))
                session = SessionTransfer(path, host, port);
            else
                bare = BareTransfer(to, package, DefaultScrambleKey());
        }
        if (rc != 0) break;
        if (session <= 0 || bare <= 0) {
            std::fprintf(stderr, "round %d failed (session %.3f s, bare %.3f s)\n", round + 1, session, bare);
            rc = 1;
            break;
        }
        sessionTimes.push_back(session);
        bareTimes.push_back(bare);
        ratios.push_back(bare / session);
        std::printf("  round %d (%s first): session %.3f s, bare %.3f s, ratio %.3f\n", round + 1,
                    round % 2 == 0 ? "session" : "bare", session, bare, bare / session);
        std::fflush(stdout);
    }
    std::remove(path.c_str());
    if (rc != 0) return rc;
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    const double session = Median(sessionTimes), bare = Median(bareTimes), ratio = Median(ratios);
    std::printf("%s: session %.3f s (%.1f MB/s), bare loop %.3f s (%.1f MB/s), medians\n", label.c_str(),
                session, mb / session, bare, mb / bare);
    std::printf("%s: ratio bare / session %.3f (rounds %.3f .. %.3f; goal >= 0.9)\n", label.c_str(), ratio,
                *lo, *hi);
    std::printf("result %s ratio=%.3f min=%.3f max=%.3f session=%.3f bare=%.3f mb=%.1f\n", label.c_str(),
                ratio, *lo, *hi, session, bare, mb);
    return 0;
}
