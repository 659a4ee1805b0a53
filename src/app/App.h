#pragma once

namespace qm {

// Runs the program: start-up, main window, event loop. With quitWhenShown the loop ends as soon as the
// main window is on screen (start-up timing).
int RunQuillmoor(int argc, char** argv, bool quitWhenShown = false);

} // namespace qm
