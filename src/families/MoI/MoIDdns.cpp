// The MO_I family's DDNS settings: read from "/get_params.cgi", written by "/set_ddns.cgi".

#include "discovery/CgiCamera.h"
#include "families/MoI/MoIFamily.h"
#include "protocols/HttpFetch.h"

namespace qm::family {

namespace {

constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 10000;

std::string Value(const std::string& answer, std::string_view name) {
    return cgi::CgiValue(answer, name).value_or(std::string());
}

http::HttpResult Get(const std::string& url, int timeoutMs, const TExchange& exchange) {
    http::HttpRequest req;
    req.url = url;
    req.timeoutMs = timeoutMs;
    req.cancel = exchange.cancel;
    return http::HttpGet(req);
}

} // namespace

TDdnsAccount DecodeMoIDdnsAnswer(const std::string& answer) {
    TDdnsAccount out;
    if (answer.find("var") == std::string::npos) {
        out.fault = TDdnsFault::Refused;
        return out;
    }
    const std::string service = Value(answer, "ddns_service");
    if (service.empty()) {
        out.fault = TDdnsFault::NoService;
        return out;
    }
    out.host = Value(answer, "ddns_proxy_svr");
    const std::string port = Value(answer, "ddns_proxy_port");
    out.user = Value(answer, "ddns_user");
    out.password = Value(answer, "ddns_pwd");
    // "7" is the maker's service; the camera's proxy port is only checked for being set, the service
    // is always asked on its own port.
    out.fault = service != "7"                                    ? TDdnsFault::OtherService
                : out.host.empty() || port.empty() || port == "0" ? TDdnsFault::NoServer
                : out.user.empty()                                ? TDdnsFault::NoUser
                                                                  : TDdnsFault::None;
    return out;
}

std::string SetDdnsRequest(std::string_view lanUrl, std::string_view camUser, std::string_view camPwd,
                           std::string_view account, std::string_view password, std::string_view server) {
    std::string url(lanUrl);
    url += "/set_ddns.cgi?cam_user=";
    url += camUser;
    url += "&cam_pwd=";
    url += camPwd;
    url += "&service=7&user=";
    url += account;
    url += "&pwd=";
    url += password;
    url += "&host=&proxy_svr=";
    url += server;
    // The camera registers itself with the service on its fixed port.
    url += "&proxy_port=808&restart_dyndns=1";
    return url;
}

TDdnsAccount TMoIFamily::ReadDdnsAccount(const TDevInfo&, const std::string& lanUrl, const TAccount& account,
                                         TExchange& exchange) const {
    TDdnsAccount out;
    // The account goes unencoded into the query: one that would change the request is not sent.
    if (!cgi::IsUrlSafe(account.user) || !cgi::IsUrlSafe(account.password)) {
        out.fault = TDdnsFault::Refused;
        return out;
    }
    const http::HttpResult r =
        Get(lanUrl + "/get_params.cgi?user=" + account.user + "&pwd=" + account.password, kReadTimeoutMs,
            exchange);
    if (!r.opened) {
        out.fault = TDdnsFault::NoAnswer;
        return out;
    }
    // A refusal (a login page, 401) holds no settings.
    if (!r.Ok()) {
        out.fault = TDdnsFault::Refused;
        return out;
    }
    return DecodeMoIDdnsAnswer(r.body);
}

TOutcome TMoIFamily::WriteDdns(const std::string& lanUrl, const TAccount& account, const TDdnsEntry& entry,
                               TExchange& exchange) const {
    // The camera account goes unencoded into the same query: one that would change it is not sent.
    if (!cgi::IsUrlSafe(account.user) || !cgi::IsUrlSafe(account.password)) return TOutcome::UnsafeAccount;
    const http::HttpResult r = Get(
        SetDdnsRequest(lanUrl, account.user, account.password, entry.account, entry.password, entry.server),
        kWriteTimeoutMs, exchange);
    if (r.cancelled) return TOutcome::Cancelled;
    if (!r.opened) return TOutcome::NoConnection;
    if (r.status == 401 || r.status == 403 || r.body.find("Una") != std::string::npos)
        return TOutcome::Account;
    // An error page is not the camera taking the settings.
    return r.Ok() ? TOutcome::Done : TOutcome::NoConnection;
}

} // namespace qm::family
