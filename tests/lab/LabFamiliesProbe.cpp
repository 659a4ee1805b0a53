// Runs inside the lab's PC namespace next to one simulated camera each of the MO_I, binary, CGI and
// vendor-library families, each with its own address (qm-lab run --cam-ips --sim "--moi 1 --binary 1
// --cgi 1 --vendor 1 --restart-pause 300 --move-addresses lan0" -- lab_families_probe):
// broadcasts every family's search from the ports the program uses and checks that one answer per
// family comes back from the camera's address; then gives the MO_I camera a new address, and the
// vendor-library camera one through the stand-in vendor library, and checks that they really moved.
// Refuses to send anything unless it really runs in the lab's PC namespace.

#include "camsim/Simulator.h"
#include "discovery/VendorLib.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The searches as the program sends them, written out byte by byte.
const std::string kMoiSearch("MO_I\0\0\0\0\0\0\0\0\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\x01", 27);
const std::string kBinarySearch("\x10\x10\x01\x0F\0\0\0\0", 8);
const std::string kCgiSearch("DH\x01\x01", 4);
const std::string kVendorSearch("DVSN\x01\x01\x34\x12", 8); // token 0x1234

// MO_I setting (84 bytes): MAC text at 27, account at 40 and 53, new address, mask, gateway and DNS
// at 66..81, HTTP port big-endian at 82.
std::string MoiSetting(const std::string& macText, const std::string& user, const std::string& password,
                       const std::string& addressBytes) {
    std::string out(84, '\0');
    out.replace(0, 4, "MO_I");
    out[4] = 2;
    out[15] = 61;
    out.replace(27, macText.size(), macText);
    out.replace(40, user.size(), user);
    out.replace(53, password.size(), password);
    out.replace(66, 4, addressBytes);
    out.replace(70, 4, "\xFF\xFF\xFF\x00", 4);
    out.replace(74, 4, "\xC0\xA8\x4D\x01", 4);
    out.replace(78, 4, "\xC0\xA8\x4D\x01", 4);
    out[82] = 0x1F;
    out[83] = 0x41; // 8001
    return out;
}

struct Answer {
    std::string bytes;
    std::string from; // sender address
    std::uint16_t fromPort = 0;
};

// A UDP socket of the PC, bound to a port the program uses.
class PcSocket {
  public:
    explicit PcSocket(std::uint16_t port) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(fd_, 0);
        const int on = 1;
        EXPECT_EQ(setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << port;
    }
    ~PcSocket() { close(fd_); }

    void SendTo(const std::string& address, std::uint16_t port, const std::string& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        EXPECT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Everything that arrives within window.
    std::vector<Answer> Collect(std::chrono::milliseconds window) {
        std::vector<Answer> got;
        const auto end = Clock::now() + window;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return got;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) != 1) return got;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return got;
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            got.push_back({std::string(buf, static_cast<std::size_t>(n)), ip, ntohs(from.sin_port)});
        }
    }

  private:
    int fd_ = -1;
};

class LabFamilies : public ::testing::Test {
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

    std::string control_;
};

TEST_F(LabFamilies, EachFamilyAnswersItsBroadcastSearchFromItsOwnAddress) {
    // The program's sockets: MO_I search from 10000, binary from 6800, CGI from 3565.
    struct Family {
        const char* name;
        std::uint16_t ownPort;
        std::uint16_t searchPort;
        std::string search;
        std::size_t kindAt;
        std::string answerKind;
        const char* mac; // of the one derived camera
    };
    // The vendor library searches from a port of its own; the answer echoes the search's token.
    const Family families[] = {
        {"moi", 10000, 10000, kMoiSearch, 4, std::string("\x01\x00", 2), "02:51:4D:02:00:01"},
        {"binary", 6800, 6801, kBinarySearch, 2, "\x01\x8F", "02:51:4D:08:00:01"},
        {"cgi", 3565, 8600, kCgiSearch, 2, "\x01\x08", "02:51:4D:09:00:01"},
        {"vendor", 0, 7701, kVendorSearch, 4, "\x01\x02\x34\x12", "02:51:4D:04:00:01"},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        PcSocket pc(family.ownPort);
        pc.SendTo("255.255.255.255", family.searchPort, family.search);
        int answers = 0;
        for (const Answer& answer : pc.Collect(1500ms)) {
            if (answer.bytes == family.search) continue; // our own broadcast, back on the same port
            ++answers;
            EXPECT_EQ(answer.bytes.substr(family.kindAt, family.answerKind.size()), family.answerKind);
            EXPECT_EQ(answer.from, AddressOf(family.mac)) << "answers come from the camera's own address";
            EXPECT_EQ(answer.fromPort, family.searchPort);
        }
        EXPECT_EQ(answers, 1);
    }
    EXPECT_NE(Control("stats").find("moi.searches=1 moi.replies=1"), std::string::npos) << Control("stats");
}

// The MO_I camera takes a new address: after its restart pause it answers from there, and its old
// address is gone from the camera namespace.
TEST_F(LabFamilies, CameraWithNewSettingsMovesToItsNewAddress) {
    const std::string mac = "02:51:4D:02:00:01";
    const std::string oldAddress = AddressOf(mac);
    ASSERT_TRUE(oldAddress.starts_with("192.168.77.")) << Control("list");
    ASSERT_NE(oldAddress, "192.168.77.150");

    PcSocket pc(10000);
    pc.SendTo("255.255.255.255", 10000, MoiSetting("02514D020001", "admin", "admin", "\xC0\xA8\x4D\x96"));
    // Searches until the camera is back (restart pause 300 ms), at most 5 s.
    Answer back;
    for (const auto end = Clock::now() + 5s; back.bytes.empty() && Clock::now() < end;) {
        pc.SendTo("255.255.255.255", 10000, kMoiSearch);
        for (const Answer& answer : pc.Collect(200ms))
            if (answer.bytes.size() >= 87 && answer.bytes.substr(4, 2) == std::string("\x01\x00", 2))
                back = answer;
    }
    ASSERT_FALSE(back.bytes.empty()) << "the camera did not come back";
    EXPECT_EQ(back.bytes.substr(57, 4), "\xC0\xA8\x4D\x96");
    EXPECT_EQ(back.from, "192.168.77.150");
    EXPECT_EQ(AddressOf(mac), "192.168.77.150");

    // Only the new address is still there: a search sent to it alone is answered, one sent to
    // the old one reaches nobody.
    pc.SendTo("192.168.77.150", 10000, kMoiSearch);
    const auto atNew = pc.Collect(1000ms);
    ASSERT_EQ(atNew.size(), 1u);
    EXPECT_EQ(atNew[0].from, "192.168.77.150");
    pc.SendTo(oldAddress, 10000, kMoiSearch);
    EXPECT_TRUE(pc.Collect(1000ms).empty());
}

// The vendor-library camera takes a new address through the stand-in library's configure call,
// broadcast like the program sends it; the library returns only once the camera confirmed, and the
// camera then answers the library's search from its new address.
TEST_F(LabFamilies, VendorCameraMovesThroughTheLibrary) {
    ASSERT_EQ(std::getenv("QM_VENDORLIB_TARGET"), nullptr) << "the library must broadcast here";
    const std::string mac = "02:51:4D:04:00:01";
    ASSERT_TRUE(AddressOf(mac).starts_with("192.168.77.")) << Control("list");
    qm::THandOver ui(nullptr);
    qm::TFind_VendorLib lib(ui, QM_VENDORLIB_PATH);
    ASSERT_TRUE(lib.Loaded()) << QM_VENDORLIB_PATH;

    qm::TDevInfo next;
    next.Mac = "02514d040001";
    next.IP = "192.168.77.151";
    next.Netmask = "255.255.255.0";
    next.Gateway = "192.168.77.1";
    next.Dns1 = "8.8.8.8";
    next.Name = "Gate";
    next.HttpPort = 8080;
    next.DataPort = 9001;
    next.IpMode = 2;
    next.LoginUser = "admin";
    next.LoginPassword = "admin";
    ASSERT_TRUE(lib.Configure(next)) << Control("stats");
    EXPECT_EQ(AddressOf(mac), "192.168.77.151");

    // After the restart pause (300 ms) the camera answers a search sent to its new address alone.
    std::string answerFrom;
    for (const auto end = Clock::now() + 5s; answerFrom.empty() && Clock::now() < end;) {
        PcSocket pc(0);
        pc.SendTo("192.168.77.151", 7701, kVendorSearch);
        for (const Answer& answer : pc.Collect(200ms))
            if (answer.bytes.size() == 172 && answer.bytes.substr(92, 14) == "192.168.77.151")
                answerFrom = answer.from;
    }
    EXPECT_EQ(answerFrom, "192.168.77.151");
}

} // namespace
