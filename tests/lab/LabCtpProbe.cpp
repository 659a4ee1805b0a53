// Runs inside the lab's PC namespace (qm-lab run --sim "--ctp 3" -- lab_ctp_probe): broadcasts the
// CTP search the way the program does and counts the simulated cameras that answer.
// Refuses to send anything unless it really runs in the lab's PC namespace.

#include "camsim/Simulator.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

const std::string kSearch = "SEARCH * CTP/1.0\r\nFrom:0.0.0.0\r\n\r\n";
constexpr auto kWindow = 2s; // how long the answers to one broadcast are collected

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// True when this process's network namespace is the lab's PC namespace.
bool InLabPcNamespace() {
    const std::string ns = Env("QM_LAB_PC_NS");
    struct stat own {
    }, lab{};
    return !ns.empty() && stat("/proc/self/ns/net", &own) == 0 &&
           stat(("/run/netns/" + ns).c_str(), &lab) == 0 && own.st_dev == lab.st_dev &&
           own.st_ino == lab.st_ino;
}

std::string MacOf(const std::string& answer) {
    const std::size_t at = answer.find("\r\n-mac ");
    if (at == std::string::npos) return {};
    const std::size_t begin = at + 7;
    return answer.substr(begin, answer.find("\r\n", begin) - begin);
}

class LabCtpSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!InLabPcNamespace()) GTEST_FAIL() << "not in a qm-lab PC namespace; run it through qm-lab run";
        control_ = Env("QM_SIM_CONTROL");
        ASSERT_FALSE(control_.empty()) << "QM_SIM_CONTROL not set (qm-lab run --sim ...)";
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd_, 0);
        const int on = 1;
        ASSERT_EQ(setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
        // The program's CTP socket: bound to the search port on every address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(7999);
        ASSERT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    }
    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }

    struct Pass {
        std::map<std::string, std::string> answersByMac; // MAC -> sender address
        int ownSearches = 0;                             // our broadcast, come back to our own socket
        int other = 0;
    };

    // One broadcast of the search, then everything that arrives within the window.
    Pass Broadcast() {
        Pass pass;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(7999);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        EXPECT_EQ(sendto(fd_, kSearch.data(), kSearch.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(kSearch.size()));
        const auto deadline = std::chrono::steady_clock::now() + kWindow;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) != 1) break;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            const std::string datagram(buf, static_cast<std::size_t>(n));
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            if (datagram == kSearch) {
                ++pass.ownSearches;
            } else if (datagram.starts_with("REPLY * CTP/1.0\r\n") && !MacOf(datagram).empty()) {
                EXPECT_EQ(pass.answersByMac.count(MacOf(datagram)), 0u)
                    << "two answers from " << MacOf(datagram);
                pass.answersByMac[MacOf(datagram)] = ip;
            } else {
                ++pass.other;
            }
        }
        return pass;
    }

    std::string Control(const std::string& command) {
        std::string error;
        auto answer = qm::camsim::ControlRequest(control_, command, 2s, &error);
        return answer ? *answer : "no answer: " + error;
    }

    std::string control_;
    int fd_ = -1;
};

TEST_F(LabCtpSearch, EveryCameraAnswersTheBroadcastAndAStoppedOneFallsSilent) {
    Pass first = Broadcast();
    ASSERT_EQ(first.answersByMac.size(), 3u);
    EXPECT_EQ(first.other, 0);
    // A limited broadcast is also delivered to the sender's own socket on the search port.
    EXPECT_EQ(first.ownSearches, 1);
    for (const auto& [mac, ip] : first.answersByMac)
        EXPECT_TRUE(ip.starts_with("192.168.77.")) << mac << " " << ip;

    const std::string stopped = first.answersByMac.begin()->first;
    ASSERT_EQ(Control("stop " + stopped), "OK stopped " + stopped);

    Pass second = Broadcast();
    EXPECT_EQ(second.answersByMac.size(), 2u);
    EXPECT_EQ(second.answersByMac.count(stopped), 0u);
    // Two searches, three answers then two; nothing else happened (further counters may follow).
    EXPECT_THAT(Control("stats"),
                ::testing::StartsWith("OK ctp.searches=2 ctp.replies=5 ctp.ignored=0 ctp.commands=0 "
                                      "ctp.denied=0 ctp.settings=0 ctp.refused=0"));
}

} // namespace
