#pragma once
// The CTP family's network-settings command: one "CMD setip" UDP datagram that names the camera by
// serial number and current address and carries its new settings and the account password. It
// reaches the camera even when its address does not fit the computer's network. No answer is read:
// the caller sees the camera come back with its new settings in discovery, or not.

#include "discovery/Broadcast.h"
#include "discovery/CtpSession.h"
#include "discovery/DevInfo.h"
#include "protocols/Udp.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qm::ctp {

inline constexpr std::uint16_t kSetIpPort = 7999;

// The MAC text as pairs counted from its end, joined by ":" in text order; a text of odd length loses
// its first character ("000E53123456" -> "00:0E:53:12:34:56").
std::string MacColonForm(std::string_view mac);

// The datagram: "CMD setip CTP/1.0\r\nContent-Length: " n "\r\n", then the body, which begins with
// "\r\n" (ending the head), holds "-sn", "-interface" (current.IP), "-pswd", "-dhcpen", "-ip",
// "-netmask", "-defgw", "-name", "-mdns", "-sdns", "-mac", "-port" lines from next and ends with an
// empty line; n counts the whole body. Values go out unchanged. BadValue (out untouched) when one of
// them holds CR, LF or NUL: it would add lines of its own to the command.
TCtpStatus BuildSetIp(std::string_view password, const TDevInfo& next, const TDevInfo& current,
                      std::string& out);

// Sends the datagram once from `from` (the discovery manager's IdUDPServer4, so that answers come
// back to it) to toAddr:toPort, through each of links (see SendToLinks). Ok once a send went out;
// BadValue; SendFailed.
TCtpStatus SetCtpNetwork(const net::TUdpSocket& from, std::string_view password, const TDevInfo& next,
                         const TDevInfo& current, const std::string& toAddr = "255.255.255.255",
                         std::uint16_t toPort = kSetIpPort, const TLinks& links = {});

// The same from a socket of its own, bound to fromAddr:fromPort (port 0: any) for this one send.
// SendFailed also when it cannot bind.
struct TSetIpRoute {
    std::string fromAddr = "0.0.0.0";
    std::uint16_t fromPort = 0;
    std::string toAddr = "255.255.255.255";
    std::uint16_t toPort = kSetIpPort;
};
TCtpStatus SetCtpNetwork(const TSetIpRoute& route, std::string_view password, const TDevInfo& next,
                         const TDevInfo& current);

} // namespace qm::ctp
