// Entry of the interactive program: the Qt application and the main window.
#pragma once

namespace mp {

// Runs the window's message loop and returns the process exit code. The
// command line's auto-initialise form ("/s" or "-autoinit", optionally a
// configuration name) is honoured here; the headless "-action create_image"
// path belongs to the caller and never reaches this function.
int runMainWindow(int argc, char** argv);

} // namespace mp
