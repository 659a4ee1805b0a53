/*
 * Writes a camera's new network values through the vendor search library, adding the given
 * account's login to them. Without that library the write is not offered; if the library refuses,
 * the result is Refused.
 */
#include "families/VendorLib/VendorLibFamily.h"

#include "discovery/VendorLib.h"

namespace qm::family {

TOutcome TVendorLibFamily::WriteNetwork(const TDevInfo&, const TDevInfo& next, const TAccount& account,
                                        TExchange& exchange) const {
    TFind_VendorLib* lib = exchange.vendorLib;
    if (!lib) return TOutcome::NotOffered;
    TDevInfo withLogin = next;
    withLogin.LoginUser = account.user;
    withLogin.LoginPassword = account.password;
    return lib->Configure(withLogin) ? TOutcome::Done : TOutcome::Refused;
}

} // namespace qm::family
