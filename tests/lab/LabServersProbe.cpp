// Runs inside the lab's PC namespace next to one simulated CGI, CTP and MO_I camera, each with its
// own address (qm-lab run --cam-ips --sim "--cgi 1 --ctp 1 --moi 1 --move-addresses lan0" --
// lab_servers_probe): the cameras' control interfaces answer at their own addresses, all three on
// the same HTTP port number, each in its own protocol.
// Refuses to connect anywhere unless it really runs in the lab's PC namespace.

#include "camsim/Simulator.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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

// Sends request to address:port and returns what comes back until the camera closes the
// connection or the answer ends as given (at most 5 s); "<no connection>" when no connection is
// made within 2 s (an address that nobody holds is not answered at all).
std::string Exchange(const std::string& address, std::uint16_t port, const std::string& request,
                     const std::string& completeWhenEndsWith = "") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    std::string got;
    int error = 0;
    socklen_t errorLength = sizeof error;
    pollfd writable{fd, POLLOUT, 0};
    if ((connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) ||
        poll(&writable, 1, 2000) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 ||
        error != 0) {
        close(fd);
        return "<no connection>";
    }
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    for (const auto end = Clock::now() + 5s;;) {
        if (!completeWhenEndsWith.empty() && got.ends_with(completeWhenEndsWith)) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return got;
}

class LabServers : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!InLabPcNamespace()) GTEST_FAIL() << "not in a qm-lab PC namespace; run it through qm-lab run";
        control_ = Env("QM_SIM_CONTROL");
        ASSERT_FALSE(control_.empty()) << "QM_SIM_CONTROL not set (qm-lab run --sim ...)";
    }

    std::string Control(const std::string& command) {
        std::string error;
        auto answer = qm::camsim::ControlRequest(control_, command, 2s, &error);
        return answer ? *answer : "no answer: " + error;
    }
    // The address the simulator lists for the camera with this MAC.
    std::string AddressOf(const std::string& mac) {
        const std::string list = Control("list");
        const std::size_t at = list.find("/" + mac + "/");
        if (at == std::string::npos) return "";
        const std::size_t begin = at + mac.size() + 2;
        return list.substr(begin, list.find('/', begin) - begin);
    }
    std::uint16_t PortOf(const std::string& mac) {
        const std::string ports = Control("ports");
        const std::size_t at = ports.find(" http/" + mac + "=");
        return at == std::string::npos
                   ? 0
                   : static_cast<std::uint16_t>(std::stoi(ports.substr(at + mac.size() + 7)));
    }

    std::string control_;
};

TEST_F(LabServers, EachCameraAnswersAtItsOwnAddress) {
    const std::string cgi = "02:51:4D:09:00:01", ctp = "02:51:4D:05:00:01", moi = "02:51:4D:02:00:01";
    for (const std::string& mac : {cgi, ctp, moi}) {
        ASSERT_TRUE(AddressOf(mac).starts_with("192.168.77.")) << Control("list");
        ASSERT_EQ(PortOf(mac), 8001) << "derived cameras share their HTTP port number: " << Control("ports");
    }

    const std::string params = Exchange(
        AddressOf(cgi), 8001, "GET /get_params.cgi?user=admin&pwd=admin HTTP/1.1\r\nHost: camera\r\n\r\n");
    EXPECT_TRUE(params.starts_with("HTTP/1.1 200 OK\r\n")) << params;
    EXPECT_NE(params.find("\r\n\r\nvar alias=\"CGI Camera 1\";\r\n"), std::string::npos) << params;
    EXPECT_NE(params.find("var wifi_enable="), std::string::npos) << params;

    EXPECT_EQ(Exchange(AddressOf(ctp), 8001, "CMD keepalive CTP/1.0\r\nContent-Length:2\r\n\r\n\r\n",
                       "\r\n\r\n\r\n"),
              "CTP/1.0 200 OK\r\nContent-Length:2\r\n\r\n\r\n");

    // The MO_I camera checks its account as the login dialog sends it: query and basic authorization.
    const std::string moiParams =
        Exchange(AddressOf(moi), 8001,
                 "GET /get_params.cgi?user=admin&pwd=admin HTTP/1.1\r\nHost: camera\r\n"
                 "Authorization: Basic YWRtaW46YWRtaW4=\r\n\r\n");
    EXPECT_TRUE(moiParams.starts_with("HTTP/1.1 200 OK\r\n")) << moiParams;
    EXPECT_NE(moiParams.find("var ddns_service=7;"), std::string::npos) << moiParams;

    // The same port at the CGI camera's address speaks HTTP, not CTP.
    EXPECT_TRUE(Exchange(AddressOf(cgi), 8001, "CMD keepalive CTP/1.0\r\nContent-Length:2\r\n\r\n\r\n")
                    .starts_with("HTTP/1.1 400 Bad Request\r\n"));
    // Nobody listens at the camera namespace's own address.
    EXPECT_EQ(Exchange("192.168.77.10", 8001, "GET / HTTP/1.1\r\n\r\n"), "<no connection>");

    const std::string stats = Control("stats");
    EXPECT_NE(stats.find(" ctp.commands=1 "), std::string::npos) << stats;
    EXPECT_NE(stats.find(" cgi.http=2 "), std::string::npos) << stats;
    EXPECT_NE(stats.find(" moi.http=1 "), std::string::npos) << stats;
}

// The CTP camera takes "CMD setip" from the broadcast; after its restart pause its session answers
// at the new address, and the old one is gone.
TEST_F(LabServers, CtpCameraMovedBySetIpAnswersAtItsNewAddress) {
    const std::string ctp = "02:51:4D:05:00:01";
    const std::string oldAddress = AddressOf(ctp);
    ASSERT_TRUE(oldAddress.starts_with("192.168.77.")) << Control("list");
    const std::string body =
        "\r\n-sn CTPSIM00001\r\n-interface " + oldAddress +
        "\r\n-pswd admin\r\n-dhcpen 0\r\n-ip 192.168.77.160\r\n-netmask 255.255.255.0\r\n"
        "-defgw 192.168.77.1\r\n-name Moved\r\n-mdns 192.168.77.1\r\n-sdns 192.168.77.1\r\n"
        "-mac 02:51:4D:05:00:01\r\n-port 8001\r\n\r\n";
    const std::string datagram =
        "CMD setip CTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + body;

    // From the program's CTP socket: port 7999 on every address, to the limited broadcast.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(7999);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(7999);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    ASSERT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(datagram.size()));
    close(fd);

    // Back at its new address after its restart pause (2 s); the list is asked every 100 ms, for at
    // most 8 s.
    for (const auto end = Clock::now() + 8s;
         Control("list").find(ctp + "/192.168.77.160/on") == std::string::npos && Clock::now() < end;)
        poll(nullptr, 0, 100);
    const std::string keepalive = "CMD keepalive CTP/1.0\r\nContent-Length:2\r\n\r\n\r\n";
    const std::string ok = "CTP/1.0 200 OK\r\nContent-Length:2\r\n\r\n\r\n";
    EXPECT_EQ(Exchange("192.168.77.160", 8001, keepalive, "\r\n\r\n\r\n"), ok) << Control("list");
    EXPECT_EQ(AddressOf(ctp), "192.168.77.160");
    EXPECT_EQ(Exchange(oldAddress, 8001, keepalive, "\r\n\r\n\r\n"), "<no connection>");
    EXPECT_NE(Control("stats").find(" ctp.settings=1 "), std::string::npos) << Control("stats");
}

} // namespace
