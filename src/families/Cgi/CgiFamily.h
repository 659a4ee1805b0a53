#pragma once
// CGI cameras ("T"): found by the CGI family's search; their network settings are the "DH" setting
// datagram of the CGI client, which the camera confirms; everything else goes through the CGI
// client's requests. The account is tried at the camera's current address before settings are
// written. Firmware is uploaded over HTTP.

#include "families/Family.h"

namespace qm::family {

class TCgiFamily : public TCameraFamily {
  public:
    std::int32_t Code() const override { return dfCgi; }
    // Dial-up is not one of its address modes.
    TEditorFields EditorFields() const override { return {true, true, false, true, false}; }

    bool ChecksAccountFirst() const override { return true; }
    TOutcome WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount& account,
                          TExchange& exchange) const override;
    // NoConnection when the camera did not answer at all, Account when it refused.
    TOutcome CheckAccount(const TCameraAddress& address, const TAccount& account,
                          TExchange& exchange) const override;

    // The camera's factory DDNS settings are checked; the account asked for is the found record's.
    TDdnsSource DdnsSource() const override { return TDdnsSource::CameraSettings; }
    TDdnsAccount ReadDdnsAccount(const TDevInfo& camera, const std::string& lanUrl, const TAccount& account,
                                 TExchange& exchange) const override;

    TUpgradeRoute UpgradeRoute() const override { return TUpgradeRoute::HttpUpload; }

    // Wi-Fi: the CGI client's scan, read and write (CgiWifi.cpp). Only the settings of a network in
    // the scan list are shown; a picked network's key is typed anew.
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
