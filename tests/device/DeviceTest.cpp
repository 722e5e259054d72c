/*
 * Checks the SCSI request layer in two ways: pure functions that build command blocks and turn
 * pass-through results into status and sense, and a StorageDevice driven through a FakeStation
 * that records every I/O control. The device tests open a drive, set its kind, address and
 * timeout, then issue a request and inspect the exact bytes the fake received or the status left
 * in the request. Each fixture test starts with one default fake drive, which is disk 0 on SCSI
 * port 1.
 */
#include "device/ScsiRequest.h"
#include "device/StorageDevice.h"
#include "tests/device/FakeStation.h"

#include <gtest/gtest.h>

#include <vector>

namespace mp {
namespace {

// One row of the command table: build fills a blank ScsiRequest, and the other fields are the CDB
// bytes, direction flag and transfer length that must result.
struct CdbCase {
    const char* name;
    void (*build)(ScsiRequest&);
    std::vector<uint8_t> cdb;
    uint8_t flags;
    uint32_t dataLength;
};

TEST(ScsiCdb, LayoutsMatchTheTable) {
    const CdbCase cases[] = {
        {"inquiry", [](ScsiRequest& r) { cdb::inquiry(r); }, {0x12, 0, 0, 0, 0x38, 0}, srbflag::DataIn, 56},
        {"rc16",
         [](ScsiRequest& r) { cdb::readCapacity16(r); },
         {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0},
         srbflag::DataIn,
         32},
        {"rc10",
         [](ScsiRequest& r) { cdb::readCapacity10(r); },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         srbflag::DataIn,
         8},
        {"read10",
         [](ScsiRequest& r) { cdb::read10(r, 0x01020304, 2, 8); },
         {0x28, 0, 1, 2, 3, 4, 0, 0, 2, 0},
         srbflag::DataIn,
         2 * 8 * 512},
        {"readbuf",
         [](ScsiRequest& r) { cdb::readBuffer(r, 0xFF, 2, 0x10203, 2); },
         {0x3C, 0xFF, 2, 1, 2, 3, 0, 4, 0, 0},
         srbflag::DataIn,
         1024},
        {"writebuf",
         [](ScsiRequest& r) { cdb::writeBuffer(r, 0xFF, 0, 0, 2); },
         {0x3B, 0xFF, 0, 0, 0, 0, 0, 4, 0, 0},
         srbflag::DataOut,
         1024},
        {"read16",
         [](ScsiRequest& r) { cdb::read16(r, 0x11223344, 0x55667788, 3, 1); },
         {0x88, 0, 0x55, 0x66, 0x77, 0x88, 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 3, 0, 0},
         srbflag::DataIn,
         1536},
        {"write16",
         [](ScsiRequest& r) {
             // The LUN is carried into byte 1 of the CDB: lun 1 gives 0x20 there, which is 1
             // shifted left by 5.
             r.lun = 1;
             cdb::write16(r, 1, 0, 1, 1);
         },
         {0x8A, 0x20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0},
         srbflag::DataOut,
         512},
        {"secin",
         [](ScsiRequest& r) { cdb::securityProtocolIn(r, 1, 0x0203, 512); },
         {0xA2, 1, 2, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
         srbflag::DataIn,
         512},
        {"secout",
         [](ScsiRequest& r) { cdb::securityProtocolOut(r, 2, 0x0001, 0x1000); },
         {0xB5, 2, 0, 1, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0},
         srbflag::DataOut,
         4096},
    };
    for (const auto& c : cases) {
        ScsiRequest r;
        c.build(r);
        EXPECT_EQ(r.cdbLength, c.cdb.size()) << c.name;
        // Only the first cdbLength bytes are compared, so whatever follows in the fixed CDB array
        // is not checked.
        EXPECT_EQ(std::vector<uint8_t>(r.cdb.begin(), r.cdb.begin() + r.cdbLength), c.cdb) << c.name;
        EXPECT_EQ(r.flags, c.flags) << c.name;
        EXPECT_EQ(r.dataLength, c.dataLength) << c.name;
    }
}

// Windows error 87 maps to InvalidParameter with sense key 5 (ILLEGAL REQUEST), and 31 maps to
// Error with key 4 (HARDWARE ERROR), both in fixed-format sense. After a completed call, status 2
// (CHECK CONDITION) counts as success only when byte 8 of the sense marks an ATA status descriptor
// and the low bit of byte 21 is clear. Status 8 (BUSY) fails even with that descriptor present.
TEST(ScsiStatusRules, PassThroughOutcomes) {
    struct Case {
        bool ioctlOk;
        uint32_t error;
        uint8_t scsiStatus;
        uint8_t sense8, sense21;
        uint8_t status;
        uint8_t senseKey; // 0xFF: not checked
    } cases[] = {
        {false, 87, 0, 0, 0, srbstatus::InvalidParameter, 5},
        {false, 31, 0, 0, 0, srbstatus::Error, 4},
        {true, 0, 0, 0, 0, srbstatus::Completed, 0xFF},
        {true, 0, 2, 0x09, 0x50, srbstatus::Completed, 0xFF}, // ATA descriptor, ERR clear
        {true, 0, 2, 0x09, 0x51, srbstatus::Error, 0xFF},     // ERR set
        {true, 0, 2, 0x00, 0x00, srbstatus::Error, 0xFF},     // plain check condition
        {true, 0, 8, 0x09, 0x50, srbstatus::Error, 0xFF},     // busy
    };
    for (const auto& c : cases) {
        ScsiRequest r;
        // A failed I/O control leaves no target status, so the fabricated sense is checked only on
        // this branch.
        if (!c.ioctlOk) {
            applyPassThroughFailure(r, c.error);
        } else {
            std::array<uint8_t, 32> sense{};
            sense[8] = c.sense8;
            sense[21] = c.sense21;
            applyPassThroughResult(r, c.scsiStatus, sense);
            EXPECT_EQ(r.targetStatus, c.scsiStatus);
        }
        EXPECT_EQ(r.status, c.status) << int(c.error) << "/" << int(c.scsiStatus);
        if (c.senseKey != 0xFF) {
            EXPECT_EQ(r.sense[0], 0x70);
            EXPECT_EQ(r.sense[2], c.senseKey);
        }
    }
}

// With only 10 sense bytes, byte 21 is out of reach, so the ATA-descriptor success case cannot
// apply and the check condition stays an Error.
TEST(ScsiStatusRules, ShortSenseAnswerIsNoAtaSuccess) {
    ScsiRequest r;
    std::array<uint8_t, 10> sense{};
    sense[8] = 0x09;
    applyPassThroughResult(r, 2, sense);
    EXPECT_EQ(r.status, srbstatus::Error);
}

// The READ CAPACITY(16) reply holds the last LBA big-endian in bytes 0 to 7 and the block length
// in bytes 8 to 11. A last LBA of 0 reads as 0 sectors rather than 1, a last LBA of 9 gives 10,
// and a reply shorter than 12 bytes gives 0.
TEST(ScsiCapacity, LastLbaZeroGivesZero) {
    std::array<uint8_t, 32> d{};
    d[11] = 0x02; // 512
    EXPECT_EQ(parseReadCapacity16(d).sectors, 0u);
    d[7] = 9;
    EXPECT_EQ(parseReadCapacity16(d).sectors, 10u);
    EXPECT_EQ(parseReadCapacity16(std::span(d).first(5)).sectors, 0u);
}

class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override { os.drives.push_back({}); }
    test::FakeStation os;
};

TEST_F(DeviceFixture, ExecuteSrbBuildsThePassThroughExactly) {
    StorageDevice d(os);
    ASSERT_TRUE(d.OpenPhysicalDrive(0));
    d.SetKind(kind::PhysicalDrive);
    d.SetTargetId(3);
    d.SetTimeout(17);
    std::array<uint8_t, 56> inq{};
    ASSERT_TRUE(d.Inquiry(inq));
    // One INQUIRY must produce exactly one direct pass-through. The 80-byte input is the 48-byte
    // header followed by 32 sense bytes at offset 48, and the 56-byte inquiry buffer goes as the
    // direct buffer.
    const auto calls = os.callsOf(win::kIoctlScsiPassThroughDirect);
    ASSERT_EQ(calls.size(), 1u);
    const auto& in = calls[0].in;
    ASSERT_EQ(in.size(), 80u);
    EXPECT_EQ(calls[0].outSize, 80u);
    EXPECT_EQ(calls[0].directSize, 56u);
    // The structure length field holds 44, which is smaller than the 48-byte offset where sense
    // begins.
    EXPECT_EQ(getLe16(&in[0]), 44);
    EXPECT_EQ(in[win::sptd::kTargetId], 3);
    EXPECT_EQ(in[win::sptd::kCdbLength], 6);
    EXPECT_EQ(in[win::sptd::kSenseInfoLength], 32);
    EXPECT_EQ(in[win::sptd::kDataIn], 1);
    EXPECT_EQ(getLe32(&in[win::sptd::kDataTransferLength]), 56u);
    EXPECT_EQ(getLe32(&in[win::sptd::kTimeOutValue]), 17u);
    EXPECT_EQ(getLe32(&in[win::sptd::kSenseInfoOffset]), 48u);
    EXPECT_EQ(in[win::sptd::kCdb], 0x12);
    EXPECT_EQ(in[win::sptd::kCdb + 4], 0x38);
}

// No drive is opened here, and a device of this kind must answer NoDevice without issuing any OS
// call.
TEST_F(DeviceFixture, ScsiPortOnlyDeviceNeverReachesTheOs) {
    StorageDevice d(os);
    d.SetKind(kind::MiniportNvme | kind::ScsiPort);
    ScsiRequest r;
    cdb::inquiry(r);
    std::array<uint8_t, 56> buf{};
    r.data = buf.data();
    d.ExecuteSrb(r);
    EXPECT_EQ(r.status, srbstatus::NoDevice);
    EXPECT_TRUE(os.calls.empty());
}

TEST_F(DeviceFixture, RefusedPassThroughFabricatesSense) {
    StorageDevice d(os);
    ASSERT_TRUE(d.OpenPhysicalDrive(0));
    d.SetKind(kind::PhysicalDrive);
    // The override makes the I/O control itself fail, so the request takes the same path as
    // applyPassThroughFailure and gets sense key 5.
    os.passThrough = [](std::span<uint8_t>, std::span<uint8_t>, IoctlResult& r) {
        r = {false, 0, win::kErrorInvalidParameter};
        return true;
    };
    ScsiRequest r;
    cdb::readCapacity10(r);
    std::array<uint8_t, 8> buf{};
    r.data = buf.data();
    d.ExecuteSrb(r);
    EXPECT_EQ(r.status, srbstatus::InvalidParameter);
    EXPECT_EQ(r.sense[2], 5);
}

TEST_F(DeviceFixture, VanishedDeviceFailsTheRequestAndClosesNothingTwice) {
    StorageDevice d(os);
    ASSERT_TRUE(d.OpenPhysicalDrive(0));
    d.SetKind(kind::PhysicalDrive);
    // The handle is closed before the drive vanishes, so ReadCapacity has to reopen it. The reopen
    // fails, and the outputs must be reset to zero with no handle left open.
    d.Close();
    os.drives[0].gone = true;
    uint64_t sectors = 1;
    uint32_t bl = 1;
    EXPECT_FALSE(d.ReadCapacity(sectors, bl));
    EXPECT_EQ(sectors, 0u);
    EXPECT_EQ(os.openHandles, 0);
}

TEST_F(DeviceFixture, LockVolumeByWindowsVersion) {
    // Version 5 and version 10 are checked in turn. Both lock and unlock the volume, but only
    // major version 6 and above also dismount it on lock and ask whether it is mounted on close.
    for (uint32_t major : {5u, 10u}) {
        os.majorVersion = major;
        os.calls.clear();
        os.drives[0].letter = 'E';
        StorageDevice d(os);
        d.SetKind(kind::Volume);
        ASSERT_TRUE(d.OpenVolume('E'));
        ASSERT_TRUE(d.LockVolume());
        EXPECT_TRUE(d.kindBits() & kind::VolumeLocked);
        EXPECT_EQ(os.callsOf(win::kFsctlDismountVolume).size(), major >= 6 ? 1u : 0u) << major;
        d.Close();
        EXPECT_FALSE(d.kindBits() & kind::VolumeLocked);
        EXPECT_EQ(os.callsOf(win::kFsctlUnlockVolume).size(), 1u);
        EXPECT_EQ(os.callsOf(win::kFsctlIsVolumeMounted).size(), major >= 6 ? 1u : 0u);
    }
}

TEST_F(DeviceFixture, TimeoutZeroMeansDefault) {
    StorageDevice d(os);
    d.SetTimeout(0);
    // A timeout of zero is stored as 65536 seconds, while any other value is kept unchanged.
    EXPECT_EQ(d.timeoutSeconds(), 65536u);
    d.SetTimeout(5);
    EXPECT_EQ(d.timeoutSeconds(), 5u);
}

TEST_F(DeviceFixture, ScsiAddressWord) {
    StorageDevice d(os);
    ASSERT_TRUE(d.OpenPhysicalDrive(0));
    os.drives[0].scsiPort = 0x12;
    ASSERT_TRUE(d.QueryAddress());
    // 17 is the bus type QueryAddress reads back from the fake, which answers every property query
    // with kBusTypeNvme.
    EXPECT_EQ(d.busType(), 17);
    d.SetTargetId(0x34);
    d.SetPathId(0x56);
    d.SetLun(0x01);
    // The word packs path, port, target and LUN from the high byte down: 0x56, 0x12 from the
    // fake's SCSI port, 0x34 and 0x01 give 0x56123401.
    EXPECT_EQ(d.GetScsiAddressWord(), 0x56123401u);
}

} // namespace
} // namespace mp
