/*
 * Manages the PCI check kernel driver and talks to it through device requests. The free functions
 * install, start, stop and delete a kernel-driver service, each opening and closing its own
 * service-manager and service handles through ScmHandle. PciCheckDriver writes the driver file,
 * takes away an earlier loaded copy, registers and starts the service, then sends requests on the
 * device. Each request opens the device for itself unless it is already open. The board id read at
 * start stays in boardId_ until a successful stop.
 */
#include "pcicheck/PciCheck.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"
#include "pcicheck/HelperFiles.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <array>
#include <vector>

namespace mp {

namespace {

// The tool's NVMe drives as the device table names them (PCI device id in
// bits 16..31, vendor id in bits 0..15).
constexpr std::array<uint32_t, 2> kToolPciIds = {0x51907C5Fu, 0x51407C5Fu};

// Service manager and service handles, closed when they go out of scope.
class ScmHandle {
public:
    // Takes ownership of h; an invalid handle is allowed and is never closed.
    ScmHandle(Os& os, OsHandle h) : os_(os), h_(h) {}
    ~ScmHandle() {
        if (h_ != kInvalidOsHandle) os_.closeServiceHandle(h_);
    }
    ScmHandle(const ScmHandle&) = delete;
    ScmHandle& operator=(const ScmHandle&) = delete;
    OsHandle get() const { return h_; }
    bool valid() const { return h_ != kInvalidOsHandle; }

private:
    Os& os_;
    OsHandle h_;
};

OsHandle openManager(Os& os) {
    uint32_t error = 0;
    return os.openSCManager(kScManagerAllAccess, error);
}

OsHandle openService(Os& os, OsHandle scm, std::string_view name) {
    uint32_t error = 0;
    return os.openService(scm, name, kServiceAllAccess, error);
}

} // namespace

// ---------------------------------------------------------------- services

bool InstallDriverService(Os& os, std::string_view binaryPath, bool demand, std::string_view name) {
    ScmHandle scm(os, openManager(os));
    if (!scm.valid()) return false;
    ServiceConfig config;
    config.name = std::string(name);
    config.displayName = std::string(name);
    config.binaryPath = std::string(binaryPath);
    config.serviceType = kServiceKernelDriver;
    // Demand start is the only start type that DeleteDriverService will later remove.
    config.startType = demand ? kServiceDemandStart : 2; // 2: automatic start
    config.errorControl = kServiceErrorNormal;
    uint32_t error = 0;
    ScmHandle service(os, os.createService(scm.get(), config, kServiceAllAccess, error));
    return service.valid();
}

bool StartDriverService(Os& os, std::string_view name) {
    ScmHandle scm(os, openManager(os));
    if (!scm.valid()) return false;
    ScmHandle service(os, openService(os, scm.get(), name));
    if (!service.valid()) return false;
    const OsResult r = os.startService(service.get());
    // A service that is already running counts as started.
    return r.ok || r.error == win::kErrorServiceAlreadyRunning;
}

bool StopDriverService(Os& os, std::string_view name) {
    ScmHandle scm(os, openManager(os));
    if (!scm.valid()) return false;
    ScmHandle service(os, openService(os, scm.get(), name));
    if (!service.valid()) return false;
    uint32_t state = 0;
    return os.controlService(service.get(), kServiceControlStop, state).ok;
}

bool DeleteDriverService(Os& os, std::string_view name) {
    ScmHandle scm(os, openManager(os));
    if (!scm.valid()) return false;
    uint32_t error = 0;
    ScmHandle service(os, os.openService(scm.get(), name, kServiceAllAccess, error));
    // A service that does not exist counts as deleted; any other open failure does not.
    if (!service.valid()) return error == win::kErrorServiceDoesNotExist;
    uint32_t state = 0;
    (void)os.controlService(service.get(), kServiceControlStop, state); // it may not be running
    ServiceConfig config;
    if (!os.queryServiceConfig(service.get(), config).ok) return false;
    // Only a demand-start service is deleted. An automatic one, or one whose configuration cannot
    // be read, is left in place and reported as not deleted.
    if (config.startType != kServiceDemandStart) return false;
    return os.deleteService(service.get()).ok;
}

// ---------------------------------------------------------------- driver

PciCheckDriver::PciCheckDriver(Os& os) : os_(os) {}

PciCheckDriver::~PciCheckDriver() {
    ClosePciCheck();
}

bool PciCheckDriver::OpenPciCheck() {
    if (IsPciCheckOpen()) return true;
    uint32_t error = 0;
    device_ = os_.createFile(kPciCheckDevice, win::kGenericRead | win::kGenericWrite,
                             win::kFileShareRead | win::kFileShareWrite, error);
    return IsPciCheckOpen();
}

void PciCheckDriver::ClosePciCheck() {
    if (!IsPciCheckOpen()) return;
    os_.closeHandle(device_);
    device_ = kInvalidOsHandle;
}

bool PciCheckDriver::PciCheckRequest(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
    const bool openedHere = !IsPciCheckOpen();
    // A handle opened here is closed again after this one request, so a caller that already holds
    // the device open keeps it open.
    if (openedHere && !OpenPciCheck()) return false;
    // The platform completes the driver's requests before answering, so
    // there is never a pending request to poll for.
    const bool ok = os_.deviceIoControl(device_, code, in, out).ok;
    if (openedHere) ClosePciCheck();
    return ok;
}

bool PciCheckDriver::WriteDriver() {
    const std::string path = os_.hostPath(kPciCheckDriverPath);
    if (fileExists(path)) deleteFile(path);
    // A file that stays is still loaded by the system: it cannot be replaced.
    if (fileExists(path)) return false;
    return writeFile(path, pciCheckDriverImage(uses64BitHelpers(os_)));
}

bool PciCheckDriver::StartPciCheck() {
    // If the device can be opened at all, a driver is already loaded and answering.
    if (OpenPciCheck()) {
        // A driver from an earlier run is still loaded: take it away first.
        ClosePciCheck();
        StopDriverService(os_, kPciCheckService);
        DeleteDriverService(os_, kPciCheckService);
    }
    if (!WriteDriver()) return false;
    // If the device still answers after the new file is written, the old driver is still in place,
    // so the start is refused.
    if (OpenPciCheck()) {
        ClosePciCheck();
        return false;
    }
    // Any registration left from an earlier run is removed first, so the create below does not
    // meet an existing service.
    DeleteDriverService(os_, kPciCheckService);
    if (!InstallDriverService(os_, kPciCheckDriverPath, true, kPciCheckService)) return false;
    if (!StartDriverService(os_, kPciCheckService)) {
        // A service that will not start is removed again, so no registration is left behind.
        DeleteDriverService(os_, kPciCheckService);
        return false;
    }
    // Reads and caches the board id; each of its requests opens the device for itself.
    ReadBoardId();
    ClosePciCheck();
    return true;
}

bool PciCheckDriver::StopPciCheck() {
    ClosePciCheck();
    ScmHandle scm(os_, openManager(os_));
    if (!scm.valid()) return false;
    ScmHandle service(os_, openService(os_, scm.get(), kPciCheckService));
    if (!service.valid()) return false;
    uint32_t state = 0;
    // Stop and delete are both tried even when the stop fails; the cached board id is cleared only
    // when both succeed.
    const bool stopped = os_.controlService(service.get(), kServiceControlStop, state).ok;
    const bool deleted = os_.deleteService(service.get()).ok;
    if (!stopped || !deleted) return false;
    boardId_ = 0;
    return true;
}

bool PciCheckDriver::Refresh() {
    return PciCheckRequest(win::kIoctlPciCheckRefresh, {}, {});
}

uint32_t PciCheckDriver::ReadBoardId() {
    Refresh();
    std::array<uint8_t, 4> id{};
    boardId_ = PciCheckRequest(win::kIoctlPciCheckBoardId, {}, id) ? getLe32(id.data()) : 0;
    return boardId_;
}

int PciCheckDriver::ReadDeviceTable(std::span<uint8_t> out, bool all) {
    Refresh();
    tableCount_ = 0;
    std::array<uint8_t, 4> count{};
    // Any failure, or a count of zero, returns 0 with tableCount_ already reset.
    if (!PciCheckRequest(win::kIoctlPciCheckDeviceCount, {}, count)) return 0;
    const uint32_t n = getLe32(count.data());
    if (n == 0) return 0;
    std::vector<uint8_t> table(win::kPciCheckDeviceTableBytes, 0);
    if (!PciCheckRequest(win::kIoctlPciCheckDeviceTable, {}, table)) return 0;
    // The count is capped at the number of entries the fixed-size table buffer holds, so a larger
    // reported count cannot read past it.
    const size_t entries = std::min<size_t>(n, table.size() / win::kPciCheckDeviceEntryBytes);
    int copied = 0;
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = &table[i * win::kPciCheckDeviceEntryBytes];
        // The PCI id sits at byte 4 of each entry; with `all` false, only entries matching the two
        // ids in kToolPciIds are kept.
        const uint32_t id = getLe32(e + 4);
        const bool ours = std::find(kToolPciIds.begin(), kToolPciIds.end(), id) != kToolPciIds.end();
        if (!all && !ours) continue;
        const size_t at = size_t(copied) * win::kPciCheckDeviceEntryBytes;
        // Copying stops at the first entry that would overrun `out`; the return value counts only
        // whole entries copied.
        if (at + win::kPciCheckDeviceEntryBytes > out.size()) break;
        std::copy_n(e, win::kPciCheckDeviceEntryBytes, out.begin() + ptrdiff_t(at));
        ++copied;
    }
    tableCount_ = copied;
    return copied;
}

bool PciCheckDriver::ReadBoardInfo(std::span<uint8_t> out) {
    // As with the other reads, a refresh comes first; its result is not checked, so the read goes
    // ahead even when the refresh fails.
    Refresh();
    return PciCheckRequest(win::kIoctlPciCheckBoardInfo, {}, out);
}

bool PciCheckDriver::TesterEnable() {
    return PciCheckRequest(win::kIoctlPciCheckTesterEnable, {}, {});
}

bool PciCheckDriver::TesterDisable() {
    return PciCheckRequest(win::kIoctlPciCheckTesterDisable, {}, {});
}

} // namespace mp
