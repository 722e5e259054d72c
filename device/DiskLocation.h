// Which disk number a drive has now. Windows numbers disks in the order
// they arrive, so a drive that was switched off and on again may come back
// under another number; the place it sits in (its controller's PCI
// location) stays.
#pragma once

#include "platform/Os.h"

#include <cstdint>

namespace mp {

// The number of the present disk whose parent sits at the PCI location word
// (bus << 16 | device << 3 | function); -1 when none does or the location is
// unknown (negative).
int DiskNumberAtPciLocation(Os& os, int32_t pciLocation);

} // namespace mp
