// The "CMD setip" datagram: its bytes, written out by hand, and its sending on loopback.

#include "discovery/CtpSetIp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using namespace qm;
using namespace qm::ctp;

namespace {

// The camera as it stands now. Next copies it, so both share this serial and MAC, and its IP is
// the one the -interface line must carry.
TDevInfo Current() {
    TDevInfo d;
    d.Family = dfCtp;
    d.IP = "192.168.1.50";
    d.Serial = "E1000123";
    d.Mac = "000E53123456";
    return d;
}

// The settings to apply. IpMode 2 is the static case, which the loop in DatagramBytes shows writes
// -dhcpen 0, as kDatagram expects.
TDevInfo Next() {
    TDevInfo d = Current();
    d.IpMode = 2;
    d.IP = "192.168.77.31";
    d.Netmask = "255.255.255.0";
    d.Gateway = "192.168.77.1";
    d.Name = "Porch";
    d.Dns1 = "8.8.8.8";
    d.Dns2 = "208.67.222.222";
    d.HttpPort = 8080;
    return d;
}

// Counted by hand: the body runs from its leading CR LF to the final empty line, 214 bytes.
const std::string kDatagram = "CMD setip CTP/1.0\r\n"
                              "Content-Length: 214\r\n"
                              "\r\n"
                              "-sn E1000123\r\n"
                              "-interface 192.168.1.50\r\n"
                              "-pswd pw\r\n"
                              "-dhcpen 0\r\n"
                              "-ip 192.168.77.31\r\n"
                              "-netmask 255.255.255.0\r\n"
                              "-defgw 192.168.77.1\r\n"
                              "-name Porch\r\n"
                              "-mdns 8.8.8.8\r\n"
                              "-sdns 208.67.222.222\r\n"
                              "-mac 00:0E:53:12:34:56\r\n"
                              "-port 8080\r\n"
                              "\r\n";

// The next datagram on sock within 5 s, and the port it came from.
std::optional<std::pair<std::string, std::uint16_t>> Receive(const net::TUdpSocket& sock) {
    // Waiting with poll for at most 5000 ms first means a datagram that was never sent makes the
    // caller's ASSERT_TRUE fail, instead of recvfrom blocking the test for good.
    pollfd p{sock.Fd(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return std::nullopt;
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    // The 2048-byte buffer is far larger than kDatagram's header plus its 214-byte body, so a
    // correct datagram arrives whole.
    ssize_t n = recvfrom(sock.Fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    // The source port is turned from network order to host order so it can be compared directly
    // with TUdpSocket::LocalPort.
    return std::pair(std::string(buf, static_cast<std::size_t>(n)), ntohs(from.sin_port));
}

} // namespace

// Each case pins one rule of MacColonForm. Twelve characters become six colon-joined pairs. A
// single pair such as "AB" gets no colon. An odd length loses its first character, so "ABC" gives
// "BC". Empty input stays empty.
TEST(CtpSetIp, MacColonForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"000E53123456", "00:0E:53:12:34:56"},
        {"X000E53123456", "00:0E:53:12:34:56"}, // odd length: the first character goes
        {"AB", "AB"},
        {"ABC", "BC"},
        {"", ""},
    };
    for (const auto& [mac, expect] : cases)
        EXPECT_EQ(MacColonForm(mac), expect) << mac;
}

TEST(CtpSetIp, DatagramBytes) {
    std::string out;
    // The whole datagram is compared byte for byte. Any change to the option order, the line
    // endings or the Content-Length value fails here.
    ASSERT_EQ(BuildSetIp("pw", Next(), Current(), out), TCtpStatus::Ok);
    EXPECT_EQ(out, kDatagram);

    // DHCP only for mode 1; static (2) and PPPoE (0) both send 0. The interface line keeps the
    // address the camera has now.
    for (auto [mode, line] :
         {std::pair<int, const char*>{1, "-dhcpen 1\r\n"}, {2, "-dhcpen 0\r\n"}, {0, "-dhcpen 0\r\n"}}) {
        TDevInfo next = Next();
        next.IpMode = static_cast<std::uint8_t>(mode);
        ASSERT_EQ(BuildSetIp("pw", next, Current(), out), TCtpStatus::Ok);
        // The search includes the lines on both sides, so it also pins -dhcpen between -pswd and
        // -ip, not only its value.
        EXPECT_NE(out.find(std::string("\r\n-pswd pw\r\n") + line + "-ip 192.168.77.31\r\n"),
                  std::string::npos)
            << mode;
        EXPECT_NE(out.find("-interface 192.168.1.50\r\n"), std::string::npos);
    }
}

// Each case puts a CR, LF or NUL into one value. A line break would let a value start a new option
// line. BuildSetIp must return BadValue.
TEST(CtpSetIp, ValuesThatWouldAddLinesAreRefused) {
    struct Case {
        const char* name;
        std::string password;
        void (*change)(TDevInfo&);
    } cases[] = {
        {"CR LF and an option in the name", "pw", [](TDevInfo& d) { d.Name = "Porch\r\n-ip 10.0.0.1"; }},
        {"LF in the password", "pw\n-dhcpen 1", [](TDevInfo&) {}},
        {"CR in the serial", "pw", [](TDevInfo& d) { d.Serial = "E1\r"; }},
        {"NUL in the DNS server", "pw", [](TDevInfo& d) { d.Dns1 = std::string("8.8.8.8\0x", 9); }},
        {"LF in the MAC", "pw", [](TDevInfo& d) { d.Mac = "000E5312345\n"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDevInfo next = Next();
        c.change(next);
        // This marker shows a refused build leaves out untouched, with no partial datagram written
        // into it.
        std::string out = "unchanged";
        EXPECT_EQ(BuildSetIp(c.password, next, Current(), out), TCtpStatus::BadValue);
        EXPECT_EQ(out, "unchanged");
    }
    // The current address is checked as well as the new values, since it is written into the
    // -interface line.
    TDevInfo current = Current();
    current.IP = "192.168.1.50\r\n-sn other";
    std::string out;
    EXPECT_EQ(BuildSetIp("pw", Next(), current, out), TCtpStatus::BadValue);
}

TEST(CtpSetIp, SentOnceFromTheGivenSocket) {
    net::TUdpSocket receiver, sender;
    ASSERT_TRUE(receiver.Open("127.0.0.1", 0));
    ASSERT_TRUE(sender.Open("127.0.0.1", 0));

    // A refused command sends nothing: the first datagram to arrive is the good one after it.
    TDevInfo bad = Next();
    bad.Name = "x\r\n";
    EXPECT_EQ(SetCtpNetwork(sender, "pw", bad, Current(), "127.0.0.1", receiver.LocalPort()),
              TCtpStatus::BadValue);
    ASSERT_EQ(SetCtpNetwork(sender, "pw", Next(), Current(), "127.0.0.1", receiver.LocalPort()),
              TCtpStatus::Ok);
    auto got = Receive(receiver);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, kDatagram);
    EXPECT_EQ(got->second, sender.LocalPort()); // answers come back to the sending socket

    // From a socket of its own.
    ASSERT_EQ(SetCtpNetwork(TSetIpRoute{"127.0.0.1", 0, "127.0.0.1", receiver.LocalPort()}, "pw", Next(),
                            Current()),
              TCtpStatus::Ok);
    got = Receive(receiver);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, kDatagram);

    // A socket that was never opened cannot send, and the call reports SendFailed rather than Ok.
    net::TUdpSocket closed;
    EXPECT_EQ(SetCtpNetwork(closed, "pw", Next(), Current(), "127.0.0.1", receiver.LocalPort()),
              TCtpStatus::SendFailed);
    // A local address that cannot be parsed also ends in SendFailed, because the route's own
    // socket cannot be set up.
    EXPECT_EQ(SetCtpNetwork(TSetIpRoute{"not an address", 0, "127.0.0.1", receiver.LocalPort()}, "pw", Next(),
                            Current()),
              TCtpStatus::SendFailed);
}
