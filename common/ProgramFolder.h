// Where a program finds its program folder (the station: settings,
// configurations, firmware, logs).
//
// In this order: MPTOOL_HOME; the station the operator named once with
// "mptool --station DIR", kept in the user's configuration; the executable's
// own folder when that is a program folder itself (a build tree's bin/, or a
// folder holding "System.ini"). An installed program in /usr/bin has none of
// its own: it asks for one rather than writing logs beside the binaries.
#pragma once

#include <optional>
#include <string>

namespace mp {

// "$XDG_CONFIG_HOME/mptool/mptool.ini" (or "~/.config/mptool/mptool.ini").
std::string userConfigPath();

// The program folder by the lookup above, ending with '/'; nullopt with a
// message naming the ways to set one when there is none.
std::optional<std::string> locateProgramFolder(std::string& error);

// locateProgramFolder, and programFolder() answers with it from then on.
bool pinProgramFolder(std::string& error);

// Remembers folder (made absolute) as the user's station. Refused, with a
// message, when the folder holds no station.
bool rememberStation(const std::string& folder, std::string& error);

} // namespace mp
