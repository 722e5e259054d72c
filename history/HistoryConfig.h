// Where a station keeps its run history: its name on the line ("System.ini"
// [STATION] Name, the host name when not set), its own database file, and
// the line's database when it has one ([HISTORY] Database).
#pragma once

#include "settings/SystemIni.h"

#include <string>
#include <string_view>

namespace mp::history {

// The station's own database, below the program folder.
inline constexpr std::string_view kStationHistoryFile = "Log File\\history.db";

struct HistoryConfig {
    std::string station;
    std::string stationFile;  // local path of the station's own database
    std::string lineDatabase; // libpq connection string or service name; empty: no line
};

std::string hostName();
// The station's name: [STATION] Name, else the host name.
std::string stationNameOf(const TSystemIni& system);
HistoryConfig historyConfigOf(const TSystemIni& system);

} // namespace mp::history
