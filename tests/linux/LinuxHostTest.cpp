/*
 * Checks the Linux platform layer against a fake sysfs tree built by FakeSysfs. Some tests read
 * the tree directly with readHost and markSystemDisks (through lookAt) and check the disks,
 * controllers, USB chains and which disks belong to the station. Others build a LinuxOs whose
 * paths all point into the fake (optionsFor) and drive it through the Windows-style calls the tool
 * makes: interface enumeration, device-node properties, USB hub IOCTLs, createFile, and
 * shellExecute of diskpart and the driver installer. The diskpart interpreter also runs alone
 * against RecordingDisks, whose callbacks log each step. Several tests change the fake's mounts
 * after the scan to show that later opens and steps look at the disks again.
 */
#include "FakeSysfs.h"

#include "common/ByteOrder.h"
#include "common/FileUtil.h"

#include "device/Location.h"
#include "device/NvmeRequest.h"
#include "platform/WinIoctl.h"
#include "platform/linux/LinuxDiskPart.h"
#include "platform/linux/LinuxHost.h"
#include "platform/linux/LinuxNamespaces.h"
#include "platform/linux/LinuxOs.h"
#include "platform/linux/LinuxState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace mp::lnx {
namespace {

using test::FakeSysfs;

// Builds a snapshot the way the tool does: it reads the sysfs tree below the fake root, reads the
// fake's swaps file whole, and marks system disks from the parsed mount table and swap list. The
// mount table is passed as text, defaulting to the fake station's, so a test can append a line
// without changing the fake.
HostSnapshot lookAt(const FakeSysfs& fake, const std::string& mounts = FakeSysfs::kStationMounts) {
    HostSnapshot h = readHost(fake.root());
    std::string swaps;
    std::ifstream in(fake.swaps());
    swaps.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    markSystemDisks(h, fake.root(), parseMountInfo(mounts), parseSwaps(swaps));
    return h;
}

// Finds a disk by kernel name; a missing name records a failure that carries the name.
const HostDisk& disk(const HostSnapshot& h, const std::string& name) {
    auto it = std::find_if(h.disks.begin(), h.disks.end(), [&](const HostDisk& d) { return d.name == name; });
    EXPECT_NE(it, h.disks.end()) << name;
    return *it;
}

TEST(LinuxHost, readsDisksControllersAndUsbChainFromSysfs) {
    FakeSysfs fake;
    const HostSnapshot h = lookAt(fake);
    ASSERT_EQ(h.disks.size(), 5u); // dm-0 is no disk

    // The NVMe namespace disk carries its controller's name, its namespace id and the PCI function
    // of that controller.
    const HostDisk& n = disk(h, "nvme0n1");
    EXPECT_EQ(n.bus, DiskBus::Nvme);
    EXPECT_EQ(n.controller, "nvme0");
    EXPECT_EQ(n.nsid, 1u);
    EXPECT_EQ(n.serial, "PORTDRIVE1");
    EXPECT_EQ(n.model, "QEMU NVMe Ctrl");
    EXPECT_EQ(n.sectors, 131072u);
    ASSERT_TRUE(n.pci);
    EXPECT_EQ(n.pci->name, "0000:00:04.0");
    EXPECT_EQ(n.pci->vendor, 0x1B36);

    // The USB stick gets its SCSI host number and sg node from the SCSI side. Its chain runs
    // outward from the root hub at index 0, through a hub, to the device on port 3, and its PCI
    // function is the USB host controller's.
    const HostDisk& u = disk(h, "sda");
    EXPECT_EQ(u.bus, DiskBus::Usb);
    EXPECT_EQ(u.serial, "USBSERIAL1");
    EXPECT_EQ(u.scsiHost, 6);
    EXPECT_EQ(u.sgNode, "/dev/sg1");
    ASSERT_EQ(u.usbChain.size(), 3u);
    EXPECT_TRUE(u.usbChain[0].rootHub);
    EXPECT_EQ(u.usbChain[1].vendor, 0x0409);
    EXPECT_EQ(u.usbChain[2].port, 3);
    ASSERT_TRUE(u.pci);
    EXPECT_EQ(u.pci->name, "0000:00:1d.0");
    EXPECT_EQ(disk(h, "sdb").bus, DiskBus::Sata);

    // The namespace-less controller is still reachable.
    ASSERT_EQ(h.controllers.size(), 4u);
    // Controllers are listed apart from disks, so nvme3, which has no namespace and hence no disk,
    // still appears as the fourth controller.
    EXPECT_EQ(h.controllers[3].name, "nvme3");
    EXPECT_TRUE(h.controllers[3].namespaces.empty());
    // Interfaces of the stick are no USB device of their own.
    EXPECT_EQ(h.usbDevices.size(), 3u);
}

// A disk that holds a mounted file system or a swap area gets a reason, also when the mount sits
// on a device-mapper layer above it. portDisks leaves such disks out and keeps the rest in
// snapshot order.
TEST(LinuxHost, stationDisksAreNeverPorts) {
    FakeSysfs fake;
    const HostSnapshot h = lookAt(fake);
    EXPECT_EQ(disk(h, "nvme1n1").systemReason, "holds the mounted file system /");
    EXPECT_EQ(disk(h, "nvme2n1").systemReason, "holds the mounted file system /home"); // below dm-0
    EXPECT_EQ(disk(h, "sdb").systemReason, "holds swap /dev/sdb2");
    std::vector<std::string> ports;
    for (const HostDisk* d : portDisks(h))
        ports.push_back(d->name);
    EXPECT_EQ(ports, (std::vector<std::string>{"nvme0n1", "sda"}));

    // A file system mounted on the whole disk counts too.
    const HostSnapshot later = lookAt(fake, std::string(FakeSysfs::kStationMounts) +
                                                "30 22 259:0 / /mnt/x rw - vfat /dev/nvme0n1 rw\n");
    // The appended mountinfo line names the whole-disk node /dev/nvme0n1 as its source, with no
    // partition, and that alone marks the disk.
    EXPECT_FALSE(disk(later, "nvme0n1").systemReason.empty());
    ports.clear();
    for (const HostDisk* d : portDisks(later))
        ports.push_back(d->name);
    EXPECT_EQ(ports, (std::vector<std::string>{"sda"}));
}

// The mountinfo fields are "id parent major:minor root mountpoint options [optional fields] -
// fstype source superoptions". The optional fields before the "-" are skipped, and the garbage
// line and the line that ends at "-" are dropped. The mount point keeps its \040 escape undecoded.
TEST(LinuxHost, mountAndSwapTables) {
    const auto m =
        parseMountInfo("36 35 98:0 /mnt1 /mnt/a\\040b rw,noatime master:1 shared:7 - ext3 /dev/root rw\n"
                       "garbage line\n"
                       "37 35 8:1 / /boot rw - vfat /dev/sda1 rw\n"
                       "38 35 8:2 / /x rw -\n");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].dev, "98:0");
    EXPECT_EQ(m[0].mountPoint, "/mnt/a\\040b");
    EXPECT_EQ(m[0].fsType, "ext3");
    EXPECT_EQ(m[0].source, "/dev/root");
    EXPECT_EQ(m[1].source, "/dev/sda1");
    // The swaps header is skipped, and only the partition entry is returned; the file entry /swap
    // is left out.
    EXPECT_EQ(parseSwaps("Filename Type Size Used Priority\n/dev/dm-1 partition 8 0 -2\n/swap file 8 0 -3\n"),
              std::vector<std::string>{"/dev/dm-1"});
}

TEST(LinuxHost, locationTextsReadBackAsTheDeviceLayerReadsThem) {
    // Sysfs PCI names are domain:bus:device.function in hex, so 0000:3a:1f.7 is bus 0x3a = 58,
    // device 0x1f = 31, function 7. Its text reads back to the same location word the device layer
    // builds.
    const auto a = parsePciAddress("0000:3a:1f.7");
    ASSERT_TRUE(a);
    EXPECT_EQ(pciLocationText(*a), "PCI bus 58, device 31, function 7");
    EXPECT_EQ(pciLocationFromText(pciLocationText(*a)), pciLocationWord(58, 31, 7));
    // Each bad name is refused: one has no function, one has device 0x20 above 31, one has
    // function 8 above 7, one is a root-bus name, and one has a bus that is not hex.
    for (const char* bad : {"0000:00:04", "0000:00:20.0", "0000:00:04.8", "pci0000:00", "0000:zz:04.0"})
        EXPECT_FALSE(parsePciAddress(bad)) << bad;

    // The parent's hardware id gives vendor and product, and the location text made for port 3
    // below hub 2 gives both numbers back.
    const UsbParentIds ids = parseUsbParent("USB\\VID_46F4&PID_0001&REV_0000", usbLocationText(3, 2));
    EXPECT_EQ(ids.vid, "46F4");
    EXPECT_EQ(ids.port, 3);
    EXPECT_TRUE(ids.hasHub);
    EXPECT_EQ(ids.hub, 2);
}

TEST(LinuxHost, passThroughStatusLandsWhereTheCompletionIsRead) {
    // Each case is a status field laid out as in the NVMe completion: code in bits 0-7, type in
    // bits 8-10, More in bit 13 and DNR in bit 14. For example, 0x610B is DNR 0x4000 plus More
    // 0x2000 plus type 1 plus code 0x0B.
    struct Case {
        uint32_t status;
        uint8_t type, code;
        bool dnr;
    } cases[] = {
        {0x0000, 0, 0x00, false}, // success
        {0x4001, 0, 0x01, true},  // invalid opcode, do not retry
        {0x0002, 0, 0x02, false}, // invalid field
        {0x0281, 2, 0x81, false}, // media: unrecovered read error
        {0x610B, 1, 0x0B, true},  // command specific, more + DNR
    };
    for (const Case& c : cases) {
        auto block = NvmeRequestBlock::create(0);
        ASSERT_TRUE(block);
        // Byte 12 starts the completion's fourth dword, where the status field sits above the
        // phase bit. The block's accessors must read it back from there.
        putLe32(&block->completion()[12], completionDw3FromStatus(c.status));
        EXPECT_EQ(block->statusType(), c.type) << std::hex << c.status;
        EXPECT_EQ(block->statusCode(), c.code) << std::hex << c.status;
        EXPECT_EQ(block->doNotRetry(), c.dnr) << std::hex << c.status;
    }
}

// Points the sysfs root, mount table, swaps and data folder into the fake. hasRights is set
// because without it the scan shows no disk, as the last test checks.
LinuxOsOptions optionsFor(const FakeSysfs& fake) {
    LinuxOsOptions o;
    o.sysRoot = fake.root();
    o.mountInfo = fake.mountInfo();
    o.swaps = fake.swaps();
    o.dataFolder = fake.path("data");
    o.hasRights = 1;
    return o;
}

// Reads one device-node property; the call's result is ignored, so a missing property gives an
// empty string.
std::string property(LinuxOs& os, uint32_t node, uint32_t which) {
    std::string v;
    os.cmGetDevNodeProperty(node, which, v);
    return v;
}

TEST(LinuxOsOnFakeHost, interfacesAndDevnodesCarryPciAndUsbLocations) {
    FakeSysfs fake;
    LinuxOs os(optionsFor(fake));
    const auto disks = os.enumerateInterfaces(win::kGuidDevInterfaceDisk);
    // Only the port disks become interfaces: the NVMe namespace first, then the USB stick.
    ASSERT_EQ(disks.size(), 2u);

    uint32_t parent = 0, grand = 0;
    // The NVMe disk's parent is its controller's PCI function 0000:00:04.0, whose location text
    // yields the word for bus 0, device 4, function 0.
    ASSERT_EQ(os.cmGetParent(disks[0].devInst, parent), win::kCrSuccess);
    EXPECT_EQ(pciLocationFromText(property(os, parent, win::kCmDrpLocationInformation)),
              pciLocationWord(0, 4, 0));
    EXPECT_FALSE(property(os, parent, win::kCmDrpDeviceDesc).empty());

    ASSERT_EQ(os.cmGetParent(disks[1].devInst, parent), win::kCrSuccess);
    // The USB disk's parent is the stick itself; its hardware id and location give vendor,
    // product, port and the number of the hub above it.
    const UsbParentIds ids = parseUsbParent(property(os, parent, win::kCmDrpHardwareId),
                                            property(os, parent, win::kCmDrpLocationInformation));
    EXPECT_EQ(ids.vid, "46F4");
    EXPECT_EQ(ids.pid, "0001");
    EXPECT_EQ(ids.port, 3);
    EXPECT_EQ(ids.hub, 2); // the hub's device number
    // The grandparent is that hub. Its device id is compared below with the hub found by walking
    // down from the host controller.
    ASSERT_EQ(os.cmGetParent(parent, grand), win::kCrSuccess);
    std::string hubId;
    ASSERT_EQ(os.cmGetDeviceId(grand, hubId), win::kCrSuccess);

    // The hub walk names the same hub: its symbolic name gives that id back.
    uint32_t error = 0;
    // Opens the first host controller and asks for its root hub's name, as a Windows host would.
    const OsHandle hcd = os.createFile("\\\\.\\HCD0", win::kGenericWrite, 3, error);
    ASSERT_NE(hcd, kInvalidOsHandle);
    std::array<uint8_t, 1024> name{};
    ASSERT_TRUE(os.deviceIoControl(hcd, win::kIoctlUsbGetRootHubName, name, name).ok);
    os.closeHandle(hcd);
    std::string root;
    // The name is UTF-16LE from kNameText on; taking the low byte of each unit up to the first
    // zero gives the ASCII name.
    for (size_t i = win::usb::kNameText; i + 1 < name.size() && name[i]; i += 2)
        root.push_back(char(name[i]));
    const OsHandle rootHub = os.createFile("\\\\.\\" + root, win::kGenericWrite, 3, error);
    ASSERT_NE(rootHub, kInvalidOsHandle);
    std::array<uint8_t, 1024> cn{};
    // The first dword is the connection index, here port 1 of the root hub, where the hub sits.
    putLe32(cn.data(), 1);
    ASSERT_TRUE(os.deviceIoControl(rootHub, win::kIoctlUsbGetNodeConnectionName, cn, cn).ok);
    std::string hub;
    for (size_t i = win::usb::kCnNodeName; i + 1 < cn.size() && cn[i]; i += 2)
        hub.push_back(char(cn[i]));
    // The hub's symbolic name maps back to the same instance id as the grandparent in the device
    // tree, so both walks agree.
    EXPECT_EQ(instanceIdFromHubName(hub), hubId);
    std::array<uint8_t, win::usb::kConnectionInformationToolBytes> ci{};
    putLe32(ci.data(), 2); // nothing on port 2
    ASSERT_TRUE(os.deviceIoControl(rootHub, win::kIoctlUsbGetNodeConnectionInformation, ci, ci).ok);
    EXPECT_EQ(getLe32(&ci[win::usb::kConnectionStatus]), win::usb::kNoDeviceConnected);
    os.closeHandle(rootHub);
}

// A controller on NVMe/TCP has no PCI function: it is a port in the
// controllers' order, and its transport address stands where a PCI location
// would.
TEST(LinuxOsOnFakeHost, aControllerOnNvmeTcpIsAPortNamedByItsTransportAddress) {
    FakeSysfs fake;
    const std::string address = "traddr=127.0.0.1,trsvcid=4420,src_addr=127.0.0.1";
    // Adds controller nvme4 on TCP, with a serial, its transport address and the namespace EUI-64
    // as sysfs shows it: space-separated lowercase bytes.
    fake.fabrics(4, "SIM00000000000000002", address, "00 12 ab 00 00 00 00 02");
    const HostSnapshot h = lookAt(fake);
    const HostDisk& tcp = disk(h, "nvme4n1");
    EXPECT_EQ(tcp.controller, "nvme4");
    EXPECT_EQ(tcp.transport, "tcp");
    EXPECT_EQ(tcp.transportAddress, address);
    // Those bytes come back as one uppercase hex string without spaces.
    EXPECT_EQ(tcp.eui64, "0012AB0000000002");
    EXPECT_FALSE(tcp.pci);
    // No mount or swap uses it, so it counts as a port.
    EXPECT_TRUE(tcp.systemReason.empty());

    LinuxOs os(optionsFor(fake));
    const auto disks = os.enumerateInterfaces(win::kGuidDevInterfaceDisk);
    ASSERT_EQ(disks.size(), 3u);
    // Interfaces follow the controllers' order, so the TCP namespace sits between nvme0n1 and sda.
    EXPECT_NE(disks[1].devicePath.find("nvme4n1"), std::string::npos) << "after nvme0n1, before sda";
    uint32_t parent = 0;
    ASSERT_EQ(os.cmGetParent(disks[1].devInst, parent), win::kCrSuccess);
    // The parent's location text is the transport address itself. That is no PCI text, so it reads
    // to -1.
    EXPECT_EQ(property(os, parent, win::kCmDrpLocationInformation), address);
    EXPECT_EQ(pciLocationFromText(property(os, parent, win::kCmDrpLocationInformation)), -1);

    // Each controller's own location word, never one shared with another.
    NvmeController a, b, pci;
    // Two controllers without PCI differ only by instance number, and their words differ. One with
    // PCI address {0, 3, 0, 0} gets exactly pciLocationWord(3, 0, 0).
    a.instance = 4;
    b.instance = 5;
    pci.pci = PciFunction{};
    pci.pci->address = {0, 3, 0, 0};
    EXPECT_NE(controllerLocationWord(a), controllerLocationWord(b));
    EXPECT_EQ(controllerLocationWord(pci), uint32_t(pciLocationWord(3, 0, 0)));
}

// The kernel's namespaces of a controller against what the drive reports.
TEST(LinuxNamespaces, theKernelAgreesOnlyWithTheSameNamespacesSizesAndIds) {
    FakeSysfs fake;
    fake.fabrics(4, "SIM00000000000000002", "traddr=127.0.0.1,trsvcid=4420", "00 12 ab 00 00 00 00 02");
    const HostSnapshot h = lookAt(fake);
    // The kernel shows nvme4 with one namespace: id 1, size 1000215216, and this EUI-64. A drive
    // list that matches it exactly agrees.
    const std::vector<DriveNamespace> same{{1, 1000215216, "0012AB0000000002"}};
    EXPECT_TRUE(kernelAgrees(h, "nvme4", same));
    // Any difference makes it disagree: another size, another EUI-64, no namespace at all, or an
    // extra namespace.
    EXPECT_FALSE(kernelAgrees(h, "nvme4", {{1, 4096, "0012AB0000000002"}})) << "a drive that left ROM";
    EXPECT_FALSE(kernelAgrees(h, "nvme4", {{1, 1000215216, "0012AB00000000A1"}})) << "a new EUI-64";
    EXPECT_FALSE(kernelAgrees(h, "nvme4", {})) << "the namespace is gone";
    EXPECT_FALSE(kernelAgrees(h, "nvme4", {same[0], {2, 8, ""}})) << "a new namespace";
    // sameNamespaces ignores order, so the same two entries listed either way match.
    EXPECT_TRUE(sameNamespaces({{2, 8, ""}, {1, 9, "A"}}, {{1, 9, "A"}, {2, 8, ""}}));
}

TEST(LinuxOsOnFakeHost, stationDisksAndTheirControllersDoNotOpen) {
    FakeSysfs fake;
    LinuxOs os(optionsFor(fake));
    os.enumerateInterfaces(win::kGuidDevInterfaceDisk);
    uint32_t error = 0;
    // Each way of naming a station disk or its controller is refused: the physical drive number,
    // the interface path, the SCSI port name and a drive letter.
    EXPECT_EQ(os.createFile("\\\\.\\PHYSICALDRIVE2", win::kGenericRead, 3, error), kInvalidOsHandle);
    EXPECT_EQ(os.createFile("\\\\?\\linux#disk#nvme1n1", win::kGenericRead, 3, error), kInvalidOsHandle);
    EXPECT_EQ(os.createFile("\\\\.\\Scsi1:", win::kGenericRead, 3, error), kInvalidOsHandle);
    EXPECT_EQ(os.createFile("\\\\.\\C:", win::kGenericRead, 3, error), kInvalidOsHandle);

    // Mounted after the scan: the port's disk is refused from now on.
    fake.setMounts(std::string(FakeSysfs::kStationMounts) +
                   "30 22 259:0 / /media/x rw - vfat /dev/nvme0n1 rw");
    // Mounting the port's disk after the scan makes createFile look again. Both the drive and its
    // controller's SCSI port are then refused with access denied.
    EXPECT_EQ(os.createFile("\\\\.\\PHYSICALDRIVE0", win::kGenericRead | win::kGenericWrite, 3, error),
              kInvalidOsHandle);
    EXPECT_EQ(error, win::kErrorAccessDenied);
    EXPECT_EQ(os.createFile("\\\\.\\Scsi0:", win::kGenericRead, 3, error), kInvalidOsHandle);
    EXPECT_EQ(error, win::kErrorAccessDenied);
}

TEST(LinuxOsOnFakeHost, cleaningRefusesADiskMountedSinceTheScan) {
    FakeSysfs fake;
    LinuxOs os(optionsFor(fake));
    os.enumerateInterfaces(win::kGuidDevInterfaceDisk);
    fake.setMounts(std::string(FakeSysfs::kStationMounts) +
                   "30 22 259:0 / /media/x rw - vfat /dev/nvme0n1 rw");
    // The clean script as the tool writes it, with CRLF line ends and a bare CR at the end.
    fake.put("Port1_clean.txt", "Select disk 0\r\nClean\r");
    ShellExecuteInfo info;
    info.mask = kSeeMaskNoCloseProcess;
    info.file = "diskpart.exe";
    // diskpart gets its script through /s and a quoted path in the parameters.
    info.parameters = "/s \"" + fake.path("Port1_clean.txt") + "\"";
    OsHandle process = kInvalidOsHandle;
    // Refused as a whole: the cleaning step sees a failure, never a done script.
    const OsResult r = os.shellExecute(info, process);
    // The failure comes with access denied and no process handle, and the recorded diskpart output
    // names the disk and the mount that stopped it.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, win::kErrorAccessDenied);
    EXPECT_EQ(process, kInvalidOsHandle);
    EXPECT_NE(os.lastDiskPartOutput().find("/dev/nvme0n1 holds the mounted file system /media/x"),
              std::string::npos)
        << os.lastDiskPartOutput();
}

// A disk target whose checks and steps are recorded; `mountedAfter` lets the
// disk be mounted once that many checks have passed.
struct RecordingDisks {
    // Each wipe, partition and format, as text, in call order.
    std::vector<std::string> steps;
    // How many checks have run; the next check gets this index.
    int checks = 0;
    // Any check whose index is at or above this fails as if the disk were mounted; the default is
    // never reached in these tests.
    int mountedAfter = 1000;
    DiskPartTarget target() {
        DiskPartTarget t;
        // Only disk 0 has a name; every other number gets an empty name.
        t.diskName = [](int n) { return n == 0 ? std::string("nvme0n1") : std::string(); };
        // Passes while fewer than mountedAfter checks have run, returning a disk that holds only
        // the name; after that it fills in the reason and returns nothing. With mountedAfter 1,
        // check 0 passes and check 1 fails.
        t.check = [this](const std::string& name, std::string& why) -> std::optional<HostDisk> {
            if (checks++ >= mountedAfter) {
                why = "/dev/" + name + " holds the mounted file system /mnt";
                return std::nullopt;
            }
            HostDisk d;
            d.name = name;
            return d;
        };
        t.wipe = [this](const HostDisk& d, std::string&) {
            steps.push_back("wipe " + d.name);
            return true;
        };
        t.partition = [this](const HostDisk& d, std::string_view type, std::string&) {
            steps.push_back("partition " + d.name + " type " + std::string(type));
            return true;
        };
        t.format = [this](const HostDisk& d, const FileSystemRequest& fs, std::string&) {
            steps.push_back("format " + d.name + " " + fs.fs + " [" + fs.label + "]");
            return true;
        };
        return t;
    }
};

TEST(LinuxDiskPart, cleansOnlyWhatIsStillFree) {
    RecordingDisks disks;
    // Select and Clean on a free disk give one wipe and exit code 0.
    DiskPartResult r = runDiskPart("Select disk 0\r\nClean\r\n", disks.target());
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_EQ(disks.steps, std::vector<std::string>{"wipe nvme0n1"});

    // Mounted between the selection and the wipe: looked at again, refused.
    disks.checks = 0;
    // With the limit at 1, the selection's check (0) passes and the clean's own check (1) fails,
    // so no second wipe is recorded.
    disks.mountedAfter = 1;
    r = runDiskPart("Select disk 0\r\nClean\r\n", disks.target());
    EXPECT_NE(r.exitCode, 0u);
    EXPECT_NE(r.output.find("mounted file system /mnt"), std::string::npos) << r.output;
    EXPECT_EQ(disks.steps.size(), 1u);

    disks.mountedAfter = 1000;
    // Disk 7 has no name, and Clean with no selected disk fails; neither adds a step.
    EXPECT_NE(runDiskPart("Select disk 7\r\nClean\r\n", disks.target()).exitCode, 0u);
    EXPECT_NE(runDiskPart("Clean\r\n", disks.target()).exitCode, 0u);
    EXPECT_EQ(disks.steps.size(), 1u);

    // The script path follows /s. It is quoted when it holds spaces and bare otherwise; an
    // unterminated quote gives an empty path.
    EXPECT_EQ(diskPartScriptPath("/s \"/opt/mp tool/Port1_clean.txt\""), "/opt/mp tool/Port1_clean.txt");
    EXPECT_EQ(diskPartScriptPath("/s plain.txt"), "plain.txt");
    EXPECT_EQ(diskPartScriptPath("/s \"unterminated"), "");
}

// The format script as hostutil writes it: partitioned with the file
// system's MBR type, formatted with the label, and no letter.
TEST(LinuxDiskPart, formatsWithTheSystemToolsAndGivesNoLetter) {
    // Each format line comes with the expected steps and whether the script succeeds. ntfs gets
    // MBR type 7 and fat32 type c. The exFAT line with a tab in its label fails, and so does the
    // xfs line; their steps end at the wipe, so a rejected format line leaves no partition.
    struct Case {
        const char* formatLine;
        std::vector<std::string> steps;
        bool ok;
    } cases[] = {
        {"format quick fs=ntfs label=\"KVR Disk\"",
         {"wipe nvme0n1", "partition nvme0n1 type 7", "format nvme0n1 ntfs [KVR Disk]"},
         true},
        {"format quick fs=fat32",
         {"wipe nvme0n1", "partition nvme0n1 type c", "format nvme0n1 fat32 []"},
         true},
        {"format quick fs=exfat label=\"A\tB\"", {"wipe nvme0n1"}, false},
        {"format quick fs=xfs", {"wipe nvme0n1"}, false},
    };
    for (const Case& c : cases) {
        RecordingDisks disks;
        // The partition is recorded only together with its format, since its type comes from the
        // file system; convert mbr and create partition primary add no step of their own here.
        const std::string script =
            std::string("Select disk 0\r\nClean\r\nconvert mbr\r\ncreate partition primary\r\n") +
            c.formatLine + "\r\nassign letter=e\r\n";
        const DiskPartResult r = runDiskPart(script, disks.target());
        EXPECT_EQ(r.exitCode == 0, c.ok) << c.formatLine << "\n" << r.output;
        EXPECT_EQ(disks.steps, c.steps) << c.formatLine;
        // After success the output says that no letter was assigned.
        if (c.ok) EXPECT_NE(r.output.find("No drive letters on Linux"), std::string::npos) << r.output;
    }

    // Mounted after the partition was made: the format is refused.
    RecordingDisks disks;
    // Checks run at selection, clean, partition and format. With the limit at 3, the fourth check,
    // before the format, is the first to fail: the wipe and the exFAT partition (type 7) stay, and
    // the format is not done.
    disks.mountedAfter = 3;
    const DiskPartResult r = runDiskPart(
        "Select disk 0\r\nClean\r\ncreate partition primary\r\nformat quick fs=exfat\r\n", disks.target());
    EXPECT_NE(r.exitCode, 0u);
    EXPECT_EQ(disks.steps, (std::vector<std::string>{"wipe nvme0n1", "partition nvme0n1 type 7"}));

    // The file system name is lowercased, while the quoted label keeps its case and its space.
    const auto line = parseFormatLine("format quick fs=NTFS label=\"Mixed Case\"");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->fs, "ntfs");
    EXPECT_EQ(line->label, "Mixed Case");
    HostDisk nvme, sata;
    nvme.devNode = "/dev/nvme0n1";
    sata.devNode = "/dev/sdb";
    // NVMe nodes take a p before the partition number; sd nodes take the number directly.
    EXPECT_EQ(firstPartitionNode(nvme), "/dev/nvme0n1p1");
    EXPECT_EQ(firstPartitionNode(sata), "/dev/sdb1");
}

// The driver installer's "remove" and "rescan" as the ports' power: a port
// controller in a hotplug slot is switched off there, any other leaves the
// bus by its PCI function; the station's own controllers stay; Power ON
// switches the same slots on and rescans.
TEST(LinuxOsOnFakeHost, powerOffTakesThePortsOffTheBusAndPowerOnBringsThemBack) {
    FakeSysfs fake;
    // Gives four PCI functions an empty remove file, so the test can see which of them were
    // written.
    for (const char* f : {"0000:00:04.0", "0000:00:05.0", "0000:00:06.0", "0000:00:07.0"})
        fake.put(std::string("bus/pci/devices/") + f + "/remove", "");
    // Slot 3 holds function 0000:00:07 and is powered. The slot with the odd name points at
    // 0000:00:04, and its power file is checked below to stay unchanged.
    fake.put("bus/pci/slots/3/address", "0000:00:07");
    fake.put("bus/pci/slots/3/power", "1");
    fake.put("bus/pci/slots/bad..name/address", "0000:00:04");
    fake.put("bus/pci/slots/bad..name/power", "1");
    LinuxOs os(optionsFor(fake));
    // Runs the installer and returns its exit code when it starts, or 1000 plus the OS error when
    // it does not, so a failure to start can't pass for an exit code.
    auto run = [&](const char* parameters) {
        ShellExecuteInfo info;
        info.mask = kSeeMaskNoCloseProcess;
        info.file = "C:\\Windows\\DrvInstall.exe";
        info.parameters = parameters;
        OsHandle process = kInvalidOsHandle;
        uint32_t code = 99;
        const OsResult r = os.shellExecute(info, process);
        if (r.ok) EXPECT_TRUE(os.processExitCode(process, code));
        os.closeHandle(process);
        return r.ok ? code : 1000 + r.error;
    };
    // Reads the first word of a fake file; an empty file gives "".
    auto read = [&](const std::string& rel) {
        std::ifstream in(fake.path(rel));
        std::string v;
        in >> v;
        return v;
    };
    // No rescan file (a kernel without one): the installer fails, never passes.
    EXPECT_EQ(run("rescan -sync"), 1u);

    // Removing the NVMe ports: 04.0 leaves the bus by a 1 written to remove, 07.0 is switched off
    // in its slot instead, and the station's 05.0 and 06.0 are left alone.
    EXPECT_EQ(run("remove \"NVM Express\""), 0u);
    EXPECT_EQ(read("bus/pci/devices/0000:00:04.0/remove"), "1");
    EXPECT_EQ(read("bus/pci/slots/3/power"), "0") << "the blank drive's slot";
    EXPECT_EQ(read("bus/pci/devices/0000:00:07.0/remove"), "") << "switched off in its slot instead";
    EXPECT_EQ(read("bus/pci/devices/0000:00:05.0/remove"), "") << "the station's own disk";
    EXPECT_EQ(read("bus/pci/devices/0000:00:06.0/remove"), "") << "the station's own disk below LVM";
    EXPECT_EQ(read("bus/pci/slots/bad..name/power"), "1");

    // Once a rescan file exists, rescan powers slot 3 back on and writes 1 to that file.
    fake.put("bus/pci/rescan", "");
    EXPECT_EQ(run("rescan -sync"), 0u);
    EXPECT_EQ(read("bus/pci/slots/3/power"), "1");
    EXPECT_EQ(read("bus/pci/rescan"), "1");

    // chgproperty does not start at all, so the result is 1000 plus an error.
    EXPECT_GE(run("chgproperty \"10B58748\""), 1000u) << "no counterpart on Linux";
    // hostPath maps the Windows folder onto a host folder that exists.
    EXPECT_TRUE(folderExists(os.hostPath("C:\\Windows")));
}

TEST(LinuxOsOnFakeHost, withoutRightsTheScanSaysSoAndShowsNoDisk) {
    FakeSysfs fake;
    LinuxOsOptions o = optionsFor(fake);
    o.hasRights = 0;
    LinuxOs os(o);
    // Without rights the scan returns nothing and the notice says why; with rights the notice is
    // empty.
    EXPECT_TRUE(os.enumerateInterfaces(win::kGuidDevInterfaceDisk).empty());
    EXPECT_EQ(os.scanNotice(), kNoRightsNotice);
    o.hasRights = 1;
    EXPECT_EQ(LinuxOs(o).scanNotice(), "");
}

} // namespace
} // namespace mp::lnx
