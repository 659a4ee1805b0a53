// Start-up to the main window shown, or (with "minimal") a bare Qt window, as a whole process.
// Timed against each other by bench/startup.sh.

#include "app/App.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "minimal") == 0) {
        QApplication app(argc, argv);
        QWidget w;
        w.resize(652, 493);
        w.show();
        QTimer::singleShot(0, &app, &QApplication::quit);
        return app.exec();
    }
    return qm::RunQuillmoor(argc, argv, true);
}
