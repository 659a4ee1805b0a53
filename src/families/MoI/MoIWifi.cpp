/*
 * Carries out Wi-Fi scanning, loading and writing as plain CGI requests, and the MO_I family's
 * Wi-Fi methods just forward to these with the MoI dialect. A scan sends the start program (twice
 * for MO_I), then reads "/get_wifi_scan_result.cgi" and parses it with ParseWifiScanAnswer. A load
 * reads "/get_params.cgi" into a form through ParamsWifiForm. A write builds the request with
 * SetWifiRequest, needs "reboot" in the answer, then calls the reboot program. Every exchange goes
 * through Get and is judged by Classify, and the account is checked for URL safety before anything
 * is sent.
 */
#include "families/MoI/MoIWifi.h"

#include "discovery/CgiCamera.h"
#include "families/MoI/MoIFamily.h"
#include "protocols/HttpFetch.h"

#include <algorithm>
#include <charconv>
#include <map>

namespace qm::family {

namespace {

// Requests that change settings, and the scans, may take the camera a while.
constexpr int kRequestMs = 10000;
// A scan announces at most this many access points that are listed.
constexpr int kMaxListed = 100;

// A decimal integer with an optional sign and nothing else; none otherwise.
std::optional<int> ToInt(std::string_view text) {
    // from_chars takes a leading '-' but not '+', so a plus is dropped first: "+12" gives 12,
    // while "12a", "" and a lone "+" give none.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

bool AccountSafe(const TAccount& account) {
    return cgi::IsUrlSafe(account.user) && cgi::IsUrlSafe(account.password);
}

// "http://host", with ":port" when it is not 80.
std::string LanUrl(const TCameraAddress& address) {
    std::string url = "http://" + address.host;
    if (address.port != 80) url += ":" + std::to_string(address.port);
    return url;
}

// The account goes as basic authorization too, where both its parts are given.
http::HttpResult Get(const std::string& url, const TAccount& account, const TExchange& exchange) {
    http::HttpRequest req;
    req.url = url;
    req.timeoutMs = kRequestMs;
    // A lone user or password still goes in the query but is not sent as basic authorization.
    if (!account.user.empty() && !account.password.empty()) {
        req.user = account.user;
        req.password = account.password;
    }
    req.cancel = exchange.cancel;
    return http::HttpGet(req);
}

TOutcome Classify(const http::HttpResult& r) {
    if (r.cancelled) return TOutcome::Cancelled;
    if (!r.opened) return TOutcome::NoConnection;
    // The account test comes before Ok(): a 2xx page saying "Auth Failed" is an account failure,
    // not Done. Any other non-2xx status counts as NoConnection.
    if (r.status == 401 || r.status == 403 || r.body.find("Auth Failed") != std::string::npos)
        return TOutcome::Account;
    return r.Ok() ? TOutcome::Done : TOutcome::NoConnection;
}

// The query's account part of the programs that differ between the dialects.
std::string DialectAccount(TParamsDialect dialect, const TAccount& account) {
    // The values are unencoded, so callers run AccountSafe first.
    return dialect == TParamsDialect::Binary ? "loginuse=" + account.user + "&loginpas=" + account.password
                                             : "user=" + account.user + "&pwd=" + account.password;
}

std::string DialectProgram(TParamsDialect dialect, std::string_view program) {
    return (dialect == TParamsDialect::Binary ? "/cgi-bin/" : "/") + std::string(program);
}

} // namespace

TWifiNetworks ParseWifiScanAnswer(std::string_view answer) {
    // emplace does not overwrite, so a name given twice keeps its first value.
    std::map<std::string, std::string, std::less<>> values; // the first statement of each name
    for (cgi::TCgiStatement& st : cgi::ParseCgiAnswer(answer))
        values.emplace(std::move(st.Name), std::move(st.Value));
    auto value = [&](const std::string& name) -> const std::string* {
        auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    };
    TWifiNetworks out;
    const std::string* countText = value("ap_number");
    // A count that is missing or not a number gives 0 and so an empty list. Counts are clamped to
    // 0..100, so "-3" reads none and "250" reads indexes 0..99.
    const int count = std::clamp(countText ? ToInt(*countText).value_or(0) : 0, 0, kMaxListed);
    for (int i = 0; i < count; ++i) {
        const std::string index = "[" + std::to_string(i) + "]";
        const std::string* ssid = value("ap_ssid" + index);
        // A missing index is skipped and the loop goes on, so gaps do not end the list.
        if (!ssid) continue;
        TWiFi ap;
        // "Home[2]" becomes "Home". A name that starts with '[' ends up empty and is skipped.
        ap.SSID = ssid->substr(0, ssid->find('['));
        if (ap.SSID.empty()) continue;
        // ToInt leaves Security or Mode empty when the text is not a number.
        if (const std::string* s = value("ap_security" + index)) ap.Security = ToInt(*s);
        if (const std::string* s = value("ap_mode" + index)) ap.Mode = ToInt(*s);
        if (const std::string* s = value("ap_dbm0" + index)) ap.Signal = *s;
        out.push_back(std::move(ap));
    }
    return out;
}

std::optional<std::string> SetWifiRequest(TParamsDialect dialect, std::string_view user,
                                          std::string_view password, const TWifiForm& f,
                                          std::string* refused) {
    std::string q;
    std::string firstRefused;
    // The value is appended even when unsafe, and building goes on; only the first unsafe
    // parameter's name is kept.
    auto value = [&](const char* name, std::string_view v) {
        if (firstRefused.empty() && !cgi::IsUrlSafe(v)) firstRefused = name;
        q += v;
    };
    // Numbers need no check: to_string yields only digits and a minus sign.
    auto number = [&](const char* name, int v) { q += name + std::to_string(v); };
    const bool binary = dialect == TParamsDialect::Binary;
    q = binary ? "/cgi-bin/set_wifi.cgi?next_url=rebootme.htm&loginuse="
               : "/set_wifi.cgi?next_url=rebootme.htm&user=";
    value("user", user);
    q += binary ? "&loginpas=" : "&pwd=";
    value("pwd", password);
    // The channel is always sent as 5, whatever the form holds.
    q += "&channel=5";
    number("&enable=", f.Enable ? 1 : 0);
    q += "&ssid=";
    value("ssid", f.Ssid);
    number("&mode=", f.Mode);
    number("&encrypt=", f.Security);
    number("&authtype=", f.AuthType);
    number("&keyformat=", f.KeyFormat);
    number("&defkey=", f.DefKey);
    static const char* const kKeyNames[] = {"key1", "key2", "key3", "key4"};
    // Keys[0..3] go out as key1..key4, followed by their key1_bits..key4_bits flags.
    for (std::size_t i = 0; i < 4; ++i) {
        q += std::string("&") + kKeyNames[i] + "=";
        value(kKeyNames[i], f.Keys[i]);
    }
    for (std::size_t i = 0; i < 4; ++i)
        number((std::string("&") + kKeyNames[i] + "_bits=").c_str(), f.KeyBits[i]);
    q += "&wpa_psk=";
    value("wpa_psk", f.WpaPsk);
    // refused is written on success too, as an empty string.
    if (refused) *refused = firstRefused;
    if (!firstRefused.empty()) return std::nullopt;
    return q;
}

TWifiFields ParamsWifiFields() {
    return {
        .offered = true, .wirelessSwitch = true, .networkType = true, .wepKeys = true, .ssidFromList = false};
}

std::optional<TWifiPick> PickParamsWifi(const TWiFi& network) {
    // Networks marked unjoinable give no pick.
    if (network.Security == kWifiUnjoinable) return std::nullopt;
    return TWifiPick{WifiIndex(network.Security, kWifiSecurityCount), WifiIndex(network.Mode, kWifiModeCount),
                     false};
}

TWifiFormCheck CheckParamsWifiForm(const TWifiForm& form) {
    return CheckWifiFormWith(form, ParamsWifiFields(), cgi::IsUrlSafe);
}

TOutcome ScanParamsWifi(TParamsDialect dialect, const TCameraAddress& address, const TAccount& account,
                        TWifiNetworks& networks, TExchange& exchange) {
    // networks is cleared first, so every early return leaves it empty.
    networks.clear();
    if (!AccountSafe(account)) return TOutcome::UnsafeAccount;
    const std::string lan = LanUrl(address);
    const std::string start = lan + DialectProgram(dialect, "wifi_scan.cgi") + "?" +
                              DialectAccount(dialect, account) + "&next_url=wireless.htm";
    // If the first start request fails, its outcome is returned; the repeated request's result is
    // not looked at.
    if (const TOutcome o = Classify(Get(start, account, exchange)); o != TOutcome::Done) return o;
    // MO_I cameras are asked twice before they scan.
    if (dialect == TParamsDialect::MoI) Get(start, account, exchange);
    // Cancellation is checked between starting the scan and reading its results.
    if (exchange.Cancelled()) return TOutcome::Cancelled;
    const http::HttpResult r =
        Get(lan + "/get_wifi_scan_result.cgi?user=" + account.user + "&pwd=" + account.password, account,
            exchange);
    const TOutcome o = Classify(r);
    // Only a Done answer is parsed; otherwise networks stays empty.
    if (o == TOutcome::Done) networks = ParseWifiScanAnswer(r.body);
    return o;
}

std::optional<TWifiForm> ParamsWifiForm(std::string_view answer) {
    // Answers that are not CGI answers give no form.
    if (!cgi::IsCgiAnswer(answer)) return std::nullopt;
    // Missing values read as "" and 0, so a missing "wifi_enable" shows the switch off.
    auto text = [&](const std::string& name) { return cgi::CgiValue(answer, name).value_or(""); };
    auto number = [&](const std::string& name) { return cgi::CgiInt(answer, name).value_or(0); };
    TWifiForm f;
    f.Enable = number("wifi_enable") == 1;
    f.Ssid = text("wifi_ssid");
    f.Security = WifiIndex(number("wifi_encrypt"), kWifiSecurityCount).value_or(-1);
    f.Mode = WifiIndex(number("wifi_mode"), kWifiModeCount).value_or(-1);
    f.WpaPsk = text("wifi_wpa_psk");
    // Out-of-range flags are pulled in, so authtype 5 becomes 1 and -2 becomes 0.
    f.AuthType = std::clamp(number("wifi_authtype"), 0, 1);
    f.KeyFormat = std::clamp(number("wifi_keyformat"), 0, 1);
    f.DefKey = std::clamp(number("wifi_defkey"), 0, 3);
    for (std::size_t i = 0; i < 4; ++i) {
        // "wifi_key1".."wifi_key4" fill Keys[0..3], each with its "_bits" flag.
        const std::string n = "wifi_key" + std::to_string(i + 1);
        f.Keys[i] = text(n);
        f.KeyBits[i] = std::clamp(number(n + "_bits"), 0, 1);
    }
    return f;
}

TOutcome LoadParamsWifi(const TCameraAddress& address, const TAccount& account,
                        std::optional<TWifiShown>& shown, TExchange& exchange) {
    // shown is reset first, so any failure leaves nothing shown.
    shown.reset();
    if (!AccountSafe(account)) return TOutcome::UnsafeAccount;
    const http::HttpResult r =
        Get(LanUrl(address) + "/get_params.cgi?user=" + account.user + "&pwd=" + account.password, account,
            exchange);
    if (const TOutcome o = Classify(r); o != TOutcome::Done) return o;
    // An answer without settings leaves nothing shown.
    if (auto form = ParamsWifiForm(r.body)) shown.emplace().Form = std::move(*form);
    return TOutcome::Done;
}

TOutcome WriteParamsWifi(TParamsDialect dialect, const TCameraAddress& address, const TAccount& account,
                         const TWifiForm& form, TExchange& exchange) {
    // A refused "user" or "pwd" means the account is the problem; a refused form field (ssid,
    // keys, psk) yields Refused.
    std::string refused;
    const std::optional<std::string> request =
        SetWifiRequest(dialect, account.user, account.password, form, &refused);
    if (!request) return refused == "user" || refused == "pwd" ? TOutcome::UnsafeAccount : TOutcome::Refused;
    const std::string lan = LanUrl(address);
    const http::HttpResult r = Get(lan + *request, account, exchange);
    const TOutcome write = Classify(r);
    if (write != TOutcome::Done) return write;
    // The camera takes the settings when it says it must restart for them.
    if (r.body.find("reboot") == std::string::npos) return TOutcome::Refused;
    if (exchange.Cancelled()) return TOutcome::Cancelled;
    // The reboot request carries no account in its query; only Get's basic authorization goes with
    // it.
    const TOutcome restart = Classify(
        Get(lan + DialectProgram(dialect, "reboot.cgi") + "?next_url=reboot.htm", account, exchange));
    // Settings taken but no restart: the camera could not be reached for it.
    if (restart == TOutcome::Cancelled) return restart;
    // Any failure to restart, the account's included, is reported as NoConnection.
    return restart == TOutcome::Done ? TOutcome::Done : TOutcome::NoConnection;
}

} // namespace qm::family

namespace qm::family {

TWifiFields TMoIFamily::WifiFields() const {
    return ParamsWifiFields();
}

TOutcome TMoIFamily::ScanWifi(const TCameraAddress& address, const TAccount& account, TWifiNetworks& networks,
                              TExchange& exchange) const {
    return ScanParamsWifi(TParamsDialect::MoI, address, account, networks, exchange);
}

TOutcome TMoIFamily::LoadWifi(const TCameraAddress& address, const TAccount& account, const TWifiNetworks&,
                              std::optional<TWifiShown>& shown, TExchange& exchange) const {
    return LoadParamsWifi(address, account, shown, exchange);
}

std::optional<TWifiPick> TMoIFamily::PickWifi(const TWiFi& network) const {
    return PickParamsWifi(network);
}

TWifiFormCheck TMoIFamily::CheckWifiForm(const TWifiForm& form) const {
    return CheckParamsWifiForm(form);
}

TOutcome TMoIFamily::WriteWifi(const TCameraAddress& address, const TAccount& account, const TWifiForm& form,
                               TExchange& exchange) const {
    return WriteParamsWifi(TParamsDialect::MoI, address, account, form, exchange);
}

} // namespace qm::family
