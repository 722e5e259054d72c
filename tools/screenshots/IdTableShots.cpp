/*
 * Generates a four-drive station in a temporary folder, adjusts its simulated rig and System.ini,
 * opens the main window on it and grabs the ID Table page's views plus the flash map and bad-block
 * forms. Each shot selects a port through its device button, presses a tool button, waits until
 * the form's job lease is released, then grabs. Results are folded into one flag, so a timed-out
 * step still lets the later shots run.
 */
#include "IdTableShots.h"
#include "ShotKit.h"

#include "app/window/BadInfoForm.h"
#include "app/window/FlashMapForm.h"
#include "app/window/IdTablePage.h"
#include "app/window/MainForm.h"
#include "app/window/MainFormParts.h"
#include "app/window/MsgBox.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "tools/mkstation/StationGenerator.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace {

// Settles 80 ms before each grab, longer than grabTo's 60 ms default.
bool grab(QWidget* w, const std::string& out, const char* name) {
    return shots::grabTo(w, out, name, 80);
}
const auto& pump = shots::settle;
const auto& until = shots::waitUntil;
const auto& setIni = shots::editIni;

} // namespace

bool idTableScreenshots(const std::string& out) {
    // The folder is wiped first so that files from an earlier run cannot mix into the generated
    // station.
    const auto home = std::filesystem::temp_directory_path() / "mptool-screenshots-idtable";
    std::filesystem::remove_all(home);
    const std::string folder = home.string() + "/";
    mp::station::StationOptions options;
    options.states = {mp::station::DriveState::Rom, mp::station::DriveState::MpIsp,
                      mp::station::DriveState::Isp, mp::station::DriveState::Rdt};
    options.signingLibrary = MPTOOL_SIGNING_LIBRARY;
    if (!mp::station::generateStation(folder, options).ok) {
        std::printf("FAILED to write the ID table station\n");
        return false;
    }
    // The rig is edited after generation, so these values replace what generateStation wrote;
    // drive 2, the one later selected for the flash map and bad-block shots, gets 40 factory bad
    // blocks and 3 channels.
    const std::string rig = folder + "Sim/Rig.ini";
    setIni(rig, "Station", "TimeScalePercent", "0");
    setIni(rig, "Drive2", "FactoryBadBlocks", "40");
    setIni(rig, "Drive2", "Channels", "3");
    setIni(folder + "System.ini", "OPTION", "BadInfoByPlane", "1");
    setIni(folder + "System.ini", "OPTION", "BadInfoByDie", "1");
    mp::setProgramFolder(folder);

    mp::TMainForm form;
    form.show();
    mp::MainFormParts& p = form.parts();
    bool ok = until([&] { return p.MI_PretestErrorCode->isEnabled() && !form.scanning(); }, 15000);
    p.PC_Main->setCurrentIndex(mp::kTsIdTable);
    pump(400); // the selection refresh
    mp::IdTablePage& page = *p.idTable;
    auto select = [&](int port) {
        p.ports[size_t(port)].SBT_Device->click();
        pump(400);
    };
    // Returns false when the lease is still held after 30 s.
    auto press = [&](const char* button) {
        p.get<QToolButton>(button)->click();
        pump(50);
        return until([&] { return !p.jobLease; }, 30000);
    };
    select(2);
    const std::pair<const char*, const char*> views[] = {
        {"SBT_IdentifyController", "id_table_identify_controller.png"},
        {"SBT_IdentifyNamespace", "id_table_identify_namespace.png"},
        {"SBT_GetSmart", "id_table_smart.png"},
    };
    for (const auto& [button, name] : views) {
        ok &= press(button);
        ok &= grab(&form, out, name);
    }
    // The handler is called by hand after each change of the box; unchecking afterwards keeps raw
    // data out of the shots that follow.
    page.CB_ShowRawData->setChecked(true);
    page.CB_ShowRawDataClick();
    ok &= grab(&form, out, "id_table_raw_data.png");
    page.CB_ShowRawData->setChecked(false);
    page.CB_ShowRawDataClick();

    // Ctrl+Shift+M brings "Get MPInfo" out; the RDT drive's record is read
    // from flash.
    p.get<QToolButton>("SBT_GetMpInfo")->show();
    // Port 3 holds the drive generated in the RDT state, the fourth entry of options.states.
    select(3);
    ok &= press("SBT_GetMpInfo");
    ok &= grab(&form, out, "id_table_mpinfo.png");

    // The boot ROM has no SMART log: the list says so instead of keeping
    // the last drive's rows.
    select(0);
    ok &= press("SBT_GetSmart");
    ok &= grab(&form, out, "id_table_error.png");

    // Back to port 2, the ISP drive whose rig entries were edited above.
    select(2);
    ok &= press("SBT_FlashMap");
    ok &= until([&] { return page.FM_FlashMapInfo->isVisible(); }, 5000);
    ok &= grab(page.FM_FlashMapInfo, out, "flash_map.png");
    page.FM_FlashMapInfo->close();

    // A right click on port 2's status label opens the bad-block form, which gets the same 30 s a
    // job gets.
    page.LB_DeviceStatus1MouseDown(2, Qt::RightButton);
    ok &= until([&] { return page.FM_BadInfo->isVisible(); }, 30000);
    ok &= grab(page.FM_BadInfo, out, "bad_info.png");
    page.FM_BadInfo->close();
    form.hide();
    return ok;
}
