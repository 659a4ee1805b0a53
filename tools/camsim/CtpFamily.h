#pragma once
// The CTP family's side of discovery: a camera answers the text search on its search port with one
// text datagram, written here from the camera record.

#include "camsim/Family.h"

#include <atomic>
#include <string>
#include <string_view>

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

class CtpModule final : public FamilyModule {
  public:
    explicit CtpModule(std::uint16_t searchPort) : searchPort_(searchPort) {}

    Family family() const override { return Family::Ctp; }
    std::vector<UdpPortRequest> UdpPorts() const override { return {{"ctp-search", searchPort_}}; }
    void OnDatagram(const Datagram& datagram, ModuleContext& context) override;
    std::string Stats() const override;

  private:
    std::uint16_t searchPort_;
    std::atomic<long> searches_{0};
    std::atomic<long> replies_{0};
    std::atomic<long> ignored_{0};
};

} // namespace qm::camsim
