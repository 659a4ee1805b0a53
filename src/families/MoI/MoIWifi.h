#pragma once
// Wi-Fi of the MO_I and binary families: plain CGI requests to the camera's web server, the account
// unencoded in the query and, where both are given, as basic authorization too. The two families
// differ only in the programs that start a scan and write the settings ("/cgi-bin/" and the
// "loginuse"/"loginpas" names for binary cameras); both read "/get_wifi_scan_result.cgi" and
// "/get_params.cgi" alike.

#include "families/Family.h"

#include <optional>
#include <string>
#include <string_view>

namespace qm::family {

enum class TParamsDialect { MoI, Binary };

// The access points of a "/get_wifi_scan_result.cgi" answer: the count "ap_number", then per index
// "ap_ssid[i]", "ap_security[i]", "ap_mode[i]", "ap_dbm0[i]". A blank before "=" is allowed (binary
// cameras write one after an SSID's name). An SSID is cut before its first "["; entries without an
// SSID are left out; a security or mode that is missing or not a number stays unknown, whatever the
// other entries say. At most 100 announced entries are read.
TWifiNetworks ParseWifiScanAnswer(std::string_view answer);

// The Wi-Fi form of a "/get_params.cgi" answer; none when the answer holds no settings. Indexes out of
// the lists' ranges show as -1 (nothing chosen), flags are clamped to their ranges.
std::optional<TWifiForm> ParamsWifiForm(std::string_view answer);

// The "/set_wifi.cgi" request (path and query). None when a value cannot go into the URL; refused
// then names its parameter ("user", "pwd", "ssid", ...).
std::optional<std::string> SetWifiRequest(TParamsDialect dialect, std::string_view user,
                                          std::string_view password, const TWifiForm& form,
                                          std::string* refused = nullptr);

// The families' Wi-Fi form and exchanges (see TCameraFamily).
TWifiFields ParamsWifiFields();
std::optional<TWifiPick> PickParamsWifi(const TWiFi& network);
TWifiFormCheck CheckParamsWifiForm(const TWifiForm& form);
TOutcome ScanParamsWifi(TParamsDialect dialect, const TCameraAddress& address, const TAccount& account,
                        TWifiNetworks& networks, TExchange& exchange);
TOutcome LoadParamsWifi(const TCameraAddress& address, const TAccount& account,
                        std::optional<TWifiShown>& shown, TExchange& exchange);
TOutcome WriteParamsWifi(TParamsDialect dialect, const TCameraAddress& address, const TAccount& account,
                         const TWifiForm& form, TExchange& exchange);

} // namespace qm::family
