#include "app/App.h"

#include "advanced/AdvMain.h"
#include "discovery/DiscoveryManager.h"
#include "protocols/HandOver.h"
#include "shell/ui/MainWindow.h"
#include "wizard/WizardPages.h"

#include <QApplication>
#include <QTimer>

namespace qm {

int RunQuillmoor(int argc, char** argv, bool quitWhenShown) {
    QApplication app(argc, argv);
    app.setApplicationName("quillmoor");

    // Work handed over by worker threads runs on this thread, from the event loop.
    THandOver* handOverPtr = nullptr;
    THandOver handOver([&] { QMetaObject::invokeMethod(&app, [&] { handOverPtr->Pump(); }, Qt::QueuedConnection); });
    handOverPtr = &handOver;

    TMainSetup setup;
    setup.handOver = &handOver;
    TfrmMain frmMain(setup);
    RegisterWizardPages(frmMain);
    frmMain.RegisterPage("TfrmAdv_Main", [](TfrmMain* m) { return new TfrmAdv_Main(m, TDiscoveryConfig{}); });
    if (!frmMain.Initialize()) return 0;
    frmMain.show();
    if (quitWhenShown) QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}

} // namespace qm
