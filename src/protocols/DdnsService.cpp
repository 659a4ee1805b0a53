/*
 * Builds the three request URLs of the DDNS service, sends each with http::HttpGet and turns the
 * answer into a result enum. Each public call goes from a URL builder to Ask to a decoder. A
 * refused host yields no URL, and Ask then reports BadHost without sending anything. A failed
 * exchange gives NoAnswer, an answer that HttpResult::Ok() rejects gives NotOk, and only the
 * remaining answers pass their body to a Decode* function. The client keeps only its host, port
 * and time-out, so its calls share no changing state.
 */
#include "protocols/DdnsService.h"

#include "protocols/HttpFetch.h"

#include <utility>

namespace qm::ddns {
namespace {

// Replies are a code or an address; anything this large is not a reply of the service.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
// The longest host IsServiceHost accepts; a 254-character name is refused before any request is
// built.
constexpr std::size_t kMaxHostChars = 253;

// Any other byte, such as ':', '/', '@' or a blank, makes IsServiceHost refuse the host, so no
// port, user or path can be slipped into the URL through it.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

std::optional<std::string> ServiceUrl(std::string_view host, std::uint16_t port,
                                      std::string_view pathAndQuery) {
    if (!IsServiceHost(host)) return std::nullopt;
    std::string url = "http://";
    url += host;
    url += ':';
    url += std::to_string(port);
    url += pathAndQuery;
    return url;
}

// The outcome of one request: the reply body of a 2xx answer, or why there is none.
struct Exchange {
    // kind starts as NoAnswer; body is filled only for Reply.
    enum { BadHost, NoAnswer, NotOk, Reply } kind = NoAnswer;
    std::string body;
};

// A missing URL means the host was refused, so nothing is sent. Otherwise one GET runs with the
// given time-out: opened false (no connection, time-out, cut or oversized body) is NoAnswer, and
// an answer whose Ok() is false is NotOk.
Exchange Ask(const std::optional<std::string>& url, int timeoutMs) {
    Exchange ex;
    if (!url) {
        ex.kind = Exchange::BadHost;
        return ex;
    }
    http::HttpRequest req;
    req.url = *url;
    req.timeoutMs = timeoutMs;
    // A larger body ends the transfer with opened false, so an oversized reply counts as NoAnswer
    // rather than as an unknown reply.
    req.maxBody = kMaxReplyBytes;
    // The service answers in place; a redirect is not one of its replies and is not followed, so a
    // host named by a camera cannot send the request on to somewhere else.
    req.followRedirects = false;
    const http::HttpResult r = http::HttpGet(req);
    if (!r.opened) {
        ex.kind = Exchange::NoAnswer;
    } else if (!r.Ok()) {
        ex.kind = Exchange::NotOk;
    } else {
        ex.kind = Exchange::Reply;
        ex.body = r.body;
    }
    return ex;
}

} // namespace

// Every enumerator has its own case; "?" is reached only for a value outside the enumeration, such
// as one cast from an integer.
std::string_view ToString(TRegistrationState state) {
    switch (state) {
    case TRegistrationState::BadHost:
        return "bad host";
    case TRegistrationState::NoAnswer:
        return "no answer";
    case TRegistrationState::Online:
        return "online";
    case TRegistrationState::NoAccount:
        return "no account";
    case TRegistrationState::Offline:
        return "offline";
    case TRegistrationState::Unknown:
        return "unknown reply";
    }
    return "?";
}

std::string_view ToString(TAccountCheck check) {
    switch (check) {
    case TAccountCheck::BadHost:
        return "bad host";
    case TAccountCheck::NoAnswer:
        return "no answer";
    case TAccountCheck::Correct:
        return "correct";
    case TAccountCheck::NoAccount:
        return "no account";
    case TAccountCheck::WrongPassword:
        return "wrong password";
    case TAccountCheck::Unknown:
        return "unknown reply";
    }
    return "?";
}

std::string_view ToString(TReachability reach) {
    switch (reach) {
    case TReachability::BadHost:
        return "bad host";
    case TReachability::NoAnswer:
        return "no answer";
    case TReachability::Open:
        return "open";
    case TReachability::Closed:
        return "closed";
    }
    return "?";
}

bool IsServiceHost(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostChars) return false;
    char previous = '.'; // a leading "." counts as an empty label
    for (const char c : host) {
        if (!IsHostChar(c) || (c == '.' && previous == '.')) return false;
        previous = c;
    }
    return previous != '.';
}

std::string EncodeQueryValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        // Only what would change the request is encoded: the service reads the rest as it is sent
        // (its reachability check takes "url=http://..." literally).
        const bool changesRequest = b <= 0x20 || b >= 0x7F || c == '&' || c == '#' || c == '%' || c == '+';
        if (!changesRequest) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::optional<std::string> RegistrationUrl(std::string_view host, std::string_view account,
                                           std::uint16_t port) {
    // The account is encoded whole, so an account holding "&pwd=" cannot add a parameter of its
    // own.
    return ServiceUrl(host, port, "/func/getremote.asp?id=" + EncodeQueryValue(account));
}

std::optional<std::string> AccountCheckUrl(std::string_view host, std::string_view account,
                                           std::string_view password, std::uint16_t port) {
    return ServiceUrl(host, port,
                      "/api/checkauth.asp?id=" + EncodeQueryValue(account) +
                          "&pwd=" + EncodeQueryValue(password));
}

std::optional<std::string> ReachabilityUrl(std::string_view host, std::string_view publicAddress,
                                           std::uint16_t port) {
    const std::string target = "http://" + std::string(publicAddress) + "/oem.txt";
    return ServiceUrl(host, port, "/api/checkurl.asp?url=" + EncodeQueryValue(target));
}

// Starts at Unknown, so an empty reply, a first character other than '0' or '1', or a '0' code
// other than the two known ones stays Unknown. After '1' the rest becomes the public address as it
// came, even when it is empty or ends in a line break.
TRegistration DecodeRegistration(std::string_view reply) {
    TRegistration result;
    result.State = TRegistrationState::Unknown;
    if (reply.empty()) return result;
    const std::string_view rest = reply.substr(1);
    if (reply.front() == '1') {
        result.State = TRegistrationState::Online;
        result.PublicAddress = std::string(rest);
    } else if (reply.front() == '0') {
        if (rest == "IDS_SERVER_NOID")
            result.State = TRegistrationState::NoAccount;
        else if (rest == "IDS_SERVER_OFFLINE")
            result.State = TRegistrationState::Offline;
    }
    return result;
}

// '1' alone decides Correct, whatever follows it. For any other first character the remainder must
// equal a code exactly, so "0ERRIDS_SERVER_NOID\r\n" is Unknown.
TAccountCheck DecodeAccountCheck(std::string_view reply) {
    if (reply.empty()) return TAccountCheck::Unknown;
    if (reply.front() == '1') return TAccountCheck::Correct;
    // Any first character other than "1" is followed by the code.
    const std::string_view rest = reply.substr(1);
    if (rest == "ERRIDS_SERVER_NOID") return TAccountCheck::NoAccount;
    if (rest == "ERRIDS_SERVER_NOAUTH") return TAccountCheck::WrongPassword;
    return TAccountCheck::Unknown;
}

// Only a first character '1' means Open; an empty body or any other reply is Closed.
TReachability DecodeReachability(std::string_view reply) {
    return !reply.empty() && reply.front() == '1' ? TReachability::Open : TReachability::Closed;
}

// A time-out of zero or below becomes kServiceTimeoutMs, so every request has a positive limit.
// The host is not checked here but on each call, through the URL builders.
TDdnsService::TDdnsService(std::string host, std::uint16_t port, int timeoutMs)
    : host_(std::move(host)), port_(port), timeoutMs_(timeoutMs > 0 ? timeoutMs : kServiceTimeoutMs) {}

// NotOk maps to Unknown, since a non-2xx answer is never read as one of the codes; only a Reply
// body is decoded.
TRegistration TDdnsService::RegistrationStatus(std::string_view account) const {
    const Exchange ex = Ask(RegistrationUrl(host_, account, port_), timeoutMs_);
    TRegistration result;
    switch (ex.kind) {
    case Exchange::BadHost:
        result.State = TRegistrationState::BadHost;
        break;
    case Exchange::NoAnswer:
        result.State = TRegistrationState::NoAnswer;
        break;
    case Exchange::NotOk:
        result.State = TRegistrationState::Unknown;
        break;
    case Exchange::Reply:
        result = DecodeRegistration(ex.body);
        break;
    }
    return result;
}

TAccountCheck TDdnsService::CheckAccount(std::string_view account, std::string_view password) const {
    const Exchange ex = Ask(AccountCheckUrl(host_, account, password, port_), timeoutMs_);
    switch (ex.kind) {
    case Exchange::BadHost:
        return TAccountCheck::BadHost;
    case Exchange::NoAnswer:
        return TAccountCheck::NoAnswer;
    case Exchange::NotOk:
        return TAccountCheck::Unknown;
    case Exchange::Reply:
        break;
    }
    return DecodeAccountCheck(ex.body);
}

// An answer that is not 2xx counts as Closed, since TReachability has no unknown state.
TReachability TDdnsService::CheckReachable(std::string_view publicAddress) const {
    const Exchange ex = Ask(ReachabilityUrl(host_, publicAddress, port_), timeoutMs_);
    switch (ex.kind) {
    case Exchange::BadHost:
        return TReachability::BadHost;
    case Exchange::NoAnswer:
        return TReachability::NoAnswer;
    case Exchange::NotOk:
        return TReachability::Closed;
    case Exchange::Reply:
        break;
    }
    return DecodeReachability(ex.body);
}

} // namespace qm::ddns
