#pragma once
// Where the adapter records come from on Linux. The parsers are pure functions over file text; the
// file-system layer (BuildNetCards) reads the files below a root folder so that tests can point it
// at a fixture tree; only ReadInterfaceAddresses asks the kernel.

#include "netenv/Net2.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::netenv {

// One IPv4 address of an interface, as the kernel lists it.
struct TIfAddr {
    std::string Name; // interface name, or an address label of it such as "eth0:1"
    unsigned Index = 0;
    std::string Address; // dotted IPv4
    std::string Mask;    // dotted IPv4
    bool Up = false;
    bool Loopback = false;
    bool Broadcast = false;    // IFF_BROADCAST: the link can carry a limited broadcast
    bool PointToPoint = false; // IFF_POINTOPOINT: a tunnel or dial-up link with one peer
    bool Running = true;       // IFF_RUNNING: the link has carrier (a bridge without ports has none)
};

// An interface chosen for listing, with its first usable IPv4 address.
struct TAdapter {
    std::string Name;
    unsigned Index = 0;
    std::string Address;
    std::string Mask;

    bool operator==(const TAdapter&) const = default;
};

// The IPv4 addresses of every interface (getifaddrs), in the kernel's order. None when the list
// cannot be read.
std::optional<std::vector<TIfAddr>> ReadInterfaceAddresses();

// The adapters to list: interfaces that are up and not a loopback, each with its first address that
// is neither empty nor "0.0.0.0" (labels count as their interface), ordered by index.
std::vector<TAdapter> SelectAdapters(const std::vector<TIfAddr>& addrs);

// The links a limited broadcast (255.255.255.255) should go out through: interfaces that are up, have
// carrier, can broadcast and are neither a loopback nor point-to-point, each once with its first
// address that is neither empty nor "0.0.0.0", ordered by index. A link-local address (169.254.x.x)
// counts: a computer cabled straight to a camera often has nothing else.
std::vector<TAdapter> SelectBroadcastLinks(const std::vector<TIfAddr>& addrs);
// The same, read from the kernel now; empty when the interface list cannot be read.
std::vector<TAdapter> ReadBroadcastLinks();

// ---- /proc/net/route

struct TDefaultRoute {
    std::string Iface;
    std::string Gateway; // dotted IPv4

    bool operator==(const TDefaultRoute&) const = default;
};

// The default routes with a gateway that are up, in table order. The table prints addresses as
// host-order hexadecimal words, so the text is read as this machine's kernel wrote it.
std::vector<TDefaultRoute> ParseDefaultRoutes(std::string_view routeTable);
// The gateway of the first default route through `iface`; empty when there is none.
std::string GatewayOf(const std::vector<TDefaultRoute>& routes, std::string_view iface);

// ---- resolv.conf

// The IPv4 addresses of the "nameserver" lines, in order (IPv6 servers are left out).
std::vector<std::string> ParseNameServers(std::string_view resolvConf);
// The computer's DNS servers. Where resolv.conf names only local stub resolvers (127.x, such as
// systemd-resolved's 127.0.0.53), the servers of the upstream file (systemd-resolved's
// run/systemd/resolve/resolv.conf) replace them when that file exists and names any.
std::vector<std::string> ChooseNameServers(std::string_view resolvConf,
                                           std::optional<std::string_view> upstreamConf);

// ---- sysfs

// sys/class/net/IF/address ("02:00:5e:10:00:ab") as "02-00-5E-10-00-AB"; empty for no address, an
// all-zero one or text that is not colon-separated two-digit hexadecimal bytes.
std::string MacFromSysAddress(std::string_view text);
// "eth0 (e1000e)", "wlan0 (iwlwifi, wlan)", "br0 (bridge)", "veth1 (virtual)", or the bare name.
// `driver` is the name of the device's driver, `devType` the DEVTYPE of its uevent, `hasDevice`
// whether the interface sits on a device (virtual interfaces do not).
std::string DescribeAdapter(std::string_view ifname, std::string_view driver, std::string_view devType,
                            bool hasDevice);

// ---- key files (NetworkManager state and profiles, uevent, KEY=VALUE leases)

// The value of `key` in `[section]`; section "" is the part before the first section header. Lines
// starting with "#" are comments; blanks around key and value are dropped. First occurrence wins.
std::optional<std::string> KeyFileValue(std::string_view text, std::string_view section,
                                        std::string_view key);
// The connection name ("id" of [connection]) of a NetworkManager profile whose uuid is `uuid`.
std::optional<std::string> NmConnectionId(std::string_view profileText, std::string_view uuid);

// ---- DHCP leases

enum class TLeaseFormat { None, KeyValue, Dhclient };

// How var/lib/NetworkManager/`fileName` holds an IPv4 lease of `ifname`: "internal-UUID-IF.lease"
// (KEY=VALUE) or "dhclient-UUID-IF.lease" (dhclient's format); None for anything else.
TLeaseFormat NmLeaseFileFormat(std::string_view fileName, std::string_view ifname);
// dhclient's IPv4 lease files: "dhclient.leases", "dhclient.IF.leases", "dhclient-X-IF.lease".
bool IsDhclientLeaseFileName(std::string_view fileName);
// Whether dhclient lease text holds an IPv4 lease of `ifname` for `address` (dhclient keeps old
// leases: one for another address is a stale one and does not count).
bool DhclientLeaseFor(std::string_view leaseText, std::string_view ifname, std::string_view address);
// Whether a KEY=VALUE lease (systemd-networkd, NetworkManager's internal client) is for `address`.
bool KeyValueLeaseFor(std::string_view leaseText, std::string_view address);

// ---- file-system layer

// The records of `adapters`, in their order, with the values read from the files below `root`.
std::vector<TNET_CARD> BuildNetCards(const std::vector<TAdapter>& adapters,
                                     const std::filesystem::path& root);

} // namespace qm::netenv
