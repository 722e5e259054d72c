// What a front end asks a run for: the station settings, the configuration
// as it shows it, the run options, the ports, and the line controller's or
// the barcode entry's part in it. The window fills it from its controls,
// mpcli from the files and its command line.
#pragma once

#include "controller/PortModel.h"
#include "settings/FlashDb.h"
#include "settings/ProductConfig.h"
#include "settings/RunOptions.h"
#include "settings/SystemIni.h"
#include "workflow/BarcodeTables.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mp {

// Which run options the main window shows; a hidden option never takes part
// in a run, whatever the configuration holds.
struct RunVisibility {
    bool slcNsPercentage = false; // PL_SlcNsPercentage
    bool format = false;          // CB_Format (its group " Format Disk ")
    bool programEfuse = true;     // CB_ProgramEfuse
    bool programSignFwKey = false, productionFlag = false, programFwAes = false, keyRevocation = false;
    bool notPowerOff = false; // CB_NotPowerOFF
    bool repeatMp = false;    // CB_RepeatMP
};
// As the station settings show them.
RunVisibility runVisibilityOf(const TSystemIni& system);

struct RunRequest {
    StationSettings station;
    ProductConfig config;   // as the main window shows it
    std::string configName; // the selected configuration
    RunOptions options;
    RunVisibility visible;
    FlashSelection flash; // the current selection; looked up first when not valid
    uint8_t keyRevocationMap = 0;
    bool keySelectionValid = true;
    std::string cacheMn, cacheFwRev; // EDT_CacheMn / EDT_CacheFwRev when no file set is built
    bool commandLine = false;        // auto-initialise or mpcli
    // "-autoinit": the drives stay powered after the run and the window
    // closes after a rescan. (mpcli keeps power only when asked: NotPowerOFF.)
    bool autoInitialise = false;
    // The ports the run is asked for: the window's selection, mpcli's
    // --ports. Start runs those of them the last scan found usable.
    PortMask ports = kAllPorts;
    // The serial-number changer switch of the mode file ("Setting.Set"), as
    // the front end last read it.
    bool snChanger = false;

    // Barcodes (EnableBarCode or AutoBarCode): the tables of the entry
    // completed for this Start, if any. With AutoBarCode, Start asks the
    // front end for a fresh entry (nothing: not completed). A production
    // Start on such a station without a completed entry is refused.
    std::optional<BarcodeTables> barcodes;
    std::function<std::optional<BarcodeTables>()> askBarcodes;

    // A remote start by the line controller (messages 1 and 2): its type
    // and the data block received with it.
    int remoteStart = 0;
    std::array<uint8_t, 1024> remoteBlock{};
};

// The run a request asks for: the SN changer when its switch is on, else
// the first maintenance box checked (Read RDT, Download SPI, Erase System
// Block, Dump System Block), else production. A record mode of portmode.
int32_t runKindOf(const RunRequest& request);
bool isMaintenanceRun(int32_t mode);

// One port's outcome, as the front ends list it.
struct PortResult {
    int port = 0;
    std::string serial;
    bool pass = false;
    uint32_t resultCode = 0;
    std::string status; // the final status text
    SystemTime start{}, end{};
};

} // namespace mp
