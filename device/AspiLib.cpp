/*
 * Discovers storage devices on the host and prepares each usable one in a fixed pool of
 * StorageDevice objects. Enumerate first walks every USB host controller's hub tree into
 * topology_. It then lists the disk interfaces into disks_, indexed by device number, with their
 * parent USB and PCI locations. Last it probes in three passes: volume letters, physical drive
 * numbers and, with the miniport flag, SCSI ports. A probe classifies the opened device through
 * kind bits and succeeds only when a kind beyond the way it was opened is set. Each kept device
 * takes the next pool slot and raises count_, and GetDevice hands out only slots below count_.
 */
#include "device/AspiLib.h"

#include "common/ByteOrder.h"
#include "common/NumberUtil.h"
#include "device/Gpio.h"
#include "device/NvmeTransport.h"
#include "platform/WinIoctl.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mp {

namespace {

// Host controllers HCD0 through HCD19 are tried.
constexpr int kMaxHcd = 20;
// Upper bound of the drive pass: physical drives 0..127 are tried.
constexpr int kMaxDriveNumber = 128;
// Upper bound of the miniport pass: SCSI ports 0..254 are tried.
constexpr int kMaxScsiPort = 255;
constexpr int kMaxHubDepth = 8; // USB allows 7 tiers; stop a looping tree
constexpr uint32_t kWakeWaitMs = 1000;

// Takes little-endian 16-bit units up to the first zero unit and keeps only the low byte of each;
// an odd trailing byte is ignored. Example: 'H',0,'i',0,0,0 gives "Hi".
std::string narrowUtf16(std::span<const uint8_t> bytes) {
    std::string s;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint16_t c = getLe16(&bytes[i]);
        if (c == 0) break;
        s.push_back(char(c & 0xFF));
    }
    return s;
}

// Closes an OS handle when it goes out of scope.
class ScopedHandle {
public:
    // Because the class cannot be copied, each handle is closed once, when its owner leaves scope,
    // which covers every early continue and return in the walkers.
    ScopedHandle(Os& os, OsHandle h) : os_(os), h_(h) {}
    ~ScopedHandle() {
        if (h_ != kInvalidOsHandle) os_.closeHandle(h_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    OsHandle get() const { return h_; }
    bool valid() const { return h_ != kInvalidOsHandle; }

private:
    Os& os_;
    OsHandle h_;
};

// Opens with read and write sharing so other holders of the device keep their access; the error
// code is not passed back, and callers test only the handle.
OsHandle openShared(Os& os, const std::string& path, uint32_t access) {
    uint32_t error = 0;
    return os.createFile(path, access, win::kFileShareRead | win::kFileShareWrite, error);
}

// Gives four uppercase hex digits with leading zeros: 0x5 gives "0005".
std::string hex4(uint16_t v) {
    return format("%04X", v);
}

} // namespace

// The pool of kMaxDevices objects is built once and reused, so pointers from GetDevice refer to
// the same objects across scans and only their contents are reset.
AspiLib::AspiLib(Os& os) : os_(os), disks_(kMaxDisks) {
    devices_.reserve(kMaxDevices);
    for (int i = 0; i < kMaxDevices; ++i)
        devices_.push_back(std::make_unique<StorageDevice>(os));
}

StorageDevice* AspiLib::GetDevice(int i) {
    // Returns only the slots kept by the last enumeration.
    if (i < 0 || i >= count_) return nullptr;
    return devices_[size_t(i)].get();
}

void AspiLib::ResetAll() {
    // Resets every pool slot, not just the kept ones, so each probe starts from empty kind bits.
    for (auto& d : devices_)
        d->Reset();
    count_ = 0;
}

// --- Topology --------------------------------------------------------------

void AspiLib::walkUsbTopology() {
    // testerCounter_ restarts for each walk, so tester indexes follow the discovery order of this
    // walk.
    topology_.clear();
    testerCounter_ = 0;
    for (int hcd = 0; hcd < kMaxHcd; ++hcd) {
        ScopedHandle h(os_, openShared(os_, format("\\\\.\\HCD%d", hcd), win::kGenericWrite));
        if (!h.valid()) continue;
        std::array<uint8_t, 1024> name{};
        // A controller must answer the driver-key query before its root hub is asked for. The
        // buffer is cleared between the two queries so the hub name carries no bytes of the first
        // answer.
        if (!os_.deviceIoControl(h.get(), win::kIoctlGetHcdDriverkeyName, name, name).ok) continue;
        name.fill(0);
        if (!os_.deviceIoControl(h.get(), win::kIoctlUsbGetRootHubName, name, name).ok) continue;
        const std::string root = narrowUtf16(std::span(name).subspan(win::usb::kNameText));
        // Root hubs have no parent entry (-1) and start at depth 0.
        if (!root.empty()) walkHub(root, -1, true, 0);
    }
}

void AspiLib::walkHub(const std::string& hubName, int hubIndex, bool rootHub, int depth) {
    if (depth > kMaxHubDepth) return;
    ScopedHandle hub(os_, openShared(os_, "\\\\.\\" + hubName, win::kGenericWrite));
    if (!hub.valid()) return;
    std::array<uint8_t, win::usb::kNodeInformationBytes> node{};
    if (!os_.deviceIoControl(hub.get(), win::kIoctlUsbGetNodeInformation, node, node).ok) return;
    const int ports = node[win::usb::kHubNumberOfPorts];

    const std::string parentId = instanceIdFromHubName(hubName);
    std::string hubVid, hubPid;
    bool tester = false;
    int testerIndex = 0;
    // Children inherit the parent hub's IDs and its tester flag and index from the entry the
    // parent pushed before recursing.
    if (hubIndex >= 0) {
        hubVid = topology_[size_t(hubIndex)].vid;
        hubPid = topology_[size_t(hubIndex)].pid;
        tester = topology_[size_t(hubIndex)].underTesterHub;
        testerIndex = topology_[size_t(hubIndex)].ownTesterIndex;
    }
    uint16_t langId = 0;
    // Hub ports are numbered from 1, and only ports that report a connected device produce
    // entries.
    for (int port = 1; port <= ports; ++port) {
        std::array<uint8_t, win::usb::kConnectionInformationToolBytes> ci{};
        putLe32(&ci[win::usb::kConnectionIndex], uint32_t(port));
        if (!os_.deviceIoControl(hub.get(), win::kIoctlUsbGetNodeConnectionInformation, ci, ci).ok) continue;
        if (getLe32(&ci[win::usb::kConnectionStatus]) != win::usb::kDeviceConnected) continue;

        UsbTopologyEntry e;
        e.hubPortCount = ports;
        e.portNumber = port;
        e.parentIndex = hubIndex;
        e.parentIsRootHub = rootHub;
        const uint16_t vid = getLe16(&ci[win::usb::kDdIdVendor]);
        const uint16_t pid = getLe16(&ci[win::usb::kDdIdProduct]);
        e.vid = hex4(vid);
        e.pid = hex4(pid);
        e.parentHubVid = hubVid;
        e.parentHubPid = hubPid;
        e.parentInstanceId = parentId;
        e.underTester = tester;
        // A device under a tester hub takes that hub's index. A device directly on a root hub
        // takes the current counter, the number of tester hubs seen so far. Any other device gets
        // 0. Example: the children of the first tester hub get 1.
        e.testerIndex = tester ? testerIndex : (rootHub ? testerCounter_ : 0);
        e.isHub = ci[win::usb::kDeviceIsHub] != 0;

        const uint8_t iProduct = ci[win::usb::kDdIProduct];
        if (iProduct) {
            auto request = [&](uint8_t index, uint16_t lang, std::array<uint8_t, 12 + 255>& buf) {
                buf.fill(0);
                putLe32(&buf[win::usb::kDrConnectionIndex], uint32_t(port));
                buf[win::usb::kDrBmRequest] = 0x80;
                buf[win::usb::kDrBRequest] = win::usb::kRequestGetDescriptor;
                putLe16(&buf[win::usb::kDrWValue], uint16_t((win::usb::kStringDescriptorType << 8) | index));
                putLe16(&buf[win::usb::kDrWIndex], lang);
                putLe16(&buf[win::usb::kDrWLength], 255);
                return os_.deviceIoControl(hub.get(), win::kIoctlUsbGetDescriptorFromNodeConnection, buf, buf)
                    .ok;
            };
            std::array<uint8_t, 12 + 255> buf{};
            // The language ID is read once per hub from string descriptor 0, whose length byte
            // must be at least 4 to hold one ID after the 2-byte header. If that read fails,
            // langId stays 0 and the next port tries again.
            if (langId == 0 && request(0, 0, buf) && buf[win::usb::kDrData] >= 4) {
                langId = getLe16(&buf[win::usb::kDrData + 2]);
            }
            if (request(iProduct, langId, buf)) {
                // The length byte counts the 2-byte header, so len - 2 bytes of text follow: a
                // length of 10 yields four characters.
                const size_t len = std::min<size_t>(buf[win::usb::kDrData], 255);
                if (len > 2) e.product = narrowUtf16(std::span(buf).subspan(win::usb::kDrData + 2, len - 2));
            }
        }

        // A hub that isTesterHub accepts gets the next tester index, and its whole subtree
        // inherits that index.
        if (e.isHub && isTesterHub(vid, pid)) {
            ++testerCounter_;
            e.underTesterHub = true;
            e.ownTesterIndex = testerCounter_;
        }
        // The entry is pushed before the recursion so the child walk can read it. The index is
        // passed rather than a reference, because the vector may grow.
        topology_.push_back(e);
        const int index = int(topology_.size()) - 1;

        if (e.isHub) {
            std::array<uint8_t, 1024> cn{};
            putLe32(&cn[win::usb::kCnConnectionIndex], uint32_t(port));
            if (os_.deviceIoControl(hub.get(), win::kIoctlUsbGetNodeConnectionName, cn, cn).ok) {
                const std::string child = narrowUtf16(std::span(cn).subspan(win::usb::kCnNodeName));
                if (!child.empty()) walkHub(child, index, false, depth + 1);
            }
        }
    }
}

// Returns -1 when the parent, or either its description or its location property, cannot be read;
// otherwise returns the converted location text.
int32_t AspiLib::ParentPciLocation(uint32_t devInst) {
    uint32_t parent = 0;
    if (os_.cmGetParent(devInst, parent) != win::kCrSuccess) return -1;
    std::string desc, loc;
    if (os_.cmGetDevNodeProperty(parent, win::kCmDrpDeviceDesc, desc) != win::kCrSuccess) return -1;
    if (os_.cmGetDevNodeProperty(parent, win::kCmDrpLocationInformation, loc) != win::kCrSuccess) return -1;
    return pciLocationFromText(loc);
}

// Any failed step returns the record as filled so far. The parent supplies the hub-side IDs and
// the port. The grandparent's device ID, cut to 256 characters, becomes the instance ID, and a
// host PCI location is added only when that grandparent is a root hub.
LocationRecord AspiLib::UsbParentInfo(uint32_t devInst) {
    LocationRecord r;
    uint32_t parent = 0;
    if (os_.cmGetParent(devInst, parent) != win::kCrSuccess) return r;
    std::string hwid, loc;
    os_.cmGetDevNodeProperty(parent, win::kCmDrpHardwareId, hwid);
    os_.cmGetDevNodeProperty(parent, win::kCmDrpLocationInformation, loc);
    const UsbParentIds ids = parseUsbParent(hwid, loc);
    r.setParentVid(ids.vid);
    r.setParentPid(ids.pid);
    r.setUsbPort(ids.port);
    if (ids.hasHub) r.setHubNumber(ids.hub);

    uint32_t grand = 0;
    if (os_.cmGetParent(parent, grand) != win::kCrSuccess) return r;
    std::string id;
    if (os_.cmGetDeviceId(grand, id) != win::kCrSuccess) return r;
    r.setInstanceId(std::string_view(id).substr(0, 256));
    if (id.rfind("USB\\ROOT_HUB", 0) == 0) r.setHostPciLocation(ParentPciLocation(grand));
    return r;
}

// --- Enumeration -----------------------------------------------------------

void AspiLib::collectDisks(int& diskCount) {
    // Disk entries are indexed by device number, and numbers of kMaxDisks or more are skipped.
    diskCount = 0;
    const auto interfaces = os_.enumerateInterfaces(win::kGuidDevInterfaceDisk);
    for (size_t idx = 0; idx < interfaces.size(); ++idx) {
        ScopedHandle h(os_, openShared(os_, interfaces[idx].devicePath, win::kGenericRead));
        if (!h.valid()) continue;
        std::array<uint8_t, win::devnum::kBytes> num{};
        if (!os_.deviceIoControl(h.get(), win::kIoctlStorageGetDeviceNumber, {}, num).ok) continue;
        const uint32_t n = getLe32(&num[win::devnum::kDeviceNumber]);
        if (n >= uint32_t(kMaxDisks)) continue;
        DiskEntry& disk = disks_[n];
        // One-based position in the interface list.
        disk.interfaceNumber = int32_t(idx) + 1;
        disk.pciLocation = ParentPciLocation(interfaces[idx].devInst);
        disk.record = UsbParentInfo(interfaces[idx].devInst);
        matchTopology(disk.record, topology_);
        ++diskCount;
    }
}

void AspiLib::keepDevice(StorageDevice& d, int disk) {
    // Copies the disk entry's letter mask, interface number and PCI location to the device. count_
    // grows here, so the next probe uses the next pool slot.
    DiskEntry& e = disks_[size_t(disk)];
    d.SetLetterMask(e.letterMask);
    d.SetInterfaceNumber(e.interfaceNumber);
    d.SetLocationValue(e.pciLocation);
    // Every kept disk is asked for its socket text. The request uses the
    // buffer mode FFh, which the SCSI standard leaves reserved: a drive that
    // is not a socket refuses it and the text stays empty.
    if (e.record.testerText().empty()) {
        // Read once per disk entry; after a successful read the topology match is redone with the
        // socket text.
        if (const auto info = GpioRead(d, win::gpio::kCodeSocketInfo)) {
            e.record.setTesterText(
                std::span(*info).subspan(win::gpio::kSocketText, win::gpio::kSocketTextBytes));
            matchTopology(e.record, topology_);
        }
    }
    d.SetLocationRecord(e.record);
    // Marks the disk so that the drive pass and any other letter on it skip it.
    e.taken = true;
    ++count_;
}

int AspiLib::Enumerate(uint32_t flags, uint32_t timeoutSeconds) {
    // Clears the pool and the disk table, then rebuilds the topology and the disk list before any
    // probe, because keepDevice reads both.
    os_.enablePrivilege("SeLoadDriverPrivilege");
    ResetAll();
    for (auto& disk : disks_)
        disk = DiskEntry{};
    os_.enumerateInterfaces(win::kGuidDevInterfaceUsbDevice);
    walkUsbTopology();

    int diskCount = 0;
    collectDisks(diskCount);

    const std::string sysDir = os_.systemDirectory();
    // The system letter is lowercased, falling back to 'c' when the system directory is empty;
    // devices on the system disk are opened with SetNoLock.
    systemLetter_ = char(std::tolower(static_cast<unsigned char>(sysDir.empty() ? 'c' : sysDir[0])));
    systemDisk_ = devices_[0]->GetVolumeDiskNumber(systemLetter_);

    const uint32_t drives = os_.logicalDrives();
    std::array<int, 26> letterDisk;
    letterDisk.fill(-1);
    // Letters 'a' and 'b' are never examined. Each disk's letterMask collects every letter on it,
    // so a disk seen through 'd' and 'e' gets both bits.
    for (char c = 'c'; c <= 'z'; ++c) {
        if (!(drives & (1u << (c - 'a')))) continue;
        const int d = devices_[0]->GetVolumeDiskNumber(c);
        letterDisk[size_t(c - 'a')] = d;
        if (d >= 0 && d < kMaxDisks) disks_[size_t(d)].letterMask |= 1u << (c - 'a');
    }

    // Letter pass: a disk reachable through a letter is taken here first.
    for (char c = 'c'; c <= 'z' && count_ < kMaxDevices; ++c) {
        if (!(drives & (1u << (c - 'a')))) continue;
        // The slot at count_ is reused until a probe keeps it, and a failed probe resets it.
        StorageDevice& d = *devices_[size_t(count_)];
        d.SetTimeout(timeoutSeconds);
        if (letterDisk[size_t(c - 'a')] >= 0 && letterDisk[size_t(c - 'a')] == systemDisk_) d.SetNoLock(true);
        int disk = -1;
        // A second letter on a disk already taken fails this test and its slot is reset, so each
        // disk is kept at most once.
        if (ProbeByLetter(d, c, flags, disk) && disk >= 0 && disk < kMaxDisks &&
            !disks_[size_t(disk)].taken) {
            keepDevice(d, disk);
            d.SetTimeout(0);
        } else {
            d.Reset();
        }
    }

    // Drive pass over the disks not reached through a letter.
    int reached = 0;
    // reached counts disks already taken plus new keeps. The pass stops when it equals the disk
    // count from collectDisks, after drive 127, or when the pool is full.
    for (int n = 0; n < kMaxDriveNumber && reached < diskCount && count_ < kMaxDevices; ++n) {
        if (disks_[size_t(n)].taken) {
            ++reached;
            continue;
        }
        StorageDevice& d = *devices_[size_t(count_)];
        d.SetTimeout(timeoutSeconds);
        if (n == systemDisk_) d.SetNoLock(true);
        if (ProbeByDriveNumber(d, n, flags)) {
            ++reached;
            keepDevice(d, n);
            d.SetTimeout(0);
        } else {
            d.Reset();
        }
    }

    // SCSI ports already used by a kept device are skipped. Devices kept here bypass keepDevice,
    // so they get no letter mask or location record, and their target ID is their pool index.
    if (flags & enumflag::Miniport) {
        for (int port = 0; port < kMaxScsiPort && count_ < kMaxDevices; ++port) {
            bool used = false;
            for (int i = 0; i < count_ && !used; ++i)
                used = devices_[size_t(i)]->portNumber() == port;
            if (used) continue;
            StorageDevice& d = *devices_[size_t(count_)];
            d.SetTimeout(timeoutSeconds);
            if (ProbeScsiPort(d, port, flags)) {
                d.SetPortNumber(port);
                d.SetTargetId(count_);
                d.SetLun(0);
                d.SetTimeout(0);
                ++count_;
            } else {
                d.Reset();
            }
        }
    }
    return count_;
}

// --- Probes ------------------------------------------------------------------

void AspiLib::classifyUsb(StorageDevice& d, uint32_t flags, bool driveNumberProbe) {
    // Runs only with the bridge or tester-search flag, and only for devices on the USB bus.
    if (!(flags & (enumflag::UsbBridge | enumflag::TesterSearch)) || d.busType() != int32_t(win::kBusTypeUsb))
        return;
    std::array<uint8_t, 56> inq{};
    // INQUIRY vendor ID starts at byte 8 and product ID at byte 16. Inquired is set here and
    // cleared at the end unless a tester kind remains, so Inquired alone never keeps a device.
    if (!d.Inquiry(inq)) return;
    d.AddKind(kind::Inquired);
    auto field = [&](size_t off, size_t n) {
        return std::string(reinterpret_cast<const char*>(&inq[off]), n);
    };
    const bool pcieTester = field(8, 7) == "KVRPCIE" && field(16, 6) == "TESTER";
    const bool kvr = field(8, 3) == "KVR";
    const bool known = pcieTester || (kvr && field(16, 7) == "KVPWR73") || (kvr && field(16, 5) == "KV734") ||
                       (kvr && field(35, 5) == "AKVRC");
    // PcieTester is set only during the drive-number probe.
    if ((flags & enumflag::TesterSearch) && pcieTester && driveNumberProbe) d.AddKind(kind::PcieTester);
    // For an unrecognised USB device in bridge mode, capacity and sector 0 are read before the
    // socket probe, and TesterSocket stays only if that probe read answers.
    if ((flags & enumflag::UsbBridge) && !known) {
        uint64_t sectors = 0;
        uint32_t blockLength = 0;
        d.ReadCapacity(sectors, blockLength);
        // One block of blockUnits × 512 bytes, and at least 512.
        std::vector<uint8_t> block(size_t(std::max(d.blockUnits(), 1)) * 512, 0);
        d.Read10(block, 0, 1);
        d.AddKind(kind::TesterSocket);
        if (!GpioRead(d, win::gpio::kCodeProbe)) d.ClearKind(kind::TesterSocket);
    }
    if (!(d.kindBits() & (kind::PcieTester | kind::TesterSocket))) d.ClearKind(kind::Inquired);
}

void AspiLib::finishProbe(StorageDevice& d) {
    d.FillIdentity();
    uint64_t sectors = 0;
    uint32_t blockLength = 0;
    d.ReadCapacity(sectors, blockLength);
    // Falls back to the 10-byte capacity read when the first read reports 0 sectors.
    if (sectors == 0) d.ReadCapacityBy10(sectors, blockLength);
    d.SetCapacitySectors(sectors);
}

// Which NVMe transports answer for an opened device: the inbox driver on an
// NVMe or RAID bus, else the maker's miniport through the device's SCSI port.
// Leaves the device closed.
void AspiLib::probeNvmeKinds(StorageDevice& d, uint32_t flags, bool wakeMiniport) {
    d.QueryAddress();
    const int32_t bus = d.busType();
    const bool nvmeBus = bus == int32_t(win::kBusTypeNvme);
    std::vector<uint8_t> id(4096, 0);
    std::span<uint8_t, 4096> idSpan(id.data(), 4096);
    // The kind is set before the identify and removed if the identify fails, so it remains only on
    // a device that answered through the inbox path.
    if ((flags & enumflag::Inbox) && (nvmeBus || bus == int32_t(win::kBusTypeRaid))) {
        d.AddKind(kind::InboxNvme);
        if (!TransportIdentify(d, idSpan, 0, true)) d.ClearKind(kind::InboxNvme);
    }
    d.Close();
    // The miniport path is tried only with the miniport flag, on an NVMe bus, and when the inbox
    // path did not answer.
    if (!(flags & enumflag::Miniport) || !nvmeBus || (d.kindBits() & kind::InboxNvme)) return;
    if (!d.OpenScsiPort(d.portNumber())) return;
    bool ok = TransportIdentify(d, idSpan, 0, true);
    // The wake-and-retry runs only for drive-number probes, because letter probes pass false.
    if (!ok && wakeMiniport && MiniportControl(d, 0xE0001C14)) {
        // The miniport needs a moment to bring its NVMe path up.
        os_.sleep(kWakeWaitMs);
        ok = TransportIdentify(d, idSpan, 0, true);
    }
    if (ok) d.AddKind(kind::MiniportNvme);
    d.Close();
}

bool AspiLib::ProbeByDriveNumber(StorageDevice& d, int n, uint32_t flags) {
    // A slot with leftover kind bits is refused, so only reset slots are probed.
    if (d.kindBits() != 0) return false;
    if (!d.OpenPhysicalDrive(n)) return false;
    probeNvmeKinds(d, flags, true);
    d.AddKind(kind::PhysicalDrive);
    d.SetDeviceNumber(n);
    classifyUsb(d, flags, true);
    // Success needs a kind beyond PhysicalDrive, so a plain disk with no NVMe or tester kind fails
    // here.
    if (d.kindBits() == kind::PhysicalDrive || d.kindBits() == 0) {
        d.ClearKind(kind::PhysicalDrive);
        return false;
    }
    finishProbe(d);
    return true;
}

bool AspiLib::ProbeByLetter(StorageDevice& d, char letter, uint32_t flags, int& diskNumber) {
    diskNumber = -1;
    if (d.kindBits() != 0) return false;
    if (!d.OpenVolume(letter)) return false;
    std::array<uint8_t, win::extents::kBytes> ext{};
    // A volume with no disk extent is refused; otherwise the first extent's disk number is taken
    // as the volume's disk.
    if (!os_.deviceIoControl(d.handle(), win::kIoctlVolumeGetVolumeDiskExtents, {}, ext).ok ||
        getLe32(&ext[win::extents::kNumberOfDiskExtents]) == 0) {
        d.Close();
        return false;
    }
    diskNumber = int(getLe32(&ext[win::extents::kDiskNumber]));
    d.SetDeviceNumber(diskNumber);
    probeNvmeKinds(d, flags, false);
    d.AddKind(kind::Volume);
    classifyUsb(d, flags, false);
    // Same rule as the drive probe, with Volume as the opening kind.
    if (d.kindBits() == kind::Volume || d.kindBits() == 0) {
        d.ClearKind(kind::Volume);
        return false;
    }
    finishProbe(d);
    return true;
}

bool AspiLib::ProbeScsiPort(StorageDevice& d, int n, uint32_t flags) {
    if (!(flags & enumflag::Miniport) || d.kindBits() != 0) return false;
    if (!d.OpenScsiPort(n)) return false;
    std::vector<uint8_t> id(4096, 0);
    if (TransportIdentify(d, std::span<uint8_t, 4096>(id.data(), 4096), 0, true)) {
        // A successful identify replaces the whole kind set, and the display name becomes, for
        // example, "SCSI 3:" for port 3.
        d.SetKind(kind::MiniportNvme | kind::ScsiPort);
        d.SetDisplayName(format("SCSI %d:", n));
    }
    d.Close();
    d.SetDeviceNumber(n);
    // Capacity is read after closing, whether or not the identify answered, and the device is
    // refused unless MiniportNvme is set.
    uint64_t sectors = 0;
    uint32_t blockLength = 0;
    d.ReadCapacity(sectors, blockLength);
    d.SetCapacitySectors(sectors);
    if (!(d.kindBits() & kind::MiniportNvme)) {
        d.SetKind(0);
        return false;
    }
    return true;
}

} // namespace mp
