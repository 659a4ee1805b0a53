#include "families/MoI/MoIFamily.h"

#include "discovery/CgiCamera.h"
#include "discovery/DiscoveryManager.h"
#include "discovery/MoIWire.h"
#include "protocols/HttpFetch.h"

namespace qm::family {

TOutcome TMoIFamily::WriteNetwork(const TDevInfo&, const TDevInfo& next, const TAccount& account,
                                  TExchange& exchange) const {
    const TDiscoveryManager* mgr = exchange.discovery;
    if (!mgr) return TOutcome::NoConnection;
    // From the search's own listener, so that the camera's answer comes back to it.
    const auto datagram = moi::BuildSetting(account.user, account.password, next);
    if (!datagram) return TOutcome::Refused; // values the datagram cannot carry
    return mgr->SendSetting(TDiscoveryManager::IdUDPServer2, mgr->Config().moiPort, *datagram, exchange.links)
               ? TOutcome::Done
               : TOutcome::NoConnection;
}

TOutcome TMoIFamily::CheckAccount(const TCameraAddress& address, const TAccount& account,
                                  TExchange& exchange) const {
    return CheckParamsAccount(address, account, exchange);
}

TOutcome CheckParamsAccount(const TCameraAddress& address, const TAccount& account, TExchange& exchange) {
    // The camera takes the account unencoded in the query: a value that would change the request is
    // refused, not sent.
    if (!cgi::IsUrlSafe(account.user) || !cgi::IsUrlSafe(account.password)) return TOutcome::UnsafeAccount;
    http::HttpRequest req;
    req.url = "http://" + address.host + ":" + std::to_string(address.port) +
              "/get_params.cgi?user=" + account.user + "&pwd=" + account.password;
    req.timeoutMs = 5000;
    req.cancel = exchange.cancel;
    req.followRedirects = false; // a camera answers its CGI programs itself; a redirect is no account check
    if (!account.user.empty() && !account.password.empty()) {
        req.user = account.user;
        req.password = account.password;
    }
    const http::HttpResult r = http::HttpGet(req);
    if (r.cancelled) return TOutcome::Cancelled;
    if (!r.opened) return TOutcome::NoConnection;
    // The CGI client's rule: a 2xx CGI answer that does not say "Auth Failed". A login page or another
    // web server's page that merely mentions "var" is no acceptance.
    return r.Ok() && cgi::IsCgiAnswer(r.body) && r.body.find("Auth Failed") == std::string::npos
               ? TOutcome::Done
               : TOutcome::Account;
}

} // namespace qm::family
