#include "workflow/DriveLetters.h"

#include "workflow/InitialDiskThread.h"
#include "workflow/Station.h"

#include <algorithm>
#include <mutex>

namespace mp {

char TakeFreeLetter(uint32_t& mask) {
    for (int bit = 2; bit < 26; ++bit) {
        if (mask & (1u << bit)) continue;
        mask |= 1u << bit;
        return char('a' + bit);
    }
    return 0;
}

char AssignDriveLetter(InitialDiskThread& w) {
    RunContext& ctx = w.context();
    std::lock_guard g(ctx.station.ThreadFormat);
    if (ctx.usbBridgeMode) {
        if (StorageDevice* socket = w.controller() ? w.controller()->device() : nullptr)
            ctx.station.tester().powerCycleUsbPort(w.port(), *socket);
        w.Sleep(uint32_t(std::max(0, w.settings().UsbPowerOnWaitTime)) * 1000);
    }
    return TakeFreeLetter(ctx.logicalDrives);
}

} // namespace mp
