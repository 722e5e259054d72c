// Which disk number a drive has now. Windows numbers disks in the order
// they arrive, so a drive that was switched off and on again may come back
// under another number; the place it sits in (its controller's PCI
// location, or the hub port of its USB bridge) stays.
#pragma once

#include "device/Location.h"
#include "platform/Os.h"

#include <cstdint>

namespace mp {

// The number of the present disk whose parent sits at the PCI location word
// (bus << 16 | device << 3 | function); -1 when none does or the location is
// unknown (negative).
int DiskNumberAtPciLocation(Os& os, int32_t pciLocation);

// The number of the present disk behind the USB bridge that sits where the
// location record says: on the same port (its parent's "Port_#" location)
// of the same hub (the parent's parent's instance id). -1 when no disk sits
// there, when the record names no place, and when two disks claim the place:
// a format must never guess.
int DiskNumberAtUsbPlace(Os& os, const LocationRecord& place);

} // namespace mp
