/*
 * Reads the text replies that CTP cameras send to discovery: a leading "REPLY", then "-key value"
 * lines. ForEachLine splits text at CRLF and hands each line to a callback that can stop it.
 * ParseKeyLine looks up one key. DecodeReply makes one pass that keeps the first value of each
 * known key, then fills a TDevInfo and rejects replies without a dotted IPv4 address.
 */
#include "discovery/CtpWire.h"

#include "discovery/WireBytes.h"
#include "protocols/ToolsNet.h"

#include <charconv>

namespace qm::ctp {

namespace {

bool IsKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The callback returns true to stop. A last piece without CRLF is still passed, and text ending in
// CRLF yields a final empty line.
template <typename F> void ForEachLine(std::string_view text, F&& f) {
    for (;;) {
        std::size_t eol = text.find("\r\n");
        if (f(text.substr(0, eol))) return;
        if (eol == std::string_view::npos) return;
        text.remove_prefix(eol + 2);
    }
}

std::string AddressOrEmpty(std::string_view v) {
    return net::IsDottedIPv4(v) ? std::string(v) : std::string();
}

} // namespace

std::optional<std::string_view> ParseKeyLine(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    ForEachLine(text, [&](std::string_view line) {
        if (!line.starts_with(key)) return false;
        if (line.size() > key.size() && IsKeyChar(line[key.size()])) return false; // a longer key
        found = line.size() > key.size() + 1 ? line.substr(key.size() + 1) : std::string_view();
        return true;
    });
    return found;
}

namespace {

// Key indexes kKeyNames, so both must list the keys in the same order; kKeys is their count.
enum Key {
    kSn,
    kName,
    kIp,
    kNetmask,
    kPort,
    kMdns,
    kSdns,
    kMac,
    kGw,
    kDdnsUser,
    kDdnsPswd,
    kDdns,
    kVersion,
    kKeys
};

constexpr std::string_view kKeyNames[kKeys] = {"-sn",       "-name", "-ip",     "-netmask", "-portctp",
                                               "-mdns",     "-sdns", "-mac",    "-gw",      "-ddnsuser",
                                               "-ddnspswd", "-ddns", "-version"};

int KeyIndex(std::string_view name) {
    for (int i = 0; i < kKeys; ++i)
        if (kKeyNames[i] == name) return i;
    return -1;
}

} // namespace

std::optional<TDevInfo> DecodeReply(std::span<const std::uint8_t> datagram) {
    std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    if (!text.starts_with("REPLY")) return std::nullopt;

    // One pass over the lines; the first line of each key counts.
    std::optional<std::string_view> value[kKeys];
    ForEachLine(text, [&](std::string_view line) {
        // The name is the whole run of key characters after "-", so "-ddnsuser" is never read as
        // "-ddns". The REPLY line fails the "-" test and is skipped.
        if (line.size() < 2 || line[0] != '-') return false;
        std::size_t n = 1;
        while (n < line.size() && IsKeyChar(line[n]))
            ++n;
        int k = KeyIndex(line.substr(0, n));
        if (k >= 0 && !value[k]) value[k] = line.size() > n + 1 ? line.substr(n + 1) : std::string_view();
        return false;
    });

    TDevInfo r;
    // Texts are held in UTF-8, as every family's are: bytes that are not become U+FFFD.
    auto take = [&](Key k, std::string& field) {
        if (value[k]) field = wire::ValidUtf8(*value[k]);
    };
    auto takeAddr = [&](Key k, std::string& field) {
        if (value[k]) field = AddressOrEmpty(*value[k]);
    };
    // A camera without an address it can be reached at is no camera of the list.
    if (!value[kIp] || !net::IsDottedIPv4(*value[kIp])) return std::nullopt;
    take(kSn, r.Serial);
    take(kName, r.Name);
    take(kIp, r.IP);
    takeAddr(kNetmask, r.Netmask);
    // No port, or one that is not a port number (0 included): the web port 80. Port 0 is never written
    // into a camera.
    r.HttpPort = 80;
    // The whole text must be the number: "8080" gives 8080, while "8080x", "0" and "70000" leave
    // 80.
    if (auto port = value[kPort]) {
        unsigned v = 0;
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), v);
        bool number =
            ec == std::errc() && end == port->data() + port->size() && !port->empty() && v >= 1 && v <= 65535;
        if (number) r.HttpPort = static_cast<std::uint16_t>(v);
    }
    takeAddr(kMdns, r.Dns1);
    takeAddr(kSdns, r.Dns2);
    if (auto mac = value[kMac]) {
        // Colons are stripped before the UTF-8 check, so "00:0E:53:12:34:56" is held as
        // "000E53123456".
        for (char c : *mac)
            if (c != ':') r.Mac += c;
        r.Mac = wire::ValidUtf8(r.Mac);
        r.MacKey = NormalizeMac(r.Mac);
    }
    takeAddr(kGw, r.Gateway);
    take(kDdnsUser, r.DdnsUser);
    take(kDdnsPswd, r.DdnsPassword);
    take(kDdns, r.DdnsServer);
    take(kVersion, r.Version);
    r.Family = dfCtp;
    r.IpMode = 2;
    return r;
}

} // namespace qm::ctp
