// Entry of the interactive program: the Qt application and the main window.
#pragma once

#include "common/StationLock.h"

#include <optional>
#include <string>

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

// The window cannot open (no station folder): shows why in an error box, or
// on standard error for a run from the command line, and returns the
// refused run's exit code.
int refuseWindow(int argc, char** argv, const std::string& why);

} // namespace mp
