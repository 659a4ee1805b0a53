#include "families/Ctp/CtpWifi.h"

#include "families/Ctp/CtpFamily.h"

#include <algorithm>

namespace qm::family {

namespace {

// An option line carries blanks inside a value but trims its ends and ends at a line break.
bool CtpSafe(std::string_view v) {
    if (std::any_of(v.begin(), v.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return false;
    return ctp::TrimText(v).size() == v.size();
}

// How a failed command reads to the user; login: the command was the login.
TOutcome Classify(ctp::TCtpStatus s, bool login) {
    using ctp::TCtpStatus;
    switch (s) {
    case TCtpStatus::Ok:
        return TOutcome::Done;
    case TCtpStatus::BadValue:
        return login ? TOutcome::UnsafeAccount : TOutcome::Refused;
    case TCtpStatus::Refused:
        return login ? TOutcome::Account : TOutcome::Refused;
    default:
        return TOutcome::NoConnection;
    }
}

// A pooled session logged in with the account, or why there is none.
TOutcome LoggedIn(const TCameraAddress& address, const TAccount& account, TExchange& exchange,
                  ctp::TCtpSession& session) {
    if (!exchange.ctp) return TOutcome::NoConnection;
    session = exchange.ctp->GetSession(address.host, address.port);
    if (!session) return TOutcome::NoConnection;
    if (exchange.Cancelled()) return TOutcome::Cancelled;
    const TOutcome o = Classify(ctp::Login(*session, account.user, account.password), true);
    return o == TOutcome::Done && exchange.Cancelled() ? TOutcome::Cancelled : o;
}

} // namespace

std::optional<int> CtpSecurityIndex(const ctp::TWiFi2& ap) {
    if (ap.ScanField3 != 1) return 0;
    if (ap.ScanField4 == 0) return 1;
    if (ap.ScanField4 < 0) return std::nullopt;
    const int wpa = ap.ScanField4 == 1 ? 2 : 4; // WPA or WPA2, AES first
    if (ap.ScanField5 == 2) return wpa;
    if (ap.ScanField5 == 1) return wpa + 1;
    return std::nullopt;
}

std::optional<int> CtpSecurityIndex(const ctp::TDEVWiFi& config) {
    for (int i = 0; i <= 5; ++i) {
        auto [auth, enc] = CtpSecurityNames(i);
        if (config.WifiAuthMode == auth && (i == 0 || config.WifiEncrypType == enc)) return i;
    }
    return std::nullopt;
}

std::pair<std::string, std::string> CtpSecurityNames(int security) {
    switch (security) {
    case 1:
        return {"WEP", "WEPAUTO"};
    case 2:
        return {"WPAPSK", "AES"};
    case 3:
        return {"WPAPSK", "TKIP"};
    case 4:
        return {"WPA2PSK", "AES"};
    case 5:
        return {"WPA2PSK", "TKIP"};
    default:
        return {"NONE", ""};
    }
}

TWifiFields TCtpFamily::WifiFields() const {
    return {.offered = true,
            .wirelessSwitch = false,
            .networkType = false,
            .wepKeys = false,
            .ssidFromList = true};
}

TOutcome TCtpFamily::ScanWifi(const TCameraAddress& address, const TAccount& account, TWifiNetworks& networks,
                              TExchange& exchange) const {
    networks.clear();
    ctp::TCtpSession session;
    if (const TOutcome o = LoggedIn(address, account, exchange, session); o != TOutcome::Done) return o;
    std::vector<ctp::TWiFi2> aps;
    const ctp::TCtpStatus s = ctp::ScanWifiCtp(*session, aps);
    for (const ctp::TWiFi2& ap : aps) {
        TWiFi w{ap.Ssid, ap.Signal.empty() ? std::string() : ap.Signal + "%", CtpSecurityIndex(ap), 0};
        if (ap.ScanField3 == kWifiUnjoinable) w.Security = kWifiUnjoinable;
        networks.push_back(std::move(w));
    }
    return s == ctp::TCtpStatus::NoData ? TOutcome::Done : Classify(s, false);
}

TOutcome TCtpFamily::LoadWifi(const TCameraAddress& address, const TAccount& account,
                              const TWifiNetworks& scanned, std::optional<TWifiShown>& shown,
                              TExchange& exchange) const {
    shown.reset();
    ctp::TCtpSession session;
    if (const TOutcome o = LoggedIn(address, account, exchange, session); o != TOutcome::Done) return o;
    ctp::TDEVWiFi config;
    // A refused read is a camera that cannot be asked: "cannot connect".
    if (ctp::GetWifiConfig(*session, config) != ctp::TCtpStatus::Ok) return TOutcome::NoConnection;
    TWifiShown& s = shown.emplace();
    if (!config.WifiSsid.empty())
        for (std::size_t i = 0; i < scanned.size() && s.Listed < 0; ++i)
            if (scanned[i].SSID == config.WifiSsid) s.Listed = static_cast<int>(i);
    // The security shown is the one the camera's network has now: from the list entry when the
    // network is in range, else from the camera's own settings.
    std::optional<int> security = CtpSecurityIndex(config);
    if (s.Listed >= 0)
        if (auto listed = WifiIndex(scanned[static_cast<std::size_t>(s.Listed)].Security, kWifiSecurityCount))
            security = listed;
    s.Form.Enable = config.WifiOn == 1;
    s.Form.Ssid = config.WifiSsid;
    s.Form.WpaPsk = config.WifiKey;
    s.Form.Security = security.value_or(-1);
    s.Form.Mode = 0;
    return TOutcome::Done;
}

std::optional<TWifiPick> TCtpFamily::PickWifi(const TWiFi& network) const {
    if (network.Security == kWifiUnjoinable) return std::nullopt;
    return TWifiPick{WifiIndex(network.Security, kWifiSecurityCount), 0, false};
}

TWifiFormCheck TCtpFamily::CheckWifiForm(const TWifiForm& form) const {
    // The share key carries the key of every security.
    return CheckWifiFormWith(form, WifiFields(), CtpSafe);
}

TOutcome TCtpFamily::WriteWifi(const TCameraAddress& address, const TAccount& account, const TWifiForm& form,
                               TExchange& exchange) const {
    ctp::TDEVWiFi config;
    config.WifiOn = 1; // 1 is "on", as the camera reports it; the page is there to join the network
    config.WifiSsid = form.Ssid;
    config.WifiKey = form.Security == 0 ? std::string() : form.WpaPsk;
    std::tie(config.WifiAuthMode, config.WifiEncrypType) = CtpSecurityNames(form.Security);

    ctp::TCtpSession session;
    if (const TOutcome o = LoggedIn(address, account, exchange, session); o != TOutcome::Done) {
        if (session) exchange.ctp->ReleaseSession(session);
        return o;
    }
    if (const ctp::TCtpStatus s = ctp::SetWifiConfig(*session, config); s != ctp::TCtpStatus::Ok) {
        exchange.ctp->ReleaseSession(session);
        return Classify(s, false);
    }
    // The connection goes back to the pool still logged in, so that the restart request, which the
    // camera takes only from a logged-in connection, is sent over it.
    session.Reset();
    return exchange.ctp->RestartCamera(address.host, address.port) ? TOutcome::Done : TOutcome::NoConnection;
}

} // namespace qm::family
