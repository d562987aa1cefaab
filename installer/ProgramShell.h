#pragma once

#include <string>
#include <vector>

namespace platform {
class ApplicationDelegate;
}

// What every installer program does around its windows.

// Routes SIGTERM and SIGINT to the application's ordered end, takes the bundle folder of the
// application with this name when the program does not lie in one (run from the build tree), and runs
// on virtual time when $VELMORA_VIRTUAL_TIME is set (whole-program tests: waits pass at once whenever
// the main loop is idle).
void startInstallerProgram(const std::string& applicationName);

// Runs the application with the delegate, clicking the buttons labelled `clicks` one after the other
// (a whole-program test's, read from the environment only in builds with the test switches), then
// ends in order: the delegate is let go, pending blocks and timers are dropped while the windows
// still exist, and the presenter goes last.
void runInstallerProgram(platform::ApplicationDelegate& delegate, std::vector<std::string> clicks = {});
