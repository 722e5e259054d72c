// The barcode tables the main window keeps: per port the serial number (up
// to 20 characters), PSID and PPID (up to 32 each) scanned for it.
#pragma once

#include "controller/PortModel.h"

#include <array>
#include <string>

namespace mp {

struct BarcodeTables {
    std::array<std::string, kPorts> serial, psid, ppid;
};

} // namespace mp
