#include "families/Cgi/CgiFamily.h"

#include "discovery/CgiCamera.h"

namespace qm::family {

TOutcome TCgiFamily::WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount& account,
                                  TExchange& exchange) const {
    if (!exchange.cgi) return TOutcome::NoConnection;
    return exchange.cgi->SetCgiNetwork(account.user, account.password, next, found, exchange.links) ? TOutcome::Done
                                                                                           : TOutcome::Refused;
}

TOutcome TCgiFamily::CheckAccount(const TCameraAddress& address, const TAccount& account,
                                  TExchange& exchange) const {
    if (!exchange.cgi) return TOutcome::NoConnection;
    cgi::TCgiTarget target{address.mac, address.host, address.port, {}, account.user, account.password};
    target.Cancel = exchange.cancel;
    const cgi::TCgiResult r = exchange.cgi->CheckLogin(target);
    if (exchange.Cancelled()) return TOutcome::Cancelled;
    if (r.Ok()) return TOutcome::Done;
    return r.Error == cgi::TCgiError::NoAnswer ? TOutcome::NoConnection : TOutcome::Account;
}

} // namespace qm::family
