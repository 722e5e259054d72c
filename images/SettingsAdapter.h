// Builds the image preparation's inputs from the station settings, the
// product configuration and the window-side state.
#pragma once

#include "images/DriveSettingTable.h"
#include "images/ImageSettings.h"
#include "images/RdtSettings.h"
#include "settings/ControlState.h"
#include "settings/ConfigStore.h"
#include "settings/ProductConfig.h"
#include "settings/SystemIni.h"

#include <optional>
#include <string>

namespace mp {

// Barcode entry of the first port that is both present and selected.
struct BarcodeValues {
    bool complete = false;
    std::string serial, ppid, psid;
};

struct ImageSources {
    const StationSettings& station;
    const ProductConfig& config;
    const RdtSettings& rdt;
    const FlashDrivingSettings& driving;
    // Control states of the window; when absent they are worked out from the
    // station settings as the window would show them.
    const ControlStates* controls = nullptr;
    std::optional<BarcodeValues> barcode;
    bool keySelectionValid = true;
};

ImageSettings makeImageSettings(const ImageSources& src);

// Loads a configuration as the window would (sections "RDT" and
// "FLASHDRIVING" included) and turns it into image settings.
struct LoadedConfiguration {
    bool ok = false;
    std::string error;
    ProductConfig config;
    RdtSettings rdt;
    FlashDrivingSettings driving;
};
LoadedConfiguration loadConfiguration(const ConfigStore& store, const std::string& name,
                                      const StationSettings& station);

} // namespace mp
