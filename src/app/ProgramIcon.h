#pragma once
// The program's icon from its built-in pictures (16 to 256 pixels).

#include <QIcon>

namespace qm {

// The pictures are read when a size is first asked for: the desktop asks for its sizes when the window
// shows, or for none, so start-up does not decode them all.
QIcon ProgramIcon();

} // namespace qm
