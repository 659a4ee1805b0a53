#pragma once
// The CGI family's "DH" datagrams: a camera answers the 4-byte search on port 8600 with its search
// answer, and answers a network setting that names its MAC with a setting answer: 0x8000 at offset
// 324 when the account in it is the camera's own (then it takes the settings and restarts), its
// refusal value otherwise. A camera may be set to answer settings late.
//
// Header (4 bytes): "DH", then the 16-bit kind (little-endian): 0x0101 search, 0x0801 search answer,
// 0x0102 setting, 0x0802 setting answer. Answers go to the sender's address and port.
// With the simulator's TCP servers on, the cameras answer HTTP on their HTTP port (HttpCameras.h).

#include "camsim/Family.h"
#include "camsim/HttpCameras.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace qm::camsim {

inline constexpr std::uint16_t kCgiPort = 8600;
inline constexpr std::uint32_t kCgiAccepted = 0x8000;

// True only for the exact 4 bytes 0x44 0x48 0x01 0x01.
bool IsCgiSearch(std::string_view datagram);

// The search answer (0x0801, 516 bytes). Offsets in the body, which begins at 4: 0 IP, 16 mask,
// 32 gateway, 48 DNS 1, 64 DNS 2 (text(16) each), 80 MAC bytes, 86 HTTP port, 88 device id text(32),
// 120 name text(80), 200 version text(16), 232 account user text(32), 264 account password
// text(32), 297 1 DHCP or 0 static, 320 DDNS server text(64), 384 DDNS host text(64), 448 DDNS user
// text(32), 480 DDNS password text(32).
std::string EncodeCgiAnswer(const Camera& camera);

// The setting answer (0x0802, 328 bytes): value at offset 324, every other byte after the header 0.
std::string EncodeCgiSettingAnswer(std::uint32_t value);

// A network setting (0x0102, exactly 324 bytes).
struct CgiSetting {
    std::string mac; // "02:51:4D:09:00:01"
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::string dns1;
    std::string dns2;
    std::uint16_t httpPort = 0;
    std::string name;
    std::string user;
    std::string password;
    bool dhcp = false; // byte 297 is 1
};
std::optional<CgiSetting> DecodeCgiSetting(std::string_view datagram);

class CgiModule final : public FamilyModule {
  public:
    // tcp: the simulator's TCP servers are on; only then the stats count HTTP requests.
    CgiModule(std::uint16_t port, bool tcp) : port_(port), tcp_(tcp) {}

    Family family() const override { return Family::Cgi; }
    std::vector<UdpPortRequest> UdpPorts() const override { return {{"cgi-search", port_}}; }
    void OnDatagram(const Datagram& datagram, ModuleContext& context) override;
    TcpProtocol tcpProtocol() const override { return TcpProtocol::Http; }
    TcpReply OnTcpRequest(const TcpRequest& request, ModuleContext& context) override;
    std::string Stats() const override;

  private:
    void TakeSetting(const CgiSetting& setting, const sockaddr_in& from, ModuleContext& context);

    std::uint16_t port_;
    bool tcp_;
    HttpCounters http_;
    std::atomic<long> searches_{0};
    std::atomic<long> replies_{0};
    std::atomic<long> settings_{0};
    std::atomic<long> refused_{0};
    std::atomic<long> ignored_{0};
};

} // namespace qm::camsim
