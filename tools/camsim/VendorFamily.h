#pragma once
// The vendor search library's family: cameras that only the vendor library finds and configures
// (the program's family code 4). They answer the library's search on port 7701 with a search answer
// and take a setting that names their MAC when its account is their own; the layouts are those of
// tools/vendorlib/VendorWire.h. Answers go to the address and port the request came from. These
// cameras serve nothing on TCP.
//
// The extra address and the auxiliary port a camera reports are kept by this module (they are no
// fields of a camera spec): empty and 0 until a setting gives them. The value a camera reports is
// the family code, 4.

#include "camsim/Family.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qm::camsim {

inline constexpr std::uint16_t kVendorPort = 7701;

class VendorModule final : public FamilyModule {
  public:
    explicit VendorModule(std::uint16_t port) : port_(port) {}

    Family family() const override { return Family::Vendor; }
    std::vector<UdpPortRequest> UdpPorts() const override { return {{"vendor-search", port_}}; }
    void OnDatagram(const Datagram& datagram, ModuleContext& context) override;
    std::string Stats() const override;

  private:
    struct Extras {
        std::string extra;
        std::uint16_t auxPort = 0;
    };

    std::uint16_t port_;
    std::map<std::string, Extras> extras_; // by canonical MAC; poll thread only
    std::atomic<long> searches_{0};
    std::atomic<long> replies_{0};
    std::atomic<long> settings_{0};
    std::atomic<long> refused_{0};
    std::atomic<long> ignored_{0};
};

} // namespace qm::camsim
