/*
 * Fuzzes the simulated host's handling of I/O control requests. A single Station per process is
 * built on the first input: it loads a two-drive simulated station into a fresh temporary folder
 * and collects the disk interface paths it enumerates, plus two SCSI paths. Each input then opens
 * one of those paths and issues one control code with the input bytes and an output buffer of the
 * chosen size. It closes the handle and fails if a successful call claims more bytes than the
 * output buffer holds.
 */
#include "fuzz/FuzzTargets.h"

#include "platform/WinIoctl.h"
#include "platform/sim/SimStation.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mp::fuzz {

namespace {

using namespace win;
using sim::SimStation;

// One simulated station for the whole fuzz run: two drives, one in ROM and
// one finished, no fixture, no waits. Its host folder goes when the process
// ends.
class Station {
public:
    Station() {
        char folder[] = "/tmp/mptool-fuzz-XXXXXX";
        // On failure folder_ stays empty and sim_ stays null, which simHostIoctl reports as a load
        // failure.
        if (!::mkdtemp(folder)) return;
        folder_ = std::string(folder) + "/";
        std::string error;
        sim_ = SimStation::loadText("[Station]\nFixture=none\nTimeScalePercent=0\nDrives=D1,D2\n\n"
                                    "[D1]\nState=rom\n\n[D2]\nState=isp\n",
                                    folder_, error);
        if (!sim_) return;
        for (const auto& i : sim_->enumerateInterfaces(kGuidDevInterfaceDisk))
            paths_.push_back(i.devicePath);
        // The SCSI paths are added after the enumerated disks, so a list of at least 3 entries
        // means at least one disk interface was found.
        paths_.push_back("\\\\.\\Scsi0:");
        paths_.push_back("\\\\.\\Scsi1:");
    }
    ~Station() {
        // The station goes before the folder it was loaded from. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        sim_.reset();
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    SimStation* sim() { return sim_.get(); }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::string folder_;
    std::unique_ptr<SimStation> sim_;
    std::vector<std::string> paths_;
};

// The simulated host's decoding of I/O control buffers: byte 0 picks the
// device, byte 1 the control code, bytes 2-3 the output size; the rest is
// the input buffer. Whatever the bytes, the host answers without reading or
// writing outside the buffers it is given.
void simHostIoctl(std::span<const uint8_t> data) {
    static Station station;
    // A setup failure throws runtime_error, keeping it apart from a Mismatch found in the host's
    // answers.
    if (!station.sim() || station.paths().size() < 3) throw std::runtime_error("the simulated station did not load");
    if (data.size() < 4) return;
    static constexpr std::array<uint32_t, 16> kCodes = {kIoctlStorageQueryProperty,
                                                        kIoctlStorageGetDeviceNumber,
                                                        kIoctlStorageProtocolCommand,
                                                        kIoctlStorageFirmwareGetInfo,
                                                        kIoctlStorageFirmwareDownload,
                                                        kIoctlStorageFirmwareActivate,
                                                        kIoctlScsiGetAddress,
                                                        kIoctlScsiPassThroughDirect,
                                                        kIoctlScsiMiniport,
                                                        kIoctlVolumeGetVolumeDiskExtents,
                                                        kIoctlGetHcdDriverkeyName,
                                                        kIoctlUsbGetNodeConnectionInformation,
                                                        kIoctlUsbGetDescriptorFromNodeConnection,
                                                        kIoctlUsbGetNodeConnectionName,
                                                        kIoctlPciCheckDeviceTable,
                                                        kIoctlPciCheckBoardInfo};
    const std::string& path = station.paths()[data[0] % station.paths().size()];
    const uint32_t code = kCodes[data[1] % kCodes.size()];
    // The output size is little-endian in bytes 2 and 3 and capped at 8192: 0x00 0x30 asks for
    // 12288 and gets 8192.
    const size_t outSize = std::min<size_t>(size_t(data[2]) | size_t(data[3]) << 8, 8192);
    const std::span<const uint8_t> in = data.subspan(4);

    SimStation& sim = *station.sim();
    uint32_t error = 0;
    const OsHandle h = sim.createFile(path, kGenericRead | kGenericWrite, 3, error);
    // A path the station will not open ends the input without any check.
    if (h == kInvalidOsHandle) return;
    std::vector<uint8_t> out(outSize);
    std::vector<uint8_t> direct(4096);
    const IoctlResult r = sim.deviceIoControl(h, code, in, out, direct);
    sim.closeHandle(h);
    // Only a call that reports success is held to the output buffer's size.
    if (r.bytesReturned > out.size() && r.ok)
        throw Mismatch("simulated host: more bytes returned than the output buffer holds");
}

const Target kTargets[] = {
    {"sim_ioctl", simHostIoctl},
};

} // namespace

std::span<const Target> simHostTargets() {
    return kTargets;
}

} // namespace mp::fuzz
