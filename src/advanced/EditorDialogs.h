#pragma once
// The dialogs the camera editor opens for a camera, each behind one call: the router's port mapping
// and the firmware upgrade.

#include "advanced/AdvEditor.h"

#include <vector>

class QWidget;

namespace qm {

class TfrmMain;

// The port-mapping dialog for the router at routerIp with the ports the camera needs; its result is
// not used by the editor.
void OpenPortMappingDialog(TfrmMain& main, QWidget* parent, const QString& routerIp,
                           const std::vector<TWantedPort>& ports);
// The upgrade dialog, modal; true when the camera took the firmware.
bool OpenUpgradeDialog(TfrmMain& main, QWidget* parent, const TUpgradeRequest& request);

} // namespace qm
