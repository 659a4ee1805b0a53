/*
 * Carries network writing, the account check, the DDNS state read and the web check for CTP
 * cameras. The network setting is a datagram sent from the discovery manager's IPv4 UDP listener
 * to the configured search address and CTP port. The other three borrow a control session from the
 * exchange's pool, keyed by host and port. The account check and the DDNS read log in on that
 * session; the web check only sends keepalive. Switches translate the protocol statuses into
 * outcomes or faults.
 */
#include "families/Ctp/CtpFamily.h"

#include "discovery/CtpSession.h"
#include "discovery/CtpSetIp.h"
#include "discovery/DiscoveryManager.h"

namespace qm::family {

TOutcome TCtpFamily::WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount& account,
                                  TExchange& exchange) const {
    const TDiscoveryManager* mgr = exchange.discovery;
    if (!mgr) return TOutcome::NoConnection;
    // The setting leaves from the discovery listener's own socket, so a closed listener means
    // nothing can be sent.
    const net::TUdpSocket& from = mgr->Socket(TDiscoveryManager::IdUDPServer4);
    if (!from.IsOpen()) return TOutcome::NoConnection;
    const TDiscoveryConfig& cfg = mgr->Config();
    switch (ctp::SetCtpNetwork(from, account.password, next, found, cfg.searchAddress, cfg.ctpPort,
                               exchange.links)) {
    case ctp::TCtpStatus::Ok:
        return TOutcome::Done;
    // BadValue reads as refused; every other non-Ok status reads as no connection.
    case ctp::TCtpStatus::BadValue:
        return TOutcome::Refused;
    default:
        return TOutcome::NoConnection;
    }
}

TOutcome TCtpFamily::CheckAccount(const TCameraAddress& address, const TAccount& account,
                                  TExchange& exchange) const {
    if (!exchange.ctp) return TOutcome::NoConnection;
    ctp::TCtpSession session = exchange.ctp->GetSession(address.host, address.port);
    // An empty session means the pool could not provide one.
    if (!session) return TOutcome::NoConnection;
    if (exchange.Cancelled()) return TOutcome::Cancelled;
    // The connection is made with the first exchange: a camera that cannot be reached shows here.
    switch (ctp::Login(*session, account.user, account.password)) {
    case ctp::TCtpStatus::Ok:
        return TOutcome::Done;
    case ctp::TCtpStatus::ConnectFailed:
        return TOutcome::NoConnection;
    case ctp::TCtpStatus::BadValue:
        return TOutcome::UnsafeAccount;
    default:
        return TOutcome::Account;
    }
}

TDdnsState TCtpFamily::ReadDdnsState(const TDevInfo& camera, const TAccount& account,
                                     TExchange& exchange) const {
    // NoAnswer with state 5 is returned unchanged on every early exit, a cancel included.
    TDdnsState out{TDdnsFault::NoAnswer, 5};
    if (!exchange.ctp) return out;
    ctp::TCtpSession session = exchange.ctp->GetSession(camera.IP, camera.HttpPort);
    // Without a session, the status the session carries decides the fault below; with one, the
    // login's status does.
    ctp::TCtpStatus login = session ? ctp::TCtpStatus::Ok : session.Status();
    // The camera answers its DDNS state only to a logged-in connection.
    if (session && !exchange.Cancelled()) login = ctp::Login(*session, account.user, account.password);
    // A cancel after the login drops the result and returns NoAnswer, since the DDNS state has no
    // cancelled fault.
    if (exchange.Cancelled()) return out;
    switch (login) {
    case ctp::TCtpStatus::Ok:
        break;
    case ctp::TCtpStatus::Refused:
    // A refusal and a bad value both count as Refused; every other status stays NoAnswer.
    case ctp::TCtpStatus::BadValue:
        out.fault = TDdnsFault::Refused;
        return out;
    default:
        return out;
    }
    out.fault = TDdnsFault::None;
    ctp::GetOrayState(*session, out.state);
    return out;
}

bool TCtpFamily::WebAnswers(const std::string& lanUrl, TExchange& exchange) const {
    // The URL must hold a dotted IPv4 host, and port 80 is used when none is given; only a
    // keepalive answered Ok counts, and no login is made.
    const std::optional<TCameraAddress> at = ParseLanUrl(lanUrl);
    if (!exchange.ctp || !at) return false;
    ctp::TCtpSession session = exchange.ctp->GetSession(at->host, at->port);
    return session && ctp::Keepalive(*session) == ctp::TCtpStatus::Ok;
}

} // namespace qm::family
