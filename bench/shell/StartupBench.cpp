// Start-up to the main window shown, or (with "minimal") a bare Qt window, as a whole process.
// Timed against each other by bench/startup.sh. "minimal stay" keeps the bare window open until the
// process is ended, for timing it to its window on a display as the installed program is timed.

#include "app/App.h"
#include "protocols/StartupTrace.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "minimal") == 0) {
        const bool stay = argc > 2 && std::strcmp(argv[2], "stay") == 0;
        qm::StartupPhase("main");
        QApplication app(argc, argv);
        QWidget w;
        w.resize(652, 493);
        w.show();
        if (!stay)
            QTimer::singleShot(0, &app, [] {
                qm::StartupPhase("shown");
                QApplication::quit();
            });
        return app.exec();
    }
    return qm::RunQuillmoor(argc, argv, true);
}
