// mptool_screenshots [output folder]
// Renders the main window (after a scan of a demo station, the Parameter
// page in edit mode, during and after a run on a generated station, and the
// states WindowStateShots.cpp lists) and every dialog to PNG files. The default output folder is
// "screenshots" in the build folder.
#include "HistoryShots.h"
#include "IdTableShots.h"
#include "ShotKit.h"
#include "WindowStateShots.h"
#include "app/window/About.h"
#include "app/window/CfgPassWordForm.h"
#include "app/window/MainForm.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "app/window/PretestErrorCodeForm.h"
#include "app/window/SettingForms.h"
#include "app/window/SmallForms.h"
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "tools/mkstation/StationGenerator.h"
#include "workflow/Station.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

// main calls it with the demo form, after the dialogs and before the form is hidden for the
// generated-station scenes.
bool operatorScreenshots(mp::TMainForm& form, const std::string& out); // OperatorScreenshots.cpp

namespace {

// Twelve ports in the states an operator meets: drives in each firmware
// state, a "No Card" socket and empty ports, drawn by the core's panel rules.
class DemoStation : public mp::Station {
public:
    DemoStation() : Station(nullptr, mp::kMinRdtResultBytes) {}
    // Behind USB bridges every port button also names its socket location.
    bool usbBridge = false;

protected:
    // Ignores its arguments and rebuilds the port model from scratch on each call. Ports 0 to 7
    // get a drive whose run mode, drive letter and capacity come from the arrays below by port
    // index, port 8 gets a device with only a 2048-sector capacity and no serial or model, and the
    // remaining ports stay empty.
    mp::ScanOutcome scanDevices(bool, const mp::ScanSettings&, const mp::PanelViewState&) override {
        mp::PortModel& m = model();
        mp::ScanOutcome o;
        // Each array has eight entries, one for each of ports 0 to 7.
        const int modes[] = {1, 0, 2, 4, 1, 2, 1, 2};
        // A zero entry means no drive letter, which also clears foundThroughLetter.
        const char letters[] = {0, 0, 'E', 0, 0, 'F', 0, 0};
        const uint64_t sectors[] = {1000215216, 1000215216, 2000409264, 500118192,
                                    1000215216, 4000797360, 1000215216, 1000215216};
        // Cleared first so that a rescan, such as the USB bridge one, rebuilds the mask rather
        // than adding to the old one.
        m.sets.PresentPorts = 0;
        for (int p = 0; p < mp::kPorts; ++p) {
            mp::PortPanelInputs in;
            // Set for every port, the empty ones included.
            in.resetGauge = in.clearStatus = true;
            if (p < 8) {
                in.hasDevice = true;
                in.capacitySectors = sectors[p];
                in.runMode = modes[p];
                in.driveLetter = letters[p];
                in.foundThroughLetter = letters[p] != 0;
                // For port 0 the number is 101, formatted as 00101; port 7 gets 00108.
                in.serial = mp::format("AA0000000000000%05d", 101 + p);
                in.firmware = "U1028A01";
                in.model = "KVR NVMe SSD 512GB M.2 2280";
                in.usbBridgeMode = usbBridge;
                // Port 2, for example, gets 0x010205.
                in.locationId = 0x010203u + uint32_t(p);
            } else if (p == 8) {
                in.hasDevice = true;
                in.capacitySectors = 2048;
            }
            o.ports[size_t(p)] = in;
            if (in.hasDevice) {
                // With ports 0 to 8 holding devices the mask ends as 0x1FF and deviceCount as 9.
                m.sets.PresentPorts |= mp::PortMask(1u << p);
                ++o.deviceCount;
            }
        }
        // Every present port is selected and port 1 takes the focus.
        m.sets.SelectedPorts = m.sets.PresentPorts;
        m.sets.FocusedPort = 1;
        o.startEnabled = true;
        o.usbBridgeMode = usbBridge;
        return o;
    }
};

// Writes the demo station's System.ini, one configuration and the RSA key list, all with CRLF line
// endings. IniName=Demo matches the name of the Config/Demo.ini file written below.
void writeFixture(const std::string& folder) {
    mp::writeFileAtomic(
        folder + "System.ini",
        std::string_view(
            "[INITIAL]\r\nIniName=Demo\r\n"
            "[FUNCTION]\r\nShowDoNotPowerOff=1\r\nShowRepeatMP=1\r\n"
            "ShowDownloadSPI=1\r\nShowDumpSystemBlock=1\r\nEnableBarCode=1\r\n"
            "[OPTION]\r\nShowProgramEFuse=1\r\nShowThermalThrottle=1\r\n"
            "ShowSetPower=1\r\nShowSetClock=1\r\nEnablePSID=1\r\n"
            "ShowSlcNsPercentage=1\r\nShowCHCEMap=1\r\nShowFormatDisk=1\r\n"
            "ShowGUID=1\r\nShowOrdaComponentId=1\r\nShowSmartTemperatureSet=1\r\n"
            "AutoSignCSSHeader=1\r\nReplaceKeyManifest=1\r\nShowAutoGenFWBin=1\r\n"
            "ShowRdtDebugSetting=1\r\nShowRdtTestMode=1\r\nShowRDTDisableThermalThrottle=1\r\n"));
    // The folder is made before its file is written; the same holds for RSA below.
    mp::createFolder(folder + "Config");
    mp::writeFileAtomic(folder + "Config/Demo.ini",
                        std::string_view("[TESTPROCEDURE]\r\nFlashPartNum=SANDISK_BiCS4_TLC_512Gb_x4\r\n"
                                         "ModelName=KVR NVMe SSD 512GB\r\nFWRevision=U1028A01\r\n"
                                         "ProgramRDT=1\r\nDoCopyCompare=1\r\n"));
    mp::createFolder(folder + "RSA");
    mp::writeFileAtomic(
        folder + "RSA/RSAKeysDefine.ini",
        std::string_view("[Setting]\r\nTotalUnitItemNum=2\r\n[Item_0]\r\nItemDesc=Key set 0\r\n"
                         "[Item_1]\r\nItemDesc=Key set 1\r\n"));
}

// Leaves the widget hidden, which is why later steps call form.show() again before acting on the
// form.
bool save(QWidget* w, const std::string& folder, const char* name) {
    w->show();
    const bool ok = shots::grabTo(w, folder, name);
    w->hide();
    return ok;
}

using shots::editIni;
using shots::settle;
using shots::waitUntil;

// A real run on a generated station: the window part way (three ports held
// at the MPISP2 hold point, one already failed), then after the run with
// passed and failed ports.
bool runScreenshots(const std::string& out) {
    // The run station goes to its own wiped folder, apart from the demo station's.
    const auto home = std::filesystem::temp_directory_path() / "mptool-screenshots-run";
    std::filesystem::remove_all(home);
    const std::string folder = home.string() + "/";
    mp::station::StationOptions options;
    options.states = {mp::station::DriveState::Rom, mp::station::DriveState::MpIsp,
                      mp::station::DriveState::Isp, mp::station::DriveState::Rdt};
    options.signingLibrary = MPTOOL_SIGNING_LIBRARY;
    // The result carries an error text, printed when generation fails.
    const mp::station::GenerateResult made = mp::station::generateStation(folder, options);
    if (!made.ok) {
        std::printf("FAILED to write the run station: %s\n", made.error.c_str());
        return false;
    }
    const std::string rig = folder + "Sim/Rig.ini";
    editIni(rig, "Station", "TimeScalePercent", "0");
    // Drive 1 gets a pretest code, so port 1 is left out of the wait below; drive 3's fault gives
    // port 3 its failure text.
    editIni(rig, "Drive1", "PretestCode", "0x0D01");
    editIni(rig, "Drive3", "FwFault1", "C1/88 status=0/2"); // the MPISP download is refused
    editIni(folder + "System.ini", "INITIAL", "InitCardCmdTimeOut", "3600");
    // With this option the ports stop at the hold point while the WaitMPISP2.txt file exists in
    // the station folder.
    editIni(folder + "System.ini", "FUNCTION", "WaitMpIsp2", "1");
    mp::setProgramFolder(folder);

    mp::TMainForm form;
    form.show();
    mp::MainFormParts& p = form.parts();
    // Waits up to 15 s for the window to finish its first scan; a timeout only clears ok.
    bool ok = waitUntil([&] { return p.MI_PretestErrorCode->isEnabled() && !form.scanning(); }, 15000);
    form.BTN_StartClick();
    const std::string hold = folder + "WaitMPISP2.txt";
    auto statusOf = [&p](int port) { return p.ports[size_t(port)].LB_DeviceStatus->text(); };
    // Ports 0 to 2 must sit at the hold point, port 3 must show its download failure, and the hold
    // file must exist, all within 30 s.
    ok &= waitUntil(
        [&] {
            return statusOf(0) == "Write MPISP2" && statusOf(1) == "Write MPISP2" &&
                   statusOf(2) == "Write MPISP2" && statusOf(3) == "Download MPISP fail!" &&
                   mp::fileExists(hold);
        },
        30000);
    settle(400); // a few ticks of the time display
    ok &= save(&form, out, "main_run.png");

    // Let the held ports go on; one that reaches the hold later is let go too.
    ok &= waitUntil(
        [&] {
            // The delete runs on every poll, about every 20 ms, until the run ends or 60 s pass.
            mp::deleteFile(hold);
            return !form.running();
        },
        60000);
    settle(200);
    ok &= save(&form, out, "main_after_run.png");
    return ok;
}

// A generated station with the four drives, written once and copied for
// every fixture scene below.
bool copyFixtureStation(const std::string& to) {
    // Both statics are set on the first call only, so the station is generated once. If that
    // generation failed, every later call returns false without trying again.
    static const auto tmpl = std::filesystem::temp_directory_path() / "mptool-screenshots-template";
    static const bool made = [] {
        std::filesystem::remove_all(tmpl);
        mp::station::StationOptions options;
        options.states = {mp::station::DriveState::Rom, mp::station::DriveState::MpIsp,
                          mp::station::DriveState::Isp, mp::station::DriveState::Rdt};
        options.signingLibrary = MPTOOL_SIGNING_LIBRARY;
        const mp::station::GenerateResult r = mp::station::generateStation(tmpl.string() + "/", options);
        if (!r.ok) std::printf("FAILED to write the fixture station: %s\n", r.error.c_str());
        return r.ok;
    }();
    if (!made) return false;
    // The target is wiped before the recursive copy so that it cannot meet files left by an
    // earlier scene.
    std::filesystem::remove_all(to);
    std::filesystem::copy(tmpl, to, std::filesystem::copy_options::recursive);
    // Every copy gets these two edits; callers add their own edits after this returns.
    editIni(to + "Sim/Rig.ini", "Station", "TimeScalePercent", "0");
    editIni(to + "System.ini", "INITIAL", "InitCardCmdTimeOut", "3600");
    return true;
}

// The main window on a PCIe tester and on USB tester sockets: part way
// through a run (every port held at the MPISP2 hold point) and after it,
// when the finish has switched the drives off and offers ReStart.
bool fixtureRunScreenshots(const std::string& out, bool usb) {
    // Each fixture kind uses its own folder, so the PCIe and USB scenes do not share files.
    const std::string folder = (std::filesystem::temp_directory_path() /
                                (usb ? "mptool-screenshots-usb" : "mptool-screenshots-pcie"))
                                   .string() +
                               "/";
    if (!copyFixtureStation(folder)) return false;
    const std::string rig = folder + "Sim/Rig.ini";
    // Slot numbers for Drive0 to Drive3 on the PCIe tester board, in that order.
    const int slotOrder[] = {3, 4, 8, 7};
    editIni(rig, "Station", "Fixture", usb ? "usb" : "pcie");
    if (usb) {
        editIni(rig, "Station", "TesterHubs", "1");
        editIni(rig, "Station", "HubPorts", "4");
    } else {
        editIni(rig, "Station", "TesterBoards", "KV734");
    }
    // Edits Drive0 to Drive3: on USB each sits in a socket on hub 0, ports 1 to 4, matching
    // HubPorts=4; on PCIe each sits on board 0 in the slot from slotOrder.
    for (int i = 0; i < 4; ++i) {
        const std::string drive = "Drive" + std::to_string(i);
        if (usb) {
            editIni(rig, drive.c_str(), "Attach", "socket");
            editIni(rig, drive.c_str(), "Hub", "0");
            editIni(rig, drive.c_str(), "Port", std::to_string(i + 1).c_str());
        } else {
            editIni(rig, drive.c_str(), "Board", "0");
            editIni(rig, drive.c_str(), "Slot", std::to_string(slotOrder[i]).c_str());
        }
    }
    // Drive 1 gets a pretest code, which is why the wait below checks only ports 0, 2 and 3.
    editIni(rig, "Drive1", "PretestCode", "0x0D01");
    editIni(folder + "System.ini", "FUNCTION", "WaitMpIsp2", "1");
    editIni(folder + "System.ini", "FUNCTION", "ShowDoNotPowerOff", "1");
    editIni(folder + "System.ini", "FUNCTION", "ShowRepeatMP", "1");
    mp::setProgramFolder(folder);

    // The prefix gives both shots' file names, for example main_usb_sockets_run.png.
    const std::string prefix = usb ? "main_usb_sockets" : "main_pcie_tester";
    mp::TMainForm form;
    form.show();
    mp::MainFormParts& p = form.parts();
    bool ok = waitUntil([&] { return p.MI_PretestErrorCode->isEnabled() && !form.scanning(); }, 15000);
    form.BTN_StartClick();
    const std::string hold = folder + "WaitMPISP2.txt";
    auto statusOf = [&p](int port) { return p.ports[size_t(port)].LB_DeviceStatus->text(); };
    ok &= waitUntil(
        [&] {
            return statusOf(0) == "Write MPISP2" && statusOf(2) == "Write MPISP2" &&
                   statusOf(3) == "Write MPISP2" && mp::fileExists(hold);
        },
        30000);
    settle(400);
    ok &= save(&form, out, (prefix + "_run.png").c_str());
    // Deletes the hold file on every poll, as in runScreenshots, until the run ends.
    ok &= waitUntil(
        [&] {
            mp::deleteFile(hold);
            return !form.running();
        },
        60000);
    settle(200);
    // The form stays hidden after this save, and hide is called again before the form is
    // destroyed.
    ok &= save(&form, out, (prefix + "_after_run.png").c_str());
    form.hide();
    return ok;
}

// The RDT Result page after a read-RDT run: a failing report (temperature,
// three bad blocks) and a passing one.
bool rdtScreenshots(const std::string& out) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / "mptool-screenshots-rdt").string() + "/";
    // A fresh copy of the shared template, so the rig edits below touch only this scene.
    if (!copyFixtureStation(folder)) return false;
    const std::string rig = folder + "Sim/Rig.ini";
    // The result code and the three bad-block lines apply to drive 2 only, so port 2 shows the
    // failing report and port 3 the passing one.
    editIni(rig, "Drive2", "RdtResult", "0x0152");
    editIni(rig, "Drive2", "RdtBad1", "2 1 2 0 0 100 7 40");
    editIni(rig, "Drive2", "RdtBad2", "0 1 2 0 1 101 0");
    editIni(rig, "Drive2", "RdtBad3", "1 0 1 0 2 2050 12 9 tlc timeout");
    editIni(folder + "System.ini", "FUNCTION", "ShowPowerOffAfterRDT", "1");
    mp::setProgramFolder(folder);

    mp::TMainForm form;
    form.show();
    mp::MainFormParts& p = form.parts();
    bool ok = waitUntil([&] { return p.MI_PretestErrorCode->isEnabled() && !form.scanning(); }, 15000);
    // Waits until the read ends and the window has switched to the RDT Result page, up to 60 s.
    form.BTN_ReadRDTClick();
    ok &= waitUntil([&] { return !form.running() && p.PC_Main->currentIndex() == mp::kTsRdtResult; }, 60000);
    p.ports[2].SBT_Device->click();
    settle(300);
    ok &= save(&form, out, "rdt_result_fail.png");
    // The earlier save hid the form, so it is shown again before the second port is clicked.
    form.show();
    p.ports[3].SBT_Device->click();
    settle(300);
    ok &= save(&form, out, "rdt_result_pass.png");
    // Clicks the page's save button with port 3 still selected and grabs the message it raises.
    ok &= saveRdtScreenshot(form, out);
    form.hide();
    return ok;
}

// The message box in each of its kinds, and the question it asks.
bool messageBoxScreenshots(mp::TMainForm& form, const std::string& out) {
    bool ok = true;
    // Each kind is paired with its text; boxNames below follows the same order.
    const std::pair<mp::MsgKind, const char*> boxes[] = {
        {mp::MsgKind::Error, "Password was invalid"},
        {mp::MsgKind::Warning, "No Flash found! Please Check Flash ID or Flash Database!"},
        {mp::MsgKind::Information,
         "File location at:\r\n\"/opt/mptool/Log File/KV5190DL_PretestErrorCode.csv\" - the pretest error "
         "code "
         "definition was exported; open it with any spreadsheet program to look the codes up by step."}};
    const char* boxNames[] = {"msgbox_error.png", "msgbox_warning.png", "msgbox_information.png"};
    for (int i = 0; i < 3; ++i) {
        // A new box each pass, destroyed at the end of that pass.
        mp::TFM_MsgBox box(&form);
        box.prepare(boxes[i].first, boxes[i].second);
        ok &= save(&box, out, boxNames[i]);
    }
    {
        mp::TFM_MsgBox box(&form);
        box.prepareQuestion("Configuration \"KV5190DL_BiCS5_512GB\" already exists "
                            "(\"Config\\KV5190DL_BiCS5_512GB.ini\"). Replace it?");
        ok &= save(&box, out, "msgbox_question.png");
    }
    {
        // A second window on a station another process holds: it says so
        // and ends.
        mp::TFM_MsgBox box(&form);
        box.prepare(
            mp::MsgKind::Error,
            "The station /opt/mptool is in use by mpcli run (process 4711) since 2026-03-07 14:05:09");
        ok &= save(&box, out, "station_in_use.png");
    }
    {
        // An installed window started with no station folder named.
        mp::TFM_MsgBox box(&form);
        box.prepare(
            mp::MsgKind::Error,
            "No station folder is set: set MPTOOL_HOME to it, or name it once with \"mptool --station "
            "DIR\" (kept in /home/operator/.config/mptool/mptool.ini)");
        ok &= save(&box, out, "no_station_folder.png");
    }
    {
        // Help > About: the version and the commit the window was built from.
        mp::TFM_MsgBox box(&form);
        // aboutText returns a std::string, so it is converted for the box.
        box.prepare(mp::MsgKind::Information, QString::fromStdString(mp::aboutText()));
        ok &= save(&box, out, "about.png");
    }
    return ok;
}

} // namespace

// Optional first argument: the output folder. An optional second argument of history runs only the
// History shots.
int main(int argc, char** argv) {
    // The platform is chosen when QApplication is built, so the variable must be set before that;
    // a value already in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // A trailing slash is added because grabTo joins the folder and the file name as plain
    // strings.
    const std::string out =
        (argc > 1 ? std::string(argv[1]) : std::string(MPTOOL_BINARY_DIR "/screenshots")) + "/";
    std::filesystem::create_directories(out);

    // The demo station folder is wiped and remade on every start.
    const auto home = std::filesystem::temp_directory_path() / "mptool-screenshots-station";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    mp::setProgramFolder(home.string() + "/");
    writeFixture(mp::programFolder());
    // Messages of the demo station (no flash database) are not shown.
    mp::setMessageHook([](mp::MsgKind, QWidget*, const QString&) {});
    // "mptool_screenshots DIR history": the History page's shots alone.
    if (argc > 2 && std::string(argv[2]) == "history")
        return historyScreenshots(out, copyFixtureStation) ? 0 : 1;

    // Reached only without the history argument. The form takes ownership of the DemoStation; demo
    // keeps a raw pointer to it so that usbBridge can be switched later, and it stays valid while
    // the form holds the station.
    mp::TMainForm form;
    auto station = std::make_unique<DemoStation>();
    DemoStation* demo = station.get();
    form.setStation(std::move(station));
    form.show();
    // One timer serves both waits, so the 10 s limit of the second wait counts from here, not from
    // the rescan.
    QElapsedTimer t;
    t.start();
    // Gives the first scan 1.3 s, then polls until the scan is done and ports are present, up to 5
    // s in all.
    settle(1300);
    while ((form.scanning() || form.PresentPorts() == 0) && t.elapsed() < 5000)
        settle(50);
    bool ok = save(&form, out, "main.png");

    // The same station behind USB bridges.
    demo->usbBridge = true;
    form.show();
    form.SBT_ScanDeviceClick();
    settle(100);
    while (form.scanning() && t.elapsed() < 10000)
        settle(50);
    ok &= save(&form, out, "main_usb_bridge.png");

    // The serial-number changer's look, which the mode file switches on.
    mp::writeFileAtomic(mp::programFolder() + "Setting.Set",
                        std::string_view("[SNINDICATOR]\r\nENSNINDICATOR=1\r\nENCLEARSMART=1\r\n"));
    form.show();
    // The mode check is run directly instead of waiting for its timer; after the file is deleted
    // it runs again, so that later shots show the normal look.
    form.TM_CheckModeTimer();
    ok &= save(&form, out, "main_sn_changer.png");
    mp::deleteFile(mp::programFolder() + "Setting.Set");
    form.show();
    form.TM_CheckModeTimer();

    mp::MainFormParts& p = form.parts();
    form.show();
    p.PC_Main->setCurrentIndex(mp::kTsParameter);
    // applyEnableRules runs first, and the button states are then set by hand on top of its
    // result.
    p.CB_ConfigEditEnable->setChecked(true);
    form.applyEnableRules();
    p.widget("BTN_ConfigEdit")->setEnabled(false);
    p.widget("BTN_ConfigSave")->setEnabled(true);
    p.widget("BTN_ConfigSaveAs")->setEnabled(true);
    ok &= save(&form, out, "parameter_edit.png");
    // Uses the form in the edit state set up above, so it must come before the page is left.
    ok &= exitQuestionScreenshot(form, out);
    p.PC_Main->setCurrentIndex(mp::kTsRdtResult);
    ok &= save(&form, out, "rdt_result.png");
    p.PC_Main->setCurrentIndex(mp::kTsIdTable);
    ok &= save(&form, out, "id_table.png");
    p.PC_Main->setCurrentIndex(mp::kTsMain);
    form.show();
    // The key revocation view is shown for its shot, then closed by its cancel handler.
    form.BTN_KeyRevocationClick();
    ok &= save(&form, out, "key_revocation.png");
    form.BTN_KeyRevocationCancelClick();

    ok &= messageBoxScreenshots(form, out);
    // These dialogs belong to the form's parts; save shows each one, grabs it and hides it again.
    ok &= save(p.FM_PretestErrorCode, out, "pretest_error_code.png");
    ok &= save(p.FM_CfgPassWord, out, "cfg_password.png");
    ok &= save(p.FM_SmartTemperatureOffsetSet, out, "smart_temperature_offset.png");
    ok &= save(p.FM_ManulDriving, out, "manual_driving.png");
    ok &= save(p.FM_RdtSetting, out, "rdt_setting.png");
    ok &= operatorScreenshots(form, out);
    // Each scene below builds its own TMainForm on its own station folder and sets the program
    // folder again.
    form.hide();
    ok &= runScreenshots(out);
    ok &= fixtureRunScreenshots(out, false);
    ok &= fixtureRunScreenshots(out, true);
    ok &= rdtScreenshots(out);
    ok &= idTableScreenshots(out);
    // copyFixtureStation is passed as the copy callback, so these scenes reuse the template
    // generated by the earlier fixture and RDT scenes.
    ok &= windowStateScreenshots(out, copyFixtureStation);
    ok &= historyScreenshots(out, copyFixtureStation);
    // The exit code is 1 when any shot or wait failed.
    return ok ? 0 : 1;
}
