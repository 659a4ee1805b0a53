#pragma once

namespace qm {

// Runs the program: start-up, main window, event loop. With quitWhenShown the loop ends as soon as the
// main window is on screen (start-up timing). SIGTERM, SIGINT and SIGHUP end the run as closing the main
// window does, with status 0.
int RunQuillmoor(int argc, char** argv, bool quitWhenShown = false);

} // namespace qm
