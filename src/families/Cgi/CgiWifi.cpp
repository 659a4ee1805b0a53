// Wi-Fi of CGI cameras: through the CGI client's scan, read and write, which keep the camera's
// wireless record per camera.

#include "discovery/CgiCamera.h"
#include "families/Cgi/CgiFamily.h"

#include <algorithm>

namespace qm::family {

namespace {

// Builds the client's request target from the list address and the account, with an empty fourth
// member, and attaches the exchange's cancel flag so every Wi-Fi request can be cut short.
cgi::TCgiTarget TargetOf(const TCameraAddress& address, const TAccount& account, const TExchange& exchange) {
    cgi::TCgiTarget target{address.mac, address.host, address.port, {}, account.user, account.password};
    target.Cancel = exchange.cancel;
    return target;
}

// One translation shared by scan, load and write. Success wins even if the flag was raised
// meanwhile; otherwise a raised flag turns any failure into Cancelled before the error is looked
// at.
TOutcome Classify(const cgi::TCgiResult& r, const TExchange& exchange) {
    if (r.Ok()) return TOutcome::Done;
    if (exchange.Cancelled()) return TOutcome::Cancelled;
    switch (r.Error) {
    case cgi::TCgiError::AuthFailed:
        return TOutcome::Account;
    case cgi::TCgiError::HttpStatus:
        // HTTP 401 and 403 reject the credentials, so they count against the account; any other
        // status, such as 500, reads as no connection.
        return r.HttpStatus == 401 || r.HttpStatus == 403 ? TOutcome::Account : TOutcome::NoConnection;
    case cgi::TCgiError::UnsafeValue:
        // An unsafe value in the "user" or "pwd" field means the account cannot be carried; one in
        // any other field reads as refused.
        return r.Field == "user" || r.Field == "pwd" ? TOutcome::UnsafeAccount : TOutcome::Refused;
    case cgi::TCgiError::Refused:
    case cgi::TCgiError::BadAnswer:
        return TOutcome::Refused; // answered, but not what was asked for
    default:
        return TOutcome::NoConnection; // a failed restart request included
    }
}

} // namespace

// Every part of the form applies, and the SSID is typed rather than taken from the scan list.
TWifiFields TCgiFamily::WifiFields() const {
    return {
        .offered = true, .wirelessSwitch = true, .networkType = true, .wepKeys = true, .ssidFromList = false};
}

TOutcome TCgiFamily::ScanWifi(const TCameraAddress& address, const TAccount& account, TWifiNetworks& networks,
                              TExchange& exchange) const {
    // Emptied first, so a missing client leaves no stale list behind.
    networks.clear();
    if (!exchange.cgi) return TOutcome::NoConnection;
    const cgi::TCgiScanResult r = exchange.cgi->ScanWifi(TargetOf(address, account, exchange));
    // Entries are copied even when the scan result is a failure, so networks holds what the camera
    // listed; the result is classified only afterwards.
    for (const cgi::TWiFiRecord& ap : r.AccessPoints) {
        if (ap.ApSsid.empty()) continue; // announced, but the answer had nothing for it
        networks.push_back({ap.ApSsid, ap.ApSignal, ap.ApSecurity, ap.ApMode});
    }
    return Classify(r, exchange);
}

TOutcome TCgiFamily::LoadWifi(const TCameraAddress& address, const TAccount& account,
                              const TWifiNetworks& scanned, std::optional<TWifiShown>& shown,
                              TExchange& exchange) const {
    // Reset first, so every failing path returns with nothing shown.
    shown.reset();
    if (!exchange.cgi) return TOutcome::NoConnection;
    // Read again on every showing: the camera's settings may have changed since the last one.
    const cgi::TCgiWifiResult r = exchange.cgi->GetWifiParams(TargetOf(address, account, exchange), true);
    if (!r.Ok()) return Classify(r, exchange);
    const cgi::TCgiWifiParams& p = r.Params;
    TWifiShown& s = shown.emplace();
    TWifiForm& f = s.Form;
    f.Enable = p.WifiEnable == 1;
    // Only the settings of a network the camera sees now are shown.
    const auto listed =
        std::find_if(scanned.begin(), scanned.end(), [&](const TWiFi& ap) { return ap.SSID == p.WifiSsid; });
    // When the camera's SSID is not among the scanned networks, only the switch is filled and the
    // rest of the form keeps its defaults. For example, with a scan of "A" and "B" and a camera on
    // "C", SwitchOnly is true and Listed is left unset.
    s.SwitchOnly = listed == scanned.end();
    if (s.SwitchOnly) return TOutcome::Done;
    // Listed is the position in the scan list: a camera on "B" with a scan of "A", "B" gives 1.
    s.Listed = static_cast<int>(listed - scanned.begin());
    f.Ssid = p.WifiSsid;
    f.WpaPsk = p.WifiWpaPsk;
    // A code that WifiIndex rejects shows as -1.
    f.Security = WifiIndex(p.WifiEncrypt, kWifiSecurityCount).value_or(-1);
    f.Mode = WifiIndex(p.WifiMode, kWifiModeCount).value_or(-1);
    // Values are clamped into the form's ranges: auth type and key format 0..1, default key 0..3,
    // each key's bits 0..1; for example, a default key of 7 shows as 3.
    f.AuthType = std::clamp(p.WifiAuthType, 0, 1);
    f.KeyFormat = std::clamp(p.WifiKeyFormat, 0, 1);
    f.DefKey = std::clamp(p.WifiDefKey, 0, 3);
    f.Keys = {p.WifiKey1, p.WifiKey2, p.WifiKey3, p.WifiKey4};
    const int bits[] = {p.WifiKey1Bits, p.WifiKey2Bits, p.WifiKey3Bits, p.WifiKey4Bits};
    for (std::size_t i = 0; i < 4; ++i)
        f.KeyBits[i] = std::clamp(bits[i], 0, 1);
    return TOutcome::Done;
}

// Every network can be picked; its security and mode become list indexes, which are empty when
// WifiIndex rejects them.
std::optional<TWifiPick> TCgiFamily::PickWifi(const TWiFi& network) const {
    // A picked network's key is typed anew.
    return TWifiPick{WifiIndex(network.Security, kWifiSecurityCount), WifiIndex(network.Mode, kWifiModeCount),
                     true};
}

TWifiFormCheck TCgiFamily::CheckWifiForm(const TWifiForm& form) const {
    // Each value must pass the CGI client's IsUrlSafe test, under the fields this family offers.
    return CheckWifiFormWith(form, WifiFields(), cgi::IsUrlSafe);
}

TOutcome TCgiFamily::WriteWifi(const TCameraAddress& address, const TAccount& account, const TWifiForm& form,
                               TExchange& exchange) const {
    if (!exchange.cgi) return TOutcome::NoConnection;
    // Mode and security go out as the form's indexes unchanged; the form is expected to have
    // passed CheckWifiForm.
    cgi::TCgiWifiParams p;
    p.WifiEnable = form.Enable ? 1 : 0;
    p.WifiSsid = form.Ssid;
    p.WifiWpaPsk = form.WpaPsk;
    p.WifiMode = form.Mode;
    p.WifiEncrypt = form.Security;
    p.WifiAuthType = form.AuthType;
    p.WifiKeyFormat = form.KeyFormat;
    p.WifiDefKey = form.DefKey;
    p.WifiKey1 = form.Keys[0];
    p.WifiKey2 = form.Keys[1];
    p.WifiKey3 = form.Keys[2];
    p.WifiKey4 = form.Keys[3];
    p.WifiKey1Bits = form.KeyBits[0];
    p.WifiKey2Bits = form.KeyBits[1];
    p.WifiKey3Bits = form.KeyBits[2];
    p.WifiKey4Bits = form.KeyBits[3];
    // SetWifi's result is classified like the reads.
    return Classify(exchange.cgi->SetWifi(TargetOf(address, account, exchange), p), exchange);
}

} // namespace qm::family
