// What the Linux backend knows of the host, read from sysfs and the mount
// and swap tables: the disks that may become ports, the NVMe controllers and
// USB devices they hang off, and which disks belong to the station itself.
// Pure functions over a sysfs root folder and table texts, so that tests run
// them on a fake tree without root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mp::lnx {

// A PCI function address "DDDD:BB:DD.F".
struct PciAddress {
    uint32_t domain = 0, bus = 0, device = 0, function = 0;
};
std::optional<PciAddress> parsePciAddress(std::string_view name);
// "PCI bus B, device D, function F": the location information text of a PCI devnode.
std::string pciLocationText(const PciAddress& a);
// "Port_#0003.Hub_#0002": the location information text of a USB devnode.
std::string usbLocationText(int port, int hubNumber);

// A PCI function with the ids its sysfs folder gives.
struct PciFunction {
    PciAddress address;
    std::string name; // "0000:00:04.0"
    uint16_t vendor = 0, device = 0, subsystemVendor = 0, subsystemDevice = 0;
    uint8_t revision = 0;
    uint32_t classCode = 0;
};

// A USB device (hubs included) from its sysfs folder ("2-1.3", root hubs "usb2").
struct UsbDevice {
    std::string name;
    int busnum = 0, devnum = 0;
    std::string devpath; // "1.3"; "0" for a root hub
    int port = 0;        // its port on the parent hub (last devpath number), 0 for a root hub
    uint16_t vendor = 0, product = 0, bcdDevice = 0;
    std::string productText, manufacturerText, serialText;
    int maxchild = 0; // ports, for hubs
    bool isHub = false;
    bool rootHub = false;
    std::optional<PciFunction> hostController; // root hubs: the PCI host controller
};

enum class DiskBus { Nvme, Usb, Sata, Scsi };

struct HostDisk {
    std::string name;    // "nvme0n1", "sda"
    std::string devNode; // "/dev/nvme0n1"
    DiskBus bus = DiskBus::Scsi;
    std::string dev;      // "259:0"
    uint64_t sectors = 0; // 512-byte units
    uint32_t logicalBlock = 512;
    std::vector<std::string> partitions; // "nvme0n1p1", ...
    std::vector<std::string> partitionDevs;
    // NVMe namespaces.
    std::string controller; // "nvme0"
    int controllerInstance = -1;
    uint32_t nsid = 0;
    std::string eui64;            // 16 hex digits, upper case; empty when the namespace reports none
    std::string transport;        // the controller's: "pcie", "tcp", ...
    std::string transportAddress; // fabrics: "traddr=...,trsvcid=..."; PCIe: the function's address
    // SCSI disks: host:channel:target:lun.
    int scsiHost = 0, scsiChannel = 0, scsiTarget = 0, scsiLun = 0;
    std::string sgNode; // "/dev/sg1" when the sg driver is there
    std::string vendor, model, serial, firmware;
    std::optional<PciFunction> pci;  // NVMe controller, or the USB host controller
    std::vector<UsbDevice> usbChain; // root hub first, the disk's own USB device last
    std::string systemReason;        // non-empty: the station's own disk, never a port
};

// An NVMe controller and its namespaces. A controller on a fabrics
// transport (NVMe/TCP, RDMA, FC) has no PCI function.
struct NvmeController {
    std::string name; // "nvme0"
    int instance = 0;
    std::string devNode; // "/dev/nvme0"
    std::string model, serial, firmware;
    std::optional<PciFunction> pci;
    std::string transport;               // "pcie", "tcp", "rdma", "fc", "loop"
    std::string transportAddress;        // as the kernel shows it ("traddr=127.0.0.1,trsvcid=4420")
    std::vector<std::string> namespaces; // disk names
    std::vector<uint32_t> nsids;         // their namespace ids, in the same order
    std::string systemReason;
};

// One line of /proc/self/mountinfo.
struct MountEntry {
    std::string dev; // "8:1"
    std::string mountPoint, fsType, source;
};
std::vector<MountEntry> parseMountInfo(std::string_view text);
// Devices of /proc/swaps (swap files are left out: their file system is a mount).
std::vector<std::string> parseSwaps(std::string_view text);

struct HostSnapshot {
    std::vector<HostDisk> disks; // every whole disk found, sorted by name
    std::vector<NvmeController> controllers;
    std::vector<UsbDevice> usbDevices; // every USB device, root hubs included, sorted by bus and devpath
};

// Reads "<sysRoot>/block" (and what its links lead to). Disks are NVMe
// namespaces and SCSI disks ("sd*"); other block devices (loop, dm, md,
// virtio, optical) are never ports.
HostSnapshot readHost(const std::string& sysRoot);

// Marks as the station's own every disk that holds a mounted file system or
// swap, directly, through a partition or below a device mapper / md device,
// and the NVMe controllers with such a namespace. The reason names the mount.
void markSystemDisks(HostSnapshot& host, const std::string& sysRoot, const std::vector<MountEntry>& mounts,
                     const std::vector<std::string>& swaps);

// The disks that may be ports, in disk-number order (PHYSICALDRIVE0 first).
std::vector<const HostDisk*> portDisks(const HostSnapshot& host);

// The NVMe status field a pass-through ioctl returns (status code in bits
// 0..7, type in 8..10, retry delay 11..12, more 13, do-not-retry 14) as
// dword 3 of a completion entry (bits 17..31).
inline uint32_t completionDw3FromStatus(uint32_t status) {
    return (status & 0x7FFF) << 17;
}

// System error code for an errno of a device call.
uint32_t winErrorFromErrno(int e);

} // namespace mp::lnx
