// The simulated tester fixtures: requests to a board traced under the
// board's name, a board that leaves with its drives, and the fixture's power
// kept from one process to the next for the same rig only.
#include "SimTestSupport.h"

#include "common/FileUtil.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

namespace mp::test {
namespace {

using namespace mp::win;

constexpr const char* kBoardRig = R"([Station]
Fixture=pcie
TimeScalePercent=0
Trace=1
BoardGone=0
BoardGoneAt=3
[Drive0]
Board=0
Slot=3
[Drive1]
Board=0
Slot=4
)";

// The tester controller is the first disk after the station's own.
bool testerRequest(Os& os, uint8_t operation, uint8_t code, uint8_t value) {
    uint32_t err = 0;
    const OsHandle h = os.createFile("\\\\.\\PHYSICALDRIVE1", kGenericRead | kGenericWrite, 3, err);
    if (h == kInvalidOsHandle) return false;
    const uint8_t cdb[16] = {0xF0, operation, code, value};
    auto req = sptd(cdb, 0, false);
    const bool ok =
        os.deviceIoControl(h, kIoctlScsiPassThroughDirect, req, req).ok && req[sptd::kScsiStatus] == 0;
    os.closeHandle(h);
    return ok;
}

std::unique_ptr<sim::SimStation> load(const std::string& rigPath, std::vector<FakeDrive*>* drives = nullptr) {
    std::string error;
    auto s = sim::SimStation::load(
        rigPath, error, [drives](const IniFile&, std::string_view, const sim::DriveContext&, std::string&) {
            auto d = std::make_unique<FakeDrive>();
            if (drives) drives->push_back(d.get());
            return d;
        });
    EXPECT_TRUE(s) << error;
    return s;
}

TEST(SimFixture, BoardRequestsAreTracedUnderTheBoardsName) {
    TempDir dir;
    FakeRig rig(kBoardRig, dir.str());
    EXPECT_TRUE(testerRequest(rig.os(), 0x43, 2, 1));
    EXPECT_FALSE(testerRequest(rig.os(), 0x40, 9, 1)); // no port 9
    std::string trace;
    ASSERT_TRUE(readTextFile(dir.file("Trace.jsonl"), trace));
    EXPECT_NE(trace.find(R"("drive":"Board0",)"), std::string::npos);
    EXPECT_NE(trace.find(R"("op":"F0/43","code":2,"value":1,"len":0,"dir":"none","status":0})"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find(R"("op":"F0/40","code":9,"value":1,"len":0,"dir":"none","status":2})"),
              std::string::npos)
        << trace;
}

TEST(SimFixture, ABoardThatLeavesTakesItsDrivesAndItsRecord) {
    TempDir dir;
    FakeRig rig(kBoardRig, dir.str());
    Os& os = rig.os();
    // Three commands reach the board's drives; the third meets it leaving.
    auto identify = [&](int disk) {
        uint32_t err = 0;
        const OsHandle h =
            os.createFile("\\\\.\\Scsi" + std::to_string(disk) + ":", kGenericRead | kGenericWrite, 3, err);
        if (h == kInvalidOsHandle) return false;
        auto block = nvmeBlock(sqeOf(0x06, 0, 1), 4096);
        const bool ok = os.deviceIoControl(h, kIoctlScsiMiniport, block, block).ok;
        os.closeHandle(h);
        return ok;
    };
    EXPECT_TRUE(identify(2));
    EXPECT_TRUE(identify(3));
    EXPECT_FALSE(identify(2));
    EXPECT_FALSE(rig.os().driveOnBus(0));
    EXPECT_FALSE(rig.os().driveOnBus(1));
    EXPECT_FALSE(testerRequest(os, 0x43, 1, 1));
    // A rescan does not bring back what is no longer there.
    ASSERT_TRUE(writeFile(os.hostPath("C:\\Windows\\DrvInstall.exe"), std::vector<uint8_t>(14336, 1)));
    OsHandle proc = kInvalidOsHandle;
    ShellExecuteInfo rescan{0, "runas", "C:\\Windows\\DrvInstall.exe", "rescan", "", 0};
    ASSERT_TRUE(os.shellExecute(rescan, proc).ok);
    EXPECT_FALSE(rig.os().driveOnBus(0));
}

TEST(SimFixture, PowerOutlivesTheProcessForTheSameRigOnly) {
    TempDir dir;
    const std::string rigPath = dir.file("Rig.ini");
    const std::string rig = "[Station]\nFixture=pcie\nTimeScalePercent=0\n[Drive0]\nBoard=0\nSlot=3\n";
    ASSERT_TRUE(writeFileAtomic(rigPath, std::string_view(rig)));
    {
        auto s = load(rigPath);
        EXPECT_TRUE(s->testerPortPowered(0, 1));
        EXPECT_EQ(s->testerPortResult(0, 1), -1);
        ASSERT_TRUE(testerRequest(*s, 0x40, 1, 0)); // slot 3 off
        ASSERT_TRUE(testerRequest(*s, 0x43, 1, 1));
        EXPECT_FALSE(s->driveOnBus(0));
    }
    {
        std::vector<FakeDrive*> drives;
        auto s = load(rigPath, &drives);
        EXPECT_FALSE(s->driveOnBus(0));
        EXPECT_FALSE(s->socketPowered(0));
        EXPECT_FALSE(s->testerPortPowered(0, 1));
        EXPECT_EQ(s->testerPortResult(0, 1), 1);
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0]->powerOffs, 1);
        // Power alone does not bring it back: the host sees it at a rescan.
        ASSERT_TRUE(testerRequest(*s, 0x40, 1, 1));
        EXPECT_FALSE(s->driveOnBus(0));
    }
    // Another rig text starts from the rig.
    ASSERT_TRUE(writeFileAtomic(rigPath, std::string_view("; changed\n" + rig)));
    auto s = load(rigPath);
    EXPECT_TRUE(s->driveOnBus(0));
    EXPECT_TRUE(s->testerPortPowered(0, 1));
    EXPECT_FALSE(fileExists(dir.file("State/Station.state")));
}

} // namespace
} // namespace mp::test
