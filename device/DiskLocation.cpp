#include "device/DiskLocation.h"

#include "common/ByteOrder.h"
#include "device/Location.h"
#include "platform/WinIoctl.h"

#include <array>

namespace mp {

namespace {

int32_t parentLocation(Os& os, uint32_t devInst) {
    uint32_t parent = 0;
    if (os.cmGetParent(devInst, parent) != win::kCrSuccess) return -1;
    std::string text;
    if (os.cmGetDevNodeProperty(parent, win::kCmDrpLocationInformation, text) != win::kCrSuccess) return -1;
    return pciLocationFromText(text);
}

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

} // namespace

int DiskNumberAtPciLocation(Os& os, int32_t pciLocation) {
    if (pciLocation < 0) return -1;
    for (const DeviceInterfaceInfo& disk : os.enumerateInterfaces(win::kGuidDevInterfaceDisk)) {
        if (parentLocation(os, disk.devInst) != pciLocation) continue;
        return diskNumberOf(os, disk.devicePath);
    }
    return -1;
}

} // namespace mp
