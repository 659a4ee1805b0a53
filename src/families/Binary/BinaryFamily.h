#pragma once
// Binary cameras ("H"): found by the binary search on port 6800; their network settings are a binary
// setting datagram from that listener that carries the camera account as its login; Wi-Fi and the
// rest are plain CGI requests under "/cgi-bin/" with the account unencoded in the query. They have
// a second (data) port that the router must forward too. Firmware is uploaded over HTTP.

#include "families/Family.h"

namespace qm::family {

class TBinaryFamily : public TCameraFamily {
  public:
    std::int32_t Code() const override { return dfBinary; }
    // Dial-up is not one of its address modes.
    TEditorFields EditorFields() const override { return {true, true, false, true, false}; }

    bool SettingCarriesLogin() const override { return true; }
    TOutcome WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount& account,
                          TExchange& exchange) const override;
    TOutcome CheckAccount(const TCameraAddress& address, const TAccount& account,
                          TExchange& exchange) const override;
    // Its web server starts a few seconds after the camera: asked after a pause, for its status page.
    bool WebAnswers(const std::string& lanUrl, TExchange& exchange) const override;

    bool MapsDataPort() const override { return true; }
    TUpgradeRoute UpgradeRoute() const override { return TUpgradeRoute::HttpUpload; }

    // Wi-Fi: plain CGI requests under "/cgi-bin/" (see MoIWifi.h).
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

} // namespace qm::family
