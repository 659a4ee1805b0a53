/*
 * Builds the setip command as one text datagram and sends it over UDP, either through the caller's
 * socket and links or through a socket opened for this one send. Both SetCtpNetwork overloads call
 * BuildSetIp first and send nothing unless it gives Ok.
 */
#include "discovery/CtpSetIp.h"

namespace qm::ctp {

std::string MacColonForm(std::string_view mac) {
    // Dropping the first character lines the pairs up with the end of the text: "ABC12" becomes
    // "BC12", then "BC:12"; an empty text gives an empty result.
    if (mac.size() % 2 != 0) mac.remove_prefix(1);
    std::string out;
    for (std::size_t i = 0; i < mac.size(); i += 2) {
        if (i > 0) out += ':';
        out += mac.substr(i, 2);
    }
    return out;
}

TCtpStatus BuildSetIp(std::string_view password, const TDevInfo& next, const TDevInfo& current,
                      std::string& out) {
    // mac and port are named locals because lines below holds views into them, so they must live
    // until the body is built.
    const std::string mac = MacColonForm(next.Mac);
    const std::string port = std::to_string(next.HttpPort);
    const struct {
        std::string_view key, value;
    } lines[] = {
        {"-sn ", next.Serial},
        {"-interface ", current.IP},
        {"-pswd ", password},
        {"-dhcpen ", next.IpMode == 1 ? "1" : "0"},
        {"-ip ", next.IP},
        {"-netmask ", next.Netmask},
        {"-defgw ", next.Gateway},
        {"-name ", next.Name},
        {"-mdns ", next.Dns1},
        {"-sdns ", next.Dns2},
        {"-mac ", mac},
        {"-port ", port},
    };
    // The leading CRLF is the blank line that ends the head; it belongs to body, so Content-Length
    // counts it along with the closing empty line.
    std::string body = "\r\n";
    for (const auto& l : lines) {
        // body is local and out is assigned only at the end, so a BadValue leaves out as the
        // caller passed it.
        if (!IsSafeValue(l.value)) return TCtpStatus::BadValue;
        body += l.key;
        body += l.value;
        body += "\r\n";
    }
    body += "\r\n";
    out = "CMD setip CTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + body;
    return TCtpStatus::Ok;
}

TCtpStatus SetCtpNetwork(const net::TUdpSocket& from, std::string_view password, const TDevInfo& next,
                         const TDevInfo& current, const std::string& toAddr, std::uint16_t toPort,
                         const TLinks& links) {
    std::string datagram;
    if (TCtpStatus s = BuildSetIp(password, next, current, datagram); s != TCtpStatus::Ok) return s;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size());
    return SendToLinks(from, links, toAddr, toPort, bytes) ? TCtpStatus::Ok : TCtpStatus::SendFailed;
}

TCtpStatus SetCtpNetwork(const TSetIpRoute& route, std::string_view password, const TDevInfo& next,
                         const TDevInfo& current) {
    std::string datagram;
    if (TCtpStatus s = BuildSetIp(password, next, current, datagram); s != TCtpStatus::Ok) return s;
    net::TUdpSocket socket;
    if (!socket.Open(route.fromAddr, route.fromPort)) return TCtpStatus::SendFailed;
    return socket.SendTo(route.toAddr, route.toPort, std::string_view(datagram)) ? TCtpStatus::Ok
                                                                                 : TCtpStatus::SendFailed;
}

} // namespace qm::ctp
