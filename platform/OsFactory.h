// Chooses the platform the process runs on. Lives in the `mpstation`
// library (it needs the simulated station), so code that only talks to an Os
// links mpplatform alone.
#pragma once

#include "platform/Os.h"

#include <memory>
#include <string>

namespace mp {

// MPTOOL_PLATFORM=sim|linux chooses; without it the simulated station is
// taken when the program folder holds "Sim\Rig.ini". On failure the result
// is empty and `error` says why.
std::unique_ptr<Os> createOs(std::string& error);

} // namespace mp
