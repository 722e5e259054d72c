// " Fix USB Port" on a simulated station with USB tester sockets: the first
// fix records every bound socket's location in the fixed-port file, the scan
// after it maps by that file, and a second fix changes nothing.
#include "common/FileUtil.h"
#include "controller/PortScan.h"
#include "platform/sim/SimStation.h"
#include "tests/common/TempDir.h"
#include "workflow/PortPanels.h"

#include <gtest/gtest.h>

#include <memory>

namespace mp {
namespace {

TEST(FixUsbPorts, RecordsEverySocketOnceAndMapsByTheFile) {
    test::TempDir dir;
    std::string error;
    auto os = sim::SimStation::loadText("[Station]\nFixture=usb\nTesterHubs=2\nHubPorts=4\nSocketPortInfo=0\n"
                                        "Drives=D1,D2,D3\n[D1]\nHub=0\nPort=3\n[D2]\nHub=1\nPort=2\n"
                                        "[D3]\nHub=0\nPort=1\nEmpty=1\n",
                                        dir.str(), error);
    ASSERT_TRUE(os) << error;
    AspiLib aspi(*os);
    auto controllers = std::make_unique<std::array<KV5190DL, kPorts>>();
    auto model = std::make_unique<PortModel>(0);
    DeviceScanner scanner(*os, aspi, *controllers);
    ScanSettings settings;
    settings.usbBridgeSupport = true;

    const std::string fixPath = os->hostPath(kFixUsbPortFile);
    ASSERT_FALSE(fileExists(fixPath));
    ScanOutcome out;
    ASSERT_TRUE(scanner.FixUsbPorts(settings, *model, out));
    ASSERT_EQ(out.deviceCount, 3);
    PortPanels panels = initialPortPanels();
    showScan(panels, out);

    // Keys in the order the controllers were bound; the empty socket too.
    IniFile fix(fixPath);
    EXPECT_EQ(fix.readString("INITIAL", "PORTINDEX1"), "80020403");
    EXPECT_EQ(fix.readString("INITIAL", "PORTINDEX2"), "81030402");
    EXPECT_EQ(fix.readString("INITIAL", "PORTINDEX3"), "80020401");
    EXPECT_EQ(fix.readString("INITIAL", "PORTINDEX4"), "");
    EXPECT_EQ(model->sets.PresentPorts, 0x0007);
    EXPECT_NE(panels[0].buttonCaption.find("Port:80020403"), std::string::npos);
    EXPECT_NE(panels[1].buttonCaption.find("Port:81030402"), std::string::npos);
    EXPECT_EQ(panels[2].modeLabel, "No Card");

    std::string before;
    ASSERT_TRUE(readTextFile(fixPath, before, 1 << 20));
    ASSERT_TRUE(scanner.FixUsbPorts(settings, *model, out));
    std::string after;
    ASSERT_TRUE(readTextFile(fixPath, after, 1 << 20));
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace mp
