/*
 * Maps a drive's place to the disk number it has now by walking every present disk interface and
 * comparing each disk's parent devnode with that place. DiskNumberAtPciLocation parses the
 * parent's location text into a PCI location word and takes the first match. DiskNumberAtUsbPlace
 * compares the bridge's port and its hub's instance id, and refuses a place that two disks share.
 * Both read the number by opening the disk's path and asking for its storage device number.
 */
#include "device/DiskLocation.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "device/Location.h"
#include "platform/WinIoctl.h"

#include <array>

namespace mp {

namespace {

// -1 when the parent or its location text cannot be read; pciLocationFromText also gives -1 for
// non-PCI text, so such disks never match a non-negative location.
int32_t parentLocation(Os& os, uint32_t devInst) {
    uint32_t parent = 0;
    if (os.cmGetParent(devInst, parent) != win::kCrSuccess) return -1;
    std::string text;
    if (os.cmGetDevNodeProperty(parent, win::kCmDrpLocationInformation, text) != win::kCrSuccess) return -1;
    return pciLocationFromText(text);
}

// The handle is closed before the answer is used, on success and on failure alike.
int diskNumberOf(Os& os, const std::string& path) {
    uint32_t error = 0;
    const OsHandle h =
        os.createFile(path, win::kGenericRead, win::kFileShareRead | win::kFileShareWrite, error);
    if (h == kInvalidOsHandle) return -1;
    std::array<uint8_t, win::devnum::kBytes> num{};
    const bool ok = os.deviceIoControl(h, win::kIoctlStorageGetDeviceNumber, {}, num).ok;
    os.closeHandle(h);
    return ok ? int(getLe32(&num[win::devnum::kDeviceNumber])) : -1;
}

// Whether a disk's bridge sits on the hub port the record names.
bool sitsAt(Os& os, uint32_t devInst, const LocationRecord& place) {
    uint32_t bridge = 0, hub = 0;
    if (os.cmGetParent(devInst, bridge) != win::kCrSuccess) return false;
    std::string hardwareId, where, hubId;
    os.cmGetDevNodeProperty(bridge, win::kCmDrpHardwareId, hardwareId);
    if (os.cmGetDevNodeProperty(bridge, win::kCmDrpLocationInformation, where) != win::kCrSuccess)
        return false;
    // The port is checked first because it needs only the bridge; the hub is compared on at most
    // 256 characters, the room the record's instance id slot has.
    if (parseUsbParent(hardwareId, where).port != place.usbPort()) return false;
    if (os.cmGetParent(bridge, hub) != win::kCrSuccess || os.cmGetDeviceId(hub, hubId) != win::kCrSuccess)
        return false;
    return equalsNoCase(hubId.substr(0, 256), place.instanceId());
}

} // namespace

int DiskNumberAtUsbPlace(Os& os, const LocationRecord& place) {
    if (place.usbPort() < 0 || place.instanceId().empty()) return -1;
    int found = -1;
    for (const DeviceInterfaceInfo& disk : os.enumerateInterfaces(win::kGuidDevInterfaceDisk)) {
        if (!sitsAt(os, disk.devInst, place)) continue;
        // A second disk at the same place makes the answer ambiguous, so the search ends with -1
        // instead of keeping the first.
        if (found >= 0) return -1;
        found = diskNumberOf(os, disk.devicePath);
        // A matching disk whose number cannot be read also ends the search with -1.
        if (found < 0) return -1;
    }
    return found;
}

int DiskNumberAtPciLocation(Os& os, int32_t pciLocation) {
    if (pciLocation < 0) return -1;
    for (const DeviceInterfaceInfo& disk : os.enumerateInterfaces(win::kGuidDevInterfaceDisk)) {
        if (parentLocation(os, disk.devInst) != pciLocation) continue;
        // The first disk whose parent sits there wins, with no check for a second one.
        return diskNumberOf(os, disk.devicePath);
    }
    return -1;
}

} // namespace mp
