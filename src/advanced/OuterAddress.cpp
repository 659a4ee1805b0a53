/*
 * Works out the Internet address the editor shows for a camera and checks the camera's DDNS
 * account with its service. EditorOuterUrl delegates to the camera family. ChangedOuterUrl builds
 * on it. CheckOuterAccount makes at most two blocking HTTP GETs: a registration query, and then an
 * account query only when the camera is reported offline. It maps each answer to a message key.
 */
#include "advanced/OuterAddress.h"

#include "families/Family.h"
#include "protocols/HttpFetch.h"

namespace qm {

QString EditorOuterUrl(const TDevInfo& r) {
    return QString::fromStdString(family::FamilyOf(r).InternetAddress(r, kDefaultDdnsDomain));
}

QString ChangedOuterUrl(const TDevInfo& r) {
    const QString checked = EditorOuterUrl(r); // empty also when user or server is no host name
    if (checked.isEmpty()) return {};
    const QString server = QString::fromStdString(r.DdnsServer);
    if (!server.contains("user")) return "http://" + QString::fromStdString(r.DdnsUser) + "." + server;
    return checked;
}

TOuterCheck CheckOuterAccount(const ddns::TDdnsService& service, const std::string& account,
                              const std::string& password, const TCancelFlag* cancel) {
    // The raw answers are fetched here rather than through the service's own calls: an unknown answer
    // is shown to the user as it came.
    auto fetch = [&](const std::optional<std::string>& url, http::HttpResult& r) {
        // A URL that could not be formed yields false, which the caller reports as a bad host
        // rather than a connection failure.
        if (!url) return false;
        http::HttpRequest request;
        request.url = *url;
        request.timeoutMs = service.TimeoutMs();
        request.cancel = cancel;
        r = http::HttpGet(request);
        return true;
    };
    // A failed request shows its HTTP status. Otherwise the body is shown, without its first
    // character when dropFirst is set.
    auto unknown = [](const http::HttpResult& r, bool dropFirst) {
        if (!r.Ok()) return TOuterCheck{"IDS_UNKNOWERR", "HTTP " + QString::number(r.status)};
        return TOuterCheck{"IDS_UNKNOWERR", QString::fromStdString(dropFirst ? r.body.substr(1) : r.body)};
    };
    http::HttpResult first;
    if (!fetch(ddns::RegistrationUrl(service.Host(), account, service.Port()), first))
        return {"IDS_DDNS_BADHOST", {}};
    // Not opened means the server was never reached, which is kept apart from a reply that is not
    // OK.
    if (!first.opened) return {"IDS_CANNOTCONNECTSERVER", {}};
    if (!first.Ok()) return unknown(first, false);
    // Online and NoAccount finish after one request. Only Offline goes on to the account check.
    switch (ddns::DecodeRegistration(first.body).State) {
    case ddns::TRegistrationState::Online:
        return {"IDS_CHECKNORM", {}};
    case ddns::TRegistrationState::NoAccount:
        return {"IDS_NOID", {}};
    case ddns::TRegistrationState::Offline:
        break;
    default:
        // An undecoded registration answer loses its first character only when that character is
        // '0'.
        return unknown(first, !first.body.empty() && first.body[0] == '0');
    }
    http::HttpResult second;
    if (!fetch(ddns::AccountCheckUrl(service.Host(), account, password, service.Port()), second))
        return {"IDS_DDNS_BADHOST", {}};
    if (!second.opened) return {"IDS_CANNOTCONNECTSERVER", {}};
    if (!second.Ok()) return unknown(second, false);
    switch (ddns::DecodeAccountCheck(second.body)) {
    case ddns::TAccountCheck::Correct:
        // The account and password are right but the camera is not online, so the check reports it
        // as not registered.
        return {"IDS_NOREG", {}};
    case ddns::TAccountCheck::NoAccount:
        return {"IDS_NOID", {}};
    case ddns::TAccountCheck::WrongPassword:
        return {"IDS_ERRPWD", {}};
    default:
        // Here the first character of any non-empty undecoded body is dropped, whatever it is.
        return unknown(second, !second.body.empty());
    }
}

} // namespace qm
