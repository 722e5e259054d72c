// The window's power steps and maintenance front end on simulated stations:
// Power OFF / ON from the buttons on a PCIe tester and on USB sockets, the
// finish's power-off with ReStart and Repeat MP (and its Stop), ReStart and
// Exit off the window's thread, a read-RDT run filling the RDT Result page,
// Save RDT, and the volume label refused at entry.
#include "SimWindowFixture.h"
#include "diag/RdtFile.h"
#include "hostutil/DiskPart.h"
#include "platform/sim/SimStation.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>

namespace mp::test {
namespace {

namespace fs = std::filesystem;

class WindowPowerTest : public SimWindowTest {
protected:
    sim::SimStation& sim() { return *dynamic_cast<sim::SimStation*>(p().station->os()); }
    bool drivePowered(int i) { return usb ? sim().socketPowered(i) : sim().driveOnBus(i); }
    bool enabled(const char* name) { return p().widget(name)->isEnabled(); }
    void waitForPowerStep() {
        ASSERT_TRUE(waitFor([this] { return !form->powering(); }, 15000));
    }

    // Power OFF from the main page, Power ON from the RDT page: the drives
    // follow, and the buttons, the port strip and the rescan with them.
    void powerCycleFromTheButtons() {
        openWindow();
        ASSERT_EQ(form->PresentPorts(), 0x000F);
        EXPECT_FALSE(p().IMG_Tester->isHidden());
        ASSERT_TRUE(enabled("BTN_PowerOFF"));
        EXPECT_FALSE(enabled("BTN_PowerON"));

        p().BTN_PowerOFF->click();
        EXPECT_TRUE(form->powering());
        EXPECT_FALSE(p().PL_BaseForm->isEnabled());
        waitForPowerStep();
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(drivePowered(i)) << i;
        EXPECT_TRUE(enabled("BTN_PowerON") && enabled("BTN_RdtPowerON"));
        EXPECT_FALSE(enabled("BTN_PowerOFF") || enabled("BTN_RdtPowerOFF") || enabled("BTN_Start"));
        EXPECT_FALSE(enabled("BTN_ReadRDT"));
        EXPECT_FALSE(p().PL_Device->isEnabled());
        EXPECT_TRUE(p().PL_BaseForm->isEnabled());
        // Nothing to find with the power off.
        form->SBT_ScanDeviceClick();
        EXPECT_FALSE(form->scanning());

        p().PC_Main->setCurrentIndex(kTsRdtResult);
        p().get<QPushButton>("BTN_RdtPowerON")->click();
        waitForPowerStep();
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(drivePowered(i)) << i;
        EXPECT_EQ(form->PresentPorts(), 0x000F);
        EXPECT_TRUE(enabled("BTN_PowerOFF") && enabled("BTN_Start") && enabled("BTN_ReadRDT"));
        EXPECT_FALSE(enabled("BTN_PowerON"));
        EXPECT_TRUE(p().PL_Device->isEnabled() && p().PL_BaseForm->isEnabled());
        EXPECT_TRUE(p().LB_StatusBar[0]->text().isEmpty()) << p().LB_StatusBar[0]->text().toStdString();
        EXPECT_TRUE(messages.empty()) << messages.front().second;
    }

    bool usb = false;
};

TEST_F(WindowPowerTest, PowerButtonsSwitchThePcieTestersSlots) {
    makePcie();
    powerCycleFromTheButtons();
}

TEST_F(WindowPowerTest, PowerButtonsSwitchTheUsbSockets) {
    makeUsb();
    usb = true;
    powerCycleFromTheButtons();
}

TEST_F(WindowPowerTest, UsbPowerOnCountsDownInTheStatusBarWhileTheWindowAnswers) {
    makeUsb();
    usb = true;
    // The station's clock at a fifth of real time: each step of the
    // count-down stays in view for about 190 ms.
    editRig("Station", "TimeScalePercent", "20");
    openWindow();
    p().BTN_PowerOFF->click();
    waitForPowerStep();
    p().BTN_PowerON->click();
    std::vector<QString> shown;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);
    ASSERT_TRUE(waitFor(
        [&] {
            const QString text = p().LB_StatusBar[0]->text();
            if (!text.isEmpty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
            return !form->powering();
        },
        30000));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Wait device Power On 10");
    EXPECT_NE(std::find(shown.begin(), shown.end(), "Wait device Power On 1"), shown.end());
    // The window's own timers kept running during the step.
    EXPECT_GT(ticks, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(drivePowered(i)) << i;
}

TEST_F(WindowPowerTest, DeviceInformationHandsThePortsDriveToTheCompanionTool) {
    createFolder(dir.str() + "Quillon");
    writeFile("Quillon/Quillons_5190.exe", "MZ");
    openWindow();
    EXPECT_FALSE(p().ports[5].TSB_DeviceInformation->isEnabled());
    ASSERT_TRUE(p().ports[2].TSB_DeviceInformation->isEnabled());
    p().ports[2].TSB_DeviceInformation->click();
    const auto runs = sim().launches();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, "companion");
    EXPECT_EQ(runs[0].parameters, "");
    const std::string device = p().model().map[2].controller->GetDeviceName();
    EXPECT_NE(runs[0].input.find("Device=" + device + "\r\n"), std::string::npos) << runs[0].input;
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(messages.empty());
}

// Exit with the power off switches the drives on off the window's thread,
// saying so, and the window closes when they are on.
TEST_F(WindowPowerTest, ExitWithThePowerOffPowersTheDrivesOnThenCloses) {
    makePcie();
    editRig("Station", "TimeScalePercent", "10");
    openWindow();
    p().BTN_PowerOFF->click();
    waitForPowerStep();
    ASSERT_FALSE(drivePowered(0));

    form->MI_ExitClick();
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->powering());
    EXPECT_EQ(p().LB_StatusBar[0]->text(), "Exit: Power ON, then the window closes ......");
    // Asked again meanwhile, the window says it is on its way out.
    form->MI_ExitClick();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].second.find("closes when they are on"), std::string::npos) << messages[0].second;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);
    ASSERT_TRUE(waitFor([this] { return !form->isVisible(); }, 30000));
    EXPECT_GT(ticks, 0) << "the window answered while the drives were powered on";
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(drivePowered(i)) << i;
}

// A window that runs a command-line pass (-autoinit) ends it with Power ON:
// the rescan, then the window closes instead of arming the rescan that
// would start the pass again.
TEST_F(WindowPowerTest, PowerOnEndsACommandLinePass) {
    makePcie();
    form = std::make_unique<TMainForm>(MainFormStart{1, {}});
    form->show();
    ASSERT_TRUE(waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }, 15000));
    // Before the pass's Start, which the scan arms for 500 ms later.
    form->BTN_PowerONClick();
    ASSERT_TRUE(waitFor([this] { return !form->isVisible(); }, 15000));
    EXPECT_FALSE(p().commandLine()) << "the command-line mode is over";
    EXPECT_TRUE(p().runControl->lastResults().empty()) << "no pass was started";
    EXPECT_EQ(form->exitStatus(), 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(drivePowered(i)) << i;
}

TEST_F(WindowPowerTest, ARunFromTheCommandLineKeepsTheDrivesPowered) {
    makePcie();
    MainFormStart start;
    start.commandLineFlags = 1; // "/s" or "-autoinit"
    form = std::make_unique<TMainForm>(start);
    form->show();
    ASSERT_TRUE(waitFor([this] { return form->running(); }, 15000));
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    // The finish has ended; the window closes only after its last scan.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(drivePowered(i)) << i;
    ASSERT_TRUE(waitFor([this] { return !form->isVisible(); }, 15000));
    EXPECT_EQ(form->exitStatus(), 0);
}

// ReStart on a station without a fixture: Power ON, the rescan and Start
// off the window's thread, with its status text, as Power ON's own.
TEST_F(WindowPowerTest, ReStartPowersOnOffTheWindowsThreadThenStarts) {
    editRig("Station", "TimeScalePercent", "10");
    openWindow();
    form->BTN_StartClick();
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    ASSERT_TRUE(!p().BTN_ReStart->isHidden() && p().BTN_ReStart->isEnabled());
    ASSERT_FALSE(sim().driveOnBus(0));

    p().BTN_ReStart->click();
    EXPECT_TRUE(form->powering());
    EXPECT_FALSE(form->running());
    EXPECT_EQ(p().LB_StatusBar[0]->text(), "ReStart: Power ON, then Start ......");
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);
    ASSERT_TRUE(waitFor([this] { return form->running(); }, 30000));
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(sim().driveOnBus(0));
    EXPECT_EQ(form->PresentPorts(), 0x000F);
    EXPECT_TRUE(p().LB_StatusBar[0]->text().isEmpty()) << p().LB_StatusBar[0]->text().toStdString();
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    for (const PortResult& r : p().runControl->lastResults())
        EXPECT_TRUE(r.pass) << r.port << ": " << r.status;
    EXPECT_TRUE(messages.empty()) << messages.front().second;
}

TEST_F(WindowPowerTest, ARunEndsWithPowerOffAndRepeatMpGoesOnThroughReStartUntilStopped) {
    makePcie();
    editSystem("FUNCTION", "ShowRepeatMP", "1");
    openWindow();
    auto* repeat = p().get<QCheckBox>("CB_RepeatMP");
    QPushButton* stop = p().BTN_StopRepeatMP;
    ASSERT_FALSE(repeat->isHidden());
    repeat->setChecked(true);
    EXPECT_TRUE(stop->isHidden());

    form->BTN_StartClick();
    ASSERT_TRUE(form->running());
    // The box is greyed with the form; the Stop beside it is not.
    EXPECT_FALSE(repeat->isEnabled());
    EXPECT_TRUE(!stop->isHidden() && stop->isEnabled());
    EXPECT_EQ(stop->text(), "Stop Repeat MP");
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    // Power went off at the finish: ReStart is offered in Start's place.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(drivePowered(i)) << i;
    EXPECT_TRUE(p().BTN_Start->isHidden());
    EXPECT_TRUE(!p().BTN_ReStart->isHidden() && p().BTN_ReStart->isEnabled());
    EXPECT_TRUE(enabled("BTN_PowerON"));
    EXPECT_FALSE(stop->isHidden()) << "the next run is due";

    // The next run of the series powers the drives on, rescans and starts.
    ASSERT_TRUE(waitFor([this] { return form->running(); }, 10000));
    EXPECT_TRUE(drivePowered(0));
    EXPECT_TRUE(p().BTN_ReStart->isHidden());
    EXPECT_EQ(form->PresentPorts(), 0x000F);
    // Stopped during the run: it ends as ever, and no run follows.
    stop->click();
    EXPECT_EQ(stop->text(), "Repeat MP stops after this run");
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(repeat->isChecked());
    EXPECT_TRUE(form->running());
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    for (const PortResult& r : p().runControl->lastResults())
        EXPECT_TRUE(r.pass) << r.port << ": " << r.status;
    EXPECT_TRUE(stop->isHidden());
    EXPECT_FALSE(waitFor([this] { return form->running() || form->powering(); }, 3000));

    // Stopped in the pause between two runs: the next one does not begin.
    repeat->setChecked(true);
    p().BTN_ReStart->click();
    ASSERT_TRUE(waitFor([this] { return form->running(); }, 15000));
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    ASSERT_FALSE(stop->isHidden());
    stop->click();
    EXPECT_TRUE(stop->isHidden());
    EXPECT_FALSE(waitFor([this] { return form->running() || form->powering(); }, 3000));
    EXPECT_FALSE(drivePowered(0));
    EXPECT_TRUE(messages.empty()) << messages.front().second;
}

TEST_F(WindowPowerTest, ReadRdtFillsTheRdtPageAndSaveRdtWritesEachResult) {
    // Port 3's drive failed its test on temperature with two bad blocks on
    // CH1/CE2; port 4's passed; ports 1 and 2 hold no result.
    editRig("Drive2", "RdtResult", "0x0152");
    editRig("Drive2", "RdtBad1", "2 1 2 0 0 100 7 40");
    editRig("Drive2", "RdtBad2", "0 1 2 0 1 101 0");
    editSystem("FUNCTION", "ShowPowerOffAfterRDT", "1");
    openWindow();

    p().PC_Main->setCurrentIndex(kTsRdtResult);
    EXPECT_FALSE(enabled("BTN_SaveRDT"));
    form->BTN_SaveRDTClick();
    EXPECT_TRUE(hasMessage(std::string(kRdtNothingToSaveText)));
    messages.clear();

    p().get<QPushButton>("BTN_ReadRDT")->click();
    ASSERT_TRUE(form->running());
    EXPECT_EQ(p().PC_Main->currentIndex(), kTsMain);
    EXPECT_TRUE(p().rdtPage->TM_ReadRdtCounter->isActive());
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    EXPECT_FALSE(p().get<QCheckBox>("CB_ReadRDT")->isChecked());
    // "Power OFF after Read RDT" was not checked: the power stays on.
    EXPECT_TRUE(enabled("BTN_PowerOFF") && enabled("BTN_Start"));
    ASSERT_TRUE(waitFor([this] { return p().PC_Main->currentIndex() == kTsRdtResult; }, 5000));
    EXPECT_TRUE(enabled("BTN_SaveRDT"));
    EXPECT_FALSE(p().rdtPage->TM_ReadRdtCounter->isActive());
    // The port buttons keep what they showed during the run.
    for (int port = 0; port < 4; ++port)
        EXPECT_TRUE(p().ports[size_t(port)].SBT_Device->text().startsWith(QString("Disk%1:").arg(port)))
            << p().ports[size_t(port)].SBT_Device->text().toStdString();

    auto memo = [this](const char* name) { return p().get<QPlainTextEdit>(name)->toPlainText(); };
    auto grid = [this](int ce, int ch) {
        return p()
            .get<QLineEdit>(QString("EDT_RdtBadCE%1CH%2").arg(ce).arg(ch).toLatin1().constData())
            ->text();
    };
    auto summaryColour = [this] {
        return p().get<QPlainTextEdit>("MM_RdtSummaryInfo")->palette().color(QPalette::Text);
    };
    // The focused port is the first one, whose drive holds no result.
    EXPECT_EQ(memo("MM_RdtSummaryInfo"), "RDT Result not found !!");
    EXPECT_TRUE(memo("MM_RdtSettingInfo").isEmpty());

    p().ports[2].SBT_Device->click();
    EXPECT_TRUE(p().get<QLabel>("LB_RdtDiskInfo")->text().startsWith("Disk2:"));
    EXPECT_TRUE(memo("MM_RdtSummaryInfo").startsWith("RDT Fail(0x0152) : Temperature fail count over TH\n"))
        << memo("MM_RdtSummaryInfo").toStdString();
    EXPECT_EQ(summaryColour(), QColor(255, 0, 0));
    EXPECT_EQ(grid(2, 1), "2");
    EXPECT_EQ(grid(0, 0), "0");
    EXPECT_TRUE(memo("MM_RdtBadInfo").contains("Read Fail 1")) << memo("MM_RdtBadInfo").toStdString();
    EXPECT_TRUE(memo("MM_RdtBadInfo").contains("Erase Fail 1"));
    EXPECT_FALSE(memo("MM_RdtSettingInfo").isEmpty());

    p().ports[3].SBT_Device->click();
    EXPECT_TRUE(memo("MM_RdtSummaryInfo").startsWith("RDT Pass\n"));
    EXPECT_EQ(summaryColour(), QColor(0, 128, 0));
    EXPECT_EQ(grid(2, 1), "0");

    // Save RDT: the raw record and its report for each port that has one,
    // and where they went.
    p().get<QPushButton>("BTN_SaveRDT")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, MsgKind::Information);
    EXPECT_EQ(messages[0].second.find("RDT results saved in \"" + programFolder() + "RDT File/\":\n"), 0u)
        << messages[0].second;
    for (int port : {3, 4})
        EXPECT_NE(messages[0].second.find(format("[Port%d]: SIM%017d_RDT.bin", port, port)),
                  std::string::npos)
            << messages[0].second;
    EXPECT_EQ(messages[0].second.find("[Port1]"), std::string::npos);
    const RdtReportOptions options = p().rdtPage->reportOptions();
    for (int port = 0; port < 4; ++port) {
        SCOPED_TRACE(port);
        const InitDiskPara& r = p().model().records[size_t(port)];
        const std::string raw = rdtRawFilePath(programFolder(), r.SerialNumber);
        const std::string text = rdtTextFilePath(programFolder(), r.SerialNumber);
        if (port < 2) {
            EXPECT_FALSE(fs::exists(raw));
            continue;
        }
        const std::span<const uint8_t> record = r.RdtResult.first(r.RdtResultLength);
        std::vector<uint8_t> saved;
        ASSERT_TRUE(readWholeFile(raw, saved));
        EXPECT_TRUE(std::equal(saved.begin(), saved.end(), record.begin(), record.end()));
        std::string report;
        ASSERT_TRUE(readTextFile(text, report));
        EXPECT_EQ(report, rdtReportFileText(RdtResultView(record), r.FlashUid, options));
    }

    // The end of the read stays in the status line only until the next run.
    EXPECT_EQ(p().LB_StatusBar[0]->text(), "Reading RDT Result finish");
    p().PC_Main->setCurrentIndex(kTsMain);
    p().get<QCheckBox>("CB_DumpSystemBlock")->setChecked(true);
    form->BTN_StartClick();
    ASSERT_TRUE(form->running());
    EXPECT_TRUE(p().LB_StatusBar[0]->text().isEmpty()) << p().LB_StatusBar[0]->text().toStdString();
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    EXPECT_TRUE(p().LB_StatusBar[0]->text().isEmpty()) << p().LB_StatusBar[0]->text().toStdString();
    p().get<QCheckBox>("CB_DumpSystemBlock")->setChecked(false);
    p().PC_Main->setCurrentIndex(kTsRdtResult);

    // Power ON ends the results.
    p().BTN_PowerOFF->click();
    waitForPowerStep();
    p().BTN_PowerON->click();
    waitForPowerStep();
    EXPECT_FALSE(p().rdtPage->resultsAvailable());
    EXPECT_FALSE(enabled("BTN_SaveRDT"));
}

TEST_F(WindowPowerTest, PowerOffAfterReadRdtKeepsTheReportsWithinReach) {
    editSystem("FUNCTION", "ShowPowerOffAfterRDT", "1");
    openWindow();
    p().get<QCheckBox>("CB_PowerOffAfterReadRDT")->setChecked(true);
    p().get<QPushButton>("BTN_ReadRDT")->click();
    ASSERT_TRUE(form->running());
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    ASSERT_TRUE(waitFor([this] { return p().PC_Main->currentIndex() == kTsRdtResult; }, 5000));
    EXPECT_FALSE(sim().driveOnBus(3));
    EXPECT_TRUE(enabled("BTN_RdtPowerON"));
    EXPECT_FALSE(enabled("BTN_RdtPowerOFF") || enabled("BTN_ReadRDT") || enabled("CB_PowerOffAfterReadRDT"));
    EXPECT_TRUE(p().PL_Device->isEnabled());
    p().ports[3].SBT_Device->click();
    EXPECT_TRUE(p().get<QPlainTextEdit>("MM_RdtSummaryInfo")->toPlainText().startsWith("RDT Pass"));
    EXPECT_TRUE(messages.empty()) << messages.front().second;
}

TEST_F(WindowTest, VolumeLabelRefusesWhatWouldEndItsScriptWord) {
    start({0});
    auto* label = p().get<QLineEdit>("EDT_Format");
    const struct {
        QString typed, kept;
        bool refused;
    } cases[] = {
        {"Disk\nA", "DiskA", true}, {"Disk\"A", "DiskA", true},      {"Disk\rA", "DiskA", true},
        {"Disk\tA", "DiskA", true}, {"R&D Disk", "R&D Disk", false}, {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        messages.clear();
        label->setText(c.typed);
        emit label->textEdited(label->text());
        EXPECT_EQ(label->text(), c.kept);
        EXPECT_EQ(hasMessage(kVolumeLabelRefused), c.refused);
    }
    label->setText("R&D");
    EXPECT_EQ(p().runOptions().FormatLabel, "R&D");
}

} // namespace
} // namespace mp::test
