/*
 * Tests DeviceScanner's rescan on a FakeStation holding the drives each test adds. scan() builds a
 * new AspiLib and DeviceScanner on every call over the same controllers and PortModel, runs the
 * rescan and puts the outcome into the panels the way the station does, so a second scan sees the
 * fake's current drives. Each test then checks the bound device count, the port bitmasks in the
 * model and the panel labels.
 */
#include "controller/PortScan.h"
#include "tests/device/FakeStation.h"
#include "workflow/PortPanels.h"

#include <gtest/gtest.h>

#include <memory>

namespace mp {
namespace {

class ScanFixture : public ::testing::Test {
protected:
    // Every drive gets its own SCSI port, a location of 0x00010000 plus disk + 1, and serial
    // SN<disk>; tests that need a clash or a fault overwrite these after adding.
    void addDrive(int disk, uint8_t runMode) {
        test::FakeDrive d;
        d.disk = disk;
        d.scsiPort = disk + 1;
        d.runMode = runMode;
        d.location = 0x00010000u | uint32_t(disk + 1);
        d.serial = "SN" + std::to_string(disk);
        os.drives.push_back(d);
    }
    ScanOutcome scan() {
        aspi = std::make_unique<AspiLib>(os);
        scanner = std::make_unique<DeviceScanner>(os, *aspi, *controllers);
        const ScanOutcome out = scanner->RescanKvrDisk(true, settings, *model);
        // What the panels show of it, as the station puts it there.
        showScan(panels, out);
        return out;
    }

    test::FakeStation os;
    ScanSettings settings;
    std::unique_ptr<std::array<KV5190DL, kPorts>> controllers =
        std::make_unique<std::array<KV5190DL, kPorts>>();
    std::unique_ptr<PortModel> model = std::make_unique<PortModel>(0);
    PortPanels panels = initialPortPanels();
    std::unique_ptr<AspiLib> aspi;
    std::unique_ptr<DeviceScanner> scanner;
};

TEST_F(ScanFixture, FourDrivesInEachFirmwareState) {
    addDrive(0, 0);
    addDrive(1, 1);
    addDrive(2, 2);
    addDrive(3, 2);
    os.drives[3].rdtInDriveInfo = true;
    const auto out = scan();
    EXPECT_EQ(out.deviceCount, 4);
    EXPECT_TRUE(out.startEnabled);
    EXPECT_TRUE(out.messages.empty());
    // One bit per port: four bound drives give 0x000F, and the focus goes to the first port alone.
    EXPECT_EQ(model->sets.PresentPorts, 0x000F);
    EXPECT_EQ(model->sets.SelectedPorts, 0x000F);
    EXPECT_EQ(model->sets.FocusedPort, 0x0001);
    // Run modes 0, 1 and 2 show as ROM, MPISP and ISP; the second mode-2 drive shows RDT because
    // its drive info is marked as holding RDT.
    const char* modes[] = {"ROM", "MPISP", "ISP", "RDT"};
    for (int p = 0; p < 4; ++p) {
        const PortPanel& panel = panels[size_t(p)];
        EXPECT_EQ(panel.modeLabel, modes[p]) << p;
        EXPECT_EQ(panel.buttonCaption, "\n\rDisk" + std::to_string(p) + ":1GB\n\r");
        EXPECT_EQ(panel.captionLabel.substr(0, 7), "[Port" + std::to_string(p + 1) + "]");
        EXPECT_NE(panel.captionLabel.find("SN:SN" + std::to_string(p)), std::string::npos);
    }
    for (int p = 4; p < kPorts; ++p) {
        EXPECT_EQ(panels[size_t(p)].captionLabel, "[Port" + std::to_string(p + 1) + "]");
        EXPECT_EQ(panels[size_t(p)].modeLabel, "");
    }
    EXPECT_EQ(os.openHandles, 0);
}

TEST_F(ScanFixture, NoDevice) {
    const auto out = scan();
    EXPECT_EQ(out.deviceCount, 0);
    EXPECT_FALSE(out.startEnabled);
    EXPECT_EQ(model->sets.PresentPorts, 0);
    EXPECT_EQ(panels[0].captionLabel, "[Port1]");
    EXPECT_EQ(panels[0].glyph, PortGlyph::DeviceNo);
}

TEST_F(ScanFixture, DuplicateLocationAndBadDrivesAreSkipped) {
    addDrive(0, 0);
    addDrive(1, 1);
    os.drives[1].location = os.drives[0].location; // same place: bound once
    addDrive(2, 1);
    os.drives[2].failFlashId = true; // answers Identify, not the status block
    addDrive(3, 1);
    os.drives[3].modelId = "XYZ123"; // status block without the model id
    addDrive(4, 2);
    const auto out = scan();
    // Only drive 0 and drive 4 are bound, to the first two ports, so drive 4's mode 2 shows as ISP
    // on the second panel.
    EXPECT_EQ(out.deviceCount, 2);
    EXPECT_EQ(panels[0].modeLabel, "ROM");
    EXPECT_EQ(panels[1].modeLabel, "ISP");
    EXPECT_EQ(model->sets.PresentPorts, 0x0003);
}

TEST_F(ScanFixture, NoCardOutsideBridgeModeIsNotBound) {
    addDrive(0, 0);
    os.drives[0].lastLba = 2047; // 2048 sectors
    addDrive(1, 0);
    os.drives[1].lastLba = 2048; // 2049 sectors: a drive
    const auto out = scan();
    // Only one of the two drives is bound, and panel 0 shows its size as 1MB.
    EXPECT_EQ(out.deviceCount, 1);
    EXPECT_EQ(panels[0].buttonCaption, "\n\rDisk0:1MB\n\r");
}

TEST_F(ScanFixture, MoreThanTwelveDrivesUseTheFirstTwelve) {
    for (int i = 0; i < 14; ++i)
        addDrive(i, 1);
    const auto out = scan();
    // Fourteen drives give one message and twelve bound ports; the twelfth panel holds a mode-1
    // drive.
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0], kTooManyDevices);
    EXPECT_EQ(out.deviceCount, 12);
    EXPECT_EQ(model->sets.PresentPorts, kAllPorts);
    EXPECT_EQ(panels[11].modeLabel, "MPISP");
}

TEST_F(ScanFixture, DriveVanishingAfterTheProbeLeavesOthersAlone) {
    addDrive(0, 0);
    addDrive(1, 1);
    scan();
    ASSERT_EQ(model->sets.PresentPorts, 0x0003);
    // Drive 0 goes away between the scan and the panel refresh.
    os.drives[0].gone = true;
    // With the drive gone its panel inputs carry run mode -1 and the refresh clears the mode
    // label, while the second port's drive still reads mode 1.
    PortPanelInputs in0 = scanner->panelInputs(0, *model, false);
    EXPECT_EQ(in0.runMode, -1);
    refreshPortPanel(panels[0], 0, in0);
    EXPECT_EQ(panels[0].modeLabel, "");
    PortPanelInputs in1 = scanner->panelInputs(1, *model, false);
    EXPECT_EQ(in1.runMode, 1);
    // A fresh scan drops it.
    const auto out = scan();
    // The rescan binds only the remaining drive, now on the first port.
    EXPECT_EQ(out.deviceCount, 1);
    EXPECT_EQ(panels[0].modeLabel, "MPISP");
}

TEST_F(ScanFixture, DriveWithALetterIsEnumeratedOnce) {
    addDrive(0, 1);
    os.drives[0].letter = 'E';
    addDrive(1, 1);
    AspiLib a(os);
    // The letter pass takes disk 0; neither the drive pass nor the SCSI port
    // pass finds it a second time.
    ASSERT_EQ(a.Enumerate(enumflag::Miniport, 5), 2);
    EXPECT_EQ(a.GetDevice(0)->displayName(), "e:");
    EXPECT_EQ(a.GetDevice(1)->displayName(), "PHYSICALDRIVE1");
}

TEST_F(ScanFixture, SystemDriveLetterIsNeverBound) {
    addDrive(0, 0);
    os.drives[0].letter = 'C';
    addDrive(1, 1);
    os.drives[1].letter = 'E';
    const auto out = scan();
    // Drive 1 is bound to the first port and captioned Disk0(e), so the caption number follows the
    // port, not the drive's disk number.
    EXPECT_EQ(out.deviceCount, 1);
    EXPECT_EQ(panels[0].modeLabel, "MPISP");
    EXPECT_EQ(panels[0].buttonCaption.substr(0, 10), "\n\rDisk0(e)");
    // The system disk is probed without locking its volume.
    for (const auto& c : os.callsOf(win::kFsctlLockVolume))
        EXPECT_NE(c.path, "\\\\.\\c:");
}

} // namespace
} // namespace mp
