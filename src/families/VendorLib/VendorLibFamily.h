#pragma once
// The vendor library's cameras ("H"): found and written only through the maker's search library
// ("lanfind/libDVSNETClient.so"), which takes the camera account with the new values. The wizard does
// not list them; the advanced window's editor writes their settings, data port included. The program
// has no other exchange with them.

#include "families/Family.h"

namespace qm::family {

class TVendorLibFamily : public TCameraFamily {
  public:
    std::int32_t Code() const override { return dfVendorLib; }
    bool InWizard() const override { return false; }
    TFactoryAccount FactoryAccount() const override { return {"admin", "tulve", "vendorpassword"}; }
    TEditorFields EditorFields() const override { return {true, true, true, true, true}; }

    bool WizardWritesNetwork() const override { return false; }
    bool SettingCarriesLogin() const override { return true; }
    TOutcome WriteNetwork(const TDevInfo& found, const TDevInfo& next, const TAccount& account,
                          TExchange& exchange) const override;
};

} // namespace qm::family
