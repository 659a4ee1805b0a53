#pragma once
// The computer's network adapters that have an IPv4 address, with their IPv4 configuration.
// Plain functions over a caller-owned list; no state, no threads.

#include <filesystem>
#include <string>
#include <vector>

namespace qm {

// One network adapter. A plain value record; a value the system does not give stays empty.
struct TNET_CARD {
    std::string Description;    // interface name, then what the system tells of it: "eth0 (e1000e)"
    std::string MacAddress;     // "00-1A-2B-3C-4D-5E"; empty where the interface has no hardware address
    std::string DefaultGateway; // dotted IPv4 of the first default route through this interface
    std::string IPAddress;      // dotted IPv4, never empty nor "0.0.0.0"; the interface's first address
    std::string SubnetMask;     // dotted IPv4 mask of IPAddress
    std::string NameServer1;    // first DNS server of the computer
    std::string NameServer2;    // second DNS server, or empty
    std::string ConnectionName; // NetworkManager's connection name, else the interface name
    bool EnableDHCP = false;    // a DHCP lease for this address was found; false where unknown
    unsigned Index = 0;         // the kernel's interface index; what a received datagram names

    bool operator==(const TNET_CARD&) const = default;
};

// Appends one record per adapter that is up, is not a loopback and has an IPv4 address other than
// "0.0.0.0", ordered by interface index. Records already in `cards` stay in front, untouched.
// False (and nothing appended) when the interface list cannot be read. The configuration files
// (proc/, sys/, etc/, run/, var/, usr/lib/) are read below `root`; a file that is missing or
// unreadable only leaves its values empty.
bool GetNetCards(std::vector<TNET_CARD>& cards, const std::filesystem::path& root = "/");

// The position in `cards` of the adapter a camera belongs to: the one with interface index `index`
// (the adapter its answer arrived on; 0 for not known), else the first whose network (address and
// mask) holds the camera's address `ip`; -1 for none.
int AdapterOfCamera(const std::vector<TNET_CARD>& cards, unsigned index, const std::string& ip);

// Releases every record and empties the list; does nothing for no list.
void FreeNetCards(std::vector<TNET_CARD>* cards);
void FreeNetCards(std::vector<TNET_CARD>& cards);

} // namespace qm
