/*
 * Supplies the base family's default answers, the shared LAN URL parsing and Internet address
 * building, and the lookup from a family code to its family object. The defaults answer
 * NotOffered, empty output or the record's own DDNS fields, so a family overrides only what it
 * offers. The default web check is a plain HTTP GET. FamilyOf creates each family once, on its
 * first call, and returns references that last until the program exits. An unknown code gets a
 * family that offers nothing and is kept out of the wizard.
 */
#include "families/Family.h"

#include "families/Binary/BinaryFamily.h"
#include "families/Cgi/CgiFamily.h"
#include "families/Ctp/CtpFamily.h"
#include "families/MoI/MoIFamily.h"
#include "families/VendorLib/VendorLibFamily.h"
#include "protocols/CancelFlag.h"
#include "protocols/DdnsService.h"
#include "protocols/HttpFetch.h"
#include "protocols/ToolsNet.h"

namespace qm::family {

namespace {

// A code no search gives: every exchange is not offered.
class TNoFamily final : public TCameraFamily {
  public:
    std::int32_t Code() const override { return dfNone; }
    // Kept out of the wizard's list and its network step; its web check never contacts anything.
    bool InWizard() const override { return false; }
    bool WizardWritesNetwork() const override { return false; }
    bool WebAnswers(const std::string&, TExchange&) const override { return false; }
};

} // namespace

bool TExchange::Cancelled() const {
    // With no flag attached, an exchange can never be cancelled.
    return cancel && cancel->Raised();
}

TOutcome TCameraFamily::WriteNetwork(const TDevInfo&, const TDevInfo&, const TAccount&, TExchange&) const {
    return TOutcome::NotOffered;
}

TOutcome TCameraFamily::CheckAccount(const TCameraAddress&, const TAccount&, TExchange&) const {
    return TOutcome::NotOffered;
}

TDdnsAccount TCameraFamily::ReadDdnsAccount(const TDevInfo& camera, const std::string&, const TAccount&,
                                            TExchange&) const {
    // Record families answer with the found record's own fields and never a fault.
    return {TDdnsFault::None, camera.DdnsServer, camera.DdnsUser, camera.DdnsPassword};
}

TDdnsState TCameraFamily::ReadDdnsState(const TDevInfo&, const TAccount&, TExchange&) const {
    // No answer with state 5, the same start value the CTP family uses.
    return {TDdnsFault::NoAnswer, 5};
}

TOutcome TCameraFamily::WriteDdns(const std::string&, const TAccount&, const TDdnsEntry&, TExchange&) const {
    return TOutcome::NotOffered;
}

bool TCameraFamily::WebAnswers(const std::string& lanUrl, TExchange& exchange) const {
    // Any HTTP answer, a login page included, shows the camera is there.
    http::HttpRequest req;
    req.url = lanUrl;
    // Five seconds at most, and the cancel flag lets the wait end early; any opened connection
    // counts, whatever its status.
    req.timeoutMs = 5000;
    req.cancel = exchange.cancel;
    return http::HttpGet(req).opened;
}

TOutcome TCameraFamily::ScanWifi(const TCameraAddress&, const TAccount&, TWifiNetworks& networks,
                                 TExchange&) const {
    // Cleared even though nothing is offered, so a caller never sees old entries.
    networks.clear();
    return TOutcome::NotOffered;
}

TOutcome TCameraFamily::LoadWifi(const TCameraAddress&, const TAccount&, const TWifiNetworks&,
                                 std::optional<TWifiShown>& shown, TExchange&) const {
    shown.reset();
    return TOutcome::NotOffered;
}

TOutcome TCameraFamily::WriteWifi(const TCameraAddress&, const TAccount&, const TWifiForm&,
                                  TExchange&) const {
    return TOutcome::NotOffered;
}

std::optional<TCameraAddress> ParseLanUrl(std::string_view url, bool portRequired) {
    constexpr std::string_view kScheme = "http://";
    if (url.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    // Everything from the first '/' is a path and is dropped; with no '/', find gives npos and the
    // whole rest is kept.
    rest = rest.substr(0, rest.find('/'));
    const std::size_t colon = rest.find(':');
    TCameraAddress at;
    at.host = std::string(rest.substr(0, colon));
    if (!net::IsDottedIPv4(at.host)) return std::nullopt;
    if (colon == std::string_view::npos) {
        if (portRequired) return std::nullopt;
        return at;
    }
    const std::string_view digits = rest.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const unsigned long port = std::stoul(std::string(digits));
    if (port == 0 || port > 65535) return std::nullopt;
    at.port = static_cast<std::uint16_t>(port);
    return at;
}

std::string TCameraFamily::InternetAddress(const TDevInfo& camera, std::string_view defaultDomain) const {
    const std::string& user = camera.DdnsUser;
    const std::string& server = camera.DdnsServer;
    if (user.empty() || server.empty()) return {};
    const std::size_t dot = server.find('.');
    std::string domain = dot == std::string::npos ? std::string(defaultDomain)
                                                  : server.substr(dot, server.find(':', dot) - dot);
    // The server's port (after ":") is no part of the address; everything before it must be a host name.
    const std::string serverHost = server.substr(0, server.find(':'));
    // Both the assembled host and the server's host must pass the DDNS host check, or nothing is
    // returned.
    if (domain.empty() || !ddns::IsServiceHost(user + domain) || !ddns::IsServiceHost(serverHost)) return {};
    std::string url = "http://" + user + domain;
    // A port is added only when the server has a dot, PortMapMode is 1 and the port is not 80, so
    // HttpPort 81 gives ":81". An address built on the default domain never gets a port.
    if (dot != std::string::npos && camera.PortMapMode == 1 && camera.HttpPort != 80)
        url += ":" + std::to_string(camera.HttpPort);
    return url;
}

// Function-local statics are built once, on first use, and last until exit, so the returned
// references stay valid for every caller.
const TCameraFamily& FamilyOf(std::int32_t code) {
    static const TMoIFamily moi;
    static const TBinaryFamily binary;
    static const TCgiFamily cgi;
    static const TCtpFamily ctp;
    static const TVendorLibFamily vendorLib;
    static const TNoFamily none;
    switch (code) {
    case dfMoI:
        return moi;
    case dfBinary:
        return binary;
    case dfCgi:
        return cgi;
    case dfCtp:
        return ctp;
    case dfVendorLib:
        return vendorLib;
    default:
        return none;
    }
}

} // namespace qm::family
