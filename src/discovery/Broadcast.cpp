/*
 * Sends a datagram either once plainly or once per adapter, and narrows the adapter list to the
 * one a camera was found through. A per-adapter send goes through TUdpSocket::SendVia with that
 * adapter's index and address.
 */
#include "discovery/Broadcast.h"

#include <algorithm>

namespace qm {

bool SendToLinks(const net::TUdpSocket& sock, const TLinks& links, const std::string& addr,
                 std::uint16_t port, std::span<const std::uint8_t> data) {
    if (addr != kLimitedBroadcast || links.empty()) return sock.SendTo(addr, port, data);
    bool any = false;
    for (const netenv::TAdapter& link : links)
        any = sock.SendVia(link.Index, link.Address, addr, port, data) || any;
    return any;
}

TLinks LinksFor(const TLinks& links, std::uint32_t adapterIndex) {
    auto it = std::find_if(links.begin(), links.end(), [&](const netenv::TAdapter& l) {
        // Index 0 never matches, so an adapter that is unknown or gone yields every link.
        return adapterIndex != 0 && l.Index == adapterIndex;
    });
    if (it == links.end()) return links;
    return {*it};
}

} // namespace qm
