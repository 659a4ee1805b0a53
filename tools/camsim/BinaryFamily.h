#pragma once
// The binary family's side of discovery (datagrams beginning 0x10 0x10): a camera answers the
// 8-byte search on port 6801 with an announcement, the program's device-block request with its
// device block and firmware version, its DDNS request with its DDNS account, and takes the network
// setting whose current block carries its MAC.
//
// Header (8 bytes): 0x10 0x10, 16-bit kind, 16-bit value the program echoes (the cameras put the
// last two bytes of their MAC there), 16-bit length of what follows. Integers are little-endian.
// With the simulator's TCP servers on, the cameras answer HTTP on their HTTP port (HttpCameras.h).

#include "camsim/Family.h"
#include "camsim/HttpCameras.h"

#include <atomic>
#include <string>
#include <string_view>

namespace qm::camsim {

inline constexpr std::uint16_t kBinaryPort = 6801;

enum BinaryKind : std::uint16_t {
    kBinarySearch = 0x0F01,
    kBinaryAnnouncement = 0x8F01,
    kBinaryDeviceRequest = 0x0F12,
    kBinaryDeviceBlock = 0x8F12,
    kBinaryDdnsRequest = 0x0F0F,
    kBinaryDdnsBlock = 0x8F0F,
    kBinarySetting = 0x0F02,
};

// True only for the exact 8 bytes 0x10 0x10 0x01 0x0F 0 0 0 0.
bool IsBinarySearch(std::string_view datagram);

// The 128-byte device block: IP, mask, gateway, DNS 1, DNS 2 as dotted text(16) at 0..64, HTTP
// port at 80, data port at 86, MAC bytes at 88, the 16-bit value at 94, the serial's 7 bytes at 96
// (from its hex text), 103 0 static or 1 DHCP, name text(24) at 104 cut to 23 bytes.
std::string EncodeBinaryDeviceBlock(const Camera& camera);
// 0x8F01, 140 bytes: header, 4 zero bytes, the device block at 12.
std::string EncodeBinaryAnnouncement(const Camera& camera);
// 0x8F12: header, the device block at 8, the firmware version NUL-terminated at 136.
std::string EncodeBinaryDeviceAnswer(const Camera& camera);
// 0x8F0F, 400 bytes: header, the device block at 8, NUL-terminated DDNS server at 142 (up to 129
// bytes), user at 272 and password at 336 (up to 63 bytes each).
std::string EncodeBinaryDdnsAnswer(const Camera& camera);

// The MAC bytes of the device block that begins at offset, as "02:51:4D:08:00:01".
std::string BinaryBlockMac(std::string_view datagram, std::size_t offset);

class BinaryModule final : public FamilyModule {
  public:
    // tcp: the simulator's TCP servers are on; only then the stats count HTTP requests.
    BinaryModule(std::uint16_t port, bool tcp) : port_(port), tcp_(tcp) {}

    Family family() const override { return Family::Binary; }
    std::vector<UdpPortRequest> UdpPorts() const override { return {{"binary-search", port_}}; }
    void OnDatagram(const Datagram& datagram, ModuleContext& context) override;
    TcpProtocol tcpProtocol() const override { return TcpProtocol::Http; }
    TcpReply OnTcpRequest(const TcpRequest& request, ModuleContext& context) override;
    std::string Stats() const override;

  private:
    std::uint16_t port_;
    bool tcp_;
    HttpCounters http_;
    std::atomic<long> searches_{0};
    std::atomic<long> requests_{0};
    std::atomic<long> replies_{0};
    std::atomic<long> settings_{0};
    std::atomic<long> ignored_{0};
};

} // namespace qm::camsim
