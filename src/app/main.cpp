// Quillmoor: the setup wizard for IP cameras.

#include "advanced/AdvMain.h"
#include "discovery/DiscoveryManager.h"
#include "protocols/HandOver.h"
#include "shell/ui/MainWindow.h"
#include "wizard/WizardPages.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("quillmoor");

    // Work handed over by worker threads runs on this thread, from the event loop.
    qm::THandOver* handOverPtr = nullptr;
    qm::THandOver handOver([&] {
        QMetaObject::invokeMethod(&app, [&] { handOverPtr->Pump(); }, Qt::QueuedConnection);
    });
    handOverPtr = &handOver;

    qm::TMainSetup setup;
    setup.handOver = &handOver;
    qm::TfrmMain frmMain(setup);
    qm::RegisterWizardPages(frmMain);
    frmMain.RegisterPage("TfrmAdv_Main", [](qm::TfrmMain* m) { return new qm::TfrmAdv_Main(m, qm::TDiscoveryConfig{}); });
    if (!frmMain.Initialize()) return 0;
    frmMain.show();
    return app.exec();
}
