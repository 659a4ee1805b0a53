#pragma once
// The UPnP IGD router plug-in's side of the port-mapping document: reading a request, writing the
// router's table, and the small text helpers around them. No sockets here; the plug-in's network
// layer (miniupnpc) and the exchange logic build on these.
//
// Documents are XML declared as GB2312 and carried as GB2312/GBK bytes; the router's descriptions
// are UTF-8. Texts in the structures below say which of the two they hold.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qm::upnp {

// Status texts of a router entry (GB2312 bytes): "有效" (in effect) and "无效" (not in effect).
inline constexpr std::string_view kStatusActive = "\xD3\xD0\xD0\xA7";
inline constexpr std::string_view kStatusInactive = "\xCE\xDE\xD0\xA7";

// The capacity the plug-in reports: UPnP has no way to ask a router for it.
inline constexpr int kDefaultMaxCount = 128;

// One mapping as the router holds it. In a table row the protocol may also be "TCP+UDP": a TCP and
// a UDP mapping that agree in everything else.
struct TPortMapping {
    std::uint16_t extPort = 0;
    std::string protocol; // "TCP" or "UDP" (or "TCP+UDP" in a table row)
    std::string client;   // internal client address, dotted IPv4
    std::uint16_t intPort = 0;
    std::string description; // UTF-8
    bool enabled = true;
    std::string lease = "0"; // seconds as the router reports them; "0" is permanent
};

// What a request asks for.
enum class TActionKind { Add, Remove };

struct TAction {
    TActionKind kind = TActionKind::Add;
    std::string ip; // dotted IPv4; may be empty for a removal
    std::uint16_t pubPort = 0;
    std::uint16_t priPort = 0;          // 0 for a removal without a private port
    std::vector<std::string> protocols; // "TCP", "UDP" or both
    std::string description;            // UTF-8, safe to put into a SOAP request
};

// Result of reading a request: code is 0, 4 (not a port-mapping document) or 7 (an entry to act on
// holds a value the router cannot take). Actions are in document order.
struct TRequest {
    unsigned char code = 0;
    std::vector<TAction> actions;
};

// Reads a request document. The first Count child elements of the root are the entries. Entries
// marked isUpdate 1 become additions, 3 and 4 removals; every other mark (0: the router's entry as
// it is) asks for nothing. A missing or empty isUpdate reads as 0.
TRequest ParseRequest(std::string_view document);

// The table document: declaration version "1.0", encoding "GB2312"; root PortForwards with Count
// and MaxCount; one PortForward per entry with Name, IP, PubPort, PriPort, Protocol, Status,
// OrderId ("protocol:public port") and isUpdate 0, in table order. MaxCount is kDefaultMaxCount or
// the number of entries when that is larger.
std::string BuildTableDocument(const std::vector<TPortMapping>& rows);

// Table rows for the router's mappings, one per mapping, in the router's order; a TCP and a UDP
// mapping listed in `bothKeys` (public port, client, private port all equal) become one "TCP+UDP"
// row at the place of the first of them.
struct TBothKey {
    std::uint16_t pubPort = 0;
    std::string client;
    std::uint16_t priPort = 0;
};
std::vector<TPortMapping> TableFromMappings(const std::vector<TPortMapping>& mappings,
                                            const std::vector<TBothKey>& bothKeys = {});

// Keys of the request's "TCP+UDP" additions, for TableFromMappings.
std::vector<TBothKey> BothProtocolKeys(const std::vector<TAction>& actions);

// GB2312/GBK bytes <-> UTF-8. What does not convert becomes "?": one per invalid GBK byte, one per
// UTF-8 character (or stray byte).
std::string GbToUtf8(std::string_view gb);
std::string Utf8ToGb(std::string_view utf8);

// A description as a router can take it: no XML specials or control characters (each becomes
// "_"), at most kMaxDescriptionBytes bytes cut at a character boundary.
inline constexpr std::size_t kMaxDescriptionBytes = 63;
std::string SafeDescription(std::string_view utf8);

// Four decimal parts 0..255 of one to three digits, nothing else.
bool IsDottedIPv4(std::string_view text);
// A dotted IPv4 address a router can have: not 0.0.0.0, not 255.255.255.255, not multicast, not
// loopback.
bool IsRouterAddress(std::string_view text);

// Host part of an "http://" URL (without port), empty for anything else.
std::string UrlHost(std::string_view url);

// Description URLs to try for the router at routerIp: the discovered ones whose host is routerIp,
// in their order, then the usual places of a router's description. No duplicates; never a URL of
// another host.
std::vector<std::string> CandidateDescriptionUrls(std::string_view routerIp,
                                                  const std::vector<std::string>& discovered);

} // namespace qm::upnp
