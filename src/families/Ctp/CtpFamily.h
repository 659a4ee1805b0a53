#pragma once
// CTP cameras ("E"): found by the CTP search on port 7999; their network settings are the "CMD setip"
// datagram from that listener, carrying the camera password; everything else goes over the control
// session (a TCP connection kept in the program's pool, logged in with the account). They leave the
// factory with a password. Firmware is a ".pk2" package sent over the control session.

#include "families/Family.h"

namespace qm::family {

class TCtpFamily : public TCameraFamily {
  public:
    std::int32_t Code() const override { return dfCtp; }
    TFactoryAccount FactoryAccount() const override { return {"admin", "tulve", "ctppassword"}; }

    bool SettingCarriesLogin() const override { return true; }
    TOutcome WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount& account,
                          TExchange& exchange) const override;
    // The control session has no default port.
    bool AddressNeedsPort() const override { return true; }
    // A login on a control session: NoConnection when the camera cannot be reached.
    TOutcome CheckAccount(const TCameraAddress& address, const TAccount& account,
                          TExchange& exchange) const override;
    // A control session that answers "keepalive".
    bool WebAnswers(const std::string& lanUrl, TExchange& exchange) const override;

    // The camera's own DDNS client says whether it is registered (to a logged-in session).
    TDdnsSource DdnsSource() const override { return TDdnsSource::CameraState; }
    TDdnsState ReadDdnsState(const TDevInfo& camera, const TAccount& account,
                             TExchange& exchange) const override;

    TUpgradeRoute UpgradeRoute() const override { return TUpgradeRoute::CtpSession; }
    std::string_view FirmwareExtension() const override { return "pk2"; }

    // Wi-Fi over the control session (CtpWifi.cpp): the camera joins only a network of its scan, picked
    // in the list; it has no switch for its wireless and one key field, the share key.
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
