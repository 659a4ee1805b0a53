/*
 * Opens the camera editor's two dialogs: it turns the editor's wanted ports into the router
 * dialog's mappings, and passes an upgrade request's fields on to the upgrade dialog.
 */
#include "advanced/EditorDialogs.h"

#include "router/ui/PortForwardDialog.h"
#include "upgrade/ui/UpgradeDialog.h"

namespace qm {

void OpenPortMappingDialog(TfrmMain& main, QWidget* parent, const QString& routerIp,
                           const std::vector<TWantedPort>& ports) {
    (void)parent; // the dialog centres on the main window
    // Each port's Qt texts are converted to std::string one to one, in the given order.
    std::vector<router::TWantedMapping> wanted;
    for (const TWantedPort& p : ports)
        wanted.push_back({p.ip.toStdString(), p.port.toStdString(), p.protocol.toStdString()});
    RunPortMappingDialog(&main, routerIp, wanted); // its result is not used here
}

// The parent is passed through here, unlike the port-mapping dialog, and the dialog's own result
// is returned.
bool OpenUpgradeDialog(TfrmMain& main, QWidget* parent, const TUpgradeRequest& request) {
    return RunUpgradeDialog(main, parent, request.family, request.host, request.port, request.user,
                            request.password);
}

} // namespace qm
