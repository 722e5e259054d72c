/*
 * Writes a simulated twelve-drive station into a folder, runs one production run on it with real
 * waits, and turns each port's result into a run record. writeStation generates the station and
 * edits its ini files. twelvePortRun then points the program at that folder, loads the run
 * request, scans, starts the run through RunControl and polls until it finishes. Meanwhile
 * JournalView collects each port's shown status texts into a step journal. After the finish, each
 * reported port gets a record built from the station model, one shared context and that port's
 * journal steps.
 */
#include "TwelvePortRun.h"

#include "common/IniFile.h"
#include "common/Paths.h"
#include "history/Digest.h"
#include "history/StepJournal.h"
#include "tools/mkstation/StationGenerator.h"
#include "workflow/HeadlessRequest.h"
#include "workflow/RunControl.h"
#include "workflow/RunRecordBuilder.h"
#include "workflow/Station.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace bench {

namespace {

using namespace mp;
using Clock = std::chrono::steady_clock;

// Each port's shown steps, as the worker's journal will keep them.
class JournalView : public RunView {
public:
    // Marks are taken under the lock, so status calls arriving from different threads cannot
    // interleave inside the journals.
    void portStatus(int port, const PortStatus& s) override {
        std::lock_guard g(lock_);
        journals[size_t(port)].mark(s.text);
    }
    void runTime(const std::string&) override {}
    std::mutex lock_;
    std::array<history::StepJournal, kPorts> journals;
};

// Loads one ini file, sets one key and saves the whole file back to the same path.
void edit(const std::string& dir, const std::string& rel, const std::string& section, const std::string& key,
          const std::string& value) {
    IniFile ini(dir + rel);
    ini.writeString(section, key, value);
    ini.saveAs(dir + rel);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "history_bench: %s\n", why.c_str());
    std::exit(1);
}

// All twelve drives start in the Rom state, and each gets the requested PretestMs.
// TimeScalePercent 100 keeps the simulated waits at full length, which the run's measured seconds
// depend on.
void writeStation(const std::string& dir, const std::string& pretestMs) {
    station::StationOptions o;
    o.states.assign(12, station::DriveState::Rom);
    o.signingLibrary = WORKFLOW_SIGNING_LIBRARY;
    if (!station::generateStation(dir, o).ok) fail("cannot write the station");
    for (int i = 0; i < 12; ++i)
        edit(dir, "Sim/Rig.ini", "Drive" + std::to_string(i), "PretestMs", pretestMs);
    edit(dir, "System.ini", "INITIAL", "InitCardCmdTimeOut", "3600");
    edit(dir, "Sim/Rig.ini", "Station", "TimeScalePercent", "100");
}

} // namespace

RunWithRecords twelvePortRun(const std::string& dir, const std::string& pretestMs) {
    writeStation(dir, pretestMs);
    setProgramFolder(dir);
    HeadlessRequest req = loadRunRequest({});
    if (!req.ok) fail(req.error);
    std::unique_ptr<Station> station = Station::open(160 * 1024);
    // Value-initialised identities, so every record's before identity is empty.
    std::array<history::DriveIdentity, kPorts> before{};
    {
        Station::Lease lease = station->tryBegin(Station::Activity::Scan);
        station->rescan(lease, true, scanSettingsOf(req.request.station.System));
    }
    station->model().sets.SelectedPorts = kAllPorts;
    JournalView view;
    RunControl run(*station, view);
    RecordingMessageSink messages;
    StartOutcome started;
    // Timing starts before Start and stops after the last FinishTick, which polls every 5 ms.
    const auto t0 = Clock::now();
    if (!run.Start(req.request, messages, started))
        fail(messages.all.empty() ? "Start refused" : messages.all[0].text);
    FinishOutcome f;
    while (!(f = run.FinishTick()).finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RunWithRecords out;
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::string error;
    // Shared by all twelve records: station "BENCH-1", a new run id, the configuration's name and
    // its file hash. The three image hashes are fixed 64-character texts.
    RunRecordContext ctx{
        "BENCH-1",
        history::newRunId(history::nowMs()),
        req.request.configName,
        history::sha256File(resolvePath("Config\\" + req.request.configName + ".ini"), error),
        {{"5190DL_ISP_Package.bin", std::string(64, 'b')},
         {"BootISP5190DL.bin", std::string(64, 'c')},
         {"MPInfo5190DL.bin", std::string(64, 'd')}},
        false};
    for (const PortResult& p : f.ports) {
        out.passed += p.pass;
        // The station model keeps one record per port, indexed by the port number that FinishTick
        // reports.
        const InitDiskPara& rec = station->model().records[size_t(p.port)];
        PortRecordExtras extras;
        extras.before = before[size_t(p.port)];
        extras.after = {p.serial, "KV5190DL SIM SSD", "SIM10001", ""};
        // Each port's journal is turned into steps closed at the current time.
        extras.steps = view.journals[size_t(p.port)].steps(history::nowMs());
        out.records.push_back(buildRunRecord(rec, ctx, extras));
    }
    return out;
}

} // namespace bench
