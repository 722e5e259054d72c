// mptool_screenshots [output folder]
// Renders the main window (after a scan of a demo station, the Parameter
// page in edit mode, and during and after a run on a generated station) and
// every dialog to PNG files. The default output folder is "screenshots" in
// the build folder.
#include "IdTableShots.h"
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
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

// Twelve ports in the states an operator meets: drives in each firmware
// state, a "No Card" socket and empty ports, drawn by the core's panel rules.
class DemoStation : public mp::Station {
public:
    DemoStation() : Station(nullptr, mp::kMinRdtResultBytes) {}
    // Behind USB bridges every port button also names its socket location.
    bool usbBridge = false;

protected:
    mp::ScanOutcome scanDevices(bool, const mp::ScanSettings&, const mp::PanelViewState&) override {
        mp::PortModel& m = model();
        mp::ScanOutcome o;
        const int modes[] = {1, 0, 2, 4, 1, 2, 1, 2};
        const char letters[] = {0, 0, 'E', 0, 0, 'F', 0, 0};
        const uint64_t sectors[] = {1000215216, 1000215216, 2000409264, 500118192,
                                    1000215216, 4000797360, 1000215216, 1000215216};
        m.sets.PresentPorts = 0;
        for (int p = 0; p < mp::kPorts; ++p) {
            mp::PortPanelInputs in;
            in.resetGauge = in.clearStatus = true;
            if (p < 8) {
                in.hasDevice = true;
                in.capacitySectors = sectors[p];
                in.runMode = modes[p];
                in.driveLetter = letters[p];
                in.foundThroughLetter = letters[p] != 0;
                in.serial = mp::format("AA0000000000000%05d", 101 + p);
                in.firmware = "U1028A01";
                in.model = "KVR NVMe SSD 512GB M.2 2280";
                in.usbBridgeMode = usbBridge;
                in.locationId = 0x010203u + uint32_t(p);
            } else if (p == 8) {
                in.hasDevice = true;
                in.capacitySectors = 2048;
            }
            mp::refreshPortPanel(m.panels[size_t(p)], p, in);
            if (in.hasDevice) {
                m.sets.PresentPorts |= mp::PortMask(1u << p);
                ++o.deviceCount;
            }
        }
        m.sets.SelectedPorts = m.sets.PresentPorts;
        m.sets.FocusedPort = 1;
        o.startEnabled = true;
        o.usbBridgeMode = usbBridge;
        return o;
    }
};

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
    mp::createFolder(folder + "Config");
    mp::writeFileAtomic(
        folder + "Config/Demo.ini",
        std::string_view("[TESTPROCEDURE]\r\nModelName=KVR NVMe SSD 512GB\r\nFWRevision=U1028A01\r\n"
                         "ProgramRDT=1\r\nDoCopyCompare=1\r\n"));
    mp::createFolder(folder + "RSA");
    mp::writeFileAtomic(
        folder + "RSA/RSAKeysDefine.ini",
        std::string_view("[Setting]\r\nTotalUnitItemNum=2\r\n[Item_0]\r\nItemDesc=Key set 0\r\n"
                         "[Item_1]\r\nItemDesc=Key set 1\r\n"));
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool save(QWidget* w, const std::string& folder, const char* name) {
    w->show();
    settle(60);
    const std::string path = folder + name;
    const bool ok = w->grab().save(QString::fromStdString(path));
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
    w->hide();
    return ok;
}

void editIni(const std::string& path, const char* section, const char* key, const char* value) {
    mp::IniFile ini(path);
    ini.writeString(section, key, value);
    ini.saveAs(path);
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        settle(20);
    }
    return true;
}

// A real run on a generated station: the window part way (three ports held
// at the MPISP2 hold point, one already failed), then after the run with
// passed and failed ports.
bool runScreenshots(const std::string& out) {
    const auto home = std::filesystem::temp_directory_path() / "mptool-screenshots-run";
    std::filesystem::remove_all(home);
    const std::string folder = home.string() + "/";
    mp::station::StationOptions options;
    options.states = {mp::station::DriveState::Rom, mp::station::DriveState::MpIsp,
                      mp::station::DriveState::Isp, mp::station::DriveState::Rdt};
    options.signingLibrary = MPTOOL_SIGNING_LIBRARY;
    const mp::station::GenerateResult made = mp::station::generateStation(folder, options);
    if (!made.ok) {
        std::printf("FAILED to write the run station: %s\n", made.error.c_str());
        return false;
    }
    const std::string rig = folder + "Sim/Rig.ini";
    editIni(rig, "Station", "TimeScalePercent", "0");
    editIni(rig, "Drive1", "PretestCode", "0x0D01");
    editIni(rig, "Drive3", "FwFault1", "C1/88 status=0/2"); // the MPISP download is refused
    editIni(folder + "System.ini", "INITIAL", "InitCardCmdTimeOut", "3600");
    editIni(folder + "System.ini", "FUNCTION", "WaitMpIsp2", "1");
    mp::setProgramFolder(folder);

    mp::TMainForm form;
    form.show();
    mp::MainFormParts& p = form.parts();
    bool ok = waitUntil([&] { return p.MI_PretestErrorCode->isEnabled() && !form.scanning(); }, 15000);
    form.BTN_StartClick();
    const std::string hold = folder + "WaitMPISP2.txt";
    auto statusOf = [&p](int port) { return p.ports[size_t(port)].LB_DeviceStatus->text(); };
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
            mp::deleteFile(hold);
            return !form.running();
        },
        60000);
    settle(200);
    ok &= save(&form, out, "main_after_run.png");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::string out =
        (argc > 1 ? std::string(argv[1]) : std::string(MPTOOL_BINARY_DIR "/screenshots")) + "/";
    std::filesystem::create_directories(out);

    const auto home = std::filesystem::temp_directory_path() / "mptool-screenshots-station";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    mp::setProgramFolder(home.string() + "/");
    writeFixture(mp::programFolder());
    // Messages of the demo station (no flash database) are not shown.
    mp::setMessageHook([](mp::MsgKind, QWidget*, const QString&) {});

    mp::TMainForm form;
    auto station = std::make_unique<DemoStation>();
    DemoStation* demo = station.get();
    form.setStation(std::move(station));
    form.show();
    QElapsedTimer t;
    t.start();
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

    mp::MainFormParts& p = form.parts();
    form.show();
    p.PC_Main->setCurrentIndex(mp::kTsParameter);
    p.CB_ConfigEditEnable->setChecked(true);
    form.applyEnableRules();
    p.widget("BTN_ConfigEdit")->setEnabled(false);
    p.widget("BTN_ConfigSave")->setEnabled(true);
    p.widget("BTN_ConfigSaveAs")->setEnabled(true);
    ok &= save(&form, out, "parameter_edit.png");
    p.PC_Main->setCurrentIndex(mp::kTsRdtResult);
    ok &= save(&form, out, "rdt_result.png");
    p.PC_Main->setCurrentIndex(mp::kTsIdTable);
    ok &= save(&form, out, "id_table.png");
    p.PC_Main->setCurrentIndex(mp::kTsMain);
    form.show();
    form.BTN_KeyRevocationClick();
    ok &= save(&form, out, "key_revocation.png");
    form.BTN_KeyRevocationCancelClick();

    const std::pair<mp::MsgKind, const char*> boxes[] = {
        {mp::MsgKind::Error, "Password was invalid"},
        {mp::MsgKind::Warning, "No Flash found! Please Check Flash ID or Flash Database!"},
        {mp::MsgKind::Information,
         "File location at:\r\n\"/opt/mptool/Log File/KV5190DL_PretestErrorCode.csv\" - the pretest error "
         "code "
         "definition was exported; open it with any spreadsheet program to look the codes up by step."}};
    const char* boxNames[] = {"msgbox_error.png", "msgbox_warning.png", "msgbox_information.png"};
    for (int i = 0; i < 3; ++i) {
        mp::TFM_MsgBox box(&form);
        box.prepare(boxes[i].first, boxes[i].second);
        ok &= save(&box, out, boxNames[i]);
    }
    ok &= save(p.FM_PretestErrorCode, out, "pretest_error_code.png");
    ok &= save(p.FM_CfgPassWord, out, "cfg_password.png");
    ok &= save(p.FM_SmartTemperatureOffsetSet, out, "smart_temperature_offset.png");
    ok &= save(p.FM_ManulDriving, out, "manual_driving.png");
    ok &= save(p.FM_RdtSetting, out, "rdt_setting.png");
    form.hide();
    ok &= runScreenshots(out);
    ok &= idTableScreenshots(out);
    return ok ? 0 : 1;
}
