// Production runs started from the window on simulated stations written by
// mkstation: the panels afterwards, the files a run leaves (the same as a
// headless run's), closing during a run, and mptool -autoinit's exit
// statuses.
#include "SimWindowFixture.h"
#include "app/window/BarCodeForm.h"
#include "workflow/HeadlessRequest.h"
#include "workflow/RunControl.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/wait.h>

namespace mp::test {
namespace {

namespace fs = std::filesystem;

// Every file below root but what only the station or the window keep for
// themselves (the drives' state, the window position).
std::map<std::string, std::vector<uint8_t>> filesBelow(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), root).generic_string();
        if (rel.rfind("Sim/", 0) == 0 || rel == "System.ini") continue;
        readWholeFile(e.path().string(), files[rel]);
    }
    return files;
}

int lineCount(const std::string& text) {
    return int(std::count(text.begin(), text.end(), '\n'));
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class WindowRunTest : public SimWindowTest {
protected:
    QString statusOf(int port) { return p().ports[size_t(port)].LB_DeviceStatus->text(); }
    QColor colourOf(QWidget* w) { return w->palette().color(QPalette::WindowText); }
};

TEST_F(WindowRunTest, StartProgramsTheDrivesAndLeavesWhatAHeadlessRunLeaves) {
    // The drive of port 4 fails its pretest; the others end as ISP drives.
    editIni(dir.str() + "Sim/Rig.ini", "Drive3", "PretestCode", "0x0D01");
    TempDir headless;
    copyStation(headless.str());
    editIni(headless.str() + "Sim/Rig.ini", "Drive3", "PretestCode", "0x0D01");

    openWindow();
    ASSERT_EQ(form->PresentPorts(), 0x000F);
    // Start from another page: the main page is shown first, and the run
    // begins a moment later without holding up the window.
    p().PC_Main->setCurrentIndex(kTsParameter);
    form->BTN_StartClick();
    EXPECT_EQ(p().PC_Main->currentIndex(), kTsMain);
    EXPECT_FALSE(form->running());
    ASSERT_TRUE(waitFor([this] { return form->running(); }));
    EXPECT_FALSE(p().BTN_Start->isEnabled());
    EXPECT_FALSE(p().PL_BaseForm->isEnabled());
    EXPECT_TRUE(p().TM_Pretest->isActive());
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    EXPECT_TRUE(messages.empty()) << messages.front().second;

    for (int port = 0; port < 3; ++port) {
        SCOPED_TRACE(port);
        const PortControls& pp = p().ports[size_t(port)];
        EXPECT_EQ(pp.LB_DeviceMode->text(), "ISP");
        EXPECT_TRUE(pp.LB_Device->text().endsWith(QString("SN:KA00000000000000000%1").arg(port + 1)))
            << pp.LB_Device->text().toStdString();
        EXPECT_TRUE(statusOf(port).startsWith("Initial card Successful")) << statusOf(port).toStdString();
        EXPECT_EQ(colourOf(pp.LB_DeviceStatus), QColor(0, 0, 255));
        EXPECT_EQ(pp.CG_Device->value(), 100);
        EXPECT_TRUE(pp.LB_DeviceStatus->toolTip().isEmpty());
    }
    const PortControls& failed = p().ports[3];
    EXPECT_EQ(colourOf(failed.LB_Device), QColor(255, 0, 0));
    EXPECT_EQ(colourOf(failed.LB_DeviceStatus), QColor(255, 0, 0));
    EXPECT_TRUE(failed.LB_DeviceStatus->toolTip().startsWith("Error Code:0D01"))
        << failed.LB_DeviceStatus->toolTip().toStdString();
    // "Don't Power OFF" is not offered: the finish switched power off and
    // ReStart takes Start's place for the next run.
    EXPECT_TRUE(p().BTN_Start->isHidden());
    EXPECT_TRUE(!p().BTN_ReStart->isHidden() && p().BTN_ReStart->isEnabled());
    EXPECT_FALSE(p().BTN_PowerOFF->isEnabled());
    EXPECT_TRUE(p().BTN_PowerON->isEnabled());
    EXPECT_TRUE(p().PL_BaseForm->isEnabled());
    EXPECT_FALSE(p().TM_Pretest->isActive());
    EXPECT_TRUE(p().TM_CheckMode->isActive());
    EXPECT_EQ(p().get<QLineEdit>("EDT_SerialBeg")->text(), "KA000000000000000005");
    // What the file set wrote, for a later run that builds none.
    EXPECT_EQ(p().EDT_CacheMn->text(), "KV5190DL 512GB NVMe SSD");
    EXPECT_EQ(p().EDT_CacheFwRev->text(), "KV5A0100");
    form.reset();

    // The log: its header and one line per port.
    std::string log;
    for (const auto& e : fs::directory_iterator(dir.str() + "Log File"))
        if (e.path().extension() == ".txt") readTextFile(e.path().string(), log);
    EXPECT_EQ(lineCount(log), 5) << log;
    EXPECT_EQ(occurrences(log, "   \tPASS    \t\"Initial card Successful"), 3) << log;
    EXPECT_EQ(occurrences(log, "\tKA000000000000000004  \t"), 1) << log;
    EXPECT_EQ(occurrences(log, "   \tFAIL    \t\""), 1) << log;

    // The same run without a window, on a copy of the same station.
    setProgramFolder(headless.str());
    {
        HeadlessRequest req = loadRunRequest({}, false);
        ASSERT_TRUE(req.ok) << req.error;
        std::unique_ptr<Station> st = Station::open(kMinRdtResultBytes);
        {
            Station::Lease lease = st->tryBegin(Station::Activity::Scan);
            st->rescan(lease, true, scanSettingsOf(req.request.station.System));
        }
        NullRunView view;
        RunControl run(*st, view);
        RecordingMessageSink sink;
        StartOutcome started;
        ASSERT_TRUE(run.Start(req.request, sink, started));
        while (!run.FinishTick().finished)
            QThread::msleep(5);
    }
    auto window = filesBelow(dir.str());
    auto alone = filesBelow(headless.str());
    // Log lines carry their run's times; what matters there is checked above.
    for (auto* files : {&window, &alone})
        std::erase_if(*files, [](const auto& f) { return f.first.rfind("Log File/", 0) == 0; });
    std::vector<std::string> names, headlessNames;
    for (const auto& [name, bytes] : window)
        names.push_back(name);
    for (const auto& [name, bytes] : alone)
        headlessNames.push_back(name);
    ASSERT_EQ(names, headlessNames);
    // The run's own files are among them: the file set and the dumps (no
    // MPInfo for the port that failed its pretest).
    EXPECT_EQ(window.count("File For Linux Tool/FlashId.bin"), 1u);
    EXPECT_EQ(std::count_if(
                  names.begin(), names.end(),
                  [](const std::string& n) { return n.find("_DownloadMpInfo.bin") != std::string::npos; }),
              3);
    for (const auto& [name, bytes] : window)
        EXPECT_TRUE(bytes == alone[name]) << name;
}

TEST_F(WindowRunTest, ABarcodeEntryServesOneRunAndTheNextAsksForItsOwn) {
    editSystem("FUNCTION", "EnableBarCode", "1");
    openWindow();
    ASSERT_EQ(form->PresentPorts(), 0x000F);
    TFM_BarCode* bc = p().FM_BarCode;
    QTimer::singleShot(0, bc, [bc] {
        for (int i = 1; i <= 4; ++i) {
            bc->EDT_BarcodeInput->setText(QString("KA00000000000009000%1").arg(i));
            bc->EDT_BarcodeInputKeyDown(BarcodeSession::kKeyEnter);
            bc->EDT_BarcodeInputKeyDown(0);
        }
        if (!bc->BTN_OK->isEnabled()) {
            ADD_FAILURE() << "the entry was not completed";
            bc->reject();
        }
        bc->BTN_OK->click();
    });
    form->BTN_BarCodeClick();
    ASSERT_TRUE(p().barcodes);
    form->BTN_StartClick();
    ASSERT_TRUE(form->running());
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    const std::vector<PortResult>& first = p().runControl->lastResults();
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[3].serial, "KA000000000000090004");
    EXPECT_FALSE(p().barcodes) << "the entry went with the run";

    // The next batch: ReStart without a new entry starts nothing.
    messages.clear();
    ASSERT_FALSE(p().BTN_ReStart->isHidden());
    form->BTN_ReStartClick();
    ASSERT_TRUE(waitFor([this] { return hasMessage("barcode set not finish"); }, 15000));
    EXPECT_FALSE(form->running());
    EXPECT_EQ(p().runControl->lastResults()[3].serial, "KA000000000000090004");
}

TEST_F(WindowRunTest, ClosingIsRefusedDuringARunAndDestroyingTheWindowEndsIt) {
    openWindow();
    form->BTN_StartClick();
    ASSERT_TRUE(form->running());
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    // The workers are waiting for the window to show their first steps;
    // destroying it lets them go, stops them and waits for them.
    form.reset();
    EXPECT_TRUE(messages.empty());
}

TEST_F(WindowRunTest, MaintenanceChoicesRunThroughTheCoreAndWriteNoLog) {
    // Download SPI programs every drive; the SN changer of the mode file
    // gives port 3 (its finished drive) the serial it names and refuses the
    // others, whose entries have none.
    writeFile("Setting.Set", "[SNINDICATOR]\r\nENSNINDICATOR=0\r\nPHYSICALDRIVE3_SN=NEWSERIAL0003\r\n");
    openWindow();
    auto* spi = p().get<QCheckBox>("CB_DownloadSPI");
    ASSERT_FALSE(spi->isHidden());
    spi->setChecked(true);
    form->BTN_StartClick();
    ASSERT_TRUE(form->running());
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    ASSERT_EQ(p().runControl->lastResults().size(), 4u);
    for (const PortResult& r : p().runControl->lastResults())
        EXPECT_TRUE(r.pass) << r.port << ": " << r.status;
    spi->setChecked(false);

    // Power ON again (the finish switched it off), then the changer.
    ASSERT_TRUE(p().BTN_PowerON->isEnabled());
    p().BTN_PowerON->click();
    ASSERT_TRUE(waitFor([this] { return !form->powering() && p().BTN_Start->isEnabled(); }, 15000));
    writeFile("Setting.Set", "[SNINDICATOR]\r\nENSNINDICATOR=1\r\nPHYSICALDRIVE3_SN=NEWSERIAL0003\r\n");
    form->TM_CheckModeTimer();
    EXPECT_EQ(form->windowTitle(), "KV5190DL SnChanger");
    // The changer writes the images of the Linux file set, which the SPI
    // run did not build.
    p().get<QPushButton>("BTN_GenLinuxFiles")->click();
    messages.clear();
    form->BTN_StartClick();
    ASSERT_TRUE(waitFor([this] { return !form->running(); }, 60000));
    ASSERT_EQ(p().runControl->lastResults().size(), 1u);
    EXPECT_TRUE(p().runControl->lastResults()[0].pass) << p().runControl->lastResults()[0].status;
    EXPECT_TRUE(p().ports[2].LB_Device->text().endsWith("SN:NEWSERIAL0003"))
        << p().ports[2].LB_Device->text().toStdString();
    EXPECT_TRUE(fs::exists(dir.str() + "TLC_Avaliaible_SpareBlockNumber.txt"));
    // Maintenance runs leave no log lines (their records go to the run
    // history's database beside the logs).
    bool textLog = false;
    if (fs::exists(dir.str() + "Log File"))
        for (const auto& e : fs::directory_iterator(dir.str() + "Log File"))
            textLog = textLog || e.path().extension() == ".txt";
    EXPECT_FALSE(textLog);
}

// mptool as the operator's command line starts it, on its own station.
struct ProcessRun {
    int exitCode = -1;
    std::string err;
};

ProcessRun runTool(const std::string& home, const std::string& args) {
    const std::string errPath = home + "err.txt";
    const std::string cmd = "MPTOOL_HOME='" + home + "' QT_QPA_PLATFORM=offscreen '" + MPTOOL_BINARY_DIR +
                            "/bin/mptool' " + args + " >/dev/null 2>'" + errPath + "'";
    ProcessRun r;
    const int status = std::system(cmd.c_str());
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    readTextFile(errPath, r.err);
    return r;
}

TEST(AutoInitialise, ExitsWithTheHeadlessRunsStatuses) {
    struct Case {
        const char* name;
        std::function<void(const std::string& home)> arrange;
        const char* args;
        int exitCode;
        std::string err; // on standard error
    };
    const std::string config = "Config/KV5190DL_BiCS5_512GB.ini";
    const Case cases[] = {
        {"every port passes", [](const std::string&) {}, "-autoinit", 0, ""},
        {"a port fails",
         [](const std::string& home) { editIni(home + "Sim/Rig.ini", "Drive1", "PretestCode", "0x0D01"); },
         "/s KV5190DL_BiCS5_512GB", 1, ""},
        {"no flash selected",
         [&](const std::string& home) { editIni(home + config, "TESTPROCEDURE", "FlashPartNum", ""); },
         "-autoinit", 2, "Error: No flash seleted, Please select flash first !!"},
        {"no device",
         [](const std::string& home) {
             for (int i = 0; i < 4; ++i)
                 editIni(home + "Sim/Rig.ini", "Drive" + std::to_string(i), "Present", "0");
         },
         "-autoinit", 1, "Error: No Device found"},
        {"a configuration that is not there", [](const std::string&) {}, "-autoinit Nope", 2,
         "Error: Configuration \"Nope\" not found"},
        {"a field without its form",
         [&](const std::string& home) { editIni(home + config, "TESTPROCEDURE", "IEEE", "xyzABC"); },
         "-autoinit", 2, "IEEE OUI must be 6 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        copyStation(home.str());
        c.arrange(home.str());
        const ProcessRun r = runTool(home.str(), c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (!c.err.empty()) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        }
        if (c.exitCode == 0) {
            EXPECT_TRUE(fileExists(home.str() + "TestResult/Disk3_InitCardStatus.txt"));
        }
    }
}

// The file set is built from the configuration's fields as they stand: a
// field without its form is refused before anything is written.
TEST(CreateImage, RefusesAFieldWithoutItsForm) {
    const std::string config = "Config/KV5190DL_BiCS5_512GB.ini";
    const struct {
        const char* section;
        const char* key;
        const char* value;
        const char* err;
    } cases[] = {
        {"TESTPROCEDURE", "FailTimeOut", "12a", "Init Card Time Out must be a whole number"},
        {"TESTPROCEDURE", "IEEE", "xyzABC", "IEEE OUI must be 6 hexadecimal digits"},
        {"CID", "PCIVendorID", "7C5", "PCI-VID must be 4 hexadecimal digits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        TempDir home;
        copyStation(home.str());
        editIni(home.str() + config, c.section, c.key, c.value);
        const ProcessRun r = runTool(home.str(), "-action create_image -out Out");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(home.str() + "Out"));
    }
    // The station's configuration as mkstation wrote it builds.
    TempDir home;
    copyStation(home.str());
    const ProcessRun r = runTool(home.str(), "-action create_image -out Out");
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

} // namespace
} // namespace mp::test
