// The window over a simulated station written by mkstation: four drives, one
// in each firmware state, copied for every test from one generated template
// (its keys take a while), with the rig edits the fixture tests need.
#pragma once

#include "WindowFixture.h"
#include "common/IniFile.h"
#include "tools/mkstation/StationGenerator.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mp::test {

inline const std::string& stationTemplate() {
    static TempDir dir;
    static const bool made = [] {
        station::StationOptions o;
        o.states = {station::DriveState::Rom, station::DriveState::MpIsp, station::DriveState::Isp,
                    station::DriveState::Rdt};
        o.signingLibrary = APP_TESTS_SIGNING_LIBRARY;
        return station::generateStation(dir.str(), o).ok;
    }();
    EXPECT_TRUE(made);
    static const std::string path = dir.str();
    return path;
}

inline void editIni(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
    IniFile ini(path);
    ini.writeString(section, key, value);
    ASSERT_TRUE(ini.saveAs(path));
}

// A station folder ready for a run: no real waits (the station's clock
// moves by what the drives "take") and a time limit no run reaches.
inline void copyStation(const std::string& to) {
    namespace fs = std::filesystem;
    fs::copy(stationTemplate(), to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    editIni(to + "Sim/Rig.ini", "Station", "TimeScalePercent", "0");
    editIni(to + "System.ini", "INITIAL", "InitCardCmdTimeOut", "3600");
}

class SimWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        copyStation(dir.str());
    }
    // The window on the program folder's station, after its start-up scan.
    void openWindow() {
        form = std::make_unique<TMainForm>();
        form->show();
        ASSERT_TRUE(
            waitFor([this] { return p().MI_PretestErrorCode->isEnabled() && !form->scanning(); }, 15000));
    }
    void editRig(const std::string& section, const std::string& key, const std::string& value) {
        editIni(dir.str() + "Sim/Rig.ini", section, key, value);
    }
    void editSystem(const std::string& section, const std::string& key, const std::string& value) {
        editIni(dir.str() + "System.ini", section, key, value);
    }
    // The four drives on one KV734 board, in the board's slot order.
    void makePcie() {
        editRig("Station", "Fixture", "pcie");
        editRig("Station", "TesterBoards", "KV734");
        const int slotOrder[] = {3, 4, 8, 7};
        for (int i = 0; i < 4; ++i) {
            editRig(drive(i), "Board", "0");
            editRig(drive(i), "Slot", std::to_string(slotOrder[i]));
        }
    }
    // The four drives in the sockets of one tester hub.
    void makeUsb() {
        editRig("Station", "Fixture", "usb");
        editRig("Station", "TesterHubs", "1");
        editRig("Station", "HubPorts", "4");
        for (int i = 0; i < 4; ++i) {
            editRig(drive(i), "Attach", "socket");
            editRig(drive(i), "Hub", "0");
            editRig(drive(i), "Port", std::to_string(i + 1));
        }
    }
    static std::string drive(int i) { return "Drive" + std::to_string(i); }
};

} // namespace mp::test
