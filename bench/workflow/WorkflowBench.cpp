// workflow_bench: whole production runs through RunControl on a station
// written by mkstation, each figure measured in the same process, side by
// side:
//
//   1. one port against twelve, on a rig that waits in real time (the
//      sequence's pauses and a short pretest): wall(12) / wall(1);
//   2. the same one-port run on a rig whose waits take no real time: what
//      remains is the tool's (and the simulated drive's) own work, as a share
//      of the real run: wall(scale 0) / wall(1);
//   3. a 1000 MiB copy-compare on one port (scale 0): MiB moved per second;
//   4. twelve ports with a 1000 MiB copy-compare each: peak resident memory.
//
// Usage: workflow_bench [pretestMs]   (default 1000)
#include "common/FileUtil.h"
#include "common/IniFile.h"
#include "common/NumberUtil.h"
#include "common/Paths.h"
#include "tools/mkstation/StationGenerator.h"
#include "workflow/HeadlessRequest.h"
#include "workflow/RunControl.h"
#include "workflow/Station.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace mp;

// Remembers when each port showed a text, for the copy-compare's span.
class TimingView : public RunView {
public:
    void portStatus(int port, const PortStatus& s) override {
        if (s.text.rfind("Copy && Compare write 0MB/", 0) == 0) {
            std::lock_guard g(lock_);
            ccStart[size_t(port)] = Clock::now();
        } else if (s.text.rfind("Copy && Compare Compare ", 0) == 0) {
            std::lock_guard g(lock_);
            ccEnd[size_t(port)] = Clock::now();
        }
    }
    void runTime(const std::string&) override {}
    std::mutex lock_;
    std::array<Clock::time_point, kPorts> ccStart{}, ccEnd{};
};

void edit(const std::string& dir, const std::string& rel, const std::string& section, const std::string& key,
          const std::string& value) {
    IniFile ini(dir + rel);
    ini.writeString(section, key, value);
    ini.saveAs(dir + rel);
}

struct RunFigures {
    double seconds = 0;
    int passed = 0;
    double ccSeconds = 0;
};

// One run over the first `ports` drives, the finish polled every 5 ms so the
// figure is the run's own and not the front end's timer.
RunFigures runOnce(const std::string& dir, int ports) {
    std::filesystem::remove_all(dir + "Sim/State");
    setProgramFolder(dir);
    HeadlessRequest req = loadRunRequest({});
    if (!req.ok) {
        std::fprintf(stderr, "workflow_bench: %s\n", req.error.c_str());
        std::exit(1);
    }
    std::unique_ptr<Station> station = Station::open(160 * 1024);
    {
        Station::Lease lease = station->tryBegin(Station::Activity::Scan);
        station->rescan(lease, true, scanSettingsOf(req.request.station.System));
    }
    req.request.ports = PortMask((1u << ports) - 1);
    TimingView view;
    RunControl run(*station, view);
    RecordingMessageSink messages;
    StartOutcome started;
    const auto t0 = Clock::now();
    if (!run.Start(req.request, messages, started)) {
        for (const auto& m : messages.all)
            std::fprintf(stderr, "workflow_bench: %s\n", m.text.c_str());
        std::exit(1);
    }
    FinishOutcome f;
    while (!(f = run.FinishTick()).finished)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RunFigures r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    for (const PortResult& p : f.ports)
        r.passed += p.pass;
    if (view.ccEnd[0] > view.ccStart[0])
        r.ccSeconds = std::chrono::duration<double>(view.ccEnd[0] - view.ccStart[0]).count();
    return r;
}

long peakResidentMiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv) {
    const std::string pretestMs = argc > 1 ? argv[1] : "1000";
    const std::string dir = std::filesystem::temp_directory_path().string() + "/workflow-bench-" +
                            std::to_string(::getpid()) + "/";
    station::StationOptions o;
    o.states.assign(12, station::DriveState::Rom);
    o.signingLibrary = WORKFLOW_SIGNING_LIBRARY;
    if (!station::generateStation(dir, o).ok) {
        std::fprintf(stderr, "workflow_bench: cannot write the station\n");
        return 1;
    }
    for (int i = 0; i < 12; ++i)
        edit(dir, "Sim/Rig.ini", "Drive" + std::to_string(i), "PretestMs", pretestMs);
    edit(dir, "System.ini", "INITIAL", "InitCardCmdTimeOut", "3600");

    // 1 and 2: real waits, then none.
    edit(dir, "Sim/Rig.ini", "Station", "TimeScalePercent", "100");
    const RunFigures one = runOnce(dir, 1);
    const RunFigures twelve = runOnce(dir, 12);
    edit(dir, "Sim/Rig.ini", "Station", "TimeScalePercent", "0");
    const RunFigures own = runOnce(dir, 1);
    std::printf("one port, real waits:      %7.3f s (%d passed)\n", one.seconds, one.passed);
    std::printf("twelve ports, real waits:  %7.3f s (%d passed)\n", twelve.seconds, twelve.passed);
    std::printf("one port, no waits:        %7.3f s\n", own.seconds);
    std::printf("twelve / one:              %7.4f   (goal <= 1.03)\n", twelve.seconds / one.seconds);
    std::printf("own work / run:            %7.4f   (goal <= 0.02)\n", own.seconds / one.seconds);

    // 3 and 4: 1000 MiB copy-compares, no waits.
    edit(dir, "Config/KV5190DL_BiCS5_512GB.ini", "TESTPROCEDURE", "DoCopyCompare", "1");
    edit(dir, "Config/KV5190DL_BiCS5_512GB.ini", "TESTPROCEDURE", "RWCPattenMB", "1000");
    edit(dir, "Config/KV5190DL_BiCS5_512GB.ini", "TESTPROCEDURE", "RWCPattenIndex", "7");
    const RunFigures cc = runOnce(dir, 1);
    std::printf(
        "copy-compare, one port:    %7.3f s for 2000 MiB moved = %.0f MiB/s (goal >= 954 MiB/s, 1 GB/s)\n",
        cc.ccSeconds, cc.ccSeconds > 0 ? 2000 / cc.ccSeconds : 0.0);
    const RunFigures cc12 = runOnce(dir, 12);
    std::printf("copy-compare, twelve ports: %6.3f s (%d passed), peak resident %ld MiB (goal < 200 MiB)\n",
                cc12.seconds, cc12.passed, peakResidentMiB());
    std::filesystem::remove_all(dir);
    return 0;
}
