#pragma once
// The CTP family: a camera answers the text search on its search port with one text datagram,
// written here from the camera record. With the simulator's TCP servers on it also takes the
// "CMD setip" broadcast on the search port and answers the commands of a control session on its
// HTTP port ("-portctp").
//
// Control session framing, both ways: a first line, a "Content-Length:N" header line, a blank
// line, then N body bytes: option lines "-name value\r\n" closed by an empty line "\r\n" (a
// body without options is just "\r\n"). Requests begin "CMD <command> CTP/1.0", answers
// "CTP/1.0 <status> <reason>". Commands answered: "keepalive"; "cfgusr" with "-login user:password"
// (401 for another account); "getoraystate" ("-status <DDNS state>"); "cfgwnic" with "-list"
// (reads "-enable", "-ssid", "-authmode", "-encryptype", "-key", "-dhcpen") or with some of these
// options (writes them); "iwlist" (one line per access point, see EncodeCtpScanLine); "restart"
// (answered, then the camera closes the session and restarts). Others get 501, a request that is
// not framed as above 400 and the session closed.

#include "camsim/CtpUpgrade.h"
#include "camsim/Family.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::camsim {

// The one search datagram CTP cameras answer (34 bytes).
inline constexpr std::string_view kCtpSearch = "SEARCH * CTP/1.0\r\nFrom:0.0.0.0\r\n\r\n";
inline constexpr std::uint16_t kCtpSearchPort = 7999;

// True only for the exact search text; anything else (other case, other version, extra or missing
// bytes) is not a search.
bool IsCtpSearch(std::string_view datagram);

// The answer of one camera: "REPLY * CTP/1.0\r\n", then one "-key value\r\n" line per field in the
// camera's line order. A camera without HTTP port text sends no "-portctp" line.
std::string EncodeCtpReply(const Camera& camera);

// One command of a control session.
struct CtpCommand {
    std::string name;
    std::vector<std::pair<std::string, std::string>> options; // "-name value": name, value ("" without one)
};
// None when head is not "CMD <name> CTP/1.0" plus header lines, or body is not option lines
// closed by an empty line.
std::optional<CtpCommand> ParseCtpCommand(std::string_view head, std::string_view body);

// "CTP/1.0 <status> <reason>\r\nContent-Length:<body size>\r\n\r\n" + body.
std::string EncodeCtpAnswer(int status, std::string_view reason, std::string_view body);

// The "iwlist" line of an access point: "SSID,BSSID,encrypted,authentication,cipher,mode,signal"
// + "\r\n". encrypted 0/1, authentication 0 WEP, 1 WPA-PSK, 2 WPA2-PSK, cipher 0 none, 1 TKIP,
// 2 AES, from the access point's security index; a security that is not one of the indexes is
// sent as the encrypted field, with 0 for the other two. index numbers the BSSID.
std::string EncodeCtpScanLine(const AccessPoint& point, std::size_t index);

// "CMD setip CTP/1.0\r\nContent-Length: N\r\n" then N bytes: "\r\n", option lines, "\r\n".
struct CtpSetIp {
    std::string serial;    // "-sn": names the camera together with
    std::string interface; // "-interface", its current address
    std::string password;  // "-pswd"
    // The new values; an option the datagram lacks keeps the camera's value.
    std::optional<std::string> dhcp, ip, netmask, gateway, name, dns1, dns2, mac, httpPort;
};
// None when the datagram is not framed so, its Content-Length does not count exactly the bytes
// after the header line, or "-sn", "-interface" or "-pswd" is missing.
std::optional<CtpSetIp> DecodeCtpSetIp(std::string_view datagram);

class CtpModule final : public FamilyModule {
  public:
    // tcp: the simulator's TCP servers are on; only then the module takes "CMD setip" and counts
    // the commands of control sessions in its stats.
    CtpModule(std::uint16_t searchPort, bool tcp) : searchPort_(searchPort), tcp_(tcp) {}

    Family family() const override { return Family::Ctp; }
    std::vector<UdpPortRequest> UdpPorts() const override { return {{"ctp-search", searchPort_}}; }
    void OnDatagram(const Datagram& datagram, ModuleContext& context) override;
    TcpProtocol tcpProtocol() const override { return TcpProtocol::Ctp; }
    TcpReply OnTcpRequest(const TcpRequest& request, ModuleContext& context) override;
    // The socket upgrade (CtpUpgrade.h).
    StreamStep OnTcpStream(std::string_view buffered, bool peerClosed, std::unique_ptr<TcpStream>& stream,
                           std::string_view mac, ModuleContext& context) override;
    std::string Stats() const override;

  private:
    void TakeSetIp(const CtpSetIp& setting, ModuleContext& context);
    // The answer of one command; restart set when the camera restarts after it.
    std::string Answer(const Camera& camera, const CtpCommand* command, bool& restart, bool& close,
                       ModuleContext& context);

    std::uint16_t searchPort_;
    bool tcp_;
    std::atomic<long> searches_{0};
    std::atomic<long> replies_{0};
    std::atomic<long> ignored_{0};
    std::atomic<long> commands_{0}; // every command of a control session, answered or not
    std::atomic<long> denied_{0};   // "cfgusr" with another account
    std::atomic<long> settings_{0}; // "CMD setip" taken
    std::atomic<long> refused_{0};  // "CMD setip" for a camera, with another password
    CtpUpgrade upgrade_;
};

} // namespace qm::camsim
