#pragma once
// Shows every window of the program in one language, one after the other: the main window with each
// wizard page, the advanced window with each tab of the camera editor, and every dialog (help box,
// camera account, DDNS settings, restart countdown, router port mapping, firmware upgrade). The windows
// live in folders of their own below a work folder and see two made-up cameras; discovery listens and
// searches on loopback only, and nothing is sent to the cameras.

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace qm::tour {

// The built-in languages' codes.
QStringList Languages();

// Shows each window in language lang (its code) and calls visit with a name for the view ("main-devlist",
// "dialog-auth") and the window, shown and laid out. workDir must exist; the tour's folders go below it.
void VisitWindows(const QString& lang, const QString& workDir,
                  const std::function<void(const QString& name, QWidget& window)>& visit);

} // namespace qm::tour
