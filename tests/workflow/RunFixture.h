// A simulated station written by mkstation, copied afresh for every test,
// with its rig and settings adjusted by the test, and a run driven to its
// end the way a front end drives it.
#pragma once

#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "platform/sim/SimStation.h"
#include "tests/common/TempDir.h"
#include "tools/mkstation/StationGenerator.h"
#include "workflow/HeadlessRequest.h"
#include "workflow/RunControl.h"
#include "workflow/Station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace mp::test {

// Records what the engine shows, as a front end would.
class RecordingView : public RunView {
public:
    void portStatus(int port, const PortStatus& s) override {
        if (onStatus) onStatus(port, s); // may throw, as a front end might
        std::lock_guard g(lock_);
        statuses[port].push_back(s);
    }
    // Runs on the worker's thread before a status is recorded.
    std::function<void(int port, const PortStatus& s)> onStatus;
    void runTime(const std::string& text) override {
        std::lock_guard g(lock_);
        times.push_back(text);
    }
    std::vector<PortStatus> of(int port) {
        std::lock_guard g(lock_);
        return statuses[port];
    }
    std::vector<std::string> timeTexts() {
        std::lock_guard g(lock_);
        return times;
    }
    bool sawText(int port, const std::string& text) {
        for (const auto& s : of(port))
            if (s.text == text) return true;
        return false;
    }

private:
    std::mutex lock_;
    std::map<int, std::vector<PortStatus>> statuses;
    std::vector<std::string> times;
};

// The generated station every test starts from (generated once: its keys
// take a while).
inline std::string stationTemplate() {
    static TempDir dir;
    static const bool made = [] {
        station::StationOptions o;
        o.states = {station::DriveState::Rom, station::DriveState::MpIsp, station::DriveState::Isp,
                    station::DriveState::Rdt};
        o.signingLibrary = WORKFLOW_SIGNING_LIBRARY;
        return station::generateStation(dir.str(), o).ok;
    }();
    EXPECT_TRUE(made);
    return dir.str();
}

class RunFixture : public ::testing::Test {
public:
    void SetUp() override {
        std::filesystem::copy(stationTemplate(), dir.str(), std::filesystem::copy_options::recursive);
        setProgramFolder(dir.str());
        // No real waits: the station's clock moves by what the drives "take".
        editRig("Station", "TimeScalePercent", "0");
        editSystem("INITIAL", "InitCardCmdTimeOut", "3600");
    }
    void TearDown() override {
        run.reset();
        station.reset();
        setProgramFolder({});
    }

    // Starts afresh from the generated station (table tests).
    void restart() {
        TearDown();
        std::filesystem::remove_all(dir.str());
        SetUp();
        messages.all.clear();
        started = StartOutcome{};
    }

    std::string path(const std::string& rel) const { return resolvePath(rel, dir.str()); }
    void editIni(const std::string& rel, const std::string& section, const std::string& key,
                 const std::string& value) {
        IniFile ini(path(rel));
        ini.writeString(section, key, value);
        ASSERT_TRUE(ini.saveAs(path(rel)));
    }
    void editRig(const std::string& section, const std::string& key, const std::string& value) {
        editIni("Sim/Rig.ini", section, key, value);
    }
    void editSystem(const std::string& section, const std::string& key, const std::string& value) {
        editIni("System.ini", section, key, value);
    }
    void editConfig(const std::string& key, const std::string& value,
                    const std::string& section = "TESTPROCEDURE") {
        editIni("Config/KV5190DL_BiCS5_512GB.ini", section, key, value);
    }
    // Keeps only the first n drives of the rig.
    void keepDrives(int n) {
        std::string list;
        for (int i = 0; i < n; ++i)
            list += (i ? ",Drive" : "Drive") + std::to_string(i);
        editRig("Station", "Drives", list);
    }

    sim::SimStation& sim() { return *dynamic_cast<sim::SimStation*>(station->os()); }

    // Opens the station and scans it as the window's start-up does.
    void openAndScan() {
        std::string error;
        station = Station::open(160 * 1024, &error);
        ASSERT_TRUE(station && station->hasPlatform()) << error;
        auto lease = station->tryBegin(Station::Activity::Scan);
        ASSERT_TRUE(lease);
        station->rescan(lease, true, scanSettingsOf(loadStationSettings().System));
    }

    // Start, then the finish timer until the run is closed.
    bool startRun(RunRequest request) {
        run = std::make_unique<RunControl>(*station, view);
        return run->Start(request, messages, started);
    }
    FinishOutcome finishRun(int timeoutMs = 60000) {
        FinishOutcome f;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            f = run->FinishTick();
            if (f.finished) return f;
            run->AutoAdvanceTick();
            if (onTick) onTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the run did not finish";
        return f;
    }
    FinishOutcome runAll(const std::string& config = {}) {
        HeadlessRequest req = loadRunRequest(config);
        EXPECT_TRUE(req.ok) << req.error;
        if (!startRun(req.request)) {
            ADD_FAILURE() << "the run did not start: " << messagesText();
            return {};
        }
        return finishRun();
    }
    std::string messagesText() const {
        std::string s;
        for (const auto& m : messages.all)
            s += std::string(1, m.kind) + ": " + m.text + "\n";
        return s;
    }
    std::string readText(const std::string& rel) {
        std::string s;
        readTextFile(path(rel), s);
        return s;
    }
    std::vector<uint8_t> readBytes(const std::string& rel) {
        std::vector<uint8_t> b;
        readWholeFile(path(rel), b);
        return b;
    }

    TempDir dir;
    std::unique_ptr<Station> station;
    std::unique_ptr<RunControl> run;
    RecordingView view;
    RecordingMessageSink messages;
    StartOutcome started;
    std::function<void()> onTick;
};

} // namespace mp::test
