// Whole stations with a tester: the drives map to the board's slots or the
// sockets, power goes off and on, each port's outcome reaches the board,
// the run ends with the drives switched off, Repeat MP cycles them until it
// is stopped, and a board or an installer that fails takes only its own
// part down.
#include "tests/workflow/FixtureStation.h"

#include "common/NumberUtil.h"
#include "hostutil/DiskPart.h"

#include <array>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

namespace mp::test {
namespace {

TEST_F(FixtureStation, PcieDrivesMapToPortsInTheBoardsSlotOrder) {
    struct Case {
        const char* boards;
        std::vector<std::pair<int, int>> placement; // board, slot of drive i
        std::vector<int> ports;                     // port of drive i
    };
    const Case cases[] = {
        {"KV734", {{0, 3}, {0, 4}, {0, 8}, {0, 7}}, {0, 1, 2, 3}},
        // The 8-port board: slots 1, 2, 3, 4, 8, 7, 6, 5.
        {"KV733", {{0, 5}, {0, 6}, {0, 7}, {0, 8}}, {7, 6, 5, 4}},
        {"KV734,KV734", {{0, 4}, {1, 3}, {1, 7}, {0, 8}}, {1, 4, 7, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boards);
        restart();
        makePcie(c.boards, c.placement);
        openAndScan();
        ASSERT_TRUE(station->testerPresent());
        PortMask expected = 0;
        for (size_t i = 0; i < c.ports.size(); ++i) {
            const int p = c.ports[i];
            expected |= PortMask(1u << p);
            EXPECT_EQ(portOfDrive(int(i)), p) << "drive " << i;
            const auto& slot = station->model().map[size_t(p)].slot;
            EXPECT_EQ(slot[0], uint32_t(c.placement[i].second - 1));
            EXPECT_EQ(slot[2], uint32_t(c.placement[i].first));
        }
        EXPECT_EQ(station->model().sets.PresentPorts, expected);
    }
}

TEST_F(FixtureStation, UsbSocketsFollowTheirPortWordOrTheirPlace) {
    for (const char* portInfo : {"1", "0"}) {
        SCOPED_TRACE(portInfo);
        restart();
        makeUsb({{0, 3}, {0, 1}, {1, 2}, {0, 2}});
        addEmptySocket(4, 1, 1);
        editRig("Station", "SocketPortInfo", portInfo);
        openAndScan();
        ASSERT_TRUE(station->usbBridgeMode());
        EXPECT_EQ(station->deviceCount(), 5);
        const int ports[] = {2, 0, 5, 1};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(portOfDrive(i), ports[i]) << "drive " << i;
        EXPECT_EQ(station->panels()[4].modeLabel, "No Card");
        EXPECT_EQ(station->model().sets.PresentPorts, 0x0037);
    }

    // " Fix USB Port" records every socket's place and maps by the file.
    auto lease = station->tryBegin(Station::Activity::Scan);
    ScanOutcome fixed;
    ASSERT_TRUE(station->fixUsbPorts(lease, scanSettingsOf(loadStationSettings().System), fixed));
    IniFile fix(sim().hostPath("C:\\FixUsbPort.set"));
    int keys = 0;
    for (int k = 1; k <= kPorts; ++k)
        keys += fix.readString("INITIAL", "PORTINDEX" + std::to_string(k)).empty() ? 0 : 1;
    EXPECT_EQ(keys, 5);
    EXPECT_EQ(fixed.deviceCount, 5);
    EXPECT_EQ(__builtin_popcount(station->model().sets.PresentPorts), 5);
}

TEST_F(FixtureStation, AnEmptySocketHoldsItsPlace) {
    // The second socket's bridge claims the empty socket's place: the scan
    // binds whatever reached that place first, the empty socket included.
    makeUsb({{0, 1}, {0, 2}});
    editRig("Drive0", "Empty", "1");
    editRig("Drive1", "LocationPort", "1");
    openAndScan();
    EXPECT_EQ(station->deviceCount(), 1);
    EXPECT_EQ(station->panels()[0].modeLabel, "No Card");
}

TEST_F(FixtureStation, PowerOffAndOnOnEachFixture) {
    struct Case {
        const char* fixture;
        std::vector<std::string> offTexts, onTexts;
    };
    const Case cases[] = {
        {"pcie",
         {kWaitTesterDisable, kWaitTesterPowerOff, kWaitSystemDetach, kTesterPowerOffComplete},
         {kWaitTesterPowerOn, kWaitTesterEnable, kWaitSystemAttach, kTesterPowerOnComplete}},
        {"usb", {}, {"Wait device Power On 10", "Wait device Power On 9"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        restart();
        const std::string fixture = c.fixture;
        if (fixture == "pcie") makePcie();
        if (fixture == "usb") makeUsb();
        openAndScan();
        const PortMask present = station->model().sets.PresentPorts;
        ASSERT_EQ(present, 0x000F);

        power = RecordingPowerView();
        const PowerOutcome off = powerOff();
        EXPECT_TRUE(off.ok) << (off.problems.empty() ? "" : off.problems[0]);
        EXPECT_EQ(power.texts, c.offTexts);
        for (int i = 0; i < 4; ++i) {
            if (fixture == "usb") {
                EXPECT_FALSE(sim().socketPowered(i)) << i;
                EXPECT_TRUE(sim().driveOnBus(i)) << "the bridge stays";
            } else {
                EXPECT_FALSE(sim().driveOnBus(i)) << i;
            }
            EXPECT_EQ(station->panels()[size_t(i)].glyph, PortGlyph::DeviceNo);
        }
        EXPECT_EQ(power.shown.powerOn, true);
        EXPECT_EQ(power.shown.portPanel, false);
        EXPECT_EQ(power.shown.baseForm, true);

        power = RecordingPowerView();
        const PowerOutcome on = powerOn();
        EXPECT_TRUE(on.ok);
        EXPECT_TRUE(on.rescanDue);
        const size_t shown = std::min(power.texts.size(), c.onTexts.size());
        EXPECT_EQ(std::vector<std::string>(power.texts.begin(), power.texts.begin() + ptrdiff_t(shown)),
                  c.onTexts);
        EXPECT_GT(power.keptAlive, 0);
        EXPECT_EQ(power.shown.powerOff, true);
        EXPECT_EQ(power.shown.start, true);
        EXPECT_EQ(station->model().sets.PresentPorts, present);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(fixture == "usb" ? sim().socketPowered(i) : sim().driveOnBus(i)) << i;
    }
}

// Power ON in a command-line pass ends the pass: the rescan at once, then
// 2000 ms for the system to take the drives in, and the front end is asked
// to close instead of arming the rescan that would start the pass again.
TEST_F(FixtureStation, PowerOnInACommandLinePassRescansWaitsAndAsksToClose) {
    keepDrives(2);
    editSystem("OPTION", "UsbPowerOnWaitTime", "0");
    openAndScan();
    for (bool commandLine : {false, true}) {
        SCOPED_TRACE(commandLine);
        powerOff();
        auto lease = station->tryBegin(Station::Activity::Power);
        const TSystemIni system = loadStationSettings().System;
        PowerRequest request = station->powerRequest(system);
        request.commandLine = commandLine;
        const uint64_t before = station->os()->tickCount();
        const Station::PowerOnOutcome o =
            station->powerOnAndRescan(lease, power, request, scanSettingsOf(system));
        const uint64_t took = station->os()->tickCount() - before;
        EXPECT_TRUE(o.power.ok);
        EXPECT_EQ(o.scan.deviceCount, 2);
        EXPECT_EQ(station->deviceCount(), 2);
        EXPECT_EQ(o.closeDue, commandLine);
        if (commandLine)
            EXPECT_GE(took, 2000u);
        else
            EXPECT_LT(took, 2000u);
    }
}

TEST_F(FixtureStation, ARunEndsWithPowerOffAndEachOutcomeOnTheBoard) {
    makePcie();
    editRig("Drive1", "PretestCode", "0x0D01");
    openAndScan();
    const FinishOutcome f = runWithPower();
    ASSERT_EQ(f.ports.size(), 4u) << messagesText();
    EXPECT_FALSE(f.ports[1].pass);
    EXPECT_TRUE(f.powerOffDue);
    EXPECT_TRUE(f.poweredOff);
    EXPECT_TRUE(f.restartOffered);
    EXPECT_FALSE(f.repeatDue);
    // The board shows pass (1) or fail (0) on each port's slot.
    const int results[] = {1, 0, 1, 1};
    for (int p = 0; p < 4; ++p)
        EXPECT_EQ(sim().testerPortResult(0, p + 1), results[p]) << p;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(sim().driveOnBus(i));
    EXPECT_NE(std::find(power.texts.begin(), power.texts.end(), kTesterPowerOffComplete), power.texts.end());
    EXPECT_EQ(power.shown.startShown, false);
    EXPECT_EQ(power.shown.powerOn, true);
    EXPECT_EQ(power.shown.powerOff, false);
    EXPECT_EQ(power.shown.baseForm, true);
    EXPECT_EQ(station->activity(), Station::Activity::Idle);
}

TEST_F(FixtureStation, AfterARunAFailedSocketGoesOffWithoutTheNotice) {
    makeUsb();
    editRig("Station", "Trace", "1");
    editRig("Drive1", "PretestCode", "0x0D01");
    openAndScan();
    const FinishOutcome f = runWithPower();
    ASSERT_TRUE(f.poweredOff);
    for (int i = 0; i < 4; ++i) {
        const std::string d = "{\"drive\":\"Drive" + std::to_string(i) + "\"";
        EXPECT_EQ(traceLines(d + ",\"t\"").empty(), false);
        size_t notices = 0, offs = 0;
        for (const std::string& l : traceLines(d)) {
            notices += l.find("\"op\":\"GPIO/05\"") != std::string::npos;
            offs += l.find("\"op\":\"GPIO/02\",\"arg\":0") != std::string::npos;
        }
        EXPECT_EQ(notices, i == 1 ? 0u : 1u) << i;
        EXPECT_EQ(offs, 1u) << i;
        EXPECT_FALSE(sim().socketPowered(i));
    }
}

TEST_F(FixtureStation, KeepingThePowerIsTheOperatorsOrTheCommandLinesChoice) {
    struct Case {
        bool shown, checked, autoInitialise;
        bool poweredOff;
    };
    const Case cases[] = {
        {true, true, false, false},
        {false, true, false, true}, // a hidden box takes no part
        {true, false, true, false},
        {true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shown << c.checked << c.autoInitialise);
        restart();
        makePcie();
        keepDrives(1);
        openAndScan();
        HeadlessRequest req = loadRunRequest({});
        ASSERT_TRUE(req.ok);
        req.request.visible.notPowerOff = c.shown;
        req.request.options.NotPowerOFF = c.checked;
        req.request.autoInitialise = c.autoInitialise;
        const FinishOutcome f = runWithPower(req.request);
        EXPECT_EQ(f.poweredOff, c.poweredOff);
        EXPECT_EQ(f.restartOffered, c.poweredOff);
        EXPECT_EQ(f.closeAfterScan, c.autoInitialise);
        EXPECT_EQ(sim().driveOnBus(0), !c.poweredOff);
        if (!c.poweredOff) {
            EXPECT_EQ(power.shown.start, true);
        }
    }
}

TEST_F(FixtureStation, RepeatMpCyclesThePowerBeforeEachRun) {
    makePcie();
    keepDrives(2);
    editSystem("FUNCTION", "ShowRepeatMP", "1");
    openAndScan();
    HeadlessRequest req = loadRunRequest({});
    ASSERT_TRUE(req.ok);
    req.request.options.RepeatMP = true;
    FinishOutcome f = runWithPower(req.request);
    ASSERT_TRUE(f.repeatDue);
    for (int round = 2; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(f.restartOffered);
        power = RecordingPowerView();
        // The serial field shows where the last Start left off, as the
        // window's does.
        req.request.config.SERIALBEGIN = started.serialBegin;
        ASSERT_TRUE(run->RepeatMp(f, req.request, messages, started)) << messagesText();
        // ReStart switched the drives back on and scanned before Start.
        EXPECT_NE(std::find(power.texts.begin(), power.texts.end(), kTesterPowerOnComplete),
                  power.texts.end());
        f = finishRun();
        ASSERT_EQ(f.ports.size(), 2u);
        EXPECT_EQ(f.ports[1].serial, format("KA%018d", 2 * round));
        EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
        EXPECT_TRUE(f.poweredOff);
    }
    EXPECT_FALSE(sim().driveOnBus(0));
}

// The operator's Stop, from the window's thread or any other: the run under
// way ends as ever and no run follows; a stop in the pause between two runs
// starts none. Each stop ends one series only.
TEST_F(FixtureStation, AStopEndsTheRepeatSeriesAfterTheRunUnderWay) {
    makePcie();
    keepDrives(1);
    editSystem("FUNCTION", "ShowRepeatMP", "1");
    openAndScan();
    HeadlessRequest req = loadRunRequest({});
    ASSERT_TRUE(req.ok);
    req.request.options.RepeatMP = true;
    run = std::make_unique<RunControl>(*station, view);
    run->setPowerView(&power);
    ASSERT_TRUE(run->Start(req.request, messages, started)) << messagesText();
    std::thread([this] { run->stopRepeat(); }).join();
    FinishOutcome f = finishRun();
    ASSERT_EQ(f.ports.size(), 1u);
    EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
    EXPECT_FALSE(f.repeatDue);
    EXPECT_FALSE(run->repeatStopAsked());

    // The next series repeats until it is stopped in its turn.
    req.request.config.SERIALBEGIN = started.serialBegin;
    ASSERT_TRUE(run->ReStart(req.request, messages, started)) << messagesText();
    f = finishRun();
    ASSERT_TRUE(f.repeatDue);
    ASSERT_TRUE(f.poweredOff);
    run->stopRepeat();
    req.request.config.SERIALBEGIN = started.serialBegin;
    EXPECT_FALSE(run->RepeatMp(f, req.request, messages, started));
    EXPECT_FALSE(run->active());
    EXPECT_FALSE(sim().driveOnBus(0)) << "no ReStart switched the drives on";
    EXPECT_TRUE(messages.all.empty()) << messagesText();
}

TEST_F(FixtureStation, ABoardLeavingMidRunFailsOnlyItsPorts) {
    makePcie("KV734,KV734", {{0, 3}, {0, 4}, {1, 3}, {1, 4}});
    editRig("Station", "BoardGone", "1");
    editRig("Station", "BoardGoneAt", "60");
    openAndScan();
    ASSERT_EQ(station->model().sets.PresentPorts, 0x0033);
    const FinishOutcome f = runWithPower();
    ASSERT_EQ(f.ports.size(), 4u) << messagesText();
    EXPECT_TRUE(f.ports[0].pass) << f.ports[0].status;
    EXPECT_TRUE(f.ports[1].pass) << f.ports[1].status;
    EXPECT_FALSE(f.ports[2].pass);
    EXPECT_FALSE(f.ports[3].pass);
    EXPECT_EQ(sim().testerPortResult(0, 1), 1);
    EXPECT_EQ(sim().testerPortResult(0, 2), 1);
    // The board that left could show nothing: the operator hears of its ports.
    const auto& problems = f.problems;
    EXPECT_NE(std::find(problems.begin(), problems.end(),
                        "Tester board 2 port 1 ([Port5]): the result could not be shown"),
              problems.end());
    EXPECT_TRUE(f.poweredOff);
    EXPECT_FALSE(sim().driveOnBus(0));
}

TEST_F(FixtureStation, AnInstallerThatFailsOrHangsEndsThePowerStep) {
    struct Case {
        const char* fault;
        const char* problem;
    };
    const Case cases[] = {
        {"fail", "The driver installer failed (rescan -sync): exit code 1"},
        {"hang", "The driver installer did not end within 60 s (rescan -sync)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        restart();
        makePcie();
        editRig("Station", "InstallerFault", c.fault);
        openAndScan();
        power = RecordingPowerView();
        const PowerOutcome on = powerOn();
        EXPECT_FALSE(on.ok);
        EXPECT_EQ(power.problems, std::vector<std::string>{c.problem});
        EXPECT_EQ(power.texts,
                  (std::vector<std::string>{kWaitTesterPowerOn, kWaitTesterEnable, kWaitSystemAttach}));
        // The window is usable again and the step can be tried again.
        EXPECT_EQ(power.shown.baseForm, true);
        EXPECT_EQ(power.shown.powerOn, true);
        EXPECT_EQ(power.shown.powerOff, true);
    }
}

TEST_F(FixtureStation, AfterAPowerCycleEachDriveIsFormattedWhereItIsNow) {
    makePcie();
    formatAfterRun(true);
    // Drive 1 leaves the bus during its run: after the tester's power cycle
    // the drives behind it come back under lower disk numbers.
    editRig("Drive1", "Fault", "gone");
    editRig("Drive1", "FaultAt", "20");
    openAndScan();
    HeadlessRequest req = loadRunRequest({});
    ASSERT_TRUE(req.ok);
    req.request.options.FormatLabel = "A&B";
    const FinishOutcome f = runWithPower(req.request);
    ASSERT_EQ(f.ports.size(), 4u) << messagesText();
    EXPECT_FALSE(f.ports[1].pass);
    EXPECT_FALSE(f.poweredOff);
    for (int i : {0, 2, 3}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(f.ports[size_t(i)].pass) << f.ports[size_t(i)].status;
        const char letter = station->model().records[size_t(i)].DriveLetter;
        ASSERT_NE(letter, 0);
        EXPECT_EQ(sim().volumeLetterOfDisk(sim().drivePhysicalNumber(i)), char(std::toupper(letter)));
    }
    EXPECT_NE(std::find(f.problems.begin(), f.problems.end(),
                        "[Port2]: the drive did not come back after the power cycle and was not formatted"),
              f.problems.end());
    // The label reaches the script as one quoted word, '&' and all.
    size_t formats = 0;
    for (const auto& l : sim().launches())
        if (l.program == "diskpart" &&
            l.input.find("format quick fs=ntfs label=\"A&B\"\r\n") != std::string::npos)
            ++formats;
    EXPECT_EQ(formats, 3u);
}

TEST_F(FixtureStation, BehindUsbBridgesEachWorkerCyclesItsSocketBeforeFormatting) {
    makeUsb();
    keepDrives(2);
    formatAfterRun(true);
    editRig("Station", "Trace", "1");
    openAndScan();
    const FinishOutcome f = runWithPower();
    ASSERT_EQ(f.ports.size(), 2u) << messagesText();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(f.ports[size_t(i)].pass) << f.ports[size_t(i)].status;
        const std::string d = "{\"drive\":\"Drive" + std::to_string(i) + "\"";
        std::vector<std::string> ops;
        for (const std::string& l : traceLines(d))
            if (l.find("GPIO/05") != std::string::npos || l.find("GPIO/02") != std::string::npos)
                ops.push_back(l.substr(l.find("\"op\""), 23));
        EXPECT_EQ(ops,
                  (std::vector<std::string>{"\"op\":\"GPIO/05\",\"arg\":0,", "\"op\":\"GPIO/02\",\"arg\":0,",
                                            "\"op\":\"GPIO/02\",\"arg\":1,"}));
        const char letter = station->model().records[size_t(i)].DriveLetter;
        EXPECT_EQ(sim().volumeLetterOfDisk(sim().drivePhysicalNumber(i)), char(std::toupper(letter)));
    }
}

// Behind USB bridges each worker cycles its socket and formats its drive
// under ThreadFormat, one worker at a time, and formats the drive where it
// sits after the cycle: bridges that reset come back under the lowest free
// disk number, here one a drive that left the bus gave up, so the numbers
// of the scan name other disks (or none) by the time of the format.
TEST_F(FixtureStation, BehindUsbBridgesEachDriveIsFormattedWhereItSitsAfterItsCycle) {
    editRig("Station", "Fixture", "usb");
    editRig("Station", "TesterHubs", "1");
    editRig("Station", "HubPorts", "4");
    editRig("Drive0", "Attach", "nvme");
    for (int i = 1; i < 4; ++i) {
        editRig(drive(size_t(i)), "Attach", "socket");
        editRig(drive(size_t(i)), "Hub", "0");
        editRig(drive(size_t(i)), "Port", std::to_string(i));
        editRig(drive(size_t(i)), "Reattach", "1");
    }
    keepDrives(4);
    formatAfterRun(true);
    openAndScan();
    ASSERT_TRUE(station->usbBridgeMode());
    // The driver installer takes the NVMe drive off the bus: its disk
    // number, below the sockets' numbers, is free.
    ASSERT_TRUE(writeFile(sim().hostPath("C:\\Windows\\DrvInstall.exe"), std::vector<uint8_t>(16, 1)));
    ShellExecuteInfo remove;
    remove.file = "C:\\Windows\\DrvInstall.exe";
    remove.parameters = "remove \"NVM Express\"";
    remove.verb = "runas";
    OsHandle process = kInvalidOsHandle;
    ASSERT_TRUE(sim().shellExecute(remove, process).ok);
    ASSERT_FALSE(sim().driveOnBus(0));
    std::array<int, kPorts> driveAt{};
    driveAt.fill(-1);
    std::array<int, 4> numberAtScan{};
    for (int i = 1; i < 4; ++i) {
        numberAtScan[size_t(i)] = sim().drivePhysicalNumber(i);
        ASSERT_GE(portOfDrive(i), 0) << i;
        driveAt[size_t(portOfDrive(i))] = i;
    }

    std::mutex m;
    int inFlight = 0, most = 0;
    std::vector<std::string> wrongDisk;
    HostTools tools = HostTools::system();
    tools.formatDisk = [&, format = tools.formatDisk](Os& os, int disk, int fs, const std::string& label,
                                                      int port, char letter) {
        {
            std::lock_guard g(m);
            most = std::max(most, ++inFlight);
            const int here = sim().drivePhysicalNumber(driveAt[size_t(port)]);
            if (disk != here)
                wrongDisk.push_back(mp::format("[Port%d]: disk %d, drive on %d", port + 1, disk, here));
        }
        // Room for another worker to come in, were the formats not serialised.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool ok = format(os, disk, fs, label, port, letter);
        std::lock_guard g(m);
        --inFlight;
        return ok;
    };
    run = std::make_unique<RunControl>(*station, view, tools);
    run->setPowerView(&power);
    HeadlessRequest req = loadRunRequest({});
    ASSERT_TRUE(req.ok) << req.error;
    ASSERT_TRUE(run->Start(req.request, messages, started)) << messagesText();
    const FinishOutcome f = finishRun();
    ASSERT_EQ(f.ports.size(), 3u) << messagesText();
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(wrongDisk.empty()) << wrongDisk.front();
    bool renumbered = false;
    for (const PortResult& r : f.ports) {
        const int i = driveAt[size_t(r.port)];
        SCOPED_TRACE(i);
        EXPECT_TRUE(r.pass) << r.status;
        const char letter = station->model().records[size_t(r.port)].DriveLetter;
        ASSERT_NE(letter, 0);
        EXPECT_EQ(sim().volumeLetterOfDisk(sim().drivePhysicalNumber(i)), char(std::toupper(letter)));
        renumbered = renumbered || sim().drivePhysicalNumber(i) != numberAtScan[size_t(i)];
    }
    EXPECT_TRUE(renumbered) << "the station did not renumber; the test shows nothing";
}

TEST(VolumeLabel, CharactersThatWouldEndTheLineOrTheWordAreRefused) {
    EXPECT_EQ(volumeLabelProblem("KVR Disk"), "");
    EXPECT_EQ(volumeLabelProblem("A&B"), "");
    EXPECT_EQ(volumeLabelProblem("A\r\nB"), kVolumeLabelRefused);
    EXPECT_EQ(volumeLabelProblem("A\"B"), kVolumeLabelRefused);
    EXPECT_EQ(volumeLabelProblem(std::string("A\0B", 3)), kVolumeLabelRefused);
}

} // namespace
} // namespace mp::test
