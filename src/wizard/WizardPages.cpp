/*
 * Registers each wizard page with the main window under its class name, each with a factory that
 * takes the main window. Some factories build the page directly, the others are the pages' own
 * New... functions. These names are the keys by which the main window later builds and shows the
 * pages.
 */
#include "wizard/WizardPages.h"

#include "discovery/DevInfo.h"
#include "shell/ui/MainWindow.h"
#include "shell/ui/PageBase.h"
#include "wizard/AuthInput.h"
#include "wizard/ChkDdns.h"
#include "wizard/Completion.h"
#include "wizard/DevList.h"
#include "wizard/GuidePages.h"
#include "wizard/PortForward.h"
#include "wizard/SelMode.h"
#include "wizard/SetIP.h"
#include "wizard/SetWifi.h"

#include <QLabel>
#include <QPushButton>

namespace qm {

void RegisterWizardPages(TfrmMain& main) {
    main.RegisterPage("TfrmSel_Mode", [](TfrmMain* m) { return new TfrmSel_Mode(m); });
    main.RegisterPage("TfrmLinkSource", NewLinkSourcePage);
    main.RegisterPage("TfrmEsy_Line", NewEsyLinePage);
    main.RegisterPage("TfrmEsy_DevList", [](TfrmMain* m) { return new TfrmEsy_DevList(m); });
    main.RegisterPage("TfrmEsy_SetIP", [](TfrmMain* m) { return new TfrmEsy_SetIP(m); });
    main.RegisterPage("TfrmEsy_SetWIFI", NewSetWifiPage);
    main.RegisterPage("TfrmEsy_ChkDDNS", NewChkDdnsPage);
    main.RegisterPage("TfrmEsy_PortForward", NewPortForwardPage);
    main.RegisterPage("TfrmEsy_SelAccess", NewCompletionPage);
}

} // namespace qm
