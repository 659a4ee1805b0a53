// The adapter sources read from the computer's files: the routing table, resolv.conf (and
// systemd-resolved's upstream file), NetworkManager's state files and profiles, uevent and KEY=VALUE
// leases, dhclient's leases, and the MAC text of sysfs. The first byte chooses.

#include "FuzzInput.h"
#include "netenv/NetSources.h"
#include "protocols/ToolsNet.h"

using namespace qm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzz::TPick pick = fuzz::Pick({data, size}, 6);
    const std::string_view text = fuzz::AsText(pick.rest);
    // Several of the readers take a second text (a name, an address): what follows the first 0 byte.
    const std::size_t cut = text.find('\0');
    const std::string_view first = text.substr(0, cut);
    const std::string_view second = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    switch (pick.which) {
    case 0:
        for (const netenv::TDefaultRoute& r : netenv::ParseDefaultRoutes(text))
            QM_FUZZ_CHECK(net::IsDottedIPv4(r.Gateway) && !r.Iface.empty());
        break;
    case 1: {
        for (const std::string& server : netenv::ParseNameServers(first))
            QM_FUZZ_CHECK(net::IsDottedIPv4(server));
        const auto chosen = netenv::ChooseNameServers(
            first, cut == std::string_view::npos ? std::nullopt : std::optional<std::string_view>(second));
        for (const std::string& server : chosen)
            QM_FUZZ_CHECK(net::IsDottedIPv4(server));
        break;
    }
    case 2:
        (void)netenv::KeyFileValue(first, second, "id");
        (void)netenv::KeyFileValue(first, "", "DEVTYPE");
        (void)netenv::NmConnectionId(first, second);
        break;
    case 3:
        (void)netenv::DhclientLeaseFor(first, "eth0", second);
        (void)netenv::KeyValueLeaseFor(first, second);
        break;
    case 4:
        (void)netenv::NmLeaseFileFormat(first, second);
        (void)netenv::IsDhclientLeaseFileName(first);
        break;
    default: {
        const std::string mac = netenv::MacFromSysAddress(text);
        // Hardware addresses of any length (InfiniBand has 20 bytes): two digits per byte, "-" between.
        QM_FUZZ_CHECK(mac.empty() || (mac.size() + 1) % 3 == 0);
        break;
    }
    }
    return 0;
}
