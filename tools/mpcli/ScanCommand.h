// `mpcli scan`: the main window's rescan, printed per port.
#pragma once

#include "controller/PortModel.h"
#include "controller/PortScan.h"

#include <ostream>
#include <string>

namespace mp::cli {

// Writes the twelve ports' panel texts as the window shows them.
void printScanText(std::ostream& out, const PortModel& model, const ScanOutcome& outcome);
void printScanJson(std::ostream& out, const PortModel& model, const ScanOutcome& outcome);
std::string jsonEscape(std::string_view s);

} // namespace mp::cli
