#pragma once
// Broadcasts that reach the cameras on every adapter.
//
// Linux routes a datagram to the limited broadcast address 255.255.255.255 by the routing table like
// any other: it leaves through the interface of the default route only, and fails with "network is
// unreachable" where there is no default route (a computer cabled straight to a camera). Cameras hang
// on whichever adapter the user cabled them to, so every broadcast goes out once through each adapter
// that can carry one, with that adapter's address as sender (IP_PKTINFO, no privilege needed).

#include "netenv/NetSources.h"
#include "protocols/Udp.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The adapters a broadcast goes out through (netenv::ReadBroadcastLinks).
using TLinks = std::vector<netenv::TAdapter>;

inline constexpr std::string_view kLimitedBroadcast = "255.255.255.255";

// Sends data from sock to addr:port. The limited broadcast goes out once through each of links (a
// send that fails on one does not stop the others), or as a plain send when links is empty; any other
// address (loopback in tests) is one plain send. True when at least one send went out.
bool SendToLinks(const net::TUdpSocket& sock, const TLinks& links, const std::string& addr,
                 std::uint16_t port, std::span<const std::uint8_t> data);

// The links a datagram meant for one camera goes out through: the adapter it was found through when
// that is still one of links, else every one of them. A camera's settings carry its account, so they
// go only where the camera is when that is known.
TLinks LinksFor(const TLinks& links, std::uint32_t adapterIndex);

} // namespace qm
