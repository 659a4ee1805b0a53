#pragma once
// MO_I cameras ("F"): found by the "IMAGIAQUERY" search on port 10000; their network settings are a
// setting datagram sent from that same listener, carrying the camera account; everything else is
// asked by plain CGI requests to their web server ("/get_params.cgi", "/set_wifi.cgi", ...), with the
// account unencoded in the query. Firmware (system and web interface) is uploaded over HTTP.

#include "families/Family.h"

namespace qm::family {

class TMoIFamily : public TCameraFamily {
  public:
    std::int32_t Code() const override { return dfMoI; }
    int AccountMaxLength() const override { return 13; }
    // Its setting has no name and no address mode; its DDNS password is not shown.
    TEditorFields EditorFields() const override { return {false, false, true, false, false}; }

    TOutcome WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount& account,
                          TExchange& exchange) const override;
    TOutcome CheckAccount(const TCameraAddress& address, const TAccount& account,
                          TExchange& exchange) const override;

    TDdnsSource DdnsSource() const override { return TDdnsSource::CameraSettings; }
    TDdnsAccount ReadDdnsAccount(const TDevInfo& camera, const std::string& lanUrl, const TAccount& account,
                                 TExchange& exchange) const override;
    bool WritesDdns() const override { return true; }
    TOutcome WriteDdns(const std::string& lanUrl, const TAccount& account, const TDdnsEntry& entry,
                       TExchange& exchange) const override;

    TUpgradeRoute UpgradeRoute() const override { return TUpgradeRoute::HttpUpload; }

    // Wi-Fi: plain CGI requests (see MoIWifi.h).
    TWifiFields WifiFields() const override;
    TOutcome ScanWifi(const TCameraAddress& address, const TAccount& account, TWifiNetworks& networks,
                      TExchange& exchange) const override;
    TOutcome LoadWifi(const TCameraAddress& address, const TAccount& account, const TWifiNetworks& scanned,
                      std::optional<TWifiShown>& shown, TExchange& exchange) const override;
    std::optional<TWifiPick> PickWifi(const TWiFi& network) const override;
    TWifiFormCheck CheckWifiForm(const TWifiForm& form) const override;
    TOutcome WriteWifi(const TCameraAddress& address, const TAccount& account, const TWifiForm& form,
                       TExchange& exchange) const override;
};

// The DDNS account a "/get_params.cgi" answer holds, with what keeps it from use (a page without
// settings is a refusal).
TDdnsAccount DecodeMoIDdnsAnswer(const std::string& answer);

// The "/set_ddns.cgi" request that gives the camera the maker's service with account, password and
// server, with the camera account in the query (values unencoded: the caller checks them).
std::string SetDdnsRequest(std::string_view lanUrl, std::string_view camUser, std::string_view camPwd,
                           std::string_view account, std::string_view password, std::string_view server);

// The MO_I and binary families' account check: "/get_params.cgi?user=..&pwd=.." answered 2xx, without
// a redirect, with a CGI answer that does not say "Auth Failed" (the CGI client's rule). An account
// that would change the request is refused without sending it.
TOutcome CheckParamsAccount(const TCameraAddress& address, const TAccount& account, TExchange& exchange);

} // namespace qm::family
