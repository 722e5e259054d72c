// The requests on disk and SCSI-port handles: decoded by the shared
// decoder (platform/WinRequests) and carried out by the kernel.
#include "common/ByteOrder.h"
#include "platform/NvmeOpcodes.h"
#include "platform/WinIoctl.h"
#include "platform/WinRequests.h"
#include "platform/linux/LinuxNvme.h"
#include "platform/linux/LinuxScsi.h"
#include "platform/linux/LinuxState.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace mp::lnx {

using namespace mp::win;
using winreq::ioFail;
using winreq::ioOk;

namespace {

// Firmware Update (FRMW) of Identify Controller: the slot count in bits 1..3.
constexpr size_t kIdFirmwareUpdates = 260;

// Runs decoded commands on a node; a request without a time-out of its own
// gets the driver's.
winreq::NvmeRunner nodeRunner(int fd) {
    return [fd](const winreq::NvmeCall& call) {
        return runNvme(fd, call.admin, call.sqe, call.data, call.timeoutSeconds.value_or(0));
    };
}

winreq::DeviceStrings deviceStrings(const HostDisk& d) {
    winreq::DeviceStrings t;
    t.vendor = d.bus == DiskBus::Nvme ? "NVMe" : d.vendor;
    t.product = d.model;
    t.revision = d.firmware;
    t.serial = d.serial;
    t.removable = d.bus == DiskBus::Usb;
    t.busType = d.bus == DiskBus::Nvme   ? kBusTypeNvme
                : d.bus == DiskBus::Usb  ? kBusTypeUsb
                : d.bus == DiskBus::Sata ? kBusTypeSata
                                         : kBusTypeScsi;
    return t;
}

// SCSI port number of a disk: NVMe namespaces answer with their controller's
// instance ("\\.\Scsi3:" is /dev/nvme3); SCSI hosts are counted from 128 so
// that the two never meet.
int scsiPortOf(const HostDisk& d) {
    return d.bus == DiskBus::Nvme ? d.controllerInstance : std::min(128 + d.scsiHost, 254);
}

IoctlResult firmwareRequest(int fd, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (code != kIoctlStorageFirmwareGetInfo) return winreq::firmwareTransfer(code, in, nodeRunner(fd));
    return winreq::firmwareInfo(in, out, [fd](uint8_t& slots, uint32_t& error) {
        std::array<uint8_t, 64> sqe{};
        sqe[0] = nvmeop::Identify;
        putLe32(&sqe[sqe::kCdw10], 1);
        std::vector<uint8_t> id(4096, 0);
        const winreq::NvmeExchange x = runNvme(fd, true, sqe, id, 0);
        error = x.delivered ? kErrorIoDevice : x.error;
        slots = uint8_t((id[kIdFirmwareUpdates] >> 1) & 7);
        return x.ok();
    });
}

IoctlResult queryProperty(Handle& h, std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (in.size() < 8) return ioFail(kErrorInvalidParameter);
    const uint32_t property = getLe32(&in[query::kPropertyId]);
    const uint32_t type = getLe32(&in[query::kQueryType]);
    if (type > 1) return ioFail(kErrorInvalidParameter);
    if (property == query::kStorageDeviceProperty)
        return type == 1 ? ioOk(0) : winreq::deviceDescriptor(deviceStrings(h.disk), out);
    if ((property == query::kStorageAdapterProtocolSpecificProperty ||
         property == query::kStorageDeviceProtocolSpecificProperty) &&
        h.disk.bus == DiskBus::Nvme)
        return winreq::protocolQuery(in, out, nodeRunner(h.fd));
    return ioFail(kErrorNotSupported);
}

IoctlResult scsiAddress(const HostDisk& d, std::span<uint8_t> out) {
    const bool nvme = d.bus == DiskBus::Nvme;
    if (out.size() < scsiaddr::kBytes) return ioFail(kErrorInsufficientBuffer);
    putLe32(&out[scsiaddr::kLength], scsiaddr::kBytes);
    out[scsiaddr::kPortNumber] = uint8_t(scsiPortOf(d));
    out[scsiaddr::kPathId] = uint8_t(nvme ? 0 : d.scsiChannel);
    out[scsiaddr::kTargetId] = uint8_t(nvme ? 0 : d.scsiTarget);
    out[scsiaddr::kLun] = uint8_t(nvme ? d.nsid - 1 : uint32_t(d.scsiLun));
    return ioOk(scsiaddr::kBytes);
}

IoctlResult deviceNumber(uint32_t diskNumber, std::span<uint8_t> out) {
    if (out.size() < devnum::kBytes) return ioFail(kErrorInsufficientBuffer);
    putLe32(&out[devnum::kDeviceType], devnum::kFileDeviceDisk);
    putLe32(&out[devnum::kDeviceNumber], diskNumber);
    putLe32(&out[devnum::kPartitionNumber], 0);
    return ioOk(devnum::kBytes);
}

// The maker's miniport request on a controller node: the kernel carries the
// NVMe pass-through; location and PCI identity come from sysfs.
class ControllerPort : public winreq::MiniportTarget {
public:
    explicit ControllerPort(Handle& h) : h_(h) {}
    uint32_t locationWord() override { return controllerLocationWord(h_.ctrl); }
    std::optional<winreq::PciIdentity> pciIdentity() override {
        const auto& pci = h_.ctrl.pci;
        if (!pci) return std::nullopt;
        return winreq::PciIdentity{pci->vendor, pci->device, pci->subsystemVendor, pci->subsystemDevice};
    }
    winreq::NvmeExchange nvme(const winreq::NvmeCall& call) override {
        // I/O commands go to the namespace's own node: the controller node
        // takes them only while the controller has exactly one namespace.
        int nsFd = -1;
        if (!call.admin) {
            const uint32_t nsid = getLe32(&call.sqe[sqe::kNsid]);
            for (size_t i = 0; i < h_.ctrl.nsids.size() && i < h_.ctrl.namespaces.size(); ++i)
                if (h_.ctrl.nsids[i] == nsid)
                    nsFd = ::open(("/dev/" + h_.ctrl.namespaces[i]).c_str(), O_RDWR | O_CLOEXEC);
        }
        const winreq::NvmeExchange x = runNvme(nsFd >= 0 ? nsFd : h_.fd, call.admin, call.sqe, call.data,
                                               call.timeoutSeconds.value_or(0));
        if (nsFd >= 0) ::close(nsFd);
        return x;
    }

private:
    Handle& h_;
};

} // namespace

uint32_t controllerLocationWord(const NvmeController& c) {
    if (c.pci)
        return uint32_t(c.pci->address.bus) << 16 | (c.pci->address.device << 3 & 0xF8) |
               (c.pci->address.function & 7);
    return 0xFFu << 16 | (uint32_t(std::max(c.instance, 0)) & 0xFF);
}

IoctlResult diskIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                      std::span<uint8_t> direct, uint32_t diskNumber) {
    const bool nvme = h.disk.bus == DiskBus::Nvme;
    switch (code) {
    case kIoctlStorageQueryProperty:
        return queryProperty(h, in, out);
    case kIoctlScsiGetAddress:
        return scsiAddress(h.disk, out);
    case kIoctlStorageGetDeviceNumber:
        return deviceNumber(diskNumber, out);
    case kIoctlScsiPassThroughDirect:
        return winreq::scsiPassThrough(in, out, direct, [&h, nvme](const winreq::ScsiCall& c) {
            if (!nvme) return sgIo(h.fd, c);
            NamespaceIo io{h.disk, h.write, h.io, h.sizeFile};
            return namespaceCdb(io, c);
        });
    case kIoctlStorageProtocolCommand:
        // Unlike Windows' inbox driver, the kernel carries every opcode.
        return nvme ? winreq::protocolCommand(
                          in, out, [](bool, uint8_t) { return true; }, nodeRunner(h.fd))
                    : ioFail(kErrorInvalidFunction);
    case kIoctlStorageFirmwareGetInfo:
    case kIoctlStorageFirmwareDownload:
    case kIoctlStorageFirmwareActivate:
        return nvme ? firmwareRequest(h.fd, code, in, out) : ioFail(kErrorInvalidFunction);
    default:
        // No volumes: a port's disk carries no mounted file system here.
        return ioFail(kErrorInvalidFunction);
    }
}

IoctlResult miniportIoctl(Handle& h, uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (code != kIoctlScsiMiniport) return ioFail(kErrorInvalidFunction);
    ControllerPort port(h);
    return winreq::miniportRequest(in, out, port);
}

} // namespace mp::lnx
