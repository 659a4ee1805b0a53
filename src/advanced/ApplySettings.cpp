#include "advanced/ApplySettings.h"

#include "discovery/BinaryWire.h"
#include "discovery/CgiCamera.h"
#include "discovery/CtpSetIp.h"
#include "discovery/DiscoveryManager.h"
#include "discovery/MoIWire.h"
#include "shell/ui/Busy.h"
#include "shell/ui/MainWindow.h"
#include "wizard/AuthInput.h"

namespace qm {

namespace {

// From a listener, through the adapter the camera was found through (every adapter when unknown).
bool Send(TDiscoveryManager& mgr, TDiscoveryManager::Server from, std::uint16_t port, const TDevInfo& camera,
          const std::optional<std::vector<std::uint8_t>>& datagram) {
    return datagram && mgr.SendSetting(from, port, *datagram, camera);
}

// The CGI family's account is tried at the camera's current address first. A camera the computer
// cannot reach there (it sits outside the computer's network, which is why it is being set) cannot be
// asked: the setting then goes out with the remembered account and the camera's own answer decides.
bool ConfirmCgiAccount(TfrmMain& main, const TDevInfo& found, QWidget* parent) {
    cgi::TCgiTarget target = cgi::CgiTarget(found, main.CamUser.toStdString(), main.CamPwd.toStdString());
    cgi::TCgiCamera& client = main.Cgi();
    cgi::TCgiResult r = RunWithoutFreezing(parent, [&] { return client.CheckLogin(target); });
    if (r.Ok() || r.Error == cgi::TCgiError::NoAnswer) return true;
    return ConfirmCameraAccount(main, found);  // refused: the login dialog asks for another account
}

} // namespace

bool ApplyDeviceSettings(TfrmMain& main, const TDevInfo& found, const TDevInfo& next, bool askLogin,
                         QWidget* parent) {
    // The wizard has no command for the vendor library's cameras; only the editor writes them.
    if (found.Family == dfVendorLib) return false;
    if (found.Family == dfCgi && askLogin && !ConfirmCgiAccount(main, found, parent)) return false;
    return SendDeviceSettings(main, found, next, main.CamUser.trimmed().toStdString(),
                              main.CamPwd.trimmed().toStdString(), parent);
}

bool SendDeviceSettings(TfrmMain& main, const TDevInfo& found, const TDevInfo& nextIn, const std::string& user,
                        const std::string& password, QWidget* parent) {
    TDiscoveryManager* mgr = main.Discovery();
    if (!mgr) return false;
    TDevInfo next = nextIn;
    next.Dns1 = "8.8.8.8";
    next.Dns2 = "208.67.222.222";
    const TDiscoveryConfig& cfg = mgr->Config();
    switch (found.Family) {
    case dfMoI:
        return Send(*mgr, TDiscoveryManager::IdUDPServer2, cfg.moiPort, found, moi::BuildSetting(user, password, next));
    case dfBinary:
        return Send(*mgr, TDiscoveryManager::IdUDPServer1, cfg.binaryPort, found, binary::BuildSetting(next, found));
    case dfCtp:
        return mgr->Socket(TDiscoveryManager::IdUDPServer4).IsOpen() &&
               ctp::SetCtpNetwork(mgr->Socket(TDiscoveryManager::IdUDPServer4), password, next, found,
                                  cfg.searchAddress, cfg.ctpPort, mgr->LinksFor(found)) == ctp::TCtpStatus::Ok;
    case dfCgi: {
        cgi::TCgiCamera& client = main.Cgi();
        const TLinks links = mgr->LinksFor(found);
        return RunWithoutFreezing(parent, [&] { return client.SetCgiNetwork(user, password, next, found, links); });
    }
    case dfVendorLib: {
        // Through the vendor library, which takes the camera account with the new values.
        TFind_VendorLib* lib = mgr->VendorLib();
        if (!lib) return false;
        next.LoginUser = user;
        next.LoginPassword = password;
        return RunWithoutFreezing(parent, [&] { return lib->Configure(next); });
    }
    default: return false;
    }
}

} // namespace qm
