// Start-up, the port model on the window, port selection and the mode timer.
#include "WindowFixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <functional>

namespace mp::test {
namespace {

// Drives on ports 0, 2 and 5 set bits 0, 2 and 5 of the mask (0b100101). At start-up every present
// port is selected, and focus goes to the lowest one, bit 0.
TEST_F(WindowTest, StartupScanShowsTheDrivesFound) {
    start({0, 2, 5});
    EXPECT_EQ(form->PresentPorts(), 0b100101);
    EXPECT_EQ(form->SelectedPorts(), 0b100101);
    EXPECT_EQ(form->FocusedPort(), 0b1);
    EXPECT_TRUE(p().BTN_Start->isEnabled());
    EXPECT_TRUE(p().PL_BaseForm->isEnabled());
    EXPECT_EQ(p().LB_StatusBar[0]->text(), "");

    auto& port1 = p().ports[0];
    // A present port's label holds three lines: firmware revision, model and serial. An empty port
    // shows only its one-based name, as index 1 shows "[Port2]".
    EXPECT_EQ(port1.LB_Device->text(), "[Port1]FW Rev:U1028A01\nMN:KVR SSD\nSN:AA000000000000000000");
    EXPECT_EQ(port1.LB_DeviceMode->text(), "MPISP");
    EXPECT_EQ(port1.SBT_Device->text(), "Disk0:\n512GB");
    EXPECT_TRUE(port1.SBT_Device->isChecked());
    EXPECT_TRUE(port1.CB_Device->isChecked());
    EXPECT_EQ(p().ports[1].LB_Device->text(), "[Port2]");
    EXPECT_FALSE(p().ports[1].SBT_Device->isChecked());
    EXPECT_EQ(p().ports[1].SBT_Device->text(), "");
}

// With no drive the mask is 0 and Start stays disabled. All 12 ports still carry their names.
TEST_F(WindowTest, NoDeviceLeavesEveryPortEmptyAndStartDisabled) {
    start();
    EXPECT_EQ(form->PresentPorts(), 0);
    EXPECT_FALSE(p().BTN_Start->isEnabled());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(p().ports[size_t(i)].LB_Device->text(), QString("[Port%1]").arg(i + 1));
    // The standard page names and captions are there.
    EXPECT_EQ(p().PC_Main->tabText(0), "    Main    ");
    EXPECT_EQ(p().PC_Main->tabText(3), " ID Table ");
    EXPECT_EQ(form->windowTitle(), "KV5190DL MPTool");
    EXPECT_EQ(p().MI_Version->text(), "U1028A");
    EXPECT_EQ(p().MI_Aspi->text(), "ASPI:649");
}

// With a USB bridge the button gains a third line naming the port. The icon plus three lines of
// the button's font must fit in the button's height less 4 pixels.
TEST_F(WindowTest, UsbBridgePortButtonKeepsItsThreeLinesInside) {
    auto station = std::make_unique<FixedStation>(std::vector<int>{0});
    station->usbBridge = true;
    form = std::make_unique<TMainForm>();
    form->setStation(std::move(station));
    form->show();
    ASSERT_TRUE(waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }));
    QToolButton* b = p().ports[0].SBT_Device;
    EXPECT_EQ(b->text(), "Disk0:\n512GB\nPort:010203");
    EXPECT_LE(b->iconSize().height() + 3 * QFontMetrics(b->font()).height(), b->height() - 4);
}

TEST_F(WindowTest, NoCardPortShowsItsHintInRed) {
    start({3}, 2048);
    const auto& port = p().ports[3];
    EXPECT_EQ(port.LB_DeviceMode->text(), "No Card");
    EXPECT_EQ(port.LB_DeviceMode->font().pointSize(), 10);
    EXPECT_TRUE(port.LB_DeviceStatus->text().startsWith("If possible, please turn off the power switch"));
    EXPECT_EQ(port.LB_DeviceStatus->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

// Port 1 is not present, so neither its button nor its box may change the selection (0b101) or the
// focus (0b1). Both stay unchecked, and the selection-sync timer never starts.
TEST_F(WindowTest, ClickingAPortThatIsNotPresentChangesNothing) {
    start({0, 2});
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(p().ports[1].SBT_Device),
                               static_cast<QAbstractButton*>(p().ports[1].CB_Device)}) {
        b->click();
        EXPECT_EQ(form->SelectedPorts(), 0b101);
        EXPECT_EQ(form->FocusedPort(), 0b1);
        EXPECT_FALSE(b->isChecked());
    }
    EXPECT_FALSE(p().TM_DevSelUpdate->isActive());
}

// On the main page a button and its box both toggle the same selection bit. The paired control
// follows only once TM_DevSelUpdate has run, which is why settled() waits for the timer to stop
// before checking it.
TEST_F(WindowTest, MainPageTogglesSelectionByButtonAndCheckBox) {
    start({0, 1, 2});
    auto settled = [this] { return waitFor([this] { return !p().TM_DevSelUpdate->isActive(); }); };
    p().ports[1].SBT_Device->click(); // down -> deselects
    EXPECT_EQ(form->SelectedPorts(), 0b101);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(p().ports[1].CB_Device->isChecked());
    p().ports[1].CB_Device->click(); // checks -> selects
    EXPECT_EQ(form->SelectedPorts(), 0b111);
    // Unchecking port 0's box takes 0b111 to 0b110, and once the timer settles port 0's button is
    // up.
    p().ports[0].CB_Device->click();
    EXPECT_EQ(form->SelectedPorts(), 0b110);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(p().ports[0].SBT_Device->isChecked());
    EXPECT_TRUE(p().ports[1].SBT_Device->isChecked());
    EXPECT_TRUE(p().ports[2].SBT_Device->isChecked());
}

// Away from the main page only the focused port's button is down. Pressing a button or a box moves
// the focus there, while the main page's selection mask keeps all four ports.
TEST_F(WindowTest, OtherPagesKeepOnePortDownAtATime) {
    start({0, 1, 2, 3});
    p().PC_Main->setCurrentIndex(kTsIdTable);
    auto down = [this] {
        int n = 0;
        for (auto& pp : p().ports)
            n += pp.SBT_Device->isChecked() ? 1 : 0;
        return n;
    };
    EXPECT_EQ(down(), 1);
    p().ports[2].SBT_Device->click();
    EXPECT_EQ(form->FocusedPort(), 0b100);
    EXPECT_EQ(down(), 1);
    p().ports[3].CB_Device->click();
    EXPECT_EQ(form->FocusedPort(), 0b1000);
    ASSERT_TRUE(waitFor([this] { return !p().TM_DevSelUpdate->isActive(); }));
    EXPECT_EQ(down(), 1);
    EXPECT_TRUE(p().ports[3].SBT_Device->isChecked());
    EXPECT_EQ(form->SelectedPorts(), 0b1111); // the main page's choice is untouched

    p().PC_Main->setCurrentIndex(kTsMain);
    // Returning to the main page shows the full selection again, with all four buttons down.
    EXPECT_EQ(down(), 4);
}

TEST_F(WindowTest, MaintenanceBoxesExcludeEachOther) {
    writeFile("System.ini", "[FUNCTION]\r\nShowDownloadSPI=1\r\nShowDumpSystemBlock=1\r\n");
    start();
    auto* spi = p().get<QCheckBox>("CB_DownloadSPI");
    auto* dump = p().get<QCheckBox>("CB_DumpSystemBlock");
    EXPECT_FALSE(spi->isHidden());
    // Both boxes are shown, one 14-pixel row apart. Checking the second box clears the first.
    EXPECT_EQ(spi->y(), 580);
    EXPECT_EQ(dump->y(), 594);
    spi->click();
    dump->click();
    EXPECT_FALSE(spi->isChecked());
    EXPECT_TRUE(dump->isChecked());
}

// TM_CheckModeTimer rereads Setting.Set on each call. ENSNINDICATOR=1 switches to the
// serial-number changer: the title changes, the clear-SMART box appears unchecked and disabled
// because ENCLEARSMART=0, and the SPI box is hidden. Setting it to 0 reverses every one of these.
TEST_F(WindowTest, ModeFileSwitchesToSerialNumberChanger) {
    writeFile("System.ini", "[FUNCTION]\r\nShowDownloadSPI=1\r\n");
    start();
    writeFile("Setting.Set", "[SNINDICATOR]\r\nENSNINDICATOR=1\r\nENCLEARSMART=0\r\n");
    form->TM_CheckModeTimer();
    EXPECT_EQ(form->windowTitle(), "KV5190DL SnChanger");
    auto* clearSmart = p().get<QCheckBox>("CB_DoClearSmart");
    EXPECT_FALSE(clearSmart->isHidden());
    EXPECT_FALSE(clearSmart->isChecked());
    EXPECT_FALSE(clearSmart->isEnabled());
    EXPECT_TRUE(p().widget("CB_DownloadSPI")->isHidden());

    writeFile("Setting.Set", "[SNINDICATOR]\r\nENSNINDICATOR=0\r\n");
    form->TM_CheckModeTimer();
    EXPECT_EQ(form->windowTitle(), "KV5190DL MPTool");
    EXPECT_TRUE(clearSmart->isHidden());
    EXPECT_FALSE(p().widget("CB_DownloadSPI")->isHidden());
}

TEST_F(WindowTest, RunOptionBoxesAreWrittenBackToTheStation) {
    writeFile("System.ini",
              "[FUNCTION]\r\nShowDoNotPowerOff=1\r\nShowUseInboxDriver=1\r\nDoNotPowerOff=1\r\n");
    start();
    auto* notOff = p().get<QCheckBox>("CB_NotPowerOFF");
    auto* inbox = p().get<QCheckBox>("CB_UseInboxDiver");
    EXPECT_TRUE(notOff->isChecked());
    // The inbox-driver box sits at 594 rather than a lower row because the hidden Repeat MP box
    // takes no space.
    EXPECT_EQ(inbox->y(), 594); // Repeat MP is hidden and takes no row
    inbox->click();
    // Clicking one box writes both options back, so DoNotPowerOff=1 is still in the file.
    const std::string ini = readFile("System.ini");
    EXPECT_NE(ini.find("DoNotPowerOff=1"), std::string::npos);
    EXPECT_NE(ini.find("UseInboxDriver=1"), std::string::npos);
}

TEST_F(WindowTest, WindowPositionIsKeptInASystemIniCreatedAtStartUp) {
    // Without a "System.ini" the configuration listing writes one holding
    // IniName; from then on the position has a file to go to.
    start();
    ASSERT_TRUE(fileExists(dir.str() + "System.ini"));
    // The written values are compared with pos() as read back, not with the 123, 77 that was asked
    // for.
    form->move(123, 77);
    form->TM_MainFormPosTimer();
    const QPoint pos = form->pos();
    const std::string ini = readFile("System.ini");
    EXPECT_NE(ini.find("MainFormX=" + std::to_string(pos.x())), std::string::npos);
    EXPECT_NE(ini.find("MainFormY=" + std::to_string(pos.y())), std::string::npos);
}

TEST_F(WindowTest, EveryControlTheSettingsAndEnableRulesAddressExists) {
    start();
    StationSettings station;
    station.SystemIniExisted = true;
    // The names come from two sources: the station-settings states (with System.ini marked as
    // existing) and the enable rules for a default configuration. Each name the enable rules use
    // is looked up among the station states, and every state's name must resolve to a widget on
    // the form.
    ControlStates states = stationControlStates(station, p().designGeometry(), 0);
    const ControlStates enables = parameterEnableStates(ProductConfig{}, true);
    for (const ControlState& st : enables.all())
        states.at(st.name);
    for (const ControlState& st : states.all())
        EXPECT_NE(p().widget(st.name), nullptr) << st.name;
    EXPECT_NE(p().widget("CB_LoadMpIsp"), nullptr);
    // The status-bar panels lie 4 pixels into the status bar.
    EXPECT_EQ(p().widget("PL_StatusBar1")->y(), p().StatusBar1->y() + 4);
}

// The operator's close (File > Exit, the title bar) is refused with the
// reason; the line controller's close is refused without a box.
TEST_F(WindowTest, ClosingIsRefusedWithItsReasonWhileTheStationIsBusy) {
    start({0});
    struct Case {
        const char* name;
        std::function<void()> arrange, undo;
        const char* says;
    };
    // Each case makes the station busy in a different way and undoes it afterwards. A run is the
    // initialisation timer running. Repeat MP adds repeatPending and gets its own reason. A scan
    // or a power change holds a job lease taken with tryBegin.
    const Case cases[] = {
        {"a run", [this] { p().TM_WaitInitializeCardFinish->start(); },
         [this] { p().TM_WaitInitializeCardFinish->stop(); }, "while a run is in progress"},
        {"a Repeat MP series",
         [this] {
             p().TM_WaitInitializeCardFinish->start();
             p().repeatPending = true;
         },
         [this] {
             p().TM_WaitInitializeCardFinish->stop();
             p().repeatPending = false;
         },
         "\"Stop Repeat MP\" ends the Repeat MP series"},
        {"a scan", [this] { p().jobLease = p().station->tryBegin(Station::Activity::Scan); },
         [this] { p().jobLease.release(); }, "while the ports are being scanned"},
        {"a power change", [this] { p().jobLease = p().station->tryBegin(Station::Activity::Power); },
         [this] { p().jobLease.release(); }, "while the drives' power is being switched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        c.arrange();
        // A plain close(), as the line controller sends, is refused silently.
        EXPECT_FALSE(form->close());
        // The message text is streamed only when the check fails, that is when messages is not
        // empty, so front() is valid there.
        EXPECT_TRUE(messages.empty()) << messages.front().second;
        // File > Exit keeps the window open and shows exactly one warning naming the reason.
        form->MI_ExitClick();
        EXPECT_TRUE(form->isVisible());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].first, MsgKind::Warning);
        EXPECT_NE(messages[0].second.find(c.says), std::string::npos) << messages[0].second;
        c.undo();
    }
    messages.clear();
    // Once every case is undone, Exit closes the window with no message.
    form->MI_ExitClick();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(messages.empty());
}

TEST_F(WindowTest, WarningLabelsBlinkWhileEFuseProgrammingIsOn) {
    writeFile("System.ini", "[OPTION]\r\nShowProgramEFuse=1\r\n");
    writeFile("Config/A.ini", "[TESTPROCEDURE]\r\nProgramSignFWKey=1\r\n");
    writeFile("System.ini", "[INITIAL]\r\nIniName=A\r\n[OPTION]\r\nShowProgramEFuse=1\r\n");
    start();
    form->TM_MainFormPosTimer();
    EXPECT_FALSE(p().LB_ProgrameFuse->isHidden());
    // The label's window colour differs between two ticks of TM_MainFormPosTimer, which is the
    // blink the test checks.
    const QColor first = p().LB_ProgrameFuse->palette().color(QPalette::Window);
    form->TM_MainFormPosTimer();
    EXPECT_NE(p().LB_ProgrameFuse->palette().color(QPalette::Window), first);
    EXPECT_TRUE(p().LB_ProductionFlag->isHidden());
}

} // namespace
} // namespace mp::test

namespace mp::test {
namespace {

// Four simulated drives in ROM, MPISP, ISP and RDT states fill ports 1 to 4 in order. Their mode
// labels come out upper-case, and port 5 stays empty.
TEST_F(WindowTest, SimulatedStationDrivesAppearAfterStartUp) {
    writeFile("Sim/Rig.ini",
              "[Station]\nFixture=none\nDrives=D1,D2,D3,D4\n\n[D1]\nState=rom\n\n[D2]\nState=mpisp\n\n"
              "[D3]\nState=isp\n\n[D4]\nState=rdt\n");
    form = std::make_unique<TMainForm>();
    form->show();
    // The start-up scan of the simulated station is given up to 15000 ms.
    ASSERT_TRUE(waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }, 15000));
    EXPECT_EQ(form->PresentPorts(), 0b1111);
    const char* modes[] = {"ROM", "MPISP", "ISP", "RDT"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p().ports[size_t(i)].LB_DeviceMode->text(), modes[i]);
        EXPECT_TRUE(p().ports[size_t(i)].LB_Device->text().startsWith(QString("[Port%1]FW Rev:").arg(i + 1)));
        EXPECT_TRUE(p().ports[size_t(i)].SBT_Device->text().startsWith(QString("Disk%1:").arg(i)));
    }
    EXPECT_EQ(p().ports[4].LB_Device->text(), "[Port5]");
    EXPECT_TRUE(p().BTN_Start->isEnabled());
}

} // namespace
} // namespace mp::test
