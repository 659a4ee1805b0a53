#include "app/App.h"

#include "advanced/AdvMain.h"
#include "app/CommandLine.h"
#include "app/ExitSignals.h"
#include "app/ProgramIcon.h"
#include "discovery/DiscoveryManager.h"
#include "discovery/VendorLib.h"
#include "lang/BuiltinLanguages.h"
#include "protocols/HandOver.h"
#include "protocols/StartupTrace.h"
#include "protocols/Tools.h"
#include "router/RouterCatalogue.h"
#include "shell/ui/MainWindow.h"
#include "wizard/WizardPages.h"

#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace qm {

namespace {

std::vector<std::string> LanguageCodes() {
    std::vector<std::string> codes;
    for (const auto& l : lang::BuiltinLanguages())
        codes.emplace_back(l.code);
    return codes;
}

std::string SearchedIn(const std::string& name) {
    std::string where;
    for (const std::string& dir : tools::ProgramDirs())
        where += (where.empty() ? "" : " or ") + dir + name;
    return where;
}

// What the program can do without is said once on the terminal; the windows say it again where it
// matters (the port-mapping dialog names a missing catalogue or plug-in).
void ReportMissingParts() {
    const std::string settings = tools::AppDataDir(true);
    if (settings.empty() || ::access(settings.c_str(), W_OK) != 0)
        std::fprintf(
            stderr,
            "quillmoor: the settings folder %s cannot be written: settings changed now are not kept\n",
            settings.empty() ? "(no HOME)" : settings.c_str());
    std::error_code ec;
    if (!std::filesystem::exists(TFind_VendorLib::DefaultPath(), ec))
        std::fprintf(stderr,
                     "quillmoor: no vendor search library at %s: that camera family is not searched\n",
                     SearchedIn("lanfind/libDVSNETClient.so").c_str());
    const std::string routerDir = router::RouterDir(tools::ProgramDirOf(router::kRouterDirName));
    if (!std::filesystem::is_directory(routerDir, ec))
        std::fprintf(stderr, "quillmoor: no router plug-in folder at %s: port mapping has no plug-ins\n",
                     SearchedIn(std::string(router::kRouterDirName) + "/").c_str());
}

} // namespace

int RunQuillmoor(int argc, char** argv, bool quitWhenShown) {
    StartupPhase("main");
    // The command line is answered before any window exists: --help works without a display.
    const std::vector<std::string> languages = LanguageCodes();
    const TCommandLine cmd = ParseCommandLine(argc, argv, languages);
    std::string out, err;
    if (int status = AnswerCommandLine(cmd, languages, out, err); status >= 0) {
        std::fputs(out.c_str(), stdout);
        std::fputs(err.c_str(), stderr);
        return status;
    }

    QApplication app(argc, argv);
    app.setApplicationName("quillmoor");
    app.setApplicationVersion(QM_VERSION);
    StartupPhase("qapplication");
    // The desktop groups the window under the menu entry of this name and takes its icon from it.
    QGuiApplication::setDesktopFileName(QM_DESKTOP_ID);
    // The built-in pictures, not the theme's: the theme's scalable one needs an SVG plug-in Qt may lack.
    app.setWindowIcon(ProgramIcon());
    ReportMissingParts();
    StartupPhase("icon");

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
    setup.language = QString::fromStdString(cmd.language);
    setup.advanced = cmd.advanced;
    TfrmMain frmMain(setup);
    StartupPhase("main-window");
    RegisterWizardPages(frmMain);
    frmMain.RegisterPage("TfrmAdv_Main", [](TfrmMain* m) { return new TfrmAdv_Main(m, TDiscoveryConfig{}); });
    if (!frmMain.Initialize() || endRequested) return 0;
    frmMain.show();
    if (quitWhenShown)
        QTimer::singleShot(0, &app, [] {
            StartupPhase("shown");
            QApplication::quit();
        });
    const int status = app.exec();
    StartupPhase("loop-ended");
    return status;
}

} // namespace qm
