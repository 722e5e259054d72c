// Drive letters for the drives a run formats.
#pragma once

#include <cstdint>

namespace mp {

class InitialDiskThread;

// Takes the next letter the system does not use, C to Z, from the mask
// taken at Start (marking it taken); 0 when none is free. Lower case.
char TakeFreeLetter(uint32_t& logicalDrives);

// The worker's letter assignment (serialised across workers). Behind a USB
// bridge the port's socket is power-cycled first so the system sees the
// finished drive.
char AssignDriveLetter(InitialDiskThread& worker);

} // namespace mp
