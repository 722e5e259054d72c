/*
 * Builds the station's history settings from System.ini, naming the station by the host name when
 * no name is set.
 */
#include "history/HistoryConfig.h"

#include "common/Paths.h"

#include <unistd.h>

#include <array>

namespace mp::history {

std::string hostName() {
    std::array<char, 256> buf{};
    // One byte short of the zeroed buffer, so a truncated name still ends in a NUL.
    if (gethostname(buf.data(), buf.size() - 1) != 0 || buf[0] == 0) return "station";
    return buf.data();
}

std::string stationNameOf(const TSystemIni& system) {
    return system.StationName.empty() ? hostName() : system.StationName;
}

HistoryConfig historyConfigOf(const TSystemIni& system) {
    return {stationNameOf(system), resolvePath(kStationHistoryFile), system.HistoryDatabase};
}

} // namespace mp::history
