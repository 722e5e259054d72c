/*
 * Picks the platform from MPTOOL_PLATFORM, which is "linux" or "sim". When it is unset or empty,
 * sim is chosen if the resolved Sim\Rig.ini exists, else linux. Any other value, or a station that
 * fails to load, returns null with error set.
 */
#include "platform/OsFactory.h"

#include "common/FileUtil.h"
#include "common/Paths.h"
#include "platform/linux/LinuxOs.h"
#include "platform/sim/SimStation.h"

#include <cstdlib>

namespace mp {

std::unique_ptr<Os> createOs(std::string& error) {
    const char* env = std::getenv("MPTOOL_PLATFORM");
    std::string choice = env ? env : "";
    std::string rig = resolvePath("Sim\\Rig.ini");
    if (choice.empty()) choice = fileExists(rig) ? "sim" : "linux";
    if (choice == "linux") return std::make_unique<lnx::LinuxOs>();
    if (choice != "sim") {
        error = "MPTOOL_PLATFORM=" + choice + " is not a platform (sim or linux)";
        return nullptr;
    }
    auto station = sim::SimStation::load(rig, error);
    if (!station) {
        error = "simulated station: " + error;
        return nullptr;
    }
    station->installDriveMapper();
    return station;
}

} // namespace mp
