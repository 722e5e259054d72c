// The run request of a front end without a window: the station settings, the
// selected (or a named) configuration as saved, and the run options as the
// station settings start them — what the window would show right after
// start-up.
#pragma once

#include "workflow/RunControl.h"

#include <string>

namespace mp {

struct HeadlessRequest {
    bool ok = false;
    std::string error; // why there is no request (printed by the caller)
    RunRequest request;
};

// configName: a configuration name (the extension may be given), or empty
// for the one "System.ini" selects.
HeadlessRequest loadRunRequest(const std::string& configName, bool commandLine = true);

} // namespace mp
