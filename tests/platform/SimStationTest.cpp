/*
 * Tests a simulated Windows station by driving its `Os` interface the way a host program would.
 * Each test builds a `FakeRig` from INI text in a fresh `TempDir` and opens device paths through
 * `Opened`. It sends request buffers built by `sptd` and `nvmeBlock`, then checks the bytes that
 * come back and what each `FakeDrive` recorded. Disk 0 is always the station's own disk, and rig
 * drives follow from disk 1 in section order. Because `FakeRig` owns all station state, nothing
 * carries over from one test to the next.
 */
#include "SimTestSupport.h"

#include "common/FileUtil.h"
#include "common/NumberUtil.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

namespace mp::test {
namespace {

using namespace mp::win;

// Shared rig: disk 1 is `Drive0` on the nvme attachment with volume `E:`, and disk 2 is `Drive1`
// on the inbox attachment. Later tests rely on this order: `Scsi1:` and `PHYSICALDRIVE1` reach
// `drives[0]`, and `Scsi2:` and `PHYSICALDRIVE2` reach `drives[1]`.
const char* kTwoNvme = R"([Station]
TimeScalePercent=0
[Drive0]
Attach=nvme
Letter=E
[Drive1]
Attach=inbox
)";

// RAII handle for one open device. A failed open still constructs, so a test that needs the handle
// must check `h` against `kInvalidOsHandle`. The destructor closes only a handle that really
// opened.
struct Opened {
    Os& os;
    OsHandle h;
    Opened(Os& o, std::string_view path, uint32_t access = kGenericRead | kGenericWrite) : os(o) {
        uint32_t err = 0;
        h = os.createFile(path, access, kFileShareRead | kFileShareWrite, err);
    }
    ~Opened() {
        if (h != kInvalidOsHandle) os.closeHandle(h);
    }
    // Passes the same span as input and output, so the reply overwrites the request in place.
    // `direct` is the separate data buffer that pass-through direct reads or fills.
    IoctlResult ioctl(uint32_t code, std::span<uint8_t> buf, std::span<uint8_t> direct = {}) {
        return os.deviceIoControl(h, code, buf, buf, direct);
    }
};

// Uses a 12-byte device-number reply and reads the disk number from offset 4, little-endian. A
// failed call yields `0xFFFFFFFF`, which can never equal the expected numbers 0 to 2.
uint32_t diskNumberOf(Os& os, const std::string& path) {
    Opened o(os, path, kGenericRead);
    std::vector<uint8_t> out(12);
    auto r = os.deviceIoControl(o.h, kIoctlStorageGetDeviceNumber, {}, out);
    return r.ok ? getLe32(&out[4]) : 0xFFFFFFFF;
}

TEST(SimStation, EnumeratesDisksWithNumbersLettersAndPciParents) {
    TempDir dir;
    FakeRig rig(kTwoNvme, dir.str());
    Os& os = rig.os();
    auto disks = os.enumerateInterfaces(kGuidDevInterfaceDisk);
    ASSERT_EQ(disks.size(), 3u); // the station's own disk and two drives
    EXPECT_EQ(diskNumberOf(os, disks[0].devicePath), 0u);
    EXPECT_EQ(diskNumberOf(os, disks[1].devicePath), 1u);
    EXPECT_EQ(diskNumberOf(os, disks[2].devicePath), 2u);

    uint32_t parent = 0;
    // The parent of `Drive0`'s disk is a PCI node, and its location text gives bus 3. The miniport
    // location word in a later test reports the same bus.
    ASSERT_EQ(os.cmGetParent(disks[1].devInst, parent), kCrSuccess);
    std::string loc;
    ASSERT_EQ(os.cmGetDevNodeProperty(parent, kCmDrpLocationInformation, loc), kCrSuccess);
    EXPECT_EQ(loc, "PCI bus 3, device 0, function 0");
    // Bit n of the mask stands for letter 'A'+n, so `C:` is bit 2 and `E:` is bit 4, giving
    // `0x14`.
    EXPECT_EQ(os.logicalDrives(), (1u << 2) | (1u << 4)); // C: and E:
    EXPECT_EQ(os.systemDirectory(), "C:\\Windows\\system32");

    // The volume leads to its disk.
    Opened vol(os, "\\\\.\\E:");
    // 32 bytes holds the extent count, padding and one 24-byte extent. The disk number sits at
    // offset 8, and here it is 1 because `E:` lives on `Drive0`. The 16-byte buffer below cannot
    // hold one extent, so it is refused rather than truncated.
    std::vector<uint8_t> ext(32);
    auto r = os.deviceIoControl(vol.h, kIoctlVolumeGetVolumeDiskExtents, {}, ext);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(getLe32(&ext[8]), 1u);
    std::vector<uint8_t> small(16);
    EXPECT_EQ(os.deviceIoControl(vol.h, kIoctlVolumeGetVolumeDiskExtents, {}, small).error,
              kErrorInsufficientBuffer);

    // Bus types and SCSI address.
    Opened pd(os, "\\\\.\\PHYSICALDRIVE2");
    // The buffer is both the property query and the descriptor reply. The inbox drive on disk 2
    // still reports the NVMe bus type, and its SCSI port number equals its disk number.
    std::vector<uint8_t> q(1060, 0);
    ASSERT_TRUE(pd.ioctl(kIoctlStorageQueryProperty, std::span(q).first(1060)).ok);
    EXPECT_EQ(getLe32(&q[devdesc::kBusType]), kBusTypeNvme);
    std::vector<uint8_t> addr(8);
    ASSERT_TRUE(os.deviceIoControl(pd.h, kIoctlScsiGetAddress, {}, addr).ok);
    EXPECT_EQ(addr[scsiaddr::kPortNumber], 2);
}

TEST(SimStation, UsbTopologyShowsTesterHubsSocketsAndParentChain) {
    TempDir dir;
    FakeRig rig(R"([Station]
Fixture=usb
TesterHubs=2
HubPorts=4
TimeScalePercent=0
[Drive0]
Hub=1
Port=3
)",
                dir.str());
    Os& os = rig.os();
    Opened hcd(os, "\\\\.\\HCD0");
    ASSERT_NE(hcd.h, kInvalidOsHandle);
    std::vector<uint8_t> name(512, 0);
    ASSERT_TRUE(os.deviceIoControl(hcd.h, kIoctlUsbGetRootHubName, {}, name).ok);
    std::string root;
    // The reply starts with a 4-byte length followed by a UTF-16LE name. The loop keeps the low
    // byte of each code unit until it meets a zero or the end of the buffer.
    for (size_t i = 4; i + 1 < name.size() && name[i]; i += 2)
        root.push_back(char(name[i]));
    Opened hub(os, "\\\\.\\" + root);
    ASSERT_NE(hub.h, kInvalidOsHandle);
    std::vector<uint8_t> info(76);
    ASSERT_TRUE(os.deviceIoControl(hub.h, kIoctlUsbGetNodeInformation, {}, info).ok);
    // The root hub reports 10 ports. Port index 11 below is therefore outside it and draws invalid
    // parameter.
    EXPECT_EQ(info[usb::kHubNumberOfPorts], 10);

    // Port 2 of the root hub holds the second tester hub.
    std::vector<uint8_t> conn(388, 0);
    // The first 4 bytes carry the port index in, and the same buffer returns that port's
    // connection data.
    putLe32(conn.data(), 2);
    ASSERT_TRUE(os.deviceIoControl(hub.h, kIoctlUsbGetNodeConnectionInformation, conn, conn).ok);
    EXPECT_EQ(getLe32(&conn[usb::kConnectionStatus]), usb::kDeviceConnected);
    EXPECT_EQ(getLe16(&conn[usb::kDdIdVendor]), 0x05E3);
    // The low four bits are masked, so any product id from `0x0610` to `0x061F` passes.
    EXPECT_EQ(getLe16(&conn[usb::kDdIdProduct]) & 0xFFF0, 0x0610);
    EXPECT_EQ(conn[usb::kDeviceIsHub], 1);
    putLe32(conn.data(), 11); // no such port
    EXPECT_EQ(os.deviceIoControl(hub.h, kIoctlUsbGetNodeConnectionInformation, conn, conn).error,
              kErrorInvalidParameter);

    // The socket disk: USB parent with VID/PID and port/hub, then the hub.
    auto disks = os.enumerateInterfaces(kGuidDevInterfaceDisk);
    // Two disks: the station's own and `Drive0`. The USB chain is checked upward from the disk to
    // the USB device and then to its hub. The expected location text is what the simulator gives
    // for `Hub=1`, `Port=3`.
    ASSERT_EQ(disks.size(), 2u);
    uint32_t usbDev = 0, hubNode = 0;
    ASSERT_EQ(os.cmGetParent(disks[1].devInst, usbDev), kCrSuccess);
    std::string hw, loc, hubId;
    os.cmGetDevNodeProperty(usbDev, kCmDrpHardwareId, hw);
    os.cmGetDevNodeProperty(usbDev, kCmDrpLocationInformation, loc);
    // `rfind(prefix, 0) == 0` is a starts-with test, which lets the rest of the id vary.
    EXPECT_EQ(hw.rfind("USB\\VID_1E4B&PID_9190", 0), 0u);
    EXPECT_EQ(loc, "Port_#0003.Hub_#0003");
    ASSERT_EQ(os.cmGetParent(usbDev, hubNode), kCrSuccess);
    os.cmGetDeviceId(hubNode, hubId);
    EXPECT_EQ(hubId.rfind("USB\\VID_05E3&PID_0610\\", 0), 0u);
}

TEST(SimStation, PassThroughCarriesCdbAndDataBytes) {
    TempDir dir;
    FakeRig rig(kTwoNvme, dir.str());
    Opened pd(rig.os(), "\\\\.\\PHYSICALDRIVE1");
    // INQUIRY with an allocation length of `0x38` (56), matching the data buffer. The `0xEE` fill
    // would show any byte the station left unwritten. Vendor text starts at byte 8 and product
    // text at byte 16.
    uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x38, 0};
    std::vector<uint8_t> data(56, 0xEE);
    auto req = sptd(inquiry, 56, true);
    auto r = pd.ioctl(kIoctlScsiPassThroughDirect, req, data);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(req[sptd::kScsiStatus], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&data[8]), 8), "NVMe    ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&data[16]), 13), "KV5190DL FAKE");

    // WRITE(16) then READ(16) of two blocks at a 64-bit LBA.
    std::vector<uint8_t> w(1024), back(1024);
    // The pattern `i*7` wraps every 256 bytes but still varies within each block, so a read that
    // returned the wrong block would show.
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = uint8_t(i * 7);
    // Bytes 2 to 9 of the CDB hold the LBA big-endian, so `0x10` at byte 8 gives LBA `0x1000`
    // (4096). Byte 13 is the low byte of the block count: 2 blocks of 512 make the 1024-byte
    // transfer.
    uint8_t wr[16] = {0x8A, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 2, 0, 0};
    uint8_t rd[16] = {0x88, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 2, 0, 0};
    auto wq = sptd(wr, 1024, false);
    ASSERT_TRUE(pd.ioctl(kIoctlScsiPassThroughDirect, wq, w).ok);
    EXPECT_EQ(wq[sptd::kScsiStatus], 0);
    auto rq = sptd(rd, 1024, true);
    ASSERT_TRUE(pd.ioctl(kIoctlScsiPassThroughDirect, rq, back).ok);
    EXPECT_EQ(back, w);

    // Beyond the end: check condition with sense key 5 in the sense area.
    uint8_t far[16] = {0x88, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 1, 0, 0};
    // `0xFF` at byte 6 puts LBA `0xFF000000` far past the 2,097,152-block capacity. The call
    // itself succeeds, and the failure shows as check condition with fixed-format sense `0x70`
    // carrying key 5 at sense byte 2.
    auto fq = sptd(far, 512, true);
    std::vector<uint8_t> one(512);
    ASSERT_TRUE(pd.ioctl(kIoctlScsiPassThroughDirect, fq, one).ok);
    EXPECT_EQ(fq[sptd::kScsiStatus], kScsiStatusCheckCondition);
    EXPECT_EQ(fq[sptd::kSense], 0x70);
    EXPECT_EQ(fq[sptd::kSense + 2], kSenseIllegalRequest);

    // READ CAPACITY(16): last LBA and block length, big-endian.
    uint8_t cap[16] = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0};
    // READ CAPACITY(16) uses service action `0x10` and an allocation length of `0x20` at byte 13.
    // The reply's bytes 0 to 7 hold the last LBA, of which the test reads the low 32 bits, and
    // bytes 8 to 11 hold the block length. 2048×1024 blocks of 512 bytes is 1 GiB, so the last LBA
    // is 2,097,151.
    std::vector<uint8_t> c(32);
    auto cq = sptd(cap, 32, true);
    ASSERT_TRUE(pd.ioctl(kIoctlScsiPassThroughDirect, cq, c).ok);
    EXPECT_EQ(getBe32(&c[4]), 2048u * 1024 - 1);
    EXPECT_EQ(getBe32(&c[8]), 512u);
}

TEST(SimStation, MalformedPassThroughIsRefusedWithInvalidParameter) {
    TempDir dir;
    FakeRig rig(kTwoNvme, dir.str());
    Opened pd(rig.os(), "\\\\.\\PHYSICALDRIVE1");
    uint8_t inquiry[6] = {0x12, 0, 0, 0, 0x38, 0};
    // Each case starts from a valid 56-byte INQUIRY request and overwrites one field of 1, 2 or 4
    // bytes. Every case must fail with invalid parameter, never with a partial transfer.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width;
    } cases[] = {
        {"64-bit structure length", sptd::kLength, 56, 2},
        {"no CDB", sptd::kCdbLength, 0, 1},
        {"CDB longer than 16", sptd::kCdbLength, 17, 1},
        {"unknown direction", sptd::kDataIn, 3, 1},
        {"transfer beyond the buffer", sptd::kDataTransferLength, 4096, 4},
        {"sense outside the request", sptd::kSenseInfoOffset, 70, 4},
    };
    for (const auto& c : cases) {
        auto req = sptd(inquiry, 56, true);
        if (c.width == 1)
            req[c.at] = uint8_t(c.value);
        else if (c.width == 2)
            putLe16(&req[c.at], uint16_t(c.value));
        else
            putLe32(&req[c.at], c.value);
        std::vector<uint8_t> data(56);
        auto r = pd.ioctl(kIoctlScsiPassThroughDirect, req, data);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.error, kErrorInvalidParameter) << c.what;
    }
    // A truncated request and a read-only handle.
    std::vector<uint8_t> shortReq(20, 0);
    // 20 bytes cannot hold the request header, so the request is refused before any field is read.
    EXPECT_EQ(pd.ioctl(kIoctlScsiPassThroughDirect, shortReq).error, kErrorInvalidParameter);
    // Pass-through needs write access, so a read-only handle gets access denied even for a
    // read-like INQUIRY.
    Opened ro(rig.os(), "\\\\.\\PHYSICALDRIVE1", kGenericRead);
    auto req = sptd(inquiry, 56, true);
    std::vector<uint8_t> data(56);
    EXPECT_EQ(ro.ioctl(kIoctlScsiPassThroughDirect, req, data).error, kErrorAccessDenied);
}

TEST(SimStation, MiniportCarriesNvmeBlockAndControlRequests) {
    TempDir dir;
    FakeRig rig(kTwoNvme, dir.str());
    Os& os = rig.os();
    Opened port(os, "\\\\.\\Scsi1:");
    ASSERT_NE(port.h, kInvalidOsHandle);
    // Identify with controller data (opcode `0x06`). The 4096-byte data area follows a 152-byte
    // head, so the identify model field lands at block offset 152+24.
    auto sqe = sqeOf(0x06, 0, 1);
    auto block = nvmeBlock(sqe, 4096);
    // Device-to-host: 153 bytes go in, the whole block comes back.
    auto r = os.deviceIoControl(port.h, kIoctlScsiMiniport, std::span(block).first(153), block);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(rig.drives[0]->commands.size(), 1u);
    EXPECT_EQ(rig.drives[0]->commands[0], sqe);
    EXPECT_EQ(rig.drives[0]->dataSizes[0], 4096u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&block[152 + 24]), 13), "KV5190DL FAKE");
    // Completion dword 3 holds the phase tag in bit 16 and the status above it. A value of exactly
    // `1<<16` means phase set and status 0.
    EXPECT_EQ(getLe32(&block[nvmeblk::kCompletionDw3]), 1u << 16); // phase, status 0

    // Location request: the drive's PCI location word.
    auto loc = nvmeBlock(sqeOf(0), 4, 30, kSignatureKvrCtrl, kMiniportLocation);
    // A control request on the station's own signature with 4 data bytes. Bus 3 comes back in bits
    // 16 and up, the same bus the PCI parent reports in the enumeration test.
    ASSERT_TRUE(os.deviceIoControl(port.h, kIoctlScsiMiniport, loc, loc).ok);
    EXPECT_EQ(getLe32(&loc[152]), 3u << 16);

    // Each case spoils one field of a valid block. A wrong signature is an unknown request and
    // gives invalid function. Inconsistent fields give invalid parameter.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        uint32_t error;
    } cases[] = {
        {"header length", [](auto& b) { putLe32(&b[0], 24); }, kErrorInvalidParameter},
        {"signature", [](auto& b) { std::memcpy(&b[4], "SCSIDISK", 8); }, kErrorInvalidFunction},
        {"direction against opcode", [](auto& b) { putLe32(&b[nvmeblk::kDirection], 1); },
         kErrorInvalidParameter},
        {"data beyond block", [](auto& b) { putLe32(&b[nvmeblk::kDataBufferLength], 9000); },
         kErrorInvalidParameter},
        {"queue", [](auto& b) { putLe32(&b[nvmeblk::kQueue], 5); }, kErrorInvalidParameter},
    };
    for (auto& c : cases) {
        auto b = nvmeBlock(sqe, 4096);
        c.spoil(b);
        auto res = os.deviceIoControl(port.h, kIoctlScsiMiniport, b, b);
        EXPECT_FALSE(res.ok) << c.what;
        EXPECT_EQ(res.error, c.error) << c.what;
    }
    // The inbox drive's port does not know the maker's signatures.
    Opened inbox(os, "\\\\.\\Scsi2:");
    // The same valid block on the inbox drive's port fails as an unknown request, so only the nvme
    // attachment accepts these signatures.
    auto b = nvmeBlock(sqe, 4096);
    EXPECT_EQ(os.deviceIoControl(inbox.h, kIoctlScsiMiniport, b, b).error, kErrorInvalidFunction);
}

TEST(SimStation, InboxDriverQueriesAndProtocolCommands) {
    TempDir dir;
    FakeRig rig(kTwoNvme, dir.str());
    Opened pd(rig.os(), "\\\\.\\PHYSICALDRIVE2");
    FakeDrive& d = *rig.drives[1];
    // Builds a protocol-specific property query. The property id is at 0 and protocol type 3 at 8,
    // followed by the data type, request value and sub-value. Then come a data offset of 40 (the
    // protocol header size) and a length of 512. The 52 extra bytes cover the 8-byte query head,
    // the 40-byte header and 4 spare.
    auto query = [&](uint32_t property, uint32_t type, uint32_t value, uint32_t sub) {
        std::vector<uint8_t> q(512 + 52, 0);
        putLe32(&q[0], property);
        putLe32(&q[8], 3);
        putLe32(&q[12], type);
        putLe32(&q[16], value);
        putLe32(&q[20], sub);
        putLe32(&q[24], 40);
        putLe32(&q[28], 512);
        return pd.ioctl(kIoctlStorageQueryProperty, q);
    };
    // Property 50 asks the device and 49 the adapter. Data type 2 asks for a log page, and data
    // type 9 below is unknown.
    ASSERT_TRUE(query(50, 2, 2, 1).ok); // SMART log of namespace 1
    auto c = d.commands.back();
    // The driver turns the query into Get Log Page (`0x02`) for namespace 1 at offset 4. Dword 10
    // holds log id 2 with dwords-minus-one in bits 16 and up: 512 bytes are 128 dwords, hence 127.
    EXPECT_EQ(c[0], 0x02);
    EXPECT_EQ(getLe32(&c[4]), 1u);
    EXPECT_EQ(getLe32(&c[40]), 0x02u | (127u << 16));
    // For the vendor log `0xC6` the sub-value `0x200` lands in dword 12 at offset 48 as the log
    // offset.
    ASSERT_TRUE(query(49, 2, 0xC6, 0x200).ok); // vendor log, sub-value as offset
    c = d.commands.back();
    EXPECT_EQ(c[40], 0xC6);
    EXPECT_EQ(getLe32(&c[48]), 0x200u);
    EXPECT_EQ(query(49, 9, 0, 0).error, kErrorInvalidParameter);

    // Builds a protocol command: version 1 and header length 84. The flag in the top bit is at 12,
    // the command and error-info lengths of 64 are at 24 and 28, and the 512-byte read length is
    // at 36. The time-out of 30 is at 40, error info is placed at 144, and the data is read to
    // 208. The 64-byte NVMe command starts at 80, and `specific` is 1 for admin or 2 for I/O.
    auto protocol = [&](uint8_t op, uint32_t specific) {
        std::vector<uint8_t> b(212 + 512, 0);
        putLe32(&b[0], 1);
        putLe32(&b[4], 84);
        putLe32(&b[8], 3);
        putLe32(&b[12], 0x80000000u);
        putLe32(&b[24], 64);
        putLe32(&b[28], 64);
        putLe32(&b[36], 512);
        putLe32(&b[40], 30);
        putLe32(&b[44], 144);
        putLe32(&b[52], 208);
        putLe32(&b[56], specific);
        b[80] = op;
        return std::pair(pd.ioctl(kIoctlStorageProtocolCommand, b), b);
    };
    // Status code `C0h` with type 7. The completion at offset 144 returns it shifted right by 17
    // in dword 3. The request itself succeeds, while the header's return status at 16 reports the
    // error in-band.
    d.status = 0x0C0 | (7 << 8); // C0h / type 7: the vendor "success"
    auto [ok, buf] = protocol(0xC2, 1);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(getLe32(&buf[144 + 12]) >> 17, uint32_t(d.status));
    EXPECT_EQ(getLe32(&buf[16]), protocmd::kStatusError);
    EXPECT_FALSE(protocol(0x06, 1).first.ok); // the inbox driver keeps Identify to itself
    EXPECT_TRUE(protocol(0xC2, 2).first.ok);  // vendor I/O
    EXPECT_FALSE(protocol(0x02, 2).first.ok); // plain Read
}

TEST(SimStation, InjectedFaultsStrikeAtTheirCommand) {
    TempDir dir;
    FakeRig rig(R"([Station]
TimeScalePercent=0
[Drive0]
Fault=gone
FaultAt=3
[Drive1]
Fault=hang
FaultOpcode=C1
FaultAt=2
FaultHangSeconds=5
)",
                dir.str());
    Os& os = rig.os();
    {
        // `Drive0` leaves at its third command. The third call fails with no such device before
        // the drive sees it, so only two commands are recorded.
        Opened port(os, "\\\\.\\Scsi1:");
        auto send = [&] {
            auto b = nvmeBlock(sqeOf(0x06, 0, 1), 4096);
            return os.deviceIoControl(port.h, kIoctlScsiMiniport, b, b);
        };
        EXPECT_TRUE(send().ok);
        EXPECT_TRUE(send().ok);
        auto third = send();
        EXPECT_FALSE(third.ok);
        EXPECT_EQ(third.error, kErrorNoSuchDevice);
        EXPECT_EQ(rig.drives[0]->commands.size(), 2u); // the third never reached the drive
        EXPECT_FALSE(rig.os().driveOnBus(0));
    }
    // Once gone, the drive's port no longer opens, and enumeration drops to the station disk plus
    // `Drive1`.
    uint32_t err = 0;
    EXPECT_EQ(os.createFile("\\\\.\\Scsi1:", kGenericRead | kGenericWrite, 3, err), kInvalidOsHandle);
    EXPECT_EQ(os.enumerateInterfaces(kGuidDevInterfaceDisk).size(), 2u);

    Opened port(os, "\\\\.\\Scsi2:");
    auto vendor = [&](uint32_t timeout) {
        // The third `nvmeBlock` argument is the time-out in seconds, the same position that
        // carries 30 in the location request. The hang is set for the second `C1` command, so the
        // first one, with a 10-second time-out, must pass.
        auto b = nvmeBlock(sqeOf(0xC1), 0, timeout);
        return os.deviceIoControl(port.h, kIoctlScsiMiniport, b, b);
    };
    EXPECT_TRUE(vendor(10).ok);
    auto hung = vendor(2); // 5 s hang against a 2 s time-out
    EXPECT_FALSE(hung.ok);
    EXPECT_EQ(hung.error, kErrorSemTimeout);
    EXPECT_TRUE(vendor(2).ok); // one hang only

    // A drive that never completes a command times out the same way.
    rig.drives[1]->answers = false;
    // A drive that never answers fails with the same time-out error as an injected hang, even with
    // a 1-second limit.
    EXPECT_EQ(vendor(1).error, kErrorSemTimeout);
}

TEST(SimStation, SocketBufferProtocolAndGpio) {
    TempDir dir;
    FakeRig rig(R"([Station]
Fixture=usb
TimeScalePercent=0
[Drive0]
Hub=0
Port=2
)",
                dir.str());
    Opened pd(rig.os(), "\\\\.\\PHYSICALDRIVE1");
    // WRITE BUFFER (`0x3B`) or READ BUFFER (`0x3C`) in mode `0xFF`, with a buffer id at byte 2 and
    // a 24-bit big-endian length in bytes 6 to 8. As used here, buffer 0 takes a command, buffer 1
    // carries that command's data phase, and buffer 2 returns status.
    auto buffer = [&](bool write, uint8_t id, std::vector<uint8_t>& data) {
        uint32_t len = uint32_t(data.size());
        uint8_t cdb[10] = {uint8_t(write ? 0x3B : 0x3C),
                           0xFF,
                           id,
                           0,
                           0,
                           0,
                           uint8_t(len >> 16),
                           uint8_t(len >> 8),
                           uint8_t(len),
                           0};
        auto req = sptd(cdb, len, !write);
        auto r = pd.ioctl(kIoctlScsiPassThroughDirect, req, data);
        return r.ok && req[sptd::kScsiStatus] == 0;
    };
    // A 1024-byte command block with code `30` at offset 64 and the GPIO code at 68.
    auto gpio = [&](uint8_t code) {
        std::vector<uint8_t> cmd(1024, 0);
        putLe32(&cmd[64], 30);
        cmd[68] = code;
        return cmd;
    };
    // Port information: location, "PORT" and the tester port word.
    auto cmd = gpio(6);
    ASSERT_TRUE(buffer(true, 0, cmd));
    std::vector<uint8_t> ans(512);
    ASSERT_TRUE(buffer(false, 1, ans));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ans.data()), 4), "GPIO");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&ans[8]), 4), "PORT");
    EXPECT_EQ(getLe32(&ans[12]), 0x80A50402u);

    // Power off through code 2 with its argument buffer.
    cmd = gpio(2);
    // Code 2 needs an argument block marked `"GPIO"`. A zero 16-bit value at offset 4 switches the
    // socket off, and 1 switches it back on below. Switching off counts one power-off on the
    // drive.
    ASSERT_TRUE(buffer(true, 0, cmd));
    std::vector<uint8_t> arg(1024, 0);
    std::memcpy(arg.data(), "GPIO", 4);
    ASSERT_TRUE(buffer(true, 1, arg));
    EXPECT_FALSE(rig.os().socketPowered(0));
    EXPECT_EQ(rig.drives[0]->powerOffs, 1);
    // An NVMe command now fails in its data phase.
    std::vector<uint8_t> nvme(1024, 0);
    // An NVMe command in the socket format: opcode `0x06` at 0 and dword 10 = 1 at 40. It is
    // accepted while the socket is unpowered, but its read phase then fails.
    nvme[0] = 0x06;
    putLe32(&nvme[40], 1);
    ASSERT_TRUE(buffer(true, 0, nvme));
    std::vector<uint8_t> idbuf(4096);
    EXPECT_FALSE(buffer(false, 1, idbuf));

    cmd = gpio(2);
    ASSERT_TRUE(buffer(true, 0, cmd));
    putLe16(&arg[4], 1);
    ASSERT_TRUE(buffer(true, 1, arg));
    ASSERT_TRUE(buffer(true, 0, nvme));
    ASSERT_TRUE(buffer(false, 1, idbuf));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&idbuf[24]), 13), "KV5190DL FAKE");
    std::vector<uint8_t> status(1024);
    ASSERT_TRUE(buffer(false, 2, status));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(status.data()), 4), "NVMe");
    // After a powered identify, the status buffer starts with `"NVMe"` and bit 0 of byte 4 is set.
    EXPECT_EQ(status[4] & 1, 1);

    // A data phase with no command before it is a sequence error.
    EXPECT_FALSE(buffer(false, 1, idbuf));
    // An argument buffer without its mark is refused.
    cmd = gpio(2);
    // The buffer 1 read just before this one had no command written ahead of it and was refused as
    // a sequence error. Here the buffer 1 write carries an argument block without the `"GPIO"`
    // mark, and it is refused too.
    ASSERT_TRUE(buffer(true, 0, cmd));
    std::vector<uint8_t> bad(1024, 0);
    EXPECT_FALSE(buffer(true, 1, bad));
}

TEST(SimStation, PcieTesterControllersAndPciCheckDriver) {
    TempDir dir;
    FakeRig rig(R"([Station]
Fixture=pcie
BoardId=874810B5
TesterBoards=KV733
TimeScalePercent=0
[Drive0]
Board=0
Slot=6
)",
                dir.str());
    Os& os = rig.os();
    // The tester controller sits on USB and answers INQUIRY as KVRPCIE/TESTER.
    Opened tc(os, "\\\\.\\PHYSICALDRIVE1");
    // With the pcie fixture, disk 1 is the tester controller, not a drive. This vendor command
    // returns 512 bytes with the rig's `TesterBoards` name at offset 430.
    std::vector<uint8_t> model(512);
    uint8_t rbm[16] = {0xF0, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    auto req = sptd(rbm, 512, true);
    ASSERT_TRUE(tc.ioctl(kIoctlScsiPassThroughDirect, req, model).ok);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&model[430]), 5), "KV733");

    // Port 7 of an 8-port board is slot 6: code 7 + 12 switches it off.
    uint8_t power[16] = {0xF0, 0x40, 19, 0};
    // Code 19 is port 7 plus 12, and value 0 means off. The rig puts `Drive0` in slot 6, so it
    // leaves the bus and records one power-off.
    req = sptd(power, 0, false);
    ASSERT_TRUE(tc.ioctl(kIoctlScsiPassThroughDirect, req).ok);
    EXPECT_EQ(req[sptd::kScsiStatus], 0);
    EXPECT_FALSE(rig.os().driveOnBus(0));
    EXPECT_EQ(rig.drives[0]->powerOffs, 1);
    // Operation `0x43` with code 2 and value 1 is read back through `testerPortResult` for port 2.
    uint8_t result[16] = {0xF0, 0x43, 2, 1};
    req = sptd(result, 0, false);
    ASSERT_TRUE(tc.ioctl(kIoctlScsiPassThroughDirect, req).ok);
    EXPECT_EQ(rig.os().testerPortResult(0, 2), 1);
    // Port 9 does not exist on this board. The call still succeeds at the transport level and
    // reports check condition in the SCSI status.
    uint8_t badPort[16] = {0xF0, 0x40, 9, 1};
    req = sptd(badPort, 0, false);
    ASSERT_TRUE(tc.ioctl(kIoctlScsiPassThroughDirect, req).ok);
    EXPECT_EQ(req[sptd::kScsiStatus], kScsiStatusCheckCondition);

    // The driver's device exists only while its service runs from its file.
    uint32_t err = 0;
    // The driver's device path is absent until the service starts. Starting fails with file not
    // found until the driver file exists at the host path behind `C:\Windows`, and a second start
    // reports already running.
    EXPECT_EQ(os.createFile("\\??\\PciCheckDev", kGenericRead, 3, err), kInvalidOsHandle);
    OsHandle scm = os.openSCManager(kScManagerAllAccess, err);
    ServiceConfig cfg{"PciCheck", "PciCheck", "C:\\Windows\\PciCheck.sys"};
    OsHandle svc = os.createService(scm, cfg, kServiceAllAccess, err);
    ASSERT_NE(svc, kInvalidOsHandle);
    EXPECT_EQ(os.startService(svc).error, kErrorFileNotFound);
    ASSERT_TRUE(writeFile(os.hostPath("C:\\Windows\\PciCheck.sys"), std::vector<uint8_t>(39440, 1)));
    ASSERT_TRUE(os.startService(svc).ok);
    EXPECT_EQ(os.startService(svc).error, kErrorServiceAlreadyRunning);
    {
        Opened dev(os, "\\??\\PciCheckDev");
        ASSERT_NE(dev.h, kInvalidOsHandle);
        std::vector<uint8_t> id(4);
        ASSERT_TRUE(os.deviceIoControl(dev.h, kIoctlPciCheckBoardId, {}, id).ok);
        // The board id comes back little-endian and equals the rig's `BoardId` value.
        EXPECT_EQ(getLe32(id.data()), 0x874810B5u);
        // Power slot 6 back on and rescan: its link shows in the board record.
        uint8_t on[16] = {0xF0, 0x40, 19, 1};
        // Powering slot 6 back on does not by itself change the board record. Its link mask at
        // offset 12 stays 0 until the installer's synchronous rescan has finished.
        req = sptd(on, 0, false);
        ASSERT_TRUE(tc.ioctl(kIoctlScsiPassThroughDirect, req).ok);
        std::vector<uint8_t> info(1512);
        ASSERT_TRUE(os.deviceIoControl(dev.h, kIoctlPciCheckBoardInfo, {}, info).ok);
        EXPECT_EQ(getLe32(&info[12]), 0u); // not seen before a PCI rescan
        ASSERT_TRUE(writeFile(os.hostPath("C:\\Windows\\DrvInstall.exe"), std::vector<uint8_t>(17408, 1)));
        OsHandle proc = kInvalidOsHandle;
        ShellExecuteInfo run{kSeeMaskNoCloseProcess, "runas", "C:\\Windows\\DrvInstall.exe",
                             "rescan -sync",         "",      0};
        ASSERT_TRUE(os.shellExecute(run, proc).ok);
        EXPECT_EQ(os.waitForProcess(proc, kInfinite), kWaitObject0);
        os.closeHandle(proc);
        ASSERT_TRUE(os.deviceIoControl(dev.h, kIoctlPciCheckBoardInfo, {}, info).ok);
        // After the rescan, one device is counted at offset 4 and the mask gains bit 5, the bit
        // for the rig's `Slot=6`. The 20-byte records start at 244, and entry 6 holds bus `16h`,
        // device 0.
        EXPECT_EQ(getLe32(&info[4]), 1u);
        EXPECT_EQ(getLe32(&info[12]), 1u << 5);
        EXPECT_EQ(getLe32(&info[244 + 20 * 6 + 4]), 0x1600u); // bus 16h, device 0
        std::vector<uint8_t> two(2);
        // Two bytes cannot hold the device count, so the request is refused. An ioctl code the
        // driver does not know gives invalid function.
        EXPECT_EQ(os.deviceIoControl(dev.h, kIoctlPciCheckDeviceCount, {}, two).error,
                  kErrorInsufficientBuffer);
        EXPECT_EQ(os.deviceIoControl(dev.h, 0x00221444, {}, info).error, kErrorInvalidFunction);
    }
    uint32_t state = 0;
    // Stop, then delete. The service stays listed until both the service handle and the manager
    // handle are closed.
    ASSERT_TRUE(os.controlService(svc, kServiceControlStop, state).ok);
    ASSERT_TRUE(os.deleteService(svc).ok);
    EXPECT_TRUE(rig.os().serviceExists("PciCheck")); // until its last handle closes
    os.closeServiceHandle(svc);
    os.closeServiceHandle(scm);
    EXPECT_FALSE(rig.os().serviceExists("PciCheck"));
}

TEST(SimStation, StandInsActOnTheHostAndRecordWhatTheyGot) {
    TempDir dir;
    FakeRig rig(kTwoNvme, dir.str());
    Os& os = rig.os();
    std::string script = dir.file("Port4_format.txt");
    ASSERT_TRUE(
        writeFileAtomic(script, std::string_view("Select disk 2\r\nClean\r\nconvert mbr\r\ncreate partition "
                                                 "primary\r\nformat quick fs=ntfs label=\"Line5\"\r\nassign "
                                                 "letter=g\r\n")));
    OsHandle proc = kInvalidOsHandle;
    // The script selects disk 2 (the inbox drive), cleans and formats it, and assigns `G`. The
    // station applies that letter to its own volume table, so `logicalDrives` gains bit 6. Each
    // launch is recorded with the program name without extension, the verb and the script text as
    // input.
    ShellExecuteInfo dp{kSeeMaskNoCloseProcess, "runas", "diskpart.exe", "/s " + script, "", 0};
    ASSERT_TRUE(os.shellExecute(dp, proc).ok);
    EXPECT_EQ(os.waitForProcess(proc, kInfinite), kWaitObject0);
    uint32_t code = 99;
    ASSERT_TRUE(os.processExitCode(proc, code));
    EXPECT_EQ(code, 0u);
    os.closeHandle(proc);
    EXPECT_EQ(rig.os().volumeLetterOfDisk(2), 'G');
    EXPECT_NE(os.logicalDrives() & (1u << 6), 0u);
    auto l = rig.os().launches();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].program, "diskpart");
    EXPECT_EQ(l[0].verb, "runas");
    EXPECT_NE(l[0].input.find("assign letter=g"), std::string::npos);

    // Cleaning the station's own disk is refused, as diskpart does.
    ASSERT_TRUE(writeFileAtomic(script, std::string_view("select disk 0\r\nclean\r\n")));
    // This script tries to clean disk 0. The exit code must come out non-zero, and `C:` stays on
    // disk 0.
    ASSERT_TRUE(os.shellExecute(dp, proc).ok);
    os.processExitCode(proc, code);
    os.closeHandle(proc);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(rig.os().volumeLetterOfDisk(0), 'C');

    // The installer needs elevation; "remove" takes the NVMe disks away.
    ASSERT_TRUE(writeFile(os.hostPath("C:\\Windows\\DrvInstall.exe"), std::vector<uint8_t>(14336, 1)));
    // With no `runas` verb the launch succeeds but removes nothing, and all three disks remain.
    // With `runas`, `"remove"` takes away both drives, leaving only the station disk. `"rescan"`
    // then brings both back.
    ShellExecuteInfo rm{0, "", "C:\\Windows\\DrvInstall.exe", "remove \"NVM Express\"", "", 0};
    ASSERT_TRUE(os.shellExecute(rm, proc).ok);
    EXPECT_EQ(os.enumerateInterfaces(kGuidDevInterfaceDisk).size(), 3u);
    rm.verb = "runas";
    ASSERT_TRUE(os.shellExecute(rm, proc).ok);
    EXPECT_EQ(os.enumerateInterfaces(kGuidDevInterfaceDisk).size(), 1u);
    rm.parameters = "rescan";
    ASSERT_TRUE(os.shellExecute(rm, proc).ok);
    EXPECT_EQ(os.enumerateInterfaces(kGuidDevInterfaceDisk).size(), 3u);

    // The companion tool reads its hand-over file at launch.
    ShellExecuteInfo q{kSeeMaskNoCloseProcess, "", dir.file("Quillon/Quillons_5190.exe"), "", "", 1};
    // Launching fails with file not found until the program file exists. Once it does, the
    // `AP_Setting.cfg` beside it is read at launch and its text becomes the launch record's input.
    EXPECT_EQ(os.shellExecute(q, proc).error, kErrorFileNotFound);
    ASSERT_TRUE(createFolder(dir.file("Quillon")));
    ASSERT_TRUE(writeFileAtomic(dir.file("Quillon/Quillons_5190.exe"), std::string_view("x")));
    ASSERT_TRUE(writeFileAtomic(dir.file("Quillon/AP_Setting.cfg"),
                                std::string_view("[Setting]\r\nDevice=PHYSICALDRIVE1\r\n")));
    ASSERT_TRUE(os.shellExecute(q, proc).ok);
    os.closeHandle(proc);
    EXPECT_NE(rig.os().launches().back().input.find("Device=PHYSICALDRIVE1"), std::string::npos);
}

TEST(SimStation, VolumeLockFollowsOpenHandles) {
    TempDir dir;
    FakeRig rig(kTwoNvme, dir.str());
    Os& os = rig.os();
    // Locking sends no buffer. It succeeds only when the locking handle is the volume's only open
    // handle.
    auto lock = [&](Opened& v) { return v.ioctl(kFsctlLockVolume, {}); };
    {
        // Inner scope: while `b` is open, `a` cannot lock. After `b` closes the lock succeeds, and
        // after a dismount new opens of `E:` are denied. Unlock works once, and a second unlock
        // fails because nothing is locked.
        Opened a(os, "\\\\.\\E:");
        {
            Opened b(os, "\\\\.\\E:");
            EXPECT_EQ(lock(a).error, kErrorAccessDenied); // b keeps the volume in use
        }
        ASSERT_TRUE(lock(a).ok);
        ASSERT_TRUE(a.ioctl(kFsctlDismountVolume, {}).ok);
        uint32_t err = 0;
        EXPECT_EQ(os.createFile("\\\\.\\E:", kGenericRead, 3, err), kInvalidOsHandle);
        EXPECT_EQ(err, kErrorAccessDenied);
        ASSERT_TRUE(a.ioctl(kFsctlUnlockVolume, {}).ok);
        EXPECT_FALSE(a.ioctl(kFsctlUnlockVolume, {}).ok);
    }
    // No handle can lock `C:`, even when it is the only one open on the volume.
    Opened c(os, "\\\\.\\C:");
    EXPECT_EQ(lock(c).error, kErrorAccessDenied); // the system volume is always in use
}

TEST(SimStation, RigErrorsAreReportedNotCrashed) {
    TempDir dir;
    // Each text has one error: an unknown fixture, an unknown attachment, the letter `C` already
    // held by the station's disk, an unknown fault, a port outside the hub, and a `Drives` list
    // naming a missing section.
    const char* bad[] = {
        "[Station]\nFixture=robot\n",
        "[Drive0]\nAttach=socket\n",
        "[Drive0]\nLetter=C\n",
        "[Drive0]\nFault=melt\n",
        "[Station]\nFixture=usb\n[Drive0]\nHub=0\nPort=9\n",
        "[Station]\nDrives=Drive7\n",
    };
    // For each text, `loadText` must return null and fill `error` instead of throwing or crashing.
    for (const char* text : bad) {
        std::string error;
        auto st = sim::SimStation::loadText(text, dir.str(), error,
                                            [](const IniFile&, std::string_view, const sim::DriveContext&,
                                               std::string&) { return std::make_unique<FakeDrive>(); });
        EXPECT_EQ(st, nullptr) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(SimStation, ConcurrentWorkersOnTheirOwnDrives) {
    TempDir dir;
    std::string text = "[Station]\nTimeScalePercent=0\n";
    for (int i = 0; i < 12; ++i)
        text += "[Drive" + std::to_string(i) + "]\n";
    FakeRig rig(text, dir.str());
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 12; ++i)
        workers.emplace_back([&, i] {
            Opened pd(rig.os(), "\\\\.\\PHYSICALDRIVE" + std::to_string(i + 1));
            std::vector<uint8_t> w(4096, uint8_t(i)), r(4096);
            for (uint32_t lba = 0; lba < 64; lba += 8) {
                uint8_t wr[16] = {0x8A, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(lba), 0, 0, 0, 8, 0, 0};
                uint8_t rd[16] = {0x88, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(lba), 0, 0, 0, 8, 0, 0};
                auto a = sptd(wr, 4096, false);
                auto b = sptd(rd, 4096, true);
                if (!pd.ioctl(kIoctlScsiPassThroughDirect, a, w).ok ||
                    !pd.ioctl(kIoctlScsiPassThroughDirect, b, r).ok || r != w)
                    ++failures;
            }
        });
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // Every `Opened` has been destroyed by the time the threads are joined, so the station must
    // list no open handle.
    EXPECT_TRUE(rig.os().openHandles().empty());
}

} // namespace
} // namespace mp::test
