// The parsers of every source of adapter facts (routing table, resolver, NetworkManager and networkd
// files) in one file, longer than most: they share the small text helpers at its top.
#include "netenv/NetSources.h"

#include "protocols/ToolsNet.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>
#include <set>
#include <utility>

namespace qm::netenv {
namespace fs = std::filesystem;

namespace {

// The same six characters std::isspace accepts in the C locale. Trim, Words and the lease
// tokeniser all split on this set.
constexpr std::string_view kBlanks = " \t\r\n\v\f";

// Empty or all-blank input gives an empty view. The result points into the text s views, so it
// lives only as long as that text.
std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Splits on LF only, so a CRLF line keeps its CR for Trim or Words to drop. Blank lines in the
// middle stay as empty views, while a final newline adds no empty last line and empty text gives
// no lines.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Returns views into line. A run of blanks counts as one separator, and leading or trailing blanks
// add no empty word.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    for (;;) {
        pos = line.find_first_not_of(kBlanks, pos);
        if (pos == std::string_view::npos) return words;
        const std::size_t end = std::min(line.find_first_of(kBlanks, pos), line.size());
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr clamps to the length, so a prefix longer than s just compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}
bool EndsWith(std::string_view s, std::string_view suffix) {
    // The size test comes first because substr with a start past the end would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Each byte is lowered after a cast to unsigned char, since a negative char passed to tolower is
// undefined. Used for uuids, which may differ in case.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string InAddrText(const in_addr& addr) {
    std::array<char, INET_ADDRSTRLEN> buf{};
    // Returns an empty string when inet_ntop fails. The buffer fits the longest dotted form plus
    // its terminator.
    return inet_ntop(AF_INET, &addr, buf.data(), buf.size()) ? std::string(buf.data()) : std::string();
}

std::optional<std::uint32_t> Hex32(std::string_view s) {
    std::uint32_t value = 0;
    // At most 8 digits, so the value fits 32 bits.
    if (s.empty() || s.size() > 8) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    // The whole word must be consumed, with no sign or 0x prefix. "0101A8C0" parses, while "00G1"
    // or a header word gives none.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The route table prints each address as the 32-bit word the kernel holds, in network byte order
// in memory, formatted as a host-order number; copying the word back into memory restores the bytes.
std::string RouteWordToText(std::uint32_t word) {
    in_addr addr{};
    std::memcpy(&addr.s_addr, &word, sizeof word);
    return InAddrText(addr);
}

// GLib key files escape a leading blank and control characters in values.
std::string UnescapeKeyFileValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that is the last character is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Steps past the backslash to the escaped character.
        switch (value[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
            out += '\\';
            break;
        // An unknown escape keeps both the backslash and the character.
        default:
            out += '\\';
            out += value[i];
        }
    }
    return out;
}

// dhclient's lease grammar: words, quoted strings, and the punctuation "{", "}", ";".
struct TLeaseToken {
    char Punct = 0; // '{', '}', ';' or 0 for a word
    std::string Word;
};

// Drops blanks and # comments up to the end of the line. Each brace or semicolon becomes its own
// token, and quoted strings lose their quotes.
std::vector<TLeaseToken> TokeniseLeases(std::string_view text) {
    std::vector<TLeaseToken> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (kBlanks.find(c) != std::string_view::npos) {
            ++i;
        } else if (c == '#') {
            const std::size_t eol = text.find('\n', i);
            // Stops at the newline, which the next pass skips as a blank.
            i = eol == std::string_view::npos ? text.size() : eol;
        } else if (c == '{' || c == '}' || c == ';') {
            tokens.push_back({c, {}});
            ++i;
        } else if (c == '"') {
            // A quoted string, with "\" escaping the next character (dhclient writes \" and octal).
            std::string word;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // A backslash keeps itself and the next character, so escapes pass through
                // undecoded and \" does not close the string. An unterminated string runs to the
                // end of the text.
                if (text[i] == '\\' && i + 1 < text.size()) word += text[i++];
                word += text[i];
            }
            tokens.push_back({0, std::move(word)});
            // Steps over the closing quote. After an unterminated string, i passes the end, which
            // also ends the outer loop.
            ++i;
        } else {
            // A bare word ends at a blank, punctuation, a quote or a comment sign, so "lease{"
            // gives a word and then a brace.
            const std::size_t end = std::min(text.find_first_of(" \t\r\n\v\f{};\"#", i), text.size());
            tokens.push_back({0, std::string(text.substr(i, end - i))});
            i = end;
        }
    }
    return tokens;
}

// 1 MiB, a multiple of the 4096-byte chunk read below.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// The text of a file, at most kMaxFileBytes of it (files under proc/ and sys/ report no size, so
// read until the end). None when it cannot be opened.
std::optional<std::string> ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    std::array<char, 4096> buf{};
    // Every read but the last at end of file adds a full 4096 bytes, so the text stops at exactly
    // kMaxFileBytes. A larger file is cut there without notice.
    while (text.size() < kMaxFileBytes) {
        in.read(buf.data(), buf.size());
        const std::streamsize n = in.gcount();
        // gcount is 0 once the end was reached. A short last read has already been appended by the
        // previous pass.
        if (n <= 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
    }
    return text;
}

// The entries of a folder by name; empty when it cannot be read.
std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    // Iteration stops at the first error and keeps what was listed so far. A folder that cannot be
    // opened gives an empty list.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        // Folders are left out. An entry whose type cannot be read counts as not a folder and is
        // kept.
        if (!it->is_directory(typeEc)) files.push_back(it->path());
    }
    // Sorted by path so callers see a fixed order and the first match is always the same file.
    std::sort(files.begin(), files.end());
    return files;
}

std::string DescriptionOf(const fs::path& root, const std::string& ifname) {
    const fs::path sysDir = root / "sys/class/net" / ifname;
    std::error_code ec;
    // A missing sys entry gives the bare name, not "virtual".
    if (!fs::exists(sysDir, ec)) return ifname; // nothing known of it; in particular not that it is virtual
    // The call resets ec on success, so driver is empty only when this link cannot be read.
    const fs::path driverLink = fs::read_symlink(sysDir / "device/driver", ec);
    const std::string driver = ec ? std::string() : driverLink.filename().string();
    const bool hasDevice = fs::exists(sysDir / "device", ec) && !ec;
    // uevent holds KEY=VALUE lines with no header, which KeyFileValue reads as the section "".
    const std::string devType =
        KeyFileValue(ReadText(sysDir / "uevent").value_or(""), "", "DEVTYPE").value_or("");
    return DescribeAdapter(ifname, driver, devType, hasDevice);
}

// NetworkManager keeps the active connection of each device in run/NetworkManager/devices/IFINDEX;
// its name is in the profile with that uuid. In-memory profiles (run/) shadow stored ones.
std::optional<std::string> NmConnectionNameOf(const fs::path& root, unsigned index) {
    const auto state = ReadText(root / "run/NetworkManager/devices" / std::to_string(index));
    if (!state) return std::nullopt;
    const auto uuid = KeyFileValue(*state, "device", "connection-uuid");
    // An empty uuid is treated the same as no connection.
    if (!uuid || uuid->empty()) return std::nullopt;
    // The folders are searched in this order and the first profile with a matching uuid wins, so
    // run/ shadows etc/, which shadows usr/lib/.
    for (const char* dir : {"run/NetworkManager/system-connections", "etc/NetworkManager/system-connections",
                            "usr/lib/NetworkManager/system-connections"}) {
        for (const fs::path& file : FilesIn(root / dir)) {
            const auto text = ReadText(file);
            if (!text) continue;
            if (auto id = NmConnectionId(*text, *uuid)) return id;
        }
    }
    return std::nullopt;
}

// Stops at the first lease that names this adapter's address. Finding none gives false, which
// BuildNetCards stores as not DHCP.
bool DhcpLeaseFound(const fs::path& root, const TAdapter& adapter) {
    // systemd-networkd
    if (const auto text = ReadText(root / "run/systemd/netif/leases" / std::to_string(adapter.Index));
        text && KeyValueLeaseFor(*text, adapter.Address))
        return true;
    // NetworkManager, with its internal client or with dhclient
    for (const fs::path& file : FilesIn(root / "var/lib/NetworkManager")) {
        // Only files whose names carry this interface are opened, and the name also picks the
        // parser.
        const TLeaseFormat format = NmLeaseFileFormat(file.filename().string(), adapter.Name);
        if (format == TLeaseFormat::None) continue;
        const auto text = ReadText(file);
        if (!text) continue;
        if (format == TLeaseFormat::KeyValue ? KeyValueLeaseFor(*text, adapter.Address)
                                             : DhclientLeaseFor(*text, adapter.Name, adapter.Address))
            return true;
    }
    // dhclient on its own (ifupdown): Debian's folder, then Red Hat's
    for (const char* dir : {"var/lib/dhcp", "var/lib/dhclient"}) {
        for (const fs::path& file : FilesIn(root / dir)) {
            // These folders are filtered by name only; the interface and address are matched
            // inside each file.
            if (!IsDhclientLeaseFileName(file.filename().string())) continue;
            if (const auto text = ReadText(file);
                text && DhclientLeaseFor(*text, adapter.Name, adapter.Address))
                return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::vector<TIfAddr>> ReadInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    // freeifaddrs runs on every return path.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);

    std::vector<TIfAddr> addrs;
    for (const ifaddrs* p = list; p; p = p->ifa_next) {
        // Only IPv4 entries are kept; one with no name or no address is skipped.
        if (!p->ifa_name || !p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        TIfAddr a;
        a.Name = p->ifa_name;
        // An address label ("eth0:1") belongs to the interface before the colon.
        const std::string base = a.Name.substr(0, a.Name.find(':'));
        // A label is looked up by its base name, so eth0 and eth0:1 share one index.
        a.Index = if_nametoindex(base.c_str());
        if (a.Index == 0) continue; // gone since the list was taken
        sockaddr_in sin{};
        // The address is copied into a local sockaddr_in rather than read through a cast pointer.
        std::memcpy(&sin, p->ifa_addr, sizeof sin);
        a.Address = InAddrText(sin.sin_addr);
        // Mask stays empty when the system gives none.
        if (p->ifa_netmask) {
            std::memcpy(&sin, p->ifa_netmask, sizeof sin);
            a.Mask = InAddrText(sin.sin_addr);
        }
        a.Up = (p->ifa_flags & IFF_UP) != 0;
        a.Loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
        a.Broadcast = (p->ifa_flags & IFF_BROADCAST) != 0;
        a.PointToPoint = (p->ifa_flags & IFF_POINTOPOINT) != 0;
        a.Running = (p->ifa_flags & IFF_RUNNING) != 0;
        addrs.push_back(std::move(a));
    }
    return addrs;
}

namespace {

// One adapter per interface (labels count as their interface) with its first address, by index.
std::vector<TAdapter> FirstAddressEach(std::vector<TIfAddr> usable) {
    // The stable sort keeps the system's order among one index's addresses, so an interface's
    // first listed address is the one kept.
    std::stable_sort(usable.begin(), usable.end(),
                     [](const TIfAddr& x, const TIfAddr& y) { return x.Index < y.Index; });

    std::vector<TAdapter> adapters;
    // Keyed on index and base name, so a second address or a label of an interface already seen is
    // dropped.
    std::set<std::pair<unsigned, std::string>> seen;
    for (const TIfAddr& a : usable) {
        std::string name = a.Name.substr(0, a.Name.find(':'));
        if (!seen.emplace(a.Index, name).second) continue;
        adapters.push_back({std::move(name), a.Index, a.Address, a.Mask});
    }
    return adapters;
}

bool HasAddress(const TIfAddr& a) {
    return !a.Address.empty() && a.Address != "0.0.0.0";
}

} // namespace

// Unlike SelectBroadcastLinks, Running and broadcast are not required, so a point-to-point link
// with an address is kept.
std::vector<TAdapter> SelectAdapters(const std::vector<TIfAddr>& addrs) {
    std::vector<TIfAddr> usable;
    for (const TIfAddr& a : addrs)
        if (a.Up && !a.Loopback && HasAddress(a)) usable.push_back(a);
    return FirstAddressEach(std::move(usable));
}

// Stricter than SelectAdapters: the link must be running and broadcast-capable and must not be
// point-to-point, so a tunnel is left out.
std::vector<TAdapter> SelectBroadcastLinks(const std::vector<TIfAddr>& addrs) {
    std::vector<TIfAddr> usable;
    for (const TIfAddr& a : addrs)
        if (a.Up && a.Running && a.Broadcast && !a.Loopback && !a.PointToPoint && HasAddress(a))
            usable.push_back(a);
    return FirstAddressEach(std::move(usable));
}

std::vector<TAdapter> ReadBroadcastLinks() {
    const auto addrs = ReadInterfaceAddresses();
    // An unreadable interface list gives the same empty result as no links found.
    return addrs ? SelectBroadcastLinks(*addrs) : std::vector<TAdapter>{};
}

// Keeps routes whose destination and mask are zero, whose gateway is non-zero, and whose flags
// hold both up and gateway. Example: "eth0 00000000 0101A8C0 0003 0 0 100 00000000" passes with
// flags 3, while flags 0001 alone would not.
std::vector<TDefaultRoute> ParseDefaultRoutes(std::string_view routeTable) {
    constexpr std::uint32_t kRouteUp = 0x1;      // RTF_UP
    constexpr std::uint32_t kRouteGateway = 0x2; // RTF_GATEWAY
    std::vector<TDefaultRoute> routes;
    for (const std::string_view line : Lines(routeTable)) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
        const std::vector<std::string_view> w = Words(line);
        // Eight columns are needed so the mask column (index 7) exists.
        if (w.size() < 8) continue;
        const auto dest = Hex32(w[1]);
        const auto gateway = Hex32(w[2]);
        const auto flags = Hex32(w[3]);
        const auto mask = Hex32(w[7]);
        if (!dest || !gateway || !flags || !mask) continue; // the header, or a damaged line
        if (*dest != 0 || *mask != 0 || *gateway == 0 ||
            (*flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway))
            continue;
        routes.push_back({std::string(w[0]), RouteWordToText(*gateway)});
    }
    return routes;
}

// The first route for the interface in table order wins. The name must match exactly, and empty
// means no default route.
std::string GatewayOf(const std::vector<TDefaultRoute>& routes, std::string_view iface) {
    const auto it =
        std::find_if(routes.begin(), routes.end(), [&](const TDefaultRoute& r) { return r.Iface == iface; });
    return it == routes.end() ? std::string() : it->Gateway;
}

std::vector<std::string> ParseNameServers(std::string_view resolvConf) {
    std::vector<std::string> servers;
    for (const std::string_view line : Lines(resolvConf)) {
        const std::vector<std::string_view> w = Words(line);
        // Keeps only entries that net::IsDottedIPv4 accepts, in file order; a commented line has
        // "#" as its first word and is skipped.
        if (w.size() >= 2 && w[0] == "nameserver" && net::IsDottedIPv4(w[1])) servers.emplace_back(w[1]);
    }
    return servers;
}

std::vector<std::string> ChooseNameServers(std::string_view resolvConf,
                                           std::optional<std::string_view> upstreamConf) {
    std::vector<std::string> servers = ParseNameServers(resolvConf);
    const bool onlyStubs =
        !servers.empty() && std::all_of(servers.begin(), servers.end(),
                                        [](const std::string& s) { return StartsWith(s, "127."); });
    if (onlyStubs && upstreamConf) {
        std::vector<std::string> upstream = ParseNameServers(*upstreamConf);
        if (!upstream.empty()) return upstream;
    }
    return servers;
}

// Example: "00:1a:2b:3c:4d:5e\n" becomes "00-1A-2B-3C-4D-5E". A part that is not exactly two hex
// digits, or an all-zero address, gives empty; the number of parts is not checked.
std::string MacFromSysAddress(std::string_view text) {
    const std::string_view mac = Trim(text);
    if (mac.empty()) return {};
    std::string out;
    bool allZero = true;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t colon = std::min(mac.find(':', pos), mac.size());
        const std::string_view part = mac.substr(pos, colon - pos);
        if (part.size() != 2 || !std::isxdigit(static_cast<unsigned char>(part[0])) ||
            !std::isxdigit(static_cast<unsigned char>(part[1])))
            return {};
        if (!out.empty()) out += '-';
        for (const char c : part) {
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            allZero = allZero && c == '0';
        }
        if (colon == mac.size()) break;
        pos = colon + 1;
    }
    return allZero ? std::string() : out;
}

// DEVTYPE takes precedence over "virtual", which is added only when there is neither a type nor a
// device. Example: "eth0", "e1000e", "", true gives "eth0 (e1000e)", and "dummy0", "", "", false
// gives "dummy0 (virtual)".
std::string DescribeAdapter(std::string_view ifname, std::string_view driver, std::string_view devType,
                            bool hasDevice) {
    std::string details(driver);
    const std::string_view kind = !devType.empty() ? devType : (hasDevice ? std::string_view() : "virtual");
    if (!kind.empty()) {
        if (!details.empty()) details += ", ";
        details += kind;
    }
    std::string description(ifname);
    if (!details.empty()) description += " (" + details + ")";
    return description;
}

// Lines before any header belong to section "", which is how sectionless files are read. The first
// matching key in the section wins, and a repeated header continues its section. Only "#" starts a
// comment, and the value is trimmed but not unescaped.
std::optional<std::string> KeyFileValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
    std::string_view current;
    for (const std::string_view raw : Lines(text)) {
        const std::string_view line = Trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            continue;
        }
        if (current != section) continue;
        const std::size_t eq = line.find('=');
        if (eq != std::string_view::npos && Trim(line.substr(0, eq)) == key)
            return std::string(Trim(line.substr(eq + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> NmConnectionId(std::string_view profileText, std::string_view uuid) {
    const auto profileUuid = KeyFileValue(profileText, "connection", "uuid");
    // The uuid is compared without regard to case; the id is unescaped as GLib writes it.
    if (!profileUuid || !EqualNoCase(*profileUuid, uuid)) return std::nullopt;
    const auto id = KeyFileValue(profileText, "connection", "id");
    if (!id) return std::nullopt;
    return UnescapeKeyFileValue(*id);
}

// Example: for eth0 the tail "-eth0.lease" has 11 characters, so a valid name is 9 + 36 + 11 = 56
// characters long.
TLeaseFormat NmLeaseFileFormat(std::string_view fileName, std::string_view ifname) {
    // PREFIX-UUID-IF.lease with a 36-character uuid; the fixed length keeps an interface name that
    // contains "-" from matching another interface's file.
    constexpr std::size_t kUuidLength = 36;
    // An empty name would make the tail "-.lease", so it matches nothing.
    if (ifname.empty()) return TLeaseFormat::None;
    const std::string tail = "-" + std::string(ifname) + ".lease";
    const std::pair<std::string_view, TLeaseFormat> kinds[] = {{"internal-", TLeaseFormat::KeyValue},
                                                               {"dhclient-", TLeaseFormat::Dhclient}};
    for (const auto& [prefix, format] : kinds) {
        if (StartsWith(fileName, prefix) && EndsWith(fileName, tail) &&
            fileName.size() == prefix.size() + kUuidLength + tail.size())
            return format;
    }
    return TLeaseFormat::None;
}

// The dhclient6 files hold IPv6 leases and are skipped. Both the ".lease" and ".leases" endings
// are taken.
bool IsDhclientLeaseFileName(std::string_view fileName) {
    return StartsWith(fileName, "dhclient") && !StartsWith(fileName, "dhclient6") &&
           (EndsWith(fileName, ".leases") || EndsWith(fileName, ".lease"));
}

bool DhclientLeaseFor(std::string_view leaseText, std::string_view ifname, std::string_view address) {
    int depth = 0;
    bool inLease = false;
    std::string leaseIface;
    std::string leaseAddress;
    std::vector<std::string> statement;
    for (const TLeaseToken& t : TokeniseLeases(leaseText)) {
        switch (t.Punct) {
        case '{':
            // Only "lease { ... }" is an IPv4 lease; "lease6" and nested blocks are passed over.
            if (depth == 0 && statement.size() == 1 && statement[0] == "lease") {
                inLease = true;
                leaseIface.clear();
                leaseAddress.clear();
            }
            ++depth;
            statement.clear();
            break;
        case '}':
            // The guard keeps a stray "}" from driving depth negative.
            if (depth > 0) --depth;
            if (depth == 0 && inLease) {
                inLease = false;
                if (leaseIface == ifname && leaseAddress == address) return true;
            }
            statement.clear();
            break;
        case ';':
            // Depth 1 limits this to the lease's own statements, not those of blocks nested in it.
            if (inLease && depth == 1 && statement.size() >= 2) {
                if (statement[0] == "interface")
                    leaseIface = statement[1];
                else if (statement[0] == "fixed-address")
                    leaseAddress = statement[1];
            }
            statement.clear();
            break;
        default:
            statement.push_back(t.Word);
        }
    }
    return false;
}

bool KeyValueLeaseFor(std::string_view leaseText, std::string_view address) {
    // A file without ADDRESS gives none, which never equals address.
    return KeyFileValue(leaseText, "", "ADDRESS") == address;
}

// Routes and name servers are read once for all adapters, so every card gets the same two DNS
// servers.
std::vector<TNET_CARD> BuildNetCards(const std::vector<TAdapter>& adapters, const fs::path& root) {
    const std::vector<TDefaultRoute> routes =
        ParseDefaultRoutes(ReadText(root / "proc/net/route").value_or(""));
    // Used only when etc/resolv.conf lists stub servers alone.
    const auto upstream = ReadText(root / "run/systemd/resolve/resolv.conf");
    const std::vector<std::string> dns =
        ChooseNameServers(ReadText(root / "etc/resolv.conf").value_or(""),
                          upstream ? std::optional<std::string_view>(*upstream) : std::nullopt);

    std::vector<TNET_CARD> cards;
    cards.reserve(adapters.size());
    for (const TAdapter& a : adapters) {
        TNET_CARD card;
        card.Description = DescriptionOf(root, a.Name);
        card.MacAddress =
            MacFromSysAddress(ReadText(root / "sys/class/net" / a.Name / "address").value_or(""));
        card.DefaultGateway = GatewayOf(routes, a.Name);
        card.IPAddress = a.Address;
        card.SubnetMask = a.Mask;
        card.NameServer1 = dns.size() > 0 ? dns[0] : std::string();
        card.NameServer2 = dns.size() > 1 ? dns[1] : std::string();
        // Falls back to the interface name when no NetworkManager profile is found.
        card.ConnectionName = NmConnectionNameOf(root, a.Index).value_or(a.Name);
        card.EnableDHCP = DhcpLeaseFound(root, a);
        card.Index = a.Index;
        cards.push_back(std::move(card));
    }
    return cards;
}

} // namespace qm::netenv
