// `mpcli scan`: the main window's rescan, printed per port.
#pragma once

#include "controller/PortScan.h"
#include "workflow/Station.h"

#include <ostream>
#include <string>

namespace mp::cli {

// One row per port: port, mode, capacity, model, serial, firmware, status.
void printScanTable(std::ostream& out, const Station& station, const ScanOutcome& outcome);
// The twelve ports' panel texts as the window shows them, and the drive's
// capacity and identity.
void printScanJson(std::ostream& out, const Station& station, const ScanOutcome& outcome);
// The whole command: a rescan as the window does it, printed; exit 0, 1
// without a platform.
int runScan(bool json);

} // namespace mp::cli
