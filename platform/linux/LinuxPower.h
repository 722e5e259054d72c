// Power OFF and Power ON of the ports without a tester, where the Windows
// host has its driver installer remove the NVMe devices and rescan the PCI
// bus. On Linux every NVMe controller that may be a port (never the
// station's own) leaves the PCI bus: a controller in a slot with hotplug
// power (/sys/bus/pci/slots/N/power) is switched off there, any other has
// its PCI function removed (/sys/bus/pci/devices/<address>/remove). Power
// ON switches the slots that Power OFF switched off on again and rescans
// the bus (/sys/bus/pci/rescan). Controllers on a fabrics transport have no
// PCI function and are left as they are.
//
// Every sysfs path is built from an address or a slot name that was checked
// first; nothing else is ever written.
#pragma once

#include "platform/linux/LinuxHost.h"

#include <string>
#include <vector>

namespace mp::lnx {

// A hotplug slot: its name (the folder below /sys/bus/pci/slots) and the
// device address it holds ("0000:01:00").
struct PciSlot {
    std::string name;
    std::string address;
    bool hasPower = false;
};
std::vector<PciSlot> readSlots(const std::string& sysRoot);

// A slot name that is safe to build a path from: letters, digits, '-' and
// '_' only.
bool validSlotName(std::string_view name);

struct PowerStep {
    bool ok = true;
    bool denied = false; // a write this user may not make (root only)
    std::string report;  // one line per controller or slot
};

// Power OFF: `slotsFile` records the slots switched off, for Power ON.
PowerStep powerOffPorts(const std::string& sysRoot, const HostSnapshot& host, const std::string& slotsFile);
// Power ON: the recorded slots on again, then the PCI rescan.
PowerStep powerOnPorts(const std::string& sysRoot, const std::string& slotsFile);

// Writes one value to a sysfs attribute; false with errno kept.
bool writeSysfs(const std::string& path, std::string_view value);

} // namespace mp::lnx
