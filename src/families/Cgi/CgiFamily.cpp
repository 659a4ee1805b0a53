/*
 * Maps the CGI client's answers for network writing, account checks and the factory DDNS read onto
 * the outcomes the windows show. Each method returns its failure value when the exchange carries
 * no CGI client. Otherwise it makes one client call and translates the status with a switch. The
 * account check and the DDNS read put the exchange's cancel flag into the request target so the
 * client can stop waiting.
 */
#include "families/Cgi/CgiFamily.h"

#include "discovery/CgiCamera.h"

namespace qm::family {

TOutcome TCgiFamily::WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount& account,
                                  TExchange& exchange) const {
    // Without a CGI client nothing can be sent, so this reads as no connection.
    if (!exchange.cgi) return TOutcome::NoConnection;
    // The client gets the account, the new record ahead of the found one, and the adapters to send
    // through; its answer says whether the camera took the setting.
    switch (exchange.cgi->SetCgiNetwork(account.user, account.password, next, found, exchange.links)) {
    case cgi::TSettingAnswer::Taken:
        return TOutcome::Done;
    case cgi::TSettingAnswer::Refused:
        return TOutcome::Refused;
    // No answer and a setting that never went out both fall through to NoConnection below, as any
    // status outside the switch does.
    case cgi::TSettingAnswer::NoAnswer:
    case cgi::TSettingAnswer::NotSent:
        break;
    }
    return TOutcome::NoConnection;
}

TOutcome TCgiFamily::CheckAccount(const TCameraAddress& address, const TAccount& account,
                                  TExchange& exchange) const {
    if (!exchange.cgi) return TOutcome::NoConnection;
    // The empty braces leave the target's fourth member at its default; the address comes from the
    // list and the account from the caller.
    cgi::TCgiTarget target{address.mac, address.host, address.port, {}, account.user, account.password};
    target.Cancel = exchange.cancel;
    const cgi::TCgiResult r = exchange.cgi->CheckLogin(target);
    // Cancellation is checked before the result, so a cancelled wait reads Cancelled whatever the
    // client returned.
    if (exchange.Cancelled()) return TOutcome::Cancelled;
    if (r.Ok()) return TOutcome::Done;
    // Only a missing answer counts as a connection problem; every other error is reported as a
    // refused account.
    return r.Error == cgi::TCgiError::NoAnswer ? TOutcome::NoConnection : TOutcome::Account;
}

TDdnsAccount TCgiFamily::ReadDdnsAccount(const TDevInfo& camera, const std::string&, const TAccount& account,
                                         TExchange& exchange) const {
    // Starts as NoAnswer but already holds the record's server, user and password; only the fault
    // is changed below, so the returned account is always the found record's.
    TDdnsAccount out{TDdnsFault::NoAnswer, camera.DdnsServer, camera.DdnsUser, camera.DdnsPassword};
    if (!exchange.cgi) return out;
    cgi::TCgiTarget target = cgi::CgiTarget(camera, account.user, account.password);
    target.Cancel = exchange.cancel;
    // Only the DDNS status of the factory read is used; each listed status maps to one fault, and
    // any other gives NoAnswer.
    switch (exchange.cgi->GetFactoryDdns(target, false).Ddns.DdnsStatus) {
    case cgi::dsReady:
        out.fault = TDdnsFault::None;
        break;
    case cgi::dsNoIndex:
        out.fault = TDdnsFault::NoService;
        break;
    case cgi::dsOtherIndex:
        out.fault = TDdnsFault::OtherService;
        break;
    case cgi::dsNoServer:
        out.fault = TDdnsFault::NoServer;
        break;
    case cgi::dsNoId:
        out.fault = TDdnsFault::NoUser;
        break;
    case cgi::dsBadAnswer:
        out.fault = TDdnsFault::Refused;
        break;
    default:
        out.fault = TDdnsFault::NoAnswer;
        break;
    }
    return out;
}

} // namespace qm::family
