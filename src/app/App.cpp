#include "app/App.h"

#include "advanced/AdvMain.h"
#include "app/ExitSignals.h"
#include "discovery/DiscoveryManager.h"
#include "protocols/HandOver.h"
#include "shell/ui/MainWindow.h"
#include "wizard/WizardPages.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

namespace qm {

int RunQuillmoor(int argc, char** argv, bool quitWhenShown) {
    QApplication app(argc, argv);
    app.setApplicationName("quillmoor");

    // A signal ends the run as closing the window does: the loop ends and everything below is destroyed
    // in order. Message boxes are dismissed first, also one that start-up waits on before the loop
    // runs; the run then stops before its own loop starts.
    bool endRequested = false;
    TExitSignals exitSignals([&](int) {
        endRequested = true;
        for (int i = 0; i < 16; ++i) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) break;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->hide();
        }
        QCoreApplication::exit(0);
    });

    // Work handed over by worker threads runs on this thread, from the event loop.
    THandOver* handOverPtr = nullptr;
    THandOver handOver([&] {
        QMetaObject::invokeMethod(
            &app, [&] { handOverPtr->Pump(); }, Qt::QueuedConnection);
    });
    handOverPtr = &handOver;

    TMainSetup setup;
    setup.handOver = &handOver;
    TfrmMain frmMain(setup);
    RegisterWizardPages(frmMain);
    frmMain.RegisterPage("TfrmAdv_Main", [](TfrmMain* m) { return new TfrmAdv_Main(m, TDiscoveryConfig{}); });
    if (!frmMain.Initialize() || endRequested) return 0;
    frmMain.show();
    if (quitWhenShown) QTimer::singleShot(0, &app, &QApplication::quit);
    return app.exec();
}

} // namespace qm
