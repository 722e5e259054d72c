// The generated station turned into a tester station: its four drives put
// on PCIe tester boards or into USB sockets, with a power view that records
// what the power procedures show.
#pragma once

#include "tester/PowerControl.h"
#include "tests/workflow/RunFixture.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace mp::test {

class RecordingPowerView : public PowerView {
public:
    void status(const std::string& text) override {
        if (!text.empty()) texts.push_back(text);
    }
    void controls(const PowerControls& c) override {
        auto take = [](const std::optional<bool>& from, std::optional<bool>& to) {
            if (from) to = from;
        };
        take(c.powerOn, shown.powerOn);
        take(c.powerOff, shown.powerOff);
        take(c.start, shown.start);
        take(c.startShown, shown.startShown);
        take(c.baseForm, shown.baseForm);
        take(c.portPanel, shown.portPanel);
    }
    void problem(const std::string& text) override { problems.push_back(text); }
    void keepAlive() override { ++keptAlive; }

    std::vector<std::string> texts, problems;
    PowerControls shown; // the controls as they stand after every change
    int keptAlive = 0;
};

class FixtureStation : public RunFixture {
public:
    // Drive i on board placement[i].first, physical slot placement[i].second.
    void makePcie(const std::string& boards, const std::vector<std::pair<int, int>>& placement) {
        editRig("Station", "Fixture", "pcie");
        editRig("Station", "TesterBoards", boards);
        for (size_t i = 0; i < placement.size(); ++i) {
            editRig(drive(i), "Board", std::to_string(placement[i].first));
            editRig(drive(i), "Slot", std::to_string(placement[i].second));
        }
        keepDrives(int(placement.size()));
    }
    // The board's own order: drive i takes port i on one KV734 board.
    void makePcie() { makePcie("KV734", {{0, 3}, {0, 4}, {0, 8}, {0, 7}}); }
    // Drive i in socket sockets[i] = {hub, port}.
    void makeUsb(const std::vector<std::pair<int, int>>& sockets, int hubs = 2) {
        editRig("Station", "Fixture", "usb");
        editRig("Station", "TesterHubs", std::to_string(hubs));
        editRig("Station", "HubPorts", "4");
        for (size_t i = 0; i < sockets.size(); ++i) {
            editRig(drive(i), "Attach", "socket");
            editRig(drive(i), "Hub", std::to_string(sockets[i].first));
            editRig(drive(i), "Port", std::to_string(sockets[i].second));
        }
        keepDrives(int(sockets.size()));
    }
    void makeUsb() { makeUsb({{0, 1}, {0, 2}, {0, 3}, {0, 4}}, 1); }
    // Adds an empty socket as the last drive section.
    void addEmptySocket(int index, int hub, int port) {
        editRig(drive(size_t(index)), "Attach", "socket");
        editRig(drive(size_t(index)), "Hub", std::to_string(hub));
        editRig(drive(size_t(index)), "Port", std::to_string(port));
        editRig(drive(size_t(index)), "Empty", "1");
        IniFile rig(path("Sim/Rig.ini"));
        editRig("Station", "Drives", rig.readString("Station", "Drives") + "," + drive(size_t(index)));
    }
    void formatAfterRun(bool keepPower) {
        editSystem("OPTION", "ShowFormatDisk", "1");
        editSystem("FUNCTION", "DoNotPowerOff", keepPower ? "1" : "0");
        editConfig("FormatSet", "1");
        editConfig("FormatFS", "1");
    }
    static std::string drive(size_t i) { return "Drive" + std::to_string(i); }

    // The port whose map entry holds the given rig drive; -1 when none.
    int portOfDrive(int index) {
        const int number = sim().drivePhysicalNumber(index);
        for (int p = 0; p < kPorts; ++p) {
            const KV5190DL* c = station->model().map[size_t(p)].controller;
            if (number >= 0 && c && c->IsAttached() && c->device()->deviceNumber() == number) return p;
        }
        return -1;
    }

    PowerOutcome powerOff() {
        auto lease = station->tryBegin(Station::Activity::Power);
        return station->powerOff(lease, power, station->powerRequest(loadStationSettings().System));
    }
    // Power ON and the rescan after it.
    PowerOutcome powerOn() {
        auto lease = station->tryBegin(Station::Activity::Power);
        const TSystemIni system = loadStationSettings().System;
        PowerOutcome o = station->powerOn(lease, power, station->powerRequest(system));
        if (o.rescanDue) station->rescan(lease, true, scanSettingsOf(system));
        return o;
    }

    // A production run whose finish switches power through the power view.
    FinishOutcome runWithPower(RunRequest request) {
        run = std::make_unique<RunControl>(*station, view);
        run->setPowerView(&power);
        if (!run->Start(request, messages, started)) {
            ADD_FAILURE() << "the run did not start: " << messagesText();
            return {};
        }
        return finishRun();
    }
    FinishOutcome runWithPower() {
        HeadlessRequest req = loadRunRequest({});
        EXPECT_TRUE(req.ok) << req.error;
        return runWithPower(req.request);
    }

    std::vector<std::string> traceLines(const std::string& needle) {
        std::vector<std::string> out;
        std::istringstream lines(readText("Sim/Trace.jsonl"));
        std::string l;
        while (std::getline(lines, l))
            if (l.find(needle) != std::string::npos) out.push_back(l);
        return out;
    }

    RecordingPowerView power;
};

} // namespace mp::test
