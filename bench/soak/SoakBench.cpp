// soak_bench: production runs of twelve simulated drives (no real waits),
// each drive arriving in a random state and, at random, with one fault from
// the rig's vocabulary at a random step. After every run:
//   - the run ends (no crash, no hang: a run that does not close within the
//     time limit stops the soak);
//   - every started port has exactly one new log line and a status file with
//     its final text;
//   - a PASS only for a drive the simulated station reports finished, whose
//     serial is in the port's log line;
//   - no serial handed out twice across the whole soak;
//   - the configuration changed in SERIALBEGIN only;
//   - the log file is whole lines.
// Usage: soak_bench [runs] [seed] [limit seconds per run]   (1000, time, 120)
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "platform/sim/SimStation.h"
#include "tools/mkstation/StationGenerator.h"
#include "workflow/HeadlessRequest.h"
#include "workflow/RunControl.h"
#include "workflow/RunLog.h"
#include "workflow/Station.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using namespace mp;
using Clock = std::chrono::steady_clock;

constexpr int kDrives = 12;
// The configuration whose text is compared before and after each run, apart from SERIALBEGIN.
const char* kConfig = "Config/KV5190DL_BiCS5_512GB.ini";

class QuietView : public RunView {
public:
    void portStatus(int, const PortStatus&) override {}
    void runTime(const std::string&) override {}
};

// Loads Rig.ini on construction. set changes only the in-memory copy until save writes it back.
struct Rig {
    std::string dir;
    IniFile ini;
    explicit Rig(const std::string& d) : dir(d), ini(d + "Sim/Rig.ini") {}
    void set(const std::string& section, const std::string& key, const std::string& value) {
        ini.writeString(section, key, value);
    }
    bool save() { return ini.saveAs(dir + "Sim/Rig.ini"); }
};

// One drive's arrival and fault, as the rig states them.
struct DrivePlan {
    // One of kStates. "rom+isp" is split by applyPlan into a rom state with isp installed.
    std::string state;
    std::string fault; // empty: none
};

const char* const kStates[] = {"rom", "mpisp", "isp", "rdt", "rom+isp"};
// Commands a production run sends, for the fault's step.
const char* const kSteps[] = {"C0/01", "C1/96", "C1/97", "C2/90", "06", "any"};
const char* const kFaultKinds[] = {"status", "debug", "noanswer", "leavebus", "hang", "pretest", "locked"};

// Half the drives get no fault (an odd draw returns early). Otherwise a kind and a step are drawn;
// for example, kind status gives "FwFault1=C1/96 #3 status=0/4". The draws always come in the same
// order, so a seed reproduces every plan.
DrivePlan planDrive(std::mt19937& rng) {
    DrivePlan p;
    p.state = kStates[rng() % std::size(kStates)];
    if (rng() % 2) return p;
    std::string kind = kFaultKinds[rng() % std::size(kFaultKinds)];
    std::string step = std::string(kSteps[rng() % std::size(kSteps)]) + " #" + std::to_string(1 + rng() % 6);
    if (kind == "status")
        p.fault = "FwFault1=" + step + " status=0/" + std::to_string(1 + rng() % 6);
    else if (kind == "debug")
        p.fault = "FwFault1=" + step + " debug=5102";
    else if (kind == "noanswer")
        p.fault = "FwFault1=" + step + " noanswer";
    else if (kind == "leavebus")
        p.fault = "FwFault1=" + step + " leavebus";
    else if (kind == "hang")
        p.fault = "FwFault1=" + step + " hang=600";
    else if (kind == "pretest")
        p.fault = "PretestCode=0x0D01";
    else
        p.fault = "Locked=1";
    return p;
}

// Deletes every key a plan can set before applying this one, so a fault from the previous run
// cannot carry over. The fault is split at its first '=': "FwFault1=C0/01 #2 hang=600" becomes key
// FwFault1 with value "C0/01 #2 hang=600".
void applyPlan(Rig& rig, int drive, const DrivePlan& p) {
    const std::string s = "Drive" + std::to_string(drive);
    for (const char* k : {"FwFault1", "PretestCode", "Locked", "Installed"})
        rig.ini.deleteKey(s, k);
    if (p.state == "rom+isp") {
        rig.set(s, "State", "rom");
        rig.set(s, "Installed", "isp");
    } else {
        rig.set(s, "State", p.state);
    }
    if (!p.fault.empty()) {
        size_t eq = p.fault.find('=');
        rig.set(s, p.fault.substr(0, eq), p.fault.substr(eq + 1));
    }
}

// The configuration text without SERIALBEGIN. Two such texts differ only if something else in the
// file changed.
std::string withoutSerialBegin(const std::string& path) {
    IniFile ini(path);
    ini.deleteKey("TESTPROCEDURE", "SERIALBEGIN");
    return ini.text();
}

// Only complete lines are returned; text after the last newline is dropped.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find('\n', i);
        if (j == std::string::npos) break;
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// serials collects every PASS serial across the whole soak, which is how a serial handed out twice
// is found.
struct Tally {
    int runs = 0, ports = 0, passes = 0, fails = 0;
    std::map<std::string, int> faultsPlanned;
    std::map<std::string, int> violations;
    std::set<std::string> serials;
};

// Every occurrence is counted, but only the first five of each kind are printed.
void violation(Tally& t, int run, const std::string& what, const std::string& detail) {
    if (t.violations[what]++ < 5) std::fprintf(stderr, "run %d: %s: %s\n", run, what.c_str(), detail.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 1000;
    // Without a seed argument the current time is used. It is printed below, so a failing soak can
    // be run again with the same seed.
    const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : unsigned(::time(nullptr));
    const int limitSeconds = argc > 3 ? std::atoi(argv[3]) : 120;
    const std::string dir =
        std::filesystem::temp_directory_path().string() + "/soak-" + std::to_string(::getpid()) + "/";
    station::StationOptions o;
    o.states.assign(kDrives, station::DriveState::Rom);
    o.signingLibrary = WORKFLOW_SIGNING_LIBRARY;
    if (!station::generateStation(dir, o).ok) {
        std::fprintf(stderr, "soak_bench: cannot write the station\n");
        return 1;
    }
    {
        // Time scale 0 removes the simulated waits, and InitCardCmdTimeOut is set to 3600 in
        // System.ini.
        Rig rig(dir);
        rig.set("Station", "TimeScalePercent", "0");
        rig.save();
        IniFile sys(dir + "System.ini");
        sys.writeString("INITIAL", "InitCardCmdTimeOut", "3600");
        sys.saveAs(dir + "System.ini");
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // progress shows while it runs
    std::printf("soak_bench: %d runs, seed %u, station %s\n", runs, seed, dir.c_str());
    std::mt19937 rng(seed);
    Tally t;
    const auto soakStart = Clock::now();
    for (int run = 0; run < runs; ++run) {
        // Simulator state and test results are removed, so each run starts from its new plans
        // alone.
        std::filesystem::remove_all(dir + "Sim/State");
        std::filesystem::remove_all(dir + "TestResult");
        Rig rig(dir);
        std::vector<DrivePlan> plans;
        for (int d = 0; d < kDrives; ++d) {
            plans.push_back(planDrive(rng));
            applyPlan(rig, d, plans.back());
            std::string kind = plans.back().fault.empty() ? "none" : plans.back().fault;
            // Derives the tally key from the fault text. Plain faults keep the key before '=',
            // giving "PretestCode" or "Locked". For FwFault1 the key is the last word cut at '='
            // or '/'; for example, "… debug=5102" gives "debug" and "… noanswer" stays "noanswer".
            kind = kind.substr(0, kind.find('='));
            if (kind == "FwFault1") kind = plans.back().fault.substr(plans.back().fault.rfind(' ') + 1);
            kind = kind.substr(0, kind.find_first_of("=/"));
            ++t.faultsPlanned[kind];
        }
        rig.save();

        setProgramFolder(dir);
        const std::string configPath = resolvePath(kConfig);
        // The configuration and the log are read before Start, for the checks after the finish.
        const std::string configBefore = withoutSerialBegin(configPath);
        HeadlessRequest req = loadRunRequest({});
        if (!req.ok) {
            std::fprintf(stderr, "soak_bench: %s\n", req.error.c_str());
            return 1;
        }
        std::unique_ptr<Station> station = Station::open(160 * 1024);
        {
            Station::Lease lease = station->tryBegin(Station::Activity::Scan);
            station->rescan(lease, true, scanSettingsOf(req.request.station.System));
        }
        const std::string logPath = resolvePath("Log File/" + runLogName(station->os()->localTime()));
        std::string logBefore;
        readTextFile(logPath, logBefore);
        // The run covers every port the scan found present.
        req.request.ports = station->model().sets.PresentPorts;

        QuietView view;
        RunControl control(*station, view);
        RecordingMessageSink messages;
        StartOutcome started;
        ++t.runs;
        if (!control.Start(req.request, messages, started)) {
            // A station whose every drive is off the bus has nothing to start.
            if (station->model().sets.PresentPorts != 0) {
                std::string why;
                for (const auto& m : messages.all)
                    why += m.text + "; ";
                violation(t, run, "run did not start", why);
            }
            continue;
        }
        FinishOutcome f;
        // A run still open at the deadline ends the soak at once with status 2, leaving its folder
        // in place.
        const auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
        while (!(f = control.FinishTick()).finished) {
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "run %d: HANG: not closed after %d s\n", run, limitSeconds);
                return 2;
            }
            control.AutoAdvanceTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }

        std::string logAfter;
        readTextFile(logPath, logAfter);
        // The log must end with a newline, and its earlier content must survive as an exact
        // prefix.
        if (!logAfter.empty() && logAfter.back() != '\n') violation(t, run, "log not whole lines", logPath);
        if (logAfter.compare(0, logBefore.size(), logBefore) != 0)
            violation(t, run, "log rewritten", "the earlier lines changed");
        std::vector<std::string> added = lines(logAfter.substr(std::min(logBefore.size(), logAfter.size())));
        // When the log was new, its header line is not counted as a port's line.
        if (logBefore.empty() && !added.empty() && added.front() + "\n" == std::string(kRunLogHeader))
            added.erase(added.begin());
        if (added.size() != f.ports.size())
            violation(t, run, "log lines != started ports",
                      std::to_string(added.size()) + " lines, " + std::to_string(f.ports.size()) + " ports");

        // If the Os is not a SimStation, sim is null, no drive matches, and every PASS is reported
        // as unfinished.
        auto* sim = dynamic_cast<sim::SimStation*>(station->os());
        for (const PortResult& r : f.ports) {
            ++t.ports;
            r.pass ? ++t.passes : ++t.fails;
            std::string status;
            const std::string statusPath =
                resolvePath(format("TestResult/Disk%d_InitCardStatus.txt", r.port));
            // The status file must exist, be non-empty and match the port's final text.
            if (!readTextFile(statusPath, status) || status.c_str() != r.status || r.status.empty())
                violation(t, run, "status file missing or not the verdict", statusPath);
            if (!r.pass) continue;
            if (r.serial.empty()) {
                violation(t, run, "PASS without a serial", std::to_string(r.port));
                continue;
            }
            // The drive behind the port: the one holding this serial (ports
            // follow the order the drives were found in, not the rig's).
            bool finished = false;
            // Finds a present drive with capacity whose identity serial starts with the port's
            // serial.
            for (int d = 0; sim && d < kDrives && !finished; ++d) {
                sim::SimDrive* drive = sim->drive(d);
                finished = drive && drive->present() && drive->capacityBlocks() > 0 &&
                           drive->identity().serial.substr(0, r.serial.size()) == r.serial;
            }
            if (!finished)
                violation(t, run, "PASS for a drive the station does not report finished",
                          "port " + std::to_string(r.port) + " " + r.serial);
            size_t inLog = 0;
            // Counts the added lines that contain both this serial and "PASS"; exactly one is
            // expected.
            for (const auto& l : added)
                inLog += l.find(r.serial) != std::string::npos && l.find("PASS") != std::string::npos;
            if (inLog != 1) violation(t, run, "PASS serial not in exactly one log line", r.serial);
            // insert reports false when the serial was already seen in this or an earlier run.
            if (!t.serials.insert(r.serial).second) violation(t, run, "SERIAL HANDED OUT TWICE", r.serial);
        }
        if (withoutSerialBegin(configPath) != configBefore)
            violation(t, run, "configuration changed beyond SERIALBEGIN", configPath);
        // Progress is printed every 50 runs.
        if ((run + 1) % 50 == 0)
            std::printf("  %d runs, %d ports, %d passed, %.1f s\n", run + 1, t.ports, t.passes,
                        std::chrono::duration<double>(Clock::now() - soakStart).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - soakStart).count();
    std::printf("runs %d, ports %d, PASS %d, FAIL %d, distinct serials %zu, %.1f s\n", t.runs, t.ports,
                t.passes, t.fails, t.serials.size(), seconds);
    std::printf("drive plans:");
    for (const auto& [k, n] : t.faultsPlanned)
        std::printf(" %s %d", k.c_str(), n);
    std::printf("\n");
    int total = 0;
    for (const auto& [k, n] : t.violations) {
        std::printf("VIOLATION %s: %d\n", k.c_str(), n);
        total += n;
    }
    std::printf(total ? "soak FAILED\n" : "no violation\n");
    std::filesystem::remove_all(dir);
    // Status 1 when any violation was counted; status 2 above means a hang.
    return total ? 1 : 0;
}
