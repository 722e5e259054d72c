// Writes a complete program folder for the simulated station: settings,
// configurations, flash database, firmware folders with their images,
// Parvex files, keys and key sets, the ISP secret and the rig file.
#pragma once

#include "tools/mkstation/RigFile.h"

#include <string>
#include <vector>

namespace mp::station {

struct StationOptions {
    Fixture fixture = Fixture::None;
    std::vector<DriveState> states = defaultStates(kDefaultDrives); // one per drive
    // The signing library to install as "RSA\DLL_RSA.dll"; empty: none.
    std::string signingLibrary;
    // Replace keys and secrets even when the folder already holds usable ones.
    bool newKeys = false;
    // Write into a folder that holds other files but no station.
    bool force = false;
};

struct GenerateResult {
    bool ok = false;
    std::string error;
    std::vector<std::string> notes; // what the operator should know (kept keys, missing library)
};

// dir: local folder, created when missing. Writing a station, also over an
// earlier one, removes what its drives kept of their flash ("Sim/State/"),
// so that every drive starts from the rig again.
GenerateResult generateStation(const std::string& dir, const StationOptions& options);

// Rig-relative and station-relative places of the files others look for.
inline constexpr std::string_view kRigPath = "Sim/Rig.ini";
// What the simulated drives keep of their flash between processes.
inline constexpr std::string_view kDriveStatePath = "Sim/State";
inline constexpr std::string_view kSpiImagePath = "firmware/SPI5190DL.bin";

} // namespace mp::station
