/*
 * Forwards each Wi-Fi step of the binary family to the shared params-CGI helpers. Only scanning
 * and writing take a dialect, and they pass TParamsDialect::Binary, which selects the binary
 * cameras' form of those requests.
 */
#include "families/Binary/BinaryFamily.h"
#include "families/MoI/MoIWifi.h"

namespace qm::family {

TWifiFields TBinaryFamily::WifiFields() const {
    return ParamsWifiFields();
}

TOutcome TBinaryFamily::ScanWifi(const TCameraAddress& address, const TAccount& account,
                                 TWifiNetworks& networks, TExchange& exchange) const {
    return ScanParamsWifi(TParamsDialect::Binary, address, account, networks, exchange);
}

// The scanned list is not passed on: LoadParamsWifi takes only the address, account, shown slot
// and exchange.
TOutcome TBinaryFamily::LoadWifi(const TCameraAddress& address, const TAccount& account, const TWifiNetworks&,
                                 std::optional<TWifiShown>& shown, TExchange& exchange) const {
    return LoadParamsWifi(address, account, shown, exchange);
}

std::optional<TWifiPick> TBinaryFamily::PickWifi(const TWiFi& network) const {
    // No request is made; the choice depends on the network record alone.
    return PickParamsWifi(network);
}

TWifiFormCheck TBinaryFamily::CheckWifiForm(const TWifiForm& form) const {
    return CheckParamsWifiForm(form);
}

TOutcome TBinaryFamily::WriteWifi(const TCameraAddress& address, const TAccount& account,
                                  const TWifiForm& form, TExchange& exchange) const {
    return WriteParamsWifi(TParamsDialect::Binary, address, account, form, exchange);
}

} // namespace qm::family
