/*
 * Hands out drive letters from the run's shared mask and carries out a worker's format step.
 * `FormatDiskStep` holds `ThreadFormat` throughout: it power-cycles the bridge socket and waits,
 * takes a letter, finds the drive's disk number again from its USB place, points the socket at it
 * and calls the run's format callback.
 */
#include "workflow/DriveLetters.h"

#include "device/DiskLocation.h"
#include "workflow/InitialDiskThread.h"
#include "workflow/Station.h"

#include <algorithm>
#include <mutex>

namespace mp {

char TakeFreeLetter(uint32_t& mask) {
    // Starts at bit 2, so a and b are never handed out; with bits 2 to 4 taken, bit 5 gives 'f'.
    for (int bit = 2; bit < 26; ++bit) {
        if (mask & (1u << bit)) continue;
        mask |= 1u << bit;
        return char('a' + bit);
    }
    return 0;
}

FormatStepResult FormatDiskStep(InitialDiskThread& w) {
    RunContext& ctx = w.context();
    std::lock_guard g(ctx.station.ThreadFormat);
    FormatStepResult out;
    StorageDevice* socket = ctx.usbBridgeMode && w.controller() ? w.controller()->device() : nullptr;
    if (ctx.usbBridgeMode) {
        if (socket) ctx.station.tester().powerCycleUsbPort(w.port(), *socket);
        w.Sleep(uint32_t(std::max(0, w.settings().UsbPowerOnWaitTime)) * 1000);
    }
    // The letter is taken in both modes; outside bridge mode it is returned for the finish to use.
    out.letter = TakeFreeLetter(ctx.logicalDrives);
    // Outside bridge mode the finish formats the drive after the run.
    if (!ctx.usbBridgeMode) return out;
    if (out.letter == 0) {
        out.error = kMsgNoFreeLetter;
        return out;
    }
    const int disk = socket ? DiskNumberAtUsbPlace(ctx.os, socket->locationRecord()) : -1;
    if (disk < 0) {
        out.error = kMsgDiskNotFoundAfterCycle;
        return out;
    }
    socket->FollowDiskNumber(disk);
    const InitDiskPara& r = w.record();
    if (ctx.formatDisk) ctx.formatDisk(disk, r.FileSystem, r.VolumeLabel, r.PortIndex, out.letter);
    return out;
}

} // namespace mp
