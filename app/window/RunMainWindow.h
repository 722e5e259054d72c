// Entry of the interactive program: the Qt application and the main window.
#pragma once

#include "common/StationLock.h"

#include <optional>

namespace mp {

// Takes the station (the program folder) for the window's lifetime. When
// another process holds it the operator is shown who does (an error box, or
// standard error for a run from the command line) and nothing is returned.
std::optional<StationLock> lockStationForWindow(bool commandLineRun);

// Runs the window's message loop and returns the process exit code. The
// command line's auto-initialise form ("/s" or "-autoinit", optionally a
// configuration name) is honoured here; the headless "-action create_image"
// path belongs to the caller and never reaches this function.
int runMainWindow(int argc, char** argv);

} // namespace mp
