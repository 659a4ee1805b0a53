#pragma once
// The MO_I family's side of discovery: a camera answers the 27-byte search on port 10000 with a
// kind-1 datagram, and takes the kind-2 network setting addressed to its MAC text when the account
// in it is its own. Layout: a 23-byte header ("MO_I", kind, body length), then the body.
// With the simulator's TCP servers on, the cameras answer HTTP on their HTTP port (HttpCameras.h).

#include "camsim/Family.h"
#include "camsim/HttpCameras.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

namespace qm::camsim {

inline constexpr std::uint16_t kMoiPort = 10000;

// True only for the exact 27-byte search: header of kind 0 with body length 4, body 0 0 0 1.
bool IsMoiSearch(std::string_view datagram);

// The search answer: kind 1 with the camera's body length (64, 65 or 195). Offsets from the start:
// 23 MAC text(13), 36 name text(21) (UTF-8, bytes cut at 21), 57 IP, 61 mask, 65 gateway, 69 DNS 1,
// 73 DNS 2 (4 bytes each), 77 and 81 the two version quads, 85 HTTP port big-endian. Body 195 adds
// 87 DHCP (1) or static (0), 88 DDNS server text(65), 153 DDNS user text(65); body 65 carries the
// mode byte alone.
std::string EncodeMoiAnswer(const Camera& camera);

// A network setting (kind 2, body length 61, 84 bytes).
struct MoiSetting {
    std::string macText;
    std::string user;
    std::string password;
    std::string ip;
    std::string netmask;
    std::string gateway;
    std::string dns1;
    std::uint16_t httpPort = 0;
};
// None for anything but a kind-2 datagram of exactly 84 bytes whose body length says 61.
std::optional<MoiSetting> DecodeMoiSetting(std::string_view datagram);

class MoiModule final : public FamilyModule {
  public:
    // tcp: the simulator's TCP servers are on; only then the stats count HTTP requests.
    MoiModule(std::uint16_t port, bool tcp) : port_(port), tcp_(tcp) {}

    Family family() const override { return Family::MoI; }
    std::vector<UdpPortRequest> UdpPorts() const override { return {{"moi-search", port_}}; }
    void OnDatagram(const Datagram& datagram, ModuleContext& context) override;
    TcpProtocol tcpProtocol() const override { return TcpProtocol::Http; }
    TcpReply OnTcpRequest(const TcpRequest& request, ModuleContext& context) override;
    std::string Stats() const override;

  private:
    void TakeSetting(const MoiSetting& setting, ModuleContext& context);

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
