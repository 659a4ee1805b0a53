/*
 * Implements the binary family's network write, account check and web-readiness probe on top of
 * shared helpers. WriteNetwork builds the binary setting datagram and sends it through the
 * discovery manager. CheckAccount reuses the params-style check. WebAnswers waits three seconds,
 * which can be cancelled, before requesting the status page.
 */
#include "families/Binary/BinaryFamily.h"

#include "discovery/BinaryWire.h"
#include "discovery/DiscoveryManager.h"
#include "families/MoI/MoIFamily.h"
#include "protocols/CancelFlag.h"

#include <poll.h>

namespace qm::family {

TOutcome TBinaryFamily::WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount&,
                                     TExchange& exchange) const {
    const TDiscoveryManager* mgr = exchange.discovery;
    // Without a discovery manager there is no listener to send from.
    if (!mgr) return TOutcome::NoConnection;
    // The account travels in next's login; the datagram goes from the binary search's own listener,
    // where the camera's answers arrive.
    const auto datagram = binary::BuildSetting(next, found);
    if (!datagram) return TOutcome::Refused; // values the datagram cannot carry
    // A failed send is reported as NoConnection. Refused comes only from a datagram that could not
    // be built.
    return mgr->SendSetting(TDiscoveryManager::IdUDPServer5, mgr->Config().binaryPort, *datagram,
                            exchange.links)
               ? TOutcome::Done
               : TOutcome::NoConnection;
}

TOutcome TBinaryFamily::CheckAccount(const TCameraAddress& address, const TAccount& account,
                                     TExchange& exchange) const {
    return CheckParamsAccount(address, account, exchange);
}

bool TBinaryFamily::WebAnswers(const std::string& lanUrl, TExchange& exchange) const {
    if (exchange.cancel) {
        pollfd p{exchange.cancel->Fd(), POLLIN, 0};
        // A ready cancel descriptor within 3000 ms ends the wait at once with false, and no
        // request is made. A timeout (0) or an error (-1) goes on to the request.
        if (::poll(&p, 1, 3000) > 0) return false;
    } else {
        ::poll(nullptr, 0, 3000);
    }
    return TCameraFamily::WebAnswers(lanUrl + "/get_status.cgi", exchange);
}

} // namespace qm::family
