// " Fix USB Port": the bound sockets' locations go into the fixed-port file
// on the station's C: and the ports are scanned again by that file.
#include "WindowFixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTabWidget>
#include <QToolButton>

namespace mp::test {
namespace {

TEST_F(WindowTest, FixUsbPortRecordsTheSocketsAndRescansByTheFile) {
    writeFile("System.ini", "[FUNCTION]\r\nUsbBridgeSupport=1\r\n[OPTION]\r\nFixPortEnable=1\r\n");
    writeFile("Sim/Rig.ini", "[Station]\nFixture=usb\nTesterHubs=2\nHubPorts=4\nSocketPortInfo=0\n"
                             "Drives=D1,D2\n[D1]\nHub=0\nPort=3\n[D2]\nHub=1\nPort=2\n");
    // Port 1 is already fixed to the second socket; the first one is new.
    const std::string fixFile = "Sim/Host/C/FixUsbPort.set";
    writeFile(fixFile, "[INITIAL]\r\nPORTINDEX1=81030402\r\n");
    form = std::make_unique<TMainForm>();
    form->show();
    ASSERT_TRUE(waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }, 15000));
    ASSERT_TRUE(form->usbBridgeMode());
    EXPECT_EQ(form->PresentPorts(), 0b1);

    p().PC_Main->setCurrentIndex(kTsParameter);
    auto* fix = p().get<QAbstractButton>("BTN_FixPort");
    ASSERT_TRUE(fix->isVisible());
    EXPECT_EQ(fix->text(), " Fix USB Port");
    fix->click();
    EXPECT_TRUE(form->scanning());
    EXPECT_EQ(p().LB_StatusBar[0]->text(), "Scan target disk ......");
    ASSERT_TRUE(waitFor([this] { return !form->scanning(); }, 15000));

    const std::string ini = readFile(fixFile);
    EXPECT_NE(ini.find("PORTINDEX1=81030402"), std::string::npos) << ini;
    EXPECT_NE(ini.find("PORTINDEX2=80020403"), std::string::npos) << ini;
    // The scan after the fix maps the new socket to the key it was given.
    EXPECT_EQ(form->PresentPorts(), 0b11);
    EXPECT_TRUE(p().ports[1].SBT_Device->text().endsWith("Port:80020403"));
    EXPECT_TRUE(p().ports[0].SBT_Device->text().endsWith("Port:81030402"));
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(p().PL_BaseForm->isEnabled());
    EXPECT_EQ(p().LB_StatusBar[0]->text(), "");
}

TEST_F(WindowTest, FixUsbPortWithoutAFileToWriteSaysSo) {
    // The fixed station of the tests has no host to write the file to.
    writeFile("System.ini", "[OPTION]\r\nFixPortEnable=1\r\n");
    start({2});
    p().PC_Main->setCurrentIndex(kTsParameter);
    p().get<QAbstractButton>("BTN_FixPort")->click();
    ASSERT_TRUE(waitFor([this] { return !form->scanning(); }));
    EXPECT_TRUE(hasMessage("Fix USB Port: C:\\FixUsbPort.set could not be written !!"));
    EXPECT_EQ(form->PresentPorts(), 0b100); // the scan itself still ran
}

} // namespace
} // namespace mp::test
