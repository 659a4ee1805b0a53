#pragma once
// What the windows tell the user about things outside the program: how a camera took its settings, and
// a browser that could not be started.

#include "families/Family.h"

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

namespace qm {

// The sentence that tells how writing a camera's network settings ended (Done: empty, the caller says
// where the camera was found again).
QString SettingsOutcomeText(family::TOutcome outcome);

// Opens url in the desktop's web browser. When none could be started, says so in an error box over
// parent, naming the address so the user can open it himself, and returns false. open: the desktop's
// opener unless given (tests).
bool OpenInBrowser(const QString& url, QWidget* parent, const std::function<bool(const QUrl&)>& open = {});

} // namespace qm
